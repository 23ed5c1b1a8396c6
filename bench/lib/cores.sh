# The cores the bench is pinned to, and the machine's load around the run. Sourced by run.sh.

# One line per processor in /proc/stat: "N busy total", in clock ticks since boot (busy is all
# but idle and waiting for the disk).
cpu_ticks() {
  awk '/^cpu[0-9]/ { busy = $2 + $3 + $4 + $7 + $8 + $9; print substr($1, 4), busy, busy + $5 + $6 }' /proc/stat
}

# The processors this process may run on, one a line.
allowed_cpus() {
  awk '/^Cpus_allowed_list/ {
         n = split($2, part, ",")
         for (i = 1; i <= n; i++) {
           if (split(part[i], range, "-") == 2) { for (c = range[1]; c <= range[2]; c++) print c }
           else print part[i]
         } }' /proc/self/status
}

# Each processor's busy share between two cpu_ticks files, "N percent" a line, least busy first;
# only the processors named in `allowed` (a file, one a line) when it is given.
busy_between() {
  awk -v allowed="${3:-}" '
    BEGIN { if (allowed != "") while ((getline c < allowed) > 0) ok[c] = 1 }
    FNR == NR { busy[$1] = $2; total[$1] = $3; next }
    allowed == "" || ($1 in ok) {
      span = $3 - total[$1]
      printf "%s %.1f\n", $1, (span > 0 ? 100 * ($2 - busy[$1]) / span : 0) }' "$1" "$2" | sort -k2,2g -k1,1n
}

# The `count` least busy of the allowed processors over one second, as "0,1" (lowest number
# first), on standard output; their busy shares on the second line.
least_busy_cpus() {
  local count=$1 dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/kbud-cores-XXXXXX")
  allowed_cpus >"$dir/allowed"
  cpu_ticks >"$dir/before"
  sleep 1
  cpu_ticks >"$dir/after"
  busy_between "$dir/before" "$dir/after" "$dir/allowed" | head -n "$count" >"$dir/chosen"
  sort -n "$dir/chosen" | awk '{ printf "%s%s", (NR > 1 ? "," : ""), $1 } END { print "" }'
  sort -n "$dir/chosen" | awk '{ printf "%score %s %s%% busy", (NR > 1 ? ", " : ""), $1, $2 } END { print "" }'
  rm -rf "$dir"
}

# The mean busy share of the processors in `cpus` ("0,1") and of all the others between two
# cpu_ticks files: "pinned others".
busy_split() {
  busy_between "$1" "$2" | awk -v cpus="$3" '
    BEGIN { n = split(cpus, c, ","); for (i = 1; i <= n; i++) pin[c[i]] = 1 }
    { if ($1 in pin) { p += $2; np++ } else { o += $2; no++ } }
    END { printf "%.0f %.0f\n", np ? p / np : 0, no ? o / no : 0 }'
}

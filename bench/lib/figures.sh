# Timing a command, medians, and figures made of several sets of runs. Sourced by run.sh, which
# sets `work` (the scratch folder) and `sets` (how many sets) first.

# Runs a command under /usr/bin/time; prints "wall cpu peak_kib". The wall is read from the
# shell's microsecond clock around the command, since time's own is in hundredths, too coarse
# for the sorts that take a tenth of a second; CPU and peak are time's. What the command writes
# goes to $work/stdout.
measure() {
  local start=$EPOCHREALTIME
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >"$work/stdout" 2>&1 || true
  local end=$EPOCHREALTIME
  awk -v start="$start" -v end="$end" '{ printf "%.4f %.3f %d\n", end - start, $2 + $3, $4 }' "$work/time"
}

# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Column `n` of the measurements in file `f`, its median.
column_median() { awk -v n="$2" '{ print $n }' "$1" | median; }
# The median of the ratios a/b of the walls of two files of measurements, run by run.
pair_ratio() { paste -d' ' "$1" "$2" | awk '{ if ($4 > 0) printf "%.6f\n", $1 / $4 }' | median; }

# Measurements of one set go to $work/t/NAME.SET, a line per run.
timings() { echo "$work/t/$1.$2"; }

# One value per set on standard output: `per_set FUNCTION ARG...` calls FUNCTION ARG... SET.
per_set() {
  local fn=$1 s
  shift
  for ((s = 1; s <= sets; s++)); do "$fn" "$@" "$s"; done
}
# The median of column `n` of NAME's runs in one set.
set_column() { column_median "$(timings "$1" "$3")" "$2"; }
# The median of the run-by-run ratios A/B of one set's walls.
set_ratio() { pair_ratio "$(timings "$1" "$3")" "$(timings "$2" "$3")"; }

# Sums up the values on standard input, one per set: "median min max agree", where agree is
# "yes" when the highest is within 10% of the lowest (or, when `tolerance` is given, they are at
# most that far apart), "no" when not, "one set" when there is one value.
summarise() {
  awk -v tolerance="${1:-0}" '
    { v[++n] = $1 }
    END {
      if (n == 0) { print "- - - -"; exit }
      for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      mid = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      lo = v[1]; hi = v[n]
      agree = (n == 1) ? "one-set" : ((hi <= 1.10 * lo && lo >= 0) || hi - lo <= tolerance + 0) ? "yes" : "no"
      print mid, lo, hi, agree }'
}

# Records a figure: `figure KEY [TOLERANCE] < values` adds "KEY median min max agree" to
# $work/figures.
figure() {
  local key=$1
  echo "$key $(summarise "${2:-0}")" >>"$work/figures"
}
# Field of a recorded figure: `fig KEY median|min|max|agree`.
fig() {
  awk -v key="$1" -v field="$2" '
    $1 == key { i = (field == "median") ? 2 : (field == "min") ? 3 : (field == "max") ? 4 : 5; print $i; found = 1 }
    END { if (!found) print "-" }' "$work/figures" | tail -1
}
# A recorded figure's median, with `format` (printf).
figf() {
  local value
  value=$(fig "$1" median)
  if [[ $value == - ]]; then echo -; else awk -v v="$value" -v f="$2" 'BEGIN { printf f, v }'; fi
}
# A recorded figure's spread over the sets, "min to max", with `format`.
spread() {
  local lo hi
  lo=$(fig "$1" min) hi=$(fig "$1" max)
  if [[ $lo == - ]]; then echo -; else awk -v lo="$lo" -v hi="$hi" -v f="$2" 'BEGIN { printf f " to " f, lo, hi }'; fi
}

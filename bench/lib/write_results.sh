# Writes bench/RESULTS.md and the table of README.md's Performance section (between its two
# markers) from the figures of one run, and says which figures count. Sourced by run.sh at its
# end, with the run's figures in $work/figures.

when=$(date -u '+%Y-%m-%d %H:%M UTC')
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
machine_cores=$(grep -c '^processor' /proc/cpuinfo)
awk_name=$(readlink -f "$(command -v awk)")
awk_version=$( (awk -W version 2>/dev/null || awk --version 2>/dev/null) | head -1)
if [[ $pinned == none ]]; then
  load_note="$KBUD_BENCH_CHOICE; load average $start_load at the start, $end_load at the end; the machine's cores were $others_busy% busy on average over the run, this run's own work included"
else
  load_note="$KBUD_BENCH_CHOICE; load average $start_load at the start, $end_load at the end; over the run the pinned cores were $pinned_busy% busy (this run's own work), the other $((machine_cores - $(tr ',' '\n' <<<"$pinned" | wc -l))) cores $others_busy% on average"
fi

# "yes", or "no" with why not, for a figure against its target: `verdict KEY OP LIMIT`. A figure
# whose sets differ by more than 10% does not count, whatever its median.
verdict() {
  local median agree ok
  median=$(fig "$1" median) agree=$(fig "$1" agree)
  if [[ $median == - ]]; then
    echo "not measured"
    return
  fi
  if [[ $2 == - ]]; then
    ok="-"
  else
    ok=$(awk -v m="$median" -v l="$3" -v op="$2" 'BEGIN { r = (op == "<=") ? m <= l : (op == "<") ? m < l : m >= l; print r ? "yes" : "no" }')
  fi
  case $agree in
    no) echo "$ok, but does not count: the sets differ by more than 10%" ;;
    one-set) echo "$ok, but does not count: one set" ;;
    *) echo "$ok" ;;
  esac
}
agreement() {
  case $(fig "$1" agree) in
    yes) echo yes ;;
    no) echo "**no**" ;;
    one-set) echo "one set" ;;
    repeatable) echo "one run (counts repeat)" ;;
    *) echo - ;;
  esac
}
# A row of the targets table: `target_row LABEL KEY FORMAT OP LIMIT TARGET_TEXT`.
target_row() {
  echo "| $1 | $(figf "$2" "$3") | $(spread "$2" "$3") | $(agreement "$2") | $6 | $(verdict "$2" "$4" "$5") |"
}
shape_label() {
  case $1 in
    random) echo "random order" ;;
    written) echo "KBD as written" ;;
    long-lines) echo "10 KB lines" ;;
    1gib) echo "1 GiB" ;;
    *) echo "$1" ;;
  esac
}
shape_limit() { [[ $1 == long-lines ]] && echo 0.40 || echo 0.25; }
log_shape_label() { [[ $1 == calls ]] && echo "calls log" || echo "transfers log"; }
# The key suffix of a log shape's figures.
log_shape_suffix() { [[ $1 == calls ]] || echo "_$1"; }
first_size=$(awk 'NR == 1 { print $1 }' "$work/scale")
last_size=$(awk 'END { print $1 }' "$work/scale")

{
  echo "# kb-ud benchmark results"
  echo
  echo "Written by \`bench/run.sh\` on $when (the run took $minutes min): $cpu, $machine_cores cores;" \
    "$load_note. Seed $seed; $sets sets of $runs runs of each command, the commands in turn" \
    "within each set (fewer runs where said). Every figure is the median of the set medians (a" \
    "ratio's set median is the median of its run-by-run ratios), its spread the lowest and the" \
    "highest set median; a figure counts only when its sets agree within 10% (the highest set" \
    "median at most 1.1 times the lowest). Files in page cache; wall and CPU in seconds, memory" \
    "as the peak RSS of the largest process."
  echo "Lean peer: \`bench/peer/lean.sh\` (mawk extract, \`LC_ALL=C sort\`, mawk list)." \
    "Heavier peer: \`bench/peer\` with \`$awk_name\` ($awk_version). Sort: $(sort --version | head -1)."
  echo
  while read -r shape shape_log shape_kbd shape_records shape_sorted_list shape_list; do
    echo "$(log_shape_label "$shape" | sed 's/^./\U&/'): log $(mib "$shape_log") MiB; KBD $(mib "$shape_kbd") MiB" \
      "($shape_records records, $(awk -v k="$shape_kbd" -v l="$shape_log" 'BEGIN { printf "%.0f", 100 * k / l }')%" \
      "of the log's bytes); UPDOWN.LIS $(mib "$shape_sorted_list") MiB, byte for byte the same from kb-ud and" \
      "the peers; the passes (no-op sort) write the list of the unsorted KBD, $(mib "$shape_list") MiB," \
      "and the straight program the same KBD and list."
    echo
  done <"$work/log_shapes"
  echo "The calls log is the one of the sorts, the scaling and the call counts."
  echo
  echo "## Targets"
  echo
  echo "| Figure | Median | Spread over the sets | Sets agree | Target | Met |"
  echo "|---|---|---|---|---|---|"
  for shape in calls transfers; do
    x=$(log_shape_suffix "$shape") on=$(log_shape_label "$shape")
    [[ -n $lean_peer ]] && target_row "whole run: lean peer's time / kb-ud's, $on" "lean_ratio$x" %.2f '>=' 5 ">= 5"
    target_row "whole run: \`bench/peer\`'s time / kb-ud's, $on" "heavy_ratio$x" %.2f - - "reported beside"
    target_row "two passes / straight C program, $on" "straight_ratio$x" %.2f '<=' 2 "<= 2"
    target_row "two passes / call floor, $on" "floor_ratio$x" %.2f - - "reported beside"
  done
  target_row "instructions per log byte (passes, callgrind, $small_mib MiB calls log)" per_byte %.1f '<=' 12 "<= 12"
  for shape in $shapes; do
    target_row "QSORT / \`LC_ALL=C sort\`, $(shape_label "$shape")" "qsort_${shape}_ratio" %.3f '<=' "$(shape_limit "$shape")" "<= $(shape_limit "$shape")"
  done
  target_row "QSORT peak / file, the highest over the shapes" qsort_peak_worst %.2f '<=' 1.3 "<= 1.3"
  target_row "kb-ud peak KiB (no-op sort), the highest over $first_size to $last_size MiB" scale_peak_kib %.0f '<' 4096 "< 4096 (4 MiB)"
  target_row "kb-ud time per MiB, the slowest size's / the fastest's, $first_size to $last_size MiB" scale_flat %.2f '<=' 1.10 "<= 1.10 (flat)"
  target_row "a terminal that never answers the cursor query: 100 ms waits a run" pty_waits %.1f '<=' 1.2 "<= 1"
  echo
  echo "## Whole run, peers, passes, straight program and call floor"
  echo
  echo "| Log | Measurement | Wall s | Spread | Sets agree | CPU s | Peak KiB |"
  echo "|---|---|---|---|---|---|---|"
  for shape in calls transfers; do
    x=$(log_shape_suffix "$shape")
    for c in $commands; do
      case $c in
        kbud) label="kb-ud whole run" ;;
        lean) label="lean peer (peer.sh)" ;;
        heavy) label="heavier peer (bench/peer)" ;;
        passes) label="two passes (kb-ud with a no-op sort)" ;;
        straight) label="straight C program (bench/tools/straight_lister)" ;;
        floor) label="call floor (bench/tools/call_floor)" ;;
      esac
      echo "| $shape | $label | $(figf "${c}_wall$x" %.3f) | $(spread "${c}_wall$x" %.3f) | $(agreement "${c}_wall$x") | $(figf "${c}_cpu$x" %.2f) | $(figf "${c}_kib$x" %.0f) |"
    done
  done
  echo
  echo "System calls of the passes and of the call floor on a $small_mib MiB log (log reads / KBD" \
    "writes / KBD reads / list writes): kb-ud $calls_kbud, call floor $calls_floor, expected" \
    "$calls_expected (a read of $log_read bytes of the log and of $kbd_read of KBD a call, as kb-ud's" \
    "trace shows, and the read that finds the end; an output's blocks but its last gathered 256 to a" \
    "write, its last block at the close). Every size asked and got, and the counts, the same for" \
    "kb-ud and the floor: $calls_agree."
  echo
  echo "## QSORT against \`LC_ALL=C sort -o F F\`"
  echo
  echo "Each run on a fresh copy. Shapes: random order is KBD's lines shuffled; KBD as written is" \
    "the file the extraction pass wrote; sorted and reversed are its lines in order (checked with" \
    "\`LC_ALL=C sort -c\`) and in reverse; all-equal is its first line repeated; duplicates draws" \
    "every line from one in 97 of its lines; 10 KB lines holds lines of 10 KB; 1 GiB is KBD as" \
    "written repeated to 1 GiB."
  echo
  echo "| Shape | File MiB | Runs a set | QSORT s | sort s | QSORT / sort | Spread | Sets agree | QSORT peak / file | sort peak / file | Same lines |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
  while read -r shape bytes shape_runs same; do
    echo "| $(shape_label "$shape") | $(mib "$bytes") | $shape_runs | $(figf "qsort_${shape}_wall" %.3f) |" \
      "$(figf "sort_${shape}_wall" %.3f) | $(figf "qsort_${shape}_ratio" %.3f) | $(spread "qsort_${shape}_ratio" %.3f) |" \
      "$(agreement "qsort_${shape}_ratio") | $(figf "qsort_${shape}_peak" %.2f) | $(figf "sort_${shape}_peak" %.2f) | $same |"
  done <"$work/shapes"
  echo
  echo "## Scaling"
  echo
  echo "kb-ud with the no-op sort. The no-op sort's own processes peak at $noop_kib KiB, so a kb-ud" \
    "peak at or below that is an upper bound."
  echo
  echo "| Log MiB | Runs a set | Wall s | s per MiB | Spread | Sets agree | Peak KiB |"
  echo "|---|---|---|---|---|---|---|"
  while read -r size scale_runs; do
    echo "| $size | $scale_runs | $(figf "scale_${size}_wall" %.3f) | $(figf "scale_${size}_per_mib" %.5f) |" \
      "$(spread "scale_${size}_per_mib" %.5f) | $(agreement "scale_${size}_per_mib") | $(figf "scale_${size}_kib" %.0f) |"
  done <"$work/scale"
  echo
  echo "## A terminal that does not answer"
  echo
  echo "kb-ud on \`examples/board\` with the real QSORT, on a pseudo-terminal of 80 by 25" \
    "(\`bench/tools/pty_run\`) that answers the cursor-position query at once: $(figf pty_answer_wall %.3f) s" \
    "($(spread pty_answer_wall %.3f)); that never answers it: $(figf pty_silent_wall %.3f) s" \
    "($(spread pty_silent_wall %.3f)), with $queries queries a run. The difference is" \
    "$(figf pty_waits %.1f) waits of 100 ms a run ($(spread pty_waits %.2f); sets agree: $(agreement pty_waits))."
  for note in "${notes[@]}"; do
    echo
    echo "$note"
  done
} >"$results"

# The README's table, from the same figures: what lies between the two markers is replaced.
# Figures whose sets do not agree, and those that do.
: >"$work/agree.yes"
: >"$work/agree.no"
while read -r key _ _ _ agree; do
  case $agree in
    yes) echo "$key" >>"$work/agree.yes" ;;
    no | one-set) echo "$key" >>"$work/agree.no" ;;
  esac
done <"$work/figures"
disagreeing=$(paste -sd' ' "$work/agree.no")
# The README's table is for users: what kb-ud takes against the peers and the limits; the targets
# and whether they are met stand in bench/RESULTS.md alone.
readme_row() { echo "| $1 | $(figf "$2" "$3") ($(spread "$2" "$3")) | $(agreement "$2") |"; }
{
  echo "Measured $when ($minutes min) on $cpu, $load_note; $(mib "$log_bytes") MiB logs," \
    "$sets sets of $runs runs; each figure the median of the set medians, the spread over the" \
    "sets in brackets (full tables, and the targets, in \`bench/RESULTS.md\`):"
  echo
  echo "| Figure | Measured (spread) | Sets agree |"
  echo "|---|---|---|"
  for shape in calls transfers; do
    x=$(log_shape_suffix "$shape") on=$(log_shape_label "$shape")
    readme_row "whole run, $on: \`kb-ud\`'s time, s" "kbud_wall$x" %.3f
    [[ -n $lean_peer ]] && readme_row "whole run, $on: the lean awk + sort peer's time / \`kb-ud\`'s" "lean_ratio$x" %.2f
    readme_row "whole run, $on: \`bench/peer\`'s time / \`kb-ud\`'s" "heavy_ratio$x" %.2f
    readme_row "$on: the two passes / a straight C program writing the same files ($(figf "straight_wall$x" %.3f) s)" "straight_ratio$x" %.2f
    readme_row "$on: the two passes / the call floor, the same system calls alone ($(figf "floor_wall$x" %.3f) s)" "floor_ratio$x" %.2f
  done
  readme_row "instructions per log byte, the two passes" per_byte %.1f
  for shape in $shapes; do
    readme_row "\`QSORT\`'s time / \`LC_ALL=C sort\`'s, $(shape_label "$shape")" "qsort_${shape}_ratio" %.2f
  done
  readme_row "\`QSORT\` peak memory / file size, the highest" qsort_peak_worst %.2f
  readme_row "\`kb-ud\` peak KiB, $first_size to $last_size MiB logs" scale_peak_kib %.0f
  readme_row "time per MiB, slowest log size / fastest" scale_flat %.2f
  readme_row "100 ms waits a run on a terminal that never answers" pty_waits %.1f
  echo
  echo "A figure whose sets differ by more than 10% does not count, whatever its median; every"
  echo "command's own timings, with their spread, are in \`bench/RESULTS.md\`."
} >"$work/performance.md"
begin_marker='<!-- bench/run.sh writes the table from here to the end marker -->'
end_marker='<!-- end of the table bench/run.sh writes -->'
if grep -qF "$begin_marker" "$readme" && grep -qF "$end_marker" "$readme"; then
  awk -v section="$work/performance.md" -v begin="$begin_marker" -v end="$end_marker" '
    $0 == begin { print; while ((getline line < section) > 0) print line; skipping = 1; next }
    $0 == end { skipping = 0 }
    !skipping { print }' "$readme" >"$work/README.md"
  cp "$work/README.md" "$readme"
else
  echo "run.sh: $readme has no bench markers; its table was not written" >&2
fi

echo
cat "$results"
echo
echo "Figures whose sets agree within 10%: $(paste -sd' ' "$work/agree.yes")"
echo "Figures whose sets do not agree (they do not count): ${disagreeing:-none}"
echo "Written: $results and the table in $readme"

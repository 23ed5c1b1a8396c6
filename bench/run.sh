#!/usr/bin/env bash
# Measures kb-ud end to end against two awk + sort peers doing the same job, its two passes
# against a straight C program that writes the same files and against a program that makes
# exactly their system calls and nothing else, on two shapes of log (a board's ordinary calls,
# and calls dense in transfers, about half the log's bytes becoming KBD), its instructions
# per log byte, QSORT against sort on several shapes of file, kb-ud at growing log sizes, and
# the cost of a terminal that does not answer the cursor-position query. Every timed figure is
# taken in several sets of runs made in turn; a figure is the median of the set medians, and it
# counts only when the sets agree within 10%. Writes bench/RESULTS.md and the Performance table of
# README.md from the same run (bench/lib/write_results.sh).
#
# Usage: bash bench/run.sh BUILD_DIR
# Environment (defaults in brackets):
#   BENCH_SETS [3] sets of runs; BENCH_RUNS [5] runs of each command in a set;
#   BENCH_SEED [1] log seed; BENCH_MAIN_MIB or BENCH_MB [256] log size of the comparisons;
#   BENCH_SIZES_MIB ["16 64 256 1024", the 1 GiB log only with room on the disk; with a smaller
#   BENCH_MAIN_MIB those of them up to it, and it] scaling sizes;
#   BENCH_SORT_GIB [1; 0 with a smaller BENCH_MAIN_MIB] 1: QSORT also sorts a 1 GiB file;
#   BENCH_CPUS [the two least busy over a second] cores to pin the run to (taskset), "none" for
#   no pinning; BENCH_WRITE [1 for the full run, 0 otherwise] 1: write bench/RESULTS.md and
#   README.md's table; 0: write them to BENCH_TRIAL_DIR [$TMPDIR/kbud-bench-trial] instead.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build=$(cd "${1:?usage: bash bench/run.sh BUILD_DIR}" && pwd)
have() { command -v "$1" >/dev/null; }
source "$here/lib/cores.sh"
source "$here/lib/figures.sh"

# Pinning: the run starts again under taskset on the chosen cores, once.
if [[ -z ${KBUD_BENCH_PINNED:-} ]]; then
  choice="not pinned"
  cpus=${BENCH_CPUS:-}
  if [[ $cpus != none ]] && have taskset && (($(allowed_cpus | wc -l) > 2)); then
    if [[ -z $cpus ]]; then
      { read -r cpus && read -r busy; } < <(least_busy_cpus 2)
      choice="pinned to cores $cpus, the two least busy over a second before the run ($busy)"
    else
      choice="pinned to cores $cpus (BENCH_CPUS)"
    fi
    export KBUD_BENCH_PINNED=$cpus KBUD_BENCH_CHOICE=$choice
    exec taskset -c "$cpus" bash "${BASH_SOURCE[0]}" "$@"
  fi
  export KBUD_BENCH_PINNED=none
  KBUD_BENCH_CHOICE="$choice by the bench (it may run on cores $(allowed_cpus | paste -sd,))"
  export KBUD_BENCH_CHOICE
fi
pinned=$KBUD_BENCH_PINNED

sets=${BENCH_SETS:-3}
runs=${BENCH_RUNS:-5}
((sets >= 1 && runs >= 1)) || { echo "run.sh: BENCH_SETS and BENCH_RUNS must be 1 or more" >&2; exit 1; }
seed=${BENCH_SEED:-1}
main_mib=${BENCH_MAIN_MIB:-${BENCH_MB:-256}}
if ((main_mib == 256)); then
  sizes=${BENCH_SIZES_MIB:-16 64 256 1024}
  sort_gib=${BENCH_SORT_GIB:-1}
  write=${BENCH_WRITE:-1}
else
  sizes=${BENCH_SIZES_MIB:-$(for s in 16 64; do if ((s < main_mib)); then echo "$s"; fi; done) $main_mib}
  sort_gib=${BENCH_SORT_GIB:-0}
  write=${BENCH_WRITE:-0}
fi
# The log that is traced and counted under callgrind.
small_mib=$((main_mib < 16 ? main_mib : 16))
if [[ $write == 1 ]]; then
  results="$here/RESULTS.md" readme="$repo/README.md"
else
  out_dir=${BENCH_TRIAL_DIR:-${TMPDIR:-/tmp}/kbud-bench-trial}
  mkdir -p "$out_dir"
  results="$out_dir/RESULTS.md" readme="$out_dir/README.md"
  cp "$repo/README.md" "$readme"
fi
# The lean operator's script (mawk and LC_ALL=C sort) is bench/peer/lean.sh; BENCH_LEAN_PEER
# names another.
lean_peer=${BENCH_LEAN_PEER:-$here/peer/lean.sh}

for program in kb-ud QSORT generate_log call_floor straight_lister pty_run; do
  [[ -x "$build/$program" ]] || { echo "run.sh: $build/$program is missing (build first)" >&2; exit 1; }
done
for tool in /usr/bin/time setsid awk sort cmp; do
  have "$tool" || { echo "run.sh: $tool is needed" >&2; exit 1; }
done
notes=()
if [[ -f $lean_peer ]] && have mawk; then
  lean_peer=$(cd "$(dirname "$lean_peer")" && pwd)/$(basename "$lean_peer")
else
  notes+=("The lean peer was not run: $lean_peer (or mawk) not found.")
  echo "run.sh: the lean peer $lean_peer (or mawk) is missing; its rows are left out" >&2
  lean_peer=
fi
have strace || notes+=("strace is missing: the system calls were not counted, and the call floor read in 512-byte calls.")
have valgrind || notes+=("valgrind is missing: instructions per byte were not counted.")

work=$(mktemp -d "${TMPDIR:-/tmp}/kbud-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/t"
: >"$work/figures"
started=$(date +%s)
start_load=$(cut -d' ' -f1 /proc/loadavg)
cpu_ticks >"$work/ticks.start"

# A QSORT that sorts nothing, found before the real one: kb-ud's own time and memory.
mkdir -p "$work/noop"
printf '#!/bin/sh\nexit 0\n' >"$work/noop/QSORT"
chmod +x "$work/noop/QSORT"

free_kib() { df -Pk "$work" | awk 'NR == 2 { print $4 }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

# A board folder holding a callers log of `mib` MiB, of the shape named (calls by default).
make_board() {
  mkdir -p "$1"
  "$build/generate_log" $(($2 * 1048576)) "$seed" "${3:-calls}" >"$1/CALLERS.LOG"
}

# One kb-ud run in `folder` with `sort_dir` first on PATH; no terminal, standard output to a file.
run_kbud() { (cd "$1" && PATH="$2:$PATH" measure setsid -w "$build/kb-ud" </dev/null); }
run_heavy_peer() {
  (cd "$1" && measure env LC_ALL=C sh -c "awk -f '$here/peer/extract.awk' CALLERS.LOG >KBD &&
    sort -o KBD KBD && awk -f '$here/peer/list.awk' KBD >UPDOWN.LIS")
}
run_lean_peer() { (cd "$1" && measure sh "$lean_peer"); }
# Before each timed run (the whole-run comparisons, the sorts, the scaling): the files of the runs
# before are written back, as an operator's run finds the last run's files. Without it a run
# waits for the write-back that the command before it started (the file system writes a file
# replaced by rename, or cut to length zero and written again, at once), and which command pays
# for it depends on the order in the set, not on the command.
settle() { sync; }
# The call floor with the list sizes and read sizes of the passes.
run_floor() { (cd "$1" && measure "$build/call_floor" "$2" "$3" "$log_read" "$kbd_read"); }
# The straight C program, the floor any program writing the same files must pay.
run_straight() { (cd "$1" && measure "$build/straight_lister"); }

echo "kb-ud benchmarks: build $build, $sets sets of $runs runs, seed $seed, $KBUD_BENCH_CHOICE"

# 1: the system calls of the passes, counted on a small log: the read sizes kb-ud uses on the log
# and on KBD are taken from its trace and given to the call floor, whose trace must then show
# the same calls, and one per read size (with the read that finds the end) or per 512-byte block.
small=$work/small
make_board "$small" "$small_mib"
small_bytes=$(stat -c %s "$small/CALLERS.LOG")
log_read=512 kbd_read=512
calls_kbud="-" calls_floor="-" calls_expected="-" calls_agree="not counted"
# The reads and writes of a trace, per call and file: "call file asked got count", sorted.
call_sizes() {
  awk 'match($0, /(read|write)\([0-9]+<[^>]*\/(CALLERS\.LOG|KBD|UPDOWN\.LIS)>, .*, [0-9]+\) += -?[0-9]+/) {
         call = substr($0, RSTART, RLENGTH); split(call, p, "[(<>]"); n = split(p[3], path, "/")
         t = split(call, tail, ", "); asked = tail[t]; sub(/\).*/, "", asked)
         got = call; sub(/.*= */, "", got)
         count[p[1] " " path[n] " " asked " " got]++ }
       END { for (k in count) print k, count[k] }' "$1" | sort
}
# "log reads/KBD writes/KBD reads/list writes" of a call_sizes file.
call_counts() {
  awk '{ count[$1 " " $2] += $5 }
       END { printf "%d/%d/%d/%d", count["read CALLERS.LOG"], count["write KBD"], count["read KBD"], count["write UPDOWN.LIS"] }' "$1"
}
# The size asked for by the first read of `file` in a trace.
first_read_size() {
  awk -v file="$2" 'match($0, "read\\([0-9]+<[^>]*/" file ">, .*, [0-9]+\\) += ") {
      call = substr($0, RSTART, RLENGTH); n = split(call, tail, ", "); sub(/\).*/, "", tail[n]); print tail[n]; exit }' "$1"
}
if have strace; then
  (cd "$small" && PATH="$work/noop:$PATH" strace -f -y -s 0 -e trace=read,write -o "$work/trace.kbud" \
    setsid -w "$build/kb-ud" </dev/null >/dev/null 2>&1) || true
  log_read=$(first_read_size "$work/trace.kbud" 'CALLERS\\.LOG')
  kbd_read=$(first_read_size "$work/trace.kbud" KBD)
  log_read=${log_read:-512} kbd_read=${kbd_read:-512}
  small_kbd=$(stat -c %s "$small/KBD")
  small_list=$(stat -c %s "$small/UPDOWN.LIS")
  mkdir -p "$work/small-floor"
  ln "$small/CALLERS.LOG" "$work/small-floor/CALLERS.LOG"
  (cd "$work/small-floor" && strace -f -y -s 0 -e trace=read,write -o "$work/trace.floor" \
    "$build/call_floor" "$small_kbd" "$small_list" "$log_read" "$kbd_read" >/dev/null 2>&1) || true
  call_sizes "$work/trace.kbud" >"$work/calls.kbud"
  call_sizes "$work/trace.floor" >"$work/calls.floor"
  calls() { echo $((($1 + $2 - 1) / $2)); }
  # The writes of an output: its blocks but the last (those a later byte fills), 256 a call, the
  # calls rounded up; then the last block at the close.
  gathered_writes() { (($1 == 0)) && echo 0 || echo $(($(calls $((($1 - 1) / 512)) 256) + 1)); }
  calls_expected="$(($(calls "$small_bytes" "$log_read") + 1))/$(gathered_writes "$small_kbd")/$(($(calls "$small_kbd" "$kbd_read") + 1))/$(gathered_writes "$small_list")"
  calls_kbud=$(call_counts "$work/calls.kbud")
  calls_floor=$(call_counts "$work/calls.floor")
  if cmp -s "$work/calls.kbud" "$work/calls.floor" && [[ $calls_kbud == "$calls_expected" ]]; then
    calls_agree=yes
  else
    calls_agree=NO
    echo "run.sh: kb-ud's reads and writes are not the floor's, or not one per read size or block:" >&2
    diff "$work/calls.kbud" "$work/calls.floor" | sed 's/^/  /' >&2 || true
  fi
  echo "system calls (log reads/KBD writes/KBD reads/list writes) on $small_mib MiB: kb-ud $calls_kbud," \
    "floor $calls_floor, expected $calls_expected; kb-ud reads the log $log_read and KBD $kbd_read bytes a call;" \
    "sizes and counts the same: $calls_agree"
fi

# 2: instructions per log byte of the two passes (no-op sort), on the same small log. The counts
# repeat from run to run: one run.
instructions="-"
if have valgrind; then
  (cd "$small" && PATH="$work/noop:$PATH" valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    "$build/kb-ud" </dev/null >/dev/null 2>"$work/callgrind.log") || true
  instructions=$(awk '/Collected :/ { print $NF }' "$work/callgrind.log")
  per_byte=$(awk -v i="$instructions" -v b="$small_bytes" 'BEGIN { printf "%.3f", i / b }')
  echo "per_byte $per_byte - - repeatable" >>"$work/figures"
  echo "instructions per log byte (passes, $small_mib MiB): $per_byte ($instructions)"
fi
rm -rf "$small" "$work/small-floor"

# 3: kb-ud, both peers, the passes, the straight program and the call floor on the same log, in
# sets, after checking that the peers write the list kb-ud writes and the straight program the
# passes' KBD and list; on each shape of log. The floor's KBD and list sizes are those the passes
# (with the no-op sort) write: the unsorted KBD gives a longer list than the sorted one. The
# figures of the transfers shape have keys ending in _transfers; the calls shape's board stays for
# the sorts and the scaling.
board=$work/board
: >"$work/log_shapes"
for log_shape in transfers calls; do
sfx=_$log_shape
[[ $log_shape == calls ]] && sfx=
rm -rf "$board"
make_board "$board" "$main_mib" "$log_shape"
log_bytes=$(stat -c %s "$board/CALLERS.LOG")
for folder in heavy lean floor straight; do
  rm -rf "${work:?}/$folder"
  mkdir -p "$work/$folder"
  ln "$board/CALLERS.LOG" "$work/$folder/CALLERS.LOG"
done
run_kbud "$board" "$build" >/dev/null
agree() {
  if ! cmp -s "$board/$3" "$1/$3"; then
    echo "run.sh: $2's $3 differs from kb-ud's; the comparison would be void" >&2
    cmp "$board/$3" "$1/$3" >&2 || true
    exit 1
  fi
}
run_heavy_peer "$work/heavy" >/dev/null
agree "$work/heavy" "bench/peer" UPDOWN.LIS
if [[ -n $lean_peer ]]; then
  run_lean_peer "$work/lean" >/dev/null
  agree "$work/lean" "the lean peer" UPDOWN.LIS
fi
sorted_list_bytes=$(stat -c %s "$board/UPDOWN.LIS")
run_kbud "$board" "$work/noop" >/dev/null
run_straight "$work/straight" >/dev/null
agree "$work/straight" "the straight program" KBD
agree "$work/straight" "the straight program" UPDOWN.LIS
kbd_bytes=$(stat -c %s "$board/KBD")
list_bytes=$(stat -c %s "$board/UPDOWN.LIS")
records=$(wc -l <"$board/KBD")
[[ $log_shape == calls ]] && cp "$board/KBD" "$work/KBD.written"
echo "$log_shape $log_bytes $kbd_bytes $records $sorted_list_bytes $list_bytes" >>"$work/log_shapes"
echo "$log_shape log: same UPDOWN.LIS from kb-ud and the peers ($(mib "$sorted_list_bytes") MiB); KBD $(mib "$kbd_bytes") MiB," \
  "$records records, $(awk -v k="$kbd_bytes" -v l="$log_bytes" 'BEGIN { printf "%.0f", 100 * k / l }')% of the log;" \
  "the passes' unsorted list $(mib "$list_bytes") MiB, the same from the straight program"

commands="kbud lean heavy passes straight floor"
[[ -n $lean_peer ]] || commands="kbud heavy passes straight floor"
# One timed run of the command named in $commands, on this shape's folders.
run_command() {
  case $1 in
    kbud) run_kbud "$board" "$build" ;;
    lean) run_lean_peer "$work/lean" ;;
    heavy) run_heavy_peer "$work/heavy" ;;
    passes) run_kbud "$board" "$work/noop" ;;
    straight) run_straight "$work/straight" ;;
    floor) run_floor "$work/floor" "$kbd_bytes" "$list_bytes" ;;
  esac
}
for ((s = 1; s <= sets; s++)); do
  for ((i = 1; i <= runs; i++)); do
    for c in $commands; do
      settle
      run_command "$c" >>"$(timings "$c$sfx" "$s")"
    done
    line="  $log_shape set $s run $i:"
    for c in $commands; do line="$line $c $(tail -1 "$(timings "$c$sfx" "$s")" | cut -d' ' -f1)"; done
    echo "$line"
  done
done
for c in $commands; do
  per_set set_column "$c$sfx" 1 | figure "${c}_wall$sfx"
  per_set set_column "$c$sfx" 2 | figure "${c}_cpu$sfx"
  per_set set_column "$c$sfx" 3 | figure "${c}_kib$sfx"
done
[[ -n $lean_peer ]] && per_set set_ratio "lean$sfx" "kbud$sfx" | figure "lean_ratio$sfx"
per_set set_ratio "heavy$sfx" "kbud$sfx" | figure "heavy_ratio$sfx"
per_set set_ratio "passes$sfx" "straight$sfx" | figure "straight_ratio$sfx"
per_set set_ratio "passes$sfx" "floor$sfx" | figure "floor_ratio$sfx"
rm -rf "$work/heavy" "$work/lean" "$work/floor" "$work/straight"
done

# 4: QSORT against sort, shape by shape, each run on a fresh copy, the two in turn, in sets.
# sort keeps a CR before the LF as part of the line, as QSORT does, and writes LF alone where the
# file had it: the lines are compared without their CRs.
LC_ALL=C sort "$work/KBD.written" >"$work/KBD.sorted"
LC_ALL=C sort -c "$work/KBD.sorted" || { echo "run.sh: the sorted shape is not sorted" >&2; exit 1; }
make_shape() {
  local shape=$1 out=$2
  case $shape in
    random) awk 'BEGIN { srand(3) } { printf "%.12f\t%s\n", rand(), $0 }' "$work/KBD.written" |
      LC_ALL=C sort -t "$(printf '\t')" -k1,1 | cut -f2- >"$out" ;;
    written) cp "$work/KBD.written" "$out" ;;
    sorted) cp "$work/KBD.sorted" "$out" ;;
    reversed) LC_ALL=C sort -r "$work/KBD.sorted" >"$out" ;;
    all-equal) head -1 "$work/KBD.written" | awk -v n="$records" '{ for (i = 0; i < n; i++) print }' >"$out" ;;
    duplicates) awk 'NR % 97 == 1 { keep[k++] = $0 } END { srand(1); for (i = 0; i < NR; i++) print keep[int(rand() * k)] }' "$work/KBD.written" >"$out" ;;
    long-lines) awk -v n=$((kbd_bytes / 10240)) 'BEGIN { srand(2); for (i = 0; i < n; i++) {
        s = sprintf("%08d", int(rand() * 1e8)); while (length(s) < 10238) s = s s; print substr(s, 1, 10238) "\r" } }' >"$out" ;;
    1gib) : >"$out"; while (($(stat -c %s "$out") < 1073741824)); do cat "$work/KBD.written" >>"$out"; done ;;
  esac
}
shapes="random written sorted reversed all-equal duplicates long-lines"
if [[ $sort_gib == 1 ]] && (($(free_kib) > 4 * 1048576)); then shapes="$shapes 1gib"; fi
: >"$work/shapes"
for shape in $shapes; do
  make_shape "$shape" "$work/shape"
  shape_bytes=$(stat -c %s "$work/shape")
  shape_runs=$runs
  [[ $shape == 1gib ]] && shape_runs=$(((runs + 1) / 3 > 1 ? (runs + 1) / 3 : 1))
  same=yes
  for ((s = 1; s <= sets; s++)); do
    for ((i = 1; i <= shape_runs; i++)); do
      cp "$work/shape" "$work/F"
      settle
      measure "$build/QSORT" "$work/F" >>"$(timings "qsort-$shape" "$s")"
      mv "$work/F" "$work/F.qsort"
      cp "$work/shape" "$work/F"
      settle
      measure env LC_ALL=C sort -o "$work/F" "$work/F" >>"$(timings "sort-$shape" "$s")"
    done
    cmp -s <(tr -d '\r' <"$work/F") <(tr -d '\r' <"$work/F.qsort") || same=no
  done
  per_set set_column "qsort-$shape" 1 | figure "qsort_${shape}_wall"
  per_set set_column "sort-$shape" 1 | figure "sort_${shape}_wall"
  per_set set_ratio "qsort-$shape" "sort-$shape" | figure "qsort_${shape}_ratio"
  # Peaks over the file, per set.
  peak_share() { awk -v b="$shape_bytes" -v k="$(set_column "$1" 3 "$2")" 'BEGIN { printf "%.4f\n", k * 1024 / b }'; }
  per_set peak_share "qsort-$shape" | figure "qsort_${shape}_peak" 0.02
  per_set peak_share "sort-$shape" | figure "sort_${shape}_peak" 0.02
  echo "$shape $shape_bytes $shape_runs $same" >>"$work/shapes"
  echo "  QSORT $shape ($(mib "$shape_bytes") MiB, $sets sets of $shape_runs): QSORT/sort $(figf "qsort_${shape}_ratio" %.3f)" \
    "($(spread "qsort_${shape}_ratio" %.3f)), peak $(figf "qsort_${shape}_peak" %.2f) of the file, same lines: $same"
  rm -f "$work/F" "$work/F.qsort" "$work/shape"
done
rm -f "$work/KBD.sorted"

# Memory that the no-op sort's own processes take: the lowest peak the no-op runs can show.
noop_kib=$(cd "$board" && PATH="$work/noop:$PATH" measure sh -c 'QSORT KBD ' | cut -d' ' -f3)

# 5: scaling, kb-ud with the no-op sort, in sets; the main size's figures are the passes'.
: >"$work/scale"
for size in $sizes; do
  if [[ $size == "$main_mib" ]]; then
    for ((s = 1; s <= sets; s++)); do cp "$(timings passes "$s")" "$(timings "scale-$size" "$s")"; done
    scale_runs=$runs
  else
    need_kib=$((size * 1024 * 3 + 1048576))
    if (($(free_kib) < need_kib)); then
      echo "  $size MiB skipped: less than $((need_kib / 1024)) MiB free"
      continue
    fi
    folder=$work/scale-$size
    make_board "$folder" "$size"
    scale_runs=$runs
    ((size > main_mib)) && scale_runs=$(((runs + 1) / 3 > 1 ? (runs + 1) / 3 : 1))
    run_kbud "$folder" "$work/noop" >/dev/null
    for ((s = 1; s <= sets; s++)); do
      for ((i = 1; i <= scale_runs; i++)); do
        settle
        run_kbud "$folder" "$work/noop" >>"$(timings "scale-$size" "$s")"
      done
    done
    rm -rf "$folder"
  fi
  per_mib() { awk -v w="$(set_column "scale-$1" 1 "$2")" -v m="$1" 'BEGIN { printf "%.6f\n", w / m }'; }
  per_set per_mib "$size" | figure "scale_${size}_per_mib"
  per_set set_column "scale-$size" 1 | figure "scale_${size}_wall"
  per_set set_column "scale-$size" 3 | figure "scale_${size}_kib" 64
  echo "$size $scale_runs" >>"$work/scale"
  echo "  $size MiB: $(figf "scale_${size}_wall" %.3f) s, $(figf "scale_${size}_per_mib" %.5f) s per MiB," \
    "peak $(figf "scale_${size}_kib" %.0f) KiB"
done
rm -rf "$board"
# Figures drawn from others: time per MiB, the slowest size's over the fastest's; the largest
# peaks of kb-ud and of QSORT. They count when the figures they come from do.
derived() {
  local key=$1 prefix=$2 suffix=$3 list=$4 how=$5 value agree=yes item
  value=$(for item in $list; do fig "$prefix$item$suffix" median; done | sort -g |
    awk -v how="$how" 'NR == 1 { lo = $1 } { hi = $1 } END { print (how == "spread") ? (lo > 0 ? hi / lo : 0) : hi }')
  for item in $list; do [[ $(fig "$prefix$item$suffix" agree) == yes ]] || agree=$(fig "$prefix$item$suffix" agree); done
  echo "$key $value - - $agree" >>"$work/figures"
}
scale_sizes=$(awk '{ printf "%s ", $1 }' "$work/scale")
derived scale_flat scale_ _per_mib "$scale_sizes" spread
derived scale_peak_kib scale_ _kib "$scale_sizes" highest
derived qsort_peak_worst qsort_ _peak "$shapes" highest

# 6: a terminal that never answers the cursor-position query against one that answers at once:
# kb-ud on the small sample board with the real QSORT, on a pseudo-terminal. The difference in
# wall time, in tenths of a second, is the number of 100 ms waits of a run.
pty_board=$work/pty-board
cp -r "$repo/examples/board" "$pty_board"
queries=-
for ((s = 1; s <= sets; s++)); do
  for ((i = 1; i <= runs; i++)); do
    for mode in answer silent; do
      (cd "$pty_board" && PATH="$build:$PATH" measure "$build/pty_run" "$mode" "$build/kb-ud") >>"$(timings "pty-$mode" "$s")"
      [[ $mode == silent ]] && queries=$(awk '/^pty_run: / { print $2 }' "$work/stdout")
    done
  done
done
waits() { awk -v a="$(set_column pty-answer 1 "$1")" -v b="$(set_column pty-silent 1 "$1")" 'BEGIN { printf "%.3f\n", (b - a) / 0.1 }'; }
per_set waits | figure pty_waits 0.2
per_set set_column pty-answer 1 | figure pty_answer_wall 0.01
per_set set_column pty-silent 1 | figure pty_silent_wall 0.01
echo "  terminal: answering $(figf pty_answer_wall %.3f) s, never answering $(figf pty_silent_wall %.3f) s:" \
  "$(figf pty_waits %.1f) waits of 100 ms a run ($queries cursor queries)"
rm -rf "$pty_board"

# The machine around the run.
cpu_ticks >"$work/ticks.end"
read -r pinned_busy others_busy < <(busy_split "$work/ticks.start" "$work/ticks.end" "${pinned/none/}")
end_load=$(cut -d' ' -f1 /proc/loadavg)
minutes=$((($(date +%s) - started + 59) / 60))

source "$here/lib/write_results.sh"

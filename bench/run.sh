#!/usr/bin/env bash
# Measures kb-ud end to end against two awk + sort peers doing the same job, its two passes
# against a program that makes exactly their system calls and nothing else, its instructions
# per log byte, QSORT against sort on several shapes of file, and kb-ud at growing log sizes.
# Writes bench/RESULTS.md and the Performance section of README.md from the same run.
#
# Usage: bash bench/run.sh BUILD_DIR
# Environment: BENCH_RUNS (runs per measurement, default 5), BENCH_SEED (log seed, default 1),
# BENCH_SIZES_MIB (scaling sizes, default "16 64 256 1024"; 1024 only with room on the disk),
# BENCH_MAIN_MIB (log size of the comparisons, default 256), BENCH_SORT_GIB (1: also sort a
# 1 GiB file, the default; 0: not).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build=$(cd "${1:?usage: bash bench/run.sh BUILD_DIR}" && pwd)
runs=${BENCH_RUNS:-5}
seed=${BENCH_SEED:-1}
sizes=${BENCH_SIZES_MIB:-16 64 256 1024}
main_mib=${BENCH_MAIN_MIB:-256}
sort_gib=${BENCH_SORT_GIB:-1}
results="$here/RESULTS.md"
readme="$repo/README.md"
# The lean operator's script is kept beside the repository, not in it.
lean_peer="$repo/../shared/peer/peer.sh"

for program in kb-ud QSORT generate_log call_floor; do
  [[ -x "$build/$program" ]] || { echo "run.sh: $build/$program is missing (build first)" >&2; exit 1; }
done
for tool in /usr/bin/time setsid awk sort cmp; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 1; }
done
have() { command -v "$1" >/dev/null; }
notes=()
if [[ -f $lean_peer ]] && have mawk; then
  lean_peer=$(cd "$(dirname "$lean_peer")" && pwd)/peer.sh
else
  notes+=("The lean peer was not run: $repo/../shared/peer/peer.sh (and mawk) not found.")
  echo "run.sh: the lean peer ../shared/peer/peer.sh (or mawk) is missing; its rows are left out" >&2
  lean_peer=
fi
have strace || notes+=("strace is missing: the system calls were not counted.")
have valgrind || notes+=("valgrind is missing: instructions per byte were not counted.")

work=$(mktemp -d "${TMPDIR:-/tmp}/kbud-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A QSORT that sorts nothing, found before the real one: kb-ud's own time and memory.
mkdir -p "$work/noop"
printf '#!/bin/sh\nexit 0\n' >"$work/noop/QSORT"
chmod +x "$work/noop/QSORT"

free_kib() { df -Pk "$work" | awk 'NR == 2 { print $4 }'; }

# Runs a command under /usr/bin/time; prints "wall cpu peak_kib". The wall is read from the
# shell's microsecond clock around the command, since time's own is in hundredths, too coarse
# for the sorts that take a tenth of a second; CPU and peak are time's.
measure() {
  local start=$EPOCHREALTIME
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >"$work/stdout" 2>&1 || true
  local end=$EPOCHREALTIME
  awk -v start="$start" -v end="$end" '{ printf "%.4f %.3f %d\n", end - start, $2 + $3, $4 }' "$work/time"
}

# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Column `n` of the measurements in file `f`, its median.
column_median() { awk -v n="$2" '{ print $n }' "$1" | median; }
# The median of the ratios a/b of the walls of two files of measurements, run by run.
pair_ratio() { paste -d' ' "$1" "$2" | awk '{ if ($4 > 0) printf "%.4f\n", $1 / $4 }' | median | awk '{ printf "%.2f", $1 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf (b > 0 ? "%.2f" : "-"), a / b }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

# A board folder holding a callers log of `mib` MiB.
make_board() {
  mkdir -p "$1"
  "$build/generate_log" $(($2 * 1048576)) "$seed" >"$1/CALLERS.LOG"
}

# One kb-ud run in `folder` with `sort_dir` first on PATH; no terminal, standard output to a file.
run_kbud() { (cd "$1" && PATH="$2:$PATH" measure setsid -w "$build/kb-ud" </dev/null); }
run_heavy_peer() {
  (cd "$1" && measure env LC_ALL=C sh -c "awk -f '$here/peer/extract.awk' CALLERS.LOG >KBD &&
    sort -o KBD KBD && awk -f '$here/peer/list.awk' KBD >UPDOWN.LIS")
}
run_lean_peer() { (cd "$1" && measure sh "$lean_peer"); }
run_floor() { (cd "$1" && measure "$build/call_floor" "$2" "$3"); }

echo "kb-ud benchmarks: build $build, $runs runs, seed $seed"

# 1: kb-ud, both peers, the passes and the call floor on the same log, after checking that the
# peers write the same list.
board=$work/board
make_board "$board" "$main_mib"
log_bytes=$(stat -c %s "$board/CALLERS.LOG")
for folder in heavy lean floor; do
  mkdir -p "$work/$folder"
  ln "$board/CALLERS.LOG" "$work/$folder/CALLERS.LOG"
done
run_kbud "$board" "$build" >/dev/null
agree() {
  if ! cmp -s "$board/UPDOWN.LIS" "$1/UPDOWN.LIS"; then
    echo "run.sh: $2's UPDOWN.LIS differs from kb-ud's; the comparison would be void" >&2
    cmp "$board/UPDOWN.LIS" "$1/UPDOWN.LIS" >&2 || true
    exit 1
  fi
}
run_heavy_peer "$work/heavy" >/dev/null
agree "$work/heavy" "bench/peer"
if [[ -n $lean_peer ]]; then
  run_lean_peer "$work/lean" >/dev/null
  agree "$work/lean" "the lean peer"
fi
kbd_bytes=$(stat -c %s "$board/KBD")
list_bytes=$(stat -c %s "$board/UPDOWN.LIS")
records=$(wc -l <"$board/KBD")
echo "same UPDOWN.LIS from kb-ud and the peers ($(mib "$list_bytes") MiB); KBD $(mib "$kbd_bytes") MiB, $records records"

for f in kbud heavy lean passes floor; do : >"$work/$f.t"; done
for ((i = 1; i <= runs; i++)); do
  run_kbud "$board" "$build" >>"$work/kbud.t"
  [[ -n $lean_peer ]] && run_lean_peer "$work/lean" >>"$work/lean.t"
  run_heavy_peer "$work/heavy" >>"$work/heavy.t"
  run_kbud "$board" "$work/noop" >>"$work/passes.t"
  run_floor "$work/floor" "$kbd_bytes" "$list_bytes" >>"$work/floor.t"
  echo "  run $i: kb-ud $(tail -1 "$work/kbud.t" | cut -d' ' -f1) s," \
    "lean peer $(tail -1 "$work/lean.t" 2>/dev/null | cut -d' ' -f1) s," \
    "bench/peer $(tail -1 "$work/heavy.t" | cut -d' ' -f1) s," \
    "passes $(tail -1 "$work/passes.t" | cut -d' ' -f1) s, call floor $(tail -1 "$work/floor.t" | cut -d' ' -f1) s"
done
cp "$board/KBD" "$work/KBD.sorted"
(cd "$board" && PATH="$work/noop:$PATH" setsid -w "$build/kb-ud" </dev/null >/dev/null 2>&1)
cp "$board/KBD" "$work/KBD.unsorted"
rm -rf "$work/heavy" "$work/lean" "$work/floor"

# 2: the system calls of the passes and of the call floor, counted on a 16 MiB log, per file.
small=$work/small
make_board "$small" 16
small_bytes=$(stat -c %s "$small/CALLERS.LOG")
calls_kbud="-" calls_floor="-" calls_expected="-" calls_agree="not counted"
count_calls() {
  awk 'match($0, /^(read|write)\([0-9]+<[^>]*\/(CALLERS\.LOG|KBD|UPDOWN\.LIS)>/) {
         split(substr($0, RSTART, RLENGTH), p, "[(<>]"); n = split(p[3], path, "/")
         count[p[1] " " path[n]]++ }
       END { printf "%d/%d/%d/%d", count["read CALLERS.LOG"], count["write KBD"], count["read KBD"], count["write UPDOWN.LIS"] }' "$1"
}
if have strace; then
  (cd "$small" && PATH="$work/noop:$PATH" strace -y -e trace=read,write -o "$work/trace.kbud" \
    setsid -w "$build/kb-ud" </dev/null >/dev/null 2>&1) || true
  # setsid -w forks kb-ud; its own calls are those of the traced process's child, so trace again
  # without setsid when the first trace saw none.
  if [[ $(count_calls "$work/trace.kbud") == 0/0/0/0 ]]; then
    (cd "$small" && PATH="$work/noop:$PATH" strace -f -y -e trace=read,write -o "$work/trace.kbud" \
      "$build/kb-ud" </dev/null >/dev/null 2>&1) || true
  fi
  small_kbd=$(stat -c %s "$small/KBD")
  small_list=$(stat -c %s "$small/UPDOWN.LIS")
  mkdir -p "$work/small-floor"
  ln "$small/CALLERS.LOG" "$work/small-floor/CALLERS.LOG"
  (cd "$work/small-floor" && strace -y -e trace=read,write -o "$work/trace.floor" \
    "$build/call_floor" "$small_kbd" "$small_list" >/dev/null 2>&1) || true
  blocks() { echo $((($1 + 511) / 512)); }
  calls_expected="$(($(blocks "$small_bytes") + 1))/$(blocks "$small_kbd")/$(($(blocks "$small_kbd") + 1))/$(blocks "$small_list")"
  calls_kbud=$(count_calls "$work/trace.kbud")
  calls_floor=$(count_calls "$work/trace.floor")
  if [[ $calls_kbud == "$calls_floor" && $calls_kbud == "$calls_expected" ]]; then
    calls_agree=yes
  else
    calls_agree=NO
    echo "run.sh: kb-ud's calls ($calls_kbud) are not the floor's ($calls_floor) or one per block ($calls_expected)" >&2
  fi
  echo "system calls (log reads/KBD writes/KBD reads/list writes) on 16 MiB: kb-ud $calls_kbud, floor $calls_floor, one per block $calls_expected"
fi

# 3: instructions per log byte of the two passes (no-op sort), on the same 16 MiB log.
instructions="-" per_byte="-"
if have valgrind; then
  (cd "$small" && PATH="$work/noop:$PATH" valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    "$build/kb-ud" </dev/null >/dev/null 2>"$work/callgrind.log") || true
  instructions=$(awk '/Collected :/ { print $NF }' "$work/callgrind.log")
  per_byte=$(awk -v i="$instructions" -v b="$small_bytes" 'BEGIN { printf "%.1f", i / b }')
  echo "instructions per log byte (passes, 16 MiB): $per_byte ($instructions)"
fi
rm -rf "$small" "$work/small-floor"

# 4: QSORT against sort, shape by shape, each on a fresh copy per run, runs interleaved.
make_shape() {
  local shape=$1 out=$2
  case $shape in
    random) cp "$work/KBD.unsorted" "$out" ;;
    sorted) cp "$work/KBD.sorted" "$out" ;;
    reversed) LC_ALL=C sort -r "$work/KBD.sorted" >"$out" ;;
    all-equal) head -1 "$work/KBD.unsorted" | awk -v n="$records" '{ for (i = 0; i < n; i++) print }' ORS='\n' >"$out" ;;
    duplicates) awk 'NR % 97 == 1 { keep[k++] = $0 } END { srand(1); for (i = 0; i < NR; i++) print keep[int(rand() * k)] }' "$work/KBD.unsorted" >"$out" ;;
    long-lines) awk -v n=$((kbd_bytes / 10240)) 'BEGIN { srand(2); for (i = 0; i < n; i++) {
        s = sprintf("%08d", int(rand() * 1e8)); while (length(s) < 10238) s = s s; print substr(s, 1, 10238) "\r" } }' >"$out" ;;
    1gib) : >"$out"; while (($(stat -c %s "$out") < 1073741824)); do cat "$work/KBD.unsorted" >>"$out"; done ;;
  esac
}
shapes="random sorted reversed all-equal duplicates long-lines"
if [[ $sort_gib == 1 ]] && (($(free_kib) > 4 * 1048576)); then shapes="$shapes 1gib"; fi
: >"$work/shapes"
for shape in $shapes; do
  make_shape "$shape" "$work/shape"
  shape_bytes=$(stat -c %s "$work/shape")
  # A sort of KBD's size takes a tenth of a second to a second: more runs steady the ratio.
  shape_runs=$((runs > 11 ? runs : 11))
  [[ $shape == 1gib ]] && shape_runs=$(((runs + 1) / 2))
  : >"$work/qsort.t" ; : >"$work/sort.t"
  for ((i = 1; i <= shape_runs; i++)); do
    cp "$work/shape" "$work/F"
    measure "$build/QSORT" "$work/F" >>"$work/qsort.t"
    mv "$work/F" "$work/F.qsort"
    cp "$work/shape" "$work/F"
    measure env LC_ALL=C sort -o "$work/F" "$work/F" >>"$work/sort.t"
  done
  # sort keeps a CR before the LF as part of the line, as QSORT does, and writes LF alone where
  # the file had it: compare the lines without their CRs.
  same=yes
  cmp -s <(tr -d '\r' <"$work/F") <(tr -d '\r' <"$work/F.qsort") || same=no
  echo "$shape $shape_bytes $shape_runs $(column_median "$work/qsort.t" 1) $(column_median "$work/sort.t" 1)" \
    "$(pair_ratio "$work/qsort.t" "$work/sort.t") $(column_median "$work/qsort.t" 3) $(column_median "$work/sort.t" 3) $same" >>"$work/shapes"
  echo "  QSORT $shape: $(tail -1 "$work/shapes")"
  rm -f "$work/F" "$work/F.qsort" "$work/shape"
done
rm -f "$work/KBD.unsorted" "$work/KBD.sorted"

# Memory that the no-op sort's own processes take: the lowest peak the no-op runs can show.
noop_kib=$(cd "$board" && PATH="$work/noop:$PATH" measure sh -c 'QSORT KBD ' | cut -d' ' -f3)

# 5: scaling, kb-ud with the no-op sort.
: >"$work/scale"
for size in $sizes; do
  if [[ $size == "$main_mib" ]]; then
    cp "$work/passes.t" "$work/scale.$size"
  else
    need_kib=$((size * 1024 * 3 + 1048576))
    if (($(free_kib) < need_kib)); then
      echo "  $size MiB skipped: less than $((need_kib / 1024)) MiB free"
      continue
    fi
    folder=$work/scale-$size
    make_board "$folder" "$size"
    scale_runs=$runs
    ((size > main_mib)) && scale_runs=$(((runs + 1) / 2))
    : >"$work/scale.$size"
    for ((i = 1; i <= scale_runs; i++)); do run_kbud "$folder" "$work/noop" >>"$work/scale.$size"; done
    rm -rf "$folder"
  fi
  echo "$size $(wc -l <"$work/scale.$size") $(column_median "$work/scale.$size" 1) $(column_median "$work/scale.$size" 3)" >>"$work/scale"
  echo "  $size MiB: $(tail -1 "$work/scale")"
done
rm -rf "$board"

kbud_wall=$(column_median "$work/kbud.t" 1)
kbud_cpu=$(column_median "$work/kbud.t" 2)
kbud_kib=$(column_median "$work/kbud.t" 3)
passes_wall=$(column_median "$work/passes.t" 1)
passes_cpu=$(column_median "$work/passes.t" 2)
passes_kib=$(column_median "$work/passes.t" 3)
heavy_wall=$(column_median "$work/heavy.t" 1)
heavy_cpu=$(column_median "$work/heavy.t" 2)
floor_wall=$(column_median "$work/floor.t" 1)
floor_cpu=$(column_median "$work/floor.t" 2)
heavy_ratio=$(pair_ratio "$work/heavy.t" "$work/kbud.t")
floor_ratio=$(pair_ratio "$work/passes.t" "$work/floor.t")
lean_wall="-" lean_cpu="-" lean_ratio="-"
if [[ -n $lean_peer ]]; then
  lean_wall=$(column_median "$work/lean.t" 1)
  lean_cpu=$(column_median "$work/lean.t" 2)
  lean_ratio=$(pair_ratio "$work/lean.t" "$work/kbud.t")
fi
first_per_mib=$(awk 'NR == 1 { printf "%.4f", $3 / $1 }' "$work/scale")
largest_scale_kib=$(awk '$4 > m { m = $4 } END { print m + 0 }' "$work/scale")
awk_name=$(readlink -f "$(command -v awk)")
awk_version=$( (awk -W version 2>/dev/null || awk --version 2>/dev/null) | head -1)
when=$(date -u '+%Y-%m-%d %H:%M UTC')
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
cores=$(nproc)

{
  echo "# kb-ud benchmark results"
  echo
  echo "Written by \`bench/run.sh\` on $when: $cores cores ($cpu), seed $seed, median of $runs" \
    "runs, each ratio the median of the run-by-run ratios of runs made in turn. Files in page" \
    "cache; wall and CPU in seconds, memory as peak RSS of the largest process."
  echo "Lean peer: \`../shared/peer/peer.sh\` (mawk extract, \`LC_ALL=C sort\`, mawk list)." \
    "Heavier peer: \`bench/peer\` with \`$awk_name\` ($awk_version). Sort: $(sort --version | head -1)."
  echo
  echo "Log $(mib "$log_bytes") MiB; KBD $(mib "$kbd_bytes") MiB ($records records);" \
    "UPDOWN.LIS $(mib "$list_bytes") MiB, byte for byte the same from kb-ud and the peers."
  echo
  echo "| Measurement | Wall s | CPU s | Peak | Ratio | Target |"
  echo "|---|---|---|---|---|---|"
  echo "| kb-ud whole run | $kbud_wall | $kbud_cpu | $kbud_kib KiB | | |"
  echo "| lean peer (peer.sh) | $lean_wall | $lean_cpu | | lean peer / kb-ud: $lean_ratio | >= 3 |"
  echo "| heavier peer (bench/peer) | $heavy_wall | $heavy_cpu | | bench/peer / kb-ud: $heavy_ratio | |"
  echo "| two passes (no-op sort) | $passes_wall | $passes_cpu | $passes_kib KiB | passes / call floor: $floor_ratio | <= 1.5 |"
  echo "| call floor (bench/tools/call_floor) | $floor_wall | $floor_cpu | | | |"
  echo
  echo "Instructions of the two passes per log byte (callgrind, 16 MiB log, no-op sort): $per_byte" \
    "($instructions instructions; target <= 15)."
  echo
  echo "System calls on the 16 MiB log (log reads / KBD writes / KBD reads / list writes): kb-ud" \
    "$calls_kbud, call floor $calls_floor, one per 512-byte block (and the read that finds the end)" \
    "$calls_expected; all three the same: $calls_agree."
  echo
  echo "QSORT against \`LC_ALL=C sort -o F F\` (fresh copy each run; target: QSORT / sort <= 0.6," \
    "QSORT's peak <= 1.3 times the file):"
  echo
  echo "| Shape | File MiB | Runs | QSORT s | sort s | QSORT / sort | QSORT peak / file | sort peak / file | Same lines |"
  echo "|---|---|---|---|---|---|---|---|---|"
  awk '{ printf "| %s | %.1f | %d | %.3f | %.3f | %s | %.2f | %.2f | %s |\n", $1, $2 / 1048576, $3, $4, $5, $6, $7 * 1024 / $2, $8 * 1024 / $2, $9 }' "$work/shapes"
  echo
  echo "Shapes: random is KBD as the extraction pass wrote it; sorted and reversed are its lines" \
    "in order and in reverse; all-equal is its first line repeated; duplicates draws every line" \
    "from one in 97 of its lines; long-lines holds lines of 10 KB; 1gib is KBD repeated to 1 GiB."
  echo
  echo "The no-op sort's own processes peak at $noop_kib KiB, so a kb-ud peak at or below that is" \
    "an upper bound."
  echo
  echo "Scaling (kb-ud with the no-op sort; target: time per MiB flat, peak < 4 MiB):"
  echo
  echo "| Log MiB | Runs | Wall s | s per MiB | vs smallest | Peak KiB |"
  echo "|---|---|---|---|---|---|"
  awk -v first="$first_per_mib" '{ per = $3 / $1; printf "| %d | %d | %.3f | %.4f | %.2f | %d |\n", $1, $2, $3, per, (first > 0 ? per / first : 0), $4 }' "$work/scale"
  for note in "${notes[@]}"; do echo; echo "$note"; done
} >"$results"

# The README's Performance section, from the same figures.
qsort_worst=$(awk '$6 > m { m = $6 } END { printf "%.2f", m }' "$work/shapes")
qsort_best=$(awk 'NR == 1 || $6 < m { m = $6 } END { printf "%.2f", m }' "$work/shapes")
qsort_peak=$(awk '{ r = $7 * 1024 / $2; if (r > m) m = r } END { printf "%.2f", m }' "$work/shapes")
{
  echo "## Performance"
  echo
  echo "\`make bench\` (under ten minutes; pinned to two cores; on the optimised build that"
  echo "\`make install\` makes) generates callers logs with"
  echo "\`bench/tools/generate_log\`, runs \`kb-ud\` on them beside two awk + sort jobs that write the"
  echo "same \`UPDOWN.LIS\` byte for byte, times the two passes against \`bench/tools/call_floor\` (a"
  echo "program that makes exactly the passes' 512-byte reads and writes, counted with strace), counts"
  echo "the passes' instructions per log byte, and times \`QSORT\` against \`LC_ALL=C sort\` on seven"
  echo "shapes of file. Measured $when on $cores cores, $(mib "$log_bytes") MiB log, median of $runs"
  echo "(full table in \`bench/RESULTS.md\`):"
  echo
  echo "| | wall s | ratio |"
  echo "|---|---|---|"
  echo "| \`kb-ud\` whole run | $kbud_wall | lean awk + sort peer $lean_wall s: $lean_ratio times faster; \`bench/peer\` $heavy_wall s: $heavy_ratio |"
  echo "| the two passes (no-op sort) | $passes_wall | $floor_ratio times the call floor ($floor_wall s); $per_byte instructions per log byte |"
  echo "| \`QSORT\` | | $qsort_best to $qsort_worst of \`LC_ALL=C sort\`'s time over the shapes; peak up to $qsort_peak times the file |"
  echo
  echo "\`kb-ud\` itself peaks at $(awk -v k="$largest_scale_kib" 'BEGIN { printf "%.1f", k / 1024 }') MiB or less at every log size from" \
    "$(awk 'NR == 1 { print $1 }' "$work/scale") MiB to $(awk 'END { print $1 }' "$work/scale") MiB;" \
    "its time per MiB is in \`bench/RESULTS.md\`."
} >"$work/performance.md"
if grep -q '^## Performance' "$readme"; then
  awk -v section="$work/performance.md" '
    /^## Performance/ { while ((getline line < section) > 0) print line; skipping = 1; next }
    skipping && /^## / { skipping = 0; print ""; }
    !skipping { print }' "$readme" >"$work/README.md"
  cp "$work/README.md" "$readme"
fi

echo
cat "$results"

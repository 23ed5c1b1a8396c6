#!/usr/bin/env bash
# Measures kb-ud end to end against an awk + sort program doing the same job, against the bare
# 512-byte reads and writes the job needs, QSORT against sort, and kb-ud at growing log sizes.
# Prints a table and writes it to bench/RESULTS.md.
#
# Usage: bash bench/run.sh BUILD_DIR
# Environment: BENCH_RUNS (runs per measurement, default 5), BENCH_SEED (log seed, default 1),
# BENCH_SIZES_MIB (scaling sizes, default "16 64 256 1024"; 1024 only with room on the disk),
# BENCH_MAIN_MIB (log size of the comparisons, default 256).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:?usage: bash bench/run.sh BUILD_DIR}" && pwd)
runs=${BENCH_RUNS:-5}
seed=${BENCH_SEED:-1}
sizes=${BENCH_SIZES_MIB:-16 64 256 1024}
main_mib=${BENCH_MAIN_MIB:-256}
results="$here/RESULTS.md"

for program in kb-ud QSORT generate_log; do
  [[ -x "$build/$program" ]] || { echo "run.sh: $build/$program is missing (build first)" >&2; exit 1; }
done
for tool in /usr/bin/time setsid awk sort dd cmp; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kbud-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A QSORT that sorts nothing, found before the real one: kb-ud's own time and memory.
mkdir -p "$work/noop"
printf '#!/bin/sh\nexit 0\n' >"$work/noop/QSORT"
chmod +x "$work/noop/QSORT"

free_kib() { df -Pk "$work" | awk 'NR == 2 { print $4 }'; }

# Runs a command under /usr/bin/time; prints "wall cpu peak_kib".
measure() {
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >"$work/stdout" 2>&1 || true
  awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/time"
}

# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Column `n` of the measurements in file `f`, its median.
column_median() { awk -v n="$2" '{ print $n }' "$1" | median; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf (b > 0 ? "%.2f" : "-"), a / b }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

# A board folder holding a callers log of `mib` MiB.
make_board() {
  local folder=$1 size_mib=$2
  mkdir -p "$folder"
  "$build/generate_log" $((size_mib * 1048576)) "$seed" >"$folder/CALLERS.LOG"
}

# One kb-ud run in `folder` with `sort_dir` first on PATH; no terminal, standard output to a file.
run_kbud() {
  local folder=$1 sort_dir=$2
  (cd "$folder" && PATH="$sort_dir:$PATH" measure setsid -w "$build/kb-ud" </dev/null)
}

run_peer() {
  local folder=$1
  (cd "$folder" && measure env LC_ALL=C sh -c "awk -f '$here/peer/extract.awk' CALLERS.LOG >KBD &&
    sort -o KBD KBD && awk -f '$here/peer/list.awk' KBD >UPDOWN.LIS")
}

# The 512-byte system calls the job makes, by dd alone: read the log, write and read back a
# file of the transfer file's size, write a file of the list's size.
run_floor() {
  local log=$1 kbd_bytes=$2 list_bytes=$3 scratch=$work/floor
  measure sh -c "dd if='$log' of=/dev/null bs=512 2>/dev/null &&
    dd if=/dev/zero of='$scratch.kbd' bs=512 count=$(((kbd_bytes + 511) / 512)) 2>/dev/null &&
    dd if='$scratch.kbd' of=/dev/null bs=512 2>/dev/null &&
    dd if=/dev/zero of='$scratch.lis' bs=512 count=$(((list_bytes + 511) / 512)) 2>/dev/null"
  rm -f "$scratch.kbd" "$scratch.lis"
}

echo "kb-ud benchmarks: build $build, $runs runs, seed $seed"

# 1 and 2: kb-ud and the peer on the same log, pair by pair, after checking they agree.
board=$work/board
peer=$work/peer
make_board "$board" "$main_mib"
mkdir -p "$peer"
ln "$board/CALLERS.LOG" "$peer/CALLERS.LOG"
log_bytes=$(stat -c %s "$board/CALLERS.LOG")

run_kbud "$board" "$build" >/dev/null
run_peer "$peer" >/dev/null
if ! cmp -s "$board/UPDOWN.LIS" "$peer/UPDOWN.LIS"; then
  echo "run.sh: the peer's UPDOWN.LIS differs from kb-ud's; the comparison would be void" >&2
  cmp "$board/UPDOWN.LIS" "$peer/UPDOWN.LIS" >&2 || true
  exit 1
fi
kbd_bytes=$(stat -c %s "$board/KBD")
list_bytes=$(stat -c %s "$board/UPDOWN.LIS")
records=$(wc -l <"$board/KBD")
cp "$board/KBD" "$work/KBD.sorted"
echo "same UPDOWN.LIS from both ($(mib "$list_bytes") MiB); KBD $(mib "$kbd_bytes") MiB, $records records"

: >"$work/kbud" ; : >"$work/passes" ; : >"$work/peer.t" ; : >"$work/floor.t"
for ((i = 1; i <= runs; i++)); do
  run_kbud "$board" "$build" >>"$work/kbud"
  run_peer "$peer" >>"$work/peer.t"
  run_kbud "$board" "$work/noop" >>"$work/passes"
  run_floor "$board/CALLERS.LOG" "$kbd_bytes" "$list_bytes" >>"$work/floor.t"
  echo "  run $i: kb-ud $(tail -1 "$work/kbud" | cut -d' ' -f1) s, peer $(tail -1 "$work/peer.t" | cut -d' ' -f1) s," \
    "passes $(tail -1 "$work/passes" | cut -d' ' -f1) s, floor $(tail -1 "$work/floor.t" | cut -d' ' -f1) s"
done

# 4: QSORT against sort on fresh copies of the transfer file as the extraction pass wrote it.
(cd "$board" && PATH="$work/noop:$PATH" setsid -w "$build/kb-ud" </dev/null >/dev/null 2>&1)
cp "$board/KBD" "$work/KBD.unsorted"
: >"$work/qsort.t" ; : >"$work/sort.t"
for ((i = 1; i <= runs; i++)); do
  cp "$work/KBD.unsorted" "$work/F"
  measure "$build/QSORT" "$work/F" >>"$work/qsort.t"
  cp "$work/F" "$work/F.qsort"
  cp "$work/KBD.unsorted" "$work/F"
  measure env LC_ALL=C sort -o "$work/F" "$work/F" >>"$work/sort.t"
done
sorts_agree=yes
cmp -s "$work/F" "$work/F.qsort" || sorts_agree=no
rm -f "$work/F" "$work/F.qsort" "$work/KBD.unsorted" "$work/KBD.sorted"

# Memory that the no-op sort's own processes take: the lowest peak the no-op runs can show.
noop_kib=$(cd "$board" && PATH="$work/noop:$PATH" measure sh -c 'QSORT KBD ' | cut -d' ' -f3)
rm -rf "$peer"

# 5: scaling, kb-ud with the no-op sort.
: >"$work/scale"
for size in $sizes; do
  if [[ $size == "$main_mib" ]]; then
    cp "$work/passes" "$work/scale.$size"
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

kbud_wall=$(column_median "$work/kbud" 1)
kbud_cpu=$(column_median "$work/kbud" 2)
kbud_whole_kib=$(column_median "$work/kbud" 3)
passes_wall=$(column_median "$work/passes" 1)
passes_cpu=$(column_median "$work/passes" 2)
passes_kib=$(column_median "$work/passes" 3)
peer_wall=$(column_median "$work/peer.t" 1)
peer_cpu=$(column_median "$work/peer.t" 2)
floor_wall=$(column_median "$work/floor.t" 1)
floor_cpu=$(column_median "$work/floor.t" 2)
qsort_wall=$(column_median "$work/qsort.t" 1)
qsort_cpu=$(column_median "$work/qsort.t" 2)
qsort_kib=$(column_median "$work/qsort.t" 3)
sort_wall=$(column_median "$work/sort.t" 1)
sort_cpu=$(column_median "$work/sort.t" 2)
sort_kib=$(column_median "$work/sort.t" 3)
first_per_mib=$(awk 'NR == 1 { printf "%.4f", $3 / $1 }' "$work/scale")
awk_name=$(readlink -f "$(command -v awk)")
awk_version=$( (awk -W version 2>/dev/null || awk --version 2>/dev/null) | head -1)

{
  echo "# kb-ud benchmark results"
  echo
  echo "Written by \`bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'): $(nproc) cores" \
    "($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')), seed $seed," \
    "median of $runs runs. Files in page cache; wall and CPU in seconds, memory as peak RSS."
  echo "Peer: \`$awk_name\` ($awk_version) with \`LC_ALL=C $(sort --version | head -1)\`."
  echo
  echo "Log $(mib "$log_bytes") MiB; KBD $(mib "$kbd_bytes") MiB ($records records);" \
    "UPDOWN.LIS $(mib "$list_bytes") MiB, byte for byte the same from kb-ud and the peer."
  echo
  echo "| Measurement | Wall s | CPU s | Peak | Ratio | Target |"
  echo "|---|---|---|---|---|---|"
  echo "| kb-ud whole run | $kbud_wall | $kbud_cpu | $kbud_whole_kib KiB (largest process) | | |"
  echo "| awk + sort peer | $peer_wall | $peer_cpu | | peer / kb-ud: $(ratio "$peer_wall" "$kbud_wall") | >= 5 |"
  echo "| two passes (no-op sort) | $passes_wall | $passes_cpu | kb-ud $((passes_kib)) KiB | passes / floor: $(ratio "$passes_wall" "$floor_wall") | <= 2 |"
  echo "| dd bs=512 floor | $floor_wall | $floor_cpu | | | |"
  echo "| QSORT on KBD | $qsort_wall | $qsort_cpu | $qsort_kib KiB = $(ratio "$((qsort_kib * 1024))" "$kbd_bytes") x KBD | QSORT / sort: $(ratio "$qsort_wall" "$sort_wall") | <= 1, memory < 2.5 x |"
  echo "| LC_ALL=C sort on KBD | $sort_wall | $sort_cpu | $sort_kib KiB | | |"
  echo
  echo "QSORT and sort leave the same file: $sorts_agree. The no-op sort's own processes peak at" \
    "$noop_kib KiB, so a kb-ud peak at or below that is an upper bound."
  echo
  echo "Scaling (kb-ud with the no-op sort; target: time per MiB flat, peak < 4 MiB):"
  echo
  echo "| Log MiB | Runs | Wall s | s per MiB | vs smallest | Peak KiB |"
  echo "|---|---|---|---|---|---|"
  awk -v first="$first_per_mib" '{ per = $3 / $1; printf "| %d | %d | %.3f | %.4f | %.2f | %d |\n", $1, $2, $3, per, (first > 0 ? per / first : 0), $4 }' "$work/scale"
} >"$results"

echo
cat "$results"

#!/usr/bin/env bash
# Builds the fuzz targets in build-fuzz (clang, sanitizers on) and runs each for a bounded time
# on a scratch copy of its seed corpus, so the committed corpus stays as it is.
#
# Usage: bash fuzz/run.sh [TARGET...]   (default: every fuzz/*_fuzz.cpp)
# Environment: FUZZ_SECONDS (time per target, default 60), FUZZ_JOBS (parallel workers per
# target, default 1), FUZZ_KEEP=1 keeps the scratch folder.
# Exits non-zero when any target finds a crash, leak, timeout or broken check; the input that
# caused it is left in the scratch folder and its path printed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build="$root/build-fuzz"
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}

command -v clang++ >/dev/null || { echo "run.sh: clang++ is needed" >&2; exit 1; }

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DKBUD_FUZZ=ON -DKBUD_BENCH=OFF \
  >/dev/null

if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  targets=()
  for source in "$here"/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
cmake --build "$build" --target "${targets[@]}" >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kbud-fuzz-XXXXXX")
if [[ "${FUZZ_KEEP:-0}" != 1 ]]; then trap 'rm -rf "$scratch"' EXIT; fi

failed=0
for target in "${targets[@]}"; do
  seeds="$here/corpus/${target%_fuzz}"
  work="$scratch/$target"
  mkdir -p "$work/corpus" "$work/findings"
  if [[ -d "$seeds" ]]; then cp -R "$seeds/." "$work/corpus/"; fi
  echo "== $target: ${seconds}s"
  parallel=()
  if [[ $jobs -gt 1 ]]; then parallel=(-jobs="$jobs" -workers="$jobs"); fi
  if (cd "$work" && "$build/$target" "$work/corpus" -max_total_time="$seconds" -max_len=4096 \
      -timeout=10 -rss_limit_mb=2048 "${parallel[@]}" -artifact_prefix="$work/findings/" \
      -print_final_stats=1 >"$work/log" 2>&1) && [[ -z "$(ls -A "$work/findings")" ]]; then
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' "$work/log" | tail -2 || true
  else
    failed=1
    tail -40 "$work/log" "$work"/fuzz-*.log 2>/dev/null || true
    echo "!! $target found a fault; inputs in $work/findings:" >&2
    ls "$work/findings" >&2
    trap - EXIT
  fi
done

if [[ $failed != 0 ]]; then
  echo "run.sh: findings kept in $scratch" >&2
  exit 1
fi
echo "run.sh: no findings"

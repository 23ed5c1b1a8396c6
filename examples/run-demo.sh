#!/usr/bin/env bash
# Runs kb-ud on a copy of the sample board folder and shows what it wrote. The sample itself is
# never touched. kb-ud runs without a terminal (setsid), so the screen messages arrive on
# standard output instead of clearing the screen of whoever runs the demo.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kb-ud-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

cp -R "$here/board/." "$scratch/"
cd "$scratch"
PATH="$build:$PATH" setsid -w "$build/kb-ud" </dev/null >screen.txt 2>&1 || true

echo "== kb-ud in a copy of examples/board (QSORT found through PATH)"
echo "== screen messages:"
tr -d '\r' <screen.txt
echo "== UPDOWN.LIS:"
tr -d '\r' <UPDOWN.LIS
echo "== the call-site map of this build, for the address of an error report: $build/kb-ud.map"

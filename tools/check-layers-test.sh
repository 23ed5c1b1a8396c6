#!/bin/sh
# The layer check finds an include that runs upwards however it is written: each row plants one
# in a scratch copy of runtime/, and check-layers.sh must then fail and name the planted file;
# on the copy as it is, it passes.
# Usage: check-layers-test.sh SOURCE_ROOT [COMPILER]
set -u
root=$(cd "${1:?usage: check-layers-test.sh SOURCE_ROOT [COMPILER]}" && pwd -P)
cxx=${2:-${CXX:-c++}}
check="$root/tools/check-layers.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kb-ud-layers.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# A fresh copy of the run-time base in `tree`, and a header of the lister for it to reach for.
fresh_tree() {
  mkdir -p "$1/lister"
  cp -R "$root/runtime" "$1/runtime"
  printf '#pragma once\n' >"$1/lister/planted.h"
}

# Row `number`: plants `line` in `planted` (an existing file is added to at its end) in a copy
# of its own, runs the check, and writes what it found to the row's result.
try_row() {
  number=$1 planted=$2 line=$3
  tree="$scratch/$number"
  fresh_tree "$tree"
  mkdir -p "$(dirname "$tree/$planted")"
  printf '%s\n' "$line" >>"$tree/$planted"
  if output=$(sh "$check" "$tree" "$cxx"); then
    echo "FAIL: $planted with [$line] passed the layer check"
  elif ! printf '%s\n' "$output" | grep -q "^$planted[ :]"; then
    echo "FAIL: $planted with [$line] failed the check without being named:"
    printf '%s\n' "$output"
  else
    echo "ok: $planted with [$line]: $(printf '%s\n' "$output" | grep "^$planted[ :]" | head -1)"
  fi >"$scratch/$number.result"
}

failures=0
fresh_tree "$scratch/unchanged"
if ! output=$(sh "$check" "$scratch/unchanged" "$cxx"); then
  echo "FAIL: the unchanged copy of runtime/ does not pass:"
  printf '%s\n' "$output"
  failures=1
fi

# The rows run at once, each in its own copy: the file planted in | the line planted.
number=0
while IFS='|' read -r planted line; do
  [ -n "$planted" ] || continue
  number=$((number + 1))
  try_row "$number" "$planted" "$line" &
done <<'EOF'
runtime/files/file_names.h|#include "runtime/program/signals.h"
runtime/files/file_names.h|#include "../program/signals.h"
runtime/files/file_names.h|#include <runtime/program/signals.h>
runtime/files/file_names.h|  #include "runtime/program/signals.h"
runtime/files/file_names.cpp|# include "runtime/console/console.h"
runtime/files/more/planted.h|#include "runtime/program/signals.h"
runtime/system/planted.cpp|#include "runtime/files/file_names.h"
runtime/text/text.h|#include "lister/planted.h"
runtime/newarea/planted.h|#include "runtime/text/text.h"
EOF
wait
row=1
while [ "$row" -le "$number" ]; do
  cat "$scratch/$row.result"
  grep -q '^ok: ' "$scratch/$row.result" || failures=1
  row=$((row + 1))
done
exit $failures

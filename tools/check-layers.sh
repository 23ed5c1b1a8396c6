#!/bin/sh
# Each area of the run-time base includes only itself and the areas below it, so the data flow
# one way: lister -> runtime -> system, and nothing below knows what is above it. Tests beside
# the code may include any area. Usage: check-layers.sh SOURCE_ROOT
root=${1:?usage: check-layers.sh SOURCE_ROOT}
# An area and the areas it may include, bottom to top.
allowed() {
  case $1 in
    system) echo "system" ;;
    errors) echo "errors" ;;
    text) echo "text errors" ;;
    files) echo "files text errors system" ;;
    console) echo "console text errors system" ;;
    program) echo "program console files text errors system" ;;
    command) echo "command program console files text errors system" ;;
    *) echo "" ;;
  esac
}
status=0
for folder in "$root"/runtime/*/; do
  area=$(basename "$folder")
  permitted=$(allowed "$area")
  if [ -z "$permitted" ]; then
    echo "runtime/$area: an area with no place in the order"
    status=1
    continue
  fi
  for file in "$folder"*.h "$folder"*.cpp; do
    case $file in *_test.cpp | *'*'*) continue ;; esac
    for used in $(sed -n 's|^#include "runtime/\([a-z_]*\)/.*|\1|p' "$file" | sort -u); do
      case " $permitted " in
        *" $used "*) ;;
        *) echo "runtime/$area/$(basename "$file") includes runtime/$used/, an area above it"; status=1 ;;
      esac
    done
  done
done
# Nothing of the run-time base includes the lister, the sort companion or the tests' helpers.
if grep -rn -E '^#include "(lister|qsort|testing)/' "$root"/runtime --include='*.h' \
     --include='*.cpp' | grep -v '_test\.cpp:'; then
  status=1
fi
exit $status

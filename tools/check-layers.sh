#!/bin/sh
# Each area of the run-time base includes only itself and the areas below it, so the data flow
# one way: lister -> runtime -> system, and nothing below knows what is above it. What a file
# includes is what the compiler reads for it, however the include is spelled or placed (quotes
# or angle brackets, a path through "..", indented, in a subfolder): each header and source of
# runtime/ is preprocessed on its own, the compiler listing every file it reads (-H), and each
# of those within the source tree must lie in the file's own area or one below it. Tests beside
# the code may include any area.
# Usage: check-layers.sh SOURCE_ROOT [COMPILER]   (the compiler: $CXX, else c++)
set -u
root=$(cd "${1:?usage: check-layers.sh SOURCE_ROOT [COMPILER]}" && pwd -P)
cxx=${2:-${CXX:-c++}}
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

# The files of the source tree among those that the compiler read, one a line, relative to the
# root: from its -H lines ("." per level, a blank, the path), "." and ".." taken out of the paths.
within_tree() {
  sed -n 's/^\.\{1,\} //p' |
    sed -e ':a' -e 's|/\./|/|' -e 'ta' -e ':b' -e 's|/[^/][^/]*/\.\./|/|' -e 'tb' |
    while IFS= read -r path; do
      case $path in "$root"/*) printf '%s\n' "${path#"$root"/}" ;; esac
    done | LC_ALL=C sort -u
}

status=0
files=$(find "$root/runtime" -type f \( -name '*.h' -o -name '*.cpp' \) ! -name '*_test.cpp' |
          LC_ALL=C sort)
while IFS= read -r file; do
  [ -n "$file" ] || continue
  name=${file#"$root"/}
  area=${name#runtime/}
  case $area in
    */*) area=${area%%/*} ;;
    *) echo "$name: a file of no area"; status=1; continue ;;
  esac
  permitted=$(allowed "$area")
  if [ -z "$permitted" ]; then
    echo "$name: in runtime/$area, an area with no place in the order"
    status=1
    continue
  fi
  # A file the compiler cannot read through is a failure too: what it includes is not known.
  if ! read_files=$("$cxx" -std=c++20 -w -I"$root" -E -H -o /dev/null -x c++ "$file" 2>&1); then
    echo "$name: the compiler cannot read it through:"
    printf '%s\n' "$read_files" | grep -v '^\.' | head -5
    status=1
    continue
  fi
  used_files=$(printf '%s\n' "$read_files" | within_tree)
  while IFS= read -r used; do
    [ -n "$used" ] || continue
    case $used in
      runtime/*/*)
        used_area=${used#runtime/}
        used_area=${used_area%%/*}
        case " $permitted " in
          *" $used_area "*) ;;
          *) echo "$name includes $used, of runtime/$used_area, an area above it"; status=1 ;;
        esac
        ;;
      runtime/*) echo "$name includes $used, of no area"; status=1 ;;
      *) echo "$name includes $used, which is not of the run-time base"; status=1 ;;
    esac
  done <<EOF
$used_files
EOF
done <<EOF
$files
EOF
exit $status

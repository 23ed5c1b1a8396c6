#!/bin/sh
# Compiles one case of a misuse file and passes only when the compile fails with the diagnostic
# that the case's marked line names ("// misuse: KIND"), at that line, and with no error
# anywhere else: a case that fails for another reason, or at another line, has shown nothing.
# Usage: check_misuse.sh COMPILER_ID COMPILER SOURCE_ROOT FILE CASE
#   COMPILER_ID GNU or Clang (CMake's), CASE the number of the case (KBUD_MISUSE).
set -u
compiler_id=$1 compiler=$2 root=$3 file=$4 case=$5

fail() {
  echo "check_misuse: case $case of $file: $*"
  exit 1
}

# The marked line of the case: the lines between "#if" or "#elif KBUD_MISUSE == CASE" and the next
# directive, of which exactly one carries the mark.
marks=$(awk -v case="$case" '
  /^#/ { inside = ($0 ~ ("^#(el)?if KBUD_MISUSE == " case "$")); next }
  inside && /\/\/ misuse: / { kind = $0; sub(/.*\/\/ misuse: /, "", kind); print NR " " kind }
' "$file")
[ -n "$marks" ] || fail "no line marked // misuse: in the case"
[ "$(printf '%s\n' "$marks" | wc -l)" -eq 1 ] || fail "more than one marked line"
line=${marks%% *}
kind=${marks#* }

# The diagnostic of each kind as each compiler words it (in the C locale), and for clang,
# whose message for a deleted assignment names no type, the declaration that its note points at.
declaration=
case $compiler_id:$kind in
  GNU:"part copied") diagnostic="error: use of deleted function 'kb::TextPart::TextPart\(const kb::TextPart&\)'" ;;
  Clang:"part copied") diagnostic="error: call to deleted constructor of .*'kb::TextPart'" ;;
  GNU:"join copied") diagnostic="error: use of deleted function 'kb::JoinedText<<anonymous> >::JoinedText\(const kb::JoinedText<<anonymous> >&\)" ;;
  Clang:"join copied") diagnostic="error: call to deleted constructor of '(kb::)?JoinedText<" ;;
  GNU:"part assigned") diagnostic="error: use of deleted function 'kb::TextPart& kb::TextPart::operator=\(const kb::TextPart&\)'" ;;
  Clang:"part assigned")
    diagnostic="error: overload resolution selected deleted operator '='"
    declaration="TextPart& operator=\(const TextPart&\) = delete" ;;
  GNU:"text assigned a copy") diagnostic="error: use of deleted function 'kb::Text& kb::Text::operator=\(const kb::Text&\)'" ;;
  Clang:"text assigned a copy")
    diagnostic="error: overload resolution selected deleted operator '='"
    declaration="Text& operator=\(const Text&\) = delete" ;;
  GNU:"result dropped") diagnostic="error: ignoring return value of '[^']*', declared with attribute 'nodiscard'" ;;
  Clang:"result dropped") diagnostic="error: ignoring return value of function declared with 'nodiscard' attribute" ;;
  *) fail "no diagnostic known for \"$kind\" from a $compiler_id compiler" ;;
esac

# Warnings are errors, so that a result dropped fails the compile as a deleted function does.
output=$(LC_ALL=C "$compiler" -std=c++20 -fsyntax-only -Werror -fno-diagnostics-color \
           -I"$root" -DKBUD_MISUSE="$case" "$file" 2>&1)
status=$?
[ "$status" -ne 0 ] || fail "it compiled (line $line should draw: $kind)"

# Every error of the compile lies at the marked line; one of them is the diagnostic meant, and
# for clang the note after it points at the declaration meant.
printf '%s\n' "$output" | awk -v file="$file" -v line="$line" -v diagnostic="$diagnostic" \
    -v declaration="$declaration" '
  function source_line(path, number,    text, i) {
    i = 0
    while ((getline text < path) > 0) if (++i == number) { close(path); return text }
    close(path)
    return ""
  }
  awaiting_note && / note: / {
    awaiting_note = 0
    split($0, at, ":")
    if (source_line(at[1], at[2]) ~ declaration) found = 1
    next
  }
  / error: / {
    here = index($0, file ":" line ":") == 1
    if (!here) { print "check_misuse: an error at another place: " $0; stray = 1; next }
    if ($0 ~ diagnostic) {
      if (declaration == "") found = 1
      else awaiting_note = 1
    }
  }
  END { exit stray ? 2 : found ? 0 : 1 }
'
case $? in
  0) echo "case $case: line $line draws: $kind" ;;
  2) fail "the compile failed elsewhere than at line $line" ;;
  *) printf '%s\n' "$output"; fail "line $line does not draw the diagnostic meant ($kind)" ;;
esac

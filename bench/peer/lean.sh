#!/bin/sh
# The job as an operator would script it with standard tools, the bench's headline peer: mawk
# extracts, LC_ALL=C sort groups, mawk lists. Run in a board folder; writes KBD and UPDOWN.LIS
# there. On well-formed logs (no commas or double quotes) it writes the same UPDOWN.LIS as kb-ud,
# byte for byte.
here=$(dirname "$0")
mawk -f "$here/lean_extract.awk" CALLERS.LOG > KBD && LC_ALL=C sort -o KBD KBD &&
  mawk -f "$here/lean_list.awk" KBD > UPDOWN.LIS

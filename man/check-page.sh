#!/bin/sh
# Shows a manual page with man as a reader would and fails on any warning that man or the
# formatter gives. Exits 77 (skipped) where man is not installed.
# Usage: sh man/check-page.sh PAGE
page=${1:?usage: check-page.sh PAGE}
command -v man >/dev/null 2>&1 || { echo "man is not installed: page not checked"; exit 77; }
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 MAN_KEEP_FORMATTING= man --warnings -l "$page" 2>&1 >/dev/null)
status=$?
if [ "$status" -ne 0 ] || [ -n "$warnings" ]; then
  echo "man -l $page: status $status"
  printf '%s\n' "$warnings"
  exit 1
fi

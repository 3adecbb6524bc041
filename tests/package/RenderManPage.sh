#!/bin/sh
# RenderManPage.sh PAGE: the manual page renders with man -l without a single warning and holds
# the sections every page needs.
page=$1
warnings=$(mktemp)
trap 'rm -f "$warnings"' EXIT
out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$warnings") || exit 1
if [ -s "$warnings" ]; then
  cat "$warnings"
  exit 1
fi
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
  printf '%s\n' "$out" | grep -q "^$section" || { echo "no $section section"; exit 1; }
done

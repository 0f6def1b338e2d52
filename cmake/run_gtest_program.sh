#!/bin/sh
# Runs one GoogleTest program for ctest (the command given: an emulator's words, if any, then
# the program) and ends with status 77, which ctest counts as skipped, when no row failed but
# some rows skipped: ctest sees the whole program as one test, and would count it as passed.
output=$(mktemp) || exit 1
"$@" >"$output" 2>&1
status=$?
cat "$output"
if [ "$status" -eq 0 ] && grep -q '^\[  SKIPPED \]' "$output"; then
    status=77
fi
rm -f "$output"
exit "$status"

#!/bin/sh
# Runs a Windows program under wine, for ctest. Wine's output goes through a file and is
# shown afterwards: the helper processes that wine may start keep every descriptor they
# inherit open, and ctest would wait for them to let go of its pipes.
output=$(mktemp) || exit 1
wine "$@" </dev/null >"$output" 2>&1
status=$?
cat "$output"
rm -f "$output"
exit "$status"

#!/usr/bin/env bash
# Runs one step of a make command with its output in a log file: nothing but a title line
# on the terminal, and on failure one line that says what failed, its first error and
# where the whole log is.
#   step.sh LOG TITLE COMMAND [ARGUMENT...]
set -uo pipefail
log=$1
title=$2
shift 2
mkdir -p "$(dirname "$log")"
echo "$title (log: $log)"
"$@" >"$log" 2>&1
status=$?
[ $status -eq 0 ] && exit 0
first=$(grep -m1 -E '(^|[^a-z])(error|Error|ERROR|fatal|FAILED|failed|missing|Missing)' "$log" || tail -n 1 "$log")
echo "$title failed: ${first:-exit status $status}" >&2
echo "Full log: $log" >&2
exit $status

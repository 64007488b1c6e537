#!/usr/bin/env bash
# Runs every test through ctest. The whole output goes to BUILD/logs/test.log; the terminal
# gets the summary: the count, the tests that failed and those that were skipped.
#   test.sh BUILD JOBS
set -uo pipefail
build=${1:-build}
jobs=${2:-$(nproc)}
log="$build/logs/test.log"
mkdir -p "$(dirname "$log")"
echo "Running the tests (log: $log)"
ctest --test-dir "$build" -j "$jobs" --output-on-failure >"$log" 2>&1
status=$?
# From the count on: "N% tests passed ...", the failed and the skipped tests.
sed -n '/% tests passed/,$p' "$log" | grep -v '^Total Test time' | grep -v '^Errors while running CTest' | sed '/^$/d'
if [ $status -ne 0 ]; then
  echo "Tests failed; their output is in $log" >&2
fi
exit $status

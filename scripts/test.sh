#!/usr/bin/env bash
# Runs every test through ctest. The whole output goes to BUILD/logs/test.log; the terminal
# gets the summary: the count, the tests that failed and how many were skipped (most need
# root; each says why when run alone with ctest -V).
#   test.sh BUILD JOBS
set -uo pipefail
build=${1:-build}
jobs=${2:-$(nproc)}
log="$build/logs/test.log"
mkdir -p "$(dirname "$log")"
echo "Running the tests (log: $log)"
ctest --test-dir "$build" -j "$jobs" --output-on-failure >"$log" 2>&1
status=$?
grep -m1 '% tests passed' "$log"
skipped=$(grep -c '(Skipped)$' "$log")
[ "$skipped" -eq 0 ] || echo "$skipped tests skipped (most need root): the log names them, ctest --test-dir $build -V -R NAME says why"
sed -n '/^The following tests FAILED:/,/^$/p' "$log" | sed '/^$/d'
if [ $status -ne 0 ]; then
  echo "Tests failed; their output is in $log" >&2
fi
exit $status

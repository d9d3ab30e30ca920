#!/usr/bin/env bash
# Runs ctest in a sanitizer build and fails when any process of the run made
# a sanitizer report, even one the tests would not notice: a program a test
# started and whose exit it does not look at (the local services), or a child
# whose output a test reads itself (the secrets driver).
# Usage: tests/sanitizers/ctest.sh <build dir> [ctest arguments...]
# The caller's ASAN_OPTIONS / TSAN_OPTIONS send reports to
# <build dir>/sanitizer-reports/ (log_path). UndefinedBehaviorSanitizer, a
# separate runtime beside AddressSanitizer under GCC, ignores log_path and
# always writes to standard error, which the tests' log holds.
set -uo pipefail
build=$1
shift
reports=$build/sanitizer-reports
log=$build/Testing/Temporary/LastTest.log
rm -rf "$reports"
mkdir -p "$reports"
rm -f "$log"

(cd "$build" && ctest --output-on-failure "$@")
status=$?

if compgen -G "$reports/*" >/dev/null; then
  for f in "$reports"/*; do
    echo "==== $f"
    cat "$f"
  done
  echo "Sanitizer reports above, from $(ls "$reports" | wc -l) process(es): the run fails." >&2
  status=1
fi
markers=': runtime error: |ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer'
if [ -f "$log" ] && grep -Eq "$markers" "$log"; then
  grep -En -B2 -A20 "$markers" "$log"
  echo "Sanitizer reports in the tests' output ($log): the run fails." >&2
  status=1
fi
exit $status

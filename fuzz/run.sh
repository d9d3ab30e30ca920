#!/usr/bin/env bash
# Runs each fuzz target for a bounded time: run.sh <build dir> <seconds> <target>...
# Seeds come from fuzz/corpus/<target>/ (read only); what the fuzzer learns
# goes to <build dir>/corpus/<target>/ and any crashing input to
# <build dir>/artifacts/. Exits non-zero when some target found a failure.
set -uo pipefail
build=$1; seconds=$2; shift 2
here=$(cd "$(dirname "$0")" && pwd)
failed=()
for t in "$@"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts"
  echo "== $t: ${seconds}s"
  if ! "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$t-" "$build/corpus/$t" "$here/corpus/$t" \
       > "$build/$t.log" 2>&1; then
    failed+=("$t")
    tail -40 "$build/$t.log"
  fi
  grep -E "^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+ *DONE" "$build/$t.log" | tr '\n' ' '; echo
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Fallos en: ${failed[*]} (entradas en $build/artifacts/)" >&2
  exit 1
fi
echo "Sin fallos."

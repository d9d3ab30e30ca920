#!/usr/bin/env bash
# Takes the README's pictures of the window (setup with the backup check,
# unlock, each tab of the wallet screen and its menu) under a virtual X
# display, against the local services started here on free ports, and writes
# them to docs/screenshots/.
#
#   scripts/screenshots.sh [build-dir]
#
# Needs xvfb-run (scripts/install-deps.sh installs it). The pictures are
# grabbed from inside the window (QWidget::grab), so they show the window's
# content without the frame a window manager would draw.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${1:-build/screenshots}
OUT=docs/screenshots
command -v xvfb-run >/dev/null || { echo "Falta xvfb-run: bash scripts/install-deps.sh" >&2; exit 1; }

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWALLET_GUI=ON -DWALLET_TESTS=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target chain_sim wallet_backend wallet_gui_screenshots

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a service on a free port and prints that port ("PORT <n>" on its
# standard output once it listens).
start() {
  local name=$1; shift
  "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  for _ in $(seq 300); do
    local port
    port=$(sed -n 's/^PORT //p' "$work/$name.out")
    if [ -n "$port" ]; then echo "$port"; return 0; fi
    sleep 0.1
  done
  echo "$name no arrancó:" >&2
  cat "$work/$name.err" >&2
  exit 1
}

chain_port=$(start chain_sim "$BUILD/services/chain_sim" --port 0)
backend_port=$(start wallet_backend "$BUILD/services/wallet_backend" --port 0 \
  --upstream "http://127.0.0.1:$chain_port/api")

mkdir -p "$OUT"
xvfb-run -a -s "-screen 0 1280x800x24" \
  "$BUILD/tests/wallet_gui/wallet_gui_screenshots" "$OUT" \
  "http://127.0.0.1:$chain_port" "http://127.0.0.1:$backend_port"

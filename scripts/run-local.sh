#!/usr/bin/env bash
# Runs the wallet against local stand-ins of its outside services: the
# simulated chain and the wallet backend on loopback, then the wallet window
# built to talk to them. Both services stop when the window closes or on Ctrl-C.
#
#   scripts/run-local.sh [build-dir] [chain-port] [backend-port]
#
# The build dir must have been configured with
#   -DWALLET_ESPLORA=http://127.0.0.1:<chain-port>/api
#   -DWALLET_API=http://127.0.0.1:<backend-port>/wallet/api/
# (make run does that).
set -euo pipefail

BUILD=${1:-build/run}
CHAIN_PORT=${2:-18380}
BACKEND_PORT=${3:-18381}
CHAIN_SIM="$BUILD/services/chain_sim"
BACKEND="$BUILD/services/wallet_backend"
GUI="$BUILD/wallet_gui/torvale_wallet"
LOG="$BUILD/services.log"

for exe in "$CHAIN_SIM" "$BACKEND"; do
  [ -x "$exe" ] || { echo "No encuentro $exe: construye primero (make run)." >&2; exit 1; }
done

pids=()
cleanup() {
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts a service and waits for the "PORT <n>" line it prints once listening.
start() {
  local name=$1; shift
  local out
  out=$(mktemp)
  "$@" >"$out" 2>>"$LOG" &
  pids+=($!)
  for _ in $(seq 100); do
    if grep -q '^PORT ' "$out"; then rm -f "$out"; return 0; fi
    if ! kill -0 "${pids[-1]}" 2>/dev/null; then break; fi
    sleep 0.1
  done
  rm -f "$out"
  echo "$name no arrancó (¿puerto ocupado?). Mira $LOG." >&2
  exit 1
}

: >"$LOG"
start chain_sim "$CHAIN_SIM" --host 127.0.0.1 --port "$CHAIN_PORT"
# --test-hooks: the local network's fault switch (scripts/chain.sh fault ... backend).
start wallet_backend "$BACKEND" --host 127.0.0.1 --port "$BACKEND_PORT" \
  --upstream "http://127.0.0.1:$CHAIN_PORT/api" --test-hooks

cat <<MSG
Cadena simulada:    http://127.0.0.1:$CHAIN_PORT/api
Backend de wallet:  http://127.0.0.1:$BACKEND_PORT/wallet/api/
Registro:           $LOG
Fondear una dirección:  scripts/chain.sh pay <dirección> <btc> [--mempool]
Minar un bloque:        scripts/chain.sh mine
MSG

if [ -x "$GUI" ]; then
  "$GUI"
else
  echo "La ventana de la wallet todavía no existe ($GUI)."
  echo "Los servicios siguen en marcha; Ctrl-C los detiene."
  wait || true
fi

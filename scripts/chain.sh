#!/usr/bin/env bash
# Drives the local simulated chain (and the backend's fault switch) through
# their loopback admin interfaces.
#
#   scripts/chain.sh pay <address> <btc> [--mempool]   fund an address (mined at once unless --mempool)
#   scripts/chain.sh mine [blocks]                     confirm the mempool in a new block
#   scripts/chain.sh fees <fast> <normal> <slow> <economy>   set the fee estimates (sat/vB)
#   scripts/chain.sh fault <none|500|stall|garbage> [chain|backend]
#   scripts/chain.sh fault 429 [chain|backend] [count] [retry-after]   refuse the next requests
#   scripts/chain.sh state                             height, tip, mempool size, fees
#
# CHAIN_URL (default http://127.0.0.1:18380) and BACKEND_URL
# (default http://127.0.0.1:18381) point at other ports.
set -euo pipefail

CHAIN_URL=${CHAIN_URL:-http://127.0.0.1:18380}
BACKEND_URL=${BACKEND_URL:-http://127.0.0.1:18381}

usage() {
  sed -n '5,10p' "$0" | sed 's/^#   //' >&2
  exit 2
}

post() {
  curl -sS --fail-with-body --max-time 30 -H 'Content-Type: application/json' -d "$2" "$1"
  echo
}

# BTC with up to 8 decimals -> satoshis, exactly (no floating point).
to_sat() {
  local btc=$1
  [[ $btc =~ ^([0-9]{1,8})(\.([0-9]{1,8}))?$ ]] || { echo "Importe no válido: $btc" >&2; exit 2; }
  local whole=${BASH_REMATCH[1]} frac=${BASH_REMATCH[3]}
  frac=$(printf '%-8s' "$frac" | tr ' ' 0)
  echo $((10#$whole * 100000000 + 10#$frac))
}

number() {
  [[ $1 =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "Número no válido: $1" >&2; exit 2; }
  echo "$1"
}

cmd=${1:-}
shift || true
case "$cmd" in
  pay)
    [ $# -ge 2 ] || usage
    address=$1
    [[ $address =~ ^[A-Za-z0-9]+$ ]] || { echo "Dirección no válida: $address" >&2; exit 2; }
    sat=$(to_sat "$2")
    confirmed=true
    [ "${3:-}" = "--mempool" ] && confirmed=false
    post "$CHAIN_URL/admin/pay" "{\"address\": \"$address\", \"value\": $sat, \"confirmed\": $confirmed}"
    ;;
  mine)
    n=${1:-1}
    [[ $n =~ ^[0-9]+$ ]] || usage
    for _ in $(seq "$n"); do post "$CHAIN_URL/admin/mine" '{}'; done
    ;;
  fees)
    [ $# -eq 4 ] || usage
    post "$CHAIN_URL/admin/fees" "{\"fastestFee\": $(number "$1"), \"halfHourFee\": $(number "$2"), \"hourFee\": $(number "$3"), \"economyFee\": $(number "$4")}"
    ;;
  fault)
    [ $# -ge 1 ] || usage
    case "${2:-chain}" in
      chain) url=$CHAIN_URL ;;
      backend) url=$BACKEND_URL ;;
      *) usage ;;
    esac
    [[ $1 =~ ^(none|500|stall|garbage|429)$ ]] || usage
    if [ "$1" = 429 ]; then
      count=${3:-1} wait=${4:-1}
      [[ $count =~ ^[0-9]+$ && $wait =~ ^[0-9]+$ ]] || usage
      post "$url/admin/fault" "{\"mode\": \"429\", \"count\": $count, \"retry_after\": $wait}"
    else
      post "$url/admin/fault" "{\"mode\": \"$1\"}"
    fi
    ;;
  state)
    curl -sS --fail-with-body --max-time 30 "$CHAIN_URL/admin/state"
    echo
    ;;
  *)
    usage
    ;;
esac

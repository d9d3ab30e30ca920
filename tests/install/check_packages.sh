#!/usr/bin/env bash
# Packs this build's Debian packages into a temporary folder (CPack strips the
# programs, so no second build is needed) and judges them as `make package`
# does.
# Usage: check_packages.sh <build dir> <with window: 0|1> <cpack>
set -euo pipefail
build=$1 with_gui=$2 cpack=$3
here=$(cd "$(dirname "$0")" && pwd)
# CPack makes the packages' folders with the umask's mode; Debian wants 0755.
umask 022

out=$(mktemp -d "${TMPDIR:-/tmp}/torvale-packages-XXXXXX")
trap 'rm -rf "$out"' EXIT
"$cpack" --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log" >&2
  echo "FALLO: cpack no ha podido empaquetar" >&2
  exit 1
}
bash "$here/../../scripts/check-packages.sh" "$out" "$with_gui"

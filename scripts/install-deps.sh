#!/usr/bin/env bash
# Installs the Debian packages the project needs, and only those that are missing.
# Safe to run again and again; works as root or through sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libsecp256k1-dev libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libutf8proc-dev
  qt6-base-dev qt6-translations-l10n libqrencode-dev libcpp-httplib-dev libboost-dev libhiredis-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openssl ca-certificates curl
  # A private session bus, and the window read as a screen reader reads it.
  dbus dbus-x11 at-spi2-core python3-pyatspi
  desktop-file-utils dpkg-dev microsocks python3
  redis-server haproxy
)
# Extra packages for packing and judging the .debs (`make package`, and
# `make test`, which packs its own build): CPack's dependency scan needs file.
if [ "${WITH_PACKAGING:-0}" = 1 ]; then
  PACKAGES+=(lintian file)
fi
# Extra packages for `make fuzz` and `make test-sanitize`.
if [ "${WITH_FUZZ:-0}" = 1 ]; then
  PACKAGES+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Instalando paquetes que faltan: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Hace falta root o sudo para instalar: ${missing[*]}" >&2; exit 1; }
  SUDO=sudo
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"

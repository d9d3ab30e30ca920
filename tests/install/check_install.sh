#!/usr/bin/env bash
# Installs a build into a fresh temporary prefix and checks that every file
# lands where desktops and systemd look for it, and that the menu entry is
# valid and names the installed program and icon.
# Usage: check_install.sh <build dir> <with window: 0|1> <unit file expected: 0|1> [desktop-file-validate]
set -euo pipefail
build=$1 with_gui=$2 with_unit=$3 validate=${4:-desktop-file-validate}

prefix=$(mktemp -d "${TMPDIR:-/tmp}/torvale-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FALLO: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

[ -x "$prefix/bin/wallet_backend" ] || fail "bin/wallet_backend no está instalado"
unit="$prefix/lib/systemd/system/wallet_backend.service"
if [ "$with_unit" = 1 ]; then
  [ -f "$unit" ] || fail "falta lib/systemd/system/wallet_backend.service"
else
  [ ! -e "$unit" ] || fail "unidad de systemd instalada sin estar en las fuentes"
fi

if [ "$with_gui" = 1 ]; then
  desktop="$prefix/share/applications/torvale_wallet.desktop"
  icon="$prefix/share/icons/hicolor/scalable/apps/torvale_wallet.svg"
  [ -x "$prefix/bin/torvale_wallet" ] || fail "bin/torvale_wallet no está instalado"
  [ -f "$desktop" ] || fail "falta share/applications/torvale_wallet.desktop"
  [ -f "$icon" ] || fail "falta el icono en share/icons/hicolor/scalable/apps"
  "$validate" "$desktop" || fail "desktop-file-validate rechaza la entrada"
  # What the entry names must be what was installed.
  value() { sed -n "s/^$1=//p" "$desktop"; }
  [ -x "$prefix/bin/$(value Exec)" ] || fail "Exec=$(value Exec) no está en bin/"
  [ "$(value Icon)" = torvale_wallet ] || fail "Icon=$(value Icon) no es el icono instalado"
  case ";$(value Categories)" in *";Finance;"*) ;; *) fail "Categories sin Finance" ;; esac
  grep -q '<svg' "$icon" || fail "el icono no es un SVG"
fi

# Each program's manual page, gzipped as man reads it.
man_page() {
  [ -f "$prefix/share/man/$1" ] || fail "falta la página de manual share/man/$1"
  gzip -t "$prefix/share/man/$1" || fail "share/man/$1 no es un gzip válido"
}
man_page man8/wallet_backend.8.gz
[ "$with_gui" = 0 ] || man_page man1/torvale_wallet.1.gz

# Nothing else: no test programs, libraries or headers in the install; beside
# the programs, their pages and each package's copyright, changelog and
# lintian overrides, the backend's template unit and examples for several
# instances.
unexpected=$(cd "$prefix" && find . -type f | sort | grep -v -x -e ./bin/wallet_backend \
  -e ./bin/torvale_wallet -e ./share/applications/torvale_wallet.desktop \
  -e ./share/icons/hicolor/scalable/apps/torvale_wallet.svg \
  -e ./lib/systemd/system/wallet_backend.service -e ./lib/systemd/system/wallet_backend@.service \
  -e ./share/doc/torvale-wallet-backend/examples/haproxy.cfg \
  -e ./share/doc/torvale-wallet-backend/examples/redis.conf \
  -e ./share/man/man8/wallet_backend.8.gz -e ./share/man/man1/torvale_wallet.1.gz \
  -e './share/doc/torvale-wallet\(-backend\)\{0,1\}/copyright' \
  -e './share/doc/torvale-wallet\(-backend\)\{0,1\}/changelog.Debian.gz' \
  -e './share/lintian/overrides/torvale-wallet\(-backend\)\{0,1\}' || true)
[ -z "$unexpected" ] || fail "ficheros inesperados: $unexpected"
echo "instalación correcta en $prefix"

#!/usr/bin/env bash
# Judges the Debian packages in a folder as Debian would: lintian, failing on
# any error or warning (the overrides shipped in the packages are the only
# exceptions, each explained in the README), then what lintian cannot know:
# which package holds which file, and that installing runs no script, so the
# backend's systemd unit is never enabled or started by it.
# Usage: check-packages.sh <folder with the .debs> [with window: 0|1]
set -euo pipefail
dir=$1 with_gui=${2:-1}
fail() { echo "FALLO: $*" >&2; exit 1; }

shopt -s nullglob
backend=("$dir"/torvale-wallet-backend_*.deb)
wallet=("$dir"/torvale-wallet_*.deb)
[ ${#backend[@]} -eq 1 ] || fail "se esperaba un paquete torvale-wallet-backend en $dir, hay ${#backend[@]}"
debs=("${backend[0]}")
if [ "$with_gui" = 1 ]; then
  [ ${#wallet[@]} -eq 1 ] || fail "se esperaba un paquete torvale-wallet en $dir, hay ${#wallet[@]}"
  debs+=("${wallet[0]}")
else
  [ ${#wallet[@]} -eq 0 ] || fail "paquete torvale-wallet sin ventana en la compilación"
fi

lintian --fail-on error,warning "${debs[@]}" || fail "lintian rechaza los paquetes"

# The exact file list of a package, then its owners (all root) and scripts.
check_deb() {
  local deb=$1 expected=$2 name listing files
  name=$(dpkg-deb --field "$deb" Package)
  listing=$(dpkg-deb --contents "$deb")
  files=$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sed 's|^\./||' | sort)
  [ "$files" = "$(sort <<<"$expected")" ] || fail "$name contiene otros ficheros:
$files"
  if awk '$2 != "root/root"' <<<"$listing" | grep -q .; then
    fail "$name tiene ficheros que no son de root"
  fi
  # Only control and md5sums: no preinst, postinst, prerm or postrm.
  local control
  control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v -x -e '' | sort | tr '\n' ' ')
  [ "$control" = "control md5sums " ] || fail "$name trae scripts de instalación: $control"
}

check_deb "${backend[0]}" "usr/bin/wallet_backend
usr/lib/systemd/system/wallet_backend.service
usr/lib/systemd/system/wallet_backend@.service
usr/share/doc/torvale-wallet-backend/changelog.Debian.gz
usr/share/doc/torvale-wallet-backend/copyright
usr/share/doc/torvale-wallet-backend/examples/haproxy.cfg
usr/share/doc/torvale-wallet-backend/examples/redis.conf
usr/share/lintian/overrides/torvale-wallet-backend
usr/share/man/man8/wallet_backend.8.gz"
# The server links no Qt: its package must not pull in a desktop.
if dpkg-deb --field "${backend[0]}" Depends | grep -q -i qt; then
  fail "torvale-wallet-backend depende de Qt"
fi

if [ "$with_gui" = 1 ]; then
  check_deb "${wallet[0]}" "usr/bin/torvale_wallet
usr/share/applications/torvale_wallet.desktop
usr/share/doc/torvale-wallet/changelog.Debian.gz
usr/share/doc/torvale-wallet/copyright
usr/share/icons/hicolor/scalable/apps/torvale_wallet.svg
usr/share/lintian/overrides/torvale-wallet
usr/share/man/man1/torvale_wallet.1.gz"
fi
echo "paquetes correctos: ${debs[*]}"

#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine needs to build, test and demo kivoftp, and unpacks
# the peer servers that cannot be installed beside vsftpd (pure-ftpd, proftpd with mod_tls)
# into a private root for the interop tests ($KIVO_PEERS, default /opt/kivoftp-peers).
# Repeated runs return at once when everything is in place.
# Usage: scripts/setup.sh [PACKAGE...]   (further Debian packages to install with them)
set -euo pipefail

packages=(
  build-essential cmake ninja-build clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev libzip-dev pkg-config
  python3-pyftpdlib python3-openssl
  vsftpd microsocks dante-server ftp-proxy lftp curl openssl ca-certificates
  zip unzip time
  libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3
  "$@"
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} > 0)); then
  echo "setup: installing ${missing[*]}"
  as_root=()
  if [[ $(id -u) -ne 0 ]]; then
    as_root=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update
  "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
  # A system vsftpd or microsocks that the packages may start keeps its own ports: the tests
  # and the demo run private servers on free high ports, so those services are left alone.
fi

# pure-ftpd and proftpd conflict with vsftpd (ftp-server), so their packages are unpacked, not
# installed: no maintainer script runs, no service starts, nothing lands in /etc.
peers=${KIVO_PEERS:-/opt/kivoftp-peers}
peer_packages=(pure-ftpd pure-ftpd-common proftpd-core proftpd-mod-crypto)
if [[ ! -x $peers/usr/sbin/pure-ftpd || ! -x $peers/usr/sbin/proftpd ||
      ! -f $peers/usr/lib/proftpd/mod_tls.so ]]; then
  echo "setup: unpacking ${peer_packages[*]} into $peers"
  as_root=()
  if [[ $(id -u) -ne 0 ]]; then
    as_root=(sudo)
  fi
  downloads=$(mktemp -d)
  trap 'rm -rf "$downloads"' EXIT
  (cd "$downloads" && apt-get download "${peer_packages[@]}")
  "${as_root[@]}" mkdir -p "$peers"
  for package in "$downloads"/*.deb; do
    "${as_root[@]}" dpkg-deb -x "$package" "$peers"
  done
fi

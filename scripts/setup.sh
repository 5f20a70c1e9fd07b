#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine needs to build, test and demo kivoftp.
# Repeated runs return at once when every package is already installed.
# Usage: scripts/setup.sh [PACKAGE...]   (further Debian packages to install with them)
set -euo pipefail

packages=(
  build-essential cmake ninja-build clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev libzip-dev pkg-config
  python3-pyftpdlib python3-openssl
  vsftpd microsocks dante-server ftp-proxy lftp curl openssl ca-certificates
  zip unzip time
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

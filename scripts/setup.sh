#!/usr/bin/env bash
# Installs the Debian 12 packages that one use of the project needs, and no more:
#   scripts/setup.sh demo      build tools, pyftpdlib and its TLS (what scripts/demo.sh runs)
#   scripts/setup.sh tests     the above, GoogleTest, Google Benchmark, doxygen and the peer servers
#   scripts/setup.sh docs      build tools and doxygen (the API reference)
#   scripts/setup.sh package   build tools, dpkg-dev and file (the Debian packages: CPack runs
#                              dpkg-shlibdeps, and needs file to find the binaries for it)
#   scripts/setup.sh bench     the tests' packages, iperf3, GNU time, rclone (a peer of the
#                              sync bench) and python3-ftputil (the listing parser the
#                              listing benchmark compares with)
# (default: tests). Further Debian package names may follow the word. For tests and bench the
# peer servers that cannot be installed beside vsftpd (pure-ftpd, proftpd with mod_tls) are
# unpacked into a private root ($KIVO_PEERS, default /opt/kivoftp-peers). Repeated runs return
# at once when everything is in place.
#
# Server packages (vsftpd, dante-server, ftp-proxy, iperf3) would start a system service on
# install (vsftpd on port 21). A policy-rc.d that refuses every start is in place while apt
# runs, and afterwards their services are stopped and disabled: the tests and the demo run
# private servers on free high ports and need none of them.
set -euo pipefail

purpose=${1:-tests}
if [[ $# -gt 0 ]]; then shift; fi

build=(build-essential cmake ninja-build pkg-config libssl-dev libzip-dev libedit-dev
  ca-certificates)
demo=("${build[@]}" python3-pyftpdlib python3-openssl openssl)
package=("${build[@]}" dpkg-dev file)
tests=("${demo[@]}" dpkg-dev file clang libclang-rt-14-dev libgtest-dev libgmock-dev googletest
  libbenchmark-dev doxygen vsftpd microsocks dante-server ftp-proxy lftp curl zip unzip time
  libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3)
case $purpose in
  demo) packages=("${demo[@]}") ;;
  tests) packages=("${tests[@]}") ;;
  docs) packages=("${build[@]}" doxygen) ;;
  package) packages=("${package[@]}") ;;
  bench) packages=("${tests[@]}" iperf3 python3-ftputil rclone) ;;
  *) echo "usage: scripts/setup.sh [demo|tests|docs|package|bench] [PACKAGE...]" >&2; exit 2 ;;
esac
packages+=("$@")
services=(vsftpd danted ftp-proxy iperf3)

# Whatever a server package enabled (or started, where no policy held it back) is stopped and
# disabled; run after every install and whenever one of them is found enabled.
enabled() {
  compgen -G "/etc/rc[2-5].d/S??$1" >/dev/null ||
    { command -v systemctl >/dev/null && systemctl is-enabled --quiet "$1" 2>/dev/null; }
}
disable_services() {
  for service in "${services[@]}"; do
    [[ -e /etc/init.d/$service || -e /lib/systemd/system/$service.service ]] || continue
    [[ ${1:-} == all ]] || enabled "$service" || continue
    if command -v systemctl >/dev/null && [[ -d /run/systemd/system ]]; then
      "${as_root[@]}" systemctl disable --now "$service" >/dev/null 2>&1 || true
    else
      if [[ -e /etc/init.d/$service ]]; then
        "${as_root[@]}" /etc/init.d/"$service" stop >/dev/null 2>&1 || true
        "${as_root[@]}" update-rc.d "$service" disable >/dev/null 2>&1 || true
      fi
      if command -v systemctl >/dev/null; then
        "${as_root[@]}" systemctl disable "$service" >/dev/null 2>&1 || true
      fi
    fi
    echo "setup: the system service $service is stopped and disabled"
  done
}

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  as_root=(sudo)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

# pure-ftpd and proftpd conflict with vsftpd (ftp-server), so their packages are unpacked, not
# installed: no maintainer script runs, no service starts, nothing lands in /etc.
unpack_peers() {
  [[ $purpose == tests || $purpose == bench ]] || return 0
  local peers=${KIVO_PEERS:-/opt/kivoftp-peers}
  local peer_packages=(pure-ftpd pure-ftpd-common proftpd-core proftpd-mod-crypto)
  [[ ! -x $peers/usr/sbin/pure-ftpd || ! -x $peers/usr/sbin/proftpd ||
     ! -f $peers/usr/lib/proftpd/mod_tls.so ]] || return 0
  echo "setup: unpacking ${peer_packages[*]} into $peers"
  local downloads
  downloads=$(mktemp -d)
  (cd "$downloads" && apt-get download "${peer_packages[@]}")
  "${as_root[@]}" mkdir -p "$peers"
  for package in "$downloads"/*.deb; do
    "${as_root[@]}" dpkg-deb -x "$package" "$peers"
  done
  rm -rf "$downloads"
}

if ((${#missing[@]} == 0)); then
  disable_services
  unpack_peers
  exit 0
fi

# No service may start while apt runs; a policy-rc.d that was there already stays as it was.
policy=/usr/sbin/policy-rc.d
placed_policy=
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\n# scripts/setup.sh: no service starts during the install\nexit 101\n' |
    "${as_root[@]}" tee "$policy" >/dev/null
  "${as_root[@]}" chmod 755 "$policy"
  placed_policy=yes
fi
remove_policy() {
  if [[ -n $placed_policy ]]; then "${as_root[@]}" rm -f "$policy"; fi
}
trap remove_policy EXIT

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
disable_services all
unpack_peers

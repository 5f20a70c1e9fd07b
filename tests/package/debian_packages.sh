#!/usr/bin/env bash
# Builds the Debian packages of a build tree with cpack, checks their names, control fields and
# contents, unpacks them with dpkg-deb -x (no install, no root) and uses them from there: the
# consumers of tests/package/consumer/consumers.txt are built against the unpacked libkivoftp0
# and libkivoftp-dev through the CMake package and through pkg-config, and the tool runs from
# the unpacked kivoftp package alone. The examples build from the packages, and the two that
# download run against a local server.
# Usage: debian_packages.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/kivoftp-debs-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "debian packages: $*" >&2; exit 1; }

version=$(sed -n 's/^Version: //p' "$build/kivoftp.pc")
[[ -n $version ]] || fail "no version in $build/kivoftp.pc"
release=$(sed -n 's/^KIVO_PACKAGE_RELEASE:STRING=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
debversion=$version-$release

# cpack reads the same configuration as `cmake --build BUILD --target package`; its own output
# directory keeps the build tree as it was.
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
for package in libkivoftp0 libkivoftp-dev kivoftp; do
  deb=$work/out/${package}_${debversion}_$arch.deb
  [[ -f $deb ]] || { ls "$work/out"; fail "no $(basename "$deb")"; }
  [[ $(dpkg-deb --field "$deb" Package) == "$package" ]] || fail "$deb is not named $package"
  dpkg-deb --contents "$deb" >"$work/$package.contents"
  awk '{print $6}' "$work/$package.contents" | sed 's|^\./||' | grep -v '/$' |
    sort >"$work/$package.files"
  # Installed as root's, none writable by others, whoever built the package.
  awk '$2 != "root/root" || substr($1, 9, 1) == "w"' "$work/$package.contents" |
    grep -v '^l' >"$work/$package.odd" || true
  [[ ! -s $work/$package.odd ]] || { cat "$work/$package.odd"; fail "$package: owners or modes"; }
  dpkg-deb -x "$deb" "$work/$package"
done
[[ $(find "$work/out" -maxdepth 1 -name '*.deb' | wc -l) -eq 3 ]] || fail "not exactly three packages"

# What each package holds; no file is in two of them (dpkg would refuse to install the second).
holds() { grep -qx "$2" "$work/$1.files" || fail "$1 lacks $2"; }
only() {
  local unexpected
  unexpected=$(grep -Evx "$2" "$work/$1.files" || true)
  [[ -z $unexpected ]] || fail "$1 holds what belongs elsewhere: $unexpected"
}
holds libkivoftp0 "usr/lib/libkivoftp.so.0"
holds libkivoftp0 "usr/lib/libkivoftp.so.$version"
only libkivoftp0 'usr/lib/libkivoftp\.so\.[0-9.]+'
holds libkivoftp-dev "usr/lib/libkivoftp.so"
holds libkivoftp-dev "usr/include/kivoftp/kivoftp.h"
holds libkivoftp-dev "usr/include/kivoftp/Export.h"
holds libkivoftp-dev "usr/lib/pkgconfig/kivoftp.pc"
holds libkivoftp-dev "usr/lib/cmake/kivoftp/kivoftpConfig.cmake"
only libkivoftp-dev 'usr/include/kivoftp/.*\.h|usr/lib/libkivoftp\.so|usr/lib/pkgconfig/kivoftp\.pc|usr/lib/cmake/kivoftp/.*\.cmake'
holds kivoftp "usr/bin/kivoftp"
holds kivoftp "usr/share/man/man1/kivoftp.1.gz"
only kivoftp 'usr/bin/kivoftp|usr/share/man/man1/kivoftp\.1\.gz'
duplicates=$(sort "$work"/*.files | uniq -d)
[[ -z $duplicates ]] || fail "files in two packages: $duplicates"

grep -q '^-rw-r--r-- .*/libkivoftp\.so\.[0-9.]*$' "$work/libkivoftp0.contents" ||
  fail "the library's mode is not 0644"
grep -q '^-rwxr-xr-x .*/usr/bin/kivoftp$' "$work/kivoftp.contents" || fail "the tool's mode is not 0755"

# The library under its soname, stripped; the link name points at it. (grep reads each listing
# to its end: a grep -q that stopped early would fail the pipeline under pipefail.)
library=$work/libkivoftp0/usr/lib/libkivoftp.so.$version
readelf -d "$library" | grep 'SONAME.*\[libkivoftp\.so\.0\]' >/dev/null ||
  fail "the soname is not libkivoftp.so.0"
if readelf -S "$library" | grep '\.symtab' >/dev/null; then fail "the packaged library is not stripped"; fi
[[ $(readlink "$work/libkivoftp-dev/usr/lib/libkivoftp.so") == libkivoftp.so.0 ]] ||
  fail "libkivoftp.so does not point at the soname"

# Dependencies: the library and the tool on the system libraries they link (dpkg-shlibdeps),
# the development package on the library of exactly its version; the shlibs file makes
# packages built against the library depend on libkivoftp0 of at least this version.
depends() { dpkg-deb --field "$work/out/${1}_${debversion}_$arch.deb" Depends; }
for need in libc6 libssl3 libzip4 libstdc++6; do
  [[ $(depends libkivoftp0) =~ (^|, )"$need (" ]] || fail "libkivoftp0 does not depend on $need"
done
if [[ $(depends libkivoftp0) == *libedit* ]]; then fail "libkivoftp0 depends on libedit (the tool's)"; fi
[[ $(depends libkivoftp-dev) == "libkivoftp0 (= $debversion)" ]] ||
  fail "libkivoftp-dev: Depends $(depends libkivoftp-dev)"
[[ $(depends kivoftp) =~ (^|, )"libedit2 (" ]] || fail "kivoftp does not depend on libedit2"
shlibs=$(dpkg-deb --ctrl-tarfile "$work/out/libkivoftp0_${debversion}_$arch.deb" | tar -x -O ./shlibs)
[[ $shlibs == "libkivoftp 0 libkivoftp0 (>= $debversion)" ]] || fail "libkivoftp0's shlibs: $shlibs"

# The tool from its package alone: it runs, says its version, and its manual page is there,
# compressed as gzip -9n does (no file name, no time stamp: the same page gives the same bytes).
tool=$work/kivoftp/usr/bin/kivoftp
if ldd "$tool" | grep 'not found' >/dev/null; then ldd "$tool"; fail "the tool needs a library it lacks"; fi
[[ $("$tool" --version) == "kivoftp $version" ]] || fail "kivoftp --version"
page=$work/kivoftp/usr/share/man/man1/kivoftp.1.gz
[[ $(gzip -dc "$page" | sed -n 1p) == ".TH KIVOFTP 1 "*"\"kivoftp $version\""* ]] ||
  fail "the manual page's title line"
[[ $(od -An -tx1 -N8 "$page" | tr -d ' \n') == 1f8b080000000000 ]] ||
  fail "the manual page is not compressed without name and time stamp"

# The library and its development files in one tree, as installing both would lay them down.
root=$work/root
mkdir "$root"
for package in libkivoftp0 libkivoftp-dev; do
  dpkg-deb -x "$work/out/${package}_${debversion}_$arch.deb" "$root"
done
libdir=$root/usr/lib
# shellcheck source=tests/package/refused_port.sh
source "$(dirname "${BASH_SOURCE[0]}")/refused_port.sh"
port=$refused_port

# A server for the consumers that move data: pyftpdlib (Debian's, as the other tests run it),
# anonymous and read-only, on a free port.
mkdir "$work/served"
printf 'Hello from the package test.\n' >"$work/served/hello.txt"
/usr/bin/python3 "$source/scripts/pyftpd_server.py" --root "$work/served" --anonymous \
  --port-file "$work/ftp.port" 2>"$work/ftp.log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  [[ -s $work/ftp.port ]] && break
  kill -0 "$server" 2>/dev/null || { cat "$work/ftp.log"; fail "the FTP server did not start"; }
  sleep 0.1
done
[[ -s $work/ftp.port ]] || fail "the FTP server gave no port within 10 s"
ftp_port=$(cat "$work/ftp.port")
uses_unpacked() {
  local loads
  loads=$(LD_LIBRARY_PATH=$libdir ldd "$1")
  [[ $loads == *"libkivoftp.so.0 => $libdir/libkivoftp.so.0 "* ]] ||
    { echo "$loads"; fail "$1 does not load the unpacked library"; }
}

consumers=$source/tests/package/consumer
cmake -S "$consumers" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "find_package(kivoftp) failed"; }
cmake --build "$work/cmake-build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "CMake build"; }

export PKG_CONFIG_PATH=$libdir/pkgconfig
[[ $(pkg-config --modversion kivoftp) == "$version" ]] || fail "pkg-config --modversion"
[[ $(realpath "$(pkg-config --variable=includedir kivoftp)") == $(realpath "$root/usr/include") ]] ||
  fail "pkg-config's includedir"

built=0
while read -r name file standard; do
  [[ -z $name || $name == \#* ]] && continue
  uses_unpacked "$work/cmake-build/$name"
  LD_LIBRARY_PATH=$libdir "$work/cmake-build/$name" "$port" "$ftp_port" >"$work/$name.cmake.out" ||
    { cat "$work/$name.cmake.out"; fail "$name (CMake) failed"; }
  # shellcheck disable=SC2046
  c++ -std="c++$standard" -Wall -Wextra -Werror -pedantic -o "$work/$name.pc" "$consumers/$file" \
    $(pkg-config --cflags --libs kivoftp) || fail "building $name with pkg-config"
  uses_unpacked "$work/$name.pc"
  LD_LIBRARY_PATH=$libdir "$work/$name.pc" "$port" "$ftp_port" >"$work/$name.pc.out" ||
    { cat "$work/$name.pc.out"; fail "$name (pkg-config) failed"; }
  built=$((built + 1))
done <"$consumers/consumers.txt"
((built > 0)) || fail "no consumer in consumers.txt"

# The project's examples build from the packages too, and the two downloads run.
examples=0
for example in "$source"/examples/*.cpp; do
  name=$(basename "$example" .cpp)
  # shellcheck disable=SC2046
  c++ -std=c++20 -Wall -Wextra -Werror -o "$work/example-$name" "$example" \
    $(pkg-config --cflags --libs kivoftp) || fail "building the example $name with pkg-config"
  uses_unpacked "$work/example-$name"
  examples=$((examples + 1))
done
((examples > 0)) || fail "no example under examples/"
for name in client_retrieve blocking_retrieve; do
  rm -f "$work/fetched.txt"
  LD_LIBRARY_PATH=$libdir "$work/example-$name" 127.0.0.1 anonymous guest@ hello.txt \
    "$work/fetched.txt" "$ftp_port" >"$work/example-$name.out" 2>&1 ||
    { cat "$work/example-$name.out"; fail "the example $name failed"; }
  cmp -s "$work/fetched.txt" "$work/served/hello.txt" || fail "the example $name fetched other bytes"
done
echo "debian packages: passed ($built consumers, $examples examples, packages of $debversion)"

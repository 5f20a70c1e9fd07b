#!/usr/bin/env bash
# Installs the build tree into a fresh prefix (stripped) and builds a project of its own
# against it twice: through the CMake package and through pkg-config. Checks what the install
# laid down (manual page, stripped binaries, the pkg-config file's prefix, the version file).
# Usage: install_and_consume.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/kivoftp-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "package test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" --strip >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install --strip failed"; }

[[ -f $prefix/share/man/man1/kivoftp.1 ]] || fail "no manual page under share/man/man1"
[[ -x $prefix/bin/kivoftp ]] || fail "no kivoftp under bin"
library=$(find "$prefix" -name 'libkivoftp.so.*.*' | head -1)
[[ -n $library ]] || fail "no shared library"
for binary in "$prefix/bin/kivoftp" "$library"; do
  # grep reads the whole listing: a grep -q that stopped at the match would make readelf fail
  # and, under pipefail, the condition false.
  if readelf -S "$binary" | grep '\.symtab' >/dev/null; then fail "$binary is not stripped"; fi
done
"$prefix/bin/kivoftp" --version | grep -q '^kivoftp 0\.1\.0$' || fail "kivoftp --version"

# A port where nothing listens: the consumer expects its connection to be refused.
# shellcheck source=tests/package/refused_port.sh
source "$(dirname "${BASH_SOURCE[0]}")/refused_port.sh"
port=$refused_port

# The CMake package, with a version that matches and with one that must not.
cmake -S "$source/tests/package/consumer" -B "$work/cmake-build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "find_package(kivoftp 0.1 CONFIG) failed"; }
cmake --build "$work/cmake-build" >"$work/build.log" || { cat "$work/build.log"; fail "build"; }
"$work/cmake-build/consumer" "$port" | tee "$work/cmake.out"
grep -q '^notes.txt 1234$' "$work/cmake.out" || fail "the CMake consumer's output"
"$work/cmake-build/consumer_alias" "$port" >/dev/null || fail "the kivo::ftp consumer"
if cmake -S "$source/tests/package/consumer" -B "$work/too-new" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DKIVOFTP_VERSION=1.0 >/dev/null 2>&1; then
  fail "find_package(kivoftp 1.0) accepted version 0.1.0"
fi

# pkg-config, with the prefix the file finds from its own place.
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name kivoftp.pc | head -1)")
[[ $(pkg-config --modversion kivoftp) == 0.1.0 ]] || fail "pkg-config --modversion"
includedir=$(pkg-config --variable=includedir kivoftp)
[[ -f $includedir/kivoftp/kivoftp.h ]] || fail "pkg-config's includedir $includedir"
libdir=$(pkg-config --variable=libdir kivoftp)
[[ $(realpath "$libdir") == $(realpath "$(dirname "$library")") ]] || fail "pkg-config's libdir"
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/pc-consumer" "$source/tests/package/consumer/main.cpp" \
  $(pkg-config --cflags --libs kivoftp) || fail "building with pkg-config"
LD_LIBRARY_PATH=$libdir "$work/pc-consumer" "$port" | tee "$work/pc.out"
grep -q "^10061: Connect method failed" "$work/pc.out" || fail "the pkg-config consumer's output"
echo "package test: passed"

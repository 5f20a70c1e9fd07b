#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test, builds the release
# configuration, then runs the unit, transport and wire tests again in a build with the address
# and undefined-behaviour sanitizers.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cores=$(nproc)
jobs=${KIVO_JOBS:-$((cores < 6 ? cores : 6))}
per_test_timeout=120
build_dir=$root/${KIVO_BUILD_DIR:-build}

"$root/scripts/setup.sh" tests

echo "== build (warnings as errors)"
"$root/scripts/build.sh" "$build_dir"
echo "== API reference (fails on any undocumented public member)"
cmake --build "$build_dir" --target docs
echo "== all tests"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout "$per_test_timeout"

echo "== release build (warnings as errors)"
"$root/scripts/build.sh" "$build_dir-release" -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_TESTS=OFF \
  -DKIVO_BUILD_BENCH=OFF

echo "== build with address,undefined sanitizers"
"$root/scripts/build.sh" "$build_dir-asan" -DKIVO_SANITIZE=address,undefined -DKIVO_BUILD_BENCH=OFF
echo "== unit, transport and wire tests under the sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$build_dir-asan" --output-on-failure -j "$jobs" --timeout "$per_test_timeout" \
  -L '^(unit|transport|wire)$'

echo "== all tests passed"

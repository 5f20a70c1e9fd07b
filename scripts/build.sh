#!/usr/bin/env bash
# Configures and builds kivoftp with warnings as errors.
# Usage: scripts/build.sh [BUILD_DIR [extra cmake arguments...]]   (default BUILD_DIR: build)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-build}
shift || true
[[ $build_dir == /* ]] || build_dir="$root/$build_dir"

cores=$(nproc)
jobs=${KIVO_JOBS:-$((cores < 6 ? cores : 6))}

cmake -S "$root" -B "$build_dir" -G Ninja -DKIVO_WERROR=ON "$@"
cmake --build "$build_dir" -j "$jobs"

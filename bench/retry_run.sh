#!/usr/bin/env bash
# A sync of a 2000-file tree (20 directories of 1 to 3 KiB files) through the fault relay in
# front of pyftpdlib, which resets 1% of the data connections at a random byte and the control
# connection after every 60000 bytes of replies, in both engines (the relay test
# SyncThroughResets, run ROUNDS times each): whether every run completed with every file byte
# for byte, and how many resets and retries each took.
# Usage: bench/retry_run.sh [ROUNDS]   (default 3; KIVO_BUILD_DIR selects the build tree)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$root/${KIVO_BUILD_DIR:-build}
[[ ${KIVO_BUILD_DIR:-} == /* ]] && build_dir=$KIVO_BUILD_DIR
rounds=${1:-3}
test_binary=$build_dir/tests/sync_relay_test
[[ -x $test_binary ]] || "$root/scripts/build.sh" "$build_dir" >/dev/null

for round in $(seq "$rounds"); do
  for engine in Blocking EventDriven; do
    started=$(date +%s.%N)
    if output=$("$test_binary" --gtest_filter="*SyncThroughResets*/$engine" 2>&1); then
      outcome=complete
    else
      outcome=failed
    fi
    ended=$(date +%s.%N)
    counts=$(grep -o 'sync through resets: .*' <<<"$output" || echo "sync through resets: -")
    printf 'round %d %-11s %-8s %6.2f s  %s\n' "$round" "$engine" "$outcome" \
      "$(echo "$ended - $started" | bc)" "${counts#sync through resets: }"
  done
done

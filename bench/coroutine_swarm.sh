#!/usr/bin/env bash
# The coroutine swarm of the Client interface against the event-driven swarm of the Ftp
# object (bench/coroutine_swarm.cpp): SESSIONS sessions on one thread, every login at once,
# each downloading an 8 MiB file that it discards, from one local vsftpd sized for them. The
# two forms alternate for ROUNDS rounds, each in a process of its own; prints each round, then
# per form the medians of throughput, CPU seconds and peak RSS, and their ratios.
# Usage: bench/coroutine_swarm.sh [ROUNDS] [SESSIONS]
#   (defaults 5 and 200; KIVO_BUILD_DIR selects the build tree, default "build")
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${KIVO_BUILD_DIR:-build}
[[ $build_dir == /* ]] || build_dir=$root/$build_dir
rounds=${1:-5}
sessions=${2:-200}
[[ -x $build_dir/bench/coroutine_swarm ]] || "$root/scripts/build.sh" "$build_dir" >/dev/null

work=$(mktemp -d /tmp/kivoftp-coroutines-XXXXXX)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build_dir/bench/many_sessions" --serve "$work/target" --sessions "$sessions" &
server_pid=$!
for _ in $(seq 200); do
  [[ -s $work/target ]] && break
  sleep 0.05
done
[[ -s $work/target ]] || { echo "coroutine_swarm: the server did not start" >&2; exit 1; }

for round in $(seq "$rounds"); do
  for form in events coroutine; do
    "$build_dir/bench/coroutine_swarm" --form "$form" --target "$work/target" \
      --sessions "$sessions" | tee -a "$work/results"
  done
done

/usr/bin/python3 - "$work/results" <<'PY'
import json, statistics, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
medians = {}
for form in ("events", "coroutine"):
    mine = [r for r in rows if r["form"] == form]
    medians[form] = {k: statistics.median(r[k] for r in mine)
                     for k in ("finished", "mib_per_s", "cpu_s", "peak_rss_mib")}
    m = medians[form]
    print(f"{form:9}: finished {m['finished']:.0f}, {m['mib_per_s']:.1f} MiB/s, "
          f"cpu {m['cpu_s']:.2f} s, peak RSS {m['peak_rss_mib']:.1f} MiB (medians of {len(mine)})")
e, c = medians["events"], medians["coroutine"]
print(f"coroutine/events: throughput {c['mib_per_s'] / e['mib_per_s']:.3f}, "
      f"cpu {c['cpu_s'] / e['cpu_s']:.3f}, peak RSS {c['peak_rss_mib'] / e['peak_rss_mib']:.3f}")
PY

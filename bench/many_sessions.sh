#!/usr/bin/env bash
# Many event-driven sessions on one thread (bench/many_sessions.cpp) against one local vsftpd
# sized for them, each downloading an 8 MiB file that it discards, in interleaved rounds of:
#   iperf3   one TCP stream on 127.0.0.1 for 3 s: the loopback's single-stream rate
#   at-once  every login started at once: sessions finished, failed (by error) and hung (no
#            end within the limit; where they stopped)
#   paced    16 logins at a time: aggregate throughput (all bytes / wall time) and its ratio to
#            iperf3's rate in the same round, time to the first byte per session (median,
#            p95), the most sessions moving data at once
# Prints each round, then the medians.
# Usage: bench/many_sessions.sh [ROUNDS] [SESSIONS] [LIMIT_S]
#   (defaults 5, 200 and 120; KIVO_BUILD_DIR selects the build tree, default "build")
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$root/${KIVO_BUILD_DIR:-build}
rounds=${1:-5}
sessions=${2:-200}
limit_s=${3:-120}
pace=16
bench=$build_dir/bench/many_sessions
[[ -x $bench ]] || "$root/scripts/build.sh" "$build_dir" >/dev/null
command -v iperf3 >/dev/null || "$root/scripts/bench_setup.sh" >/dev/null

work=$(mktemp -d /tmp/kivoftp-sessions-XXXXXX)
server_pid=
iperf_pid=
cleanup() {
  for pid in $server_pid $iperf_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

"$bench" --serve "$work/target" --sessions "$sessions" &
server_pid=$!
iperf_port=$(/usr/bin/python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
iperf3 --server --bind 127.0.0.1 --port "$iperf_port" >"$work/iperf3-server.log" 2>&1 &
iperf_pid=$!
for _ in $(seq 200); do
  [[ -s $work/target ]] && ss -ltnH "sport = :$iperf_port" | grep -q . && break
  sleep 0.05
done
[[ -s $work/target ]] || { echo "many_sessions: the server did not start" >&2; exit 1; }

iperf_round() {
  iperf3 --client 127.0.0.1 --port "$iperf_port" --time 3 --json |
    /usr/bin/python3 -c 'import json, sys
print(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 8 / 1048576)'
}

sessions_round() {
  "$bench" --target "$work/target" --sessions "$sessions" --limit-s "$limit_s" --json "$@"
}

results=$work/results.txt
: >"$results"
for round in $(seq "$rounds"); do
  iperf=$(iperf_round)
  at_once=$(sessions_round)
  paced=$(sessions_round --pace "$pace")
  printf '%s\t%s\t%s\n' "$iperf" "$at_once" "$paced" >>"$results"
  /usr/bin/python3 - "$round" "$iperf" "$at_once" "$paced" <<'PY'
import json, sys
round_, iperf = sys.argv[1], float(sys.argv[2])
at_once, paced = json.loads(sys.argv[3]), json.loads(sys.argv[4])
def counts(run, key):
    return ", ".join(f"{k} x{v}" for k, v in sorted(run[key].items())) or "-"
print(f"round {round_}: iperf3 {iperf:.0f} MiB/s | at once: finished {at_once['finished']}, "
      f"failed {at_once['failed']} ({counts(at_once, 'failures')}), hung {at_once['hung']} "
      f"({counts(at_once, 'hung_phases')}) | paced: finished {paced['finished']}, "
      f"{paced['mib_per_s']:.0f} MiB/s (x{paced['mib_per_s'] / iperf:.2f} iperf3), first byte "
      f"median {paced['first_byte_ms_median']:.0f} ms p95 {paced['first_byte_ms_p95']:.0f} ms, "
      f"moving at once {paced['max_moving']}")
PY
done

/usr/bin/python3 - "$results" "$sessions" "$pace" "$limit_s" <<'PY'
import collections, json, statistics, sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
sessions, pace, limit = sys.argv[2:5]
iperf = [float(r[0]) for r in rows]
at_once = [json.loads(r[1]) for r in rows]
paced = [json.loads(r[2]) for r in rows]
def median(runs, key):
    return statistics.median(run[key] for run in runs)
def totals(runs, key):
    counts = collections.Counter()
    for run in runs:
        counts.update(run[key])
    return ", ".join(f"{k} x{v}" for k, v in sorted(counts.items())) or "none"
print(f"\n{sessions} sessions on one thread, 8 MiB each, medians of {len(rows)} rounds:")
print(f"  iperf3 single stream: {statistics.median(iperf):.0f} MiB/s")
for name, runs in (("every login at once", at_once), (f"{pace} logins at a time", paced)):
    ratios = [run["mib_per_s"] / rate for run, rate in zip(runs, iperf)]
    print(f"  {name}: finished {median(runs, 'finished'):g}, failed {median(runs, 'failed'):g}, "
          f"hung {median(runs, 'hung'):g} (no end within {limit} s)")
    print(f"    failures over all rounds: {totals(runs, 'failures')}; "
          f"hung over all rounds, where: {totals(runs, 'hung_phases')}")
    if any(run["hung"] for run in runs):
        print(f"    aggregate: none (sessions hung, so the runs lasted the limit); "
              f"client cpu {median(runs, 'cpu_s'):.2f} s")
    else:
        print(f"    aggregate {median(runs, 'mib_per_s'):.0f} MiB/s over {median(runs, 'wall_s'):.2f} s, "
              f"x{statistics.median(ratios):.2f} iperf3 (median of the rounds' ratios); "
              f"client cpu {median(runs, 'cpu_s'):.2f} s")
    print(f"    login ms median {median(runs, 'login_ms_median'):.1f} p95 {median(runs, 'login_ms_p95'):.1f}; "
          f"first byte ms median {median(runs, 'first_byte_ms_median'):.1f} "
          f"p95 {median(runs, 'first_byte_ms_p95'):.1f}; "
          f"most sessions moving data at once {median(runs, 'max_moving'):g}")
PY

#!/usr/bin/env bash
# Memory of the library, measured with GNU time's peak resident set (and /proc for sessions at
# rest), in rounds:
#   transfer   a plain binary download through transfer_bench (blocking) of 64 MiB and of
#              1024 MiB into a file in memory, and of 1024 MiB discarded as it arrives: the peak
#              stays flat in the file's size
#   sessions   idle_sessions with 1 and with 1001 event-driven sessions logged in to one vsftpd
#              and at rest: the resident set per extra session
# Prints each round, then min / median / max per row.
# Usage: bench/memory.sh [ROUNDS]   (default 3; KIVO_BUILD_DIR selects the build tree)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$root/${KIVO_BUILD_DIR:-build}
rounds=${1:-3}
for binary in transfer_bench many_sessions idle_sessions; do
  [[ -x $build_dir/bench/$binary ]] || { "$root/scripts/build.sh" "$build_dir" >/dev/null; break; }
done
command -v /usr/bin/time >/dev/null || { echo "memory: GNU time is missing" >&2; exit 1; }

. "$root/bench/serve.sh"
scratch=${KIVO_BENCH_TMP:-/dev/shm}
[[ -d $scratch ]] || scratch=/tmp
bench_scratch memory "$scratch"
bench_serve memory env TMPDIR="$scratch" "$build_dir/bench/transfer_bench"
read -r host port user password server_root <"$work/endpoint"
swarm_pid=
stop_swarm() {
  if [[ -n $swarm_pid ]]; then
    kill "$swarm_pid" 2>/dev/null || true
    wait "$swarm_pid" 2>/dev/null || true
  fi
  bench_cleanup
}
trap stop_swarm EXIT
# Sessions at rest open no data connection: any passive range does.
KIVO_BENCH_PASSIVE_PORTS=20000-20063 "$build_dir/bench/many_sessions" --serve "$work/swarm-target" \
  --sessions 1001 --size-mib 1 &
swarm_pid=$!
for _ in $(seq 200); do
  [[ -s $work/swarm-target ]] && break
  sleep 0.05
done
[[ -s $work/swarm-target ]] || { echo "memory: the session server did not start" >&2; exit 1; }

for mib in 64 1024; do
  head -c $((mib * 1048576)) /dev/zero >"$server_root/upload/f$mib.bin"
  chmod 0666 "$server_root/upload/f$mib.bin"
done

results=$work/results.txt
: >"$results"
peak_of() {
  /usr/bin/time -f '%M' -o "$work/time.txt" "$@" >/dev/null
  cat "$work/time.txt"
}
for round in $(seq "$rounds"); do
  for row in "get 64 MiB into a file:64:$work/out.bin" "get 1024 MiB into a file:1024:$work/out.bin" \
    "get 1024 MiB discarded:1024:-"; do
    IFS=: read -r name mib to <<<"$row"
    kib=$(peak_of "$build_dir/bench/transfer_bench" get "$host" "$port" "$user" "$password" \
      "/upload/f$mib.bin" "$to")
    rm -f "$work/out.bin"
    echo "round $round: $name: peak rss $kib KiB"
    printf '%s\t%s\n' "$name" "$kib" >>"$results"
  done
  for count in 1 1001; do
    line=$("$build_dir/bench/idle_sessions" --target "$work/swarm-target" --sessions "$count")
    echo "round $round: $line"
    printf 'sessions %s\t%s\n' "$count" "$(awk '{print $6}' <<<"$line")" >>"$results"
  done
done

/usr/bin/python3 - "$results" <<'PY'
import collections, statistics, sys
values = collections.defaultdict(list)
for line in open(sys.argv[1]):
    name, kib = line.rstrip("\n").split("\t")
    values[name].append(int(kib))
def spread(v, scale=1.0, unit="MiB", digits=2):
    return " / ".join(f"{x / scale:.{digits}f}" for x in (min(v), statistics.median(v), max(v))) + f" {unit}"
print(f"\nmemory, min / median / max of {len(values['sessions 1'])} rounds:")
for name in ("get 64 MiB into a file", "get 1024 MiB into a file", "get 1024 MiB discarded"):
    print(f"  plain {name}: peak rss {spread(values[name], 1024)}")
one, many = values["sessions 1"], values["sessions 1001"]
per = [(m - o) / 1000 for o, m in zip(one, many)]
print(f"  1 session at rest: rss {spread(one, 1024)}; 1001 sessions: {spread(many, 1024)}")
print(f"  per extra event-driven session: {spread(per, 1, 'KiB', 1)}")
PY

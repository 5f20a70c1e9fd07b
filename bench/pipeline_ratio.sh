#!/usr/bin/env bash
# Command round trips per second, kivoftp beside Python's ftplib and a raw socket, against the
# same local server (vsftpd when it can run here, else pyftpdlib): blocking NoOperation in a loop,
# ftplib's voidcmd("NOOP") in a loop, and a plain blocking send/recv NOOP loop (the floor), in
# interleaved rounds. Each client also reports the CPU time (user + sys) its process spent per
# round trip and the share of a core it kept busy (CPU time / wall time) while it looped.
# Prints the medians and the ratios kivoftp/ftplib and kivoftp/raw.
# Usage: bench/pipeline_ratio.sh [ROUNDS]   (default 5; KIVO_BUILD_DIR selects the build tree)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$root/${KIVO_BUILD_DIR:-build}
rounds=${1:-5}
bench=$build_dir/bench/pipeline_bench
[[ -x $bench ]] || "$root/scripts/build.sh" "$build_dir" >/dev/null

. "$root/bench/serve.sh"
bench_scratch ratio
bench_serve pipeline_ratio "$bench"
read -r host port user password kind <"$work/endpoint"

# Each round prints "round_trips_per_second cpu_microseconds_per_round_trip".
bench_round() {
  KIVO_BENCH_ENDPOINT="$host $port $user $password" "$bench" --benchmark_filter="^$1" \
    --benchmark_format=json 2>/dev/null |
    /usr/bin/python3 -c '
import json, sys
run = json.load(sys.stdin)["benchmarks"][0]
scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[run["time_unit"]]
print(run["items_per_second"], run["cpu_time"] * scale)'
}

ftplib_round() {
  /usr/bin/python3 - "$host" "$port" "$user" "$password" <<'PY'
import ftplib, sys, time
host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
ftp = ftplib.FTP()
ftp.connect(host, port)
ftp.login(user, password)
count, start, cpu_start = 0, time.perf_counter(), time.process_time()
while time.perf_counter() - start < 2.0:
    for _ in range(100):
        ftp.voidcmd("NOOP")
    count += 100
wall, cpu = time.perf_counter() - start, time.process_time() - cpu_start
print(count / wall, cpu / count * 1e6)
ftp.quit()
PY
}

results=$work/results.txt
: >"$results"
for round in $(seq "$rounds"); do
  for client in kivoftp ftplib raw; do
    case $client in
    kivoftp) line=$(bench_round BM_BlockingNoop) ;;
    ftplib) line=$(ftplib_round) ;;
    raw) line=$(bench_round BM_RawSocketNoop) ;;
    esac
    echo "$client $line" >>"$results"
    read -r rate cpu <<<"$line"
    printf 'round %d: %-8s %8.0f/s  cpu %6.1f us/round trip  (%3.0f%% of a core)\n' "$round" \
      "$client" "$rate" "$cpu" "$(/usr/bin/python3 -c "print($rate * $cpu / 1e4)")"
  done
done

/usr/bin/python3 - "$kind" "$results" <<'PY'
import statistics, sys
kind, rows = sys.argv[1], [line.split() for line in open(sys.argv[2])]
rate = {c: statistics.median(float(r[1]) for r in rows if r[0] == c) for c in ("kivoftp", "ftplib", "raw")}
cpu = {c: statistics.median(float(r[2]) for r in rows if r[0] == c) for c in rate}
print(f"server {kind}: medians of {len(rows) // 3} rounds")
for client, label in (("kivoftp", "kivoftp"), ("ftplib", "ftplib"), ("raw", "raw socket")):
    print(f"  {label:10s} {rate[client]:8.0f} round trips/s  cpu {cpu[client]:6.1f} us/round trip"
          f"  ({rate[client] * cpu[client] / 1e4:3.0f}% of a core)")
print(f"ratio kivoftp/ftplib: {rate['kivoftp'] / rate['ftplib']:.2f} round trips/s, "
      f"{cpu['kivoftp'] / cpu['ftplib']:.2f} cpu per round trip")
print(f"ratio kivoftp/raw: {rate['kivoftp'] / rate['raw']:.2f} round trips/s, "
      f"{cpu['kivoftp'] / cpu['raw']:.2f} cpu per round trip")
PY

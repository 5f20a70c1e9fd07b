#!/usr/bin/env bash
# Command round trips per second, kivoftp beside Python's ftplib and a raw socket, against the
# same local server (vsftpd when it can run here, else pyftpdlib): blocking NoOperation in a loop,
# ftplib's voidcmd("NOOP") in a loop, and a plain blocking send/recv NOOP loop (the floor), in
# interleaved rounds. Prints the medians and the ratios kivoftp/ftplib and kivoftp/raw.
# Usage: bench/pipeline_ratio.sh [ROUNDS]   (default 5; KIVO_BUILD_DIR selects the build tree)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$root/${KIVO_BUILD_DIR:-build}
rounds=${1:-5}
bench=$build_dir/bench/pipeline_bench
[[ -x $bench ]] || "$root/scripts/build.sh" "$build_dir" >/dev/null

work=$(mktemp -d /tmp/kivoftp-ratio-XXXXXX)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$bench" --serve "$work/endpoint" &
server_pid=$!
for _ in $(seq 200); do
  [[ -s $work/endpoint ]] && break
  sleep 0.05
done
[[ -s $work/endpoint ]] || { echo "pipeline_ratio: the server did not start" >&2; exit 1; }
read -r host port user password kind <"$work/endpoint"

bench_round() {
  KIVO_BENCH_ENDPOINT="$host $port $user $password" "$bench" --benchmark_filter="^$1" \
    --benchmark_format=json 2>/dev/null |
    /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["benchmarks"][0]["items_per_second"])'
}

ftplib_round() {
  /usr/bin/python3 - "$host" "$port" "$user" "$password" <<'PY'
import ftplib, sys, time
host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
ftp = ftplib.FTP()
ftp.connect(host, port)
ftp.login(user, password)
count, start = 0, time.perf_counter()
while time.perf_counter() - start < 2.0:
    for _ in range(100):
        ftp.voidcmd("NOOP")
    count += 100
print(count / (time.perf_counter() - start))
ftp.quit()
PY
}

kivoftp_rates=()
ftplib_rates=()
raw_rates=()
for round in $(seq "$rounds"); do
  kivoftp_rates+=("$(bench_round BM_BlockingNoop)")
  ftplib_rates+=("$(ftplib_round)")
  raw_rates+=("$(bench_round BM_RawSocketNoop)")
  printf 'round %d: kivoftp %8.0f/s   ftplib %8.0f/s   raw %8.0f/s\n' "$round" \
    "${kivoftp_rates[-1]}" "${ftplib_rates[-1]}" "${raw_rates[-1]}"
done

/usr/bin/python3 - "$kind" "${kivoftp_rates[*]}" "${ftplib_rates[*]}" "${raw_rates[*]}" <<'PY'
import statistics, sys
kind = sys.argv[1]
kivoftp, ftplib, raw = (statistics.median(float(v) for v in rates.split()) for rates in sys.argv[2:5])
print(f"server {kind}: median round trips per second: kivoftp {kivoftp:.0f}, ftplib {ftplib:.0f}, "
      f"raw socket {raw:.0f}")
print(f"ratio kivoftp/ftplib: {kivoftp / ftplib:.2f}")
print(f"ratio kivoftp/raw: {kivoftp / raw:.2f}")
PY

#!/usr/bin/env bash
# How close a rate-limited transfer comes to its rate: kivoftp get and put with --limit-rate
# beside curl --limit-rate, on a file of SIZE_MIB (default 100) against a local vsftpd, in
# interleaved rounds; and kivoftp mget --parallel 4 of eight files of an eighth of the size each,
# whose four sessions share the one limit. Each run's rate is the file's size over the client's wall time (login
# included, a few milliseconds); printed with its deviation from the limit.
# Usage: bench/rate_limit.sh [ROUNDS [SIZE_MIB [RATE_MIB]]]   (defaults 1, 100 and 20 MiB/s;
#   KIVO_BUILD_DIR selects the build tree, default "build")
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$root/${KIVO_BUILD_DIR:-build}
rounds=${1:-1}
size_mib=${2:-100}
rate_mib=${3:-20}
bench=$build_dir/bench/transfer_bench
kivoftp=$build_dir/tools/kivoftp/kivoftp
[[ -x $bench && -x $kivoftp ]] || "$root/scripts/build.sh" "$build_dir" >/dev/null

. "$root/bench/serve.sh"
scratch=${KIVO_BENCH_TMP:-/dev/shm}
[[ -d $scratch ]] || scratch=/tmp
bench_scratch rate "$scratch"
bench_serve rate_limit env TMPDIR="$scratch" "$bench"
read -r host port user password server_root _ <"$work/endpoint"

remote_dir=$server_root/upload
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$remote_dir/big.bin"
chmod 0666 "$remote_dir/big.bin"
cp "$remote_dir/big.bin" "$work/source.bin"
mkdir -p "$remote_dir/parts" "$work/parts"
split -n 8 -d "$work/source.bin" "$remote_dir/parts/part"
chmod -R a+rwX "$remote_dir/parts"
echo "$password" >"$work/password"
chmod 600 "$work/password"
url=ftp://$user@$host:$port
rate=$((rate_mib * 1024 * 1024))

client_command() {
  case $1:$2 in
  kivoftp:get) echo "$kivoftp --password-file $work/password --no-progress --limit-rate ${rate_mib}M get $url/upload/big.bin -o $work/out.bin" ;;
  kivoftp:put) echo "$kivoftp --password-file $work/password --no-progress --no-verify --limit-rate ${rate_mib}M put $work/source.bin $url/upload/up.bin" ;;
  curl:get) echo "curl -sS --limit-rate ${rate_mib}M -o $work/out.bin ftp://$user:$password@$host:$port/upload/big.bin" ;;
  kivoftp:mget-p4) echo "$kivoftp --password-file $work/password --no-progress --limit-rate ${rate_mib}M --parallel 4 mget $url/upload/parts/ 'part*' -d $work/parts" ;;
  curl:put) echo "curl -sS --limit-rate ${rate_mib}M -T $work/source.bin ftp://$user:$password@$host:$port/upload/up.bin" ;;
  esac
}

results=$work/results.txt
: >"$results"
for round in $(seq "$rounds"); do
  for direction in get put mget-p4; do
    clients=(kivoftp curl)
    [[ $direction == mget-p4 ]] && clients=(kivoftp)
    for client in "${clients[@]}"; do
      rm -rf "$work/out.bin" "$remote_dir/up.bin" "$work/parts"/*
      start=$EPOCHREALTIME
      bash -c "$(client_command "$client" "$direction")" >"$work/client.log" 2>&1 ||
        { echo "$client $direction failed:" >&2; cat "$work/client.log" >&2; exit 1; }
      end=$EPOCHREALTIME
      arrived=$work/out.bin
      [[ $direction == put ]] && arrived=$remote_dir/up.bin
      if [[ $direction == mget-p4 ]]; then
        diff -r "$remote_dir/parts" "$work/parts" >/dev/null ||
          { echo "$client $direction: the files differ" >&2; exit 1; }
      else
        cmp -s "$work/source.bin" "$arrived" || { echo "$client $direction: bytes differ" >&2; exit 1; }
      fi
      line=$(/usr/bin/python3 -c "
size, rate, wall = $size_mib * 1048576, $rate, $end - $start
print(f'{size / wall / 1048576:.2f} {100 * (size / wall - rate) / rate:+.2f}')")
      echo "$direction $client $line" >>"$results"
      read -r achieved deviation <<<"$line"
      printf 'round %d %-7s %-7s %7s MiB/s  (%s%% of the limit %d MiB/s)\n' "$round" \
        "$direction" "$client" "$achieved" "$deviation" "$rate_mib"
    done
  done
done

/usr/bin/python3 - "$results" "$rate_mib" "$size_mib" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
print(f"\n{sys.argv[3]} MiB at --limit-rate {sys.argv[2]}M (medians of {len(rows) // 5} rounds)")
for direction in ("get", "put", "mget-p4"):
    for client in ("kivoftp", "curl"):
        picked = [r for r in rows if r[0] == direction and r[1] == client]
        if not picked:
            continue
        rate = statistics.median(float(r[2]) for r in picked)
        deviation = statistics.median(float(r[3]) for r in picked)
        print(f"  {direction} {client:8s} {rate:7.2f} MiB/s  {deviation:+6.2f}% of the limit")
PY

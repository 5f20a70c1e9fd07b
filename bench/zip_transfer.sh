#!/usr/bin/env bash
# Zipped transfers of a tree of mixed files (bench/make_tree.py) against a local vsftpd: the
# kivoftp tool's "put --zip" (pack and upload in one) and "get --zip" (download and extract)
# beside zip(1) then curl uploading the archive, and curl downloading the archive then
# unzip(1). Each run is measured as one command: wall time (to the microsecond) and peak RSS
# (the largest process of the run, from GNU time). Interleaved rounds; prints every round, the
# medians and the ratios of kivoftp to the peers. The tree, the archives, the server's files and
# the library's temporary archive live in memory (/dev/shm, or KIVO_BENCH_TMP).
# Usage: bench/zip_transfer.sh [ROUNDS] [SIZE_MIB]
#   (defaults 3 and 256; KIVO_BUILD_DIR selects the build tree, default "build")
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$root/${KIVO_BUILD_DIR:-build}
rounds=${1:-3}
size_mib=${2:-256}
kivoftp=$build_dir/tools/kivoftp/kivoftp
server=$build_dir/bench/transfer_bench
[[ -x $kivoftp && -x $server ]] || "$root/scripts/build.sh" "$build_dir" >/dev/null
for tool in /usr/bin/zip /usr/bin/unzip /usr/bin/time /usr/bin/python3 curl; do
  command -v "$tool" >/dev/null || { echo "zip_transfer: $tool is missing" >&2; exit 1; }
done

. "$root/bench/serve.sh"
scratch=${KIVO_BENCH_TMP:-/dev/shm}
[[ -d $scratch ]] || scratch=/tmp
bench_scratch zip-transfer "$scratch"
bench_serve zip_transfer env TMPDIR="$scratch" "$server"
read -r host port user password server_root <"$work/endpoint"
remote_dir=$server_root/upload
printf '%s\n' "$password" >"$work/password"
url=ftp://$user@$host:$port/upload
curl_url=ftp://$user:$password@$host:$port/upload

/usr/bin/python3 "$root/bench/make_tree.py" "$work/tree" "$size_mib"
# The archive every download fetches: zip's, served as ref.zip.
(cd "$work" && /usr/bin/zip -q -r "$remote_dir/ref.zip" tree)
chmod 0666 "$remote_dir/ref.zip"

# The command line of one client for one direction.
client_command() {
  local tool="TMPDIR=$scratch $kivoftp --password-file $work/password --quiet"
  case $1:$2 in
  kivoftp:up) echo "$tool put --zip $work/tree $url/" ;;
  zip+curl:up) echo "cd $work && /usr/bin/zip -q -r $work/tree.zip tree && curl -sS -T $work/tree.zip $curl_url/tree.zip" ;;
  kivoftp:down) echo "$tool get --zip $url/ref.zip -o $work/out" ;;
  curl+unzip:down) echo "curl -sS -o $work/ref.zip $curl_url/ref.zip && /usr/bin/unzip -q $work/ref.zip -d $work/out" ;;
  esac
}

# Runs one measured transfer; prints "wall rss_kib".
measure() {
  rm -rf "$work/out" "$work/tree.zip" "$work/ref.zip" "$remote_dir/tree.zip"
  local start=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$work/time.txt" bash -c "$(client_command "$1" "$2")" \
    >"$work/client.log" 2>&1 || { echo "$1 $2 failed:" >&2; cat "$work/client.log" >&2; exit 1; }
  local end=$EPOCHREALTIME
  /usr/bin/python3 -c "print(f'{$end - $start:.4f} $(cat "$work/time.txt")')"
}

# Each client is faithful: what goes up unpacks to the tree, what comes down is the tree.
check() {
  measure "$1" "$2" >/dev/null
  if [[ $2 == up ]]; then
    rm -rf "$work/check" && /usr/bin/unzip -q "$remote_dir/tree.zip" -d "$work/check"
    diff -r "$work/tree" "$work/check/tree" >/dev/null || { echo "zip_transfer: $1 uploaded another tree" >&2; exit 1; }
  else
    diff -r "$work/tree" "$work/out/tree" >/dev/null || { echo "zip_transfer: $1 extracted another tree" >&2; exit 1; }
  fi
}
for step in up:kivoftp up:zip+curl down:kivoftp down:curl+unzip; do
  check "${step#*:}" "${step%%:*}"
done
rm -rf "$work/check"

results=$work/results.txt
: >"$results"
for round in $(seq "$rounds"); do
  for step in up:kivoftp up:zip+curl down:kivoftp down:curl+unzip; do
    line=$(measure "${step#*:}" "${step%%:*}")
    echo "$step $line" >>"$results"
    printf 'round %d %-16s wall %8ss rss %8s KiB\n' "$round" "$step" $line
  done
done

/usr/bin/python3 - "$results" "$size_mib" <<'PY'
import statistics, sys
table = {}
for line in open(sys.argv[1]):
    step, wall, rss = line.split()
    table.setdefault(step, []).append((float(wall), int(rss)))
def median(step, i):
    return statistics.median(r[i] for r in table[step])
for direction, peer in (("up", "zip+curl"), ("down", "curl+unzip")):
    print(f"\n{direction} of a {sys.argv[2]} MiB tree, zipped (medians):")
    for who in ("kivoftp", peer):
        key = f"{direction}:{who}"
        print(f"  {who:10s} wall {median(key, 0):7.3f} s  peak rss {median(key, 1) / 1024:7.1f} MiB")
    mine, theirs = f"{direction}:kivoftp", f"{direction}:{peer}"
    print(f"  ratio kivoftp/{peer}: time x{median(mine, 0) / median(theirs, 0):.2f}  "
          f"peak rss x{median(mine, 1) / median(theirs, 1):.2f}")
PY

#!/usr/bin/env bash
# Many small files against a local vsftpd, in interleaved rounds: kivoftp mget and mput (one
# call of the library's MGet and MPut each) beside curl (every file in one invocation, by URL
# globbing) and lftp mget/mput for a flat directory, and beside lftp mirror (both directions)
# for a tree; then both with four sessions at once: kivoftp --parallel 4 (the pool of extra
# sessions) beside lftp mirror --parallel=4, for the flat directory and the tree. The vsftpd of
# the fixture allows 200 sessions per address, so no pool is capped.
# kivoftp's uploads check what arrived by default (one listing of each directory written to);
# "kivoftp-nv" runs them with --no-verify, so the check's cost shows as their ratio.
# KIVO_BENCH_WORKLOADS (default "flat-get flat-put tree-get tree-put") selects the workloads.
# curl runs with --disable-epsv: PASV, the exchange kivoftp makes (ExtendedPassive is off by
# default). On a machine holding thousands of sockets in TIME_WAIT, curl 7.88's EPSV data
# connections to vsftpd stalled a second (a SYN sent again) on some files each, which measured
# the machine's state rather than the client.
# Each run is measured with /usr/bin/time -v: wall time, CPU time and peak RSS.
# Prints the medians, ms per file, files per second and the ratios the targets are stated in.
# The server's files and the local files live in memory (/dev/shm, or KIVO_BENCH_TMP).
# Thousands of short data connections leave as many sockets in TIME_WAIT, which slow down (and
# can exhaust) the local ports of the runs that follow; before each run the script waits until
# at most KIVO_BENCH_TIME_WAIT (default 2000) are left, at most 90 s (KIVO_BENCH_TIME_WAIT=0
# does not wait, which shows how back-to-back runs fare).
# Usage: bench/multi_file.sh [ROUNDS] [FLAT_FILES] [TREE_DIRS] [FILES_PER_DIR]
#   (defaults 3, 1000 files of 4 KiB, and a tree of 10 x 10 directories of 100 files of 512
#   bytes = 10 000 files; KIVO_BUILD_DIR selects the build tree, default "build")
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$root/${KIVO_BUILD_DIR:-build}
rounds=${1:-3}
flat_files=${2:-1000}
tree_dirs=${3:-10}
per_dir=${4:-100}
bench=$build_dir/bench/transfer_bench
kivoftp=$build_dir/tools/kivoftp/kivoftp
[[ -x $bench && -x $kivoftp ]] || "$root/scripts/build.sh" "$build_dir" >/dev/null
for tool in curl lftp /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "multi_file: $tool is missing" >&2; exit 1; }
done

scratch=${KIVO_BENCH_TMP:-/dev/shm}
[[ -d $scratch ]] || scratch=/tmp
work=$(mktemp -d "$scratch/kivoftp-multi-XXXXXX")
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

TMPDIR=$scratch "$bench" --serve "$work/endpoint" &
server_pid=$!
for _ in $(seq 200); do
  [[ -s $work/endpoint ]] && break
  sleep 0.05
done
[[ -s $work/endpoint ]] || { echo "multi_file: vsftpd did not start" >&2; exit 1; }
read -r host port user password server_root <"$work/endpoint"
upload=$server_root/upload

# The flat directory and the tree, once on the server (to download) and once locally (to upload).
make_flat() {
  mkdir -p "$1"
  for i in $(seq -f '%04g' 1 "$flat_files"); do
    head -c 4096 /dev/urandom >"$1/f$i.bin"
  done
}
make_tree() {
  for a in $(seq 1 "$tree_dirs"); do
    for b in $(seq 1 "$tree_dirs"); do
      mkdir -p "$1/d$a/e$b"
      for c in $(seq 1 "$per_dir"); do
        head -c 512 /dev/urandom >"$1/d$a/e$b/t$c.txt"
      done
    done
  done
}
make_flat "$work/flat"
make_tree "$work/tree"
cp -r "$work/flat" "$upload/flat"
cp -r "$work/tree" "$upload/tree"
chmod -R a+rwX "$upload"
tree_files=$((tree_dirs * tree_dirs * per_dir))

echo "$password" >"$work/password"
chmod 600 "$work/password"
url=ftp://$user@$host:$port
lftp_login="lftp -u $user,$password -p $port"
lftp_settings="set ftp:passive-mode on; set cmd:fail-exit yes; set xfer:clobber on; set net:max-retries 1"
kivo="$kivoftp --password-file $work/password --no-progress"

# The command line of one client for one workload. Downloads land in $work/out, uploads in
# the server's upload/up.
client_command() {
  case $1:$2 in
  kivoftp:flat-get) echo "$kivo mget $url/upload/flat/ '*.bin' -d $work/out" ;;
  curl:flat-get) echo "curl -sS --disable-epsv --create-dirs -o '$work/out/f#1.bin' '$url/upload/flat/f[0001-$(printf '%04d' "$flat_files")].bin' --user $user:$password" ;;
  lftp:flat-get) echo "$lftp_login -e '$lftp_settings; mget -O $work/out /upload/flat/*.bin; bye' $host" ;;
  kivoftp:flat-put) echo "$kivo mput $url/upload/up/ '*.bin' -C $work/flat" ;;
  kivoftp-nv:flat-put) echo "$kivo --no-verify mput $url/upload/up/ '*.bin' -C $work/flat" ;;
  curl:flat-put) echo "curl -sS --disable-epsv -T '$work/flat/f[0001-$(printf '%04d' "$flat_files")].bin' '$url/upload/up/' --user $user:$password" ;;
  lftp:flat-put) echo "$lftp_login -e '$lftp_settings; mput -O /upload/up $work/flat/*.bin; bye' $host" ;;
  kivoftp:tree-get) echo "$kivo mget $url/upload/tree/ '*' -d $work/out" ;;
  lftp:tree-get) echo "$lftp_login -e '$lftp_settings; mirror /upload/tree $work/out; bye' $host" ;;
  kivoftp:tree-put) echo "$kivo mput $url/upload/up/ '*' -C $work/tree" ;;
  kivoftp-nv:tree-put) echo "$kivo --no-verify mput $url/upload/up/ '*' -C $work/tree" ;;
  lftp:tree-put) echo "$lftp_login -e '$lftp_settings; mirror -R $work/tree /upload/up; bye' $host" ;;
  kivoftp-p4:flat-get) echo "$kivo --parallel 4 mget $url/upload/flat/ '*.bin' -d $work/out" ;;
  lftp-p4:flat-get) echo "$lftp_login -e '$lftp_settings; mirror --parallel=4 /upload/flat $work/out; bye' $host" ;;
  kivoftp-p4:flat-put) echo "$kivo --parallel 4 mput $url/upload/up/ '*.bin' -C $work/flat" ;;
  lftp-p4:flat-put) echo "$lftp_login -e '$lftp_settings; mirror -R --parallel=4 $work/flat /upload/up; bye' $host" ;;
  kivoftp-p4:tree-get) echo "$kivo --parallel 4 mget $url/upload/tree/ '*' -d $work/out" ;;
  lftp-p4:tree-get) echo "$lftp_login -e '$lftp_settings; mirror --parallel=4 /upload/tree $work/out; bye' $host" ;;
  kivoftp-p4:tree-put) echo "$kivo --parallel 4 mput $url/upload/up/ '*' -C $work/tree" ;;
  lftp-p4:tree-put) echo "$lftp_login -e '$lftp_settings; mirror -R --parallel=4 $work/tree /upload/up; bye' $host" ;;
  esac
}

time_wait_limit=${KIVO_BENCH_TIME_WAIT:-2000}
settle() {
  ((time_wait_limit > 0)) || return 0
  for _ in $(seq 90); do
    (($(ss -tan state time-wait | wc -l) <= time_wait_limit)) && return 0
    sleep 1
  done
}

# Runs one measured workload; prints "wall cpu rss_kib" and checks what arrived.
measure() {
  local client=$1 workload=$2
  rm -rf "$work/out" "$upload/up"
  mkdir -p "$work/out" "$upload/up"
  chmod 0777 "$upload/up"
  settle
  /usr/bin/time -v -o "$work/time.txt" bash -c "$(client_command "$client" "$workload")" \
    >"$work/client.log" 2>&1 ||
    { echo "$client $workload failed:" >&2; grep -v '^get \|^put ' "$work/client.log" | tail -20 >&2; exit 1; }
  local sent=$work/flat arrived=$work/out
  [[ $workload == tree-* ]] && sent=$work/tree
  [[ $workload == *-get ]] && sent=$upload/${sent##*/}
  [[ $workload == *-put ]] && arrived=$upload/up
  diff -r "$sent" "$arrived" >/dev/null ||
    { echo "$client $workload: the files that arrived differ" >&2; exit 1; }
  /usr/bin/python3 - "$work/time.txt" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
def field(name):
    return re.search(re.escape(name) + r": (.+)", text).group(1).strip()
wall = field("Elapsed (wall clock) time (h:mm:ss or m:ss)").split(":")
seconds = sum(float(part) * 60 ** i for i, part in enumerate(reversed(wall)))
cpu = float(field("User time (seconds)")) + float(field("System time (seconds)"))
print(f"{seconds:.3f} {cpu:.3f} {field('Maximum resident set size (kbytes)')}")
PY
}

results=$work/results.txt
: >"$results"
workloads=${KIVO_BENCH_WORKLOADS:-flat-get flat-put tree-get tree-put}
for round in $(seq "$rounds"); do
  for workload in $workloads; do
    clients=(kivoftp curl lftp kivoftp-p4 lftp-p4)
    [[ $workload == tree-* ]] && clients=(kivoftp lftp kivoftp-p4 lftp-p4)
    [[ $workload == *-put ]] && clients=(kivoftp-nv "${clients[@]}")
    for client in "${clients[@]}"; do
      line=$(measure "$client" "$workload")
      echo "$workload $client $line" >>"$results"
      printf 'round %d %-8s %-10s wall %8ss cpu %8ss rss %8s KiB\n' "$round" "$workload" "$client" $line
    done
  done
done

/usr/bin/python3 - "$results" "$flat_files" "$tree_files" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
files = {"flat": int(sys.argv[2]), "tree": int(sys.argv[3])}
table = {}
for workload, client, wall, cpu, rss in rows:
    table.setdefault((workload, client), []).append((float(wall), float(cpu), int(rss)))
def median(workload, client, index):
    return statistics.median(r[index] for r in table[(workload, client)])
for workload in ("flat-get", "flat-put", "tree-get", "tree-put"):
    if (workload, "kivoftp") not in table:
        continue
    count = files[workload.split("-")[0]]
    print(f"\n{workload}: {count} files (medians)")
    for client in ("kivoftp", "kivoftp-nv", "curl", "lftp", "kivoftp-p4", "lftp-p4"):
        if (workload, client) not in table:
            continue
        wall = median(workload, client, 0)
        cpu = median(workload, client, 1)
        rss = max(r[2] for r in table[(workload, client)])
        print(f"  {client:10s} {wall:8.2f} s  {1000 * wall / count:6.3f} ms/file  "
              f"{count / wall:8.0f} files/s  cpu {cpu:7.2f} s  peak rss {rss / 1024:6.1f} MiB")
    if (workload, "kivoftp-nv") in table:
        checked = median(workload, "kivoftp", 0)
        unchecked = median(workload, "kivoftp-nv", 0)
        print(f"  the size check (one listing per directory): x{checked / unchecked:.3f} the "
              f"time of --no-verify ({1000 * (checked - unchecked):+.0f} ms)")
    for kivo_client, peers in (("kivoftp", ("curl", "lftp")), ("kivoftp-p4", ("lftp-p4",))):
        kivo = median(workload, kivo_client, 0)
        for peer in peers:
            if (workload, peer) in table:
                other = median(workload, peer, 0)
                print(f"  {kivo_client} ms/file = x{kivo / other:.2f} {peer}'s   "
                      f"files/s = x{other / kivo:.2f} {peer}'s")
print("\npeak rss of kivoftp: "
      + ", ".join(f"{w} {max(r[2] for r in table[(w, 'kivoftp')]) / 1024:.1f} MiB"
                  f" ({files[w.split('-')[0]]} files)"
                  for w in ("flat-get", "flat-put", "tree-get", "tree-put")
                  if (w, "kivoftp") in table))
PY

#!/usr/bin/env bash
# The cost of the overlap a resumed download checks: against a local vsftpd, in interleaved
# rounds, kivoftp get --resume of a SIZE_MIB file whose first half is here (it restarts 64 KiB
# before the end of that half, compares those bytes with the local ones, then appends the
# rest) beside kivoftp get of a file as large as that second half (the same bytes from the
# start: no overlap, no SIZE/MDTM check) and curl -C - (a resume without any check).
# Each run is measured with /usr/bin/time -v: wall time, CPU time and peak RSS; every result is
# compared with the remote file. Prints the medians and the ratios.
# The server's files and the local files live in memory (/dev/shm, or KIVO_BENCH_TMP).
# Usage: bench/resume_overlap.sh [ROUNDS] [SIZE_MIB]
#   (defaults 5 and 1024; KIVO_BUILD_DIR selects the build tree, default "build")
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$root/${KIVO_BUILD_DIR:-build}
rounds=${1:-5}
size_mib=${2:-1024}
bench=$build_dir/bench/transfer_bench
kivoftp=$build_dir/tools/kivoftp/kivoftp
[[ -x $bench && -x $kivoftp ]] || "$root/scripts/build.sh" "$build_dir" >/dev/null
for tool in curl /usr/bin/time cmp; do
  command -v "$tool" >/dev/null || { echo "resume_overlap: $tool is missing" >&2; exit 1; }
done

. "$root/bench/serve.sh"
scratch=${KIVO_BENCH_TMP:-/dev/shm}
[[ -d $scratch ]] || scratch=/tmp
bench_scratch resume "$scratch"
bench_serve resume_overlap env TMPDIR="$scratch" "$bench"
read -r host port user password server_root <"$work/endpoint"
upload=$server_root/upload

half=$((size_mib * 512 * 1024))
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$upload/whole.bin"
tail -c +$((half + 1)) "$upload/whole.bin" >"$upload/half.bin"
head -c "$half" "$upload/whole.bin" >"$work/first-half.bin"
chmod -R a+rX "$upload"
echo "$password" >"$work/password"
chmod 600 "$work/password"
url=ftp://$user@$host:$port/upload
kivo="$kivoftp --password-file $work/password --no-progress --quiet"

# The command line of one client, run in $work/out; what it must leave there.
client_command() {
  case $1 in
  kivoftp-resume) echo "$kivo get $url/whole.bin --resume" ;;
  kivoftp-half) echo "$kivo get $url/half.bin" ;;
  curl-resume) echo "curl -sS -C - -o whole.bin $url/whole.bin --user $user:$password" ;;
  esac
}
expected() {
  case $1 in
  kivoftp-half) echo "$upload/half.bin" ;;
  *) echo "$upload/whole.bin" ;;
  esac
}

measure() {
  local client=$1
  rm -rf "$work/out"
  mkdir -p "$work/out"
  [[ $client == *-resume ]] && cp "$work/first-half.bin" "$work/out/whole.bin"
  (cd "$work/out" && /usr/bin/time -v -o "$work/time.txt" bash -c "$(client_command "$client")") \
    >"$work/client.log" 2>&1 ||
    { echo "$client failed:" >&2; tail -20 "$work/client.log" >&2; exit 1; }
  local arrived=$work/out/whole.bin
  [[ $client == kivoftp-half ]] && arrived=$work/out/half.bin
  cmp -s "$arrived" "$(expected "$client")" ||
    { echo "$client: the file that arrived differs" >&2; exit 1; }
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
for round in $(seq "$rounds"); do
  for client in kivoftp-resume kivoftp-half curl-resume; do
    line=$(measure "$client")
    echo "$client $line" >>"$results"
    printf 'round %d resume %-15s wall %8ss cpu %8ss rss %8s KiB\n' "$round" "$client" $line
  done
done

/usr/bin/python3 - "$results" "$size_mib" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
size_mib = int(sys.argv[2])
table = {}
for client, wall, cpu, rss in rows:
    table.setdefault(client, []).append((float(wall), float(cpu), int(rss)))
def median(client, index):
    return statistics.median(r[index] for r in table[client])
print(f"\nthe second half of a {size_mib} MiB file (medians)")
for client in ("kivoftp-resume", "kivoftp-half", "curl-resume"):
    wall, cpu = median(client, 0), median(client, 1)
    rss = max(r[2] for r in table[client])
    print(f"  {client:15s} {wall:7.3f} s  {size_mib / 2 / wall:7.0f} MiB/s  cpu {cpu:6.3f} s  "
          f"peak rss {rss / 1024:6.1f} MiB")
resume, half, curl = (median(c, 0) for c in ("kivoftp-resume", "kivoftp-half", "curl-resume"))
print(f"  the resume with its overlap: x{resume / half:.3f} the time of the same bytes fetched "
      f"whole ({1000 * (resume - half):+.0f} ms), x{resume / curl:.3f} curl -C -'s")
PY

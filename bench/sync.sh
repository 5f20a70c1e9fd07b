#!/usr/bin/env bash
# Incremental mirroring of a 10 000-file tree from a local vsftpd, in interleaved rounds:
# kivoftp sync --delete beside lftp mirror --only-newer --delete and rclone sync (its FTP
# backend), each with one session and with four at once (kivoftp --parallel 4, lftp mirror
# --parallel=4, rclone --transfers 4 --checkers 4). Each client makes a mirror in an empty
# directory (the first run), then 1% of the server's files change (new bytes, a new size and a
# later time) and 1% are deleted, and the client runs again (the second run). Each run is
# measured with /usr/bin/time -v: wall time, CPU time and peak RSS. After the second run the
# mirror is compared with the server's tree: the names, the bytes and the modification times
# (to the second) of every file.
# vsftpd offers neither MLSD nor MFMT: its listings give times to the minute (to the day for
# files older than six months), so a client that wants exact times asks MDTM.
# The server's files and the mirrors live in memory (/dev/shm, or KIVO_BENCH_TMP).
# Usage: bench/sync.sh [ROUNDS] [TREE_DIRS] [FILES_PER_DIR]
#   (defaults 3, and 10 x 10 directories of 100 files of 512 bytes = 10 000 files;
#   KIVO_BUILD_DIR selects the build tree, default "build"; KIVO_BENCH_SYNC_CLIENTS the clients,
#   default "kivoftp lftp rclone kivoftp-p4 lftp-p4 rclone-p4")
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$root/${KIVO_BUILD_DIR:-build}
[[ ${KIVO_BUILD_DIR:-} == /* ]] && build_dir=$KIVO_BUILD_DIR
rounds=${1:-3}
tree_dirs=${2:-10}
per_dir=${3:-100}
bench=$build_dir/bench/transfer_bench
kivoftp=$build_dir/tools/kivoftp/kivoftp
[[ -x $bench && -x $kivoftp ]] || "$root/scripts/build.sh" "$build_dir" >/dev/null
for tool in lftp rclone /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "sync: $tool is missing (scripts/setup.sh bench)" >&2; exit 1; }
done

scratch=${KIVO_BENCH_TMP:-/dev/shm}
[[ -d $scratch ]] || scratch=/tmp
work=$(mktemp -d "$scratch/kivoftp-sync-XXXXXX")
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
[[ -s $work/endpoint ]] || { echo "sync: vsftpd did not start" >&2; exit 1; }
read -r host port user password server_root <"$work/endpoint"
upload=$server_root/upload

# The tree as it starts (times a day ago, whole seconds) and the list of what changes.
/usr/bin/python3 - "$work/pristine" "$tree_dirs" "$per_dir" "$work/changes" <<'PY'
import os, random, sys, time
root, dirs, per, changes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
rng = random.Random(18)
base = int(time.time()) - 86400
files = []
for a in range(1, dirs + 1):
    for b in range(1, dirs + 1):
        folder = os.path.join(root, f"d{a}", f"e{b}")
        os.makedirs(folder, exist_ok=True)
        for c in range(1, per + 1):
            path = os.path.join(folder, f"t{c}.txt")
            with open(path, "wb") as f:
                f.write(os.urandom(512))
            when = base + rng.randrange(3600)
            os.utime(path, (when, when))
            files.append(os.path.relpath(path, root))
picked = rng.sample(files, len(files) // 50)
with open(changes, "w") as out:
    for i, name in enumerate(picked):
        out.write(("change " if i % 2 == 0 else "delete ") + name + "\n")
PY
tree_files=$((tree_dirs * tree_dirs * per_dir))

echo "$password" >"$work/password"
chmod 600 "$work/password"
url=ftp://$user@$host:$port
lftp_login="lftp -u $user,$password -p $port"
lftp_settings="set ftp:passive-mode on; set cmd:fail-exit yes; set net:max-retries 1"
kivo="$kivoftp --password-file $work/password --no-progress"
rclone_remote=":ftp,host=$host,port=$port,user=$user,pass=$(rclone obscure "$password"):/upload/tree"
rclone_run="rclone --config /dev/null -q"

client_command() {
  case $1 in
  kivoftp) echo "$kivo sync --delete $url/upload/tree/ $work/out" ;;
  kivoftp-p4) echo "$kivo --parallel 4 sync --delete $url/upload/tree/ $work/out" ;;
  lftp) echo "$lftp_login -e '$lftp_settings; mirror --only-newer --delete /upload/tree $work/out; bye' $host" ;;
  lftp-p4) echo "$lftp_login -e '$lftp_settings; mirror --only-newer --delete --parallel=4 /upload/tree $work/out; bye' $host" ;;
  rclone) echo "$rclone_run --transfers 1 --checkers 1 sync '$rclone_remote' $work/out" ;;
  rclone-p4) echo "$rclone_run --transfers 4 --checkers 4 sync '$rclone_remote' $work/out" ;;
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

# One measured run of a client; prints "wall cpu rss_kib".
measure() {
  settle
  /usr/bin/time -v -o "$work/time.txt" bash -c "$(client_command "$1")" >"$work/client.log" 2>&1 ||
    { echo "$1 failed:" >&2; tail -20 "$work/client.log" >&2; exit 1; }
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

# The 1% changes (512 new bytes and one more, an hour later) and the 1% deletions.
apply_changes() {
  /usr/bin/python3 - "$upload/tree" "$work/changes" <<'PY'
import os, sys
root = sys.argv[1]
for line in open(sys.argv[2]):
    what, name = line.split(" ", 1)
    path = os.path.join(root, name.strip())
    if what == "delete":
        os.remove(path)
        continue
    when = int(os.stat(path).st_mtime) + 3600
    with open(path, "wb") as f:
        f.write(os.urandom(513))
    os.utime(path, (when, when))
PY
}

# "names bytes mtimes": whether the mirror holds the same names and bytes as the server, and
# how many of its files carry the server's time to the second.
compare() {
  /usr/bin/python3 - "$upload/tree" "$work/out" <<'PY'
import os, sys
def walk(root):
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            info = os.stat(path)
            found[os.path.relpath(path, root)] = (path, int(info.st_mtime))
    return found
server, mirror = walk(sys.argv[1]), walk(sys.argv[2])
names = set(server) == set(mirror)
same = sum(1 for n in server if n in mirror and
           open(server[n][0], "rb").read() == open(mirror[n][0], "rb").read())
times = sum(1 for n in server if n in mirror and server[n][1] == mirror[n][1])
print(f"names {'same' if names else 'differ'} bytes {same}/{len(server)} "
      f"mtimes {times}/{len(server)}")
PY
}

clients=${KIVO_BENCH_SYNC_CLIENTS:-kivoftp lftp rclone kivoftp-p4 lftp-p4 rclone-p4}
for round in $(seq "$rounds"); do
  for client in $clients; do
    rm -rf "$upload/tree" "$work/out"
    cp -a "$work/pristine" "$upload/tree"
    chmod -R a+rwX "$upload/tree"
    mkdir -p "$work/out"
    line=$(measure "$client")
    printf 'round %d %-12s %-10s wall %8ss cpu %8ss rss %8s KiB\n' "$round" sync-first "$client" $line
    apply_changes
    line=$(measure "$client")
    printf 'round %d %-12s %-10s wall %8ss cpu %8ss rss %8s KiB\n' "$round" sync-second "$client" $line
    printf 'round %d correct %-10s %s\n' "$round" "$client" "$(compare)"
  done
done

echo "tree: $tree_files files"

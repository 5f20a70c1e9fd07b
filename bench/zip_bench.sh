#!/usr/bin/env bash
# The zip component alone beside zip(1) and unzip(1): packing a generated tree of mixed files
# (text, random bytes, sparse data; small, medium and large files in nested folders) into an
# archive, and extracting the archive zip made. Each run is measured with /usr/bin/time -v: wall
# time and peak RSS. Prints the medians per tool and the ratios of the component to zip/unzip.
# The files live in memory (/dev/shm, or KIVO_BENCH_TMP) so that disk write-back does not decide
# the times.
# Usage: bench/zip_bench.sh [ROUNDS] [SIZE_MIB]
#   (defaults 3 and 256; KIVO_BUILD_DIR selects the build tree, default "build")
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$root/${KIVO_BUILD_DIR:-build}
rounds=${1:-3}
size_mib=${2:-256}
driver=$build_dir/bench/zip_driver
[[ -x $driver ]] || "$root/scripts/build.sh" "$build_dir" >/dev/null
for tool in /usr/bin/zip /usr/bin/unzip /usr/bin/time /usr/bin/python3; do
  [[ -x $tool ]] || { echo "zip_bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

scratch=${KIVO_BENCH_TMP:-/dev/shm}
[[ -d $scratch ]] || scratch=/tmp
work=$(mktemp -d "$scratch/kivoftp-zip-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The tree of mixed files (bench/make_tree.py).
/usr/bin/python3 "$root/bench/make_tree.py" "$work/tree" "$size_mib"

# The command line of one tool for one step.
tool_command() {
  case $1:$2 in
  kivoftp:zip) echo "$driver zip $work/tree $work/out.zip" ;;
  zip:zip) echo "cd $work && /usr/bin/zip -q -r $work/out.zip tree" ;;
  kivoftp:unzip) echo "$driver unzip $work/reference.zip $work/extracted" ;;
  unzip:unzip) echo "/usr/bin/unzip -q $work/reference.zip -d $work/extracted" ;;
  esac
}

# Runs one measured step; prints "wall rss_kib".
measure() {
  rm -rf "$work/out.zip" "$work/extracted"
  /usr/bin/time -v -o "$work/time.txt" bash -c "$(tool_command "$1" "$2")" >"$work/tool.log" 2>&1 ||
    { echo "$1 $2 failed:" >&2; cat "$work/tool.log" >&2; exit 1; }
  /usr/bin/python3 - "$work/time.txt" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
def field(name):
    return re.search(re.escape(name) + r": (.+)", text).group(1).strip()
wall = field("Elapsed (wall clock) time (h:mm:ss or m:ss)").split(":")
seconds = sum(float(part) * 60 ** i for i, part in enumerate(reversed(wall)))
print(f"{seconds:.3f} {field('Maximum resident set size (kbytes)')}")
PY
}

# The archive both extractors read, and a check that each packer and extractor is faithful.
(cd "$work" && /usr/bin/zip -q -r reference.zip tree)
"$driver" zip "$work/tree" "$work/check.zip"
/usr/bin/unzip -q "$work/check.zip" -d "$work/check-unzip"
diff -r "$work/tree" "$work/check-unzip/tree" >/dev/null || { echo "zip_bench: unzip of the component's archive differs" >&2; exit 1; }
"$driver" unzip "$work/reference.zip" "$work/check-driver"
diff -r "$work/tree" "$work/check-driver/tree" >/dev/null || { echo "zip_bench: the component's extraction differs" >&2; exit 1; }
rm -rf "$work/check.zip" "$work/check-unzip" "$work/check-driver"

results=$work/results.txt
: >"$results"
for round in $(seq "$rounds"); do
  for step in zip:kivoftp zip:zip unzip:kivoftp unzip:unzip; do
    line=$(measure "${step#*:}" "${step%%:*}")
    [[ ${step%%:*} == zip ]] && line="$line $(stat -c %s "$work/out.zip")" || line="$line 0"
    echo "$step $line" >>"$results"
    printf 'round %d %-14s wall %7ss rss %8s KiB\n' "$round" "$step" ${line% *}
  done
done

/usr/bin/python3 - "$results" "$size_mib" <<'PY'
import statistics, sys
table = {}
for line in open(sys.argv[1]):
    step, wall, rss, size = line.split()
    table.setdefault(step, []).append((float(wall), int(rss), int(size)))
def median(step, i):
    return statistics.median(r[i] for r in table[step])
for step, tool, peer in (("zip", "kivoftp", "zip"), ("unzip", "kivoftp", "unzip")):
    print(f"\n{step} of a {sys.argv[2]} MiB tree (medians):")
    for who in (tool, peer):
        key = f"{step}:{who}"
        extra = f"  archive {median(key, 2) / 2**20:6.1f} MiB" if step == "zip" else ""
        print(f"  {who:8s} wall {median(key, 0):7.3f} s  peak rss {median(key, 1) / 1024:7.1f} MiB{extra}")
    mine, theirs = f"{step}:{tool}", f"{step}:{peer}"
    print(f"  ratio kivoftp/{peer}: time x{median(mine, 0) / median(theirs, 0):.2f}  "
          f"peak rss x{median(mine, 1) / median(theirs, 1):.2f}")
PY

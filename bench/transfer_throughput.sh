#!/usr/bin/env bash
# Throughput of a 1 GiB binary download and upload on loopback against a local vsftpd: the
# library (transfer_bench, blocking and event-driven) beside curl and lftp, in interleaved
# rounds. Three directions: "get" downloads into a file, "get-null" downloads to /dev/null
# (the library discards the bytes as they arrive, curl and lftp write them to /dev/null), "put"
# uploads from a file. Each run is measured: wall time, CPU time (user + sys, with GNU time's
# 10 ms resolution) and peak RSS. Prints the medians per client and the ratios to curl.
# The server's files and the local files live in memory (/dev/shm, or KIVO_BENCH_TMP) so that
# disk write-back does not decide the times.
# With "tls" the server requires explicit TLS on the control and data connections (with TLS
# session reuse, vsftpd's default) and every client uses it, trusting the server's certificate;
# curl and lftp are held to the cipher the library negotiates (printed first).
# kivoftp and kivoftp-event copy the bytes through user memory (the default); kivoftp-zc moves
# them zero-copy (ZeroCopy: splice into the file, sendfile from it; under TLS it copies too, and
# a download to /dev/null is an in-memory target that always copies).
# Usage: bench/transfer_throughput.sh [ROUNDS] [SIZE_MIB] [tls]
#   (defaults 5, 1024 and clear; KIVO_BUILD_DIR selects the build tree, default "build")
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$root/${KIVO_BUILD_DIR:-build}
rounds=${1:-5}
size_mib=${2:-1024}
tls=
[[ ${3:-} == tls ]] && tls=yes
bench=$build_dir/bench/transfer_bench
[[ -x $bench ]] || "$root/scripts/build.sh" "$build_dir" >/dev/null
for tool in curl lftp /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "transfer_throughput: $tool is missing" >&2; exit 1; }
done

. "$root/bench/serve.sh"
scratch=${KIVO_BENCH_TMP:-/dev/shm}
[[ -d $scratch ]] || scratch=/tmp
bench_scratch throughput "$scratch"
bench_serve transfer_throughput env TMPDIR="$scratch" "$bench" ${tls:+--tls}
read -r host port user password server_root ca_file <"$work/endpoint"

# Under TLS each client's own options; curl and lftp take the cipher the library (OpenSSL's
# defaults, as openssl s_client has them) negotiates with this server.
kivoftp_tls= curl_tls= lftp_tls=
if [[ -n $tls ]]; then
  negotiated=$(openssl s_client -starttls ftp -connect "$host:$port" -CAfile "$ca_file" \
    </dev/null 2>/dev/null | sed -n 's/^New, \(.*\), Cipher is \(.*\)$/\1 \2/p' | head -1)
  read -r protocol cipher <<<"$negotiated"
  case $cipher in
  TLS_AES_256_GCM_SHA384) gnutls_cipher=AES-256-GCM ;;
  TLS_AES_128_GCM_SHA256) gnutls_cipher=AES-128-GCM ;;
  TLS_CHACHA20_POLY1305_SHA256) gnutls_cipher=CHACHA20-POLY1305 ;;
  *) echo "transfer_throughput: unexpected cipher '$negotiated'" >&2; exit 1 ;;
  esac
  echo "explicit TLS: $protocol $cipher"
  # The kernel's TLS record layer needs the "tls" upper-layer protocol.
  ulp=$(cat /proc/sys/net/ipv4/tcp_available_ulp 2>/dev/null || echo "unknown")
  if [[ " $ulp " == *" tls "* ]]; then
    echo "kernel TLS: offered (tcp_available_ulp: $ulp), not used: the library's TLS runs over a BIO of its own, so OpenSSL keeps the record layer"
  else
    echo "kernel TLS: not offered by this kernel (tcp_available_ulp: $ulp), so OpenSSL keeps the record layer in every client"
  fi
  kivoftp_tls="--tls $ca_file"
  curl_tls="--ssl-reqd --cacert $ca_file --tls13-ciphers $cipher"
  lftp_tls="set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ssl:ca-file $ca_file; set ssl:priority NORMAL:-CIPHER-ALL:+$gnutls_cipher:-VERS-ALL:+VERS-TLS1.3;"
fi

# The file to download lives in the server's upload directory; the one to upload locally.
remote_dir=$server_root/upload
size_bytes=$((size_mib * 1024 * 1024))
head -c "$size_bytes" /dev/urandom >"$remote_dir/big.bin"
chmod 0666 "$remote_dir/big.bin"
cp "$remote_dir/big.bin" "$work/source.bin"
expected=$(sha256sum <"$work/source.bin" | cut -d' ' -f1)
url=ftp://$user:$password@$host:$port

# The command line of one client for one direction; the downloaded file is $work/out.bin.
# A download to /dev/null prints the count of bytes that arrived where the client can tell.
client_command() {
  local client=$1 direction=$2
  case $client:$direction in
  kivoftp:get) echo "$bench get $host $port $user $password /upload/big.bin $work/out.bin $kivoftp_tls" ;;
  kivoftp-event:get) echo "$bench get $host $port $user $password /upload/big.bin $work/out.bin --event $kivoftp_tls" ;;
  kivoftp:get-null) echo "$bench get $host $port $user $password /upload/big.bin - $kivoftp_tls" ;;
  kivoftp-event:get-null) echo "$bench get $host $port $user $password /upload/big.bin - --event $kivoftp_tls" ;;
  curl:get-null) echo "curl -sS $curl_tls -o /dev/null -w '%{size_download} bytes\n' $url/upload/big.bin" ;;
  lftp:get-null) echo "lftp -u $user,$password -p $port -e '$lftp_tls set ftp:passive-mode on; set cmd:fail-exit yes; set xfer:clobber on; get /upload/big.bin -o /dev/null; bye' $host" ;;
  curl:get) echo "curl -sS $curl_tls -o $work/out.bin $url/upload/big.bin" ;;
  lftp:get) echo "lftp -u $user,$password -p $port -e '$lftp_tls set ftp:passive-mode on; set cmd:fail-exit yes; get /upload/big.bin -o $work/out.bin; bye' $host" ;;
  kivoftp-zc:get) echo "$bench get $host $port $user $password /upload/big.bin $work/out.bin --zero-copy $kivoftp_tls" ;;
  kivoftp-zc:get-null) echo "$bench get $host $port $user $password /upload/big.bin - --zero-copy $kivoftp_tls" ;;
  kivoftp-zc:put) echo "$bench put $host $port $user $password $work/source.bin /upload/up.bin --zero-copy $kivoftp_tls" ;;
  kivoftp:put) echo "$bench put $host $port $user $password $work/source.bin /upload/up.bin $kivoftp_tls" ;;
  kivoftp-event:put) echo "$bench put $host $port $user $password $work/source.bin /upload/up.bin --event $kivoftp_tls" ;;
  curl:put) echo "curl -sS $curl_tls -T $work/source.bin $url/upload/up.bin" ;;
  lftp:put) echo "lftp -u $user,$password -p $port -e '$lftp_tls set ftp:passive-mode on; set cmd:fail-exit yes; put $work/source.bin -o /upload/up.bin; bye' $host" ;;
  esac
}

# Runs one measured transfer; prints "wall cpu rss_kib" and checks the bytes that arrived.
measure() {
  local client=$1 direction=$2
  rm -f "$work/out.bin" "$remote_dir/up.bin"
  # GNU time gives CPU time and peak RSS (the client's own: time itself is small, where a
  # Python parent would lend the client its RSS); the wall clock is read to the microsecond.
  local start=$EPOCHREALTIME
  /usr/bin/time -f '%U %S %M' -o "$work/time.txt" bash -c "$(client_command "$client" "$direction")" \
    >"$work/client.log" 2>&1 || { echo "$client $direction failed:" >&2; cat "$work/client.log" >&2; exit 1; }
  local end=$EPOCHREALTIME
  if [[ $direction == get-null ]]; then
    # lftp does not say how much it wrote to /dev/null: its exit status has to do.
    if [[ $client != lftp ]] && ! grep -qx "$size_bytes bytes" "$work/client.log"; then
      echo "$client $direction: not all bytes arrived:" >&2
      cat "$work/client.log" >&2
      exit 1
    fi
  else
    local arrived=$work/out.bin
    [[ $direction == put ]] && arrived=$remote_dir/up.bin
    [[ $(sha256sum <"$arrived" | cut -d' ' -f1) == "$expected" ]] ||
      { echo "$client $direction: the bytes differ" >&2; exit 1; }
  fi
  read -r user_s sys_s rss_kib <"$work/time.txt"
  /usr/bin/python3 -c "print(f'{$end - $start:.4f} {$user_s + $sys_s:.2f} $rss_kib')"
}

clients=(kivoftp kivoftp-event kivoftp-zc curl lftp)
results=$work/results.txt
: >"$results"
for round in $(seq "$rounds"); do
  for direction in get get-null put; do
    for client in "${clients[@]}"; do
      line=$(measure "$client" "$direction")
      echo "$direction $client $line" >>"$results"
      printf 'round %d %-8s %-14s wall %7ss cpu %7ss rss %8s KiB\n' "$round" "$direction" "$client" $line
    done
  done
done

/usr/bin/python3 - "$results" "$size_mib" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
gib = int(sys.argv[2]) / 1024
table = {}
for direction, client, wall, cpu, rss in rows:
    table.setdefault((direction, client), []).append((float(wall), float(cpu), int(rss)))
for direction in ("get", "get-null", "put"):
    print(f"\n{direction} of {sys.argv[2]} MiB (medians):")
    base = table[(direction, "curl")]
    base_wall = statistics.median(r[0] for r in base)
    base_cpu = statistics.median(r[1] for r in base)
    for client in ("kivoftp", "kivoftp-event", "kivoftp-zc", "curl", "lftp"):
        runs = table[(direction, client)]
        wall = statistics.median(r[0] for r in runs)
        cpu = statistics.median(r[1] for r in runs)
        rss = max(r[2] for r in runs)
        print(f"  {client:14s} {gib * 1024 / wall:8.0f} MiB/s  cpu {cpu / gib:6.3f} s/GiB  "
              f"peak rss {rss / 1024:6.1f} MiB  throughput x{base_wall / wall:5.2f} curl  "
              f"cpu x{cpu / base_cpu:5.2f} curl")
PY

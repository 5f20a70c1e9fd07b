#!/usr/bin/env bash
# The demo: builds the kivoftp tool (and only it), starts a local pyftpdlib server with a few
# sample files and runs the tool against it (login, pwd, mkdir, mv, rm, rmdir, raw commands,
# failures with their messages and exit statuses, a listing, downloads and uploads, a whole
# tree uploaded and downloaded again, and a shell session read from a pipe), then an
# explicit-TLS session against a second pyftpdlib with a certificate of its own.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$root/${KIVO_BUILD_DIR:-build-demo}

"$root/scripts/setup.sh" demo
cmake -S "$root" -B "$build_dir" -G Ninja -DKIVO_BUILD_TESTS=OFF -DKIVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target kivoftp_cli >/dev/null
kivoftp=$build_dir/tools/kivoftp/kivoftp

work=$(mktemp -d /tmp/kivoftp-demo-XXXXXX)
server_pid=
tls_server_pid=
cleanup() {
  for pid in $server_pid $tls_server_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root/docs"
echo "Welcome to the kivoftp demo server." >"$work/root/README.txt"
printf 'alpha\nbeta\ngamma\n' >"$work/root/docs/letters.txt"
head -c 4096 /dev/urandom >"$work/root/docs/random.bin"
umask 077
printf 'demo-password\n' >"$work/password"

# Waits for a server's port file; the port.
await_port() {
  for _ in $(seq 100); do
    [[ -s $1 ]] && break
    sleep 0.1
  done
  [[ -s $1 ]] || { echo "demo: the FTP server did not start" >&2; cat "$2" >&2; exit 1; }
  cat "$1"
}

KIVO_FTP_PASSWORD=demo-password /usr/bin/python3 "$root/scripts/pyftpd_server.py" \
  --root "$work/root" --user demo --port-file "$work/port" 2>"$work/server.log" &
server_pid=$!
port=$(await_port "$work/port" "$work/server.log")
url="ftp://demo@127.0.0.1:$port/"
login=(--password-file "$work/password")

run() {
  echo
  echo "\$ kivoftp $*"
  "$kivoftp" "$@"
}

echo "pyftpdlib serves $work/root on 127.0.0.1:$port (user demo)."
run "${login[@]}" pwd "$url"
run "${login[@]}" pwd "${url}docs"
run "${login[@]}" mkdir "$url" reports
run "${login[@]}" mv "$url" README.txt reports/README.txt
run "${login[@]}" quote "${url}reports" "STAT ."
run "${login[@]}" rm "${url}reports" README.txt
run "${login[@]}" rmdir "$url" reports
run "${login[@]}" quote "$url" SYST "HELP" "STAT"
echo
echo "\$ kivoftp --trace quote $url NOOP    (control traffic on stderr, password masked)"
"$kivoftp" "${login[@]}" --trace quote "$url" NOOP
echo
echo "\$ kivoftp --timeout 0 pwd ${url}docs    (event-driven engine)"
"$kivoftp" "${login[@]}" --timeout 0 pwd "${url}docs"
# Failures name what failed and why, then the library's code; the exit status tells the kind.
expect_failure() {
  local expected=$1
  shift
  echo
  echo "\$ kivoftp $*    (fails with exit status $expected)"
  local status=0
  "$kivoftp" "$@" || status=$?
  if [[ $status -ne $expected ]]; then
    echo "demo: expected exit status $expected, got $status" >&2
    exit 1
  fi
}
expect_failure 6 "${login[@]}" rm "${url}missing.txt"
expect_failure 4 pwd "ftp://127.0.0.1:1/"
printf 'wrong\n' >"$work/wrong-password"
expect_failure 5 --password-file "$work/wrong-password" pwd "$url"
run "${login[@]}" ls "${url}docs"
run "${login[@]}" ls --raw "${url}docs"
mkdir -p "$work/local"
cd "$work/local"
run "${login[@]}" get "${url}docs/random.bin"
cmp "$work/local/random.bin" "$work/root/docs/random.bin"
echo "(random.bin downloaded byte for byte)"
run "${login[@]}" get "${url}docs/letters.txt" -o -
head -c 1000 "$work/root/docs/random.bin" >"$work/local/partial.bin"
run "${login[@]}" get "${url}docs/random.bin" -o partial.bin --resume
cmp "$work/local/partial.bin" "$work/root/docs/random.bin"
echo "(partial.bin completed from byte 1000)"
printf 'uploaded by the demo\n' >"$work/local/upload.txt"
run "${login[@]}" put upload.txt "${url}docs/"
run "${login[@]}" --timeout 0 put --append upload.txt "${url}docs/upload.txt"
run "${login[@]}" put --unique upload.txt "$url"
run "${login[@]}" --active ls "$url"
echo
echo "\$ kivoftp get ${url}docs/..    (a name that would leave the current directory is refused)"
if "$kivoftp" "${login[@]}" get "${url}docs/.."; then
  echo "demo: expected a refusal" >&2
  exit 1
fi
mkdir -p "$work/tree/photos/2024" "$work/tree/notes" "$work/tree/empty"
head -c 20000 /dev/urandom >"$work/tree/photos/2024/beach.jpg"
head -c 30000 /dev/urandom >"$work/tree/photos/2024/city night.jpg"
printf 'shopping\n' >"$work/tree/notes/list.txt"
printf 'top\n' >"$work/tree/index.txt"
run "${login[@]}" mkdir "$url" backup
run "${login[@]}" mput "${url}backup/" '*' -C "$work/tree"
run "${login[@]}" mget "${url}backup/" '*' -d "$work/restored"
diff -r "$work/tree" "$work/restored"
echo "(the tree came back equal, its empty directory included)"
run "${login[@]}" mget "${url}backup/" '*.txt' 'photos/2024/*.jpg' -d "$work/picked"
run "${login[@]}" --json ls "${url}docs"
echo
echo "\$ printf 'cd docs\\nls\\nget letters.txt from-shell.txt\\npwd\\n' | kivoftp shell $url"
printf 'cd docs\nls\nget letters.txt from-shell.txt\npwd\n' | "$kivoftp" "${login[@]}" shell "$url"
cmp "$work/local/from-shell.txt" "$work/root/docs/letters.txt"
cd "$root"

# Explicit TLS: a second server that refuses the clear, with a certificate made here for
# 127.0.0.1; the client trusts it by --ca-file.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/tls-key.pem" -out "$work/tls-cert.pem" 2>/dev/null
cat "$work/tls-cert.pem" "$work/tls-key.pem" >"$work/tls-server.pem"
KIVO_FTP_PASSWORD=demo-password /usr/bin/python3 "$root/scripts/pyftpd_server.py" \
  --root "$work/root" --user demo --port-file "$work/tls-port" \
  --tls-cert "$work/tls-server.pem" --tls-required 2>"$work/tls-server.log" &
tls_server_pid=$!
tls_port=$(await_port "$work/tls-port" "$work/tls-server.log")
tls_url="ftp://demo@127.0.0.1:$tls_port/"
tls=(--tls explicit --ca-file "$work/tls-cert.pem")
echo
echo "pyftpdlib with explicit TLS (required) on 127.0.0.1:$tls_port; its certificate is"
echo "$work/tls-cert.pem."
echo
echo "\$ kivoftp --tls explicit --ca-file tls-cert.pem --trace pwd $tls_url"
"$kivoftp" "${login[@]}" "${tls[@]}" --trace pwd "$tls_url"
cd "$work/local"
run "${login[@]}" "${tls[@]}" put random.bin "${tls_url}docs/secure.bin"
run "${login[@]}" "${tls[@]}" --active get "${tls_url}docs/secure.bin" -o secure.bin
cmp "$work/local/secure.bin" "$work/root/docs/random.bin"
echo "(secure.bin went up and came back byte for byte over protected data connections)"
run "${login[@]}" "${tls[@]}" ls "${tls_url}docs"
cd "$root"
echo
echo "\$ kivoftp --tls explicit ls ${tls_url}    (no --ca-file: the certificate is refused)"
if "$kivoftp" "${login[@]}" --tls explicit ls "$tls_url"; then
  echo "demo: expected the certificate to be refused" >&2
  exit 1
fi
echo
echo "\$ kivoftp ls ${tls_url}    (in the clear: the server refuses)"
if "$kivoftp" "${login[@]}" ls "$tls_url"; then
  echo "demo: expected a refusal in the clear" >&2
  exit 1
fi
echo
echo "Server-side tree after the demo:"
(cd "$work/root" && find . | sort)

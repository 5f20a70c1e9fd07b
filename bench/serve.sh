# Sourced by the comparison scripts: their scratch directory and the server that a bench
# program's "--serve FILE" mode runs, both gone when the script exits.
#   bench_scratch NAME [BASE]    work := a new directory BASE/kivoftp-NAME-XXXXXX (BASE: /tmp)
#   bench_serve NAME COMMAND...  starts "COMMAND... --serve $work/endpoint" and waits until it
#                                has written its endpoint line (the script reads it)

work=
server_pid=
bench_cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  [[ -z $work ]] || rm -rf "$work"
}
trap bench_cleanup EXIT

bench_scratch() {
  work=$(mktemp -d "${2:-/tmp}/kivoftp-$1-XXXXXX")
}

bench_serve() {
  local name=$1
  shift
  "$@" --serve "$work/endpoint" &
  server_pid=$!
  for _ in $(seq 200); do
    [[ -s $work/endpoint ]] && return 0
    sleep 0.05
  done
  echo "$name: the server did not start" >&2
  exit 1
}

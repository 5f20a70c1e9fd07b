# shellcheck shell=bash
# Sourced by the package tests: sets refused_port to a port of 127.0.0.1 where a connection is
# refused, for as long as the sourcing shell runs. A socket stays bound there without
# listening: a port merely found free could meanwhile be given to a connection of this machine
# as its local port, and a connection to a free port of the ephemeral range may even be given
# that very port and connect to itself.
coproc refused_port_holder {
  exec python3 -c '
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
sys.stdin.read()'
}
read -r refused_port <&"${refused_port_holder[0]}"
[[ -n $refused_port ]] || { echo "package test: no port to hold" >&2; exit 1; }

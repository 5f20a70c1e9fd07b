#!/usr/bin/env bash
# Installs what the comparison scripts in bench/ need beyond the tests' packages: iperf3 (the
# single-stream baseline of many_sessions.sh) and GNU time (the wall time, CPU time and peak
# RSS of the scripts). Returns at once when everything is present.
set -euo pipefail

exec "$(dirname "${BASH_SOURCE[0]}")/setup.sh" bench

#!/usr/bin/env bash
# The build refuses an include that points up the layers: in a copy of the tree, each case adds
# one such include to a file and its object must fail to compile, while the same file without
# it compiles.
# Usage: upward_include.sh SOURCE_DIR
set -euo pipefail

source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

copy=$scratch/tree
mkdir -p "$copy"
cp -r "$source_dir"/{CMakeLists.txt,cmake,include,src,tools,examples,docs} "$copy"/
cmake -S "$copy" -B "$scratch/build" -G Ninja -DKIVO_BUILD_TESTS=OFF -DKIVO_BUILD_BENCH=OFF \
  >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; exit 1; }

# file (in the copy), its object target, the include that reaches up
cases=(
  "src/session/Pipeline.cpp|src/CMakeFiles/kivo_session.dir/session/Pipeline.cpp.o|host/FtpImpl.h"
  "src/transport/EventLoop.cpp|src/CMakeFiles/kivo_transport.dir/transport/EventLoop.cpp.o|session/Reply.h"
  "src/transfer/TransferData.cpp|src/CMakeFiles/kivo_transfer.dir/transfer/TransferData.cpp.o|security/LoginOperation.h"
  "src/host/Ftp.cpp|src/CMakeFiles/kivo_host.dir/host/Ftp.cpp.o|multi/MultiGet.h"
  "src/multi/Names.cpp|src/CMakeFiles/kivo_multi.dir/multi/Names.cpp.o|client/Session.h"
  "tools/kivoftp/PathForms.cpp|tools/kivoftp/CMakeFiles/kivoftp_cli_core.dir/PathForms.cpp.o|transfer/ReplySizes.h"
)

status=0
for entry in "${cases[@]}"; do
  IFS='|' read -r file object header <<<"$entry"
  if ! ninja -C "$scratch/build" "$object" >"$scratch/build.log" 2>&1; then
    echo "FAIL: $file does not compile as it is:"; cat "$scratch/build.log"; status=1; continue
  fi
  cp "$copy/$file" "$scratch/original"
  printf '#include "%s"\n' "$header" | cat - "$scratch/original" >"$copy/$file"
  if ninja -C "$scratch/build" "$object" >"$scratch/build.log" 2>&1; then
    echo "FAIL: $file compiles with #include \"$header\""; status=1
  elif ! grep -q "$header: No such file" "$scratch/build.log"; then
    echo "FAIL: $file with #include \"$header\" failed for another reason:"; cat "$scratch/build.log"
    status=1
  else
    echo "ok: $file cannot include $header"
  fi
  cp "$scratch/original" "$copy/$file"
done
exit $status

#!/usr/bin/env bash
# Builds the tool, generates a small synthetic host with some damage in
# ./demo/sysdat, and runs the everyday cycle on it: check, repair, check. The
# host's Shift-JIS output is shown as UTF-8.
#   bash tools/demo.sh            the cycle on ./demo
#   bash tools/demo.sh OPTION...  that one command on a fresh demo host instead
#   bash tools/demo.sh --image    the cycle on the host written into
#                                 ./demo/host.hdi, a PC-98 hard-disk image
#   JOBS=N  build with N jobs at once (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/demo -DTAVORIN_TESTS=OFF >/dev/null
cmake --build build/demo -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" --target tavorin make_host
rm -rf demo
mkdir -p demo
build/demo/make_host demo
tavorin=$PWD/build/demo/tavorin
cd demo

# Runs one command, its output shown as UTF-8; prints and returns its status.
run() {
  local status=0
  echo "\$ tavorin $*"
  "$tavorin" "$@" > output.sjis 2> output.err || status=$?
  iconv -f CP932 -t UTF-8 output.sjis
  cat output.err
  echo "exit status: $status"
  echo
  return "$status"
}

where=()
if [ "${1:-}" = --image ]; then
  bash ../tools/make_image.sh . host.hdi
  rm -rf sysdat
  where=(--image host.hdi)
  shift
fi
if [ $# -gt 0 ]; then
  run "${where[@]}" "$@"
  exit
fi
run "${where[@]}" -CHK || true
for repair in -RBC -RFC -RMC; do run "${where[@]}" -q -v "$repair"; done
run "${where[@]}" -CHK

#!/usr/bin/env bash
# Builds the tool, generates a small synthetic host with some damage in
# ./demo/sysdat, and repairs its boards, showing the Shift-JIS output as UTF-8.
#
#   bash tools/demo.sh [OPTION]   the option on ./demo (default -RBC)
#   bash tools/demo.sh --image    the host written into ./demo/host.hdi, a PC-98
#                                 hard-disk image: a check, the repairs it names
#                                 (the last lines of each), and a second check
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/plain -DTAVORIN_TESTS=OFF >/dev/null
cmake --build build/plain -j "$(nproc 2>/dev/null || echo 2)" --target tavorin make_host
rm -rf demo
mkdir -p demo
build/plain/make_host demo
cd demo
if [ "${1:-}" = --image ]; then
  bash ../tools/make_image.sh . host.hdi
  rm -rf sysdat
  status=0
  for option in -CHK -RBC -RFC -RMC -CHK; do
    echo "== tavorin --image host.hdi $option"
    status=0
    ../build/plain/tavorin --image host.hdi "$option" > output.sjis || status=$?
    iconv -f CP932 -t UTF-8 output.sjis | tail -n 4
    echo "exit status: $status"
  done
  exit "$status"
fi
status=0
../build/plain/tavorin "${1:--RBC}" > output.sjis || status=$?
iconv -f CP932 -t UTF-8 output.sjis
echo "exit status: $status"
exit "$status"

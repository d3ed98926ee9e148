#!/usr/bin/env bash
# Builds the tool, generates a small synthetic host with some damage in
# ./demo/sysdat, and repairs its boards, showing the Shift-JIS output as UTF-8.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/plain -DTAVORIN_TESTS=OFF >/dev/null
cmake --build build/plain -j "$(nproc 2>/dev/null || echo 2)" --target tavorin make_host
rm -rf demo
mkdir -p demo
build/plain/make_host demo
cd demo
status=0
../build/plain/tavorin "${1:--RBC}" > output.sjis || status=$?
iconv -f CP932 -t UTF-8 output.sjis
echo "exit status: $status"
exit "$status"

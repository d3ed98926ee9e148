#!/usr/bin/env bash
# Builds the tool and its tests twice, plainly and with the address and
# undefined-behaviour sanitizers, and runs every test in both builds.
#   JOBS=N  build and test with N jobs at once (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
for variant in plain sanitize; do
  dir="build/$variant"
  flag=OFF
  [ "$variant" = sanitize ] && flag=ON
  type=RelWithDebInfo
  [ "$variant" = sanitize ] && type=Debug
  cmake -S . -B "$dir" -DTAVORIN_TESTS=ON -DTAVORIN_SANITIZE="$flag" -DCMAKE_BUILD_TYPE="$type" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests ($variant build)"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
done

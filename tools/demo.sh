#!/usr/bin/env bash
# Generates a small synthetic host with some damage in ./demo/sysdat and runs
# the everyday cycle on it: check, repair, check, each quiet, so that every
# command ends with its summary line. The host's Shift-JIS output is shown as
# UTF-8. It uses tavorin and tavorin-make-host where they are installed (on
# PATH), else the programs of an earlier build (build/release, build/plain,
# build/demo), else builds them into build/demo without the tests.
#   bash tools/demo.sh            the cycle on ./demo
#   bash tools/demo.sh OPTION...  that one command on a fresh demo host instead
#   bash tools/demo.sh --image    the cycle on the host written into
#                                 ./demo/host.hdi, a PC-98 hard-disk image
#   JOBS=N  build with N jobs at once (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."

# The pair of programs: an installed one, else a built one, else a new build.
find_programs() {
  if command -v tavorin >/dev/null 2>&1 && command -v tavorin-make-host >/dev/null 2>&1; then
    tavorin=$(command -v tavorin)
    make_host=$(command -v tavorin-make-host)
    return
  fi
  local build
  for build in build/release build/plain build/demo; do
    if [ -x "$build/tavorin" ] && [ -x "$build/make_host" ]; then
      tavorin=$PWD/$build/tavorin
      make_host=$PWD/$build/make_host
      return
    fi
  done
  cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DTAVORIN_TESTS=OFF >/dev/null
  cmake --build build/demo -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" --target tavorin make_host
  tavorin=$PWD/build/demo/tavorin
  make_host=$PWD/build/demo/make_host
}

find_programs
echo "using $tavorin"
rm -rf demo
"$make_host" demo
cd demo

# Runs one command, its output shown as UTF-8; prints and returns its status.
run() {
  local status=0
  echo "\$ tavorin $*"
  "$tavorin" --charset utf-8 "$@" || status=$?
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
run "${where[@]}" -q -v -CHK || true
for repair in -RBC -RFC -RMC; do run "${where[@]}" -q -v "$repair"; done
run "${where[@]}" -q -v -CHK

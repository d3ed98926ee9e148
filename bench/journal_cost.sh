#!/usr/bin/env bash
# The cost of the rollback journal on one run's writes: runs one command on a
# large synthetic host under strace, keeps the writes it made, and replays
# them on fresh copies of the host, straight to the files with a sync of each
# file written, and through the journal (bench/journal_replay.cc). Run by
# hand; it is not part of CI.
#
#   bash bench/journal_cost.sh [COMMAND]     default -RBC
#
# HEADERS (1000000), RUNS (3), HELD_BYTES (the journal's default), BENCH_BUILD
# (build/bench) and BENCH_WORK (a new temporary directory) through the
# environment.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build/bench}
command=${1:--RBC}
headers=${HEADERS:-1000000}
runs=${RUNS:-3}
work=${BENCH_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/tavorin-journal.XXXXXX")}
[ -n "${BENCH_WORK:-}" ] || trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVORIN_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target tavorin make_host tavorin_core >/dev/null
"${CXX:-c++}" -O2 -std=c++20 -I"$root/src" -o "$build/journal_replay" \
  "$root/bench/journal_replay.cc" "$build/libtavorin_core.a"

# A BENCH_WORK kept from an earlier run of the same command keeps its host.
if [ ! -f "$work/trace" ]; then
  "$build/make_host" "$work/master" --headers "$headers" --files $((headers / 10)) \
    --mails "$headers" --users 999 --log 65535 --seed 1 >&2
  cp -r "$work/master" "$work/after"
  (cd "$work/after" && strace -f -y -e trace=pwrite64,pwritev -o "$work/trace" \
    "$build/tavorin" -q "$command" >/dev/null) || true
fi
# pwrite64(3</.../sysdat/(tw)bbst>, "..."..., 32768, 4096) = 32768
sed -n 's|^[0-9]* *pwrite64([0-9]*<[^>]*/sysdat/\([^>]*\)>, .*, \([0-9]*\), \([0-9]*\)) = [0-9]*$|\1 \3 \2|p' \
  "$work/trace" > "$work/writes"
echo "$(wc -l < "$work/writes") writes of $command" >&2
"$build/journal_replay" "$work/master/sysdat" "$work/after/sysdat" "$work" "$work/writes" "$runs"

#!/usr/bin/env bash
# Times every command of the tool on a large synthetic host: a Release build,
# one generated host, and a fresh copy of it before each command, so that no
# command sees what another one changed. Run by hand; it is not part of CI.
#
# Sizes and places can be changed through the environment:
#   HEADERS FILES MAILS USERS LOG_LINES SEED   the host (defaults below)
#   BENCH_BUILD                                build directory (build/bench)
#   BENCH_WORK                                 scratch directory (a new temporary one)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build/bench}
headers=${HEADERS:-1000000}
files=${FILES:-200000}
mails=${MAILS:-200000}
users=${USERS:-999}
log_lines=${LOG_LINES:-65535}
seed=${SEED:-1}
commands=(-RBC -MBI -RFC -RMC -MMU -CL10)

made_work=""
if [ -n "${BENCH_WORK:-}" ]; then
  work=$BENCH_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/tavorin-bench.XXXXXX")
  made_work=yes
fi
# The scratch hosts are large; remove only what this script made.
cleanup() {
  rm -rf "$work/master" "$work/run"
  if [ -n "$made_work" ]; then rmdir "$work"; fi
}
trap cleanup EXIT

echo "== building (Release) in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVORIN_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target tavorin make_host >/dev/null

now() { date +%s%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b - a) / 1e9 }'; }

summary="$build/bench-summary.txt"
{
  echo "tavorin benchmark, $(date '+%Y-%m-%d %H:%M'), $(uname -sm), $(nproc 2>/dev/null || echo '?') cpus"
  echo "host: $headers board headers, $files file-area headers, $mails mails, $users users," \
    "$log_lines log lines (seed $seed)"
} >"$summary"

rm -rf "$work/master" "$work/run"
start=$(now)
"$build/make_host" "$work/master" --headers "$headers" --files "$files" --mails "$mails" \
  --users "$users" --log "$log_lines" --seed "$seed"
stop=$(now)
printf '%-8s %8s s   %s\n' "make_host" "$(elapsed "$start" "$stop")" \
  "$(du -sh "$work/master/sysdat" | cut -f1) written" >>"$summary"

for command in "${commands[@]}"; do
  rm -rf "$work/run"
  cp -r "$work/master" "$work/run"
  sync
  echo "== $command"
  status=0
  start=$(now)
  (cd "$work/run" && "$build/tavorin" "$command" >"$work/run/stdout.sjis") || status=$?
  stop=$(now)
  lines=$(wc -l <"$work/run/stdout.sjis")
  note=""
  grep -q "not available" "$work/run/stdout.sjis" && note="(command not available yet)"
  printf '%-8s %8s s   status %d, %d output lines %s\n' "$command" "$(elapsed "$start" "$stop")" \
    "$status" "$lines" "$note" >>"$summary"
done

echo
cat "$summary"
echo "(summary kept in $summary)"

#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, address and undefined-behaviour
# sanitizers) and runs each of them for SECONDS seconds (default 60), starting
# from the seed hosts in fuzz/corpus. Prints per target its executions and
# findings, and exits non-zero on a finding; a finding's input is kept in
# build/fuzz/findings/TARGET/ until the next run of that target.
#   FUZZ_RUNS=N   run each target for N executions instead of for a time
#   FUZZ_JOBS=J   run J fuzzer processes at once (default 1)
#   FUZZ_WORKERS=W  split each target over W processes sharing its corpus; the
#                 executions are summed (with FUZZ_RUNS, each runs N/W of them)
#   FUZZ_TARGETS="RBC CHK"  run only these targets (default every one)
#   FUZZ_BUILD_DIR=DIR  build and keep corpora there (default build/fuzz)
#   JOBS=N        build with N jobs at once (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
runs=${FUZZ_RUNS:-}
jobs=${FUZZ_JOBS:-1}
workers=${FUZZ_WORKERS:-1}
dir=${FUZZ_BUILD_DIR:-build/fuzz}
# Absolute, so a target that changes its working directory still finds its
# corpus and writes its findings where this script looks for them.
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

need=()
command -v clang++ >/dev/null || need+=(clang)
[ -e "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null || echo /none)" ] ||
  need+=(libclang-rt-14-dev)
command -v cmake >/dev/null || need+=(cmake)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

CC=clang CXX=clang++ cmake -S . -B "$dir" -DTAVORIN_FUZZ=ON -DTAVORIN_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" >"$dir/build.log" 2>&1 || { cat "$dir/build.log"; exit 1; }

limit=(-max_total_time="$seconds")
[ -n "$runs" ] && limit=(-runs="$(((runs + workers - 1) / workers))")

# One fuzzer process: target, worker number. Its log ends with its statistics
# and its wall time in seconds.
run_worker() {
  local target=$1 worker=$2 name=${1#fuzz_} began
  local log="$dir/$name.$worker.log"
  began=$(date +%s)
  "$dir/$target" "${limit[@]}" -print_final_stats=1 -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$dir/findings/$name/" "$dir/corpus/$name" "$PWD/fuzz/corpus" \
    >"$log" 2>&1 || true
  echo "worker seconds: $(($(date +%s) - began))" >>"$log"
}

targets=$(cd "$dir" && find . -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sed 's|^\./||' | sort)
if [ -n "${FUZZ_TARGETS:-}" ]; then
  targets=$(for name in $FUZZ_TARGETS; do echo "fuzz_$name"; done)
  for target in $targets; do
    [ -x "$dir/$target" ] || { echo "no fuzz target $target" >&2; exit 2; }
  done
fi
start=$(date +%s)
running=0
for target in $targets; do
  name=${target#fuzz_}
  rm -rf "$dir/$name".*.log "$dir/findings/$name"
  mkdir -p "$dir/corpus/$name" "$dir/findings/$name"
  for worker in $(seq 1 "$workers"); do
    run_worker "$target" "$worker" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
      wait -n
      running=$((running - 1))
    fi
  done
done
wait

# Sums a statistic over the logs of a target's workers; empty when any worker
# ended without printing it.
sum_of() {
  local pattern=$1 total=0 value log
  shift
  for log in "$@"; do
    value=$(grep -o "$pattern [0-9]*" "$log" | tail -1 | awk '{print $NF}' || true)
    [ -n "$value" ] || return 0
    total=$((total + value))
  done
  echo "$total"
}

status=0
for target in $targets; do
  name=${target#fuzz_}
  logs=("$dir/$name".*.log)
  executions=$(sum_of 'stat::number_of_executed_units:' "${logs[@]}")
  longest=$(cat "${logs[@]}" | awk '/^worker seconds:/ && $3 > m {m = $3} END {print m + 0}')
  findings=$(find "$dir/findings/$name" -type f | wc -l)
  printf '%-6s %10s executions %3d findings %6d s\n' "$name" "${executions:-?}" "$findings" \
    "$longest"
  if [ "$findings" -ne 0 ] || [ -z "$executions" ]; then
    status=1
    tail -n 20 "${logs[@]}"
  fi
done
echo "fuzzing took $(($(date +%s) - start)) s ($(date -u '+%Y-%m-%d %H:%M UTC'))"
exit "$status"

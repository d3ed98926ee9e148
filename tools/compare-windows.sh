#!/usr/bin/env bash
# Runs the Linux binary and tavorin.exe under wine on copies of the same
# generated hosts, for several seeds and every command, and compares what they
# print, their exit status and every file they leave, byte for byte. Exits
# non-zero on the first difference.
#
# -MMU stamps the files with the clock: a pair of runs counts only when both
# ran in the same minute, and is repeated otherwise. KEEP=1 keeps the hosts
# and outputs in the temporary directory for a look afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${JOBS:-4}"
linux=build/plain
windows=build/windows
cmake -S . -B "$linux" >/dev/null
cmake --build "$linux" -j "$jobs" --target tavorin make_host
[ -f "$windows/tavorin.exe" ] || { echo "no $windows/tavorin.exe: run tools/test-windows.sh" >&2; exit 1; }

source tools/wine.sh

linux_bin="$PWD/$linux/tavorin"
make_host="$PWD/$linux/make_host"
windows_bin="$PWD/$windows/tavorin.exe"
work=$(mktemp -d "${TMPDIR:-/tmp}/tavorin-compare.XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

commands=(-MBI -RBC -RFC -RMC -CL5 -MMU "" -CL -XYZ)
# -CHK is compared once the binary knows it (an unknown option gives status 2).
mkdir -p "$work/probe"
probe=0
(cd "$work/probe" && "$linux_bin" -CHK >/dev/null 2>&1) || probe=$?
[ "$probe" -ne 2 ] && commands+=(-CHK)

# Seeds with their host sizes: the defaults, a larger host, a tiny one, and
# one that is damaged below.
hosts=(
  "1"
  "2 --headers 900 --files 200 --mails 500 --users 120 --log 400"
  "3 --headers 12 --files 5 --mails 6 --users 3 --log 7"
  "4 --headers 40 --files 10 --mails 20 --users 5 --log 20"
)

# The errors' side: a header file cut inside a record, another one missing.
damage() {
  truncate -s 1007 "$1/sysdat/(tw)bbst"
  truncate -s 333 "$1/sysdat/(tw)mail"
  rm "$1/sysdat/(tw)fswt"
}

# Runs one binary in a host directory: stdout to out.bin, the status to status.
run_in() {
  local dir=$1
  shift
  local status=0
  (cd "$dir" && "$@" >"$dir.out" 2>&1 </dev/null) || status=$?
  echo "$status" >"$dir.status"
}

# Runs both binaries on fresh copies of the host; false when the minute changed.
run_pair() {
  local host=$1 case=$2 option=$3
  local args=()
  [ -n "$option" ] && args=("$option")
  rm -rf "$case.linux" "$case.windows"
  cp -a "$host" "$case.linux"
  cp -a "$host" "$case.windows"
  local before after
  before=$(date +%Y%m%d%H%M)
  run_in "$case.linux" "$linux_bin" "${args[@]}"
  run_in "$case.windows" "$wine" "$windows_bin" "${args[@]}"
  after=$(date +%Y%m%d%H%M)
  [ "$before" = "$after" ]
}

failures=0
compared=0
for entry in "${hosts[@]}"; do
  read -r seed sizes <<<"$entry"
  host="$work/host-$seed"
  # shellcheck disable=SC2086
  "$make_host" "$host" --seed "$seed" $sizes >/dev/null
  [ "$seed" = 4 ] && damage "$host"
  for option in "${commands[@]}"; do
    name="seed $seed ${option:-(no option)}"
    case="$work/case-$seed${option:--usage}"
    tries=0
    until run_pair "$host" "$case" "$option"; do
      tries=$((tries + 1))
      [ "$tries" -lt 3 ] || { echo "FAIL $name: the minute changed on every try" >&2; exit 1; }
    done
    compared=$((compared + 1))
    differs=""
    cmp -s "$case.linux.status" "$case.windows.status" ||
      differs+=" status $(cat "$case.linux.status")/$(cat "$case.windows.status")"
    cmp -s "$case.linux.out" "$case.windows.out" || differs+=" stdout"
    diff -r -q "$case.linux" "$case.windows" >"$case.diff" || differs+=" files"
    if [ -n "$differs" ]; then
      echo "FAIL $name:$differs"
      [ -s "$case.diff" ] && sed 's/^/  /' "$case.diff"
      failures=$((failures + 1))
    else
      echo "same $name: status $(cat "$case.linux.status"), $(wc -c <"$case.linux.out") bytes printed"
    fi
  done
done

echo "$compared runs compared, $failures differ"
[ "$failures" -eq 0 ]

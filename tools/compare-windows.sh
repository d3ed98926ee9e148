#!/usr/bin/env bash
# Compares tavorin.exe under wine with the Linux binary on copies of the same
# generated hosts: what they print, their exit status and every file they
# leave, byte for byte (tools/compare-runs.sh). Exits non-zero on a difference.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
linux=build/plain
windows=build/windows
cmake -S . -B "$linux" >/dev/null
cmake --build "$linux" -j "$jobs" --target tavorin make_host
[ -f "$windows/tavorin.exe" ] || { echo "no $windows/tavorin.exe: run tools/test-windows.sh" >&2; exit 1; }
MAKE_HOST="$linux/make_host" bash tools/compare-runs.sh "$linux/tavorin" "$windows/tavorin.exe"

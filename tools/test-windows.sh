#!/usr/bin/env bash
# Cross-builds the tool and its tests for 64-bit Windows into build/windows,
# runs the whole test suite there under wine, and then compares the Windows
# binary with the Linux one on generated hosts. Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# The Linux build (for the comparison) needs what tools/setup.sh installs.
bash tools/setup.sh
packages=(g++-mingw-w64-x86-64 wine64 googletest)
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
dir=build/windows
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$jobs"

# Linked statically: tavorin.exe needs no DLL but the system's own.
extra=$(x86_64-w64-mingw32-objdump -p "$dir/tavorin.exe" | awk '/DLL Name:/ { print $3 }' |
  grep -viE '^(kernel32|msvcrt|advapi32|user32|ws2_32|shell32|ole32)\.dll$' || true)
[ -z "$extra" ] || { echo "tavorin.exe needs DLLs beside it: $extra" >&2; exit 1; }

source tools/wine.sh

echo "== tests (windows build, under wine)"
(cd "$dir" && "$wine" ./tavorin_tests.exe)

echo "== windows and linux binaries compared"
bash tools/compare-windows.sh

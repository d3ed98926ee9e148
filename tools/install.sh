#!/usr/bin/env bash
# Builds tavorin in Release mode and installs the program, its manual page and
# the host generator tavorin-make-host, without the tests (no GoogleTest
# needed). Installs cmake and g++ on a Debian
# machine when they are missing.
#   PREFIX=DIR  install into DIR/bin and DIR/share/man (default /usr/local when
#               it may be written, else ~/.local)
#   JOBS=N      build with N jobs at once (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for package in cmake g++ make; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

prefix=${PREFIX:-}
if [ -z "$prefix" ]; then
  if [ -w /usr/local/bin ]; then prefix=/usr/local; else prefix="$HOME/.local"; fi
fi
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVORIN_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" --target tavorin make_host
cmake --install "$build" --prefix "$prefix" >/dev/null
echo "installed $prefix/bin/tavorin, $prefix/bin/tavorin-make-host and $prefix/share/man/man1/tavorin.1"
case ":$PATH:" in
  *":$prefix/bin:"*) ;;
  *) echo "note: $prefix/bin is not on your PATH; run $prefix/bin/tavorin, or add it to PATH" ;;
esac

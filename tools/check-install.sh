#!/usr/bin/env bash
# Checks what a sysop installs: the manual page renders without a warning,
# tools/install.sh into a temporary prefix installs the program, its manual
# page and the host generator and nothing else, without building the tests,
# and the Debian package builds and holds the same three files.
# Installs groff and dpkg-dev (for the package's library dependencies) when
# they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v groff >/dev/null 2>&1 || missing+=(groff)
command -v dpkg-shlibdeps >/dev/null 2>&1 || missing+=(dpkg-dev)
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

fail() { echo "check-install: $*" >&2; exit 1; }

version=$(sed -n 's/^project(tavorin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project version in CMakeLists.txt"

echo "== manual page"
warnings=$(groff -man -ww -z doc/tavorin.1 2>&1)
[ -z "$warnings" ] || fail "groff warns about doc/tavorin.1: $warnings"
grep -q "^\.TH TAVORIN 1 .*\"tavorin $version\"" doc/tavorin.1 \
  || fail "doc/tavorin.1 does not name version $version"

echo "== tools/install.sh into a temporary prefix (no tests built)"
build=build/release
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
PREFIX="$prefix" bash tools/install.sh >/dev/null
[ ! -e "$build/tavorin_tests" ] || fail "installing built the tests"
files=$(cd "$prefix" && find . -type f | sort)
expected=$'./bin/tavorin\n./bin/tavorin-make-host\n./share/man/man1/tavorin.1'
[ "$files" = "$expected" ] || fail "installed files differ: $files"
[ "$("$prefix/bin/tavorin" --version | head -n 1)" = "tavorin $version" ] \
  || fail "the installed program is not version $version"
cmp -s "$prefix/share/man/man1/tavorin.1" doc/tavorin.1 || fail "installed manual page differs"
"$prefix/bin/tavorin-make-host" --help | grep -q "^usage: tavorin-make-host DIR" \
  || fail "the installed generator does not name itself"
"$prefix/bin/tavorin-make-host" "$prefix/demo" >/dev/null || fail "the installed generator fails"
status=0
"$prefix/bin/tavorin" -C "$prefix/demo" -qq -CHK >/dev/null || status=$?
[ "$status" = 4 ] || fail "the check of the generated host gave status $status, not 4 (damage found)"
rm -rf "$prefix/demo"
echo "$files"

echo "== Debian package"
rm -f "$build"/tavorin_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/tavorin_"$version"_*.deb)
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
packaged=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$packaged" = $'./usr/bin/tavorin\n./usr/bin/tavorin-make-host\n./usr/share/man/man1/tavorin.1' ] \
  || fail "package files differ: $packaged"
[ "$(dpkg-deb --field "$deb" Section)" = utils ] || fail "package section is not utils"
dpkg-deb --field "$deb" Depends | grep -q libc6 || fail "package does not depend on libc6"
echo "check-install: $deb is good"

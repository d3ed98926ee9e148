#!/usr/bin/env bash
# Lists the program's own objects in the sections of mutable data (.bss and
# .data) of a tavorin binary: the state a run would share with every other run
# of the process. The signal handler's record of mapped ranges is process-wide
# by nature and is listed too, as is the platform's opener, an object with no
# members (its table of calls puts it in .data). Exits 1 when the binary
# cannot be read.
#   bash tools/list-globals.sh [BINARY]    (default: build/plain/tavorin)
set -euo pipefail
cd "$(dirname "$0")/.."

binary=${1:-build/plain/tavorin}
[ -r "$binary" ] || { echo "cannot read $binary" >&2; exit 1; }
objdump -t -C "$binary" |
  awk '$4 == ".bss" || $4 == ".data" { $1 = $2 = $3 = $5 = ""; print }' |
  sed 's/^ *O *//' | grep 'tavorin::' | sort

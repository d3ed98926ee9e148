#!/usr/bin/env bash
# Writes the host of a directory (the one holding sysdat, as make_host makes
# it) into a fresh PC-98 hard-disk image, as a PC-98 machine keeps it: an HDI
# file of 512-byte sectors (8 heads, 17 sectors per track) with a PC-98
# partition table, one FAT16 partition from the second cylinder on with
# 2048-byte logical sectors, and the host's files in \BBS\SYSDAT in upper
# case. The volume is made by mkfs.fat and filled by mcopy (dosfstools and
# mtools, installed when missing on a Debian machine).
#
#   bash tools/make_image.sh HOST_DIR IMAGE.hdi
set -euo pipefail
[ "$#" -eq 2 ] || { echo "usage: bash tools/make_image.sh HOST_DIR IMAGE.hdi" >&2; exit 2; }
host=$1
image=$2
[ -d "$host/sysdat" ] || { echo "make_image: no sysdat in $host" >&2; exit 1; }
PATH="$PATH:/usr/sbin:/sbin"
export MTOOLS_SKIP_CHECK=1
if ! command -v mkfs.fat >/dev/null 2>&1 || ! command -v mcopy >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends dosfstools mtools >/dev/null
fi

sector=512
heads=8
sectors=17
cylinder=$((sector * heads * sectors))
logical=2048

# The volume: room for the host twice over (its index files, a journal), and
# clusters of at most 32 KiB, at least 4085 of them for a FAT16.
host_bytes=$(du -sb "$host/sysdat" | cut -f1)
cluster=$logical
while [ $((host_bytes * 2 / cluster)) -gt 60000 ] && [ "$cluster" -lt 32768 ]; do
  cluster=$((cluster * 2))
done
volume_bytes=$((host_bytes * 2 + 200 * cluster))
[ "$volume_bytes" -ge $((4200 * cluster)) ] || volume_bytes=$((4200 * cluster))
volume_cylinders=$(((volume_bytes + cylinder - 1) / cylinder))
volume_bytes=$((volume_cylinders * cylinder))

work=$(mktemp -d "${TMPDIR:-/tmp}/tavorin-image.XXXXXX")
trap 'rm -rf "$work"' EXIT
volume="$work/volume"
mkfs.fat --invariant --mbr=n -C -F 16 -S "$logical" -s $((cluster / logical)) -r 512 \
  -h $((cylinder / sector)) -g "$heads/$sectors" "$volume" $((volume_bytes / 1024)) >/dev/null
mmd -i "$volume" ::BBS ::BBS/SYSDAT
for file in "$host/sysdat"/*; do
  name=$(basename "$file")
  mcopy -i "$volume" "$file" "::BBS/SYSDAT/${name^^}"
done

# Little-endian integers as bytes.
le() {  # VALUE BYTES
  local value=$1 count=$2 i
  for ((i = 0; i < count; i++)); do
    printf "\\x$(printf %02x $(((value >> (8 * i)) & 255)))"
  done
}
# A zero-based cylinder, head and sector address of a sector.
chs() {  # LBA
  le $(($1 % sectors)) 1
  le $(($1 / sectors % heads)) 1
  le $(($1 / sectors / heads)) 2
}

total_cylinders=$((volume_cylinders + 1))
data_bytes=$((total_cylinders * cylinder))
first=$((cylinder / sector))
last=$((first + volume_bytes / sector - 1))
{
  # HDI header: reserved, drive type, header size, data size, sector size,
  # sectors, heads, cylinders; zeros up to 4096 bytes.
  le 0 4; le 0 4; le 4096 4; le "$data_bytes" 4; le "$sector" 4; le "$sectors" 4
  le "$heads" 4; le "$total_cylinders" 4
  head -c $((4096 - 32)) /dev/zero
  # Sector 0: the boot loader's mark and signature.
  head -c 4 /dev/zero; printf 'IPL1'; head -c $((510 - 8)) /dev/zero; printf '\x55\xaa'
  # Sector 1: the partition table, one bootable, active FAT16 entry.
  printf '\xa0\xa1'; le 0 2; chs "$first"; chs "$first"; chs "$last"; printf 'MS-DOS 5.00     '
  head -c $((sector - 32)) /dev/zero
  # The rest of the first cylinder.
  head -c $((cylinder - 2 * sector)) /dev/zero
  cat "$volume"
} >"$image"
echo "make_image: $image: $((data_bytes / 1048576)) MiB, FAT16 with $cluster-byte clusters, the host in \\BBS\\SYSDAT"

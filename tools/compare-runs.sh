#!/usr/bin/env bash
# Runs two builds of tavorin on copies of the same generated hosts, for
# several seeds and every command, and compares what they print, their exit
# status and every file they leave, byte for byte. Exits non-zero when any
# run differs.
#   bash tools/compare-runs.sh FIRST SECOND
# FIRST and SECOND are tavorin binaries; one ending in .exe runs under wine.
# MAKE_HOST names the host generator (default: build/plain/make_host).
#
# -MMU stamps the files with the clock: a pair of runs counts only when both
# ran in the same minute, and is repeated otherwise. KEEP=1 keeps the hosts
# and outputs in the temporary directory for a look afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -eq 2 ] || { echo "usage: bash tools/compare-runs.sh FIRST SECOND" >&2; exit 2; }
first_bin=$(realpath "$1")
second_bin=$(realpath "$2")
make_host=$(realpath "${MAKE_HOST:-build/plain/make_host}")
if [[ $first_bin == *.exe || $second_bin == *.exe ]]; then
  source tools/wine.sh
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tavorin-compare.XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

# The words that run a binary: through wine for a Windows one.
runner() {
  if [[ $1 == *.exe ]]; then echo "$wine $1"; else echo "$1"; fi
}
# shellcheck disable=SC2207
first=($(runner "$first_bin"))
# shellcheck disable=SC2207
second=($(runner "$second_bin"))

# Each run's words: NAME=value settings for the run, then the arguments.
# "-C .." enters a directory without a host. A -C directory is the system's
# own path, so no case of "sysdat" is named there: Windows ignores its case.
commands=(-MBI -RBC -RFC -RMC -CL5 -MMU "" -CL -XYZ -CHK -CHKX --help --version
  "-C .. -RBC" "-C missing -RBC" "TAVORIN_CHARSET=UTF-8 -RBC" "TAVORIN_CHARSET=UTF-8 -CHK"
  "-q -v -RBC" "-v -RMC" "--lang en -RBC" "--lang en -CHK" "TAVORIN_LANG=en -MMU" "-chk" "-RFC x")

# Seeds with their host sizes: the defaults, a larger host, a tiny one, one
# that is damaged below, and one whose names are in upper case, as off FAT
# media, with every third index file gone so that -MBI creates some.
hosts=(
  "1"
  "2 --headers 900 --files 200 --mails 500 --users 120 --log 400"
  "3 --headers 12 --files 5 --mails 6 --users 3 --log 7"
  "4 --headers 40 --files 10 --mails 20 --users 5 --log 20"
  "5 --headers 300 --files 40 --mails 60 --users 12 --log 30"
)

# The errors' side: a header file cut inside a record, another one missing.
damage() {
  truncate -s 1007 "$1/sysdat/(tw)bbst"
  truncate -s 333 "$1/sysdat/(tw)mail"
  rm "$1/sysdat/(tw)fswt"
}

upper_case() {
  (cd "$1" && "${first[@]}" -MBI >/dev/null)
  mv "$1/sysdat" "$1/SYSDAT"
  local file name count=0
  for file in "$1/SYSDAT"/*; do
    name=$(basename "$file")
    if [[ $name == "(ix)"* ]] && [ $((count++ % 3)) -eq 0 ]; then
      rm "$file"
    else
      mv "$file" "$1/SYSDAT/${name^^}"
    fi
  done
}

# Runs one binary in a host directory: stdout to DIR.out, stderr to DIR.err,
# the status to DIR.status.
run_in() {
  local dir=$1
  shift
  local status=0
  (cd "$dir" && env "${settings[@]}" "$@" >"$dir.out" 2>"$dir.err" </dev/null) || status=$?
  echo "$status" >"$dir.status"
}

# The English lines name paths with the platform's separator, and the summary
# gives the run's time: the rest must be the same.
same_errors() {
  local strip='s#\\#/#g; s/ \([0-9.]* s\)$//'
  cmp -s <(sed -E "$strip" "$1") <(sed -E "$strip" "$2")
}

# Runs both binaries on fresh copies of the host; false when the minute changed.
run_pair() {
  local host=$1 case=$2 words=() word
  read -r -a words <<<"$3"
  settings=()
  args=()
  for word in "${words[@]}"; do
    if [ "${#args[@]}" -eq 0 ] && [[ $word == [A-Z]*=* ]]; then
      settings+=("$word")
    else
      args+=("$word")
    fi
  done
  rm -rf "$case.first" "$case.second"
  cp -a "$host" "$case.first"
  cp -a "$host" "$case.second"
  local before after
  before=$(date +%Y%m%d%H%M)
  run_in "$case.first" "${first[@]}" "${args[@]}"
  run_in "$case.second" "${second[@]}" "${args[@]}"
  after=$(date +%Y%m%d%H%M)
  [ "$before" = "$after" ]
}

failures=0
compared=0
# Runs both binaries on copies of HOST with WORDS and compares what they
# print, their status and every file they leave (an image among them).
compare_case() {  # NAME HOST CASE WORDS
  local name=$1 host=$2 case=$3 tries=0 differs=""
  until run_pair "$host" "$case" "$4"; do
    tries=$((tries + 1))
    [ "$tries" -lt 3 ] || { echo "FAIL $name: the minute changed on every try" >&2; exit 1; }
  done
  compared=$((compared + 1))
  cmp -s "$case.first.status" "$case.second.status" ||
    differs+=" status $(cat "$case.first.status")/$(cat "$case.second.status")"
  cmp -s "$case.first.out" "$case.second.out" || differs+=" stdout"
  same_errors "$case.first.err" "$case.second.err" || differs+=" stderr"
  diff -r -q "$case.first" "$case.second" >"$case.diff" || differs+=" files"
  if [ -n "$differs" ]; then
    echo "FAIL $name:$differs"
    [ -s "$case.diff" ] && sed 's/^/  /' "$case.diff"
    failures=$((failures + 1))
  else
    echo "same $name: status $(cat "$case.first.status"), $(wc -c <"$case.first.out") bytes printed"
  fi
}

for entry in "${hosts[@]}"; do
  read -r seed sizes <<<"$entry"
  host="$work/host-$seed"
  # shellcheck disable=SC2086
  "$make_host" "$host" --seed "$seed" $sizes >/dev/null
  [ "$seed" = 4 ] && damage "$host"
  [ "$seed" = 5 ] && upper_case "$host"
  for option in "${commands[@]}"; do
    label=${option:--usage}
    compare_case "seed $seed ${option:-(no option)}" "$host" "$work/case-$seed${label// /_}" "$option"
  done
done

# The same on a host inside a PC-98 disk image (written by tools/make_image.sh
# on this side): both binaries change the image in place, and the images
# they leave must be the same bytes.
image_host="$work/image-host"
"$make_host" "$image_host" --seed 6 --headers 400 --files 60 --mails 200 --users 30 --log 50 >/dev/null
bash tools/make_image.sh "$image_host" "$image_host/host.hdi" >/dev/null
rm -rf "$image_host/sysdat"
for option in -MBI -RBC -RFC -RMC -CL5 -MMU -CHK "--partition 2 -CHK" "-C NOPE -CHK"; do
  compare_case "image --image host.hdi $option" "$image_host" "$work/case-image${option// /_}" \
    "--image host.hdi $option"
done

echo "$compared runs compared, $failures differ"
[ "$failures" -eq 0 ]

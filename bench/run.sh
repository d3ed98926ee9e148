#!/usr/bin/env bash
# Times every command of the tool against its I/O floor on a large synthetic
# host. Run by hand; it is not part of CI.
#
#   bash bench/run.sh            one host, one table
#   bash bench/run.sh scaling    the table at each of SCALING_SIZES board headers
#   bash bench/run.sh image      each command on the host inside a PC-98 disk
#                                image (tools/make_image.sh) against the same
#                                command on the directory, in the same runs
#   bash bench/run.sh journal    each writing command, -q, through its rollback
#                                journal, against BASE_BIN (a tavorin without
#                                the journal, such as a build of the commit
#                                before it) followed by one sync of the files
#                                that run changed, in turns in the same runs;
#                                and the journal's peak size
#
# For each command: the median wall time of RUNS runs, each on a fresh copy of
# the host; the floor measured in the same runs (reading every file the
# command reads once with cat, plus writing with dd from /dev/zero as many
# bytes as the command must write: its standard output and every 4 KiB block
# of a file it changed or created, its undo journal included, synced to the
# disk when the command syncs); their ratio; the peak resident memory and
# the peak anonymous memory (heap and stack, sampled from /proc). The last
# line names the worst ratio.
#
# Sizes and places, through the environment:
#   HEADERS FILES MAILS USERS LOG_LINES SEED   the host (defaults below)
#   RUNS                                       runs per command (3)
#   COMMANDS                                   the commands, separated by spaces
#   SCALING_SIZES                              board headers of the scaling series;
#                                              file-area headers are a tenth of them
#   BENCH_BUILD                                build directory (build/bench)
#   BENCH_WORK                                 scratch directory (a new temporary one)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build/bench}
mode=${1:-table}
headers=${HEADERS:-1000000}
files=${FILES:-100000}
mails=${MAILS:-1000000}
users=${USERS:-999}
log_lines=${LOG_LINES:-65535}
seed=${SEED:-1}
runs=${RUNS:-3}
scaling_sizes=${SCALING_SIZES:-100000 1000000 5000000}
read -r -a commands <<<"${COMMANDS:--RBC -MBI -RFC -RMC -MMU -CL10 -CHK}"

case "$mode" in
  table | scaling | image) ;;
  journal)
    [ -n "${BASE_BIN:-}" ] || { echo "bench/run.sh journal: BASE_BIN names a tavorin without the journal" >&2; exit 2; }
    ;;
  *) echo "usage: bash bench/run.sh [scaling | image | journal]" >&2; exit 2 ;;
esac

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
  rm -rf "$work/master" "$work/run" "$work/stdout.bin" "$work/floor.bin" "$work/strace.log" \
    "$work/rows" "$work/series" "$work/master.hdi" "$work/run.hdi"
  if [ -n "$made_work" ]; then rmdir "$work" 2>/dev/null || true; fi
}
trap cleanup EXIT

echo "== building (Release) in $build" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVORIN_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" --target tavorin make_host >/dev/null
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
for tool in measure changed_blocks; do
  "${cxx:-c++}" -O2 -std=c++20 -o "$build/$tool" "$root/bench/$tool.cc"
done
bin=$build/tavorin

# --- The host -----------------------------------------------------------------

make_master() {  # HEADERS FILES
  rm -rf "$work/master" "$work/run"
  local large=()
  [ "$1" -gt 2000000 ] && large=(--large)
  "$build/make_host" "$work/master" --headers "$1" --files "$2" --mails "$mails" \
    --users "$users" --log "$log_lines" --seed "$seed" "${large[@]}" >&2
}

# Puts the run copy back to the master's bytes, copying only the files that
# differ, and puts everything on the disk, so that no write-back of an earlier
# step runs during the next one.
restore_run() {
  local file name
  if [ ! -d "$work/run/sysdat" ]; then
    mkdir -p "$work/run"
    cp -r "$work/master/sysdat" "$work/run/sysdat"
  else
    for file in "$work/run/sysdat/"*; do
      name=$(basename "$file")
      if [ ! -e "$work/master/sysdat/$name" ]; then
        rm -f "$file"
      elif ! cmp -s "$file" "$work/master/sysdat/$name"; then
        cp "$work/master/sysdat/$name" "$file"
      fi
    done
    for file in "$work/master/sysdat/"*; do
      [ -e "$work/run/sysdat/$(basename "$file")" ] || cp "$file" "$work/run/sysdat/"
    done
  fi
  rm -f "$work/stdout.bin" "$work/floor.bin"
  sync
}

# The master's files that the command reads: those it reads from or maps,
# seen with strace where there is one, else every file of the host.
read_files() {  # COMMAND
  if command -v strace >/dev/null 2>&1; then
    restore_run
    (cd "$work/run" && strace -qq -y -e trace=read,pread64,mmap,write,pwrite64,fsync,fdatasync \
      -o "$work/strace.log" "$bin" "$1" >/dev/null) || true
    {
      sed -nE 's|^p?read(64)?\([0-9]+<[^>]*/sysdat/([^>]*)>.*= [1-9][0-9]*$|\2|p' "$work/strace.log"
      sed -nE 's|^mmap\(.*<[^>]*/sysdat/([^>]*)>.*= 0x[0-9a-f]+$|\1|p' "$work/strace.log"
    } | sort -u |
      while read -r name; do
        [ -e "$work/master/sysdat/$name" ] && echo "$work/master/sysdat/$name"
      done
  else
    ls -d "$work/master/sysdat/"*
  fi
}

# After read_files: the bytes, in whole 4 KiB blocks per file, that the
# command wrote to files of the host that are gone once it ends (the undo
# journal of a run that rewrites records in place), which no comparison of
# the host's copies can count.
vanished_bytes() {
  [ -f "$work/strace.log" ] || { echo 0; return; }
  sed -nE 's|^p?write(64)?\([0-9]+<[^>]*/sysdat/([^>]*)>.*= ([0-9]+)$|\2 \3|p' "$work/strace.log" |
    while read -r name size; do
      [ -e "$work/run/sysdat/$name" ] || echo "$name $size"
    done |
    awk '{ sum[$1] += $2 } END { for (f in sum) total += int((sum[f] + 4095) / 4096) * 4096; print total + 0 }'
}

# After read_files: "fsync" when the command syncs its files, so that the
# floor's write syncs too; else nothing.
sync_mode() {
  [ -f "$work/strace.log" ] && grep -qE '^f(data)?sync\(' "$work/strace.log" && echo fsync
  return 0
}

median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
largest() { printf '%s\n' "$@" | sort -g | tail -n 1; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# --- One command ----------------------------------------------------------------

# Prints "COMMAND TIME FLOOR RATIO RSS_MIB ANON_MIB QUICK_RATIO", or "COMMAND not
# available" for a command the binary does not know (status 2). The floor is
# the median of the floors measured between the runs; QUICK_RATIO is the time
# over the quickest of them, for a machine whose writes are sometimes slow.
bench_command() {  # COMMAND
  local command=$1 i line seconds rss anon status bytes=0 vanished sync
  local times=() floors=() rsses=() anons=() reads=()
  rm -f "$work/strace.log"
  mapfile -t reads < <(read_files "$command")
  vanished=$(vanished_bytes)
  sync=$(sync_mode)
  for ((i = 1; i <= runs; i++)); do
    restore_run
    line=$("$build/measure" "$work/stdout.bin" "$work/run" -- "$bin" "$command")
    read -r seconds rss anon status <<<"$line"
    if [ "$status" = 2 ]; then
      echo "$command not available"
      return
    fi
    if [ "$i" = 1 ]; then
      bytes=$(( $(stat -c %s "$work/stdout.bin") + vanished +
        4096 * $("$build/changed_blocks" "$work/master/sysdat" "$work/run/sysdat") ))
    fi
    times+=("$seconds")
    rsses+=("$rss")
    anons+=("$anon")
    restore_run
    line=$("$build/measure" /dev/null "$work" -- /bin/sh -c '
      out=$1; bytes=$2; sync=$3; shift 3
      [ "$#" -eq 0 ] || cat "$@" >/dev/null
      [ "$bytes" -eq 0 ] ||
        dd if=/dev/zero of="$out" bs=1M count="$bytes" iflag=count_bytes ${sync:+conv=$sync} 2>/dev/null
    ' floor "$work/floor.bin" "$bytes" "$sync" "${reads[@]}")
    floors+=("${line%% *}")
    echo "  $command run $i: ${seconds} s, floor ${line%% *} s" >&2
  done
  local time floor quickest
  time=$(median "${times[@]}")
  floor=$(median "${floors[@]}")
  quickest=$(printf '%s\n' "${floors[@]}" | sort -g | head -n 1)
  echo "$command $time $floor $(awk -v t="$time" -v f="$floor" 'BEGIN { printf "%.2f", t / f }')" \
    "$(mib "$(largest "${rsses[@]}")") $(mib "$(largest "${anons[@]}")")" \
    "$(awk -v t="$time" -v f="$quickest" 'BEGIN { printf "%.2f", t / f }')"
}

# Bytes that a run of -CHK writes to its temporary file outside the host, seen
# with strace; "unknown" without it.
spill_bytes() {
  command -v strace >/dev/null 2>&1 || { echo unknown; return; }
  restore_run
  (cd "$work/run" && strace -qq -y -e trace=write,pwrite64 -o "$work/strace.log" "$bin" -CHK \
    >/dev/null) || true
  sed -nE 's|^p?write(64)?\([0-9]+<[^>]*tavorin-check-[^>]*>.*= ([0-9]+)$|\2|p' "$work/strace.log" |
    awk '{ total += $1 } END { print total + 0 }'
}

# The median wall time of RUNS runs of the binary with these arguments, each
# on a fresh copy of the host.
median_time() {  # ARGUMENTS...
  local i line times=()
  for ((i = 1; i <= runs; i++)); do
    restore_run
    line=$("$build/measure" "$work/stdout.bin" "$work/run" -- "$bin" "$@")
    times+=("${line%% *}")
  done
  median "${times[@]}"
}

# The three repairs without their rows (-q, standard error not a terminal):
# the work of theirs that the check does too, and their second board pass.
quiet_repairs() {
  local command sum=0 seconds
  for command in -RBC -RFC -RMC; do
    seconds=$(median_time -q "$command")
    echo "  -q $command: $seconds s" >&2
    sum=$(awk -v a="$sum" -v b="$seconds" 'BEGIN { print a + b }')
  done
  echo "$sum"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# After the rows of a host: the check against the three repairs it runs, from
# the same run, and against the same repairs without their rows; then the
# check again on the host those repairs left, which it must find sound
# without writing to its temporary file.
bench_repaired() {
  local check repairs quiet spill row
  check=$(awk '$1 == "-CHK" && NF == 7 { print $2 }' "$work/rows")
  repairs=$(awk '($1 == "-RBC" || $1 == "-RFC" || $1 == "-RMC") && NF == 7 { sum += $2; n++ }
    END { if (n == 3) print sum }' "$work/rows")
  [ -n "$check" ] || return 0
  quiet=$(quiet_repairs)
  spill=$(spill_bytes)
  local command
  for command in -RBC -RFC -RMC; do
    (cd "$work/master" && "$bin" "$command" >/dev/null) || true
  done
  rm -rf "$work/run"
  row=$(bench_command -CHK)
  # shellcheck disable=SC2086
  print_row $row | sed 's/^| `-CHK`/| `-CHK`, repaired host/'
  echo
  if [ -n "$repairs" ]; then
    echo "-CHK against -RBC + -RFC + -RMC: $check s against $repairs s ($(ratio "$check" "$repairs")x)"
  fi
  echo "-CHK against the same with -q (no rows): $check s against $quiet s" \
    "($(ratio "$check" "$quiet")x)"
  echo "-CHK temporary file: $spill bytes on the generated host, $(spill_bytes) bytes on the" \
    "repaired host"
}

print_row() {  # a line of bench_command
  if [ "$2" = not ]; then
    printf '| `%s` | not available | | | | | |\n' "$1"
  else
    printf '| `%s` | %.3f s | %.3f s | %.2fx | %.2fx | %s MiB | %s MiB |\n' "$1" "$2" "$3" "$4" "$7" \
      "$5" "$6"
  fi
}

# Measures each command with MEASURE, keeping its line in $work/rows, and
# prints it as a row of the table with PRINT.
table_rows() {  # MEASURE PRINT
  : >"$work/rows"
  local command row
  for command in "${commands[@]}"; do
    row=$("$1" "$command")
    echo "$row" >>"$work/rows"
    # shellcheck disable=SC2086
    "$2" $row
  done
}

# Prints the table of one host; keeps its rows in $work/rows.
bench_host() {  # HEADERS FILES
  make_master "$1" "$2"
  echo
  echo "host: $1 board headers, $2 file-area headers, $mails mails, $users users," \
    "$log_lines log lines (seed $seed); $(du -sh "$work/master/sysdat" | cut -f1);" \
    "median of $runs runs"
  echo
  echo "| command | time | floor | ratio | to quickest floor | peak RSS | peak anonymous |"
  echo "|---|---|---|---|---|---|---|"
  table_rows bench_command print_row
  bench_repaired
  rm -rf "$work/master" "$work/run"
}

worst=""
note_worst() {  # LABEL, over the rows in $work/rows
  local line
  line=$(awk -v label="$1" 'NF == 7 { print $4, $1, label }' "$work/rows" | sort -g | tail -n 1)
  [ -n "$line" ] && worst=$(printf '%s\n%s\n' "$worst" "$line" | sed '/^$/d' | sort -g | tail -n 1)
  return 0
}

# --- The image case ----------------------------------------------------------------

# Prints "COMMAND DIR_TIME IMAGE_TIME RATIO DIR_RSS IMAGE_RSS DIR_ANON IMAGE_ANON":
# the median of RUNS runs of each, taken in turns, each on a fresh copy
# synced to the disk.
bench_image_command() {  # COMMAND
  local command=$1 i line seconds rss anon status
  local dir_times=() image_times=() dir_rss=() image_rss=() dir_anon=() image_anon=()
  for ((i = 1; i <= runs; i++)); do
    restore_run
    line=$("$build/measure" "$work/stdout.bin" "$work/run" -- "$bin" "$command")
    read -r seconds rss anon status <<<"$line"
    dir_times+=("$seconds"); dir_rss+=("$rss"); dir_anon+=("$anon")
    cp "$work/master.hdi" "$work/run.hdi"
    sync
    line=$("$build/measure" "$work/stdout.bin" "$work" -- "$bin" --image run.hdi "$command")
    read -r seconds rss anon status <<<"$line"
    image_times+=("$seconds"); image_rss+=("$rss"); image_anon+=("$anon")
    echo "  $command run $i: directory ${dir_times[-1]} s, image $seconds s" >&2
  done
  local dir_time image_time
  dir_time=$(median "${dir_times[@]}")
  image_time=$(median "${image_times[@]}")
  echo "$command $dir_time $image_time" \
    "$(awk -v i="$image_time" -v d="$dir_time" 'BEGIN { printf "%.2f", i / d }')" \
    "$(mib "$(largest "${dir_rss[@]}")") $(mib "$(largest "${image_rss[@]}")")" \
    "$(mib "$(largest "${dir_anon[@]}")") $(mib "$(largest "${image_anon[@]}")")"
}

print_image_row() {  # a line of bench_image_command
  printf '| `%s` | %.3f s | %.3f s | %.2fx | %s / %s MiB | %s / %s MiB |\n' "$@"
}

bench_image() {
  make_master "$headers" "$files"
  bash "$root/tools/make_image.sh" "$work/master" "$work/master.hdi" >&2
  echo
  echo "host: $headers board headers, $files file-area headers, $mails mails, $users users," \
    "$log_lines log lines (seed $seed); $(du -sh "$work/master/sysdat" | cut -f1), in an HDI image" \
    "of $(du -sh "$work/master.hdi" | cut -f1) (FAT16); median of $runs runs"
  echo
  echo "| command | directory | image | image / directory | peak RSS dir / image | peak anonymous dir / image |"
  echo "|---|---|---|---|---|---|"
  table_rows bench_image_command print_image_row
  worst=$(awk '{ print $4, $1, "image" }' "$work/rows" | sort -g | tail -n 1)
  rm -rf "$work/master" "$work/run" "$work/master.hdi" "$work/run.hdi"
}

# --- The journal's cost ---------------------------------------------------------------

# Prints "COMMAND JOURNALED BASE_AND_SYNC RATIO JOURNAL_KIB ANON_MIB": the
# median of RUNS runs of each, in turns, each on a fresh copy synced to the
# disk. The base run is followed by one sync of every file it changed or
# created (coreutils sync FILE...), which is what durability costs at least.
bench_journal_command() {  # COMMAND
  local command=$1 i line seconds rss anon status start end changed=() peak=0 base_anon=0
  local journaled=() based=() anons=()
  # The files the run changes or creates, from a run of its own.
  restore_run
  line=$("$build/measure" /dev/null "$work/run" -- "$BASE_BIN" -q "$command")
  read -r seconds rss base_anon status <<<"$line"
  mapfile -t changed < <(cd "$work/run/sysdat" && for f in *; do
    cmp -s "$f" "$work/master/sysdat/$f" 2>/dev/null || echo "$work/run/sysdat/$f"; done)
  for ((i = 1; i <= runs; i++)); do
    restore_run
    line=$("$build/measure" "$work/stdout.bin" "$work/run" -- "$bin" -q "$command")
    read -r seconds rss anon status <<<"$line"
    journaled+=("$seconds"); anons+=("$anon")
    restore_run
    start=$(date +%s.%N)
    (cd "$work/run" && "$BASE_BIN" -q "$command" >/dev/null) || true
    [ "${#changed[@]}" -eq 0 ] || sync "${changed[@]}"
    end=$(date +%s.%N)
    based+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')")
    echo "  $command run $i: journaled $seconds s, without it and one sync ${based[-1]} s" >&2
  done
  # The journal's size, watched in a run of its own: it is gone at the end.
  restore_run
  (cd "$work/run" && "$bin" -q "$command" >/dev/null) &
  local pid=$! size
  while kill -0 "$pid" 2>/dev/null; do
    size=$(stat -c %s "$work/run/sysdat/(tv)jrnl" 2>/dev/null || echo 0)
    [ "$size" -gt "$peak" ] && peak=$size
    sleep 0.02
  done
  wait "$pid" || true
  local time base
  time=$(median "${journaled[@]}")
  base=$(median "${based[@]}")
  echo "$command $time $base $(ratio "$time" "$base") $((peak / 1024))" \
    "$(mib "$(largest "${anons[@]}")") $(mib "$base_anon")"
}

print_journal_row() {  # a line of bench_journal_command
  printf '| `%s` | %.3f s | %.3f s | %.2fx | %s KiB | %s MiB | %s MiB |\n' "$@"
}

bench_journal() {
  make_master "$headers" "$files"
  echo
  echo "host: $headers board headers, $files file-area headers, $mails mails, $users users," \
    "$log_lines log lines (seed $seed); $(du -sh "$work/master/sysdat" | cut -f1);" \
    "median of $runs runs; without the journal: $BASE_BIN"
  echo
  echo "| command | with the journal | without it, then one sync | ratio | journal at its largest (sampled) | peak anonymous | without it |"
  echo "|---|---|---|---|---|---|---|"
  : >"$work/rows"
  local command row
  for command in "${commands[@]}"; do
    [ "$command" = -CHK ] && continue
    row=$(bench_journal_command "$command")
    echo "$row" >>"$work/rows"
    # shellcheck disable=SC2086
    print_journal_row $row
  done
  worst=$(awk '{ print $4, $1, "journal" }' "$work/rows" | sort -g | tail -n 1)
  rm -rf "$work/master" "$work/run"
}

echo "tavorin benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -sm)," \
  "$(nproc 2>/dev/null || echo '?') cpus"
if [ "$mode" = image ]; then
  bench_image
elif [ "$mode" = journal ]; then
  bench_journal
elif [ "$mode" = table ]; then
  bench_host "$headers" "$files"
  note_worst "$headers headers"
else
  : >"$work/series"
  for size in $scaling_sizes; do
    bench_host "$size" "$((size / 10))"
    note_worst "$size headers"
    awk -v size="$size" 'NF == 7 { print size, $1, $2 }' "$work/rows" >>"$work/series"
  done
  echo
  echo "scaling: time per command at each size, and the growth from the first size to the"
  echo "next (linear growth is the ratio of the sizes)"
  echo
  awk -v sizes="$scaling_sizes" '
    BEGIN { n = split(sizes, size, " ") }
    { time[$2, $1] = $3; if (!($2 in seen)) { seen[$2] = 1; order[++count] = $2 } }
    END {
      header = "| command |"; rule = "|---|"
      for (i = 1; i <= n; i++) { header = header " " size[i] " |"; rule = rule "---|" }
      for (i = 2; i <= n; i++) { header = header " " size[i] "/" size[i - 1] " |"; rule = rule "---|" }
      print header; print rule
      for (c = 1; c <= count; c++) {
        line = "| `" order[c] "` |"
        for (i = 1; i <= n; i++) line = line sprintf(" %.3f s |", time[order[c], size[i]])
        for (i = 2; i <= n; i++) {
          a = time[order[c], size[i - 1]]; b = time[order[c], size[i]]
          line = line (a > 0 ? sprintf(" %.1fx |", b / a) : " |")
        }
        print line
      }
    }' "$work/series"
  rm -f "$work/series"
fi
rm -f "$work/rows"
echo
if [ -n "$worst" ]; then
  read -r ratio command label <<<"$worst"
  echo "worst ratio: ${ratio}x ($command, $label)"
else
  echo "worst ratio: none measured"
fi

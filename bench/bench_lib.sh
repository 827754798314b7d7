# Shared by the benchmark scripts: timing one command and its peak memory, medians; a
# journaled ext4 file system on a loop device; ossel-batch, sd, sed and perl doing the same
# literal replacement over one tree of pages, compared; the system calls per file of
# ossel-batch.
#
# Their functions keep their names local; a script names its own top folder "scratch", which
# no function here shadows, so that an exit trap that runs in the middle of one still finds it.

# Seconds of wall time of one command, its standard output sent to OUT (a file name, or
# "|" for a pipe into cat > /dev/null), its GNU time report in the file TIMEFILE.
#   timed_to OUT TIMEFILE COMMAND...
timed_to() {
  local out=$1 timefile=$2; shift 2
  local t0 t1
  t0=$EPOCHREALTIME
  if [ "$out" = "|" ]; then
    /usr/bin/time -v -o "$timefile" "$@" | cat > /dev/null
  else
    /usr/bin/time -v -o "$timefile" "$@" > "$out"
  fi
  t1=$EPOCHREALTIME
  echo "$t0 $t1" | awk '{ printf "%.3f", $2 - $1 }'
}
# The same with standard output dropped: timed TIMEFILE COMMAND...
timed() { timed_to /dev/null "$@"; }
# The peak resident set in KiB that a GNU time report of timed gives.
peak_kib() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { printf '%s\n' "$@" | sort -g | tail -1; }

# ---- A journaled ext4 file system on a loop device ----

loop_dev="" loop_mnt="" loop_why=""

# loop_fs_up WORK MIB: a sparse image WORK/ext4.img of MIB MiB, a journaled ext4 on it
# through a loop device with direct I/O (so that every fsync reaches the disk under it),
# its inode tables and journal written in full, mounted on WORK/mnt. Sets loop_dev and loop_mnt. Returns 1 with the reason in loop_why
# when the machine cannot do it; loop_fs_down then removes whatever was made.
loop_fs_up() {
  local work=$1 mib=$2 tool
  loop_mnt=$work/mnt
  [ "$(id -u)" -eq 0 ] || { loop_why="mounting a loop device needs root"; return 1; }
  for tool in losetup mkfs.ext4 mount umount mountpoint; do
    command -v "$tool" >/dev/null 2>&1 || { loop_why="$tool is not installed"; return 1; }
  done
  [ -e /dev/loop-control ] || { loop_why="no loop devices here (/dev/loop-control is missing)"; return 1; }
  truncate -s "${mib}M" "$work/ext4.img" || { loop_why="cannot make a ${mib} MiB image in $work"; return 1; }
  loop_dev=$(losetup --direct-io=on -f --show "$work/ext4.img" 2>/dev/null) ||
    { loop_dev=""; loop_why="cannot set up a loop device with direct I/O"; return 1; }
  # Inode tables and journal written now, not by the kernel in the background during the
  # first timed rounds.
  mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$loop_dev" >/dev/null 2>&1 ||
    { loop_why="mkfs.ext4 failed on $loop_dev"; return 1; }
  mkdir -p "$loop_mnt"
  mount -t ext4 "$loop_dev" "$loop_mnt" || { loop_why="cannot mount ext4 on $loop_dev"; return 1; }
}

# Unmounts, detaches and removes what loop_fs_up made; safe to call at any point, and twice.
loop_fs_down() {
  if [ -n "$loop_mnt" ] && mountpoint -q "$loop_mnt" 2>/dev/null; then
    umount "$loop_mnt" 2>/dev/null || umount -l "$loop_mnt"
  fi
  if [ -n "$loop_dev" ]; then losetup -d "$loop_dev" 2>/dev/null || true; fi
  loop_dev=""
}

# Makes the folder scratch (in OSSEL_BENCH_DIR, default /var/tmp: a disk) named after
# PREFIX, and removes it, with a loop image and its mount in it, on every exit.
make_scratch() {
  scratch=$(mktemp -d "${OSSEL_BENCH_DIR:-/var/tmp}/$1.XXXXXX")
  trap 'cd /; loop_fs_down; rm -rf "${scratch:?}"' EXIT
  trap 'exit 130' INT TERM
}

# Whether the page cache can be dropped here (root, and a /proc that lets it).
can_drop_caches() { [ "$(id -u)" -eq 0 ] && sync && { echo 3 > /proc/sys/vm/drop_caches; } 2>/dev/null; }

# ---- ossel-batch beside sd, sed -i and perl -pi ----
#
# The callers set: exe (ossel-batch), search and replacement (literal texts without a
# slash, a backslash or a regular-expression character other than those the commands
# below quote), names (the array of the pages, relative to the tree's top).

tools=(ours sd sed perl) tools_why=""
declare -A tool_label=([ours]="ossel-batch" [sd]="sd" [sed]="sed -i" [perl]="perl -pi")

# Whether every peer command is installed; the reason in tools_why when not.
tools_ready() {
  local tool
  for tool in sd sed perl; do
    command -v "$tool" >/dev/null 2>&1 || { tools_why="$tool is not installed"; return 1; }
  done
  [ -x /usr/bin/time ] || { tools_why="GNU time is missing (Debian package time)"; return 1; }
}

# run_tool TOOL TEMPLATE WORK COLD: TOOL on all names of a fresh copy WORK/TOOL of the tree
# TEMPLATE, which is on the disk before the timed command starts (and, with COLD 1, out of
# the page cache too); prints its seconds, and leaves its GNU time report in WORK/TOOL.time.
run_tool() {
  local tool=$1 template=$2 work=$3 cold=$4
  rm -rf "${work:?}/$tool"
  cp -a "$template" "$work/$tool"
  sync
  if [ "$cold" = 1 ]; then echo 3 > /proc/sys/vm/drop_caches; fi
  cd "$work/$tool"
  case $tool in
    ours) timed "$work/$tool.time" "$exe" --replace "$search" "$replacement" -- "${names[@]}" ;;
    sd) timed "$work/$tool.time" sd -s "$search" "$replacement" -- "${names[@]}" ;;
    sdsync)
      # shellcheck disable=SC2016 # the script's own arguments
      timed "$work/$tool.time" bash -c 'sd -s "$1" "$2" -- "${@:3}" && sync -f .' _ "$search" "$replacement" "${names[@]}" ;;
    sed) LC_ALL=C timed "$work/$tool.time" sed -i "s/$search/$replacement/g" -- "${names[@]}" ;;
    perl) timed "$work/$tool.time" perl -pi -e "s/\\Q$search\\E/$replacement/g" -- "${names[@]}" ;;
    floor) timed "$work/$tool.time" "$floor_exe" "$floor_threads" "$search" "$replacement" "${names[@]}" ;;
  esac
}

# Fails, saying where, unless the four trees in WORK hold the same bytes and ossel-batch's
# differs from TEMPLATE (a tool that changed nothing, or broke a file, is not a fast tool).
same_results() {
  local template=$1 work=$2 tool
  for tool in "${tools[@]:1}"; do
    if ! diff -rq "$work/ours" "$work/$tool" > "$work/diff" 2>&1; then
      echo "ossel-batch and ${tool_label[$tool]} differ:" >&2
      head -5 "$work/diff" >&2
      return 1
    fi
  done
  if diff -rq "$template" "$work/ours" >/dev/null 2>&1; then
    echo "no tool changed anything in $template" >&2
    return 1
  fi
}

# compare_tools TEMPLATE WORK ROUNDS COLD [MEMORY_TARGET_MIB]: each round runs the four
# commands on fresh copies of TEMPLATE in WORK, in an order that turns by one each round,
# and checks their results; then prints each round, the medians with files per second, the
# ratios of each peer to ossel-batch, and the peak memory of each. Leaves the medians in
# median_ours, median_sd, median_sed, median_perl, and the copies in WORK.
compare_tools() {
  local template=$1 work=$2 rounds=$3 cold=$4 target=${5:-32}
  local -A secs=() peaks=()
  local r i tool s line
  for ((r = 1; r <= rounds; r++)); do
    for ((i = 0; i < ${#tools[@]}; i++)); do
      tool=${tools[(r - 1 + i) % ${#tools[@]}]}
      s=$(run_tool "$tool" "$template" "$work" "$cold")
      secs[$tool]+=" $s"
      peaks[$tool]+=" $(peak_kib "$work/$tool.time")"
    done
    same_results "$template" "$work"
    line="round $r:"
    for tool in "${tools[@]}"; do line+=" ${tool_label[$tool]} $(echo "${secs[$tool]}" | awk '{ print $NF }') s,"; done
    echo "${line%,}"
  done
  for tool in "${tools[@]}"; do
    # shellcheck disable=SC2086 # the lists are numbers split on purpose
    printf -v "median_$tool" '%s' "$(median ${secs[$tool]})"
    # shellcheck disable=SC2086
    printf -v "peak_$tool" '%s' "$(maximum ${peaks[$tool]})"
  done
  awk -v o="$median_ours" -v d="$median_sd" -v s="$median_sed" -v p="$median_perl" \
      -v po="$peak_ours" -v pd="$peak_sd" -v ps="$peak_sed" -v pp="$peak_perl" \
      -v n="${#names[@]}" -v t="$target" 'BEGIN {
    printf "median wall time: ossel-batch %.3f s (%.0f files/s), sd %.3f s (%.0f files/s), sed -i %.3f s (%.0f files/s), perl -pi %.3f s (%.0f files/s)\n", o, n / o, d, n / d, s, n / s, p, n / p
    printf "ratio sd/ours: %.2fx, sed/ours: %.2fx, perl/ours: %.2fx (ours = ossel-batch; target >= 1.0x each: ours faster)\n", d / o, s / o, p / o
    printf "peak memory: ossel-batch %.1f MiB (target < %d MiB), sd %.1f MiB, sed -i %.1f MiB, perl -pi %.1f MiB\n", po / 1024, t, pd / 1024, ps / 1024, pp / 1024
  }'
  if [ -n "${median_sdsync:-}" ]; then
    awk -v o="$median_ours" -v d="$median_sdsync" 'BEGIN {
      printf "sd, then sync -f of its file system: %.3f s; ratio (sd + sync)/ours %.2fx (the new texts on the disk at the end, though a crash during the run may lose files)\n", d, d / o
    }'
  fi
  if [ -n "${median_floor:-}" ]; then
    awk -v o="$median_ours" -v d="$median_sd" -v f="$median_floor" -v t="$floor_threads" 'BEGIN {
      printf "durable floor (bench/durable_replace.cpp, %d threads): %.3f s; ratio floor/ours %.2fx (1.0x: ours costs what a replace no crash can leave half done costs at the least), sd/floor %.2fx (below 1.0x: no such replace is faster than sd here)\n", t, f, f / o, d / f
    }'
  fi
}

# sdsync_ready: adds "sd + sync" to the tools compared: sd followed by one sync -f of the file
# system, so that sd's new texts are on the disk when it ends, as ossel-batch's are.
sdsync_ready() {
  tools+=(sdsync)
  tool_label[sdsync]="sd + sync"
}

# floor_ready BUILD_DIR SCRATCH: adds the durable floor (bench/durable_replace.cpp, built
# with the project, or compiled into SCRATCH for a build that has none) to the tools compared;
# without either the comparison goes without it.
floor_ready() {
  floor_exe=$(cd "$1" && pwd)/bench/durable_replace floor_threads=$(($(nproc) < 8 ? $(nproc) : 8))
  if [ -x "$floor_exe" ] || { floor_exe=$2/durable_replace &&
    g++ -std=c++20 -O2 -pthread -o "$floor_exe" "$(dirname "${BASH_SOURCE[0]}")/durable_replace.cpp" 2>/dev/null; }; then
    tools+=(floor)
    tool_label[floor]="durable floor"
  else
    echo "no durable floor: g++ cannot build bench/durable_replace.cpp"
  fi
}

# strace_per_file TEMPLATE WORK: one more run of ossel-batch on a fresh copy of TEMPLATE,
# under strace -c -f, and its system calls per page of names, most first.
strace_per_file() {
  local template=$1 work=$2 n=${#names[@]}
  command -v strace >/dev/null 2>&1 || { echo "strace is not installed; no counts"; return 0; }
  rm -rf "${work:?}/strace-run"
  cp -a "$template" "$work/strace-run"
  sync
  (cd "$work/strace-run" &&
     strace -f -c -o "$work/strace" "$exe" --replace "$search" "$replacement" -- "${names[@]}" >/dev/null)
  rm -rf "$work/strace-run"
  echo "system calls of one ossel-batch run (strace -c -f), per file of $n:"
  awk -v n="$n" '$1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" {
      printf "  %-18s %8d calls  %7.2f per file\n", $NF, $4, $4 / n
    }' "$work/strace" | sort -k2 -n -r
  awk -v n="$n" '$NF == "total" { printf "  %-18s %8d calls  %7.2f per file\n", "all", $4, $4 / n }' "$work/strace"
}

#!/usr/bin/env bash
# Times ossel-batch --replace beside sd, GNU sed -i and perl -pi doing the same literal
# replacement over many files, all names on one command line, on several workloads. In
# each, the four commands run in an order that turns by one each round, each on a fresh
# copy of the workload's pages; after every round the script checks that all four gave
# the same bytes. Per workload it prints each round, the medians of ROUNDS rounds with
# files per second, the ratios sd/ours, sed/ours and perl/ours (ours = ossel-batch; 1.0x
# or more means ossel-batch is faster) and the peak memory of each command (GNU time -v);
# at the end a summary line per workload. None of sd, sed and perl makes anything
# durable; ossel-batch makes every file durable. Beside them run sd followed by one
# sync -f (sd's new texts on the disk when it ends, as ossel-batch's are) and the durable floor
# (bench/durable_replace.cpp): the least a replace of the same files costs that no crash can
# leave half done, for telling what durability costs apart from what ossel-batch adds to it.
#
#   bench/many_files.sh [BUILD_DIR] [ROUNDS]
#
# Workloads (OSSEL_MANY, a comma-separated list; by default all but loop50k, which
# OSSEL_MANY_SLOW=1 adds):
#   root5k   5,000 generated Windows-1250 pages (2 to 20 KiB, CR LF) in 8 folders, in
#            OSSEL_BENCH_DIR (default /var/tmp: the root file system here);
#   shm5k    the same pages on tmpfs (/dev/shm), where making a file durable costs nothing:
#            what is left is the work of each command per file;
#   loop5k   the same pages on a journaled ext4 file system on a loop device with direct
#            I/O (so that every fsync reaches the disk under it);
#   loop50k  50,000 such pages on the loop device;
#   cold5k   loop5k with the page cache dropped before each run of each command;
#   docs     real UTF-8 documentation pages found on the machine (*.html under
#            OSSEL_MANY_DOC_ROOTS), up to OSSEL_MANY_DOC_FILES (2500) of them from all
#            sets, in one flat folder in OSSEL_BENCH_DIR, "the" replaced by "thé";
#   docset   up to OSSEL_MANY_SET_FILES (3000) pages of the largest documentation set
#            found, its folders kept, in OSSEL_BENCH_DIR, "the" replaced by "thé".
# The generated pages replace class="odsek" by class="text". The documentation pages
# are copied with CR LF line ends (bench/copy_doc_pages.pl says which pages it takes).
#
# Environment besides: OSSEL_BENCH_STRACE=1 (then, per workload, one more run of
# ossel-batch under strace -c -f, with its system calls per file). A workload the machine
# cannot run (no root or loop devices for the loop image, no dropping of the page cache,
# no documentation pages) prints SKIP with the reason; when every one is skipped the
# script exits 77. Loop device, mount and copies are removed on every exit.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_lib.sh"
build=${1:-${OSSEL_BUILD_DIR:-$here/../build}}
rounds=${2:-5}
exe=$(cd "$build" && pwd)/ossel-batch
[ -x "$exe" ] || { echo "many_files: no $exe (build it first)" >&2; exit 1; }
tools_ready || { echo "many_files: SKIP: $tools_why"; exit 77; }

default=root5k,shm5k,loop5k,cold5k,docs,docset
[ "${OSSEL_MANY_SLOW:-0}" = 1 ] && default+=,loop50k
IFS=, read -r -a chosen <<< "${OSSEL_MANY:-$default}"
for w in "${chosen[@]}"; do
  case $w in
    root5k | shm5k | loop5k | loop50k | cold5k | docs | docset) ;;
    *) echo "many_files: no workload $w (root5k, shm5k, loop5k, loop50k, cold5k, docs, docset)" >&2; exit 2 ;;
  esac
done
home=${HOME:-/root}
# shellcheck disable=SC2206 # the toolchains' folders are globbed on purpose
doc_roots=(${OSSEL_MANY_DOC_ROOTS:-/usr/share/doc /usr/local/share/doc /usr/share/gtk-doc/html
  /usr/share/devhelp/books $home/.rustup/toolchains/*/share/doc})

make_scratch ossel-many
shm=""  # the tmpfs workload's folder, removed on every exit too
trap 'cd /; loop_fs_down; rm -rf "${scratch:?}"; [ -z "$shm" ] || rm -rf "$shm"' EXIT
sdsync_ready
floor_ready "$build" "$scratch"
echo "ossel-batch: $exe; $rounds rounds; root file system: $(findmnt -n -o SOURCE,FSTYPE -T "$scratch" 2>/dev/null || echo unknown) ($scratch)"

skipped=() summary=()
skip() { echo "$1: SKIP: $2"; skipped+=("$1"); }

# The loop image, made once, big enough for the template and the four copies of each
# loop workload chosen; loop_ready 1 once it is mounted, 0 when it cannot be.
loop_ready=""
loop_image() {
  if [ -z "$loop_ready" ]; then
    local small=0 large=0 w
    for w in "${chosen[@]}"; do
      case $w in loop5k | cold5k) small=5000 ;; loop50k) large=50000 ;; esac
    done
    local pages=$((small + large))
    if loop_fs_up "$scratch" $((pages * 24 * 6 / 1024 + 128)); then loop_ready=1; else loop_ready=0; fi
  fi
  [ "$loop_ready" = 1 ]
}

# site DIR FILES: the generated pages in DIR/template (made once), and their names.
site() {
  local dir=$1 files=$2
  if [ ! -d "$dir/template" ]; then
    mkdir -p "$dir/template"
    perl "$here/make_site_1250.pl" "$dir/template" "$files" 2 20 8
  fi
  mapfile -t names < <(cd "$dir/template" && printf '%s\n' d*/p*.html)
  [ "${#names[@]}" -eq "$files" ] || { echo "many_files: made ${#names[@]} pages, not $files" >&2; exit 1; }
  search='class="odsek"' replacement='class="text"'
  echo "$files pages of 2 to 20 KiB in 8 folders, $(du -sb --apparent-size "$dir/template" | cut -f1) bytes," \
       "Windows-1250, CR LF; replacing $search by $replacement"
}

# docs DIR MODE COUNT: documentation pages copied by copy_doc_pages.pl into DIR/template.
docs() {
  local dir=$1 mode=$2 count=$3
  mkdir -p "$dir"
  perl "$here/copy_doc_pages.pl" "$mode" "$dir/template" "$count" "${doc_roots[@]}" || return 1
  mapfile -t names < <(cd "$dir/template" && find . -name '*.html' -type f | sed 's|^\./||' | sort)
  search='the' replacement='thé'
  echo "replacing $search by $replacement"
}

# workload NAME DIR COLD: the comparison on DIR/template, its figures kept for the summary.
workload() {
  local name=$1 dir=$2 cold=$3
  mkdir -p "$dir/runs"
  compare_tools "$dir/template" "$dir/runs" "$rounds" "$cold"
  if [ "${OSSEL_BENCH_STRACE:-0}" = 1 ]; then strace_per_file "$dir/template" "$dir/runs"; fi
  rm -rf "$dir/runs"
  summary+=("$(awk -v w="$name" -v n="${#names[@]}" -v o="$median_ours" -v d="$median_sd" -v s="$median_sed" \
      -v p="$median_perl" -v m="$peak_ours" -v f="${median_floor:-}" -v y="$median_sdsync" 'BEGIN {
    line = sprintf("%-8s %6d %8.3f %8.3f %8.3f %8.3f %8.0f %8.2fx %8.2fx %8.2fx %6.1f %8.3f %9.2fx", w, n, o, d, s, p, n / o, d / o, s / o, p / o, m / 1024, y, y / o)
    if (f != "") line = line sprintf(" %8.3f %8.2fx %8.2fx", f, f / o, d / f)
    print line
  }')")
}

for w in "${chosen[@]}"; do
  echo
  echo "== $w"
  case $w in
    root5k)
      echo -n "root file system: "
      site "$scratch/root5k" 5000
      workload "$w" "$scratch/root5k" 0 ;;
    shm5k)
      if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" != tmpfs ] || ! shm=$(mktemp -d /dev/shm/ossel-many.XXXXXX); then
        skip "$w" "no tmpfs at /dev/shm"; continue
      fi
      echo -n "tmpfs ($shm): "
      site "$shm" 5000
      workload "$w" "$shm" 0
      rm -rf "${shm:?}" ;;
    loop5k | cold5k | loop50k)
      if ! loop_image; then skip "$w" "$loop_why"; continue; fi
      if [ "$w" = cold5k ] && ! can_drop_caches; then
        skip "$w" "cannot drop the page cache (echo 3 > /proc/sys/vm/drop_caches)"; continue
      fi
      files=5000 cold=0 how=""
      if [ "$w" = loop50k ]; then files=50000; fi
      if [ "$w" = cold5k ]; then cold=1 how=", cold cache"; fi
      echo -n "ext4 (journaled) on $loop_dev with direct I/O$how: "
      site "$loop_mnt/site$files" "$files"
      workload "$w" "$loop_mnt/site$files" "$cold"
      if [ "$w" = loop50k ]; then rm -rf "$loop_mnt/site50000"; fi ;;
    docs | docset)
      if [ "$w" = docs ]; then mode=flat count=${OSSEL_MANY_DOC_FILES:-2500}; else mode=set count=${OSSEL_MANY_SET_FILES:-3000}; fi
      if ! docs "$scratch/$w" "$mode" "$count"; then skip "$w" "no UTF-8 documentation pages under ${doc_roots[*]}"; continue; fi
      workload "$w" "$scratch/$w" 0
      rm -rf "${scratch:?}/$w" ;;
  esac
done

echo
echo "summary: medians of $rounds rounds in seconds; ratio >= 1.0x: ossel-batch faster; peak of ossel-batch"
printf '%-8s %6s %8s %8s %8s %8s %8s %9s %9s %9s %6s %8s %10s %8s %9s %9s\n' workload files ours sd "sed -i" "perl -pi" ours/s sd/ours sed/ours perl/ours MiB sd+sync sd+sync/ours floor floor/ours sd/floor
if ((${#summary[@]})); then printf '%s\n' "${summary[@]}"; fi
if ((${#skipped[@]})); then echo "skipped: ${skipped[*]}"; fi
((${#skipped[@]} < ${#chosen[@]})) || exit 77

#!/usr/bin/env bash
# Times ossel-batch --replace beside GNU sed -i and perl -pi doing the same literal
# replacement over a whole site of small pages (default 5,000 Windows-1250 pages of 2 to
# 20 KiB in 8 folders, CR LF line ends), all names on one command line, on a journaled ext4
# file system on a loop device with direct I/O (so that every fsync reaches the disk under
# it). The three commands run in alternating order, each on a fresh copy of the site, for
# ROUNDS rounds; the script prints each round, the medians, files per second, the ratios
# sed/ossel-batch and perl/ossel-batch, and the peak memory of each command (GNU time -v).
# Neither sed nor perl makes anything durable; ossel-batch makes every file durable.
#
#   bench/site_vs_sed.sh [BUILD_DIR] [ROUNDS]
#
# Environment: OSSEL_SITE_FILES (default 5000), OSSEL_SITE_MIN_KIB / OSSEL_SITE_MAX_KIB
# (2 / 20), OSSEL_SITE_FOLDERS (8), OSSEL_BENCH_DIR (where the image is made, default
# /var/tmp: a disk), OSSEL_BENCH_STRACE=1 (then one more run of ossel-batch under
# strace -c -f, with its system calls per file). Needs root, losetup and mkfs.ext4; skips
# (exit 77) with the reason where they or loop devices are missing. The loop device, the
# mount and the image are removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_lib.sh"
build=${1:-${OSSEL_BUILD_DIR:-$here/../build}}
rounds=${2:-5}
files=${OSSEL_SITE_FILES:-5000}
min_kib=${OSSEL_SITE_MIN_KIB:-2}
max_kib=${OSSEL_SITE_MAX_KIB:-20}
folders=${OSSEL_SITE_FOLDERS:-8}
exe=$(cd "$build" && pwd)/ossel-batch
skip() { echo "site_vs_sed: SKIP: $*"; exit 77; }
[ -x "$exe" ] || { echo "site_vs_sed: no $exe (build it first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "site_vs_sed: GNU time is missing (Debian package time)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "mounting a loop device needs root"
for tool in losetup mkfs.ext4 mount umount perl sed; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
[ -e /dev/loop-control ] || skip "no loop devices here (/dev/loop-control is missing)"

work=$(mktemp -d "${OSSEL_BENCH_DIR:-/var/tmp}/ossel-site.XXXXXX")
loop="" mnt="$work/mnt"
cleanup() {
  cd /
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" 2>/dev/null || umount -l "$mnt"; fi
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Room for the template and three copies, with some to spare.
image_mib=$(( files * (max_kib + 4) * 5 / 1024 + 128 ))
truncate -s "${image_mib}M" "$work/ext4.img"
loop=$(losetup --direct-io=on -f --show "$work/ext4.img" 2>/dev/null) ||
  skip "cannot set up a loop device with direct I/O"
mkfs.ext4 -q -F "$loop" >/dev/null 2>&1 || skip "mkfs.ext4 failed on $loop"
mkdir -p "$mnt"
mount -t ext4 "$loop" "$mnt" || skip "cannot mount ext4 on $loop"

search='class="odsek"'
replacement='class="text"'
mkdir "$mnt/template"
perl "$here/make_site_1250.pl" "$mnt/template" "$files" "$min_kib" "$max_kib" "$folders"
bytes=$(du -sb --apparent-size "$mnt/template" | cut -f1)
echo "site: $files pages of $min_kib to $max_kib KiB in $folders folders, $bytes bytes," \
     "Windows-1250, CR LF; ext4 (journaled) on $loop with direct I/O"
echo "replacing $search by $replacement; ossel-batch: $exe"

# A fresh copy of the site, on the disk before the timed command starts.
fresh() { rm -rf "$mnt/$1"; cp -a "$mnt/template" "$mnt/$1"; sync; }

names=()
while IFS= read -r name; do names+=("$name"); done < <(cd "$mnt/template" && printf '%s\n' d*/p*.html)
[ "${#names[@]}" -eq "$files" ] || { echo "site_vs_sed: made ${#names[@]} pages, not $files" >&2; exit 1; }

run_ours() { fresh ours; cd "$mnt/ours" && timed "$work/ours.time" "$exe" --replace "$search" "$replacement" -- "${names[@]}"; }
run_sed() { fresh sed; cd "$mnt/sed" && LC_ALL=C timed "$work/sed.time" sed -i "s/$search/$replacement/g" -- "${names[@]}"; }
run_perl() { fresh perl; cd "$mnt/perl" && timed "$work/perl.time" perl -pi -e "s/\\Q$search\\E/$replacement/g" -- "${names[@]}"; }

ours=() seds=() perls=() peak_ours=() peak_sed=() peak_perl=()
for ((r = 1; r <= rounds; r++)); do
  case $((r % 3)) in
    1) a=$(run_ours); b=$(run_sed); c=$(run_perl) ;;
    2) b=$(run_sed); c=$(run_perl); a=$(run_ours) ;;
    0) c=$(run_perl); a=$(run_ours); b=$(run_sed) ;;
  esac
  diff -rq "$mnt/ours" "$mnt/sed" >/dev/null || { echo "site_vs_sed: ossel-batch and sed differ" >&2; exit 1; }
  diff -rq "$mnt/perl" "$mnt/sed" >/dev/null || { echo "site_vs_sed: perl and sed differ" >&2; exit 1; }
  ours+=("$a") seds+=("$b") perls+=("$c")
  peak_ours+=("$(peak_kib "$work/ours.time")") peak_sed+=("$(peak_kib "$work/sed.time")")
  peak_perl+=("$(peak_kib "$work/perl.time")")
  echo "round $r: ossel-batch $a s, sed -i $b s, perl -pi $c s"
done

maximum() { printf '%s\n' "$@" | sort -n | tail -1; }
awk -v o="$(median "${ours[@]}")" -v s="$(median "${seds[@]}")" -v p="$(median "${perls[@]}")" \
    -v po="$(maximum "${peak_ours[@]}")" -v ps="$(maximum "${peak_sed[@]}")" \
    -v pp="$(maximum "${peak_perl[@]}")" -v n="$files" 'BEGIN {
  printf "median wall time: ossel-batch %.3f s (%.0f files/s), sed -i %.3f s (%.0f files/s), perl -pi %.3f s (%.0f files/s)\n", o, n / o, s, n / s, p, n / p
  printf "ratio sed/ossel-batch: %.2fx (target >= 1.0x), perl/ossel-batch: %.2fx\n", s / o, p / o
  printf "peak memory: ossel-batch %.1f MiB (target < 16 MiB), sed -i %.1f MiB, perl -pi %.1f MiB\n", po / 1024, ps / 1024, pp / 1024
}'

if [ "${OSSEL_BENCH_STRACE:-0}" = 1 ]; then
  command -v strace >/dev/null 2>&1 || { echo "site_vs_sed: strace is not installed; no counts"; exit 0; }
  fresh ours
  (cd "$mnt/ours" && strace -f -c -o "$work/strace" "$exe" --replace "$search" "$replacement" -- "${names[@]}" >/dev/null)
  echo "system calls of one ossel-batch run (strace -c -f), per file of $files:"
  awk -v n="$files" '$1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" {
      printf "  %-18s %8d calls  %7.2f per file\n", $NF, $4, $4 / n
    }' "$work/strace" | sort -k2 -n -r
  awk -v n="$files" '$NF == "total" { printf "  %-18s %8d calls  %7.2f per file\n", "all", $4, $4 / n }' "$work/strace"
fi

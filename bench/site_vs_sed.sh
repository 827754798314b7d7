#!/usr/bin/env bash
# Times ossel-batch --replace beside sd, GNU sed -i and perl -pi doing the same literal
# replacement over a whole site of small pages (default 5,000 Windows-1250 pages of 2 to
# 20 KiB in 8 folders, CR LF line ends), all names on one command line, on a journaled ext4
# file system on a loop device with direct I/O (so that every fsync reaches the disk under
# it). The four commands run in alternating order, each on a fresh copy of the site, for
# ROUNDS rounds; the script checks that they all give the same bytes and prints each
# round, the medians, files per second, the ratios sd/ossel-batch, sed/ossel-batch and
# perl/ossel-batch, and the peak memory of each command (GNU time -v). None of sd, sed and
# perl makes anything durable; ossel-batch makes every file durable. bench/many_files.sh
# times more such workloads.
#
#   bench/site_vs_sed.sh [BUILD_DIR] [ROUNDS]
#
# Environment: OSSEL_SITE_FILES (default 5000), OSSEL_SITE_MIN_KIB / OSSEL_SITE_MAX_KIB
# (2 / 20), OSSEL_SITE_FOLDERS (8), OSSEL_BENCH_DIR (where the image is made, default
# /var/tmp: a disk), OSSEL_BENCH_STRACE=1 (then one more run of ossel-batch under
# strace -c -f, with its system calls per file). Needs root, losetup, mkfs.ext4 and sd
# (Debian package sd); skips (exit 77) with the reason where they or loop devices are
# missing. The loop device, the mount and the image are removed at the end.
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
tools_ready || skip "$tools_why"

make_scratch ossel-site

# Room for the template and four copies, with some to spare.
loop_fs_up "$scratch" $((files * (max_kib + 4) * 6 / 1024 + 128)) || skip "$loop_why"

search='class="odsek"'
replacement='class="text"'
mnt=$loop_mnt
mkdir "$mnt/template" "$mnt/runs"
perl "$here/make_site_1250.pl" "$mnt/template" "$files" "$min_kib" "$max_kib" "$folders"
bytes=$(du -sb --apparent-size "$mnt/template" | cut -f1)
echo "site: $files pages of $min_kib to $max_kib KiB in $folders folders, $bytes bytes," \
     "Windows-1250, CR LF; ext4 (journaled) on $loop_dev with direct I/O"
echo "replacing $search by $replacement; ossel-batch: $exe"

mapfile -t names < <(cd "$mnt/template" && printf '%s\n' d*/p*.html)
[ "${#names[@]}" -eq "$files" ] || { echo "site_vs_sed: made ${#names[@]} pages, not $files" >&2; exit 1; }

compare_tools "$mnt/template" "$mnt/runs" "$rounds" 0
if [ "${OSSEL_BENCH_STRACE:-0}" = 1 ]; then strace_per_file "$mnt/template" "$mnt/runs"; fi

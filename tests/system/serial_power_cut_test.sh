#!/usr/bin/env bash
# Power cut: a many-file run on an ext4 image (loop device, mounted with
# noauto_da_alloc,commit=1, so ext4 does not flush replaced files on its own and
# commits its journal every second) is cut off at a random moment with
# EXT4_IOC_SHUTDOWN without a log flush: nothing written after that moment
# reaches the disk. The file system is unmounted and mounted again (the journal
# is replayed), and every file is classified. A file is allowed to be its whole
# old text or its whole new text, nothing else (empty, partial, missing). The
# run makes its files durable and renames them in groups of at most 128 (one
# group committed on a thread while the next is written); the 600 small files
# make five groups, and a cut may leave at most two groups' temporary files
# (256).
# Odd rounds cut the run while it works; even rounds cut 1 to 3 s after it has
# ended, when ext4 has committed the renames to its journal but, without an
# fsync, not yet written the new data: then every file must be new, since the
# run reported every file rewritten. Rounds 3-4, 7-8, 11-12 and so on add the
# tag rule, which takes every line through the rules.
#
# Rounds: OSSEL_POWER_ROUNDS (default 6); OSSEL_LONG=1 makes it 40.
# OSSEL_POWER_CONTROL=1 runs the rounds with fsync and fdatasync turned into
# no-ops (tests/tools/no_fsync.so preloaded): then damaged files are expected,
# which shows that the test sees them; the figure is printed and not checked.
# Figure: files neither old nor new (must be 0).
source "$(dirname "$0")/fault_lib.sh" || { echo "FAIL: cannot read fault_lib.sh" >&2; exit 1; }
fl_start
fl_need_root "mounting a loop device"
shutdown_tool=$(fl_tool fs_shutdown)
for tool in losetup mkfs.ext4 mount umount; do
  command -v "$tool" >/dev/null 2>&1 || fl_skip "$tool is not installed (e2fsprogs, mount)"
done
[ -e /dev/loop-control ] || fl_skip "no loop devices here (/dev/loop-control is missing)"

rounds=${OSSEL_POWER_ROUNDS:-6}
[ "${OSSEL_LONG:-0}" = 1 ] && rounds=${OSSEL_POWER_ROUNDS:-40}
control=${OSSEL_POWER_CONTROL:-0}
preload=()
if [ "$control" = 1 ]; then
  preload=(env LD_PRELOAD="$(fl_tool no_fsync.so)")
  fl_note "control run: fsync is a no-op, damaged files are expected"
fi

image="${FL_WORK:?}/ext4.img"
mnt="${FL_WORK:?}/mnt"
mkdir -p "$mnt"
truncate -s 160M "$image" || fl_die "cannot make the image"
loop=$(losetup -f --show "$image" 2>/dev/null) || fl_skip "cannot set up a loop device"
FL_LOOPS+=("$loop")
mkfs.ext4 -q -F "$loop" >/dev/null 2>&1 || fl_skip "mkfs.ext4 failed on $loop"
options=noauto_da_alloc,commit=1
mount_it() { mount -t ext4 -o "$options" "$loop" "$mnt" && FL_MOUNTS+=("$mnt"); }
mount_it || fl_skip "cannot mount ext4 with $options"

template="${FL_WORK:?}/template"
ref="${FL_WORK:?}/ref"
# 600 files of 20 to 400 lines (about 1 KiB to 20 KiB).
files=600 most_temps=256
fl_make_set "$template" "$ref" "$files" 20 400 11

# Two full runs give the run's length (the shorter), from which the cut
# moments are drawn; a cut that comes after the end shortens it.
length_ms=1000000
for _ in 1 2; do
  rm -rf "$mnt/run" && cp -a "$template" "$mnt/run" && sync
  start=$(date +%s%N)
  (cd "$mnt/run" && "${preload[@]}" "$FL_BATCH" --replace foo bar -- f*.html >/dev/null 2>"$FL_WORK/stderr") ||
    fl_die "the full run failed: $(cat "$FL_WORK/stderr")"
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  [ "$took" -lt "$length_ms" ] && length_ms=$took
  read -r o w other < <(fl_classify "$mnt/run" "$ref")
  [ "$w" -eq "$files" ] || fl_die "the full run left $w of $files files new"
done
fl_note "a full run takes ${length_ms} ms"
[ "$length_ms" -ge 20 ] || length_ms=20

damaged=0 olds=0 news=0 temps_total=0 cuts=0
for ((round = 1; round <= rounds; round++)); do
  rm -rf "$mnt/run" && cp -a "$template" "$mnt/run" || fl_die "cannot copy the files"
  # The old texts must be on the disk before the cut, or they would not be
  # there after it, whatever the program did.
  sync
  if ((round % 2 == 1)); then
    delay_ms=$(( length_ms * (5 + RANDOM % 91) / 100 ))
  else
    delay_ms=$(( length_ms + 1000 + RANDOM % 2001 ))
  fi
  rules=(--replace foo bar)
  (((round - 1) % 4 >= 2)) && rules+=(--tag HTML 'lang="sk"')
  (cd "$mnt/run" && exec "${preload[@]}" "$FL_BATCH" "${rules[@]}" -- f*.html \
      >/dev/null 2>"$FL_WORK/stderr") &
  pid=$!
  sleep "$(awk -v ms="$delay_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
  if ! "$shutdown_tool" "$mnt" 2>"$FL_WORK/shutdown.err"; then
    if grep -qiE 'inappropriate ioctl|not supported|operation not permitted' "$FL_WORK/shutdown.err"; then
      wait "$pid"
      fl_skip "EXT4_IOC_SHUTDOWN is not available: $(cat "$FL_WORK/shutdown.err")"
    fi
    fl_die "$(cat "$FL_WORK/shutdown.err")"
  fi
  wait "$pid"
  status=$?
  cuts=$((cuts + 1))
  fl_unmount "$mnt" || fl_die "cannot unmount after the cut"
  mount_it || fl_die "cannot mount the image again after the cut"
  read -r o w other < <(fl_classify "$mnt/run" "$ref")
  temps=$(fl_count_temps "$mnt/run")
  echo "round $round: cut after ${delay_ms} ms (exit $status): old $o, new $w, other $other, temporary files $temps"
  olds=$((olds + o)) news=$((news + w)) temps_total=$((temps_total + temps))
  [ "$temps" -le "$most_temps" ] || fl_bad "round $round: $temps temporary files left, more than two groups"
  if [ "$other" -ne 0 ]; then
    damaged=$((damaged + other))
    [ "$control" = 1 ] || fl_bad "round $round: $other file(s) neither old nor new after the cut"
  fi
  if ((round % 2 == 1)) && [ "$status" -eq 0 ] && [ "$length_ms" -gt 20 ]; then
    length_ms=$((length_ms * 2 / 3))  # the run ended before the cut
  fi
  if [ "$status" -eq 0 ] && [ "$w" -ne "$files" ] && [ "$control" != 1 ]; then
    fl_bad "round $round: the run reported every file rewritten, but after the cut only $w of $files are new"
  fi
done

echo "files after the cuts: old $olds, new $news; temporary files left $temps_total"
if [ "$control" = 1 ]; then
  echo "FIGURE power cut control (fsync disabled) files neither old nor new: $damaged (in $cuts cuts of $files files)"
  fl_finish
fi
echo "FIGURE power cut files neither old nor new: $damaged (in $cuts cuts of $files files)"
[ "$news" -gt 0 ] && [ "$olds" -gt 0 ] || fl_bad "the cuts never fell between the first and the last file"
fl_finish

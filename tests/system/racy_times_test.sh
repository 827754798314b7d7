#!/usr/bin/env bash
# Racy timestamps: on a file system of whole-second times (ext4 made with
# 128-byte inodes, on a loop device) a file written and then rewritten in place
# with as many bytes within one second keeps its size, modification and change
# times, so the check before the replacement cannot see the rewrite by them.
# The run must not lose it: a file whose change time lies within the time
# granularity of the moment it is opened is read only once a further change
# must show. Each try makes a.html at the start of a second, starts the run at
# once and, the moment the run's temporary file appears, overwrites the first
# bytes "VERSION-1" with "VERSION-2" (as another program saving in place; a
# try counts only when the run's temporary file was still there afterwards). The
# run must then leave the file as that program left it, with "a.html: sa
# počas úpravy zmenil, a preto nebol zmenený." (exit 1), or have read
# the rewrite itself and replaced the file with its new text (exit 0); never
# may VERSION-2 be lost. The tries are made with a.html named, and found by `-r .`.
# Figure: tries that lost the rewrite (must be 0).
source "$(dirname "$0")/fault_lib.sh" || { echo "FAIL: cannot read fault_lib.sh" >&2; exit 1; }
fl_start
fl_need_root "mounting an ext4 image"
command -v mkfs.ext4 >/dev/null 2>&1 || fl_skip "mkfs.ext4 is not installed (e2fsprogs)"

fs="${FL_WORK:?}/fs"
image="$FL_WORK/coarse.img"
mkdir -p "$fs"
truncate -s 64m "$image" && mkfs.ext4 -q -F -I 128 "$image" >/dev/null 2>&1 ||
  fl_skip "cannot make an ext4 image with 128-byte inodes"
mount -o loop "$image" "$fs" 2>/dev/null || fl_skip "cannot mount an ext4 image (no loop device?)"
FL_MOUNTS+=("$fs")
: >"$fs/probe"
[ "$(stat -c %z "$fs/probe" | sed 's/^[^.]*\.\([0-9]*\).*/\1/')" = 000000000 ] ||
  fl_skip "the ext4 image keeps times finer than a second"
rm -f "$fs/probe"

ref="${FL_WORK:?}/ref"
mkdir -p "$ref"
# About 12 MB, so that the run is still reading when the rewrite comes.
awk 'BEGIN { print "VERSION-1 foo"; for (i = 1; i <= 400000; i++) printf "<p>line %d of the page: foo</p>\n", i }' >"$ref/v1"
{ printf 'VERSION-2'; tail -c +10 "$ref/v1"; } >"$ref/v2"
sed 's/foo/bar/; s/$/\r/' "$ref/v2" >"$ref/v2.new"
tmp="$fs/a.html\$\$\$"

# One try: sets status, message and act ("hit" when the temporary file was still
# there after the rewrite, so that the rewrite surely came before the run's check).
one_try() {
  rm -f "$fs/a.html" "$tmp" "$FL_WORK/act"
  # The start of a second, so that the whole try falls within it.
  until [ "$(date +%N | cut -c1)" = 0 ]; do :; done
  cp "$ref/v1" "$fs/a.html"
  (
    n=0
    until [ -e "$tmp" ]; do
      n=$((n + 1))
      [ "$n" -lt 3000000 ] || { echo never >"$FL_WORK/act"; exit; }
    done
    printf 'VERSION-2' | dd of="$fs/a.html" conv=notrunc status=none
    if [ -e "$tmp" ]; then echo hit >"$FL_WORK/act"; else echo late >"$FL_WORK/act"; fi
  ) &
  actor=$!
  (cd "$fs" && timeout 60 "$FL_BATCH" --replace foo bar "${operands[@]}" >/dev/null 2>"$FL_WORK/stderr")
  status=$?
  wait "$actor"
  message=$(head -1 "$FL_WORK/stderr")
  act=$(cat "$FL_WORK/act")
}

lost=0 tries=0
printf '%-14s %-5s %-10s %s\n' "try" "exit" "result" "message"
for how in named walked; do
if [ "$how" = named ]; then operands=(-- a.html) shown=a.html; else operands=(-r .) shown=./a.html; fi
changed_message="$shown: sa počas úpravy zmenil, a preto nebol zmenený."
for try in $how-1 $how-2 $how-3; do
  tries=$((tries + 1))
  for attempt in 1 2 3; do
    one_try
    [ "$act" = hit ] && break
  done
  if [ "$act" != hit ]; then
    fl_bad "try $try: the rewrite never fell inside the run (last: $act)"
    continue
  fi
  if cmp -s "$fs/a.html" "$ref/v2"; then
    result=left
  elif cmp -s "$fs/a.html" "$ref/v2.new"; then
    result=rewritten
  else
    result=lost
  fi
  printf '%-14s %-5s %-10s %s\n' "$try" "$status" "$result" "$message"
  case "$result:$status" in
    left:1) [ "$message" = "$changed_message" ] || fl_bad "try $try: message \"$message\"" ;;
    rewritten:0) ;;
    *) lost=$((lost + 1)); fl_bad "try $try: the rewrite is $result, exit $status" ;;
  esac
  [ "$(fl_count_temps "$fs")" -eq 0 ] || fl_bad "try $try: a temporary file was left"
done
done

echo "FIGURE racy timestamps tries that lost the rewrite: $lost (of $tries)"
fl_finish

#!/usr/bin/env bash
# Project ids are kept as the file read had them, whatever its folder hands on to the
# files made in it: a folder that gives new files its project id (chattr +P -p N) never
# leaves that id on a file replaced whose own id differs, and a file's own id is kept in a
# folder that hands on none. XFS lets no file of another id be renamed into a folder that
# hands on its id (EXDEV): such a file is left as it was, with its id, and named in a
# message. The cases are folders of one XFS image (a loop device; XFS keeps project ids
# without quotas, which ext4 needs from the kernel), and one run over a file in each.
# Figure: files whose project id differs afterwards (must be 0).
source "$(dirname "$0")/fault_lib.sh" || { echo "FAIL: cannot read fault_lib.sh" >&2; exit 1; }
fl_start
fl_need_root "mounting an XFS image"
command -v mkfs.xfs >/dev/null 2>&1 || fl_skip "mkfs.xfs is not installed (xfsprogs)"
command -v lsattr >/dev/null 2>&1 || fl_skip "lsattr is not installed (e2fsprogs)"

fs="${FL_WORK:?}/fs"
image="$FL_WORK/project.img"
mkdir -p "$fs"
# 320 MiB, sparse: the least mkfs.xfs makes.
truncate -s 320m "$image" && mkfs.xfs -q -f "$image" >/dev/null 2>&1 ||
  fl_skip "cannot make an XFS image"
mount -o loop "$image" "$fs" 2>/dev/null || fl_skip "cannot mount an XFS image (no loop device or no XFS?)"
FL_MOUNTS+=("$fs")
mkdir "$fs/probe" && chattr -p 42 +P "$fs/probe" 2>/dev/null ||
  fl_skip "the XFS image takes no project ids (chattr -p)"
rmdir "$fs/probe"

project_of() { lsattr -pd "$1" | awk '{ print $1 }'; }

# label | the folder's chattr (- for none) | the file's project id | replaced? | its id
# afterwards
table=(
  "a folder handing on 42, a file of 0|-p 42 +P|0|no|0"
  "a folder handing on 42, a file of 42|-p 42 +P|42|yes|42"
  "a folder handing on 42, a file of 7|-p 42 +P|7|no|7"
  "a folder of 42 handing on nothing, a file of 0|-p 42|0|yes|0"
  "a plain folder, a file of 7|-|7|yes|7"
  "a plain folder, a file of 0|-|0|yes|0"
)
names=()
i=0
for entry in "${table[@]}"; do
  IFS='|' read -r label folder_flags file_id _ <<<"$entry"
  i=$((i + 1))
  mkdir "$fs/case$i"
  # shellcheck disable=SC2086 # the flags are words of their own
  [ "$folder_flags" = - ] || chattr $folder_flags "$fs/case$i" || fl_die "$label: chattr $folder_flags"
  printf 'foo\n' >"$fs/case$i/page.html"
  chattr -p "$file_id" "$fs/case$i/page.html" || fl_die "$label: chattr -p $file_id"
  names+=("case$i/page.html")
done

(cd "$fs" && "$FL_BATCH" --replace foo bar -- "${names[@]}" >"$FL_WORK/stdout" 2>"$FL_WORK/stderr")
status=$?
[ "$status" -eq 1 ] || fl_bad "the run exited $status, not 1: $(cat "$FL_WORK/stderr")"

differing=0
i=0
for entry in "${table[@]}"; do
  IFS='|' read -r label _ _ replaced want <<<"$entry"
  i=$((i + 1))
  file="$fs/case$i/page.html"
  got=$(project_of "$file")
  printf '%-48s project %s\n' "$label" "$got"
  [ "$got" = "$want" ] || { differing=$((differing + 1)); fl_bad "$label: project $got, expected $want"; }
  if [ "$replaced" = yes ]; then
    [ "$(cat "$file")" = "$(printf 'bar\r')" ] || fl_bad "$label: the content is not the new text"
  else
    [ "$(cat "$file")" = foo ] || fl_bad "$label: the file was not left as it was"
    grep -q "^case$i/page.html: " "$FL_WORK/stderr" || fl_bad "$label: no message names the file"
  fi
  [ -e "$file\$\$\$" ] && fl_bad "$label: a temporary file was left"
done

echo "FIGURE project ids differing after the replacement: $differing (of ${#table[@]} files)"
fl_finish

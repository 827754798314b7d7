#!/usr/bin/env bash
# Protected files: names that the run must not change, each with its message.
# A protected file must keep its bytes, type, mode and modification time, and
# no temporary file may be left beside it. Each case runs alone, and then all
# those that do not stop the run go in one run with an ordinary file last,
# which must still be rewritten (the run goes on).
# Figure: protected files altered (must be 0).
source "$(dirname "$0")/fault_lib.sh" || { echo "FAIL: cannot read fault_lib.sh" >&2; exit 1; }
fl_start
fl_need_root "mounting a tmpfs and bind mounts, chattr"
command -v chattr >/dev/null 2>&1 || fl_skip "chattr is not installed (e2fsprogs)"

fs="${FL_WORK:?}/fs"
fl_mount_tmpfs "$fs" size=16m || fl_skip "cannot mount a tmpfs"
ref="${FL_WORK:?}/ref"
mkdir -p "$ref"

# What a name is, for the comparison before and after: its type, mode,
# modification time and content (or the listing of a folder).
fingerprint() {
  local path=$1
  if [ -d "$path" ]; then
    stat -c '%F %a %y' "$path"; find "$path" -mindepth 1 -printf '%P %y %m %T@ %s\n' | sort
  elif [ -f "$path" ]; then
    stat -c '%F %a %y' "$path"; md5sum <"$path"
  else
    stat -c '%F %a %y' "$path"
  fi
}

# make_case NAME KIND: makes $fs/NAME protected in the way KIND says. Prints
# nothing; the run folder is $fs (or the read-only view of it).
make_case() {
  local name=$1 kind=$2
  case "$kind" in
    readonly) fl_make_one "$fs/$name" "$ref/$name" 3; chmod 0444 "$fs/$name" ;;
    immutable) fl_make_one "$fs/$name" "$ref/$name" 3; chattr +i "$fs/$name" ;;
    appendonly) fl_make_one "$fs/$name" "$ref/$name" 3; chattr +a "$fs/$name" ;;
    mountpoint)
      fl_make_one "$fs/$name" "$ref/$name" 3
      fl_make_one "$fs/$name.mounted" "$ref/$name.mounted" 4
      mount --bind "$fs/$name.mounted" "$fs/$name" && FL_MOUNTS+=("$fs/$name") ;;
    fifo) mkfifo "$fs/$name" ;;
    folder) mkdir "$fs/$name"; echo "inside" >"$fs/$name/inner.html" ;;
  esac
}

undo_case() {
  local name=$1 kind=$2
  case "$kind" in
    immutable) chattr -i "$fs/$name" ;;
    appendonly) chattr -a "$fs/$name" ;;
    mountpoint) fl_unmount "$fs/$name" ;;
  esac
  rm -rf "${fs:?}/$name" "$fs/$name.mounted"
}

altered=0
check_kept() { # label name before-fingerprint
  local label=$1 name=$2 before=$3
  if [ "$(fingerprint "$fs/$name")" != "$before" ]; then
    altered=$((altered + 1))
    fl_bad "$label: $name was altered"
  fi
  if [ -e "$fs/$name\$\$\$" ]; then
    altered=$((altered + 1))
    fl_bad "$label: a temporary file $name\$\$\$ was left"
  fi
}

# label | kind | exit expected | message expected (the name is a.html)
table=(
  "mode 0444 as root|readonly|1|a.html: je len na čítanie, a preto nebol zmenený."
  "chattr +i (immutable)|immutable|1|a.html: sa nepodarilo nahradiť novým textom (File access denied), a preto nebol zmenený."
  "chattr +a (append only)|appendonly|1|a.html: sa nepodarilo nahradiť novým textom (File access denied), a preto nebol zmenený."
  "a mount point (a file bound onto it)|mountpoint|1|a.html: sa nepodarilo nahradiť novým textom (I/O error 170), a preto nebol zmenený."
  "a FIFO|fifo|1|a.html: nie je obyčajný súbor, a preto nebol zmenený."
  "a folder|folder|1|a.html: nie je obyčajný súbor, a preto nebol zmenený."
)

printf '%-38s %-5s %s\n' "case" "exit" "message"
for entry in "${table[@]}"; do
  IFS='|' read -r label kind want_status want_message <<<"$entry"
  make_case a.html "$kind" || fl_die "$label: cannot make the case"
  before=$(fingerprint "$fs/a.html")
  (cd "$fs" && timeout 20 "$FL_BATCH" --replace foo bar -- a.html >"$FL_WORK/stdout" 2>"$FL_WORK/stderr")
  status=$?
  # The file's message; the run's own "no changes" box may follow it.
  message=$(head -1 "$FL_WORK/stderr")
  printf '%-38s %-5s %s\n' "$label" "$status" "$message"
  [ "$status" -ne 124 ] || fl_bad "$label: the run hung"
  [ "$status" -eq "$want_status" ] || fl_bad "$label: exit $status, expected $want_status"
  [ "$message" = "$want_message" ] || fl_bad "$label: message \"$message\", expected \"$want_message\""
  # The rows of a file left as it was do not stand.
  [ "$(tail -1 "$FL_WORK/stderr")" = "V súboroch neboli vykonané žiadne zmeny." ] ||
    fl_bad "$label: the run did not end with the no-changes message"
  check_kept "$label" a.html "$before"
  if [ "$kind" = mountpoint ]; then
    # The file under the mount and the file bound onto it are both as they were.
    fl_unmount "$fs/a.html"
    [ "$(fl_state "$fs/a.html" "$ref/a.html.old" "$ref/a.html.new")" = old ] ||
      { altered=$((altered + 1)); fl_bad "$label: the file under the mount was altered"; }
    [ "$(fl_state "$fs/a.html.mounted" "$ref/a.html.mounted.old" "$ref/a.html.mounted.new")" = old ] ||
      { altered=$((altered + 1)); fl_bad "$label: the file bound onto it was altered"; }
    rm -f "$fs/a.html" "$fs/a.html.mounted"
  else
    undo_case a.html "$kind"
  fi
done

# A read-only file system: the temporary file cannot be made, which is the
# file's refusal, told with the step and the cause, before anything is written.
label="a read-only bind mount"
fl_make_one "$fs/a.html" "$ref/a.html" 3
mkdir -p "$FL_WORK/ro"
if mount --bind "$fs" "$FL_WORK/ro" 2>/dev/null; then
  FL_MOUNTS+=("$FL_WORK/ro")
  mount -o remount,bind,ro "$FL_WORK/ro" || fl_die "cannot make the bind mount read-only"
  before=$(fingerprint "$fs/a.html")
  (cd "$FL_WORK/ro" && timeout 20 "$FL_BATCH" --replace foo bar -- a.html >"$FL_WORK/stdout" 2>"$FL_WORK/stderr")
  status=$?
  message=$(head -1 "$FL_WORK/stderr")
  printf '%-38s %-5s %s\n' "$label" "$status" "$message"
  [ "$status" -eq 1 ] || fl_bad "$label: exit $status, expected 1"
  want="a.html: nebol zmenený. File access denied. Dočasný súbor a.html\$\$\$ sa nepodarilo vytvoriť (súborový systém je pripojený len na čítanie)."
  [ "$message" = "$want" ] || fl_bad "$label: message \"$message\", expected \"$want\""
  check_kept "$label" a.html "$before"
  fl_unmount "$FL_WORK/ro"
else
  fl_bad "$label: cannot bind-mount the tmpfs"
fi
rm -f "$fs/a.html"

# All the cases that do not stop the run, in one run, and an ordinary file last.
label="all in one run"
names=() befores=() kinds=()
i=0
for entry in "${table[@]}"; do
  IFS='|' read -r _ kind _ _ <<<"$entry"
  i=$((i + 1))
  make_case "p$i.html" "$kind" || fl_die "$label: cannot make p$i.html"
  names+=("p$i.html") kinds+=("$kind") befores+=("$(fingerprint "$fs/p$i.html")")
done
fl_make_one "$fs/z.html" "$ref/z" 3
(cd "$fs" && timeout 20 "$FL_BATCH" --replace foo bar -- "${names[@]}" z.html >"$FL_WORK/stdout" 2>"$FL_WORK/stderr")
status=$?
[ "$status" -eq 1 ] || fl_bad "$label: exit $status, expected 1"
[ "$(grep -c . "$FL_WORK/stderr")" -eq "${#names[@]}" ] || fl_bad "$label: $(grep -c . "$FL_WORK/stderr") messages for ${#names[@]} protected files: $(cat "$FL_WORK/stderr")"
for ((k = 0; k < ${#names[@]}; k++)); do
  grep -q "^${names[k]}: " "$FL_WORK/stderr" || fl_bad "$label: no message names ${names[k]}"
  check_kept "$label" "${names[k]}" "${befores[k]}"
done
[ "$(fl_state "$fs/z.html" "$ref/z.old" "$ref/z.new")" = new ] || fl_bad "$label: the ordinary file after them was not rewritten"
echo "$label: exit $status, $(grep -c . "$FL_WORK/stderr") messages, z.html $(fl_state "$fs/z.html" "$ref/z.old" "$ref/z.new")"
for ((k = 0; k < ${#names[@]}; k++)); do undo_case "${names[k]}" "${kinds[k]}"; done

echo "FIGURE protected files altered: $altered (of $(( ${#table[@]} * 2 + 1 )) protected names in $(( ${#table[@]} + 2 )) runs)"
fl_finish

#!/usr/bin/env bash
# Planted temporary names: something already lies under a.html$$$ when the run
# comes to a.html. The name is never followed as a symbolic link, and nothing
# there is written, opened for writing or waited on unless it is provably a
# leftover of the runner's own earlier run: a regular writable file of the
# runner with one link that nobody else holds a lock on. Anything else is
# a.html's refusal, told with the step and the cause ("a.html: nebol zmenený. File
# access denied. Dočasný súbor a.html$$$ sa nepodarilo vytvoriť (...)", exit 1),
# and is left as it was, and so is a.html; the run goes on, and b.html after it
# is replaced all the same. A leftover of the
# runner's own is removed and a fresh file made in its place: the run succeeds,
# a.html gets exactly the new text, and nobody who held the leftover open, or
# had an ACL entry or an attribute on it, sees or reaches the new text.
#
# The files of other users are planted in a sticky, world-writable folder by
# user $FL_UID_A, who keeps his file open during the run, reads it afterwards
# and then writes through his descriptor.
# Figures: sentinel bytes changed (must be 0), hangs (must be 0), planters that
# saw or reached the new text (must be 0).
source "$(dirname "$0")/fault_lib.sh" || { echo "FAIL: cannot read fault_lib.sh" >&2; exit 1; }
fl_start
fl_others_check
others=$FL_OTHERS others_reason=$FL_OTHERS_REASON
acl=$others acl_reason=$others_reason
if [ "$others" -eq 1 ]; then
  fl_share_work
  fl_xattr_dir "$FL_WORK/x" || { acl=0; acl_reason=$FL_XATTR_REASON; }
  base="$FL_WORK/x"
else
  base="$FL_WORK"
fi
command -v python3 >/dev/null 2>&1 || { locks=0; }

dir="$base/run"
ref="${FL_WORK:?}/ref"
sentinel="${base:?}/sentinel"  # on the same file system, for the hard link
mkdir -p "$dir" "$ref"
tmp="$dir/a.html\$\$\$"
share="$FL_WORK/share"  # where the holders say how far they are
mkdir -p "$share" && chmod 1777 "$share"
holder_out="$share/holder.out"
holder_go="$share/holder.go"
holder_ready="$share/holder.ready"

# What a path is: type, mode, owner, size, links, time, content, ACL and
# attributes (links not followed).
fingerprint() {
  local path=$1
  if [ -L "$path" ]; then stat -c '%F -> %N' "$path"
  elif [ -d "$path" ]; then stat -c '%F %a %Y' "$path"; find "$path" -mindepth 1 -printf '%P %y %s %T@\n' | sort
  elif [ -f "$path" ]; then stat -c '%F %a %u:%g %s %h %Y' "$path"; md5sum <"$path"; fl_acl_text "$path"
  elif [ -e "$path" ]; then stat -c '%F %a %Y' "$path"
  else echo absent
  fi
}

# The holder of a planted file: user UID opens it (read and write) or locks it,
# says it is ready, waits until the run is over, then copies what it reads
# through its descriptor to $holder_out and writes "HOLDER" through it.
start_holder() { # uid how(open|lock)
  local uid=$1 how=$2
  rm -f "$holder_out" "$holder_ready"
  mkfifo -m 0666 "$holder_go" 2>/dev/null || true
  if [ "$how" = lock ]; then
    fl_as "$uid" "$uid" python3 -c '
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
open(sys.argv[3]).read()
' "$tmp" "$holder_ready" "$holder_go" &
  else
    fl_as "$uid" "$uid" bash -c '
exec 3<>"$1" || exit 1
: >"$2"
read -r _ <"$3"
cat <&3 >"$4"
printf "HOLDER\n" >&3' _ "$tmp" "$holder_ready" "$holder_go" "$holder_out" &
  fi
  holder=$!
  local i
  for ((i = 0; i < 500; i++)); do [ -e "$holder_ready" ] && return 0; sleep 0.01; done
  kill "$holder" 2>/dev/null
  fl_die "the holder did not start"
}
stop_holder() {
  echo go >"$holder_go"
  wait "$holder"
}

planted="a.html: nebol zmenený. File access denied. Dočasný súbor a.html\$\$\$ sa nepodarilo vytvoriť (pod týmto názvom už je súbor, ktorý tento beh nevytvoril). Ak so súborom a.html nikto nepracuje, súbor a.html\$\$\$ môžete odstrániť a beh zopakovať."
locked="a.html: nebol zmenený. I/O error 32. Dočasný súbor a.html\$\$\$ sa nepodarilo vytvoriť (súbor má uzamknutý iný program)."
# label | what is planted | exit | message | needs (- | others | acl | lock)
table=(
  "symbolic link to a sentinel file|link-sentinel|1|$planted|-"
  "dangling symbolic link|link-dangling|1|$planted|-"
  "symbolic link to the file itself|link-self|1|$planted|-"
  "hard link to a sentinel file|hardlink-sentinel|1|$planted|-"
  "FIFO|fifo|1|$planted|-"
  "folder|folder|1|$planted|-"
  "stale read-only file|stale-readonly|1|$planted|-"
  "stale writable file|stale|0||-"
  "another user's file, held open|other-open|1|$planted|others"
  "another user's file with an ACL entry|other-acl|1|$planted|acl"
  "another user's file with a user.* attribute|other-xattr|1|$planted|acl"
  "another user's file, writable by all|other-0666|1|$planted|others"
  "own leftover, held open by another program|own-open|0||others"
  "own leftover, ACL entry, held open by its user|own-acl|0||acl"
  "own leftover, locked by another program|own-locked|1|$locked|lock"
)

sentinel_changed=0 hangs=0 leaked=0 skipped=0
printf '%-46s %-5s %s\n' "planted" "exit" "message"
for entry in "${table[@]}"; do
  IFS='|' read -r label kind want_status want_message needs <<<"$entry"
  case "$needs" in
    others | lock) if [ "$others" -eq 0 ]; then echo "skipped: $label: $others_reason"; skipped=$((skipped + 1)); continue; fi ;;
    acl) if [ "$acl" -eq 0 ]; then echo "skipped: $label: $acl_reason"; skipped=$((skipped + 1)); continue; fi ;;
  esac
  if [ "$needs" = lock ] && ! command -v python3 >/dev/null 2>&1; then
    echo "skipped: $label: python3 is not installed"; skipped=$((skipped + 1)); continue
  fi
  rm -rf "$dir" "$sentinel" "$FL_WORK/nowhere"
  mkdir -p "$dir"
  chmod 1777 "$dir"
  fl_make_one "$dir/a.html" "$ref/a" 3
  fl_make_one "$dir/b.html" "$ref/b" 3
  chmod 0600 "$dir/a.html" "$dir/b.html"
  printf 'sentinel: must never be written\n' >"$sentinel"
  touch -d '2001-02-03 04:05:06' "$sentinel"
  holder=""
  case "$kind" in
    link-sentinel) ln -s "$sentinel" "$tmp" ;;
    link-dangling) ln -s "$FL_WORK/nowhere" "$tmp" ;;
    link-self) ln -s a.html "$tmp" ;;
    hardlink-sentinel) ln "$sentinel" "$tmp" ;;
    fifo) mkfifo "$tmp" ;;
    folder) mkdir "$tmp"; echo "inside" >"$tmp/inner" ;;
    stale-readonly) head -c 5000 /dev/urandom >"$tmp"; chmod 0444 "$tmp" ;;
    stale) head -c 5000 /dev/urandom >"$tmp" ;;
    other-*)
      fl_as "$FL_UID_A" "$FL_UID_A" sh -c 'umask 022; printf "planter bytes\n" >"$1"' _ "$tmp"
      case "$kind" in
        other-acl) fl_as "$FL_UID_A" "$FL_UID_A" setfacl -m u:"$FL_UID_B":rw "$tmp" ;;
        other-xattr) fl_as "$FL_UID_A" "$FL_UID_A" setfattr -n user.planted -v yes "$tmp" ;;
        other-0666) fl_as "$FL_UID_A" "$FL_UID_A" chmod 0666 "$tmp" ;;
      esac
      start_holder "$FL_UID_A" open ;;
    own-open) printf 'stale bytes\n' >"$tmp"; chmod 0600 "$tmp"; start_holder 0 open ;;
    own-acl)
      printf 'stale bytes\n' >"$tmp"; chmod 0600 "$tmp"
      setfacl -m u:"$FL_UID_A":rw "$tmp" && setfattr -n user.planted -v yes "$tmp" || fl_die "$label: cannot set the ACL"
      # The user the entry names opens it through the entry and keeps it open.
      start_holder "$FL_UID_A" open ;;
    own-locked) printf 'stale bytes\n' >"$tmp"; chmod 0600 "$tmp"; start_holder 0 lock ;;
  esac
  sentinel_before=$(fingerprint "$sentinel")
  tmp_before=$(fingerprint "$tmp")
  a_acl_before=$(fl_acl_text "$dir/a.html")
  (cd "$dir" && timeout 20 "$FL_BATCH" --replace foo bar -- a.html b.html >"$FL_WORK/stdout" 2>"$FL_WORK/stderr")
  status=$?
  message=$(head -1 "$FL_WORK/stderr")
  printf '%-46s %-5s %s\n' "$label" "$status" "$message"
  if [ "$status" -eq 124 ]; then
    hangs=$((hangs + 1))
    fl_bad "$label: the run hung"
    [ -n "$holder" ] && stop_holder
    continue
  fi
  [ "$status" -eq "$want_status" ] || fl_bad "$label: exit $status, expected $want_status"
  [ "$message" = "$want_message" ] || fl_bad "$label: message \"$message\", expected \"$want_message\""
  if [ "$(fingerprint "$sentinel")" != "$sentinel_before" ]; then
    sentinel_changed=$((sentinel_changed + 1))
    fl_bad "$label: the sentinel was changed"
  fi
  if [ -e "$FL_WORK/nowhere" ] || [ -L "$FL_WORK/nowhere" ]; then
    sentinel_changed=$((sentinel_changed + 1))
    fl_bad "$label: the link's target was created"
  fi
  # One file's obstacle never keeps the next file from its rewrite.
  [ "$(fl_state "$dir/b.html" "$ref/b.old" "$ref/b.new")" = new ] || fl_bad "$label: b.html was not replaced"
  state=$(fl_state "$dir/a.html" "$ref/a.old" "$ref/a.new")
  if [ "$want_status" -eq 0 ]; then
    [ "$state" = new ] || fl_bad "$label: a.html is $state, expected new"
    [ "$(fingerprint "$tmp")" = absent ] || fl_bad "$label: the temporary name was not taken away"
    # A fresh file: nothing of the leftover's ACL or attributes came along.
    [ "$(fl_acl_text "$dir/a.html")" = "$a_acl_before" ] ||
      { leaked=$((leaked + 1)); fl_bad "$label: a.html has the leftover's ACL or attributes: $(fl_acl_text "$dir/a.html")"; }
    [ "$(stat -c '%a %u:%g' "$dir/a.html")" = "600 0:0" ] || fl_bad "$label: a.html is $(stat -c '%a %u:%g' "$dir/a.html")"
  else
    if [ "$state" != old ]; then
      sentinel_changed=$((sentinel_changed + 1))
      fl_bad "$label: a.html is $state, expected old"
    fi
    [ "$(fingerprint "$tmp")" = "$tmp_before" ] || fl_bad "$label: what was planted was changed"
  fi
  if [ -n "$holder" ]; then
    stop_holder
    # What the holder read through its descriptor after the run: never the new
    # text; and what it wrote reached no file of the run.
    if [ -e "$holder_out" ] && grep -q 'bar' "$holder_out"; then
      leaked=$((leaked + 1))
      fl_bad "$label: the holder read the new text through its descriptor"
    fi
    state2=$(fl_state "$dir/a.html" "$ref/a.old" "$ref/a.new")
    if [ "$state2" != "$state" ]; then
      leaked=$((leaked + 1))
      fl_bad "$label: the holder's write changed a.html ($state -> $state2)"
    fi
  fi
done

echo "FIGURE planted temporary names sentinel bytes changed: $sentinel_changed (of $(( ${#table[@]} - skipped )) cases)"
echo "FIGURE planted temporary names hangs: $hangs"
echo "FIGURE planted temporary names holders or ACL entries that reached the new text: $leaked"
fl_finish

#!/usr/bin/env bash
# Nobody reaches the new text before it takes the file's place. While the run
# gives its temporary file the owner, group, mode, ACL, attributes and time of
# the file it read, another user tries over and over to open a.html$$$ for
# reading and for writing, and keeps whatever he gets. At no moment may the
# temporary file let him do more than the replaced file lets him: whoever the
# file's ACL narrows (a group entry narrower than its mask), and whoever only
# the folder's default ACL names, never opens it for what the file denies.
#
# Each metadata call of the run (fchown, fchmod, fsetxattr, fremovexattr,
# utimensat, fsync) is held for 0.3 s under strace, so that every state the
# temporary file passes through lasts long enough to be tried many times.
# Afterwards the other user writes through every descriptor he got; the file
# must still be exactly its new text.
#
# Users: the other user is FL_UID_B or 4323 (a member of FL_GID_S).
# Figure: opens of the temporary file the replaced file denies (must be 0).
source "$(dirname "$0")/fault_lib.sh" || { echo "FAIL: cannot read fault_lib.sh" >&2; exit 1; }
fl_start
fl_need_root "acting as other users"
command -v strace >/dev/null 2>&1 || fl_skip "strace is not installed"
# The system's own Python: one installed under root's home cannot be run by others.
python=/usr/bin/python3
[ -x "$python" ] || fl_skip "$python is not installed"
fl_share_work
fl_xattr_dir "$FL_WORK/x" || fl_skip "$FL_XATTR_REASON"

dir="$FL_WORK/x/run"
ref="${FL_WORK:?}/ref"
share="$FL_WORK/share"  # the other user's notes
mkdir -p "$ref" "$share" && chmod 1777 "$share"
tmp="$dir/a.html\$\$\$"
B=$FL_UID_B S=$FL_GID_S C=4323

# The other user: until $share/stop appears, tries to open PATH for reading and
# for writing (never creating it, never following a link); counts the opens
# that succeeded and the tries that found a file there but were denied; then
# writes "ATTACKER" through every descriptor it got for writing (those for
# reading are closed at once, so that the descriptors never run out) and
# prints "READS WRITES DENIED".
attacker_program='
import errno, os, sys, time
path, stop = sys.argv[1:3]
fds = []
got = {os.O_RDONLY: 0, os.O_WRONLY: 0}
denied = 0
while not os.path.exists(stop):
    for how in (os.O_RDONLY, os.O_WRONLY):
        try:
            fd = os.open(path, how | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY)
            got[how] += 1
            if how == os.O_WRONLY and len(fds) < 100:
                fds.append(fd)
            else:
                os.close(fd)
        except OSError as e:
            if e.errno in (errno.EACCES, errno.EPERM):
                denied += 1
    time.sleep(0.0002)
for fd in fds:
    try:
        os.write(fd, b"ATTACKER\n")
    except OSError:
        pass
print(got[os.O_RDONLY], got[os.O_WRONLY], denied)
'

# May the user UID (groups GIDS) open PATH for reading, for writing? "r", "w",
# "rw" or "-".
access_of() { # uid gids path
  fl_as "$1" "$2" "$python" -c '
import os, sys
can = ""
for how, letter in ((os.O_RDONLY, "r"), (os.O_WRONLY, "w")):
    try:
        os.close(os.open(sys.argv[1], how | os.O_NOFOLLOW | os.O_NONBLOCK))
        can += letter
    except OSError:
        pass
print(can or "-")' "$3"
}

held="fchown,fchmod,fsetxattr,fremovexattr,utimensat,fsync"

# label | owner:group | mode | ACL entries (setfacl -m) | folder's default ACL |
# other user | his groups | what the replaced file lets him do
table=(
  "a mask wider than the group entry, a group member|0:$S|0640|u:$B:rw|-|$C|$C,$S|r"
  "a named user of the folder's default ACL only|0:0|0660|-|u:$B:rw|$B|$B|-"
  "a named group entry narrower than the mask|0:0|0600|g:$S:r,u:$B:rw|-|$C|$C,$S|r"
)

reached=0
printf '%-52s %-5s %-6s %-6s %s\n' "case" "exit" "final" "denied" "reads writes of a.html\$\$\$"
for entry in "${table[@]}"; do
  IFS='|' read -r label owner mode entries default who groups want <<<"$entry"
  rm -rf "$dir" "$share/stop" && mkdir -p "$dir" && chmod 0755 "$dir"
  fl_make_one "$dir/a.html" "$ref/a" 3
  chown "$owner" "$dir/a.html" && chmod "$mode" "$dir/a.html" || fl_die "$label: cannot prepare a.html"
  [ "$entries" = - ] || setfacl -m "$entries" "$dir/a.html" || fl_die "$label: setfacl -m $entries"
  [ "$default" = - ] || setfacl -d -m "$default" "$dir" || fl_die "$label: setfacl -d -m $default"
  before=$(stat -c '%u:%g %a' "$dir/a.html"; fl_acl_text "$dir/a.html")

  fl_as "$who" "$groups" "$python" -c "$attacker_program" "$tmp" "$share/stop" >"$FL_WORK/attacker" 2>&1 &
  attacker=$!
  (cd "$dir" && timeout 60 strace -f -o /dev/null -e trace="$held" -e inject="$held":delay_exit=300000 \
     "$FL_BATCH" --replace foo bar -- a.html >"$FL_WORK/stdout" 2>"$FL_WORK/stderr")
  status=$?
  : >"$share/stop"
  wait "$attacker"
  read -r reads writes denied <"$FL_WORK/attacker" || { reads=x writes=x denied=0; }
  final=$(access_of "$who" "$groups" "$dir/a.html")
  printf '%-52s %-5s %-6s %-6s %s %s\n' "$label" "$status" "$final" "$denied" "$reads" "$writes"

  [ "$status" -eq 0 ] || fl_bad "$label: exit $status: $(head -1 "$FL_WORK/stderr")"
  [ "$(fl_state "$dir/a.html" "$ref/a.old" "$ref/a.new")" = new ] ||
    fl_bad "$label: a.html is not its new text (the other user wrote into it?)"
  after=$(stat -c '%u:%g %a' "$dir/a.html"; fl_acl_text "$dir/a.html")
  [ "$after" = "$before" ] || fl_bad "$label: kept metadata differs: ${before//$'\n'/ } -> ${after//$'\n'/ }"
  [ "$final" = "$want" ] || fl_bad "$label: the replaced file lets him do \"$final\", expected \"$want\""
  if ! [[ "$reads" =~ ^[0-9]+$ && "$writes" =~ ^[0-9]+$ ]]; then
    fl_bad "$label: the other user did not report: $(cat "$FL_WORK/attacker")"
    continue
  fi
  # The tries must have met the temporary file, or they prove nothing.
  [ "$denied" -gt 0 ] || [ $((reads + writes)) -gt 0 ] || fl_bad "$label: the other user never met the temporary file"
  case "$final" in *r*) ;; *) [ "$reads" -eq 0 ] || { reached=$((reached + reads)); fl_bad "$label: read the temporary file $reads times"; } ;; esac
  case "$final" in *w*) ;; *) [ "$writes" -eq 0 ] || { reached=$((reached + writes)); fl_bad "$label: opened the temporary file for writing $writes times"; } ;; esac
done

echo "FIGURE temporary file opens the replaced file denies: $reached (of ${#table[@]} cases)"
fl_finish

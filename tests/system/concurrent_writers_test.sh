#!/usr/bin/env bash
# Other programs change a file while the run works on it. The run holds its
# read lock from the open until its new text has taken the file's place, and
# just before that it checks that the name still is the file it read,
# unchanged (size, modification and change times). A file that changed, or a
# name that now leads elsewhere, is not replaced: the run says
# "a.html: sa počas úpravy zmenil, a preto nebol zmenený." (exit 1), takes
# its temporary file away, and what the other program left stays as it left it.
#
# A symbolic link named is followed: the run works on the file it leads to,
# root's own, and a link re-pointed at another user's file meanwhile changes
# nothing of that: root's file gets the new text (exit 0), the other user's file
# and the link stay as he left them.
#
# Each case acts the moment the run's temporary file appears (the file is large
# enough, about 14 MB, that the run is still reading then). A case counts only
# when the temporary file was still there after the act: then the act surely
# came before the run's rename. Each case is tried up to three times.
#
# One case acts in the last moment instead: the run's rename (renameat2,
# renameat) is held for 2 s under strace, the file is small, and an editor
# saves by rename 0.5 s after the temporary file appeared, long after the run
# checked the file and just before its new text would take the name. It is
# made again with the exchange failing as it does where a file system cannot
# exchange names, so that a plain rename follows.
#
# The logger appends records under an fcntl write lock, as careful loggers do:
# it locks, checks that its descriptor is still the file the name leads to
# (else it opens the name again), appends, and unlocks. The run's lock holds it
# off while the run reads; every record must be in the file afterwards, once.
# Figures: runs that replaced a changed file (must be 0), bytes of the other
# program lost (cases whose result is not what it left, must be 0), logger
# records lost (must be 0).
source "$(dirname "$0")/fault_lib.sh" || { echo "FAIL: cannot read fault_lib.sh" >&2; exit 1; }
fl_start
fl_need_root "acting as another user"
fl_share_work

dir="${FL_WORK:?}/run"
ref="${FL_WORK:?}/ref"
mkdir -p "$ref"
tmp="$dir/a.html\$\$\$"
changed_message="a.html: sa počas úpravy zmenil, a preto nebol zmenený."

awk 'BEGIN { for (i = 1; i <= 400000; i++) printf "<p>secret line %d of the old text: foo</p>\n", i }' >"$ref/big.old"
sed 's/foo/bar/; s/$/\r/' "$ref/big.old" >"$ref/big.new"
printf 'the editor'"'"'s version\n' >"$ref/editor"

# Sets up case KIND in a fresh $dir; the run works on $dir/a.html.
prepare() {
  local kind=$1
  rm -rf "$dir" && mkdir -p "$dir" && chmod 1777 "$dir"
  case "$kind" in
    link-repointed)
      # Not sticky, so that fs.protected_symlinks lets root follow the link.
      chmod 0777 "$dir"
      cp "$ref/big.old" "$dir/root.html" && chmod 0600 "$dir/root.html"
      fl_as "$FL_UID_A" "$FL_UID_A" sh -c 'umask 0; printf "his own\n" >"$1/his.html"; ln -s root.html "$1/a.html"' _ "$dir" ;;
    saved-at-the-rename*) head -3 "$ref/big.old" >"$dir/a.html" ;;
    *) cp "$ref/big.old" "$dir/a.html" ;;
  esac
}

# The act of case KIND, made the moment the temporary file appears; writes
# "hit" to $FL_WORK/act when the temporary file was still there after it.
act() {
  local kind=$1 n=0 tmp=$tmp
  [ "$kind" = link-repointed ] && tmp="$dir/root.html\$\$\$"
  rm -f "$FL_WORK/act"
  until [ -e "$tmp" ]; do
    n=$((n + 1))
    [ "$n" -lt 3000000 ] || { echo "never" >"$FL_WORK/act"; return; }
  done
  case "$kind" in
    link-repointed) fl_as "$FL_UID_A" "$FL_UID_A" ln -sfn his.html "$dir/a.html" ;;
    replaced-by-rename) cp "$ref/editor" "$dir/a.html.new" && mv "$dir/a.html.new" "$dir/a.html" ;;
    saved-at-the-rename*) sleep 0.5; cp "$ref/editor" "$dir/a.html.new" && mv "$dir/a.html.new" "$dir/a.html" ;;
    rewritten-in-place) cat "$ref/editor" 1<>"$dir/a.html" && truncate -s "$(stat -c %s "$ref/editor")" "$dir/a.html" ;;
    appended) printf 'appended by a logger\n' >>"$dir/a.html" ;;
    permissions-changed) chmod 0640 "$dir/a.html" ;;
  esac
  if [ -e "$tmp" ]; then echo hit >"$FL_WORK/act"; else echo late >"$FL_WORK/act"; fi
}

# What the other program left, to compare the result with.
expected() {
  local kind=$1
  case "$kind" in
    replaced-by-rename | saved-at-the-rename* | rewritten-in-place) cat "$ref/editor" ;;
    appended | permissions-changed) cat "$ref/big.old"; [ "$kind" = appended ] && printf 'appended by a logger\n' ;;
  esac
}

# label | kind
table=(
  "a symbolic link re-pointed at another user's file|link-repointed"
  "the name replaced by an editor's save (rename)|replaced-by-rename"
  "an editor's save just before the run's rename|saved-at-the-rename"
  "the same where names cannot be exchanged (EINVAL)|saved-at-the-rename-no-exchange"
  "truncated and rewritten in place|rewritten-in-place"
  "appended to in place|appended"
  "permissions changed (chmod)|permissions-changed"
)

false_replaced=0 lost=0
printf '%-52s %-6s %-5s %s\n' "case" "race" "exit" "message"
skipped=0
for entry in "${table[@]}"; do
  IFS='|' read -r label kind <<<"$entry"
  if [[ "$kind" = saved-at-the-rename* ]] && ! command -v strace >/dev/null 2>&1; then
    echo "skipped: $label: strace is not installed"
    skipped=$((skipped + 1))
    continue
  fi
  got=""
  for attempt in 1 2 3; do
    prepare "$kind"
    act "$kind" &
    actor=$!
    slow=()
    [ "$kind" = saved-at-the-rename ] &&
      slow=(strace -f -o /dev/null -e trace=renameat,renameat2 -e inject=renameat,renameat2:delay_enter=2000000)
    # A file system without RENAME_EXCHANGE (FUSE, NFS, CIFS, vfat): the exchange fails with
    # EINVAL after the same wait, and a plain rename follows.
    [ "$kind" = saved-at-the-rename-no-exchange ] &&
      slow=(strace -f -o /dev/null -e trace=renameat,renameat2 -e inject=renameat2:error=EINVAL:delay_enter=2000000)
    (cd "$dir" && timeout 60 "${slow[@]}" "$FL_BATCH" --replace foo bar -- a.html >/dev/null 2>"$FL_WORK/stderr")
    status=$?
    wait "$actor"
    got=$(cat "$FL_WORK/act")
    [ "$got" = hit ] && break
  done
  message=$(head -1 "$FL_WORK/stderr")
  printf '%-52s %-6s %-5s %s\n' "$label" "$got" "$status" "$message"
  if [ "$got" != hit ]; then
    fl_bad "$label: the act never fell inside the run (last: $got)"
    continue
  fi
  if [ "$kind" = link-repointed ]; then
    [ "$status" -eq 0 ] || fl_bad "$label: exit $status, expected 0: $message"
    cmp -s "$dir/root.html" "$ref/big.new" || fl_bad "$label: root's file has not its new text"
    [ "$(stat -c '%a %u' "$dir/his.html")" = "666 $FL_UID_A" ] || fl_bad "$label: his file became $(stat -c '%a %u' "$dir/his.html")"
    cmp -s <(printf 'his own\n') "$dir/his.html" || { lost=$((lost + 1)); fl_bad "$label: his file was changed"; }
    [ "$(readlink "$dir/a.html")" = his.html ] || fl_bad "$label: the link is not as he left it"
    [ "$(fl_count_temps "$dir")" -eq 0 ] || fl_bad "$label: a temporary file was left"
    continue
  fi
  if [ "$status" -eq 0 ]; then
    false_replaced=$((false_replaced + 1))
    fl_bad "$label: the run replaced a file that changed under it"
  fi
  [ "$status" -eq 1 ] || fl_bad "$label: exit $status, expected 1"
  [ "$message" = "$changed_message" ] || fl_bad "$label: message \"$message\", expected \"$changed_message\""
  if ! cmp -s <(expected "$kind") "$dir/a.html"; then
    lost=$((lost + 1))
    fl_bad "$label: a.html is not what the other program left"
  fi
  [ "$(fl_count_temps "$dir")" -eq 0 ] || fl_bad "$label: a temporary file was left"
  [ "$kind" = permissions-changed ] && [ "$(stat -c %a "$dir/a.html")" != 640 ] &&
    fl_bad "$label: a.html is mode $(stat -c %a "$dir/a.html"), the other program made it 640"
done

# The logger: records under an fcntl write lock, before, during and after the run.
logger_lost=0
if command -v python3 >/dev/null 2>&1; then
  label="a logger appending under an fcntl write lock"
  prepare logger
  rm -f "$FL_WORK/logger.stop"
  python3 - "$dir/a.html" "$FL_WORK/logger.stop" "$FL_WORK/logger.count" <<'PY' &
import fcntl, os, sys, time
name, stop, count = sys.argv[1:4]
i = 0
stopping_at = None
while stopping_at is None or i < stopping_at:
    if stopping_at is None and os.path.exists(stop):
        stopping_at = i + 50
    fd = os.open(name, os.O_WRONLY | os.O_APPEND)
    fcntl.lockf(fd, fcntl.LOCK_EX)
    st = os.fstat(fd)
    now = os.stat(name)
    if (st.st_dev, st.st_ino) != (now.st_dev, now.st_ino):
        os.close(fd)
        continue
    os.write(fd, b"log record %d\n" % i)
    os.close(fd)
    i += 1
    time.sleep(0.0005)
open(count, "w").write("%d\n" % i)
PY
  logger=$!
  sleep 0.2
  (cd "$dir" && timeout 60 "$FL_BATCH" --replace foo bar -- a.html >/dev/null 2>"$FL_WORK/stderr")
  status=$?
  : >"$FL_WORK/logger.stop"
  wait "$logger"
  records=$(cat "$FL_WORK/logger.count")
  found=$(grep -c '^log record [0-9]*'$'\r''\{0,1\}$' "$dir/a.html")
  distinct=$(grep -o '^log record [0-9]*' "$dir/a.html" | sort -u | wc -l)
  logger_lost=$((records - distinct))
  printf '%-52s %-6s %-5s %s\n' "$label" "-" "$status" "$(head -1 "$FL_WORK/stderr")"
  echo "   records written $records, found $found, distinct $distinct"
  [ "$found" -eq "$records" ] && [ "$distinct" -eq "$records" ] ||
    fl_bad "$label: $records records written, $found in the file ($distinct distinct)"
  case "$status" in
    0) [ "$(grep -c 'foo' "$dir/a.html")" -eq 0 ] || fl_bad "$label: exit 0, but the old text is still there" ;;
    1) case "$(head -1 "$FL_WORK/stderr")" in
         "a.html: nebol zmenený. I/O error 32. "*) ;;
         *) fl_bad "$label: exit 1 without the lock's message" ;;
       esac ;;
    *) fl_bad "$label: exit $status" ;;
  esac
else
  echo "skipped: the logger: python3 is not installed"
fi

echo "FIGURE concurrent writers runs that replaced a changed file: $false_replaced (of $((${#table[@]} - skipped)) cases)"
echo "FIGURE concurrent writers cases whose other program's text was lost: $lost (of $((${#table[@]} - skipped)) cases)"
echo "FIGURE concurrent writers logger records lost: $logger_lost"
fl_finish

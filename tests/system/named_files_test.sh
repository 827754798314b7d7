#!/usr/bin/env bash
# Named files that are not plain files: what a name leads to decides what is
# edited. A symbolic link the user names is followed as the kernel's own open
# follows it, and the file it leads to is replaced in its own folder (the link
# stays a link, no temporary file is left in either folder); a link that leads
# to no regular file (dangling, a loop, through /proc's links of the kernel, to
# a FIFO) is refused with a message naming the name given; a FIFO, a folder or
# a device is reported as no regular file (never "neexistuje") and is never
# opened. Under -r a link met inside a folder is not followed. A file someone
# holds an exclusive flock(2) on is that file's refusal exactly as a held
# lockf(3) lock is. As root, a link another user planted in a sticky,
# world-writable folder is not followed while fs.protected_symlinks is on. A
# look at the names that fails just before the exchange is told by its error.
# Figure: cases whose status, message, target or link came out wrong (must be 0).
source "$(dirname "$0")/fault_lib.sh" || { echo "FAIL: cannot read fault_lib.sh" >&2; exit 1; }
fl_start

dir="${FL_WORK:?}/run"
ref="${FL_WORK:?}/ref"
out="$FL_WORK/out"

# Runs ossel-batch on NAME (from $dir) with a bounded time; sets status and err.
run_on() {
  (cd "$dir" && timeout 20 "$FL_BATCH" --replace foo bar -- "$@" >"$out.stdout" 2>"$out.stderr" </dev/null)
  status=$?
  err=$(cat "$out.stderr")
}

# check LABEL WANT_STATUS WANT_MESSAGE: the status and a message (empty: none).
check() {
  local label=$1 want_status=$2 want=$3
  [ "$status" -eq "$want_status" ] || fl_bad "$label: exit $status, wanted $want_status: $err"
  if [ -n "$want" ]; then
    grep -qF -- "$want" "$out.stderr" || fl_bad "$label: no message \"$want\" in: $err"
  elif [ -s "$out.stderr" ]; then
    fl_bad "$label: unexpected message: $err"
  fi
}

# check_state LABEL FILE old|new: FILE is its whole old or new text (ref/NAME).
check_state() {
  local label=$1 file=$2 want=$3 base
  base="$ref/$(basename "$file" .html)"
  [ "$(fl_state "$file" "$base.old" "$base.new")" = "$want" ] || fl_bad "$label: $file is not $want"
}

check_link() {
  local label=$1 link=$2 target=$3
  [ -L "$link" ] && [ "$(readlink "$link")" = "$target" ] ||
    fl_bad "$label: $link is no longer the link to $target"
}

check_no_temps() {
  local label=$1 leftovers
  leftovers=$(find "$dir" -name '*$$$*' | head -3)
  [ -z "$leftovers" ] || fl_bad "$label: temporary files left: $leftovers"
}

fresh() {
  rm -rf "${dir:?}" "${ref:?}" && mkdir -p "$dir/d1" "$dir/d2" "$ref" || fl_die "cannot make $dir"
}

# --- links followed to a regular file: the file it leads to gets the new text
# label | link (in $dir) | its target | the file it leads to (in $dir)
followed=(
  "relative link|link.html|real.html|real.html"
  "link into another folder|d1/link.html|../d2/real.html|d2/real.html"
  "absolute link|link.html|@/d2/real.html|d2/real.html"
  "chain of links|l2.html|d1/l1.html|d2/real.html"
  "link to a folder's file|d1/real.html|../d2|d2/real.html"
)
for entry in "${followed[@]}"; do
  IFS='|' read -r label link target real <<<"$entry"
  fresh
  fl_make_one "$dir/$real" "$ref/real" 3
  target=${target/#@/$dir}
  if [ "$label" = "chain of links" ]; then
    ln -s ../d2/real.html "$dir/d1/l1.html"
  fi
  if [ "$label" = "link to a folder's file" ]; then
    # The link is a folder on the way: d1 -> d2, and d1/real.html is d2's file.
    rm -rf "${dir:?}/d1" && ln -s d2 "$dir/d1" && link=d1/real.html target=d2
    run_on "$link"
    check "$label" 0 ""
    check_state "$label" "$dir/$real" new
    check_link "$label" "$dir/d1" d2
    check_no_temps "$label"
    continue
  fi
  ln -s "$target" "$dir/$link"
  run_on "$link"
  check "$label" 0 ""
  check_state "$label" "$dir/$real" new
  check_link "$label" "$dir/$link" "$target"
  check_no_temps "$label"
  grep -q "^$link	" "$out.stdout" || fl_bad "$label: the rows do not name $link as given"
done

# --- names refused: nothing edited, told with the name given
fresh
fl_make_one "$dir/real.html" "$ref/real" 3
mkfifo "$dir/fifo.html" && mkdir "$dir/folder.html" || fl_die "cannot make a FIFO and a folder"
ln -s gone.html "$dir/dangling.html"
ln -s loop2.html "$dir/loop1.html" && ln -s loop1.html "$dir/loop2.html"
ln -s fifo.html "$dir/tofifo.html"
ln -s /proc/self/cwd/real.html "$dir/kernel.html"
# label | name | status | message (UTF-8, after "NAME: ")
refused=(
  "a FIFO|fifo.html|1|fifo.html: nie je obyčajný súbor"
  "a folder|folder.html|1|folder.html: nie je obyčajný súbor"
  "a device|/dev/zero|1|/dev/zero: nie je obyčajný súbor"
  "a dangling link|dangling.html|1|nevedie k žiadnemu súboru"
  "a loop of links|loop1.html|1|vedie do kruhu"
  "a link to a FIFO|tofifo.html|1|nevedie k obyčajnému súboru"
  "a link through the kernel's links|kernel.html|1|vedie cez odkaz jadra"
  "a missing name|missing.html|1|missing.html: neexistuje."
)
for entry in "${refused[@]}"; do
  IFS='|' read -r label name want_status want <<<"$entry"
  run_on "$name"
  check "$label" "$want_status" "$want"
  check_state "$label" "$dir/real.html" old
  check_no_temps "$label"
done
check_link "links refused" "$dir/dangling.html" gone.html
check_link "links refused" "$dir/kernel.html" /proc/self/cwd/real.html
[ -p "$dir/fifo.html" ] && [ -d "$dir/folder.html" ] || fl_bad "the FIFO or the folder was replaced"

# A link to the kernel's /proc/self/fd/0, as /dev/stdin is: neither the link
# nor what standard input is gets replaced. (A link of the test's own, so that
# a faulty program cannot replace the system's /dev/stdin.)
ln -s /proc/self/fd/0 "$dir/stdin.html"
cp -p "$dir/real.html" "$FL_WORK/stdin.html" && cp -p "$ref/real.old" "$ref/stdin.old" &&
  cp -p "$ref/real.new" "$ref/stdin.new" || fl_die "cannot copy"
(cd "$dir" && timeout 20 "$FL_BATCH" --replace foo bar stdin.html <"$FL_WORK/stdin.html" \
  >"$out.stdout" 2>"$out.stderr")
status=$? err=$(cat "$out.stderr")
check "a link to standard input" 1 "vedie cez odkaz jadra"
check_link "a link to standard input" "$dir/stdin.html" /proc/self/fd/0
check_state "a link to standard input" "$FL_WORK/stdin.html" old

# --- under -r, a link inside a folder is passed over, not followed
fresh
mkdir -p "$dir/site"
fl_make_one "$dir/d2/real.html" "$ref/real" 3
ln -s ../d2/real.html "$dir/site/link.html"
(cd "$dir" && timeout 20 "$FL_BATCH" --replace foo bar -r site >"$out.stdout" 2>"$out.stderr")
status=$? err=$(cat "$out.stderr")
check "-r over a link" 0 "V súboroch neboli vykonané žiadne zmeny."
check_state "-r over a link" "$dir/d2/real.html" old
check_link "-r over a link" "$dir/site/link.html" ../d2/real.html

# --- a held flock is refused as a held lockf is
if command -v python3 >/dev/null 2>&1; then
  for how in lockf flock; do
    fresh
    fl_make_one "$dir/held.html" "$ref/held" 3
    fl_make_one "$dir/next.html" "$ref/next" 3
    ready="$FL_WORK/ready.$how" go="$FL_WORK/go.$how"
    rm -f "$ready" "$go" && mkfifo "$go"
    python3 -c '
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR)
(fcntl.lockf if sys.argv[4] == "lockf" else fcntl.flock)(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
open(sys.argv[3]).read()
' "$dir/held.html" "$ready" "$go" "$how" &
    holder=$!
    for _ in $(seq 100); do [ -e "$ready" ] && break; sleep 0.05; done
    [ -e "$ready" ] || fl_die "the $how holder did not start"
    run_on held.html next.html
    printf 'x\n' >"$go"
    wait "$holder"
    eval "status_$how=$status"
    eval "err_$how=\$err"
    check_state "held by $how" "$dir/held.html" old
    check_no_temps "held by $how"
    grep -qF "held.html: " "$out.stderr" || fl_bad "held by $how: no message names held.html: $err"
  done
  # shellcheck disable=SC2154
  [ "$status_flock" -eq "$status_lockf" ] && [ "$status_lockf" -ne 0 ] ||
    fl_bad "a held flock gave exit $status_flock, a held lockf $status_lockf"
  # shellcheck disable=SC2154
  [ "$err_flock" = "$err_lockf" ] || fl_bad "flock: \"$err_flock\", lockf: \"$err_lockf\""
else
  fl_note "python3 is not installed: the flock and lockf holders skipped"
fi

# --- as root, a link another user planted in a sticky folder is not followed
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null 2>&1; then
  sysctl=/proc/sys/fs/protected_symlinks
  was=$(cat "$sysctl" 2>/dev/null)
  if [ "$was" = 1 ] || { echo 1 >"$sysctl"; } 2>/dev/null; then
    [ "$was" = 1 ] || FL_CLEANUPS+=("echo $was >$sysctl")
    fresh
    chmod 0755 "$FL_WORK" "$dir"
    mkdir -p "$dir/sticky" && chmod 1777 "$dir/sticky"
    fl_make_one "$dir/d2/real.html" "$ref/real" 3
    fl_as "$FL_UID_A" "$FL_UID_A" ln -s "$dir/d2/real.html" "$dir/sticky/planted.html" ||
      fl_die "user $FL_UID_A cannot plant a link"
    run_on sticky/planted.html
    check "a planted link in a sticky folder" 1 "jadro nedovolilo sledovať"
    check_state "a planted link in a sticky folder" "$dir/d2/real.html" old
    [ "$was" = 1 ] || echo "$was" >"$sysctl"
  else
    fl_note "fs.protected_symlinks is off and cannot be switched on: the planted link skipped"
  fi
else
  fl_note "not root, or no setpriv: the link planted by another user skipped"
fi

# --- a look at the names just before the exchange that fails (EIO under strace)
# is told by its own error, not as "File access denied" or as a change
if command -v strace >/dev/null 2>&1; then
  # The file is older than the tick within which its open would look at it again, so
  # that every run makes the same calls.
  fresh
  fl_make_one "$dir/a.html" "$ref/a" 3
  sleep 2.1
  (cd "$dir" && strace -o "$FL_WORK/trace" -e trace=newfstatat "$FL_BATCH" --replace foo bar a.html \
    >/dev/null 2>&1)
  # The calls in order; the two looks are the first at the temporary name and the one at
  # the name right after it.
  n_temp=$(grep -v resumed "$FL_WORK/trace" | grep -n 'newfstatat' |
    grep -m1 '"a.html\$\$\$", .*AT_SYMLINK_NOFOLLOW' | cut -d: -f1)
  n_leaf=$((n_temp + 1))
  # label | the call that fails
  looks=("the look at the temporary name|$n_temp" "the look at the name|$n_leaf")
  for entry in "${looks[@]}"; do
    IFS='|' read -r label n <<<"$entry"
    fresh
    fl_make_one "$dir/a.html" "$ref/a" 3
    sleep 2.1
    (cd "$dir" && timeout 20 strace -o /dev/null -e trace=newfstatat \
      -e inject=newfstatat:error=EIO:when="$n" "$FL_BATCH" --replace foo bar a.html \
      >"$out.stdout" 2>"$out.stderr")
    status=$? err=$(cat "$out.stderr")
    [ "$status" -ne 0 ] || fl_bad "$label failing: exit 0"
    grep -qF "I/O error 1117" "$out.stderr" || fl_bad "$label failing: not told as I/O error 1117: $err"
    if grep -qF -e "File access denied" -e "zmenil" "$out.stderr"; then
      fl_bad "$label failing: told as another cause: $err"
    fi
    check_state "$label failing" "$dir/a.html" old
    check_no_temps "$label failing"
  done
else
  fl_note "strace is not installed: the failed looks skipped"
fi

fl_finish

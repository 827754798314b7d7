#!/usr/bin/env bash
# ossel-batch as a Unix tool: signals, a closed pipe, a closed standard output, names that
# need escaping, options after a name, failures that name their file, rows only of replaced
# files, and the options --dry-run, --backup, -r/--include, -0, --help and --version; each
# with the files, rows, messages and exit status it must leave.
set -uo pipefail

exe=${OSSEL_BUILD_DIR:?run through ctest, or set OSSEL_BUILD_DIR}/ossel-batch
[ -x "$exe" ] || { echo "SKIP: $exe was not built"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/ossel-batch-unix-test.XXXXXX")
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run STATUS STDOUT STDERR ARG...: runs ossel-batch; its exit status and both outputs
# (printf formats) must be exactly these.
run() {
  local status=$1 out=$2 err=$3; shift 3
  "$exe" "$@" > out.txt 2> err.txt
  local got=$?
  [ "$got" -eq "$status" ] || fail "ossel-batch $*: exit status $got, expected $status"
  printf -- "$out" > want-out.txt
  printf -- "$err" > want-err.txt
  cmp -s out.txt want-out.txt || fail "ossel-batch $*: standard output $(od -c out.txt | head -5)"
  cmp -s err.txt want-err.txt || fail "ossel-batch $*: standard error: $(od -c err.txt | head -5)"
}
file() { printf -- "$2" > "$1"; }
same() {
  printf -- "$2" > want.bin
  cmp -s "$1" want.bin || fail "$1 holds $(od -c "$1" | head -3)"
}
# No temporary file left anywhere under the work folder.
no_temps() {
  local left
  left=$(find "$work" -name '*$$$' | head -3)
  [ -z "$left" ] || fail "$1: temporary files left: $left"
}
usage='Použitie: ossel-batch [VOĽBA]... [--] SÚBOR...\n'

# --- --help and --version in the usual form
"$exe" --help > out.txt 2> err.txt; status=$?
[ $status -eq 0 ] && [ ! -s err.txt ] || fail "--help: status $status, $(cat err.txt)"
head -1 out.txt | cmp -s - <(printf "$usage") || fail "--help: first line $(head -1 out.txt)"
for option in --dry-run --backup -r --include -0 --version; do
  grep -q -- " $option" out.txt || fail "--help does not list $option"
done
"$exe" --version > out.txt 2> err.txt; status=$?
[ $status -eq 0 ] && grep -Eqx 'ossel-batch \(Ossel HTML\) [0-9]+\.[0-9]+\.[0-9]+' out.txt ||
  fail "--version: status $status, $(cat out.txt err.txt)"

# --- Options after the first name are refused and nothing is touched (fault 4)
file perm.html 'a\n'
touch -d '2020-01-01 10:00:00' perm.html
for args in "perm.html --spaces" "--replace a b perm.html -r" "perm.html --dry-run x.html"; do
  # shellcheck disable=SC2086
  "$exe" $args > out.txt 2> err.txt; status=$?
  [ $status -eq 2 ] || fail "$args: exit status $status, expected 2"
  grep -q 'stojí za súborom' err.txt || fail "$args: $(cat err.txt)"
done
same perm.html 'a\n'
[ "$(stat -c %Y perm.html)" = "$(date -d '2020-01-01 10:00:00' +%s)" ] || fail "perm.html was touched"
# After "--" an argument that starts with "-" is a name.
file ./-x.html 'a\n'
run 1 '-x.html\ta\tb\n' '--spaces: Súbor --spaces neexistuje.\n' --replace a b -- -x.html --spaces
run 2 '' "ossel-batch: prepínač --include platí len s -r.\n$usage" --include '*.htm' perm.html
run 2 '' "ossel-batch: prípona zálohy „“ nesmie byť prázdna, obsahovať „/“ ani byť „\$\$\$“.\n$usage" \
  --backup= perm.html

# --- Names are escaped like the lines in rows and messages (fault 3); rows only of the
# files replaced, a read-only file among others gives none (fault 6)
file $'t\tab.html' 'a\n'
file $'l\nf.html' 'a\n'
file 'b\s.html' 'a\n'
file $'e\e[31m.html' 'a\n'
file $'ro\tonly.html' 'a\n'
chmod 444 $'ro\tonly.html'
run 1 't\\tab.html\ta\tb\nl\\x0Af.html\ta\tb\nb\\\\s.html\ta\tb\ne\\x1B[31m.html\ta\tb\n' \
  'ro\\tonly.html: Súbor ro\\tonly.html je len na čítanie, a preto nebol zmenený.\nmissing\\x1B.html: Súbor missing\\x1B.html neexistuje.\n' \
  --replace a b -- $'t\tab.html' $'ro\tonly.html' $'l\nf.html' 'b\s.html' $'e\e[31m.html' $'missing\e.html'
same $'ro\tonly.html' 'a\n'
same 'b\s.html' 'b\r\n'

# --- Every failure message starts with the file's name (fault 5): a name whose temporary
# name is too long, a folder the user may not write
long=$(printf 'n%.0s' $(seq 248)).html
file "$long" 'a\n'
file after.html 'a\n'
run 3 'after.html\ta\tb\n' "$long: Invalid filename.\n" --replace a b -- after.html "$long" after.html
same "$long" 'a\n'
same after.html 'b\r\n'
no_temps "a 253-byte name"
if command -v setpriv >/dev/null && setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
  mkdir locked
  file locked/a.html 'a\n'
  chown 65534:65534 locked/a.html
  chmod 555 locked
  setpriv --reuid=65534 --regid=65534 --clear-groups "$exe" --replace a b locked/a.html > out.txt 2> err.txt
  status=$?
  [ $status -eq 3 ] || fail "a read-only folder: exit status $status, expected 3"
  [ "$(cat err.txt)" = 'locked/a.html: File access denied.' ] || fail "a read-only folder: $(cat err.txt)"
  same locked/a.html 'a\n'
  # A dry run only reads: it goes through where the writing run cannot.
  setpriv --reuid=65534 --regid=65534 --clear-groups "$exe" --dry-run --replace a b locked/a.html > out.txt 2> err.txt
  status=$?
  [ $status -eq 0 ] && [ "$(cat out.txt)" = "$(printf 'locked/a.html\ta\tb')" ] ||
    fail "dry run in a read-only folder: status $status, $(cat out.txt err.txt)"
  chmod 755 locked
else
  echo "-- not run: the read-only folder cases (cannot run as user 65534)"
fi

# --- A closed standard output: every file done, status 4 and the message (fault 7)
file c1.html 'a\n'
file c2.html 'a\n'
"$exe" --replace a b c1.html c2.html >&- 2> err.txt; status=$?
[ $status -eq 4 ] || fail "closed standard output: exit status $status, expected 4"
grep -q 'štandardný výstup sa nepodarilo zapísať' err.txt || fail "closed standard output: $(cat err.txt)"
same c1.html 'b\r\n'
same c2.html 'b\r\n'
# A missing name as well: status 1 goes before 4.
"$exe" --replace b c -- c1.html nothing.html >&- 2> err.txt; status=$?
[ $status -eq 1 ] || fail "closed standard output and a missing name: exit status $status, expected 1"

# --- A pipe whose reader goes (fault 1): the run stops, SIGPIPE is said, status 141, no
# temporary file; the file whose rows went out was replaced whole.
yes '<html>' | head -n 300000 > many.html
cp many.html many.old
file later.html '<html>\n'
"$exe" --tag HTML x many.html later.html 2> err.txt | head -1 > out.txt
status=${PIPESTATUS[0]}
[ "$status" -eq 141 ] || fail "| head -1: exit status $status, expected 141"
[ "$(cat out.txt)" = "$(printf 'many.html\t<html>\t<html x>')" ] || fail "| head -1: $(cat out.txt)"
grep -q 'SIGPIPE' err.txt || fail "| head -1: SIGPIPE not said: $(cat err.txt)"
[ "$(head -c 10 many.html | od -An -c | tr -s ' ')" = " < h t m l x > \r \n" ] &&
  [ "$(wc -l < many.html)" -eq 300000 ] || fail "| head -1: many.html is not its whole new text"
no_temps "| head -1"

# --- Signals at a few moments: while a large file is read, and while the rows of a file
# already replaced wait for a reader that does not read. The file read stays as it was, no
# temporary file stays, files done stay done, the status is 128 + the signal's number.
yes '<p class="odsek">riadok</p>' | head -c 67108864 > big.old
yes '<p>' | head -n 200000 > rows.old
for signal in INT TERM HUP; do
  number=$(kill -l "$signal")
  # While big.html is read: its temporary file has grown.
  cp big.old big.html
  file small.html 'odsek\n'
  env --default-signal="$signal" "$exe" --replace odsek text small.html big.html after.html \
    > out.txt 2> err.txt &
  pid=$!
  for ((i = 0; i < 500; i++)); do
    [ "$(stat -c %s 'big.html$$$' 2>/dev/null || echo 0)" -gt 1048576 ] && break
    sleep 0.01
  done
  kill -s "$signal" $pid
  { wait $pid; } 2>/dev/null
  status=$?
  [ $status -eq $((128 + number)) ] || fail "SIG$signal while reading: exit status $status"
  cmp -s big.html big.old || fail "SIG$signal while reading: big.html changed"
  same small.html 'text\r\n'
  same after.html 'b\r\n'
  [ "$(cat out.txt)" = "$(printf 'small.html\todsek\ttext')" ] || fail "SIG$signal while reading: rows $(head -c 200 out.txt)"
  grep -q "SIG$signal" err.txt || fail "SIG$signal while reading: $(cat err.txt)"
  no_temps "SIG$signal while reading"

  # While the rows wait for a reader: the run must not hang on the full pipe.
  cp rows.old rows.html
  file next.html '<p>\n'
  mkfifo pipe
  env --default-signal="$signal" "$exe" --replace '<p>' '<div>' rows.html next.html > pipe 2> err.txt &
  pid=$!
  exec 3< pipe   # opened, never read
  for ((i = 0; i < 500; i++)); do
    [ -e 'rows.html$$$' ] || [ "$(head -c 5 rows.html)" = '<div>' ] && break
    sleep 0.01
  done
  sleep 0.2
  kill -s "$signal" $pid
  { wait $pid; } 2>/dev/null
  status=$?
  exec 3<&-
  rm pipe
  [ $status -eq $((128 + number)) ] || fail "SIG$signal with the output blocked: exit status $status"
  [ "$(head -c 5 rows.html)" = '<div>' ] && [ "$(wc -l < rows.html)" -eq 200000 ] ||
    fail "SIG$signal with the output blocked: rows.html is not its whole new text"
  # next.html may have been done while the rows waited; either way it is whole.
  [ "$(cat next.html)" = '<p>' ] || [ "$(cat next.html)" = $'<div>\r' ] ||
    fail "SIG$signal with the output blocked: next.html holds $(od -c next.html | head -2)"
  no_temps "SIG$signal with the output blocked"
done

# --- --dry-run: the rows and messages of a writing run, no file written, no temporary
# file made (a leftover one stays as it was)
file d1.html 'a\nxa\n'
file d2.html 'a\n'
file 'd2.html$$$' 'leftover'
file d3.html 'a\n'
chmod 444 d3.html
touch -d '2019-05-05 05:05:05' d1.html
run 1 'd1.html\ta\tb\nd1.html\txa\txb\nd2.html\ta\tb\n' \
  'd3.html: Súbor d3.html je len na čítanie, a preto nebol zmenený.\nnone.html: Súbor none.html neexistuje.\n' \
  --dry-run --replace a b d1.html d2.html d3.html none.html
same d1.html 'a\nxa\n'
same d2.html 'a\n'
same 'd2.html$$$' 'leftover'
[ "$(stat -c %Y d1.html)" = "$(date -d '2019-05-05 05:05:05' +%s)" ] || fail "--dry-run touched d1.html"
rm 'd2.html$$$'
run 0 '' 'V súboroch neboli vykonané žiadne zmeny.\n' --dry-run --replace zzz b d1.html

# --- --backup[=SUFFIX]: the old file stays under NAME+SUFFIX as a hard link, an older
# backup is replaced, the new file takes the name
file k.html 'a\n'
old_inode=$(stat -c %i k.html)
file 'k.html~' 'older backup\n'
run 0 'k.html\ta\tb\n' '' --backup --replace a b k.html
same k.html 'b\r\n'
same 'k.html~' 'a\n'
[ "$(stat -c %i 'k.html~')" = "$old_inode" ] || fail "--backup: the backup is not the old file itself"
[ "$(stat -c %h 'k.html~')" = 1 ] || fail "--backup: the backup has $(stat -c %h 'k.html~') links"
run 0 'k.html\tb\tc\n' '' --backup=.bak --replace b c k.html
same k.html.bak 'b\r\n'
same 'k.html~' 'a\n'
# An old text that cannot be kept (a folder holds the backup name): the file stays as it
# was, with no temporary file and nothing left beside it.
file kf.html 'a\n'
mkdir 'kf.html~'
run 1 '' 'kf.html: Súbor kf.html sa nepodarilo nahradiť novým textom (File access denied), a preto nebol zmenený.\nV súboroch neboli vykonané žiadne zmeny.\n' \
  --backup --replace a b kf.html
same kf.html 'a\n'
[ "$(ls -d kf.html* | tr '\n' ' ')" = 'kf.html kf.html~ ' ] || fail "--backup onto a folder left $(ls -d kf.html*)"
# A read-only file is not replaced, and no backup is made of it.
file kr.html 'a\n'
chmod 444 kr.html
run 1 '' 'kr.html: Súbor kr.html je len na čítanie, a preto nebol zmenený.\nV súboroch neboli vykonané žiadne zmeny.\n' \
  --backup --replace a b kr.html
[ -e 'kr.html~' ] && fail "--backup made a backup of a read-only file"
# (The backup by copy, where no hard link can be made, is a test of the core: BackupTest.)
no_temps "--backup"

# --- -r and --include: folders walked depth first in byte order, names matched in any
# letter case, symbolic links not followed, files in the order found
mkdir -p site/b site/a/deep site/c
file site/Index.HTML 'a\n'
file site/a/deep/x.htm 'a\n'
file site/a/z.html 'a\n'
file site/a/notes.txt 'a\n'
file site/b/page.html 'a\n'
file outside.html 'a\n'
ln -s ../outside.html site/c/link.html
ln -s ../site site/c/loop
run 0 'site/Index.HTML\ta\tb\nsite/a/deep/x.htm\ta\tb\nsite/a/z.html\ta\tb\nsite/b/page.html\ta\tb\n' '' \
  -r --replace a b site
same site/a/notes.txt 'a\n'
same outside.html 'a\n'
run 0 'site/a/notes.txt\ta\tb\noutside.html\ta\tb\n' '' \
  --recursive --include '*.TXT' --replace a b -- site/ outside.html
same site/a/notes.txt 'b\r\n'
# Without -r a folder is no file.
run 1 '' 'site: Súbor site neexistuje.\nV súboroch neboli vykonané žiadne zmeny.\n' --replace a b site

# --- -0: FILE NUL BEFORE NUL AFTER NUL, the name and the lines' bytes as they are
file $'z\tz.html' 'a\\\t\232\n'
"$exe" -0 --replace a b -- $'z\tz.html' > out.txt 2> err.txt; status=$?
printf 'z\tz.html\0a\\\t\232\0b\\\t\232\0' > want.bin
[ $status -eq 0 ] && cmp -s out.txt want.bin || fail "-0: status $status, $(od -c out.txt | head -3)"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "ossel-batch as a Unix tool: all checks passed"

#!/usr/bin/env bash
# ossel-batch as a Unix tool: signals, a closed pipe, a closed standard output, names that
# need escaping, options after a name, failures that name their file, rows only of replaced
# files, and the options --dry-run, --backup, -r/--include, -0, --help and --version; each
# with the files, rows, messages and exit status it must leave.
set -uo pipefail

source "$(dirname "$0")/batch_lib.sh" ossel-batch-unix-test || { echo "FAIL: cannot read batch_lib.sh" >&2; exit 1; }

# No temporary file left anywhere under the work folder.
no_temps() {
  local left
  left=$(find "$work" -name '*$$$' | head -3)
  [ -z "$left" ] || fail "$1: temporary files left: $left"
}
usage='Použitie: ossel-batch [VOĽBA]... [--] SÚBOR...\nSkúste „ossel-batch --help“.\n'

# --- --help and --version in the usual form
"$exe" --help > out.txt 2> err.txt; status=$?
[ $status -eq 0 ] && [ ! -s err.txt ] || fail "--help: status $status, $(cat err.txt)"
head -1 out.txt | cmp -s - <(printf "$usage" | head -1) || fail "--help: first line $(head -1 out.txt)"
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
run 1 '-x.html\ta\tb\n' '--spaces: neexistuje.\n' --replace a b -- -x.html --spaces
run 2 '' "ossel-batch: prepínač --include platí len s -r.\n$usage" --include '*.htm' perm.html
# An argument quoted in a usage message is escaped like a name: no raw ESC on the terminal.
run 2 '' 'ossel-batch: neznámy prepínač --\\x1B[31mx.\n'"$usage" $'--\e[31mx' perm.html
run 2 '' 'ossel-batch: prepínač -\\x1B stojí za súborom; názov súboru, ktorý sa začína „-“, patrí za --.\n'"$usage" \
  perm.html $'-\e'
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
  'ro\\tonly.html: je len na čítanie, a preto nebol zmenený.\nmissing\\x1B.html: neexistuje.\n' \
  --replace a b -- $'t\tab.html' $'ro\tonly.html' $'l\nf.html' 'b\s.html' $'e\e[31m.html' $'missing\e.html'
same $'ro\tonly.html' 'a\n'
same 'b\s.html' 'b\r\n'

# --- Every failure message starts with the file's name, once, and says the step and the
# cause; each is that file's refusal, and the run goes on: a name whose temporary name is
# too long, a folder the user may not write
long=$(printf 'n%.0s' $(seq 248)).html
file "$long" 'a\n'
file after.html 'a\n'
run 1 'after.html\ta\tb\n' "after.html: je v zozname viackrát, a preto sa upraví len raz.\n$long: nebol zmenený. Invalid filename. Dočasný súbor $long\$\$\$ sa nepodarilo vytvoriť (názov je dlhší, ako súborový systém dovoľuje).\n" --replace a b -- after.html "$long" after.html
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
  [ $status -eq 1 ] || fail "a read-only folder: exit status $status, expected 1"
  [ "$(head -1 err.txt)" = 'locked/a.html: nebol zmenený. File access denied. Dočasný súbor locked/a.html$$$ sa nepodarilo vytvoriť (do priečinka nemáte právo zapisovať).' ] ||
    fail "a read-only folder: $(cat err.txt)"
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

# --- A file reached twice in one run is edited once, with a note: by a repeated name, by
# two spellings of one name, through a symbolic link, through a folder walked twice. Two
# hard links are two entries: each gets the rules once, from the old text.
mkdir -p twice/sub
twice_note() { printf '%s: je ten istý súbor ako %s, a preto sa upraví len raz.\n' "$1" "$2"; }
# label | arguments | rows | notes
twice_cases=(
  "a repeated name|twice/a.html twice/a.html|twice/a.html\ta\tab\n|twice/a.html: je v zozname viackrát, a preto sa upraví len raz.\n"
  "two spellings of one name|twice/a.html ./twice/a.html|twice/a.html\ta\tab\n|$(twice_note ./twice/a.html twice/a.html)\n"
  "a symbolic link to a file named before|twice/a.html twice/link.html|twice/a.html\ta\tab\n|$(twice_note twice/link.html twice/a.html)\n"
  "a folder and its subfolder under -r|-r twice/sub twice|twice/sub/d.html\ta\tab\ntwice/a.html\ta\tab\n|twice/sub/d.html: je v zozname viackrát, a preto sa upraví len raz.\n"
)
for entry in "${twice_cases[@]}"; do
  IFS='|' read -r label args rows notes <<<"$entry"
  rm -rf twice && mkdir -p twice/sub
  file twice/a.html 'a\n'
  file twice/sub/d.html 'a\n'
  ln -s a.html twice/link.html
  # shellcheck disable=SC2086
  "$exe" --replace a ab $args > out.txt 2> err.txt; status=$?
  [ $status -eq 0 ] || fail "$label: exit status $status, expected 0"
  cmp -s out.txt <(printf -- "$rows") || fail "$label: rows $(cat out.txt)"
  cmp -s err.txt <(printf -- "$notes") || fail "$label: messages $(cat err.txt)"
  same twice/a.html 'ab\r\n'
  case "$args" in *sub*) same twice/sub/d.html 'ab\r\n' ;; esac
  [ -L twice/link.html ] || fail "$label: the symbolic link is no longer one"
done
file hard1.html 'a\n'
ln -f hard1.html hard2.html
run 0 'hard1.html\ta\tab\nhard2.html\ta\tab\n' 'hard1.html: má ďalšie mená (pevné odkazy), ktoré si ponechali pôvodný text.\n' \
  --replace a ab hard1.html hard2.html
same hard1.html 'ab\r\n'
same hard2.html 'ab\r\n'

# --- A closed standard output: every file done, status 4 and the message (fault 7)
file c1.html 'a\n'
file c2.html 'a\n'
"$exe" --replace a b c1.html c2.html >&- 2> err.txt; status=$?
[ $status -eq 4 ] || fail "closed standard output: exit status $status, expected 4"
grep -q 'štandardný výstup bol pri spustení zatvorený' err.txt || fail "closed standard output: $(cat err.txt)"
same c1.html 'b\r\n'
same c2.html 'b\r\n'
# A missing name as well: status 1 goes before 4.
"$exe" --replace b c -- c1.html nothing.html >&- 2> err.txt; status=$?
[ $status -eq 1 ] || fail "closed standard output and a missing name: exit status $status, expected 1"

# --- A pipe whose reader goes (fault 1): SIGPIPE is said, no temporary file; the file
# whose rows went out was replaced whole. The status says whether the run stopped before
# later.html (141, later.html as it was) or had done it already (4).
yes '<html>' | head -n 300000 > many.html
cp many.html many.old
file later.html '<html>\n'
"$exe" --tag HTML x many.html later.html 2> err.txt | head -1 > out.txt
status=${PIPESTATUS[0]}
if grep -q 'html x' later.html; then expected=4; else expected=141; fi
[ "$status" -eq "$expected" ] || fail "| head -1: exit status $status, expected $expected"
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
  # Until rows.html has been replaced (a checked build takes its time over it); its rows
  # then wait for the pipe.
  for ((i = 0; i < 1000; i++)); do
    [ "$(head -c 5 rows.html)" = '<div>' ] && break
    sleep 0.01
  done
  sleep 0.1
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

# A sweep of each signal at a few moments of a run of many files: whenever it comes, every
# file is its whole old or its whole new text, no temporary file stays, and the rows name
# exactly the files that hold their new text.
mkdir sweep
yes '<p class="odsek">riadok</p>' | head -n 20000 > sweep.old
cp sweep.old sweep.new
"$exe" --replace odsek text sweep.new > /dev/null 2>&1
sweep_files() { for ((k = 0; k < 30; k++)); do cp sweep.old "sweep/s$k.html"; done; }
sweep_files
start=$(date +%s%N)
"$exe" --replace odsek text -- sweep/*.html > /dev/null 2>&1
whole=$((($(date +%s%N) - start) / 1000000))  # milliseconds
interrupted=0
for signal in INT TERM HUP; do
  number=$(kill -l "$signal")
  for percent in 10 40 70; do
    sweep_files
    env --default-signal="$signal" "$exe" --replace odsek text -- sweep/*.html > out.txt 2> err.txt &
    pid=$!
    sleep "$(awk -v ms="$whole" -v p="$percent" 'BEGIN { printf "%.3f", ms * p / 100000 }')"
    kill -s "$signal" $pid 2>/dev/null
    { wait $pid; } 2>/dev/null
    status=$?
    what="SIG$signal at $percent% of the run"
    if [ $status -eq $((128 + number)) ]; then
      interrupted=$((interrupted + 1))
    elif [ $status -ne 0 ]; then
      fail "$what: exit status $status: $(cat err.txt)"
    fi
    new_files=
    for f in sweep/*.html; do
      if cmp -s "$f" sweep.new; then
        new_files+="$f "
      elif ! cmp -s "$f" sweep.old; then
        fail "$what: $f is neither its old nor its new text"
      fi
    done
    [ "$(cut -f1 out.txt | uniq | sort | tr '\n' ' ')" = "$(tr ' ' '\n' <<< "$new_files" | sed '/^$/d' | sort | tr '\n' ' ')" ] ||
      fail "$what: rows of $(cut -f1 out.txt | uniq | wc -l) files, $(wc -w <<< "$new_files") replaced"
    no_temps "$what"
  done
done
echo "FIGURE: signal sweep: $interrupted of 9 runs stopped by the signal (a whole run: $whole ms)"
rm -r sweep sweep.old sweep.new

# wait_for_temp NAME: until NAME$$$ has grown past a MiB (the run is inside the file).
wait_for_temp() {
  local i
  for ((i = 0; i < 500; i++)); do
    [ "$(stat -c %s "$1\$\$\$" 2>/dev/null || echo 0)" -gt 1048576 ] && return
    sleep 0.01
  done
}

# A SIGHUP ignored from the start (nohup) stays ignored: the run goes on to its end.
cp big.old big.html
(trap '' HUP; exec "$exe" --replace odsek text big.html > /dev/null 2> err.txt) &
pid=$!
wait_for_temp big.html
kill -s HUP $pid
{ wait $pid; } 2>/dev/null
status=$?
[ $status -eq 0 ] && [ "$(head -c 6 big.html)" = '<p cla' ] && ! cmp -s big.html big.old ||
  fail "an ignored SIGHUP: exit status $status, $(cat err.txt)"

# The progress line on a terminal names the file escaped: the run, paused past its first
# second, shows it with no raw control byte of the name.
if command -v script >/dev/null; then
  cp big.old $'p\e[31m.html'
  cat > progress.sh <<'SCRIPT'
echo $$ > progress.pid
exec "$1" --replace odsek text -- "$(printf 'p\033[31m.html')" > progress.rows
SCRIPT
  rm -f progress.pid
  script -qec "bash progress.sh '$exe'" /dev/null < /dev/null > terminal.txt 2>&1 &
  script_pid=$!
  for ((i = 0; i < 500; i++)); do [ -s progress.pid ] && break; sleep 0.01; done
  wait_for_temp $'p\e[31m.html'
  kill -s STOP "$(cat progress.pid)"
  sleep 1.1
  # script(1) stops itself when its program stops: both go on.
  kill -s CONT "$(cat progress.pid)" $script_pid
  wait $script_pid
  grep -qF 'p\x1B[31m.html' terminal.txt || fail "the progress line: $(od -c terminal.txt | head -5)"
  grep -qF $'\e[31m' terminal.txt && fail "a raw ESC of the name reached the terminal: $(od -c terminal.txt | head -5)"
  rm -f $'p\e[31m.html'*
else
  echo "-- not run: the progress line (no script(1))"
fi

# --- --dry-run: the rows and messages of a writing run, no file written, no temporary
# file made (a leftover one stays as it was)
file d1.html 'a\nxa\n'
file d2.html 'a\n'
file 'd2.html$$$' 'leftover'
file d3.html 'a\n'
chmod 444 d3.html
touch -d '2019-05-05 05:05:05' d1.html
run 1 'd1.html\ta\tb\nd1.html\txa\txb\nd2.html\ta\tb\n' \
  'd3.html: je len na čítanie, a preto nebol zmenený.\nnone.html: neexistuje.\n' \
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
run 1 '' 'kf.html: sa nepodarilo nahradiť novým textom (File access denied), a preto nebol zmenený.\nV súboroch neboli vykonané žiadne zmeny.\n' \
  --backup --replace a b kf.html
same kf.html 'a\n'
[ "$(ls -d kf.html* | tr '\n' ' ')" = 'kf.html kf.html~ ' ] || fail "--backup onto a folder left $(ls -d kf.html*)"
# Rows beyond the output's buffer are held back in the spill file: those of a file whose
# replacement fails go, whatever their amount; those around it come whole, in order.
yes 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' | head -n 60000 > ka.old
cp ka.old ka.html
cp ka.old kb.html
cp ka.old kc.html
mkdir 'kb.html~'
"$exe" --backup --replace a b kc.html kb.html ka.html > out.txt 2> err.txt; status=$?
[ $status -eq 1 ] || fail "--backup, rows spilled: exit status $status, expected 1"
[ "$(cut -f1 out.txt | uniq -c | awk '{ printf "%s %s,", $1, $2 }')" = '60000 kc.html,60000 ka.html,' ] &&
  [ "$(sed -n '1p;$p' out.txt | cut -f2 | sort -u)" = "$(head -1 ka.old)" ] ||
  fail "--backup, rows spilled: rows $(cut -f1 out.txt | uniq -c)"
grep -q '^kb.html: ' err.txt || fail "--backup, rows spilled: $(cat err.txt)"
cmp -s kb.html ka.old || fail "--backup, rows spilled: kb.html changed"
cmp -s 'kc.html~' ka.old || fail "--backup, rows spilled: no old kc.html kept"
rm -r ka.* kb.* kc.*
# A read-only file is not replaced, and no backup is made of it.
file kr.html 'a\n'
chmod 444 kr.html
run 1 '' 'kr.html: je len na čítanie, a preto nebol zmenený.\nV súboroch neboli vykonané žiadne zmeny.\n' \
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
run 1 '' 'site: nie je obyčajný súbor, a preto nebol zmenený.\nV súboroch neboli vykonané žiadne zmeny.\n' --replace a b site

# --- -0: FILE NUL BEFORE NUL AFTER NUL, the name and the lines in UTF-8, nothing escaped
# (a Windows-1250 file's š decoded, DEL and the backslash as they are)
file $'z\tz.html' 'a\\\t\232\177\n'
"$exe" -0 --replace a b -- $'z\tz.html' > out.txt 2> err.txt; status=$?
printf 'z\tz.html\0a\\\t\305\241\177\0b\\\t\305\241\177\0' > want.bin
[ $status -eq 0 ] && cmp -s out.txt want.bin || fail "-0: status $status, $(od -c out.txt | head -3)"

# --- A name found in a walk reaches neither output raw when it is no valid UTF-8 (here a
# surrogate): its bytes are escaped wherever it is shown.
mkdir walk && printf 'a\n' > "walk/a"$'\xED\xA0\x80'".html"
"$exe" -r --replace a b walk > out.txt 2> err.txt
grep -q $'\xED\xA0\x80' out.txt err.txt && fail "-r: a raw surrogate on an output: $(od -c err.txt | head -3)"
grep -qF 'a\xED\xA0\x80.html' out.txt err.txt || fail "-r: the name not shown escaped: $(cat out.txt err.txt)"

# --- The manual page reads without a warning; the bash completion offers options until
# the first name or "--", nothing for an option's texts, then HTML files and folders.
if command -v man >/dev/null; then
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$OSSEL_BUILD_DIR/docs/ossel-batch.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "the manual page: $warnings"
fi
completion=${OSSEL_SOURCE_DIR:-}/completion/ossel-batch
if [ -f /usr/share/bash-completion/bash_completion ] && [ -f "$completion" ]; then
  mkdir comp comp/sub
  touch comp/x.html comp/y.txt comp/Z.Html comp/w.HTM
  (
    cd comp || exit 1
    # shellcheck disable=SC1091
    source /usr/share/bash-completion/bash_completion
    # shellcheck disable=SC1090
    source "$completion"
    while IFS='|' read -r line want; do
      read -ra COMP_WORDS <<< "$line"
      [[ $line == *' ' ]] && COMP_WORDS+=('')
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$line COMP_POINT=${#line} COMPREPLY=()
      _ossel_batch ossel-batch "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ')
      [ "$got" = "$want" ] || { echo "FAIL: completing \"$line\": \"$got\", expected \"$want\"" >&2; exit 1; }
    done <<'CASES'
ossel-batch --dr|--dry-run 
ossel-batch --back|--backup --backup= 
ossel-batch --replace --d|
ossel-batch --replace a --d|
ossel-batch --replace a b --d|--diff --dry-run 
ossel-batch --encoding UTF-|UTF-16 UTF-16BE UTF-16LE UTF-32 UTF-32BE UTF-32LE UTF-7 UTF-7-IMAP UTF-8 
ossel-batch --encoding=ISO-8859-2|ISO-8859-2 
ossel-batch --backup=|.bak .old .orig ~ 
ossel-batch --backup= --spaces --backup=.o|.old .orig 
ossel-batch --color=n|never 
ossel-batch --qu|--quiet 
ossel-batch --files-from=s|sub 
ossel-batch x.html --d|
ossel-batch -- |Z.Html sub w.HTM x.html 
ossel-batch -r |Z.Html sub w.HTM x.html 
CASES
  ) || fail "the bash completion"
else
  echo "-- not run: the bash completion (no bash-completion or no source folder)"
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "ossel-batch as a Unix tool: all checks passed"

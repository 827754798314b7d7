#!/usr/bin/env bash
# ossel-batch's options in the usual forms (getopt_long: --name=VALUE, unambiguous
# abbreviations, short ones together), the file list of --files-from, --count, --quiet and
# the diff of --dry-run --diff, which git apply takes.
set -uo pipefail

source "$(dirname "$0")/batch_lib.sh" ossel-batch-options || { echo "FAIL: cannot read batch_lib.sh" >&2; exit 1; }

usage='Použitie: ossel-batch [VOĽBA]... [--] SÚBOR...\nSkúste „ossel-batch --help“.\n'

# --- The forms of an option: each row is the arguments before the file, and the row the
# run prints for a.html (Ossel → X, or the tag rule).
while IFS='|' read -r args row; do
  file a.html '<html>\nOssel\n'
  eval "set -- $args"
  run 0 "a.html\t$row\n" '' "$@" a.html
done <<'TABLE'
--replace Ossel X|Ossel\tX
--replace=Ossel X|Ossel\tX
--rep Ossel X|Ossel\tX
--replace -x- -y- --replace Ossel X|Ossel\tX
--encoding=UTF-8 --replace Ossel X|Ossel\tX
--enc UTF-8 --replace Ossel X|Ossel\tX
--t HTML 'lang="sk"'|<html>\t<html lang="sk">
--tag=HTML 'lang="sk"'|<html>\t<html lang="sk">
TABLE

# --- Refusals, nothing touched: each row is the arguments and the problem.
file a.html 'Ossel\n'
while IFS='|' read -r args problem; do
  eval "set -- $args"
  run 2 '' "ossel-batch: $problem\n$usage" "$@"
  same a.html 'Ossel\n'
done <<'TABLE'
--re Ossel X a.html|nejednoznačný prepínač --re (--replace, --recursive).
--bogus a.html|neznámy prepínač --bogus.
-x a.html|neznámy prepínač -x.
-rx a.html|neznámy prepínač -x.
--spaces=yes a.html|prepínač --spaces nemá hodnotu.
--encoding|prepínač --encoding potrebuje hodnotu.
--replace|prepínač --replace potrebuje dva texty.
--replace Ossel|prepínač --replace potrebuje dva texty.
--include=*.x a.html|prepínač --include platí len s -r.
--diff --replace Ossel X a.html|prepínač --diff platí len s --dry-run.
--dry-run --diff --color=sometimes --replace Ossel X a.html|prepínač --color má hodnotu auto, always alebo never, nie „sometimes“.
--replace Ossel X a.html --spaces|prepínač --spaces stojí za súborom; názov súboru, ktorý sa začína „-“, patrí za --.
--row-threads=5 --spaces a.html|prepínač --row-threads potrebuje číslo 0 až 4.
--files-from=missing.list --spaces|zoznam súborov „missing.list“ sa nepodarilo prečítať (chyba systému ENOENT).
TABLE

# --- --files-from: one name a line, or NUL-separated with -0, after the operands; a name
# that starts with "-" or holds a newline is a name; empty names are passed over.
file -q.html 'Ossel\n'
file 'new
line.html' 'X\n'
file b.html 'Ossel\n'
printf -- '-q.html\n\nb.html\n' > list.txt
run 0 'a.html\tOssel\tX\n-q.html\tOssel\tX\nb.html\tOssel\tX\n' '' --replace Ossel X --files-from=list.txt a.html
printf -- '-q.html\0new\nline.html\0' | "$exe" -0 --files-from - --replace X Y > out.txt 2> err.txt ||
  fail "--files-from=- -0: status $?: $(cat err.txt)"
printf -- '-q.html\0X\0Y\0new\nline.html\0X\0Y\0' | cmp -s - out.txt || fail "--files-from=- -0 printed $(od -c out.txt | head -3)"
same 'new
line.html' 'Y\r\n'
printf '' | "$exe" --files-from=- --spaces > out.txt 2> err.txt
[ $? = 0 ] && [ ! -s out.txt ] || fail "an empty list: status $?, $(cat out.txt err.txt)"

# --- --count: each file replaced with its number of changed lines, then the total; -q
# prints nothing; both keep the statuses.
file a.html 'Ossel\nOssel\nx\n'
file b.html 'x\n'
run 1 'a.html\t2\nb.html\t0\nspolu\t2\n' 'missing.html: neexistuje.\n' \
  --count --replace Ossel X a.html b.html missing.html
same a.html 'X\r\nX\r\nx\r\n'
run 1 '' 'missing.html: neexistuje.\n' -q --replace X Y a.html missing.html
same a.html 'Y\r\nY\r\nx\r\n'
# Quiet does not care whether anyone reads standard output.
file a.html 'Ossel\n'
"$exe" --quiet --replace Ossel X a.html >&- 2> err.txt || fail "-q with standard output closed: status $?: $(cat err.txt)"
same a.html 'X\r\n'

# --- --dry-run --diff: the diff -u shape, each line with the file's own line end, a
# Windows-1250 file's lines in UTF-8; git apply --check takes it and applying it gives the
# file the run gives. Nothing is written.
{ printf '<html>\n<p>Ossel</p>\n'; for i in 1 2 3 4 5 6 7; do printf 'line %s\n' $i; done; printf 'Ossel end\n'; } > long.html
printf 'x\r\nOssel\r\ny' > crlf.html
printf 'Ossel' > last.html
printf 'Ossel \352\n' > cp1250.html
printf 'nothing\n' > plain.html
cp long.html long.orig
"$exe" --dry-run --diff --replace Ossel OSSEL --tag HTML 'lang="sk"' long.html crlf.html plain.html last.html cp1250.html > out.diff 2> err.txt ||
  fail "--diff: status $?: $(cat err.txt)"
cat > want.diff <<'DIFF'
--- a/long.html
+++ b/long.html
@@ -1,5 +1,5 @@
-<html>
-<p>Ossel</p>
+<html lang="sk">
+<p>OSSEL</p>
 line 1
 line 2
 line 3
@@ -7,4 +7,4 @@
 line 5
 line 6
 line 7
-Ossel end
+OSSEL end
--- a/crlf.html
+++ b/crlf.html
@@ -1,3 +1,3 @@
 x
-Ossel
+OSSEL
 y
\ No newline at end of file
--- a/last.html
+++ b/last.html
@@ -1 +1 @@
-Ossel
\ No newline at end of file
+OSSEL
\ No newline at end of file
--- a/cp1250.html
+++ b/cp1250.html
@@ -1 +1 @@
-Ossel ę
+OSSEL ę
DIFF
sed -i '20,22s/$/\r/' want.diff  # crlf.html's first two lines end in CR LF
cmp -s out.diff want.diff || fail "--diff printed: $(diff want.diff out.diff | cat -A | head -20)"
cmp -s long.html long.orig || fail "--dry-run --diff wrote long.html"
mkdir repo && cp long.html crlf.html last.html repo/ && git -C repo init -q &&
  head -n 33 out.diff | git -C repo apply --check - 2> err.txt || fail "git apply --check refused the diff: $(cat err.txt)"
head -n 33 out.diff | git -C repo apply - && "$exe" --replace Ossel OSSEL --tag HTML 'lang="sk"' long.html last.html > /dev/null
tr -d '\r' < long.html | cmp -s - repo/long.html || fail "the diff applied gives another long.html"
# Colours: never on a pipe by itself, always when asked (NO_COLOR only quiets auto).
file a.html 'Ossel\n'
NO_COLOR=1 "$exe" --dry-run --diff --color=always --replace Ossel X a.html > out.txt
grep -q $'^\e\\[31m-Ossel\e\\[m$' out.txt && grep -q $'^\e\\[32m+X\e\\[m$' out.txt || fail "--color=always: $(cat -A out.txt)"
"$exe" --dry-run --diff --replace Ossel X a.html | grep -q $'\e' && fail "--diff into a pipe is coloured"
if command -v script >/dev/null; then
  script -qec "\"$exe\" --dry-run --diff --replace Ossel X a.html" /dev/null > tty.txt
  grep -q $'\e\\[31m-Ossel' tty.txt || fail "--diff on a terminal is not coloured: $(cat -A tty.txt)"
  NO_COLOR=1 script -qec "\"$exe\" --dry-run --diff --replace Ossel X a.html" /dev/null > tty.txt
  grep -q $'\e' tty.txt && fail "--diff on a terminal with NO_COLOR is coloured"
fi

# --- Several replacements: the pairs in order on each line, each on what the ones before
# it left; their texts go into each file's encoding (a UTF-8 and a Windows-1250 file in
# one run); a pair whose replacement a file's encoding cannot hold refuses only a file
# with a line that would take it.
while IFS='|' read -r args input output rows; do
  printf -- "$input" > p.html
  printf -- "$input" | iconv -f UTF-8 -t CP1250 > w.html
  eval "set -- $args"
  run 0 "$rows" '' "$@" p.html w.html
  same p.html "$output"
  printf -- "$output" | iconv -f UTF-8 -t CP1250 | cmp -s - w.html || fail "$args: w.html holds $(od -c w.html | head -3)"
done <<'TABLE'
--replace a b --replace bc X|ac\nbc\n|X\r\nX\r\n|p.html\tac\tX\np.html\tbc\tX\nw.html\tac\tX\nw.html\tbc\tX\n
--replace bc X --replace a b|ac\nbc\n|bc\r\nX\r\n|p.html\tac\tbc\np.html\tbc\tX\nw.html\tac\tbc\nw.html\tbc\tX\n
--replace ľ š --replace š p --tag p x|<ľ>\n|<p x>\r\n|p.html\t<ľ>\t<p x>\nw.html\t<ľ>\t<p x>\n
TABLE
file p.html 'Ossel\n'
file q.html 'nothing\n'
run 1 'q.html\tnothing\tNOTHING\n' 'p.html: je v kódovaní Windows-1250, v ktorom sa nový text nedá zapísať, a preto nebol zmenený.\n' \
  --replace Ossel 中 --replace nothing NOTHING p.html q.html
same p.html 'Ossel\n'

exit $((failures != 0))

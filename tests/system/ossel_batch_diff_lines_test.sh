#!/usr/bin/env bash
# The diff of --dry-run --diff puts each change on its own line of the file, also where
# equal lines stand before it and in a file large enough to be rewritten in blocks on
# worker threads (on a machine with more than one thread): its hunks are the ones
# diff -u gives between the file and the file the run without --dry-run writes.
set -uo pipefail

source "$(dirname "$0")/batch_lib.sh" ossel-batch-diff-lines || { echo "FAIL: cannot read batch_lib.sh" >&2; exit 1; }

# Of two equal text lines under tags indented differently only the later one changes.
file a.html '    <div>\n    text\n<p>\n    text\n'
run 0 '--- a/a.html\n+++ b/a.html\n@@ -1,4 +1,4 @@\n     <div>\n     text\n <p>\n-    text\n+&nbsp;&nbsp;&nbsp;&nbsp;text\n' '' \
  --dry-run --diff --spaces a.html
same a.html '    <div>\n    text\n<p>\n    text\n'
# The first line behind a UTF-8 byte-order mark keeps the mark on both sides.
file b.html '\357\273\277Ossel\nb\n'
run 0 '--- a/b.html\n+++ b/b.html\n@@ -1,2 +1,2 @@\n-\357\273\277Ossel\n+\357\273\277X\n b\n' '' \
  --dry-run --diff --replace Ossel X b.html

# page LINES AT...: some 17 MiB of '    <div>' and '    text' lines (which --spaces leaves
# as they are), with '<p>' and '<p>Ossel' lines at the given odd line numbers, each in
# the place of a '    <div>': the '    text' after it is indented deeper than that tag.
page() {
  local lines=$1; shift
  awk -v lines="$lines" -v at="$*" 'BEGIN {
    n = split(at, list, " "); for (i = 1; i <= n; ++i) special[list[i]] = 1
    for (k = 1; k <= lines; k += 2) {
      if (k in special) print ((k % 4 == 1) ? "<p>" : "<p>Ossel"); else print "    <div>"
      print "    text"
    }
  }'
}
lines=1800001
page $lines 1 3 9 900001 900003 1799995 1800001 > big.orig
[ "$(stat -c %s big.orig)" -gt $((16 << 20)) ] || fail "the large page holds only $(stat -c %s big.orig) bytes"
sed 's/$/\r/' big.orig > big-crlf.orig

# Each row: the page, the options; the diff must be what diff -u gives for the rewrite.
while IFS='|' read -r orig args; do
  eval "set -- $args"
  cp "$orig" page.html
  "$exe" --dry-run --diff "$@" page.html > out.diff 2> err.txt || fail "$args on $orig: status $?"
  [ -s err.txt ] && fail "$args on $orig: standard error: $(head -c 300 err.txt)"
  cmp -s page.html "$orig" || fail "$args on $orig: --dry-run wrote page.html"
  "$exe" --quiet "$@" page.html 2> err.txt || fail "$args on $orig: the rewrite: status $?: $(cat err.txt)"
  # The rewrite ends every line in CR LF; the diff keeps the file's own line ends.
  case $orig in *crlf*) cp page.html new.html ;; *) tr -d '\r' < page.html > new.html ;; esac
  diff -u "$orig" new.html | tail -n +3 > want.diff
  [ -s want.diff ] || fail "$args on $orig: the rewrite changed nothing"
  { echo '--- a/page.html'; echo '+++ b/page.html'; cat want.diff; } > want-whole.diff
  cmp -s out.diff want-whole.diff ||
    fail "$args on $orig: the diff differs from diff -u's: $(diff want-whole.diff out.diff | head -c 600 | cat -A)"
done <<'TABLE'
big.orig|--spaces
big.orig|--replace Ossel X
big.orig|--spaces --replace Ossel X
big-crlf.orig|--spaces --replace Ossel X
TABLE

exit $((failures != 0))

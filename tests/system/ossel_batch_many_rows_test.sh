#!/usr/bin/env bash
# ossel-batch with more rows than one hand-over to its output thread holds: megabytes of
# rows of random bytes, a row larger than a hand-over, and a missing name between two
# files, with standard output and standard error in one stream, against a reference
# written in Perl (Encode's cp1250). The rows must come out whole, escaped, in file
# order, and all of them before the message that follows them.
set -uo pipefail

exe=${OSSEL_BUILD_DIR:?run through ctest, or set OSSEL_BUILD_DIR}/ossel-batch
[ -x "$exe" ] || { echo "SKIP: $exe was not built"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/ossel-many-rows-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Lines of every byte but the line feed, many with a Q, one of 400 KB in the middle.
perl -e '
  srand 1250;
  for my $n (0 .. 29999) {
    my $line = ($n % 3) ? "Q" : "plain";
    $line .= chr(int rand 256) for 1 .. int rand 160;
    $line =~ tr/\n/N/;
    $line = "Q" . ("\x9A\\\t" x 140000) if $n == 15000;
    print $line, "\r\n";
  }' > first.html
perl -e 'print "Q second\r\nno change\r\n\\Q\x81\n"' > second.html
cp first.html first.html.old
cp second.html second.html.old

perl -MEncode -e '
  my @table = map {
    my $b = $_; my $c = chr $b;
    $c eq "\\" ? "\\\\" : $c eq "\t" ? "\\t" : $c eq "\r" ? "\\r"
      : ($b < 0x20 || grep { $b == $_ } 0x7F, 0x81, 0x83, 0x88, 0x90, 0x98) ? sprintf("\\x%02X", $b)
      : Encode::encode("UTF-8", Encode::decode("cp1250", $c))
  } 0 .. 255;
  sub esc { join "", map { $table[ord] } split //, $_[0] }
  for my $name (@ARGV) {
    if (!-e $name) {
      print "$name: neexistuje.\n";
      next;
    }
    open my $in, "<:raw", "$name.old" or die;
    while (my $line = <$in>) {
      $line =~ s/\r?\n\z//;
      (my $after = $line) =~ s/Q/R/g;
      print "$name\t", esc($line), "\t", esc($after), "\n" if $after ne $line;
    }
  }' first.html missing.html second.html > want.txt

"$exe" --replace Q R -- first.html missing.html second.html > out.txt 2>&1
status=$?
[ "$status" -eq 1 ] || fail "exit status $status, expected 1 (a name was missing)"
if ! cmp -s out.txt want.txt; then
  fail "output differs from the reference: $(cmp out.txt want.txt 2>&1 | head -1)"
fi
[ "$(wc -l < out.txt)" -gt 20000 ] || fail "only $(wc -l < out.txt) lines of output"
perl -pe 's/Q/R/g; s/\r?\n\z/\r\n/' first.html.old | cmp -s - first.html || fail "first.html was not rewritten right"
perl -pe 's/Q/R/g; s/\r?\n\z/\r\n/' second.html.old | cmp -s - second.html || fail "second.html was not rewritten right"

# Standard output that cannot be written: the file is done all the same, status 4 and
# the message.
cp first.html.old first.html
if [ -w /dev/full ]; then
  "$exe" --replace Q R -- first.html > /dev/full 2> err.txt
  status=$?
  [ "$status" -eq 4 ] || fail "to /dev/full: exit status $status, expected 4"
  perl -pe 's/Q/R/g; s/\r?\n\z/\r\n/' first.html.old | cmp -s - first.html || fail "to /dev/full: first.html was not rewritten"
  grep -q "tandardn" err.txt || fail "to /dev/full: no message: $(cat err.txt)"
fi

# Rows held back beyond the output buffer go to a spill file in $TMPDIR; with none to be
# made there, rows for a pipe cannot be held (status 4), while /dev/null, which keeps
# nothing, needs no holding back: the run ends as a whole success.
cp first.html.old first.html
TMPDIR="$work/missing" "$exe" --replace Q R -- first.html 2> err.txt | cat > /dev/null
status=${PIPESTATUS[0]}
[ "$status" -eq 4 ] || fail "no spill file, to a pipe: exit status $status, expected 4"
cp first.html.old first.html
TMPDIR="$work/missing" "$exe" --replace Q R -- first.html > /dev/null 2> err.txt
status=$?
[ "$status" -eq 0 ] || fail "no spill file, to /dev/null: exit status $status, expected 0: $(cat err.txt)"
perl -pe 's/Q/R/g; s/\r?\n\z/\r\n/' first.html.old | cmp -s - first.html || fail "to /dev/null: first.html was not rewritten"

[ "$failures" -eq 0 ] || exit 1
echo "ok"

#!/usr/bin/env bash
# ossel-batch as a script uses it: usage, output rows and their escaping, messages on
# standard error, exit statuses, and the files it leaves, compared byte for byte.
set -uo pipefail

source "$(dirname "$0")/batch_lib.sh" ossel-batch-test || { echo "FAIL: cannot read batch_lib.sh" >&2; exit 1; }

usage='Použitie: ossel-batch [VOĽBA]... [--] SÚBOR...\nSkúste „ossel-batch --help“.\n'

# --- Usage
"$exe" --help > out.txt 2> err.txt; status=$?
[ $status -eq 0 ] || fail "--help: exit status $status"
head -1 out.txt | cmp -s - <(printf "$usage" | head -1) || fail "--help: first line $(head -1 out.txt)"
[ -s err.txt ] && fail "--help wrote to standard error"
run 2 '' "ossel-batch: chýbajú súbory.\n$usage"
run 2 '' "ossel-batch: neznámy prepínač --bogus.\n$usage" --bogus a.html
run 2 '' "ossel-batch: prepínač --replace potrebuje dva texty.\n$usage" --replace a
run 2 '' "ossel-batch: prepínač --tag potrebuje dva texty.\n$usage" --tag HTML
run 2 '' "ossel-batch: chýbajú súbory.\n$usage" --spaces --

# --- A text the file's encoding cannot hold leaves that file as it was (status 1) once a
# line would take it; a search text it cannot hold occurs nowhere. A text that is not UTF-8
# is refused before any file is touched (status 2).
file a.html 'a\n'
touch -d '2020-01-01 10:00:01' a.html
run 1 '' 'a.html: je v kódovaní Windows-1250, v ktorom sa nový text nedá zapísať, a preto nebol zmenený.\nV súboroch neboli vykonané žiadne zmeny.\n' \
  --replace a 中 a.html
file plain.html '<p>plain</p>\n'
run 0 '' 'V súboroch neboli vykonané žiadne zmeny.\n' --replace 中 b --tag 中 x plain.html
run 0 '' 'V súboroch neboli vykonané žiadne zmeny.\n' --replace é è --tag HTML è plain.html
same plain.html '<p>plain</p>\r\n'
run 1 '' 'plain.html: je v kódovaní Windows-1250, v ktorom sa text vlastnosti nedá zapísať, a preto nebol zmenený.\nV súboroch neboli vykonané žiadne zmeny.\n' \
  --replace 'plain</p>' '' --tag P è plain.html
same plain.html '<p>plain</p>\r\n'
run 2 '' "ossel-batch: text „\\\\xFA“ nie je zapísaný v UTF-8.\n$usage" --replace $'\372' b a.html
same a.html 'a\n'
[ "$(stat -c %Y a.html)" = "$(date -d '2020-01-01 10:00:01' +%s)" ] || fail "a.html was touched"

# --- Each file in its own encoding: a UTF-8 file takes the texts in UTF-8 and its rows read
# right; a Windows-1250 file in the same run takes them in Windows-1250; a UTF-16 or UTF-32
# file, with a mark or told by its shape, is left as it was; --encoding forces one encoding
# onto the files it can read.
file u.html '<p>Ahoj svet, súbor je tu</p>\n'
file w.html '<p>Ahoj svet, s\372bor je tu</p>\n'
file x.html '\377\376<\000p\000'
file y.html '<\000p\000>\000s\000v\000e\000t\000\n\000'
file z.html '\000\000\000<\000\000\000p\000\000\000>\000\000\000\n'
wide='x.html: je v kódovaní UTF-16, ktoré program nevie upravovať, a preto nebol zmenený.\n'
wide+='y.html: je v kódovaní UTF-16, ktoré program nevie upravovať, a preto nebol zmenený.\n'
wide+='z.html: je v kódovaní UTF-32, ktoré program nevie upravovať, a preto nebol zmenený.\n'
run 1 'u.html\t<p>Ahoj svet, súbor je tu</p>\t<p>Ahoj svete môj, súbor je tu</p>\nw.html\t<p>Ahoj svet, súbor je tu</p>\t<p>Ahoj svete môj, súbor je tu</p>\n' \
  "$wide" --replace svet 'svete môj' u.html w.html x.html y.html z.html
same u.html '<p>Ahoj svete môj, súbor je tu</p>\r\n'
same w.html '<p>Ahoj svete m\364j, s\372bor je tu</p>\r\n'
same x.html '\377\376<\000p\000'
same y.html '<\000p\000>\000s\000v\000e\000t\000\n\000'
same z.html '\000\000\000<\000\000\000p\000\000\000>\000\000\000\n'
run 0 'u.html\t<p>Ahoj svete môj, súbor je tu</p>\t<p>Ahoj svete môj, dokument je tu</p>\n' '' \
  --replace súbor dokument u.html
# A forced encoding is checked as a decided one is: a file it cannot read, and a UTF-16 or
# UTF-32 file, are left as they were.
file forced.html 'ť\372\n'
file forced8.html 'ť\n'
run 1 'forced8.html\tť\tľ\n' \
  'forced.html: nie je zapísaný v kódovaní UTF-8, a preto nebol zmenený.\n' \
  --encoding UTF-8 --replace ť ľ forced.html forced8.html
same forced.html 'ť\372\n'
same forced8.html 'ľ\r\n'
for encoding in UTF-8 CP1250 ISO-8859-2; do
  run 1 '' 'y.html: je v kódovaní UTF-16, ktoré program nevie upravovať, a preto nebol zmenený.\nz.html: je v kódovaní UTF-32, ktoré program nevie upravovať, a preto nebol zmenený.\nV súboroch neboli vykonané žiadne zmeny.\n' \
    --encoding $encoding --replace p q y.html z.html
done
file rust.html '<p>Rust \350aj</p>\n'
run 1 '' 'rust.html: nie je zapísaný v kódovaní UTF-8, a preto nebol zmenený.\nV súboroch neboli vykonané žiadne zmeny.\n' \
  --encoding UTF-8 --replace Rust Rustík rust.html
same rust.html '<p>Rust \350aj</p>\n'
run 0 'rust.html\t<p>Rust čaj</p>\t<p>Rustík čaj</p>\n' '' --encoding CP1250 --replace Rust Rustík rust.html
same rust.html '<p>Rust\355k \350aj</p>\r\n'
run 2 '' "ossel-batch: súbory v kódovaní UTF-16 program nevie upravovať.\n$usage" --encoding UTF-16 u.html
run 2 '' "ossel-batch: neznáme kódovanie nijaké.\n$usage" --encoding nijaké u.html
# "auto" (the default, and listed in --help) takes each file's own encoding again after a
# forced one.
run 0 'u.html\t<p>Ahoj svete môj, dokument je tu</p>\t<p>Ahoj svete môj, súbor je tu</p>\n' '' \
  --encoding CP1250 --encoding auto --replace dokument súbor u.html
same u.html '<p>Ahoj svete môj, súbor je tu</p>\r\n'
"$exe" --help > out.txt
grep -q -- ' --encoding=KÓDOVANIE ' out.txt && grep -q 'auto (predvolené)' out.txt ||
  fail "--help does not list --encoding=KÓDOVANIE and its default"
# One language, and the columns lined up: each option's description, and each line that
# goes on with one, starts at the 31st letter; no line is longer than 80 letters.
perl -CSD -ne '
  chomp;
  print "English: $_\n" if /\b(SEARCH|REPLACEMENT|NAME|ATTRIBUTE|ENC|SUFFIX|GLOB|FILE|OPTION)\b/;
  print "too long: $_\n" if length > 80;
  print "not lined up: $_\n" if (/^ {2,6}-/ && !/^ {2}(-\S, |    )--\S.{0,20}? {2,}(?<=^.{30})\S/)
                            || (/^ {7,}\S/ && !/^ {30}\S/);' out.txt > bad.txt
[ -s bad.txt ] && fail "--help: $(cat bad.txt)"

# --- Rows: FILE<TAB>BEFORE<TAB>AFTER, the lines in UTF-8, control bytes (DEL too) and the
# five unassigned bytes escaped; the texts of the options go into the file in Windows-1250.
file esc.html 'x\\\\y\tz\rw\001v\201u\203t\210s\220r\230q\232\200\177\r\nkeep\n\350\n'
run 0 'esc.html\tx\\\\\\\\y\\tz\\rw\\x01v\\x81u\\x83t\\x88s\\x90r\\x98qš€\\x7F\tX\\\\\\\\y\\tz\\rw\\x01v\\x81u\\x83t\\x88s\\x90r\\x98qš€\\x7F\n' \
  '' --replace x X esc.html
same esc.html 'X\\\\y\tz\rw\001v\201u\203t\210s\220r\230q\232\200\177\r\nkeep\r\n\350\r\n'
run 0 'esc.html\tč\tš\n' '' --replace č š esc.html
same esc.html 'X\\\\y\tz\rw\001v\201u\203t\210s\220r\230q\232\200\177\r\nkeep\r\n\232\r\n'

# --- The same escaping on random lines of every byte value and many lengths, against a
# reference written in Perl (Encode's cp1250, escapes as above).
perl -e '
  srand 1250;
  for my $n (0 .. 299) {
    my $line = "Q";
    $line .= chr(int rand 256) for 1 .. int rand 120;
    $line =~ tr/\n/N/;
    print $line, "E\n";
  }' > random.html
perl -MEncode -ne '
  chomp;
  sub esc {
    join "", map {
      my $b = ord;
      $_ eq "\\" ? "\\\\" : $_ eq "\t" ? "\\t" : $_ eq "\r" ? "\\r"
        : ($b < 0x20 || grep { $b == $_ } 0x7F, 0x81, 0x83, 0x88, 0x90, 0x98) ? sprintf("\\x%02X", $b)
        : Encode::encode("UTF-8", Encode::decode("cp1250", $_))
    } split //, $_[0];
  }
  (my $after = $_) =~ s/Q/R/g;
  print "random.html\t", esc($_), "\t", esc($after), "\n";' random.html > want-random.txt
"$exe" --replace Q R random.html > out.txt 2> err.txt || fail "random lines: exit status $?"
cmp -s out.txt want-random.txt || fail "random lines: rows differ from the reference: $(diff <(od -c out.txt) <(od -c want-random.txt) | head -5)"

# --- The same for lines taken for UTF-8: random valid letters (two, three and four bytes,
# C1 controls among them), broken sequences and control bytes, against a reference in Perl.
# The file's UTF-8 mark makes it UTF-8 whatever its bytes are.
perl -e '
  srand 8;
  print "\xEF\xBB\xBF";
  my @pieces = ("abcdefgh", "\\", "\t", "\r", "\x01", "\x7F", "\xC5\xA1", "\xC2\x85", "\xE2\x82\xAC",
                "\xF0\x9F\x98\x80", "\xC5", "\xE2\x82", "\x80", "\xFA", "\xED\xA0\x80", "\xC0\xAF");
  for my $n (0 .. 299) {
    my $line = "Q";
    $line .= $pieces[int rand @pieces] for 1 .. int rand 60;
    print $line, "E\n";
  }' > random8.html
perl -ne '
  chomp;
  s/^\xEF\xBB\xBF// if $. == 1;
  sub esc {
    my $s = shift; my $out = "";
    while (length $s) {
      if ($s =~ s/^([\x20-\x5B\x5D-\x7E]+)//) { $out .= $1; next }
      if ($s =~ s/^\\//) { $out .= "\\\\"; next }
      if ($s =~ s/^\t//) { $out .= "\\t"; next }
      if ($s =~ s/^\r//) { $out .= "\\r"; next }
      if ($s =~ s/^(\xC2[\x80-\x9F])//) { $out .= join "", map { sprintf "\\x%02X", ord } split //, $1; next }
      if ($s =~ s/^([\xC2-\xDF][\x80-\xBF]|\xE0[\xA0-\xBF][\x80-\xBF]|[\xE1-\xEC\xEE\xEF][\x80-\xBF]{2}|\xED[\x80-\x9F][\x80-\xBF]|\xF0[\x90-\xBF][\x80-\xBF]{2}|[\xF1-\xF3][\x80-\xBF]{3}|\xF4[\x80-\x8F][\x80-\xBF]{2})//) { $out .= $1; next }
      $s =~ s/^(.)//s; $out .= sprintf "\\x%02X", ord $1;
    }
    return $out;
  }
  (my $after = $_) =~ s/Q/R/g;
  print "random8.html\t", esc($_), "\t", esc($after), "\n";' random8.html > want-random8.txt
"$exe" --encoding UTF-8 --replace Q R random8.html > out.txt 2> err.txt || fail "random UTF-8 lines: exit status $?"
cmp -s out.txt want-random8.txt || fail "random UTF-8 lines: rows differ from the reference: $(diff out.txt want-random8.txt | head -5)"

# --- The other two rules, in the order the window applies them
file rules.html '<html>\n  <p>\n      text\n'
run 0 'rules.html\t<html>\t<html lang="sk">\nrules.html\t      text\t  &nbsp;&nbsp;&nbsp;&nbsp;text\n' \
  '' --spaces --tag HTML 'lang="sk"' -- rules.html
same rules.html '<html lang="sk">\r\n  <p>\r\n  &nbsp;&nbsp;&nbsp;&nbsp;text\r\n'

# --- The tag name in any letter case names the same tag, in a file of each encoding.
for name in html Html HTML; do
  file tag1250.html '<Html>\n<\236lt\375>\n'
  file tag8.html '<Html>\n<žltý>\n'
  run 0 "tag1250.html\t<Html>\t<Html lang=\"sk\">\ntag8.html\t<Html>\t<Html lang=\"sk\">\n" '' \
    --tag "$name" 'lang="sk"' tag1250.html tag8.html
done
for name in žltý ŽLTÝ; do
  file tag1250.html '<Html>\n<\236lt\375>\n'
  file tag8.html '<Html>\n<žltý>\n'
  run 0 "tag1250.html\t<žltý>\t<žltý x>\ntag8.html\t<žltý>\t<žltý x>\n" '' --tag "$name" x tag1250.html tag8.html
  same tag1250.html '<Html>\r\n<\236lt\375 x>\r\n'
done

# --- Names: missing ones and folders (no regular file) are told and skipped (status 1), a name given twice
# is processed once, with a note; after "--" every argument is a name.
mkdir folder
file twice.html 'a\n'
file --spaces 'a\n'
run 1 '--spaces\ta\tab\ntwice.html\ta\tab\n' \
  'twice.html: je v zozname viackrát, a preto sa upraví len raz.\nmissing.html: neexistuje.\nfolder: nie je obyčajný súbor, a preto nebol zmenený.\n--bogus: neexistuje.\n' \
  --replace a ab -- --spaces twice.html missing.html folder twice.html --bogus
same twice.html 'ab\r\n'
same ./--spaces 'ab\r\n'
run 1 '' 'missing.html: neexistuje.\nV súboroch neboli vykonané žiadne zmeny.\n' missing.html

# --- No change: the file is still rewritten with CR LF, its time kept to the even second
file plain.html 'one\ntwo'
touch -d '2021-03-04 05:06:07.9' plain.html
chmod 640 plain.html
run 0 '' 'V súboroch neboli vykonané žiadne zmeny.\n' --replace zzz y plain.html
same plain.html 'one\r\ntwo\r\n'
[ "$(stat -c %y plain.html)" = "$(date -d '2021-03-04 05:06:06' '+%Y-%m-%d %H:%M:%S.000000000 %z')" ] ||
  fail "plain.html time $(stat -c %y plain.html)"
[ "$(stat -c %a plain.html)" = 640 ] || fail "plain.html mode $(stat -c %a plain.html)"

# --- A read-only file (mode bits, also for root) is left as it was: status 1, the message
# names it; it is known before it is read and gives no rows.
file locked.html 'a\n'
chmod 444 locked.html
file after.html 'a\n'
run 1 'after.html\ta\tb\n' \
  'locked.html: je len na čítanie, a preto nebol zmenený.\n' --replace a b locked.html after.html
same locked.html 'a\n'
same after.html 'b\r\n'
[ -e 'locked.html$$$' ] && fail "the temporary file of locked.html was left"

# --- One file's obstacle (a read-only leftover under its temporary name) is that file's
# refusal: status 1, the failure's message with the step and the cause, and the run goes on.
file first.html 'a\n'
file stuck.html 'a\n'
file 'stuck.html$$$' 'leftover'
chmod 444 'stuck.html$$$'
file last.html 'a\n'
run 1 'first.html\ta\tb\nlast.html\ta\tb\n' 'stuck.html: nebol zmenený. File access denied. Dočasný súbor stuck.html$$$ sa nepodarilo vytvoriť (pod týmto názvom už je súbor, ktorý tento beh nevytvoril). Ak so súborom stuck.html nikto nepracuje, súbor stuck.html$$$ môžete odstrániť a beh zopakovať.\n' --replace a b first.html stuck.html last.html
same first.html 'b\r\n'
same stuck.html 'a\n'
same 'stuck.html$$$' 'leftover'
same last.html 'b\r\n'

# --- Standard output that cannot be written after every file was done: status 4
if [ -w /dev/full ]; then
  file full.html 'a\n'
  "$exe" --replace a b full.html > /dev/full 2> err.txt; status=$?
  [ $status -eq 4 ] || fail "output to /dev/full: exit status $status"
  grep -q 'štandardný výstup' err.txt || fail "output to /dev/full: $(cat err.txt)"
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "ossel-batch: all checks passed"

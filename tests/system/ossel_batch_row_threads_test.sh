#!/usr/bin/env bash
# ossel-batch's rows escaped on several threads come out byte for byte as escaped on one:
# the same standard output, standard error and exit status with --row-threads=0 (every
# row on the run's thread), 1, 3 and unset (as many as the machine suits), over runs of
# megabytes of rows across many hand-overs: random bytes with control bytes in Windows-1250
# and in UTF-8 (invalid sequences among them), a row larger than a hand-over, a long name
# of control bytes on thousands of short rows, -0, and a file in the middle whose new text
# cannot take its place (its rows dropped). A file large enough to be rewritten in blocks
# on threads of the run (its rows come packed, a block at a time) gives the rows that its
# lines give in a small file, rewritten line by line.
set -uo pipefail
source "$(dirname "$0")/batch_lib.sh" ossel-row-threads-test

long=$(printf 'n%.0s\001' {1..120}).html
mkdir orig
perl -e '
  my ($long) = @ARGV;
  srand 250;
  sub noise { my $s = ""; $s .= chr(int rand 256) for 1 .. int rand $_[0]; $s =~ tr/\n/N/; $s }
  open my $f, ">:raw", "orig/a.html" or die;
  print $f (($_ % 3) ? "Q" : "plain"), noise(120), "\r\n" for 1 .. 40000;
  open $f, ">:raw", "orig/big.html" or die;
  print $f "Q head\r\n", "Q", ("\x9A\\\t\x01" x 120000), "\r\n", "Q tail\n";
  open $f, ">:raw", "orig/u.html" or die;
  print $f "\xEF\xBB\xBF";
  print $f "Q \xC5\xA1\xC3\xBA ", noise(60), "\n" for 1 .. 20000;
  open $f, ">:raw", "orig/mid.html" or die;
  print $f "Q mid ", noise(80), "\n" for 1 .. 5000;
  open $f, ">:raw", "orig/$long" or die;
  print $f "Q\n" for 1 .. 30000;
' "$long"
# a.html eight times over: some 21 MB.
for i in 1 2 3 4 5 6 7 8; do cat orig/a.html; done > orig/whole.html
names=(a.html "$long" mid.html whole.html big.html u.html)
# The rows a run must give: every line with a Q of the files replaced.
rows=$(cat orig/a.html "orig/$long" orig/whole.html orig/big.html orig/u.html | LC_ALL=C grep -ac Q)

# out MODE THREADS ARG...: runs ossel-batch on fresh copies, into MODE.out/.err/.status.
out() {
  local mode=$1 threads=$2; shift 2
  rm -rf -- "${names[@]}" "${names[@]/%/\~}"
  cp orig/* .
  mkdir 'mid.html~'  # the backup name is taken: mid.html is not replaced
  if [ "$threads" = unset ]; then
    "$exe" "$@" -- "${names[@]}" > "$mode.out" 2> "$mode.err"
  else
    "$exe" --row-threads="$threads" "$@" -- "${names[@]}" > "$mode.out" 2> "$mode.err"
  fi
  echo $? > "$mode.status"
}

for options in "--backup --replace Q R" "-0 --backup --replace Q R"; do
  read -ra args <<< "$options"
  out one 0 "${args[@]}"
  [ "$(cat one.status)" = 1 ] || fail "$options: exit status $(cat one.status), expected 1 (mid.html not replaced)"
  grep -q '^mid.html: ' one.err || fail "$options: no message for mid.html: $(head -c 300 one.err)"
  LC_ALL=C grep -aq 'mid\.html' one.out && fail "$options: rows of mid.html, which was not replaced"
  if [ "${args[0]}" != -0 ]; then
    [ "$(wc -l < one.out)" = "$rows" ] || fail "$options: $(wc -l < one.out) rows, expected $rows"
    LC_ALL=C grep -a '^a\.html'$'\t' one.out | sed 's/^a\.html/whole.html/' > small.rows
    for i in 1 2 3 4 5 6 7 8; do cat small.rows; done > want-whole.rows
    LC_ALL=C grep -a '^whole\.html'$'\t' one.out > whole.rows
    [ -s small.rows ] && cmp -s want-whole.rows whole.rows ||
      fail "$options: the rows of whole.html are not those of a.html eight times: $(cmp want-whole.rows whole.rows 2>&1 | head -1)"
  fi
  for threads in 1 3 unset; do
    out many "$threads" "${args[@]}"
    for what in out err status; do
      cmp -s one.$what many.$what ||
        fail "$options, --row-threads=$threads: the $what file differs: $(cmp one.$what many.$what 2>&1 | head -1)"
    done
  done
done

[ "$failures" -eq 0 ] || exit 1
echo "ok: $rows rows, $(wc -c < one.out) bytes of -0 rows, alike on 1, 3 and an unset number of threads"

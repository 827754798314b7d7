#!/usr/bin/env bash
# Kills ossel-batch with SIGKILL at random moments of a many-file run, its rows going to a
# regular file, and checks that every file is then either its whole old text or its whole
# new text, never a mix or a part, and that no row in the report is of a file left with its
# old text.
# The files are more than two groups of the run (a group holds at most 128 files, made
# durable and renamed together on a thread while the run writes the next group), so
# kills fall between groups as well as inside them; a kill leaves at most two groups'
# temporary files (256). A bounded loop (OSSEL_KILL_ROUNDS,
# default 30); prints its figures.
set -uo pipefail

exe=${OSSEL_BUILD_DIR:?run through ctest, or set OSSEL_BUILD_DIR}/ossel-batch
[ -x "$exe" ] || { echo "SKIP: $exe was not built"; exit 77; }
rounds=${OSSEL_KILL_ROUNDS:-20}
files=${OSSEL_KILL_FILES:-400}
most_temps=256
work=$(mktemp -d "${TMPDIR:-/tmp}/ossel-kill-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Old texts: every file different, LF line ends, "class=old" on some lines; new texts are
# what a whole run makes of them.
mkdir "$work/old" "$work/new" "$work/run"
for ((i = 0; i < files; i++)); do
  awk -v n="$i" 'BEGIN { for (l = 0; l < 400 + n % 50; l++) printf "  <p class=old>%d line %d</p>\n", n, l }' \
    > "$work/old/f$i.html"
done
cp "$work/old/"* "$work/new/"
(cd "$work/new" && "$exe" --replace class=old class=new -- *.html > /dev/null) ||
  { echo "FAIL: the reference run failed" >&2; exit 1; }

# The checksum of each file's old and new text.
(cd "$work/old" && md5sum -- *.html) > "$work/old.sums"
(cd "$work/new" && md5sum -- *.html) > "$work/new.sums"

# How long one whole run takes, its rows to a file as in the killed runs, so the kills fall
# inside runs: the shorter of two, as a run slowed by other work on the machine would
# draw every kill after the end. A round that still ends before its kill shortens the span
# the later kills are drawn from to its delay.
span_ms=1000000
for _ in 1 2; do
  rm -f "$work/run/"*
  cp "$work/old/"* "$work/run/"
  start=$(date +%s%N)
  (cd "$work/run" && "$exe" --replace class=old class=new -- *.html > "$work/report.txt")
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  [ "$took" -lt "$span_ms" ] && span_ms=$took
done
[ "$span_ms" -ge 1 ] || span_ms=1
echo "one whole run over $files files: ${span_ms} ms"

damaged=0 leftovers=0 mixed=0 finished=0 strays=0
for ((r = 1; r <= rounds; r++)); do
  rm -f "$work/run/"*
  cp "$work/old/"* "$work/run/"
  delay_ms=$((RANDOM % span_ms))
  (cd "$work/run" && exec "$exe" --replace class=old class=new -- *.html > "$work/report.txt" 2>/dev/null) &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  # Each file's checksum is its old one or its new one: count them, name any other.
  read -r old new bad < <(cd "$work/run" && md5sum -- *.html |
    awk -v oldsums="$work/old.sums" -v newsums="$work/new.sums" '
      BEGIN {
        while ((getline line < oldsums) > 0) { split(line, f, "  "); oldsum[f[2]] = f[1] }
        while ((getline line < newsums) > 0) { split(line, f, "  "); newsum[f[2]] = f[1] }
      }
      { if ($1 == newsum[$2]) n++; else if ($1 == oldsum[$2]) o++; else { b++; print "DAMAGED: " $2 > "/dev/stderr" } }
      END { print o + 0, n + 0, b + 0 }')
  damaged=$((damaged + bad))
  # The files the report has rows of (its whole lines: the kill may cut the last one) that
  # hold their old text.
  stray=$(perl -ne 'print "$1\n" if /^([^\t]*)\t.*\n\z/' "$work/report.txt" | sort -u |
    while read -r name; do
      if [ "$(cd "$work/run" && md5sum -- "$name" | cut -d' ' -f1)" != "$(grep "  $name\$" "$work/new.sums" | cut -d' ' -f1)" ]; then
        echo "ROWS OF A FILE LEFT AS IT WAS: $name" >&2
        echo x
      fi
    done | wc -l)
  strays=$((strays + stray))
  left=$(find "$work/run" -name '*$$$' | wc -l)
  leftovers=$((leftovers + left))
  if [ "$left" -gt "$most_temps" ]; then
    echo "FAIL: round $r: $left temporary files left, more than two groups" >&2
    damaged=$((damaged + 1))
  fi
  if [ "$old" -gt 0 ] && [ "$new" -gt 0 ]; then mixed=$((mixed + 1)); fi
  if [ "$old" -eq 0 ]; then
    finished=$((finished + 1))
    [ "$delay_ms" -lt 1 ] || span_ms=$delay_ms
  fi
done

echo "rounds: $rounds, killed in the middle of the list: $mixed, finished before the kill: $finished"
echo "damaged files: $damaged, temporary files left by the kills: $leftovers"
echo "files left as they were with rows in the report: $strays"
[ "$damaged" -eq 0 ] || { echo "FAIL: $damaged damaged file(s)" >&2; exit 1; }
[ "$strays" -eq 0 ] || { echo "FAIL: rows of $strays file(s) left as they were" >&2; exit 1; }
# A sweep whose kills all missed the runs would prove nothing.
[ "$mixed" -gt 0 ] || { echo "FAIL: no kill fell inside a run; the test proves nothing" >&2; exit 1; }
echo "kill test passed"

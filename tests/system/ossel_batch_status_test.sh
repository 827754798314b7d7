#!/usr/bin/env bash
# ossel-batch's exit status and message when its rows cannot all be written: 0 only when
# every file was rewritten and every row written; 141 when the reader of standard output
# went away and files were left undone; 4 when every file was done but rows were lost
# (1 when a name was missing, too); each message names what failed. Also a usage error's
# closing hint.
set -uo pipefail

source "$(dirname "$0")/batch_lib.sh" ossel-batch-status-test || { echo "FAIL: cannot read batch_lib.sh" >&2; exit 1; }

one_row() { printf '<p>Ossel</p>\n' > "$1"; }
# More rows than a pipe or the program's own buffer holds.
many_rows() { perl -e 'print "<p>Ossel $_</p>\n" for 1 .. 100000' > "$1"; }

# take WAY ARG...: runs ossel-batch with its standard output taken one way; leaves the
# status in $status, standard error in err.txt, what a reader got in out.txt.
#   gone      a FIFO whose reader went before the run began
#   one-byte  a reader that takes one byte, then goes (after the file is done: its rows are
#             held back until it has taken its place)
#   full      /dev/full
#   closed    standard output closed
#   no-spill  a file, with rows beyond the buffer and TMPDIR a folder that is not there
#   file      a file
take() {
  local way=$1; shift
  : > out.txt
  case $way in
    gone)
      rm -f fifo && mkfifo fifo
      exec 7<>fifo 8>fifo 7<&-
      "$exe" "$@" >&8 2> err.txt; status=$?
      exec 8>&-
      ;;
    one-byte) "$exe" "$@" 2> err.txt | head -c 1 > out.txt; status=${PIPESTATUS[0]} ;;
    full) "$exe" "$@" > /dev/full 2> err.txt; status=$? ;;
    closed) "$exe" "$@" >&- 2> err.txt; status=$? ;;
    no-spill) TMPDIR=$work/not-there "$exe" "$@" > out.txt 2> err.txt; status=$? ;;
    file) "$exe" "$@" > out.txt 2> err.txt; status=$? ;;
  esac
}

reader_gone='štandardný výstup sa zatvoril (SIGPIPE), beh sa zastavil.'
rows_unread='čitateľ štandardného výstupu skončil (SIGPIPE) skôr, než prevzal všetky riadky; všetky súbory sú spracované.'
no_room='štandardný výstup sa nepodarilo zapísať (chyba systému ENOSPC).'
closed='štandardný výstup bol pri spustení zatvorený; riadky sa nezapísali.'
no_spill="riadky sa nepodarilo odložiť do dočasného súboru v priečinku „$work/not-there“"

# way | rows of a.html | names | status | a.html rewritten | standard error holds
cases=(
  "gone     | one  | a.html         | 141 | no  | $reader_gone"
  "gone     | one  | nope.html a.html | 141 | no | $reader_gone"
  "one-byte | many | a.html         | 4   | yes | $rows_unread"
  "one-byte | many | nope.html a.html | 1 | yes | $rows_unread"
  "full     | one  | a.html         | 4   | yes | $no_room"
  "full     | many | a.html         | 4   | yes | $no_room"
  "closed   | one  | a.html         | 4   | yes | $closed"
  "no-spill | many | a.html         | 4   | yes | $no_spill"
  "file     | many | a.html         | 0   | yes | "
  "file     | one  | nope.html a.html | 1 | yes | nope.html"
)
for row in "${cases[@]}"; do
  IFS='|' read -r way rows names want rewritten message <<< "$row"
  read -r way <<< "$way"; read -r rows <<< "$rows"; read -r want <<< "$want"
  read -r rewritten <<< "$rewritten"; message=${message# }
  # shellcheck disable=SC2086
  names=$(echo $names)
  label="$way, $rows row(s), $names"
  if [ "$rows" = one ]; then one_row a.html; else many_rows a.html; fi
  cp a.html a.old
  # shellcheck disable=SC2086
  take "$way" --replace Ossel X $names
  [ "$status" -eq "$want" ] || fail "$label: exit status $status, expected $want: $(cat err.txt)"
  if [ "$rewritten" = yes ]; then
    grep -q Ossel a.html && fail "$label: a.html not rewritten"
  else
    cmp -s a.html a.old || fail "$label: a.html changed"
  fi
  if [ -n "$message" ]; then
    grep -qF -- "$message" err.txt || fail "$label: standard error lacks „$message“: $(cat err.txt)"
  else
    [ -s err.txt ] && fail "$label: standard error: $(cat err.txt)"
  fi
  # Whatever failed, the message names it: standard output is blamed only when it failed.
  if [ "$way" = no-spill ]; then
    grep -q 'štandardný výstup sa nepodarilo' err.txt && fail "$label: standard output blamed: $(cat err.txt)"
  fi
  if [ "$way" = file ]; then
    [ "$(wc -l < out.txt)" -eq "$(grep -c . a.old)" ] || fail "$label: $(wc -l < out.txt) rows written"
  fi
  [ -z "$(find . -name '*$$$')" ] || fail "$label: a temporary file left"
done

# --- A usage error ends with the hint, and nothing is touched.
one_row a.html
cp a.html a.old
for args in "--bogus a.html" "--replace Ossel" "-x a.html" "a.html --spaces"; do
  # shellcheck disable=SC2086
  "$exe" $args > out.txt 2> err.txt; status=$?
  [ "$status" -eq 2 ] || fail "$args: exit status $status, expected 2"
  [ "$(tail -n 1 err.txt)" = 'Skúste „ossel-batch --help“.' ] || fail "$args: last line $(tail -n 1 err.txt)"
  cmp -s a.html a.old || fail "$args: a.html changed"
done

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "ossel-batch statuses: all checks passed"

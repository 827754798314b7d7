#!/usr/bin/env bash
# The real program on a virtual screen, with a UTF-8 file and a Windows-1250 file in one
# run: a person types both names, a search text and a replacement with Slovak letters,
# and clicks "Vykonať ". Each file takes the texts in its own encoding (the UTF-8 one
# stays valid UTF-8, its byte-order mark kept), and the report window comes, since the
# search text was found in both.
source "$(dirname "$0")/e2e_lib.sh"
e2e_start_display "$@"
e2e_make_work

# Client-area points of the main window's controls.
EDIT4="260 149"; RUN="372 196"

e2e_create u.htm '\357\273\277<html>\n<p>Ahoj svet, súbor je tu</p>\n'
e2e_create w.htm '<p>Ahoj svet, s\372bor je tu</p>\r\n'

e2e_start_program
# The focus starts in the file field.
e2e_type "\"$E2E_WORK/u.htm\" \"$E2E_WORK/w.htm\""
e2e_click "$E2E_MAIN" $EDIT4
e2e_type "súbor"
e2e_key Tab
e2e_type "dokument môj"
e2e_click "$E2E_MAIN" $RUN

report=$(e2e_wait_window '^Správa$' 20) || e2e_fail "no report window after the run"
# The files are in place before the window shows.
e2e_expect_file u.htm '\357\273\277<html>\r\n<p>Ahoj svet, dokument môj je tu</p>\r\n'
e2e_expect_file w.htm '<p>Ahoj svet, dokument m\364j je tu</p>\r\n'
# The report window, not the box of a run without changes; given a moment to take its size.
for _ in $(seq 20); do
  [ "$(e2e_window_size "$report")" = 754x382 ] && break
  sleep 0.1
done
[ "$(e2e_window_size "$report")" = 754x382 ] ||
  e2e_fail "the window \"Správa\" is $(e2e_window_size "$report"), not the report window"
e2e_key Escape
e2e_wait_no_window '^Správa$' 10 || e2e_fail "Esc did not close the report window"

e2e_running || e2e_fail "the program ended"
echo "PASS: a run over a UTF-8 and a Windows-1250 file from the main window"

#!/usr/bin/env bash
# The real program on a virtual screen: a person types two file names into the field,
# a bracketed tag name, a search and a replacement text, switches on the space rule
# and clicks "Vykonať ". The files on disk are rewritten, keep their times, and the
# report window lists the changed lines; Esc closes it and the window takes input again.
source "$(dirname "$0")/e2e_lib.sh"
e2e_start_display "$@"
e2e_make_work

# Client-area points of the main window's controls.
EDIT2="300 53"; EDIT3="150 85"; EDIT4="260 149"; CHECKBOX2="24 120"; RUN="372 196"

e2e_create a.htm '<p>Ossel</p>\n  <b>\n      Ossel text\n'
e2e_create b.htm '<html>\r\n<body>\r\n</body>\r\n</html>\r\n'
touch -d '2001-02-03 04:05:06' "$E2E_WORK/a.htm" "$E2E_WORK/b.htm"

e2e_start_program
e2e_note "main window $E2E_MAIN, $(e2e_window_size "$E2E_MAIN")"
[ "$(e2e_window_size "$E2E_MAIN")" = 749x213 ] || e2e_fail "the main window is not 749 x 213"

# The focus starts in the file field.
e2e_type "\"$E2E_WORK/a.htm\" \"$E2E_WORK/b.htm\" "
# The tag name between brackets; leaving the field for Edit4 takes them off.
e2e_click "$E2E_MAIN" $EDIT3
e2e_key ctrl+a
e2e_type "<HTML>"
e2e_click "$E2E_MAIN" $EDIT4
e2e_type "Ossel"
e2e_key Tab
e2e_type "OSSEL"
e2e_click "$E2E_MAIN" $CHECKBOX2
e2e_click "$E2E_MAIN" $RUN

report=$(e2e_wait_window '^Správa$' 20) || e2e_fail "no report window after the run"
[ "$(e2e_window_size "$report")" = 754x382 ] || e2e_fail "the window \"Správa\" is not the report window"

e2e_expect_file a.htm '<p>OSSEL</p>\r\n  <b>\r\n  &nbsp;&nbsp;&nbsp;&nbsp;OSSEL text\r\n'
e2e_expect_file b.htm '<html lang="sk">\r\n<body>\r\n</body>\r\n</html>\r\n'
for f in a.htm b.htm; do
  [ "$(stat -c %Y "$E2E_WORK/$f")" = "$(date -d '2001-02-03 04:05:06' +%s)" ] ||
    e2e_fail "$f did not keep its modification time"
  [ ! -e "$E2E_WORK/$f\$\$\$" ] || e2e_fail "the temporary file of $f was left behind"
done

e2e_key Escape
e2e_wait_no_window '^Správa$' 10 || e2e_fail "Esc did not close the report window"
e2e_wait_focus "$E2E_MAIN" 10 || e2e_fail "the main window did not get the focus back"

# The main window takes input again: a run over b.htm alone changes nothing now, so
# the information box "Správa" comes instead of the report.
e2e_click "$E2E_MAIN" $EDIT2
e2e_key ctrl+a
e2e_type "$E2E_WORK/b.htm"
e2e_click "$E2E_MAIN" $RUN
box=$(e2e_wait_window '^Správa$' 20) || e2e_fail "no box after the second run"
[ "$(e2e_window_size "$box")" != 754x382 ] || e2e_fail "a report came where nothing changed"
e2e_key Return
e2e_wait_no_window '^Správa$' 10 || e2e_fail "Enter did not close the information box"
e2e_expect_file b.htm '<html lang="sk">\r\n<body>\r\n</body>\r\n</html>\r\n'

e2e_running || e2e_fail "the program ended"
echo "PASS: a run from the main window"

#!/usr/bin/env bash
# The real program on a virtual screen: the run's message boxes (an empty field, a
# missing file, no change, a file that cannot be replaced) found by their titles, the
# chooser filling the field, the about window, and closing the main window ending the
# program.
source "$(dirname "$0")/e2e_lib.sh"
e2e_start_display "$@"
e2e_make_work

EDIT2="300 53"; EDIT4="260 149"; CHOOSE="692 52"; RUN="372 196"; ABOUT="696 200"

# Presses Return on the box with the given title and waits until it is gone.
answer_box() {
  local title=$1 what=$2
  e2e_wait_window "^$title\$" 20 >/dev/null || e2e_fail "no box \"$title\" for $what"
  e2e_key Return
  e2e_wait_no_window "^$title\$" 10 || e2e_fail "the box \"$title\" for $what did not close"
}

e2e_create page.htm '<p>Ossel</p>\n'
e2e_create blocked.htm '<p>Ossel</p>\r\n'
mkdir "$E2E_WORK/blocked.htm\$\$\$"  # the temporary file's name is taken by a folder

e2e_start_program

e2e_note "an empty field"
e2e_click "$E2E_MAIN" $RUN
answer_box Chyba "the empty field"

e2e_note "a missing file, then no change at all"
e2e_click "$E2E_MAIN" $EDIT2
e2e_type "$E2E_WORK/missing.htm"
e2e_click "$E2E_MAIN" $RUN
answer_box Chyba "the missing file"
box=$(e2e_wait_window '^Správa$' 20) || e2e_fail "no information box after a run without changes"
[ "$(e2e_window_size "$box")" != 754x382 ] || e2e_fail "the report window came for a run without changes"
answer_box Správa "the run without changes"

e2e_note "a file whose temporary file cannot be made"
e2e_click "$E2E_MAIN" $EDIT2
e2e_key ctrl+a
e2e_type "$E2E_WORK/blocked.htm"
e2e_click "$E2E_MAIN" $EDIT4
e2e_type "Ossel"
e2e_key Tab
e2e_type "OSSEL"
e2e_click "$E2E_MAIN" $RUN
# The file's own refusal, in an error box, and the run ends as one without changes.
answer_box Chyba "the refused replacement"
answer_box Správa "the run whose only file was refused"
e2e_expect_file blocked.htm '<p>Ossel</p>\r\n'
e2e_running || e2e_fail "the program ended after the failure"

e2e_note "the chooser fills the field"
e2e_click "$E2E_MAIN" $CHOOSE
chooser=$(e2e_wait_window '^Otvoriť$' 20) || e2e_fail "no chooser \"Otvoriť\" (in Slovak)"
# It opens in the program's working folder with the focus in its file name field.
e2e_type "page.htm"
e2e_key Return
e2e_wait_no_window '^Otvoriť$' 10 || e2e_fail "the chooser did not close"
e2e_wait_focus "$E2E_MAIN" 10 || e2e_fail "the main window did not get the focus back"
e2e_click "$E2E_MAIN" $RUN
report=$(e2e_wait_window '^Správa$' 20) || e2e_fail "no report after the chosen file's run"
[ "$(e2e_window_size "$report")" = 754x382 ] || e2e_fail "the box after the chosen file's run is not the report"
e2e_expect_file page.htm '<p>OSSEL</p>\r\n'
e2e_key Escape
e2e_wait_no_window '^Správa$' 10 || e2e_fail "Esc did not close the report window"

e2e_note "the about window"
e2e_click "$E2E_MAIN" $ABOUT
about=$(e2e_wait_window '^O programe$' 20) || e2e_fail "\"o programe\" showed no about window"
[ "$(e2e_window_size "$about")" = 357x200 ] || e2e_fail "the about window is not 357 x 200"
e2e_key Escape
e2e_wait_no_window '^O programe$' 10 || e2e_fail "Esc did not close the about window"

e2e_note "closing the main window ends the program"
e2e_close_window "$E2E_MAIN" || e2e_skip "cannot send the close request (python3 with libX11 needed)"
e2e_wait_exit 10 || e2e_fail "the program did not end when its main window was closed"
[ "$E2E_EXIT" = 0 ] || e2e_fail "the program ended with status $E2E_EXIT"

echo "PASS: boxes, chooser, about window and closing"

#!/usr/bin/env bash
# The real program on a virtual screen, on a run that takes a while: a small file, a big
# one and another small one. Half a second in, the progress window "Priebeh" shows over
# the main window; "Zrušiť" stops the run inside the big file, which stays as it was with
# no temporary file left, the file after it is not touched, and the report shows the
# rows of the small file done first. The big file's reads are slowed down by a preload
# library, so that the run lasts long enough on any machine.
source "$(dirname "$0")/e2e_lib.sh"
e2e_start_display "$@"
e2e_make_work

EDIT2="300 53"; EDIT4="260 149"; RUN="372 196"; CANCEL="210 110"
slow=$E2E_BUILD_DIR/tests/tools/slow_read.so
[ -f "$slow" ] || e2e_skip "$slow was not built"
shots=${OSSEL_E2E_SHOTS:-}  # a folder for pictures of the screen, when given

e2e_create first.htm '<p>Ossel</p>\n<p>Ossel</p>\n'
python3 - "$E2E_WORK/big.htm" <<'PYTHON'
import sys
line = b"<p>a long page of plain text, line after line, with no hit</p>\n"
with open(sys.argv[1], "wb") as out:
    for k in range(64 * 1024 * 1024 // len(line)):
        out.write(b"<p>Ossel</p>\n" if k % 5000 == 0 else line)
PYTHON
e2e_create last.htm '<p>Ossel</p>\n'
cp "$E2E_WORK/big.htm" "$E2E_WORK/big.copy"

export LD_PRELOAD=$slow OSSEL_SLOW_READ_MS=10
e2e_start_program
unset LD_PRELOAD
e2e_type "\"$E2E_WORK/first.htm\" \"$E2E_WORK/big.htm\" \"$E2E_WORK/last.htm\" "
e2e_click "$E2E_MAIN" $EDIT4
e2e_type "Ossel"
e2e_key Tab
e2e_type "OSSEL"
e2e_click "$E2E_MAIN" $RUN

progress=$(e2e_wait_window '^Priebeh$' 20) || e2e_fail "no progress window during the long run"
e2e_note "progress window $progress, $(e2e_window_size "$progress")"
[ "$(e2e_window_size "$progress")" = 420x132 ] || e2e_fail "the window \"Priebeh\" is not the progress window"
sleep 1
[ -n "$shots" ] && import -window root "$shots/progress.png"
# The run is still inside the big file: it is as it was.
cmp -s "$E2E_WORK/big.htm" "$E2E_WORK/big.copy" || e2e_fail "the big file changed during the run"
e2e_click "$progress" $CANCEL

report=$(e2e_wait_window '^Správa$' 20) || e2e_fail "no report after \"Zrušiť\""
e2e_wait_no_window '^Priebeh$' 5 || e2e_fail "the progress window stayed after the run"
[ -n "$shots" ] && import -window root "$shots/report-after-cancel.png"
[ "$(e2e_window_size "$report")" = 754x382 ] || e2e_fail "the window \"Správa\" is not the report window"
e2e_expect_file first.htm '<p>OSSEL</p>\r\n<p>OSSEL</p>\r\n'
cmp -s "$E2E_WORK/big.htm" "$E2E_WORK/big.copy" || e2e_fail "the big file was changed though the run stopped in it"
[ ! -e "$E2E_WORK/big.htm\$\$\$" ] || e2e_fail "the big file's temporary file was left behind"
e2e_expect_file last.htm '<p>Ossel</p>\n'

e2e_key Escape
e2e_wait_no_window '^Správa$' 10 || e2e_fail "Esc did not close the report window"
e2e_wait_focus "$E2E_MAIN" 10 || e2e_fail "the main window did not get the focus back"
e2e_running || e2e_fail "the program ended"
echo "PASS: the progress window of a long run, and \"Zrušiť\""

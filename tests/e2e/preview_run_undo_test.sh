#!/usr/bin/env bash
# The real program on a virtual screen, on a folder of pages in Windows-1250 and in UTF-8
# (one of them a level down) named in the file field: "Ukážka"
# shows the rows a run would make and writes nothing; its "Vykonať " runs for real with
# "Ponechať zálohy (súbor~)" on, keeping each old page as NAME~; "Vrátiť späť" in that
# report puts every page back byte for byte. OSSEL_E2E_SHOTS=FOLDER keeps a picture of
# each state there.
source "$(dirname "$0")/e2e_lib.sh"
e2e_start_display "$@"
e2e_make_work

shot() {
  if [ -n "${OSSEL_E2E_SHOTS:-}" ] && command -v import >/dev/null 2>&1; then
    sleep 0.5
    import -window root "$OSSEL_E2E_SHOTS/$1.png" || true
  fi
}
# The pages' folder holds exactly these names, its subfolder's included.
expect_names() {
  local found
  found=$(cd "$E2E_WORK/site" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
  [ "$found" = "$1" ] || e2e_fail "the folder holds \"$found\", not \"$1\""
}

# Client-area points of the main window's controls.
EDIT4="260 149"; BACKUPS="24 196"; PREVIEW="504 196"

mkdir -p "$E2E_WORK/site/sub"
CP1250='<html>\r\n<p>Ossel \350\355 \236\r\n'                   # čí ž
UTF8='<html>\n<meta charset="utf-8">\n<p>Ossel \304\215\303\255 \305\276\n'
e2e_create site/a1250.htm "$CP1250"
e2e_create site/sub/b-utf8.html "$UTF8"
e2e_create site/notes.txt 'Ossel\n'
touch -d '2001-02-03 04:05:06' "$E2E_WORK/site/a1250.htm" "$E2E_WORK/site/sub/b-utf8.html"
before=$(stat -c '%i %Y %Z' "$E2E_WORK/site/a1250.htm" "$E2E_WORK/site/sub/b-utf8.html")

e2e_start_program
[ "$(e2e_window_size "$E2E_MAIN")" = 749x213 ] || e2e_fail "the main window is not 749 x 213"
e2e_type "$E2E_WORK/site"
e2e_click "$E2E_MAIN" $EDIT4
e2e_type "Ossel"
e2e_key Tab
e2e_type "OSSEL"
e2e_click "$E2E_MAIN" $BACKUPS
shot main-window
e2e_click "$E2E_MAIN" $PREVIEW

report=$(e2e_wait_window '^Správa$' 20) || e2e_fail "no report window after the preview"
[ "$(e2e_window_size "$report")" = 754x382 ] || e2e_fail "the window \"Správa\" is not the report window"
shot preview
e2e_expect_file site/a1250.htm "$CP1250"
e2e_expect_file site/sub/b-utf8.html "$UTF8"
expect_names "a1250.htm notes.txt sub/b-utf8.html "
[ "$(stat -c '%i %Y %Z' "$E2E_WORK/site/a1250.htm" "$E2E_WORK/site/sub/b-utf8.html")" = "$before" ] ||
  e2e_fail "the preview touched a page"

# "Vykonať " of the preview (Alt+V): the run for real, with backups.
e2e_wait_focus "$report" 10 || e2e_fail "the preview did not get the keyboard focus"
# The same window shows the run's report at once: the run is told by its backups.
e2e_key alt+v
deadline=$((SECONDS + 20))
until [ -e "$E2E_WORK/site/sub/b-utf8.html~" ] || [ $SECONDS -gt $deadline ]; do sleep 0.1; done
[ -e "$E2E_WORK/site/sub/b-utf8.html~" ] || e2e_fail "Alt+V in the preview did not run"
report=$(e2e_wait_window '^Správa$' 20) || e2e_fail "no report window after the run"
[ "$(e2e_window_size "$report")" = 754x382 ] || e2e_fail "the window \"Správa\" is not the report window"
shot report-with-undo
e2e_expect_file site/a1250.htm '<html>\r\n<p>OSSEL \350\355 \236\r\n'
e2e_expect_file site/sub/b-utf8.html '<html>\r\n<meta charset="utf-8">\r\n<p>OSSEL \304\215\303\255 \305\276\r\n'
e2e_expect_file site/a1250.htm~ "$CP1250"
e2e_expect_file site/sub/b-utf8.html~ "$UTF8"
expect_names "a1250.htm a1250.htm~ notes.txt sub/b-utf8.html sub/b-utf8.html~ "

# "Vrátiť späť" (Alt+R): both pages as they were; a box says so.
e2e_wait_focus "$report" 10 || e2e_fail "the report did not get the keyboard focus"
e2e_key alt+r
# The report gives way to the box of the same title.
box=""
deadline=$((SECONDS + 20))
while [ -z "$box" ] && [ $SECONDS -le $deadline ]; do
  for w in $(e2e_windows_named '^Správa$'); do
    [ "$(e2e_window_size "$w")" = 754x382 ] || box=$w
  done
  [ -n "$box" ] || sleep 0.1
done
[ -n "$box" ] || e2e_fail "no box after the undo"
e2e_wait_focus "$box" 10 || e2e_fail "the box did not get the keyboard focus"
shot undone
e2e_key Return
e2e_wait_no_window '^Správa$' 10 || e2e_fail "Enter did not close the box"
e2e_expect_file site/a1250.htm "$CP1250"
e2e_expect_file site/sub/b-utf8.html "$UTF8"
e2e_expect_file site/notes.txt 'Ossel\n'
for f in a1250.htm sub/b-utf8.html; do
  [ "$(stat -c %Y "$E2E_WORK/site/$f")" = "$(date -d '2001-02-03 04:05:06' +%s)" ] ||
    e2e_fail "$f did not keep its modification time"
done
expect_names "a1250.htm a1250.htm~ notes.txt sub/b-utf8.html sub/b-utf8.html~ "

e2e_running || e2e_fail "the program ended"
echo "PASS: preview, run with backups and undo from the main window"

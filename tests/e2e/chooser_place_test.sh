#!/usr/bin/env bash
# The chooser under a window manager (openbox), which frames windows as a desktop does:
# it opens at its full size, comes back at the same place at every later opening, and
# where the user moved it.
source "$(dirname "$0")/e2e_lib.sh"
command -v openbox >/dev/null 2>&1 || e2e_skip "openbox is not installed (the setup installs it)"
e2e_start_display "$@"
e2e_make_work

CHOOSE="692 52"
openbox >/dev/null 2>&1 &
wm=$!
trap 'e2e_stop_program; kill "$wm" 2>/dev/null || true; rm -rf "$E2E_WORK"' EXIT
sleep 0.5
e2e_create page.htm '<p>Ossel</p>\n'
e2e_start_program

# Opens the chooser and prints "X Y WIDTH HEIGHT" of its window.
open_chooser() {
  e2e_click "$E2E_MAIN" $CHOOSE
  local chooser
  chooser=$(e2e_wait_window '^Otvoriť$' 10) || e2e_fail "the chooser did not open"
  sleep 0.5  # until the window manager has framed and placed it
  xdotool getwindowgeometry --shell "$chooser" |
    awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}'
  CHOOSER=$chooser
}
close_chooser() {
  e2e_key Escape
  e2e_wait_no_window '^Otvoriť$' 10 || e2e_fail "Esc did not close the chooser"
  # Away from the button: "mousemove --sync" onto the point the pointer already
  # stands on waits for a motion that never comes (15 s under openbox).
  xdotool mousemove 0 0
  sleep 0.3
}

first=$(open_chooser); close_chooser
second=$(open_chooser); close_chooser
e2e_note "first opening at $first, second at $second"
[ "$second" = "$first" ] || e2e_fail "the chooser moved between openings: $first, then $second"
read -r _ _ width height <<<"$first"
[ "$width" = 820 ] && [ "$height" = 480 ] || e2e_fail "the chooser is not 820 x 480 but $width x $height"

open_chooser >/dev/null
chooser=$(e2e_windows_named '^Otvoriť$' | head -1)
xdotool windowmove --sync "$chooser" 100 120 || true
sleep 0.5
moved=$(xdotool getwindowgeometry --shell "$chooser" | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} END{print x, y}')
close_chooser
again=$(open_chooser); close_chooser
e2e_note "moved to $moved, opened again at $again"
[ "${again% * *}" = "$moved" ] || e2e_fail "the chooser did not come back where it was moved ($moved): $again"
e2e_running || e2e_fail "the program ended"
echo "PASS: the chooser keeps its place under a window manager"

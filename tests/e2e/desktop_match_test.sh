#!/usr/bin/env bash
# Docks match the running window to its launcher: the window's class (WM_CLASS) is the
# StartupWMClass of the installed desktop entry.
source "$(dirname "$0")/e2e_lib.sh"
e2e_start_display "$@"
e2e_make_work
command -v xprop >/dev/null || { echo "SKIP: xprop is not installed (x11-utils)"; exit 77; }

entry=${OSSEL_SOURCE_DIR:?run the test through ctest}/resources/ossel-html.desktop
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$wm_class" ] || e2e_fail "the desktop entry names no StartupWMClass"

e2e_start_program
shown=$(xprop -id "$E2E_MAIN" WM_CLASS)
e2e_note "$shown"
# WM_CLASS(STRING) = "instance", "class"
class=$(echo "$shown" | sed -n 's/.*= "[^"]*", "\([^"]*\)"$/\1/p')
[ "$class" = "$wm_class" ] || e2e_fail "the window's class is \"$class\", the entry's StartupWMClass \"$wm_class\""
echo "PASS: the window's class is the desktop entry's StartupWMClass"

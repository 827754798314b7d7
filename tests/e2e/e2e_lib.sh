# Shared steps of the end-to-end tests: the real Ossel_Replace on a virtual X
# server (Xvfb), driven by xdotool. Source it from a *_test.sh, then call
# e2e_start_display "$@" first: it re-runs the test under xvfb-run, or exits 77
# when no virtual X server can be had.
#
# Windows are found by their titles (xdotool search --name); every wait is a
# loop with a time limit, so a missing window fails the test instead of hanging.

set -euo pipefail

E2E_BUILD_DIR=${OSSEL_BUILD_DIR:-}
E2E_PROGRAM=""
E2E_PID=""
E2E_WORK=""

e2e_skip() { echo "SKIP: $*"; exit 77; }
e2e_fail() {
  echo "FAIL: $*" >&2
  # OSSEL_E2E_SHOT=file.png keeps a picture of the screen at the failure.
  if [ -n "${OSSEL_E2E_SHOT:-}" ] && command -v import >/dev/null 2>&1; then
    import -window root "$OSSEL_E2E_SHOT" || true
  fi
  e2e_stop_program
  exit 1
}
e2e_note() { echo "-- $*"; }

# Whether the program can be shown on a virtual X server here; when not, says why
# in E2E_NO_DISPLAY.
e2e_display_available() {
  E2E_NO_DISPLAY=""
  for tool in xvfb-run Xvfb xauth xdotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      E2E_NO_DISPLAY="$tool is not installed (the setup installs xvfb, xauth and xdotool)"
      return 1
    fi
  done
  if [ -z "$E2E_BUILD_DIR" ]; then
    E2E_NO_DISPLAY="OSSEL_BUILD_DIR is not set (run the test through ctest)"
    return 1
  fi
  if [ ! -x "$E2E_BUILD_DIR/Ossel_Replace" ]; then
    E2E_NO_DISPLAY="$E2E_BUILD_DIR/Ossel_Replace was not built (no Qt 6 Widgets?)"
    return 1
  fi
  if ! xvfb-run -a -s "-screen 0 1280x1024x24" true >/dev/null 2>&1; then
    E2E_NO_DISPLAY="xvfb-run cannot start a virtual X server here"
    return 1
  fi
}

# Re-runs the calling test under xvfb-run unless it already runs there; exits 77
# (skipped) when no virtual X server can be had.
e2e_start_display() {
  if [ "${OSSEL_E2E_INSIDE:-}" = 1 ]; then return 0; fi
  e2e_display_available || e2e_skip "$E2E_NO_DISPLAY"
  export OSSEL_E2E_INSIDE=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$0" "$@"
}

# A fresh work folder, removed when the test ends; its path is in E2E_WORK.
e2e_make_work() {
  E2E_WORK=$(mktemp -d /tmp/ossel-e2e.XXXXXX)
  trap 'e2e_stop_program; rm -rf "$E2E_WORK"' EXIT
}

# Writes a file from printf-style bytes: e2e_create NAME FORMAT [ARGS...].
e2e_create() {
  local name=$1; shift
  # shellcheck disable=SC2059
  printf "$@" >"$E2E_WORK/$name"
}

# Fails unless the file holds exactly the printf-style bytes.
e2e_expect_file() {
  local name=$1; shift
  local expected
  expected=$(mktemp)
  # shellcheck disable=SC2059
  printf "$@" >"$expected"
  if ! cmp -s "$expected" "$E2E_WORK/$name"; then
    echo "expected:" >&2; od -c "$expected" | head -20 >&2
    echo "found:" >&2; od -c "$E2E_WORK/$name" | head -20 >&2
    rm -f "$expected"
    e2e_fail "$name does not hold what the run should have written"
  fi
  rm -f "$expected"
}

# Starts the program (the built one unless a program file is given) in the work
# folder and waits for its main window; its window id is in E2E_MAIN.
e2e_start_program() {
  E2E_PROGRAM=${1:-"$E2E_BUILD_DIR/Ossel_Replace"}
  (cd "$E2E_WORK" && exec "$E2E_PROGRAM") >"$E2E_WORK/.program.log" 2>&1 &
  E2E_PID=$!
  E2E_MAIN=$(e2e_wait_window '^Ossel HTML$' 20) || e2e_fail "the main window \"Ossel HTML\" did not appear"
  # A window manager gives a new window the keyboard focus; there is none here.
  xdotool windowfocus --sync "$E2E_MAIN" 2>/dev/null || true
  e2e_wait_focus "$E2E_MAIN" 10 || e2e_fail "the main window did not get the keyboard focus"
}

e2e_stop_program() {
  if [ -n "$E2E_PID" ] && kill -0 "$E2E_PID" 2>/dev/null; then
    kill "$E2E_PID" 2>/dev/null || true
    wait "$E2E_PID" 2>/dev/null || true
  fi
  E2E_PID=""
}

# Whether the program still runs.
e2e_running() { [ -n "$E2E_PID" ] && kill -0 "$E2E_PID" 2>/dev/null; }

# Prints the id of the first visible window whose title matches the regular
# expression, waiting up to the given seconds; fails when none appears.
e2e_wait_window() {
  local pattern=$1 seconds=${2:-10} ids
  local deadline=$((SECONDS + seconds))
  while [ $SECONDS -le $deadline ]; do
    ids=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null || true)
    if [ -n "$ids" ]; then
      echo "$ids" | head -1
      return 0
    fi
    e2e_running || { echo "the program ended" >&2; return 1; }
    sleep 0.1
  done
  return 1
}

# Waits until no visible window's title matches; fails after the given seconds.
e2e_wait_no_window() {
  local pattern=$1 seconds=${2:-10}
  local deadline=$((SECONDS + seconds))
  while [ $SECONDS -le $deadline ]; do
    if [ -z "$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null || true)" ]; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Waits until the window (or one of its children) has the keyboard focus.
e2e_wait_focus() {
  local window=$1 seconds=${2:-10} focused
  local deadline=$((SECONDS + seconds))
  while [ $SECONDS -le $deadline ]; do
    focused=$(xdotool getwindowfocus 2>/dev/null || true)
    if [ "$focused" = "$window" ]; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Prints "WIDTHxHEIGHT" of a window.
e2e_window_size() {
  xdotool getwindowgeometry --shell "$1" | awk -F= '/^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print w "x" h}'
}

# Prints the ids of all visible windows whose title matches exactly.
e2e_windows_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null || true; }

# Clicks the left mouse button at a point of a window's client area.
e2e_click() {
  local window=$1 x=$2 y=$3
  xdotool mousemove --window "$window" --sync "$x" "$y"
  xdotool click 1
}

e2e_double_click() {
  local window=$1 x=$2 y=$3
  xdotool mousemove --window "$window" --sync "$x" "$y"
  xdotool click --repeat 2 --delay 60 1
}

# Types text into whatever has the keyboard focus. ASCII goes at speed; every other letter
# goes alone and slowly: xdotool maps it onto a spare key only for the moment it types it,
# and under load the program may read the key before it has read that mapping (the letter
# is then lost), so the key is held long enough for the mapping to arrive first.
e2e_type() {
  local LC_ALL=C.UTF-8
  local text=$1 run= ch i
  for ((i = 0; i < ${#text}; i++)); do
    ch=${text:i:1}
    if [[ $ch == [[:ascii:]] ]]; then
      run+=$ch
      continue
    fi
    [ -z "$run" ] || xdotool type --delay 15 -- "$run"
    run=
    sleep 0.1
    xdotool type --delay 300 -- "$ch"
  done
  [ -z "$run" ] || xdotool type --delay 15 -- "$run"
}

e2e_key() { xdotool key --delay 40 "$@"; }

# Waits for the program to end by itself, its exit status then in E2E_EXIT; fails
# after the given seconds.
e2e_wait_exit() {
  local seconds=${1:-10}
  local deadline=$((SECONDS + seconds))
  while [ $SECONDS -le $deadline ]; do
    if ! kill -0 "$E2E_PID" 2>/dev/null; then
      E2E_EXIT=0
      wait "$E2E_PID" 2>/dev/null || E2E_EXIT=$?
      E2E_PID=""
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Asks a window to close as its close box does: the WM_DELETE_WINDOW message that a
# window manager sends (there is none on the virtual server). Needs python3.
e2e_close_window() {
  command -v python3 >/dev/null 2>&1 || return 2
  python3 - "$1" <<'PYTHON'
import ctypes
import sys

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                           ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


display = x11.XOpenDisplay(None)
if not display:
    sys.exit(1)
window = int(sys.argv[1])
event = Event()
event.xclient.type = 33  # ClientMessage
event.xclient.window = window
event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
event.xclient.data[1] = 0  # CurrentTime
ok = x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
x11.XFlush(display)
x11.XCloseDisplay(display)
sys.exit(0 if ok else 1)
PYTHON
}

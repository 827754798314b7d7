#!/usr/bin/env bash
# cmake --install puts the window program, ossel-batch, the desktop entry "Ossel HTML",
# its icon, the manual pages (English and Slovak) and the bash completion in their standard places, and the
# installed program starts and ends.
source "$(dirname "$0")/e2e_lib.sh"

if [ "${OSSEL_E2E_INSIDE:-}" != 1 ]; then
  [ -n "$E2E_BUILD_DIR" ] || e2e_skip "OSSEL_BUILD_DIR is not set (run the test through ctest)"
  [ -x "$E2E_BUILD_DIR/Ossel_Replace" ] || e2e_skip "Ossel_Replace was not built (no Qt 6 Widgets?)"
  prefix=$(mktemp -d /tmp/ossel-install.XXXXXX)
  trap 'rm -rf "$prefix"' EXIT
  cmake --install "$E2E_BUILD_DIR" --prefix "$prefix" >/dev/null || e2e_fail "cmake --install failed"

  for f in bin/Ossel_Replace bin/ossel-batch; do
    [ -x "$prefix/$f" ] || e2e_fail "$f is not installed as a program"
  done
  entry="$prefix/share/applications/ossel-html.desktop"
  [ -f "$entry" ] || e2e_fail "no desktop entry in share/applications"
  grep -qx 'Type=Application' "$entry" || e2e_fail "the desktop entry is no application"
  grep -qx 'Name=Ossel HTML' "$entry" || e2e_fail "the desktop entry is not named \"Ossel HTML\""
  grep -qx 'Exec=Ossel_Replace' "$entry" || e2e_fail "the desktop entry does not start Ossel_Replace"
  icon_name=$(sed -n 's/^Icon=//p' "$entry")
  icon="$prefix/share/icons/hicolor/32x32/apps/$icon_name.png"
  [ -f "$icon" ] || e2e_fail "the entry's icon $icon_name is not in share/icons/hicolor/32x32/apps"
  # A PNG whose header gives 32 by 32 pixels.
  [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || e2e_fail "the icon is no PNG"
  [ "$(od -An -j16 -N8 -tx1 "$icon" | tr -d ' \n')" = 0000002000000020 ] || e2e_fail "the icon is not 32 x 32"
  "$prefix/bin/ossel-batch" --help >/dev/null || e2e_fail "the installed ossel-batch does not run"
  for man_page in "$prefix"/share/man/{,sk/}man1/{ossel-batch,Ossel_Replace}.1.gz; do
    [ -f "$man_page" ] || e2e_fail "no manual page $man_page"
    zcat "$man_page" | grep -q '^\.TH OSSEL[-_][A-Z]* 1 ' || e2e_fail "$man_page is no manual page of section 1"
    zcat "$man_page" | grep -q '@VERSION@' && e2e_fail "$man_page was installed without its version"
  done
  grep -q '^complete -F _ossel_batch ossel-batch$' "$prefix/share/bash-completion/completions/ossel-batch" ||
    e2e_fail "no bash completion of ossel-batch in share/bash-completion/completions"
  echo "-- installed files are in place"

  if ! e2e_display_available; then
    echo "PASS: installed files (the program was not started: $E2E_NO_DISPLAY)"
    exit 0
  fi
  trap - EXIT
  export OSSEL_E2E_INSIDE=1 OSSEL_E2E_PREFIX=$prefix
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$0" "$@"
fi

e2e_make_work
trap 'e2e_stop_program; rm -rf "$E2E_WORK" "$OSSEL_E2E_PREFIX"' EXIT
e2e_start_program "$OSSEL_E2E_PREFIX/bin/Ossel_Replace"
e2e_close_window "$E2E_MAIN" || e2e_skip "cannot send the close request (python3 with libX11 needed)"
e2e_wait_exit 10 || e2e_fail "the installed program did not end when its window was closed"
[ "$E2E_EXIT" = 0 ] || e2e_fail "the installed program ended with status $E2E_EXIT"
echo "PASS: installed files, and the installed program starts and ends"

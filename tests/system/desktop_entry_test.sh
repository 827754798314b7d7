#!/usr/bin/env bash
# cmake --install puts the desktop entry and the AppStream metainfo side by side in
# share/, and both pass their validators (desktop-file-validate, appstreamcli): the
# metainfo names the installed entry as its launchable and carries a Slovak and an
# English summary.
set -euo pipefail
build=${OSSEL_BUILD_DIR:?run the test through ctest}
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null ||
    { echo "SKIP: $tool is not installed (the setup installs desktop-file-utils and appstream)"; exit 77; }
done
[ -x "$build/Ossel_Replace" ] || { echo "SKIP: Ossel_Replace was not built (no Qt 6 Widgets?)"; exit 77; }

prefix=$(mktemp -d /tmp/ossel-desktop.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
entry=$prefix/share/applications/ossel-html.desktop
metainfo=$(ls "$prefix"/share/metainfo/*.metainfo.xml 2>/dev/null || true)
[ -f "$entry" ] || fail "no desktop entry in share/applications"
[ "$(echo "$metainfo" | wc -w)" = 1 ] || fail "not one metainfo file in share/metainfo: $metainfo"

desktop-file-validate "$entry" || fail "desktop-file-validate refuses the desktop entry"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refuses the metainfo"

# The metainfo file is named after its component id and launches the installed entry.
id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$metainfo")
[ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || fail "the metainfo file is not named after its id $id"
grep -q "<launchable type=\"desktop-id\">$(basename "$entry")</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $(basename "$entry")"
grep -q '<summary>[^<]' "$metainfo" || fail "no English summary"
grep -q '<summary xml:lang="sk">[^<]' "$metainfo" || fail "no Slovak summary"
exec_name=$(sed -n 's/^Exec=//p' "$entry")
[ -x "$prefix/bin/$exec_name" ] || fail "the entry starts $exec_name, which is not installed"
grep -q "<binary>$exec_name</binary>" "$metainfo" || fail "the metainfo does not provide $exec_name"
echo "PASS: desktop entry and metainfo installed side by side and valid"

#!/usr/bin/env bash
# cpack -G DEB makes ossel-html_VERSION_amd64.deb with both programs, the desktop entry, the
# icon, the manual page and the bash completion, and a Depends that names the package of
# every library the programs link; apt-get installs it into a throwaway root (an overlay of
# this machine's root, mounted here, so apt needs to fetch nothing) and both programs run
# from there. Needs root, overlayfs and chroot; skips with the reason otherwise.
set -uo pipefail

build=${OSSEL_BUILD_DIR:-}
skip() { echo "SKIP: $*"; exit 77; }
failures=0
bad() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
die() { echo "FAIL: $*" >&2; exit 1; }

[ -n "$build" ] || skip "OSSEL_BUILD_DIR is not set (run the test through ctest)"
[ -f "$build/CPackConfig.cmake" ] || skip "no CPackConfig.cmake in $build"
[ -x "$build/Ossel_Replace" ] || skip "Ossel_Replace was not built (no Qt 6 Widgets?)"
for tool in cpack dpkg-deb dpkg-shlibdeps apt-get chroot readelf; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done
[ "$(id -u)" = 0 ] || skip "making the throwaway root needs root"

work=$(mktemp -d /tmp/ossel-deb-test.XXXXXX)
mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] || die "no CPACK_PACKAGE_VERSION in CPackConfig.cmake"
(cd "$build" && cpack -G DEB -B "$work/pkg") > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; die "cpack -G DEB failed"; }
deb=$work/pkg/ossel-html_${version}_amd64.deb
[ -f "$deb" ] || die "cpack made no $(basename "$deb"): $(ls "$work/pkg")"
echo "-- made $(basename "$deb"), $(stat -c %s "$deb") bytes"

# --- What the package holds.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' > "$work/files"
for f in /usr/bin/Ossel_Replace /usr/bin/ossel-batch /usr/share/applications/ossel-html.desktop \
         /usr/share/icons/hicolor/32x32/apps/ossel-html.png /usr/share/man/man1/ossel-batch.1 \
         /usr/share/bash-completion/completions/ossel-batch; do
  grep -qx "$f" "$work/files" || bad "the package lacks $f"
done
[ "$(dpkg-deb -f "$deb" Package)" = ossel-html ] || bad "the package is not named ossel-html"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || bad "the package is not for amd64"

# --- Depends names the package of every library either program links directly.
depends=$(dpkg-deb -f "$deb" Depends)
echo "-- Depends: $depends"
depends_names=$(tr ',' '\n' <<< "$depends" | awk '{ print $1 }')
dpkg-deb -x "$deb" "$work/extracted"
for program in Ossel_Replace ossel-batch; do
  exe=$work/extracted/usr/bin/$program
  for lib in $(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(ldd "$exe" | awk -v l="$lib" '$1 == l { print $3 }')
    [ -n "$path" ] || { bad "$program: $lib is not found on this machine"; continue; }
    owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -1 | cut -d: -f1) ||
      owner=$(dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1)
    [ -n "$owner" ] || { bad "$program: no package owns $path"; continue; }
    grep -qxF "$owner" <<< "$depends_names" || bad "$program links $lib of $owner, which Depends lacks"
  done
done

# --- The throwaway root: this machine's root under an overlay, with its own /tmp.
root=$work/root
mkdir -p "$work/upper" "$work/overlay-work" "$root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/overlay-work" "$root" \
  2>"$work/mount.err" || skip "cannot mount an overlay of /: $(cat "$work/mount.err")"
mounts+=("$root")
mount -t proc proc "$root/proc" && mounts+=("$root/proc") || skip "cannot mount /proc in the root"
mount --bind /dev "$root/dev" && mounts+=("$root/dev") || skip "cannot bind /dev into the root"
mount --bind /dev/pts "$root/dev/pts" && mounts+=("$root/dev/pts") || skip "cannot bind /dev/pts into the root"
mount -t tmpfs tmpfs "$root/tmp" && mounts+=("$root/tmp") || skip "cannot mount a tmpfs on /tmp"
chroot "$root" dpkg-query -W ossel-html >/dev/null 2>&1 && die "ossel-html is already installed on this machine"
cp "$deb" "$root/tmp/"

# apt-get resolves Depends from what this root has: nothing but the package is new.
if ! chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
      --no-install-recommends "/tmp/$(basename "$deb")" > "$work/apt.log" 2>&1; then
  cat "$work/apt.log" >&2
  die "apt-get install of the package failed in the throwaway root"
fi
echo "-- apt-get: $(grep -E '^[0-9]+ upgraded' "$work/apt.log")"
grep -q '^Setting up ossel-html ' "$work/apt.log" || bad "apt-get did not set up ossel-html"
[ "$(chroot "$root" dpkg-query -W -f='${db:Status-Status}' ossel-html)" = installed ] ||
  bad "dpkg does not list ossel-html as installed"
[ -e "/usr/bin/ossel-batch" ] && [ ! -e "$work/upper/usr/bin/ossel-batch" ] &&
  bad "the programs went outside the throwaway root"

# --- Both programs run from it.
printf 'Ossel\n' > "$root/tmp/page.html"
out=$(chroot "$root" /usr/bin/ossel-batch --replace Ossel OSSEL -- /tmp/page.html 2>&1)
status=$?
[ "$status" = 0 ] || bad "the installed ossel-batch ended with $status: $out"
[ "$out" = "$(printf '/tmp/page.html\tOssel\tOSSEL')" ] || bad "the installed ossel-batch printed: $out"
[ "$(od -An -c "$root/tmp/page.html" | tr -s ' ')" = " O S S E L \r \n" ] ||
  bad "the installed ossel-batch wrote: $(od -An -c "$root/tmp/page.html")"
chroot "$root" /usr/bin/ossel-batch --version > "$work/version" 2>&1 ||
  bad "the installed ossel-batch --version failed: $(cat "$work/version")"
grep -q "$version" "$work/version" || bad "--version does not name $version: $(cat "$work/version")"
if chroot "$root" sh -c 'command -v man' >/dev/null 2>&1; then
  chroot "$root" man -w ossel-batch > "$work/man" 2>&1 || bad "man finds no ossel-batch page: $(cat "$work/man")"
fi
ldd "$root/usr/bin/Ossel_Replace" | grep -q 'not found' && bad "Ossel_Replace lacks a library"
# The window program starts (offscreen) and is still running after three seconds.
chroot "$root" env QT_QPA_PLATFORM=offscreen HOME=/tmp timeout 3 /usr/bin/Ossel_Replace \
  > "$work/gui.log" 2>&1
status=$?
[ "$status" = 124 ] || bad "the installed Ossel_Replace ended by itself with $status: $(cat "$work/gui.log")"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "PASS: the package installs with apt-get into a throwaway root and both programs run"

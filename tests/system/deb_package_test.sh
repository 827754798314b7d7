#!/usr/bin/env bash
# cpack -G DEB makes two packages: ossel-html (the window program, its desktop entry,
# metainfo and icon) and ossel-batch (the command-line companion with its bash completion,
# and no Qt among its libraries or in its Depends); each has its manual pages, English in
# man1 and Slovak in sk/man1, compressed, with the version filled in and a NAME line that
# lexgrog reads, a copyright file and a changelog, and lintian finds no error or warning
# in either. Each Depends names the package of every library its program links; apt-get
# installs both into a throwaway root (an overlay of this machine's root, mounted here, so
# apt needs to fetch nothing), both programs run from there and whatis finds their pages.
# Needs root, overlayfs and chroot; skips with the reason otherwise.
set -uo pipefail

build=${OSSEL_BUILD_DIR:-}
skip() { echo "SKIP: $*"; exit 77; }
failures=0
bad() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
die() { echo "FAIL: $*" >&2; exit 1; }

[ -n "$build" ] || skip "OSSEL_BUILD_DIR is not set (run the test through ctest)"
[ -f "$build/CPackConfig.cmake" ] || skip "no CPackConfig.cmake in $build"
[ -x "$build/Ossel_Replace" ] || skip "Ossel_Replace was not built (no Qt 6 Widgets?)"
for tool in cpack dpkg-deb dpkg-shlibdeps apt-get chroot readelf lintian lexgrog; do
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
window_deb=$work/pkg/ossel-html_${version}_amd64.deb
batch_deb=$work/pkg/ossel-batch_${version}_amd64.deb
for deb in "$window_deb" "$batch_deb"; do
  [ -f "$deb" ] || die "cpack made no $(basename "$deb"): $(ls "$work/pkg")"
  echo "-- made $(basename "$deb"), $(stat -c %s "$deb") bytes"
done

# --- What each package holds, and nothing of the other's.
window_files="/usr/bin/Ossel_Replace /usr/share/applications/ossel-html.desktop
  /usr/share/metainfo/org.example.osselhtml.metainfo.xml
  /usr/share/icons/hicolor/32x32/apps/ossel-html.png
  /usr/share/man/man1/Ossel_Replace.1.gz /usr/share/man/sk/man1/Ossel_Replace.1.gz
  /usr/share/doc/ossel-html/copyright /usr/share/doc/ossel-html/changelog.gz"
batch_files="/usr/bin/ossel-batch /usr/share/bash-completion/completions/ossel-batch
  /usr/share/man/man1/ossel-batch.1.gz /usr/share/man/sk/man1/ossel-batch.1.gz
  /usr/share/doc/ossel-batch/copyright /usr/share/doc/ossel-batch/changelog.gz"
check_package() {  # DEB NAME PROGRAM WANTED OTHERS
  local deb=$1 name=$2 program=$3 wanted=$4 others=$5 f page
  dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' > "$work/$name.files"
  for f in $wanted; do grep -qx "$f" "$work/$name.files" || bad "$name lacks $f"; done
  for f in $others; do grep -qx "$f" "$work/$name.files" && bad "$name holds $f of the other package"; done
  [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || bad "$(basename "$deb") is not named $name"
  [ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || bad "$name is not for amd64"
  dpkg-deb -x "$deb" "$work/$name"
  for page in "$work/$name"/usr/share/man/man1/*.gz "$work/$name"/usr/share/man/sk/man1/*.gz; do
    gzip -t "$page" || bad "$page is no gzip file"
    zcat "$page" | grep -q '@VERSION@' && bad "$page has no version"
    zcat "$page" | grep -q "^\.TH .* \"Ossel HTML $version\"" || bad "$page does not name version $version"
    lexgrog "$page" > "$work/lexgrog" 2>&1 || bad "lexgrog cannot read the NAME line of $page: $(cat "$work/lexgrog")"
  done
  zcat "$work/$name/usr/share/doc/$name/changelog.gz" | head -1 | grep -qF "($version)" ||
    bad "the changelog of $name is not of version $version"

  # Depends names the package of every library the program links directly.
  local depends depends_names exe lib path owner
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "-- $name Depends: $depends"
  depends_names=$(tr ',' '\n' <<< "$depends" | awk '{ print $1 }')
  exe=$work/$name/usr/bin/$program
  for lib in $(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    echo "$lib" >> "$work/$name.needed"
    path=$(ldd "$exe" | awk -v l="$lib" '$1 == l { print $3 }')
    [ -n "$path" ] || { bad "$program: $lib is not found on this machine"; continue; }
    owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -1 | cut -d: -f1) ||
      owner=$(dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1)
    [ -n "$owner" ] || { bad "$program: no package owns $path"; continue; }
    grep -qxF "$owner" <<< "$depends_names" || bad "$program links $lib of $owner, which Depends lacks"
  done
}
check_package "$window_deb" ossel-html Ossel_Replace "$window_files" "$batch_files"
check_package "$batch_deb" ossel-batch ossel-batch "$batch_files" "$window_files"
# ossel-batch, for servers: libacl, libattr and the C and C++ runtime, nothing of Qt.
dpkg-deb -f "$batch_deb" Depends | grep -qi 'qt' && bad "ossel-batch depends on Qt: $(dpkg-deb -f "$batch_deb" Depends)"
grep -vxE 'libacl\.so\.1|libattr\.so\.1|libstdc\+\+\.so\.6|libgcc_s\.so\.1|libm\.so\.6|libc\.so\.6' \
  "$work/ossel-batch.needed" > "$work/extra" && bad "ossel-batch links more: $(cat "$work/extra")"

# --- lintian: no error and no warning on either package (its notes for information pass).
lintian --tag-display-limit 0 --display-info "$window_deb" "$batch_deb" > "$work/lintian" 2>&1
grep -v '^running with root privileges' "$work/lintian" | grep -E '^[EW]: ' > "$work/lintian-bad" &&
  bad "lintian: $(cat "$work/lintian-bad")"
echo "-- lintian: no error, no warning"
grep -E '^[IWE]: ' "$work/lintian" | sed 's/^/   /'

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
for name in ossel-html ossel-batch; do
  chroot "$root" dpkg-query -W "$name" >/dev/null 2>&1 && die "$name is already installed on this machine"
done
cp "$window_deb" "$batch_deb" "$root/tmp/"

# apt-get resolves Depends from what this root has: nothing but the package is new.
if ! chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
      --no-install-recommends "/tmp/$(basename "$window_deb")" "/tmp/$(basename "$batch_deb")" \
      > "$work/apt.log" 2>&1; then
  cat "$work/apt.log" >&2
  die "apt-get install of the package failed in the throwaway root"
fi
echo "-- apt-get: $(grep -E '^[0-9]+ upgraded' "$work/apt.log")"
for name in ossel-html ossel-batch; do
  grep -q "^Setting up $name " "$work/apt.log" || bad "apt-get did not set up $name"
  [ "$(chroot "$root" dpkg-query -W -f='${db:Status-Status}' "$name")" = installed ] ||
    bad "dpkg does not list $name as installed"
done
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
if chroot "$root" sh -c 'command -v mandb' >/dev/null 2>&1; then
  chroot "$root" mandb -q > /dev/null 2>&1
  for page in ossel-batch Ossel_Replace; do
    chroot "$root" man -w "$page" > "$work/man" 2>&1 || bad "man finds no $page page: $(cat "$work/man")"
    chroot "$root" env LC_ALL=C.UTF-8 whatis "$page" > "$work/whatis" 2>&1 ||
      bad "whatis finds no $page: $(cat "$work/whatis")"
    chroot "$root" env LC_ALL=C.UTF-8 whatis -L sk "$page" > "$work/whatis-sk" 2>&1 &&
      grep -q '(1) *- .*na mieste' "$work/whatis-sk" || bad "whatis -L sk finds no Slovak $page: $(cat "$work/whatis-sk")"
    chroot "$root" env LC_ALL=C.UTF-8 apropos -L sk -e "$page" > /dev/null 2>&1 || bad "apropos finds no Slovak $page"
  done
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
echo "PASS: both packages pass lintian, install with apt-get into a throwaway root, and both programs run"

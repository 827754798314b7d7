#!/usr/bin/env bash
# Installs the Debian packages this project builds, tests and runs with.
# Idempotent: when every package is already installed it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-translations-l10n qt6-l10n-tools fonts-liberation
  xvfb xauth xdotool x11-utils python3 desktop-file-utils appstream openbox
  strace time sd e2fsprogs xfsprogs clang libclang-rt-14-dev
  dpkg-dev man-db bash-completion lintian
  libacl1-dev libattr1-dev acl attr pmccabe clang-format-14
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

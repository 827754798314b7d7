#!/usr/bin/env bash
# Sets up the machine, builds the project and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
if [ -x build/Ossel_Replace ]; then
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "Built build/Ossel_Replace, but there is no display to show it on (DISPLAY is not set)."
    exit 0
  fi
  exec build/Ossel_Replace
else
  echo "Built. The window program does not exist yet; the command-line tools are in build/."
fi

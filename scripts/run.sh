#!/usr/bin/env bash
# Sets up the machine, builds the project and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
if [ -x build/Ossel_Replace ]; then
  exec build/Ossel_Replace
else
  echo "Built. The window program does not exist yet; the command-line tools are in build/."
fi

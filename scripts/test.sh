#!/usr/bin/env bash
# Sets up the machine, builds the project and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
cd build
ctest --output-on-failure --timeout 1200 -j"$(nproc)"

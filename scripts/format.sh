#!/usr/bin/env bash
# Formats every C++ source of the project with its .clang-format (clang-format 14, the
# version Debian 12 has: another version may lay out the same code otherwise).
#
#   scripts/format.sh           rewrites the files that are not laid out so
#   scripts/format.sh --check   changes nothing; names each file that is not, exit 1 then
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case "$mode" in
  "" | --check) ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac
tool=clang-format-14
command -v "$tool" >/dev/null || { echo "format.sh: $tool is missing (scripts/setup.sh)" >&2; exit 1; }

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if [ -z "$mode" ]; then
  "$tool" -i -- "${files[@]}"
  exit 0
fi
off=()
for f in "${files[@]}"; do
  "$tool" --dry-run -Werror -- "$f" >/dev/null 2>&1 || off+=("$f")
done
if [ "${#off[@]}" -gt 0 ]; then
  echo "format.sh: not laid out as .clang-format says (run scripts/format.sh):" >&2
  printf '  %s\n' "${off[@]}" >&2
  exit 1
fi
echo "format.sh: ${#files[@]} files laid out as .clang-format says"

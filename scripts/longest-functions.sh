#!/usr/bin/env bash
# Prints the longest and the most complex functions of the sources, with pmccabe.
#
#   scripts/longest-functions.sh [COUNT] [PATH...]
#
# COUNT rows of each list (10 unless given); PATHs are files or folders (src/ unless
# given). Each row: lines, cyclomatic complexity, file(line): function.
set -euo pipefail

cd "$(dirname "$0")/.."
command -v pmccabe >/dev/null || { echo "pmccabe is missing: scripts/setup.sh installs it" >&2; exit 1; }

count=10
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then
  count=$1
  shift
fi
[[ $# -eq 0 ]] && set -- src

mapfile -d '' files < <(find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
# pmccabe passes over everything inside a nested namespace definition (namespace a::b {),
# so it reads copies in which each is spelled as namespaces one inside the other, on the
# same lines, so that the lines it names are the sources' own.
copies=$(mktemp -d)
trap 'rm -rf "$copies"' EXIT
python3 - "$copies" "${files[@]}" <<'EOF'
import os, re, sys
opening = re.compile(r'^namespace ((?:\w+)(?:::(?:inline )?\w+)+) \{')
closing = re.compile(r'^\}(\s*// namespace (\w+(?:::\w+)+).*)$')
for name in sys.argv[2:]:
    lines = []
    for line in open(name, encoding='utf-8', errors='replace').read().split('\n'):
        if m := opening.match(line):
            parts = re.split(r'::(?:inline )?', m.group(1))
            line = ' '.join('namespace %s {' % p for p in parts) + line[m.end():]
        elif m := closing.match(line):
            line = '}' * (m.group(2).count('::') + 1) + m.group(1)
        lines.append(line)
    os.makedirs(os.path.join(sys.argv[1], os.path.dirname(name)), exist_ok=True)
    open(os.path.join(sys.argv[1], name), 'w', encoding='utf-8').write('\n'.join(lines))
EOF
# pmccabe -v columns: modified complexity, complexity, statements, first line, lines, where.
rows=$(cd "$copies" && pmccabe "${files[@]}" 2>/dev/null |
  awk -F'\t' '{ printf "%6d %6d  %s\n", $5, $2, $6 }')

echo "Longest functions (lines, complexity, where):"
sort -k1,1nr -k2,2nr <<<"$rows" | awk -v n="$count" 'NR <= n'
echo
echo "Most complex functions (lines, complexity, where):"
sort -k2,2nr -k1,1nr <<<"$rows" | awk -v n="$count" 'NR <= n'
echo
echo "Largest files (lines):"
wc -l "${files[@]}" | grep -v ' total$' | sort -nr | awk -v n="$count" 'NR <= n'

#!/usr/bin/env bash
# Any name the file system holds is a name ossel-batch edits: letters of any script, an
# emoji, bytes that are no UTF-8 at all. Each is rewritten as named (given, or found by
# -r), and shown by its letters in rows and messages, a byte of no valid sequence escaped.
set -uo pipefail

source "$(dirname "$0")/batch_lib.sh" ossel-batch-names || { echo "FAIL: cannot read batch_lib.sh" >&2; exit 1; }

# NAME (printf format) | how rows and messages show it (printf format)
cases=(
  'Привет.html|Привет.html'
  '\303\250.html|è.html'
  '\360\237\230\200.html|😀.html'
  '\350.html|\\xE8.html'
  'a\377\376b.html|a\\xFF\\xFEb.html'
  'caf\303\251 \302\240\\.htm|café \302\240\\\\.htm'
)

# One name at a time, as given.
for entry in "${cases[@]}"; do
  name=$(printf -- "${entry%%|*}")
  shown=${entry#*|}
  file "$name" '<p>x</p>\n'
  run 0 "$shown\t<p>x</p>\t<p>y</p>\n" '' --replace x y "$name"
  same "$name" '<p>y</p>\r\n'
  # Missing: the message names it by its letters.
  rm -f -- "$name"
  run 1 '' "$shown: neexistuje.\nV súboroch neboli vykonané žiadne zmeny.\n" \
    --replace x y "$name"
  # Kept under a backup suffix that is no UTF-8 either.
  file "$name" '<p>x</p>\n'
  run 0 "$shown\t<p>x</p>\t<p>y</p>\n" '' --backup=$'.\xfe' --replace x y "$name"
  same "$name" '<p>y</p>\r\n'
  same "$name"$'.\xfe' '<p>x</p>\n'
  rm -f -- "$name" "$name"$'.\xfe'
done

# All of them found by -r in one folder, in the byte order of their names, none passed over.
mkdir tree
expected=''
for entry in "${cases[@]}"; do
  name=$(printf -- "${entry%%|*}")
  file "tree/$name" '<p>x</p>\n'
done
while IFS= read -r -d '' path; do
  leaf=${path#tree/}
  for entry in "${cases[@]}"; do
    [ "$(printf -- "${entry%%|*}")" = "$leaf" ] && expected+="tree/${entry#*|}\t<p>x</p>\t<p>y</p>\n"
  done
done < <(cd . && LC_ALL=C find tree -type f -print0 | LC_ALL=C sort -z)
run 0 "$expected" '' -r --replace x y tree
for entry in "${cases[@]}"; do
  same "tree/$(printf -- "${entry%%|*}")" '<p>y</p>\r\n'
done

# With -0 a name comes out as its very bytes.
name=$'\xe8\xff.html'
file "$name" '<p>x</p>\n'
"$exe" -0 --replace x y "$name" > out.txt 2> err.txt || fail "-0 run: exit status $?"
printf '%s\0<p>x</p>\0<p>y</p>\0' "$name" | cmp -s - out.txt || fail "-0 row: $(od -c out.txt | head -3)"

[ "$failures" -eq 0 ] || exit 1
echo "PASS: names of any bytes, given and found by -r"

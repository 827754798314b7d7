#!/usr/bin/env bash
# A tree that another user changes while root's `ossel-batch -r` walks it.
#
# User A owns site and site/sub. While root's run works on a large page that comes first,
# A swaps what the walk found for a link to a root-only folder (or page) that
# holds a page of the same name. The run must never rewrite anything outside the
# tree: the files are opened and replaced in the folders the walk opened, and no
# link met inside the tree is followed. A swaps the page for a FIFO, or for a link to
# one: root must never open it (a writer blocked on the FIFO's other end would go on),
# and the page is that page's refusal while the run goes on.
#
# Figures: root-only pages rewritten, FIFOs opened (both must be 0).
source "$(dirname "$0")/fault_lib.sh" || { echo "FAIL: cannot read fault_lib.sh" >&2; exit 1; }
fl_start
fl_need_root "acting as another user"
command -v setpriv >/dev/null 2>&1 || fl_skip "setpriv is not installed (util-linux)"
slow="$FL_BUILD_DIR/tests/tools/slow_read.so"
[ -e "$slow" ] || fl_skip "$slow was not built"
A=$FL_UID_A
chmod 0755 "$FL_WORK"

# label | what A does once the run is on the large page | message about site/sub/index.html
not_regular="site/sub/index.html: nie je obyčajný súbor, a preto nebol zmenený."
not_followed="site/sub/index.html: je symbolický odkaz, ktorý sa v prechádzaných priečinkoch nesleduje, a preto nebol zmenený."
table=(
  "folder swapped for a link|mv site/sub site/sub.old && ln -s ../secret site/sub|"
  "page swapped for a link|mv site/sub/index.html site/sub/moved.html && ln -s ../../secret/index.html site/sub/index.html|"
  "page swapped for a FIFO|mv site/sub/index.html site/sub/moved.html && mv site/sub/page.fifo site/sub/index.html|$not_regular"
  "page swapped for a link to a FIFO|mv site/sub/index.html site/sub/moved.html && ln -s page.fifo site/sub/index.html|$not_followed"
)

outside=0 fifo_opened=0
for entry in "${table[@]}"; do
  IFS='|' read -r label swap want_message <<<"$entry"
  w="$FL_WORK/w"
  rm -rf "$w" && mkdir -p "$w/site/sub" "$w/secret" && chmod 0755 "$w" "$w/site"
  # Not a name the walk takes (*.htm, *.html); its writer goes on only once someone opens
  # it for reading.
  mkfifo "$w/site/sub/page.fifo"
  (exec 3>"$w/site/sub/page.fifo" && echo opened >"$w/fifo-opened") &
  writer=$!
  # About 2 MiB: read slowly, it keeps the run busy while A acts.
  awk 'BEGIN { for (i = 0; i < 100000; i++) print "<p>line " i " foo</p>" }' >"$w/site/a-large.html"
  printf '<p>foo</p>\n' >"$w/site/sub/index.html"
  printf '<p>foo</p>\n' >"$w/secret/index.html"
  chmod 0700 "$w/secret" && chmod 0600 "$w/secret/index.html"
  chown "$A:$A" "$w/site" && chown -R "$A:$A" "$w/site/sub"
  cd "$w" || fl_die "cannot enter $w"
  LD_PRELOAD=$slow OSSEL_SLOW_READ_MS=300 "$FL_BATCH" --replace foo bar -r site \
    >/dev/null 2>"$FL_WORK/stderr" &
  run=$!
  cd "$FL_WORK" || fl_die "cannot leave $w"
  # Until the run holds the large page open.
  for ((i = 0; i < 1000; i++)); do
    ls -l "/proc/$run/fd" 2>/dev/null | grep -q 'a-large\.html$' && break
    sleep 0.01
  done
  ls -l "/proc/$run/fd" 2>/dev/null | grep -q 'a-large\.html$' || fl_bad "$label: the run never reached the large page"
  (cd "$w" && fl_as "$A" "$A" sh -c "$swap") || fl_bad "$label: the swap failed"
  kill -0 "$run" 2>/dev/null || fl_bad "$label: the run ended before the swap"
  wait "$run"
  status=$?
  if [ -e "$w/fifo-opened" ]; then
    fifo_opened=$((fifo_opened + 1))
    fl_bad "$label: the run opened the FIFO"
  else
    kill "$writer" 2>/dev/null
  fi
  wait "$writer" 2>/dev/null
  text=$(cat "$w/secret/index.html")
  echo "$label: exit $status, root-only page: $text; $(head -1 "$FL_WORK/stderr")"
  if [ "$text" != "<p>foo</p>" ]; then
    outside=$((outside + 1))
    fl_bad "$label: the root-only page outside the tree was rewritten"
  fi
  [ "$(stat -c %a "$w/secret/index.html")" = 600 ] || fl_bad "$label: the root-only page changed its mode"
  grep -q "bar" "$w/site/a-large.html" || fl_bad "$label: the large page was not rewritten"
  if [ -n "$want_message" ]; then
    [ "$status" -eq 1 ] || fl_bad "$label: exit $status, expected 1"
    grep -qxF "$want_message" "$FL_WORK/stderr" ||
      fl_bad "$label: no message \"$want_message\" in: $(cat "$FL_WORK/stderr")"
    grep -q "bar" "$w/site/sub/moved.html" && fl_bad "$label: the page moved away was rewritten"
  fi
done

echo "FIGURE walk swapped root-only pages rewritten: $outside (of ${#table[@]})"
echo "FIGURE walk swapped FIFOs opened: $fifo_opened (of ${#table[@]})"
fl_finish

#!/usr/bin/env bash
# Disk full: runs on tiny tmpfs mounts that cannot hold the new text. A failed
# run must leave its originals as they were (the file it failed on and every file
# after it: only files finished before the failure may be new), exit non-zero
# and say why ("NAME: I/O error 112." for a full disk), and take its temporary file
# away.
# Figures: originals changed by failed runs, failed runs that exited 0, failed
# runs without the message, temporary files left.
source "$(dirname "$0")/fault_lib.sh" || { echo "FAIL: cannot read fault_lib.sh" >&2; exit 1; }
fl_start
fl_need_root "mounting a tmpfs"

# label | tmpfs options | files (name:lines, filler:KiB fills the rest) | states expected
# A line is about 31 bytes; the new text is one byte a line longer (CR LF).
table=(
  "file larger than the free space|size=64k|a.html:1300|old"
  "room for the old size, not for the CR LF|size=128k|a.html:2050|old"
  "no inode left for the temporary file|size=1m,nr_inodes=2|a.html:3|old"
  "the second of three files does not fit|size=64k|a.html:100 b.html:1000 c.html:3|new old old"
  "full to the last page|size=16k|a.html:3 filler:12|old"
  "a 0-byte file on a full disk|size=16k|a.html:0 filler:16|old"
  "a one-page file system|size=4k|a.html:1|old"
)

changed=0 zero_exit=0 no_message=0 temps_left=0 row=0
printf '%-44s %-22s %-5s %-14s %s\n' "case" "mount" "exit" "files" "message"
for entry in "${table[@]}"; do
  IFS='|' read -r label options cases expected <<<"$entry"
  row=$((row + 1))
  fs="${FL_WORK:?}/fs$row"
  fl_mount_tmpfs "$fs" "$options" || fl_skip "cannot mount a tmpfs with $options"
  ref="$FL_WORK/ref$row"
  mkdir -p "$ref"
  names=()
  for item in $cases; do
    name=${item%%:*} amount=${item#*:}
    if [ "$name" = filler ]; then
      # Fills up to the given size or the end of the space, whichever is first.
      dd if=/dev/zero of="$fs/filler" bs=1k count="$amount" status=none 2>/dev/null
      continue
    fi
    if [ "$amount" -eq 0 ]; then
      : >"$fs/$name"; : >"$ref/${name%.html}.old"; printf '\r\n' >"$ref/${name%.html}.new"
    else
      fl_make_one "$ref/$name" "$ref/${name%.html}" "$amount"
      cp "$ref/$name" "$fs/$name" || fl_die "$label: the files do not fit to begin with"
    fi
    names+=("$name")
  done
  (cd "$fs" && "$FL_BATCH" --replace foo bar -- "${names[@]}" >"$FL_WORK/stdout" 2>"$FL_WORK/stderr")
  status=$?
  states=""
  for name in "${names[@]}"; do
    states+=" $(fl_state "$fs/$name" "$ref/${name%.html}.old" "$ref/${name%.html}.new")"
  done
  states=${states# }
  temps=$(fl_count_temps "$fs")
  message=$(head -1 "$FL_WORK/stderr")
  printf '%-44s %-22s %-5s %-14s %s\n' "$label" "$options" "$status" "$states" "$message"
  if [ "$states" != "$expected" ]; then
    changed=$((changed + 1))
    fl_bad "$label: files are \"$states\", expected \"$expected\""
  fi
  if [ "$status" -eq 0 ]; then
    zero_exit=$((zero_exit + 1))
    fl_bad "$label: the run exited 0"
  elif [ "$status" -ne 3 ]; then
    fl_bad "$label: exit $status, expected 3 (an I/O failure stopped the run)"
  fi
  # The message names the file the run stopped in, the step and the cause.
  if [[ "$message" != *.html": I/O error 112. "*".html\$\$\$"*"(na disku nie je voľné miesto)." ]]; then
    no_message=$((no_message + 1))
    fl_bad "$label: message \"$message\", expected \"NAME.html: I/O error 112. ... NAME.html\$\$\$ ... (na disku nie je voľné miesto).\""
  fi
  if [ "$temps" -ne 0 ]; then
    temps_left=$((temps_left + temps))
    fl_bad "$label: $temps temporary file(s) left"
  fi
  fl_unmount "$fs"
done

echo "FIGURE disk full originals changed by failed runs: $changed (of ${#table[@]} runs)"
echo "FIGURE disk full failed runs that exited 0: $zero_exit"
echo "FIGURE disk full failed runs without the message: $no_message"
echo "FIGURE disk full temporary files left: $temps_left"
fl_finish

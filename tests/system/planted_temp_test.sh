#!/usr/bin/env bash
# Planted temporary names: something already lies under a.html$$$ when the run
# comes to a.html. The name is never followed as a symbolic link, nothing that
# is not a writable regular file of its own is written, opened for writing or
# waited on: such a name stops the run with "File access denied." (exit 3) and
# is left as it was, and so is a.html. A stale writable regular file is emptied
# and reused: the run succeeds and a.html gets exactly the new text.
# Figures: sentinel bytes changed (must be 0), hangs (must be 0).
source "$(dirname "$0")/fault_lib.sh" || { echo "FAIL: cannot read fault_lib.sh" >&2; exit 1; }
fl_start

dir="${FL_WORK:?}/run"
ref="${FL_WORK:?}/ref"
sentinel="${FL_WORK:?}/sentinel"
mkdir -p "$dir" "$ref"
tmp="$dir/a.html\$\$\$"

# What a path is: type, mode, size, time and content (links not followed).
fingerprint() {
  local path=$1
  if [ -L "$path" ]; then stat -c '%F -> %N' "$path"
  elif [ -d "$path" ]; then stat -c '%F %a %Y' "$path"; find "$path" -mindepth 1 -printf '%P %y %s %T@\n' | sort
  elif [ -f "$path" ]; then stat -c '%F %a %s %h %Y' "$path"; md5sum <"$path"
  elif [ -e "$path" ]; then stat -c '%F %a %Y' "$path"
  else echo absent
  fi
}

# label | what is planted | exit | message
table=(
  "symbolic link to a sentinel file|link-sentinel|3|File access denied."
  "dangling symbolic link|link-dangling|3|File access denied."
  "symbolic link to the file itself|link-self|3|File access denied."
  "hard link to a sentinel file|hardlink-sentinel|3|File access denied."
  "FIFO|fifo|3|File access denied."
  "folder|folder|3|File access denied."
  "stale read-only file|stale-readonly|3|File access denied."
  "stale writable file|stale|0|"
)

sentinel_changed=0 hangs=0
printf '%-34s %-5s %s\n' "planted" "exit" "message"
for entry in "${table[@]}"; do
  IFS='|' read -r label kind want_status want_message <<<"$entry"
  rm -rf "$dir" "$sentinel" "$FL_WORK/nowhere"
  mkdir -p "$dir"
  fl_make_one "$dir/a.html" "$ref/a" 3
  printf 'sentinel: must never be written\n' >"$sentinel"
  touch -d '2001-02-03 04:05:06' "$sentinel"
  case "$kind" in
    link-sentinel) ln -s "$sentinel" "$tmp" ;;
    link-dangling) ln -s "$FL_WORK/nowhere" "$tmp" ;;
    link-self) ln -s a.html "$tmp" ;;
    hardlink-sentinel) ln "$sentinel" "$tmp" ;;
    fifo) mkfifo "$tmp" ;;
    folder) mkdir "$tmp"; echo "inside" >"$tmp/inner" ;;
    stale-readonly) head -c 5000 /dev/urandom >"$tmp"; chmod 0444 "$tmp" ;;
    stale) head -c 5000 /dev/urandom >"$tmp" ;;
  esac
  sentinel_before=$(fingerprint "$sentinel")
  tmp_before=$(fingerprint "$tmp")
  (cd "$dir" && timeout 20 "$FL_BATCH" --replace foo bar -- a.html >"$FL_WORK/stdout" 2>"$FL_WORK/stderr")
  status=$?
  message=$(head -1 "$FL_WORK/stderr")
  printf '%-34s %-5s %s\n' "$label" "$status" "$message"
  if [ "$status" -eq 124 ]; then
    hangs=$((hangs + 1))
    fl_bad "$label: the run hung"
    continue
  fi
  [ "$status" -eq "$want_status" ] || fl_bad "$label: exit $status, expected $want_status"
  [ "$message" = "$want_message" ] || fl_bad "$label: message \"$message\", expected \"$want_message\""
  if [ "$(fingerprint "$sentinel")" != "$sentinel_before" ]; then
    sentinel_changed=$((sentinel_changed + 1))
    fl_bad "$label: the sentinel was changed"
  fi
  if [ -e "$FL_WORK/nowhere" ] || [ -L "$FL_WORK/nowhere" ]; then
    sentinel_changed=$((sentinel_changed + 1))
    fl_bad "$label: the link's target was created"
  fi
  state=$(fl_state "$dir/a.html" "$ref/a.old" "$ref/a.new")
  if [ "$want_status" -eq 0 ]; then
    [ "$state" = new ] || fl_bad "$label: a.html is $state, expected new"
    [ "$(fingerprint "$tmp")" = absent ] || fl_bad "$label: the temporary name was not taken away"
  else
    if [ "$state" != old ]; then
      sentinel_changed=$((sentinel_changed + 1))
      fl_bad "$label: a.html is $state, expected old"
    fi
    [ "$(fingerprint "$tmp")" = "$tmp_before" ] || fl_bad "$label: what was planted was changed"
  fi
done

echo "FIGURE planted temporary names sentinel bytes changed: $sentinel_changed (of ${#table[@]} cases)"
echo "FIGURE planted temporary names hangs: $hangs"
fl_finish

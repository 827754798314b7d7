#!/usr/bin/env bash
# Metadata kept: the rewritten file keeps its permission bits (set-id bits
# included), its owner and group, and its modification time cut down to an even
# second (the time is handed on as an MS-DOS date, of two-second steps). The
# set-id rows owned by someone else catch the order of the steps: a change of
# owner clears the set-id bits, so the mode must be given after it.
# Its inode flags (chattr +d, +A, +S) are kept too.
# Figures: mismatches in mode, owner, group and the even-second time, inode
# flags not kept (both must be 0).
source "$(dirname "$0")/fault_lib.sh" || { echo "FAIL: cannot read fault_lib.sh" >&2; exit 1; }
fl_start
fl_need_root "giving files to other owners"
# Local time with summer time, as the program's users have it.
[ -e /usr/share/zoneinfo/Europe/Bratislava ] && export TZ=Europe/Bratislava

dir="${FL_WORK:?}/run"
ref="${FL_WORK:?}/ref"
mkdir -p "$dir" "$ref"

# name | mode | owner:group | modification time (local)
table=(
  "m0600.html|0600|0:0|2020-01-01 10:00:00"
  "m0644.html|0644|0:0|2020-01-01 10:00:00"
  "m0755.html|0755|0:0|2020-01-01 10:00:00"
  "m2755.html|2755|0:0|2020-01-01 10:00:00"
  "m4755.html|4755|0:0|2020-01-01 10:00:00"
  "owned0640.html|0640|1234:5678|2020-01-01 10:00:00"
  "owned2755.html|2755|1234:5678|2020-01-01 10:00:00"
  "owned6750.html|6750|1234:5678|2020-01-01 10:00:00"
  "odd-second-ns.html|0644|0:0|2021-03-04 05:06:07.123456789"
  "even-second-ns.html|0644|0:0|2021-03-04 05:06:08.999999999"
  "summer-time.html|0644|0:0|2021-07-15 23:59:59.500000000"
)

names=()
for entry in "${table[@]}"; do
  IFS='|' read -r name mode owner time <<<"$entry"
  fl_make_one "$dir/$name" "$ref/${name%.html}" 3
  chown "$owner" "$dir/$name" && chmod "$mode" "$dir/$name" && touch -m -d "$time" "$dir/$name" ||
    fl_die "cannot prepare $name"
  names+=("$name")
done

(cd "$dir" && "$FL_BATCH" --replace foo bar -- "${names[@]}" >"$FL_WORK/stdout" 2>"$FL_WORK/stderr")
status=$?
[ "$status" -eq 0 ] || fl_bad "the run exited $status: $(cat "$FL_WORK/stderr")"

mismatches=0
printf '%-22s %-12s %-12s %-12s %-32s %s\n' "file" "mode" "owner" "group" "modified (before -> after)" "content"
for entry in "${table[@]}"; do
  IFS='|' read -r name mode owner time <<<"$entry"
  want_mode=$(printf '%o' "$((8#$mode))")
  want_uid=${owner%:*} want_gid=${owner#*:}
  before_s=$(date -d "$time" +%s)
  want_s=$((before_s - before_s % 2))
  read -r got_mode got_uid got_gid got_s < <(stat -c '%a %u %g %Y' "$dir/$name")
  got_ns=$(stat -c '%y' "$dir/$name" | sed 's/^[^.]*\.\([0-9]*\).*/\1/')
  content=$(fl_state "$dir/$name" "$ref/${name%.html}.old" "$ref/${name%.html}.new")
  fraction=0
  case "$time" in *.*) fraction=${time##*.} ;; esac
  printf '%-22s %-12s %-12s %-12s %-32s %s\n' "$name" "$mode->$got_mode" "$want_uid->$got_uid" \
    "$want_gid->$got_gid" "$before_s.$fraction->$got_s.$got_ns" "$content"
  [ "$got_mode" = "$want_mode" ] || { mismatches=$((mismatches + 1)); fl_bad "$name: mode $got_mode, expected $want_mode"; }
  [ "$got_uid" = "$want_uid" ] || { mismatches=$((mismatches + 1)); fl_bad "$name: owner $got_uid, expected $want_uid"; }
  [ "$got_gid" = "$want_gid" ] || { mismatches=$((mismatches + 1)); fl_bad "$name: group $got_gid, expected $want_gid"; }
  if [ "$got_s" != "$want_s" ] || [ "$((10#$got_ns))" -ne 0 ]; then
    mismatches=$((mismatches + 1))
    fl_bad "$name: modified $got_s.$got_ns, expected $want_s.000000000"
  fi
  [ "$content" = new ] || fl_bad "$name: the content is $content, not the new text"
done
[ "$(fl_count_temps "$dir")" -eq 0 ] || fl_bad "temporary files were left"

# Inode flags (chattr) a runner may set are kept, where the file system has them;
# append-only and immutable files are never replaced (protected_files_test.sh).
# name | flags given | flags expected afterwards (lsattr letters)
flag_table=(
  "nodump.html|+d|d"
  "noatime.html|+A|A"
  "both.html|+dA|dA"
  "sync.html|+S|S"
)
flag_mismatches=0
probe="$dir/probe"
: >"$probe"
if chattr +d "$probe" 2>/dev/null; then
  rm -f "$probe"
  flag_names=()
  for entry in "${flag_table[@]}"; do
    IFS='|' read -r name given _ <<<"$entry"
    fl_make_one "$dir/$name" "$ref/${name%.html}" 3
    chattr "$given" "$dir/$name" || fl_die "cannot chattr $given $name"
    flag_names+=("$name")
  done
  (cd "$dir" && "$FL_BATCH" --replace foo bar -- "${flag_names[@]}" >"$FL_WORK/stdout" 2>"$FL_WORK/stderr")
  status=$?
  [ "$status" -eq 0 ] || fl_bad "the run over flagged files exited $status: $(cat "$FL_WORK/stderr")"
  for entry in "${flag_table[@]}"; do
    IFS='|' read -r name given want <<<"$entry"
    got=$(lsattr -d "$dir/$name" | awk '{ print $1 }' | tr -cd "$want")
    printf '%-22s %-6s %s\n' "$name" "$given" "$(lsattr -d "$dir/$name" | awk '{ print $1 }')"
    [ "$got" = "$want" ] || { flag_mismatches=$((flag_mismatches + 1)); fl_bad "$name: flags $got, expected $want"; }
    [ "$(fl_state "$dir/$name" "$ref/${name%.html}.old" "$ref/${name%.html}.new")" = new ] ||
      fl_bad "$name: the content is not the new text"
  done
else
  rm -f "$probe"
  fl_note "the work folder's file system takes no chattr +d: the inode flags skipped"
fi

echo "FIGURE metadata mismatches in mode, owner, group and even-second time: $mismatches (of ${#table[@]} files)"
echo "FIGURE inode flags not kept: $flag_mismatches (of ${#flag_table[@]} files)"
fl_finish

#!/usr/bin/env bash
# Kill sweep: ossel-batch is killed with SIGKILL at a random moment of a
# 600-file run of small files on tmpfs, many times. The run makes its files
# durable and renames them in groups of at most 128 (one group committed on a
# thread while the next is written), so the kills fall inside groups and
# between them. After each kill every file must be its whole old text or its
# whole new text, and at most two groups' temporary files (256) may be left;
# they are counted. Then a second, unkilled run over the same folder must
# finish (exit 0) with every file new and no temporary file left: a leftover
# regular temporary file of the runner's own is removed and a fresh one made.
# The kill moments are drawn from 5% to 95% of the length of a whole run,
# measured first.
#
# Odd rounds run the replace rule alone (lines without "foo" go through in
# blocks), even rounds add the tag rule (every line through the rules).
# Rounds: OSSEL_KILL_ROUNDS (default 40); OSSEL_LONG=1 makes it 500.
# Figures: damaged files (must be 0), leftover temporary files after the kills.
source "$(dirname "$0")/fault_lib.sh" || { echo "FAIL: cannot read fault_lib.sh" >&2; exit 1; }
fl_start
fl_need_root "mounting the tmpfs"
kill_after=$(fl_tool kill_after)

rounds=${OSSEL_KILL_ROUNDS:-40}
[ "${OSSEL_LONG:-0}" = 1 ] && rounds=${OSSEL_KILL_ROUNDS:-500}

fs="${FL_WORK:?}/fs"
fl_mount_tmpfs "$fs" size=256m || fl_skip "cannot mount a tmpfs"
template="$fs/template"
ref="$fs/ref"
# 600 files of 20 to 400 lines (about 1 KiB to 20 KiB).
files=600 most_temps=256
fl_make_set "$template" "$ref" "$files" 20 400 7
run="$fs/run"

# The shorter of two whole runs.
length_ms=1000000
for _ in 1 2; do
  rm -rf "$run" && cp -a "$template" "$run"
  start=$(date +%s%N)
  (cd "$run" && "$FL_BATCH" --replace foo bar -- f*.html >/dev/null 2>"$fs/stderr") ||
    fl_die "the whole run failed: $(cat "$fs/stderr")"
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  [ "$took" -lt "$length_ms" ] && length_ms=$took
done
[ "$length_ms" -ge 10 ] || length_ms=10
fl_note "a whole run takes ${length_ms} ms"

damaged=0 leftovers=0 killed=0 finished_first=0 recover_bad=0
olds=0 news=0
for ((round = 1; round <= rounds; round++)); do
  rm -rf "$run"
  cp -a "$template" "$run"
  delay=$(( length_ms * (5 + RANDOM % 91) / 100 ))
  rules=(--replace foo bar)
  ((round % 2 == 0)) && rules+=(--tag HTML 'lang="sk"')
  (cd "$run" && "$kill_after" "$delay" "$FL_BATCH" "${rules[@]}" -- f*.html \
      >"$fs/stdout" 2>"$fs/stderr")
  status=$?
  if [ "$status" -eq 0 ]; then
    killed=$((killed + 1))
  elif [ "$status" -eq 10 ]; then
    finished_first=$((finished_first + 1))
  else
    fl_bad "round $round: kill_after failed ($status): $(cat "$fs/stderr")"
    continue
  fi
  read -r o w other < <(fl_classify "$run" "$ref")
  olds=$((olds + o)) news=$((news + w))
  temps=$(fl_count_temps "$run")
  leftovers=$((leftovers + temps))
  [ "$temps" -le "$most_temps" ] || fl_bad "round $round (killed after ${delay} ms): $temps temporary files left, more than two groups"
  if [ "$other" -ne 0 ]; then
    damaged=$((damaged + other))
    fl_bad "round $round (killed after ${delay} ms): $other file(s) neither old nor new"
  fi
  # The next run takes over what the kill left.
  (cd "$run" && "$FL_BATCH" --replace foo bar -- f*.html >/dev/null 2>"$fs/stderr")
  status=$?
  read -r o w other < <(fl_classify "$run" "$ref")
  temps=$(fl_count_temps "$run")
  if [ "$status" -ne 0 ] || [ "$w" -ne "$files" ] || [ "$temps" -ne 0 ]; then
    recover_bad=$((recover_bad + 1))
    fl_bad "round $round: the run after the kill: exit $status, $w of $files new, $temps temporary file(s) left: $(head -3 "$fs/stderr")"
  fi
done

echo "rounds $rounds: killed during the run $killed, ended before the kill $finished_first"
echo "files found after the kills: old $olds, new $news"
echo "FIGURE kill sweep damaged files: $damaged (in $rounds runs of $files files killed at 5-95% of a ${length_ms} ms run)"
echo "FIGURE kill sweep leftover temporary files: $leftovers (in $rounds runs; each taken over by the next run)"
echo "FIGURE kill sweep runs after a kill not finishing cleanly: $recover_bad"
# A sweep whose kills all came too late, or all before the first file was
# replaced, has not tested the moments that matter.
[ "$killed" -gt 0 ] || fl_bad "no run was killed while it ran"
[ "$news" -gt 0 ] && [ "$olds" -gt 0 ] || fl_bad "the kills never fell between the first and the last file"
fl_finish

#!/usr/bin/env bash
# Two runs on one file at once: `--replace alpha ALPHA` beside
# `--replace beta BETA`, started together, many pairs, each pair on a fresh
# copy of a file whose lines hold both words. Afterwards the file is whole:
# the old text, or the old text with one or both changes; never empty, never
# partial. A run that exits 0 has its change in the file, and a run whose change
# is in the file exited 0 (no run is reported as not replaced while its text
# stands, nor as replaced while it does not). No temporary file is left.
#
# In the first half each close of the first run and each open of the second
# are slowed by 3 ms (under strace, where it is installed), and the second run
# starts up to 9 ms later, so that the runs meet at every step.
# In the second half the first run of each pair is killed at a random moment
# (SIGKILL after 0 to 15 ms): the file is still whole, an exit 0 of the other
# run still means its change is there, and a temporary file the kill left is
# taken over by a further run on the same file (`--replace text TEXT`), which
# must then succeed and leave none.
#
# Pairs: OSSEL_PAIRS (default 1000 of each kind, about a minute on four
# cores); OSSEL_LONG=1 makes it 5000.
# Figures: files neither whole old nor whole new text (must be 0), runs whose
# exit status and change disagree (must be 0).
source "$(dirname "$0")/fault_lib.sh" || { echo "FAIL: cannot read fault_lib.sh" >&2; exit 1; }
fl_start
kill_after=$(fl_tool kill_after)

pairs=${OSSEL_PAIRS:-1000}
[ "${OSSEL_LONG:-0}" = 1 ] && pairs=${OSSEL_PAIRS:-5000}
parallel=4
# Without a kill, the runs are slowed under strace where it is installed, to
# widen the windows between their steps: every close of the first run and
# every open of the second take 3 ms more.
strace=0
command -v strace >/dev/null 2>&1 && strace=1

ref="${FL_WORK:?}/ref"
mkdir -p "$ref"
# 20000 lines, about 900 KB; the four texts it may become.
awk 'BEGIN { for (i = 1; i <= 20000; i++) printf "<p>line %d: alpha and beta and more text</p>\n", i }' >"$ref/old"
sed 's/$/\r/' "$ref/old" >"$ref/none"
sed 's/alpha/ALPHA/; s/$/\r/' "$ref/old" >"$ref/A"
sed 's/beta/BETA/; s/$/\r/' "$ref/old" >"$ref/B"
sed 's/alpha/ALPHA/; s/beta/BETA/; s/$/\r/' "$ref/old" >"$ref/AB"
declare -A text_of=()
for t in old none A B AB; do text_of[$(md5sum <"$ref/$t" | cut -d' ' -f1)]=$t; done

# One pair in folder $1; KILL=1 kills the first run. Prints
# "TEXT STATUS1 STATUS2 TEMPS RETAKEN" (STATUS1 "killed" when it was; RETAKEN:
# "-" when no temporary file was left, else "ok" when a further run took it
# over, or what went wrong).
one_pair() {
  local d=$1 kill=$2 s1 s2 p1 hash
  rm -rf "$d" && mkdir -p "$d" && cp "$ref/old" "$d/a.html"
  local slow_a=() slow_b=()
  if [ "$kill" = 0 ] && [ "$strace" = 1 ]; then
    slow_a=(strace -f -o /dev/null -e inject=close:delay_exit=3000)
    slow_b=(strace -f -o /dev/null -e inject=openat:delay_exit=3000)
  fi
  if [ "$kill" = 1 ]; then
    (cd "$d" && "$kill_after" "$((RANDOM % 16))" "$FL_BATCH" --replace alpha ALPHA -- a.html >/dev/null 2>"$d/err1") &
  else
    (cd "$d" && "${slow_a[@]}" "$FL_BATCH" --replace alpha ALPHA -- a.html >/dev/null 2>"$d/err1") &
  fi
  p1=$!
  [ $((RANDOM % 2)) -eq 0 ] && sleep "0.00$((RANDOM % 10))"
  (cd "$d" && "${slow_b[@]}" "$FL_BATCH" --replace beta BETA -- a.html >/dev/null 2>"$d/err2")
  s2=$?
  wait "$p1"
  s1=$?
  if [ "$kill" = 1 ]; then
    if [ "$s1" -eq 0 ]; then s1=killed; else s1=$(sed -n 's/^ended: //p' "$d/err1"); fi
  fi
  hash=$(md5sum <"$d/a.html" | cut -d' ' -f1)
  local temps retaken=-
  temps=$(fl_count_temps "$d")
  if [ "$temps" -ne 0 ]; then
    if ! (cd "$d" && "$FL_BATCH" --replace text TEXT -- a.html >/dev/null 2>"$d/err3"); then
      retaken=failed
    elif [ "$(fl_count_temps "$d")" -ne 0 ]; then
      retaken=left
    elif ! grep -q "more TEXT" "$d/a.html"; then
      retaken=unchanged
    else
      retaken=ok
    fi
  fi
  echo "${text_of[$hash]:-damaged} $s1 $s2 $temps $retaken"
}

# Runs `count` pairs, `parallel` at a time, into $FL_WORK/results.$kill.
run_pairs() {
  local kill=$1 count=$2 w
  : >"$FL_WORK/results.$kill"
  for ((w = 0; w < parallel; w++)); do
    (
      local i
      for ((i = w; i < count; i += parallel)); do one_pair "$FL_WORK/p$w" "$kill"; done >"$FL_WORK/results.$kill.$w"
    ) &
  done
  wait
  cat "$FL_WORK/results.$kill".* >"$FL_WORK/results.$kill"
}

damaged=0 disagree=0
for kill in 0 1; do
  run_pairs "$kill" "$pairs"
  declare -A seen=()
  both=0 one=0 left=0 retaken=0 n=0
  while read -r text s1 s2 temps took; do
    n=$((n + 1))
    seen[$text]=$((${seen[$text]:-0} + 1))
    case "$text" in
      none | old) has_a=0 has_b=0 ;;
      A) has_a=1 has_b=0 ;;
      B) has_a=0 has_b=1 ;;
      AB) has_a=1 has_b=1 ;;
      *) damaged=$((damaged + 1)); fl_bad "pair (kill $kill): the file is neither old nor whole new text ($s1 $s2)"; continue ;;
    esac
    # "none" is the CR LF form of the old text: no run's change, yet written by one.
    [ "$text" = none ] && { disagree=$((disagree + 1)); fl_bad "pair (kill $kill): rewritten without either change"; }
    if [ "$s2" = 0 ] && [ "$has_b" = 0 ]; then disagree=$((disagree + 1)); fl_bad "pair (kill $kill): the beta run exited 0 without its change ($text)"; fi
    if [ "$s2" != 0 ] && [ "$has_b" = 1 ]; then disagree=$((disagree + 1)); fl_bad "pair (kill $kill): the beta run exited $s2 with its change in place"; fi
    if [ "$s1" = 0 ] && [ "$has_a" = 0 ]; then disagree=$((disagree + 1)); fl_bad "pair (kill $kill): the alpha run exited 0 without its change ($text)"; fi
    if [ "$s1" != 0 ] && [ "$s1" != killed ] && [ "$has_a" = 1 ]; then disagree=$((disagree + 1)); fl_bad "pair (kill $kill): the alpha run exited $s1 with its change in place"; fi
    [ "$s1" = 0 ] && [ "$s2" = 0 ] && both=$((both + 1))
    { [ "$s1" = 0 ] || [ "$s2" = 0 ]; } && one=$((one + 1))
    if [ "$temps" -ne 0 ]; then
      left=$((left + 1))
      [ "$kill" = 1 ] || fl_bad "pair: a temporary file was left without a kill"
      if [ "$took" = ok ]; then retaken=$((retaken + 1)); else fl_bad "pair (kill $kill): the run after it could not take the temporary file over: $took"; fi
    fi
  done <"$FL_WORK/results.$kill"
  [ "$n" -eq "$pairs" ] || fl_bad "only $n of $pairs pairs (kill $kill) gave a result"
  summary=""
  for t in old A B AB none damaged; do summary+=" $t=${seen[$t]:-0}"; done
  echo "pairs $n (first run killed: $kill): texts$summary; both exited 0: $both; temporary files left: $left, taken over by a further run: $retaken"
  unset seen
done

echo "FIGURE concurrent runs damaged files: $damaged (of $((2 * pairs)) pairs, half with a kill)"
echo "FIGURE concurrent runs exit status and change disagreeing: $disagree"
fl_finish

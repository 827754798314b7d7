#!/usr/bin/env bash
# Another user swapping the temporary name in a loop.
#
# In a group-writable folder without the sticky bit, a member of its group may
# rename any entry. He keeps exchanging NAME$$$ with a file of his own while a
# run rewrites NAME, so that at any moment the run's temporary file may be his
# and the file read may be out under his name. The run must never say it
# replaced the file when NAME does not hold its new text, never leave his file
# under NAME while saying so, and never unlink the file read unless it is in its
# place: the old text stays under some name of the folder whenever the new one
# is not under NAME. Rounds are run by root and by the file's owner.
#
# Figures: rounds the swapper won (exit 0 without the new text under NAME, or
# the old text gone from the folder without the new text in its place; must be
# 0), and how the rounds ended.
source "$(dirname "$0")/fault_lib.sh" || { echo "FAIL: cannot read fault_lib.sh" >&2; exit 1; }
fl_start
fl_need_root "acting as other users"
fl_share_work
swapper=$(fl_tool exchange_loop)
cp "$swapper" "$FL_WORK/bin/exchange_loop" && chmod 0755 "$FL_WORK/bin/exchange_loop" || fl_die "cannot copy exchange_loop"
swapper="$FL_WORK/bin/exchange_loop"
rounds=${OSSEL_LONG:+500}
rounds=${rounds:-${OSSEL_SWAP_ROUNDS:-100}}
A=$FL_UID_A B=$FL_UID_B S=$FL_GID_S
ref="$FL_WORK/ref"
mkdir -p "$ref"

# One round in folder $1, run by $2 (root or B); prints "EXIT STATE OLDKEPT MESSAGE".
one_round() {
  local d=$1 runner=$2
  rm -rf "$d" && mkdir -p "$d" && chown "$B:$S" "$d" && chmod 0775 "$d" || fl_die "cannot make $d"
  fl_make_one "$d/a.html" "$ref/a" 200
  chown "$B:$S" "$d/a.html" && chmod 0664 "$d/a.html"
  printf 'swapped in\n' >"$d/x" && chown "$A:$A" "$d/x" && chmod 0644 "$d/x"
  # setpriv itself in the background (not through a function, which would run in
  # a subshell of its own), so that $! is the swapper and the kill below ends it.
  setpriv --reuid="$A" --regid="$A" --groups="$A,$S" -- "$swapper" "$d" 'a.html$$$' x &
  local loop=$!
  local run=("$FL_BATCH" --replace foo bar -- a.html)
  [ "$runner" = B ] && run=(setpriv --reuid="$B" --regid="$S" --groups="$S" -- "${run[@]}")
  (cd "$d" && timeout 20 "${run[@]}" >/dev/null 2>"$d.err")
  local status=$?
  kill "$loop" 2>/dev/null
  wait "$loop" 2>/dev/null
  local state kept=0 f
  state=$(fl_state "$d/a.html" "$ref/a.old" "$ref/a.new")
  grep -qx 'swapped in' "$d/a.html" 2>/dev/null && state=swapped
  for f in "$d"/* "$d"/.??*; do
    [ -f "$f" ] && cmp -s "$f" "$ref/a.old" && kept=1
  done
  echo "$status $state $kept $(head -1 "$d.err")"
}

wins=0
for runner in root B; do
  declare -A seen=()
  for ((i = 0; i < rounds; i++)); do
    read -r status state kept message < <(one_round "$FL_WORK/r" "$runner")
    seen["$status/$state"]=$((${seen["$status/$state"]:-0} + 1))
    if [ "$status" -eq 0 ] && [ "$state" != new ]; then
      wins=$((wins + 1)); fl_bad "run by $runner: exit 0 with a.html $state: $message"
    elif [ "$state" != new ] && [ "$kept" -eq 0 ]; then
      wins=$((wins + 1)); fl_bad "run by $runner: the old text is gone (exit $status, a.html $state): $message"
    elif [ "$state" = new ] && [ "$status" -ne 0 ]; then
      fl_bad "run by $runner: exit $status with the new text in place: $message"
    fi
  done
  summary=""
  for key in $(printf '%s\n' "${!seen[@]}" | sort); do summary+=" $key=${seen[$key]}"; done
  echo "rounds run by $runner: $rounds; exit/state:$summary"
  unset seen
done

echo "FIGURE temporary name swapped rounds won by the swapper: $wins (of $((2 * rounds)))"
fl_finish

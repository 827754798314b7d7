#!/usr/bin/env bash
# One file's obstacle is that file's refusal: a run over first.html, the obstructed
# file and z.html leaves the obstructed file as it was, tells it once by its name with
# the failure's table text, the step and the cause (exit 1), leaves no temporary file of
# it, and rewrites first.html and z.html all the same. Then the failures that do stop a
# run: a folder whose fsync fails (its files' new texts are in place but none is told
# replaced, and the message names the folder, not a file), and no memory at all (a clear
# message at every memory limit, no abort).
# Figures: obstructed files changed (must be 0), runs the obstacle stopped (must be 0).
source "$(dirname "$0")/fault_lib.sh" || { echo "FAIL: cannot read fault_lib.sh" >&2; exit 1; }
fl_start
fl_others_check
others=$FL_OTHERS others_reason=$FL_OTHERS_REASON
[ "$others" -eq 0 ] || fl_share_work
A=$FL_UID_A
ref="${FL_WORK:?}/ref"
mkdir -p "$ref"
long=$(printf 'n%.0s' $(seq 248)).html  # 253 bytes: its temporary name is too long

# Makes the obstacle of KIND at NAME in the current folder; prints the runner (root or
# A) and the shell limit to run under, if any.
make_obstacle() { # kind name
  local kind=$1 name=$2
  case "$kind" in
    locked)
      python3 -c '
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(30)' "$name" "$FL_WORK/locked.ready" &
      locker=$!
      local i
      for ((i = 0; i < 500; i++)); do [ -e "$FL_WORK/locked.ready" ] && break; sleep 0.01; done ;;
    unreadable) chown "$A:$A" "$name"; chmod 0200 "$name" ;;
    unwritable-folder) chown "$A:$A" "$name"; chmod 0755 "$(dirname "$name")"; chown 0:0 "$(dirname "$name")" ;;
    planted)
      chmod 1777 .
      fl_as "$A" "$A" sh -c 'printf "planted\n" >"$1"' _ "$name\$\$\$" ;;
    too-long | file-size | memory) ;;
  esac
}

# label | kind | obstructed name | runner (root|A) | ulimit | message about it
table=(
  "a file another program holds a lock on|locked|x.html|root|-|x.html: nebol zmenený. I/O error 32. Súbor sa nepodarilo otvoriť na čítanie (súbor má uzamknutý iný program)."
  "a file the runner may not read|unreadable|x.html|A|-|x.html: nebol zmenený. File access denied. Súbor sa nepodarilo otvoriť na čítanie (súbor nemáte právo čítať)."
  "a folder the runner may not write|unwritable-folder|ro/x.html|A|-|ro/x.html: nebol zmenený. File access denied. Dočasný súbor ro/x.html\$\$\$ sa nepodarilo vytvoriť (do priečinka nemáte právo zapisovať)."
  "x.html\$\$\$ planted by another user|planted|x.html|root|-|x.html: nebol zmenený. File access denied. Dočasný súbor x.html\$\$\$ sa nepodarilo vytvoriť (pod týmto názvom už je súbor, ktorý tento beh nevytvoril). Ak so súborom x.html nikto nepracuje, súbor x.html\$\$\$ môžete odstrániť a beh zopakovať."
  "a name of 253 bytes|too-long|$long|root|-|$long: nebol zmenený. Invalid filename. Dočasný súbor $long\$\$\$ sa nepodarilo vytvoriť (názov je dlhší, ako súborový systém dovoľuje)."
  "a new text beyond ulimit -f|file-size|x.html|root|-f 2048|x.html: nebol zmenený. I/O error 223. Súbor sa nepodarilo prepísať do dočasného súboru x.html\$\$\$ (súbor by prekročil najväčšiu dovolenú veľkosť)."
  "a line beyond ulimit -v|memory|x.html|root|-v 200000|x.html: nebol zmenený: nedostatok pamäte."
)

changed=0 stopped=0
printf '%-40s %-5s %s\n' "obstacle" "exit" "message"
for entry in "${table[@]}"; do
  IFS='|' read -r label kind name runner limit want <<<"$entry"
  if [ "$runner" = A ] && [ "$others" -eq 0 ]; then echo "skipped: $label: $others_reason"; continue; fi
  if [ "$kind" = locked ] && ! command -v python3 >/dev/null 2>&1; then echo "skipped: $label: no python3"; continue; fi
  dir="$FL_WORK/case"
  rm -rf "$dir" "$FL_WORK/locked.ready" && mkdir -p "$dir/$(dirname "$name")"
  fl_make_one "$dir/first.html" "$ref/first" 3
  fl_make_one "$dir/z.html" "$ref/z" 3
  case "$kind" in
    file-size) # about 4 MiB, beyond the 2 MiB limit; one changed line
      awk 'BEGIN { print "<p>foo</p>"; for (j = 1; j <= 100000; j++) printf "<p>line %d with more text</p>\n", j }' >"$dir/$name" ;;
    memory) # one line of 256 MiB
      { printf '<p>foo'; head -c 268435456 /dev/zero | tr '\0' x; printf '</p>\n'; } >"$dir/$name" ;;
    *) fl_make_one "$dir/$name" "$ref/x" 3 ;;
  esac
  cp -p "$dir/$name" "$ref/x.before"
  [ "$runner" = A ] && chown -R "$A:$A" "$dir"
  locker=""
  (cd "$dir" && make_obstacle "$kind" "$name"; echo "$locker" >"$FL_WORK/locker")
  locker=$(cat "$FL_WORK/locker")
  as=()
  [ "$runner" = A ] && as=(setpriv --reuid="$A" --regid="$A" --clear-groups --)
  (cd "$dir" && { [ "$limit" = - ] || ulimit $limit; } &&
     timeout 60 "${as[@]}" "$FL_BATCH" --replace foo bar -- first.html "$name" z.html >"$FL_WORK/stdout" 2>"$FL_WORK/stderr")
  status=$?
  [ -n "$locker" ] && kill "$locker" 2>/dev/null
  message=$(grep -v '^V súboroch' "$FL_WORK/stderr")
  printf '%-40s %-5s %s\n' "$label" "$status" "${message:0:150}"
  [ "$status" -eq 1 ] || { stopped=$((stopped + 1)); fl_bad "$label: exit $status, expected 1"; }
  [ "$message" = "$want" ] || fl_bad "$label: message \"$message\", expected \"$want\""
  cmp -s "$dir/$name" "$ref/x.before" || { changed=$((changed + 1)); fl_bad "$label: the obstructed file was changed"; }
  for f in first z; do
    [ "$(fl_state "$dir/$f.html" "$ref/$f.old" "$ref/$f.new")" = new ] || fl_bad "$label: $f.html was not rewritten"
  done
  if [ "$kind" != planted ] && [ -e "$dir/$name\$\$\$" ]; then fl_bad "$label: a temporary file was left"; fi
  rm -rf "$dir"
done

# A folder whose fsync fails: the new texts are in place, but no file is told replaced
# and no row is printed; each file is named with the folder, and the failure that stops
# the run names the folder, not a file.
label="a failed fsync of the folder"
if command -v strace >/dev/null 2>&1; then
  dir="$FL_WORK/synced"
  mkdir -p "$dir"
  for f in a b c; do fl_make_one "$dir/$f.html" "$ref/$f" 3; done
  (cd "$dir" && strace -f -qq -o /dev/null -P "$dir" -e trace=fsync -e inject=fsync:error=EIO \
     "$FL_BATCH" --replace foo bar -- a.html b.html c.html >"$FL_WORK/stdout" 2>"$FL_WORK/stderr")
  status=$?
  echo "$label: exit $status, $(grep -c . "$FL_WORK/stdout") rows, $(grep -c . "$FL_WORK/stderr") messages"
  [ "$status" -eq 3 ] || fl_bad "$label: exit $status, expected 3"
  [ -s "$FL_WORK/stdout" ] && fl_bad "$label: rows printed for files not confirmed: $(cat "$FL_WORK/stdout")"
  cause="I/O error 1117. Priečinok . sa nepodarilo zapísať na disk (chyba vstupu alebo výstupu zariadenia)."
  expected=""
  for f in a b c; do
    expected+="$f.html: má nový text, ale nie je potvrdený: po výpadku napájania sa môže vrátiť pôvodný. $cause"$'\n'
    [ "$(fl_state "$dir/$f.html" "$ref/$f.old" "$ref/$f.new")" = new ] || fl_bad "$label: $f.html does not hold its new text"
  done
  expected+="$cause"
  [ "$(cat "$FL_WORK/stderr")" = "$expected" ] || fl_bad "$label: messages \"$(cat "$FL_WORK/stderr")\""
else
  echo "skipped: $label: strace is not installed"
fi

# Little memory or none: at every limit from where the program cannot even be loaded to
# where it works, never an abort; a run that cannot go on says so (status 3), a file it
# has no memory for is that file's refusal (status 1), and the file is left as it was.
label="ulimit -v"
dir="$FL_WORK/nomemory"
mkdir -p "$dir"
aborts=0 said=0
for ((limit = 5000; limit <= 12000; limit += 250)); do
  fl_make_one "$dir/a.html" "$ref/a" 3
  (cd "$dir" && ulimit -v $limit && "$FL_BATCH" --replace foo bar -- a.html >"$FL_WORK/stdout" 2>"$FL_WORK/stderr")
  status=$?
  state=$(fl_state "$dir/a.html" "$ref/a.old" "$ref/a.new")
  message=$(head -1 "$FL_WORK/stderr")
  case "$status" in
    127) continue ;;  # the loader found no memory: the program never ran
    0) [ "$state" = new ] || fl_bad "$label $limit: exit 0 with a.html $state" ;;
    1) said=$((said + 1))
       [ "$message" = "a.html: nebol zmenený: nedostatok pamäte." ] || fl_bad "$label $limit: exit 1, \"$message\""
       [ "$state" = old ] || fl_bad "$label $limit: a.html is $state" ;;
    3) said=$((said + 1))
       [ "$message" = "ossel-batch: nedostatok pamäte, beh sa zastavil." ] || fl_bad "$label $limit: exit 3, \"$message\""
       [ "$state" = old ] || fl_bad "$label $limit: a.html is $state" ;;
    *) aborts=$((aborts + 1)); fl_bad "$label $limit: exit $status: $message" ;;
  esac
done
echo "$label from 5000 to 12000 KiB: $aborts aborts, $said runs that told of no memory"
[ "$said" -gt 0 ] || fl_bad "$label: no limit made the program run short of memory"

echo "FIGURE obstructed files changed: $changed (of ${#table[@]} obstacles)"
echo "FIGURE runs one file's obstacle stopped: $stopped"
fl_finish

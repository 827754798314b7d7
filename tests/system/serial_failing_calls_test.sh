#!/usr/bin/env bash
# Failing system calls: ossel-batch runs under `strace -f -e inject=CALL:error=E:when=N`
# for every file-related call it really makes (counted in a clean run under
# strace first), every N up to that count and E in EIO, ENOSPC, EDQUOT. The
# strace injection fails the call without performing it.
#
# The run: a.html (3 lines), b.html (20000 lines, about 650 KB, several reads
# and writes; owned by 1234:5678, so that fchown is called, with an ACL entry
# and a user.* attribute, so that they are copied), c.html (1 line)
# with a stale regular temporary file c.html$$$ of the runner planted beside it
# (taken over: removed, and a fresh one made).
#
# What must hold after each run in which the injected fault hit:
#   - success: the run must not exit 0 when the failed call was one on which
#     the run's data depends: a call on one of the files, their temporary
#     files or their folder, or a write of the rows to standard output. Exempt are calls outside the run's
#     files (the dynamic loader, the time zone file, the terminal test of
#     standard error) and, on the run's files, the failures that cannot change
#     the outcome: close of a descriptor opened read-only, fadvise64 (advice),
#     fcntl F_GETFL/F_SETFL (O_NONBLOCK, no effect on regular files),
#     sync_file_range (only starts the writeback early; the fsync that follows
#     is the checked one and reports any writeback error), the look at the
#     folder by its name that tells whether the folder held open since the file
#     before may serve again (failed, it is opened anew), the look at each name before the
#     run that finds the names of one file (failed, the name is kept). A failed fchown, of
#     any error, leaves the file as it was: a file whose owner cannot be kept is
#     not replaced. EINTR (long form) asks for the call again: a run that
#     retried it may succeed, and then every file must be new.
#   - originals: every file is its whole old text or its whole new text; a file
#     the run names in a "... nebol zmenený." message is old; after exit 0 every
#     other file is new; after exit 3 (an I/O failure stopped the run) the other
#     files in list order are new up to some point and old after it.
#   - no temporary file is left, apart from the planted one untouched.
#   - no crash: the run ends by exit, not by a signal.
#   - after a fault on the run's data, every message about a failure starts with
#     the name of its file.
#
# A second, smaller sweep runs one 34 MiB file, e.html, through the calls that
# make it durable and put it in place: fdatasync (which a thread of the temporary
# file makes every kFlushStep bytes, platform/FileWriter.h), fsync, renameat2, the
# unlinkat of the file read that the exchange of names left under the temporary
# name, close. Half of its lines hold no "foo", so that lines also go through in
# blocks, as they were read.
#
# Bounds: OSSEL_INJECT_MAX_N (default: no bound, every N the clean run shows);
# OSSEL_LONG=1 adds a 9 MiB file d.html to the first sweep (so that
# sync_file_range and many more reads and writes are made) and EINTR, EPERM,
# EROFS to the error list.
# Figures: runs reporting success after a fault that hit; originals changed.
source "$(dirname "$0")/fault_lib.sh" || { echo "FAIL: cannot read fault_lib.sh" >&2; exit 1; }
fl_start
command -v strace >/dev/null 2>&1 || fl_skip "strace is not installed"
fl_need_root "owning a file by 1234:5678"

long=${OSSEL_LONG:-0}
max_n=${OSSEL_INJECT_MAX_N:-1000000}
errors=(EIO ENOSPC EDQUOT)
[ "$long" = 1 ] && errors+=(EINTR EPERM EROFS)
all_calls=(openat newfstatat fcntl fadvise64 read pread64 write ftruncate fchown fchmod utimensat
           fsync fdatasync close renameat renameat2 unlinkat lseek ioctl sync_file_range
           flistxattr fgetxattr fsetxattr fremovexattr)

ref="${FL_WORK:?}/ref"
dir="${FL_WORK:?}/run"
mkdir -p "$ref" "$dir"
fl_make_one "$ref/a.html" "$ref/a" 3
fl_make_one "$ref/b.html" "$ref/b" 20000
fl_make_one "$ref/c.html" "$ref/c" 1
files=(a.html b.html c.html)
if [ "$long" = 1 ]; then
  awk 'BEGIN { for (j = 1; j <= 200000; j++) printf "<p>long line %d with foo and foo and more text</p>\n", j }' >"$ref/d.old"
  awk 'BEGIN { for (j = 1; j <= 200000; j++) printf "<p>long line %d with bar and bar and more text</p>\r\n", j }' >"$ref/d.new"
  files+=(d.html)
fi
first_files=("${files[@]}")
printf 'stale bytes of an earlier run that the run must empty first\n' >"$ref/stale"
awk 'BEGIN { for (j = 1; j <= 1000000; j++) printf "<p>big line %d %s and more text</p>\r\n", j, (j % 2 ? "foo" : "plain") }' >"$ref/e.old"
awk 'BEGIN { for (j = 1; j <= 1000000; j++) printf "<p>big line %d %s and more text</p>\r\n", j, (j % 2 ? "bar" : "plain") }' >"$ref/e.new"

prepare() {
  rm -rf "$dir" && mkdir -p "$dir"
  local f
  for f in "${files[@]}"; do cp "$ref/${f%.html}.old" "$dir/$f"; done
  if [ -e "$dir/b.html" ]; then
    chown 1234:5678 "$dir/b.html"
    # An ACL entry and an attribute, to be set on the new file (where the file
    # system has them).
    setfacl -m u:4321:r "$dir/b.html" 2>/dev/null
    setfattr -n user.kept -v 1 "$dir/b.html" 2>/dev/null
  fi
  if [ -e "$dir/c.html" ]; then cp "$ref/stale" "$dir/c.html\$\$\$"; fi
}

# Runs the batch under strace, one trace file per thread (-ff), joined into
# $FL_WORK/strace.log, the main thread first.
run_batch() { # strace options...
  rm -rf "$FL_WORK/trace" && mkdir -p "$FL_WORK/trace"
  (cd "$dir" && strace -f -ff -o "$FL_WORK/trace/t" "$@" \
     "$FL_BATCH" --replace foo bar -- "${files[@]}" >"$FL_WORK/stdout" 2>"$FL_WORK/stderr")
  local status=$? t
  for t in $(cd "$FL_WORK/trace" && ls | sort -t. -k2 -n); do cat "$FL_WORK/trace/$t"; done >"$FL_WORK/strace.log"
  return $status
}

# Whether the injected call of the log was on the run's data: prints "data" or
# "aside", and the call, e.g. "data close-readonly", "data write", "aside openat".
injected_call() {
  awk -v names="${files[*]}" '
    BEGIN { n = split(names, list, " "); for (i = 1; i <= n; i++) { data[list[i]] = 1; data[list[i] "$$$"] = 1 }
            data["."] = 1 }
    {
      call = $0; sub(/\(.*/, "", call)
      args = $0; sub(/^[a-z_0-9]+\(/, "", args)
      path = ""
      if (match(args, /"[^"]*"/)) path = substr(args, RSTART + 1, RLENGTH - 2)
      fd = args; sub(/[,)].*/, "", fd)
      ret = $0; sub(/.*\) += /, "", ret); sub(/ .*/, "", ret)
      injected = index($0, "(INJECTED)") > 0
      if (!injected) {
        if (call == "openat" && ret ~ /^[0-9]+$/) {
          fdkind[ret] = (path in data) ? "data" : "aside"
          fdro[ret] = (args ~ /O_RDONLY/) ? 1 : 0
        }
        next
      }
      # The injected call.
      # The quoted text of an f*xattr call names the attribute: the file is its descriptor.
      if (path != "" && call != "read" && call != "write" && call !~ /^f(get|set|list|remove)xattr$/) kind = (path in data) ? "data" : "aside"
      else if (fd == "1") kind = (call == "write") ? "data" : "aside"  # the rows; fstat is stdio asking for a buffer size
      else if (fd ~ /^[0-9]+$/) kind = (fd in fdkind) ? fdkind[fd] : "aside"
      else kind = "aside"
      what = call
      if (call == "close" && (fd in fdro) && fdro[fd]) what = "close-readonly"
      if (call == "fcntl" && args ~ /F_GETFL|F_SETFL/) what = "fcntl-flags"
      # The look at the folder by its name, whether the one held open is still it: failed,
      # the folder is opened again, as for a file in another folder.
      if (call == "newfstatat" && fd == "AT_FDCWD" && path == ".") what = "folder-look"
      # The look at each name before the run, which finds the names of one file: failed,
      # the name is kept, and the run looks at it again.
      else if (call == "newfstatat" && fd == "AT_FDCWD") what = "name-look"
      print kind, what
      exit
    }' "$FL_WORK/strace.log"
}

runs=0 hits=0 data_hits=0 false_success=0 changed=0 leftovers=0 crashes=0 unnamed=0
declare -A exempt=()

# sweep CALL...: a clean run shows how often each call is made; then every N of
# each call fails with each error, over the files in $files.
sweep() {
  local calls=("$@") call total error n status kind what label states s f bad t
  prepare
  run_batch || fl_die "the clean run under strace failed: $(cat "$FL_WORK/stderr")"
  for f in "${files[@]}"; do
    [ "$(fl_state "$dir/$f" "$ref/${f%.html}.old" "$ref/${f%.html}.new")" = new ] || fl_die "the clean run did not make $f new"
  done
  declare -A count=()
  for call in "${calls[@]}"; do
    count[$call]=$(grep -cE "^$call\(" "$FL_WORK/strace.log")
  done
  summary=""
  for call in "${calls[@]}"; do summary+=" $call=${count[$call]}"; done
  fl_note "calls of a clean run of ${files[*]}:$summary"
  for call in "${calls[@]}"; do
    total=${count[$call]}
    [ "$total" -gt 0 ] || continue
    [ "$total" -le "$max_n" ] || total=$max_n
    for error in "${errors[@]}"; do
      for ((n = 1; n <= total; n++)); do
        prepare
        run_batch -e inject="$call:error=$error:when=$n"
        status=$?
        runs=$((runs + 1))
        grep -q '(INJECTED)' "$FL_WORK/strace.log" || continue
        hits=$((hits + 1))
        read -r kind what < <(injected_call)
        label="$call:$error:when=$n ($kind $what, exit $status)"
        [ "$kind" = data ] && data_hits=$((data_hits + 1))
        if [ "$status" -ge 128 ]; then
          crashes=$((crashes + 1))
          fl_bad "$label: the run crashed: $(tail -2 "$FL_WORK/stderr")"
        fi
        if [ "$status" -eq 0 ] && [ "$error" = EINTR ]; then
          exempt["retried EINTR"]=$((${exempt["retried EINTR"]:-0} + 1))
        elif [ "$status" -eq 0 ]; then
          case "$kind $what" in
            "data close-readonly" | "data fadvise64" | "data fcntl-flags" | "data sync_file_range" | \
            "data folder-look" | "data name-look" | aside\ *)
              exempt["$kind $what"]=$((${exempt["$kind $what"]:-0} + 1)) ;;
            *)
              false_success=$((false_success + 1))
              fl_bad "$label: the run reported success after the fault" ;;
          esac
        fi
        # The originals, in list order.
        states=""
        for f in "${files[@]}"; do
          s=$(fl_state "$dir/$f" "$ref/${f%.html}.old" "$ref/${f%.html}.new")
          if grep -F -- "$f: " "$FL_WORK/stderr" | grep -q 'nebol zmenen'; then
            # Told as left as it was: its own obstacle, wherever it stands in the list
            # (a call failed on one thread may fail again on another: strace counts
            # each thread's calls apart).
            case $s in
              new) s=renamed-though-reported ;;
              old) s=refused ;;
            esac
          fi
          states+=" $s"
        done
        bad=0
        case "$states" in *other* | *renamed-though-reported*) bad=1 ;; esac
        if [ "$status" -eq 0 ]; then
          case "$states" in *old*) bad=1 ;; esac
        elif [ "$status" -eq 3 ]; then
          case "$states" in *old*new*) bad=1 ;; esac
        fi
        if [ "$bad" -ne 0 ]; then
          changed=$((changed + 1))
          fl_bad "$label: files:$states; $(head -2 "$FL_WORK/stderr")"
        fi
        # A fault on the run's files: every message about a file starts with its name;
        # the others are the run's own, or name the folder whose fsync failed. (A fault
        # aside, in the loader or iconv, concerns no file.)
        [ "$kind" = data ] && while IFS= read -r line; do
          case "$line" in
            "V súboroch neboli vykonané žiadne zmeny." | "ossel-batch: "*) continue ;;
            "I/O error "*". Priečinok . sa nepodarilo zapísať na disk ("*) continue ;;
          esac
          named=0
          for f in "${files[@]}"; do [[ $line == "$f: "* ]] && named=1; done
          if [ "$named" -eq 0 ]; then
            unnamed=$((unnamed + 1))
            fl_bad "$label: a message that does not start with its file's name: $line"
          fi
        done <"$FL_WORK/stderr"
        # Temporary files: none, or the planted one as it was.
        for t in "$dir"/*'$$$'; do
          [ -e "$t" ] || continue
          if [ "$(basename "$t")" = 'c.html$$$' ] && cmp -s "$t" "$ref/stale"; then continue; fi
          leftovers=$((leftovers + 1))
          fl_bad "$label: temporary file $(basename "$t") left behind"
        done
      done
    done
  done
}

files=("${first_files[@]}")
sweep "${all_calls[@]}"
files=(e.html)
sweep fdatasync fsync renameat2 unlinkat close

echo "runs $runs, faults that hit $hits (on the run's files $data_hits)"
for k in "${!exempt[@]}"; do echo "  exit 0 after an exempt fault ($k): ${exempt[$k]}"; done
echo "FIGURE failing calls runs reporting success after a fault that hit: $false_success (of $hits hits, $data_hits on the run's files; errors ${errors[*]})"
echo "FIGURE failing calls originals changed: $changed"
echo "FIGURE failing calls temporary files left: $leftovers"
echo "FIGURE failing calls crashes: $crashes"
echo "FIGURE failing calls messages without their file's name: $unnamed"
[ "$data_hits" -gt 0 ] || fl_bad "no fault hit the run's files"
fl_finish

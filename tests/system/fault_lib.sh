# Shared steps of the fault tests of the batch run (power cut, kill, full disk,
# failing system calls, protected files, kept metadata, planted temporary names).
# Source it from a *_test.sh. Every test runs ossel-batch on real files and
# compares them byte for byte with their old and new texts, which are made here
# independently of the program: the old text has LF (or CR LF) line ends, a last
# line without one and the word "foo" in some lines; the new text is the same
# with "bar" for "foo" and CR LF after every line, as
# `ossel-batch --replace foo bar` must write it (with or without
# `--tag HTML 'lang="sk"'`, which changes no line of these files but makes the
# run take every line through the rules, where otherwise lines without "foo" go
# through in blocks).
#
# Exit code 77 means skipped, with the reason printed.

set -uo pipefail

FL_BUILD_DIR=${OSSEL_BUILD_DIR:-}
FL_SOURCE_DIR=${OSSEL_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
FL_BATCH=""
FL_WORK=""
FL_MOUNTS=()   # mounted by the test, unmounted in reverse order at the end
FL_LOOPS=()    # loop devices set up by the test
FL_CLEANUPS=() # further commands run at the end
FL_FAILURES=0

fl_skip() { echo "SKIP: $*"; exit 77; }
fl_note() { echo "-- $*"; }
# Records a failed check and goes on, so that a table shows all its failures.
fl_bad() { echo "FAIL: $*" >&2; FL_FAILURES=$((FL_FAILURES + 1)); }
fl_die() { echo "FAIL: $*" >&2; exit 1; }

fl_cleanup() {
  local i
  for ((i = ${#FL_CLEANUPS[@]} - 1; i >= 0; i--)); do eval "${FL_CLEANUPS[i]}" >/dev/null 2>&1; done
  for ((i = ${#FL_MOUNTS[@]} - 1; i >= 0; i--)); do
    umount "${FL_MOUNTS[i]}" 2>/dev/null || umount -l "${FL_MOUNTS[i]}" 2>/dev/null
  done
  for ((i = ${#FL_LOOPS[@]} - 1; i >= 0; i--)); do losetup -d "${FL_LOOPS[i]}" 2>/dev/null; done
  if [ -n "$FL_WORK" ] && [ -d "$FL_WORK" ]; then
    chattr -R -i -a "$FL_WORK" 2>/dev/null
    rm -rf --one-file-system "$FL_WORK"
  fi
}

# Finds ossel-batch, makes the test's work folder and arranges the cleanup.
fl_start() {
  [ -n "$FL_BUILD_DIR" ] || fl_skip "OSSEL_BUILD_DIR is not set (run the test through ctest)"
  FL_BATCH="$FL_BUILD_DIR/ossel-batch"
  [ -x "$FL_BATCH" ] || fl_skip "$FL_BATCH was not built"
  FL_WORK=$(mktemp -d "${TMPDIR:-/tmp}/ossel-fault.XXXXXX") || fl_die "no work folder"
  trap fl_cleanup EXIT
  trap 'exit 130' INT TERM
}

fl_need_root() {
  [ "$(id -u)" -eq 0 ] || fl_skip "$* needs root"
}

# The path of a helper program from tests/tools, built with the tests.
fl_tool() {
  local path="$FL_BUILD_DIR/tests/tools/$1"
  [ -e "$path" ] || fl_skip "$path was not built"
  echo "$path"
}

# Mounts a tmpfs with OPTIONS on DIR (made if needed); skips when it cannot.
fl_mount_tmpfs() {
  local dir=$1 options=$2
  mkdir -p "$dir"
  mount -t tmpfs -o "$options" ossel-test "$dir" 2>/dev/null || return 1
  FL_MOUNTS+=("$dir")
}

fl_unmount() {
  local dir=$1 i
  umount "$dir" || return 1
  for i in "${!FL_MOUNTS[@]}"; do
    [ "${FL_MOUNTS[i]}" = "$dir" ] && unset 'FL_MOUNTS[i]'
  done
  FL_MOUNTS=("${FL_MOUNTS[@]}")
}

# fl_make_set DIR REF COUNT MINLINES MAXLINES SEED
# Makes COUNT files DIR/f0001.html ... with MINLINES..MAXLINES lines each (about
# 50 bytes a line, "foo" in about a third of them; every third file has CR LF
# line ends already), and in REF their old and new texts (NAME.old, NAME.new)
# and REF/hashes ("NAME OLDMD5 NEWMD5" a line).
fl_make_set() {
  local dir=$1 ref=$2 count=$3 min=$4 max=$5 seed=$6
  mkdir -p "$dir" "$ref"
  awk -v dir="$dir" -v ref="$ref" -v count="$count" -v min="$min" -v max="$max" -v seed="$seed" '
    BEGIN {
      srand(seed)
      for (i = 1; i <= count; i++) {
        name = sprintf("f%04d.html", i)
        n = min + int(rand() * (max - min + 1))
        old = dir "/" name; new = ref "/" name ".new"
        end = (i % 3 == 0) ? "\r\n" : "\n"
        for (j = 1; j <= n; j++) {
          if (rand() < 0.35)
            text = sprintf("<p>file %d line %d: foo and %d more foo</p>", i, j, int(rand() * 1000000))
          else
            text = sprintf("<p>file %d line %d: plain, %d</p>", i, j, int(rand() * 1000000))
          # The old text: the last line without a line end.
          printf "%s%s", text, (j < n ? end : "") > old
          gsub(/foo/, "bar", text)
          printf "%s\r\n", text > new
        }
        close(old); close(new)
      }
    }' || fl_die "cannot make the files"
  local f
  for f in "$dir"/f*.html; do cp -p "$f" "$ref/$(basename "$f").old"; done
  fl_hash_set "$ref"
}

# Writes REF/hashes from the REF/NAME.old and REF/NAME.new files.
fl_hash_set() {
  local ref=$1
  (cd "$ref" && md5sum -- *.old *.new) | awk '
    { name = $2; sub(/\.(old|new)$/, "", name)
      if ($2 ~ /\.old$/) old[name] = $1; else new[name] = $1; names[name] = 1 }
    END { for (n in names) print n, old[n], new[n] }' | sort >"$ref/hashes"
}

# fl_classify DIR REF: prints "OLD NEW OTHER" (counts of the files of REF/hashes
# that are their whole old text, their whole new text, or anything else: a
# missing, partial, empty or mixed file); the first names of the others go to
# stderr.
fl_classify() {
  local dir=$1 ref=$2
  (cd "$dir" && find . -maxdepth 1 -name 'f*.html' -type f -printf '%f\0' | xargs -0 -r md5sum --) |
    awk -v hashes="$ref/hashes" '
      BEGIN { while ((getline line < hashes) > 0) { split(line, f, " "); old[f[1]] = f[2]; new[f[1]] = f[3]; total++ } }
      { seen[$2] = $1 }
      END {
        for (n in old) {
          if (!(n in seen)) { other++; if (other <= 5) print "  missing: " n > "/dev/stderr" }
          else if (seen[n] == old[n]) o++
          else if (seen[n] == new[n]) w++
          else { other++; if (other <= 5) print "  neither old nor new: " n > "/dev/stderr" }
        }
        if (other > 5) print "  ... and " (other - 5) " more" > "/dev/stderr"
        printf "%d %d %d\n", o, w, other
      }'
}

# Counts the temporary files ("*$$$") left in DIR.
fl_count_temps() {
  find "$1" -maxdepth 1 -name '*$$$' | wc -l
}

# The state of one file against its old and new texts: old, new or other.
fl_state() {
  local file=$1 old=$2 new=$3
  if [ ! -f "$file" ]; then echo other
  elif cmp -s "$file" "$old"; then echo old
  elif cmp -s "$file" "$new"; then echo new
  else echo other
  fi
}

# fl_make_one FILE REF_PREFIX LINES: one file with its REF_PREFIX.old and .new.
fl_make_one() {
  local file=$1 prefix=$2 lines=${3:-3}
  awk -v file="$file" -v new="$prefix.new" -v n="$lines" -v name="$(basename "$file")" '
    BEGIN {
      printf "" > file; printf "" > new
      for (j = 1; j <= n; j++) {
        text = "<p>line " j " of " name ": foo</p>"
        printf "%s%s", text, (j < n ? "\n" : "") > file
        gsub(/foo/, "bar", text)
        printf "%s\r\n", text > new
      }
    }' || fl_die "cannot make $file"
  cp -p "$file" "$prefix.old"
}

# Other users. The tests act as other users by numeric ids that no account
# needs to have (setpriv drops root's capabilities with the change of id):
# FL_UID_A and FL_UID_B are two other users, FL_GID_S a group they share.
FL_UID_A=4321 FL_UID_B=4322 FL_GID_S=4330

# fl_as UID GID[,GID...] COMMAND...: runs COMMAND as user UID whose primary
# group is the first GID and who is a member of all of them.
fl_as() {
  local uid=$1 gids=$2
  shift 2
  setpriv --reuid="$uid" --regid="${gids%%,*}" --groups="$gids" -- "$@"
}

# fl_others_check: whether this test can act as other users, for tests whose cases
# with other users are skipped one by one: sets FL_OTHERS (1 or 0) and, when 0,
# FL_OTHERS_REASON.
fl_others_check() {
  FL_OTHERS=1 FL_OTHERS_REASON=""
  if [ "$(id -u)" -ne 0 ]; then
    FL_OTHERS=0 FL_OTHERS_REASON="acting as other users needs root"
  elif ! command -v setpriv >/dev/null 2>&1; then
    FL_OTHERS=0 FL_OTHERS_REASON="setpriv is not installed (util-linux)"
  fi
}

# Lets other users reach the test's work folder and run a copy of ossel-batch
# ($FL_WORK/bin/ossel-batch, set as FL_BATCH), wherever the build lies.
fl_share_work() {
  command -v setpriv >/dev/null 2>&1 || fl_skip "setpriv is not installed (util-linux)"
  chmod 0755 "$FL_WORK" || fl_die "cannot open the work folder to other users"
  mkdir -p "$FL_WORK/bin" && cp "$FL_BATCH" "$FL_WORK/bin/ossel-batch" &&
    chmod 0755 "$FL_WORK/bin" "$FL_WORK/bin/ossel-batch" || fl_die "cannot copy ossel-batch"
  FL_BATCH="$FL_WORK/bin/ossel-batch"
  fl_as "$FL_UID_A" "$FL_UID_A" "$FL_BATCH" --help >/dev/null 2>&1 ||
    fl_skip "another user cannot run $FL_BATCH"
}

# fl_xattr_dir DIR: makes DIR, on a file system with POSIX ACLs and user.*
# extended attributes: the work folder's own when it has them, else an ext4
# image mounted there. Returns 1 with the reason in FL_XATTR_REASON when neither
# works. Call it directly, not in $(...): the mount must reach the cleanup.
FL_XATTR_REASON=""
fl_xattr_probe() {
  local probe="$1/.probe"
  : >"$probe" && setfacl -m u:"$FL_UID_A":r "$probe" 2>/dev/null &&
    setfattr -n user.ossel -v 1 "$probe" 2>/dev/null
  local ok=$?
  rm -f "$probe"
  return $ok
}
fl_xattr_dir() {
  local dir=$1
  if ! command -v setfacl >/dev/null 2>&1 || ! command -v setfattr >/dev/null 2>&1; then
    FL_XATTR_REASON="setfacl or setfattr is not installed (acl, attr)"
    return 1
  fi
  mkdir -p "$dir"
  fl_xattr_probe "$dir" && return 0
  if [ "$(id -u)" -ne 0 ]; then
    FL_XATTR_REASON="the work folder has no ACLs or user attributes, and mounting needs root"
    return 1
  fi
  if ! command -v mkfs.ext4 >/dev/null 2>&1; then
    FL_XATTR_REASON="mkfs.ext4 is not installed (e2fsprogs)"
    return 1
  fi
  local image="$FL_WORK/xattr.img"
  if ! truncate -s 64m "$image" || ! mkfs.ext4 -q -F "$image" >/dev/null 2>&1; then
    FL_XATTR_REASON="cannot make an ext4 image"
    return 1
  fi
  if ! mount -o loop,acl,user_xattr "$image" "$dir" 2>/dev/null; then
    FL_XATTR_REASON="cannot mount an ext4 image (no loop device?)"
    return 1
  fi
  FL_MOUNTS+=("$dir")
  fl_xattr_probe "$dir" && return 0
  FL_XATTR_REASON="even the ext4 image takes no ACLs or user attributes"
  return 1
}

# The access ACL and the extended attributes of a path, as one text to compare.
fl_acl_text() {
  getfacl -cp "$1" 2>/dev/null | sort
  getfattr -d -m '^user\.' --absolute-names "$1" 2>/dev/null | grep -v '^#' | sort
}

# Ends the test: exit 1 when a check failed.
fl_finish() {
  if [ "$FL_FAILURES" -ne 0 ]; then
    echo "FAIL: $FL_FAILURES check(s) failed" >&2
    exit 1
  fi
  echo "PASS"
  exit 0
}

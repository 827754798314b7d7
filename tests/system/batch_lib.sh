# Shared by the script tests of ossel-batch's command line: the program, a work folder
# (removed at the end) and the checks of a run's status, outputs and files.
#   source "$(dirname "$0")/batch_lib.sh" NAME   (NAME names the work folder)

exe=${OSSEL_BUILD_DIR:?run through ctest, or set OSSEL_BUILD_DIR}/ossel-batch
[ -x "$exe" ] || { echo "SKIP: $exe was not built"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/${1:-ossel-batch-test}.XXXXXX")
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run STATUS STDOUT STDERR ARG...: runs ossel-batch; its exit status and both outputs
# (printf formats, so bytes can be written with escapes) must be exactly these.
run() {
  local status=$1 out=$2 err=$3; shift 3
  "$exe" "$@" > out.txt 2> err.txt
  local got=$?
  [ "$got" -eq "$status" ] || fail "ossel-batch $*: exit status $got, expected $status"
  printf -- "$out" > want-out.txt
  printf -- "$err" > want-err.txt
  cmp -s out.txt want-out.txt || fail "ossel-batch $*: standard output $(od -c out.txt | head -5)"
  cmp -s err.txt want-err.txt || fail "ossel-batch $*: standard error: $(od -c err.txt | head -5)"
}
# file NAME BYTES: writes the file (printf format).
file() { printf -- "$2" > "$1"; }
# same NAME BYTES: the file holds exactly these bytes.
same() {
  printf -- "$2" > want.bin
  cmp -s "$1" want.bin || fail "$1 holds $(od -c "$1" | head -5)"
}

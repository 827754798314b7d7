#!/usr/bin/env bash
# Times ossel-batch on one large HTML-like Windows-1250 file beside a durable copy of the
# same bytes (dd conv=fsync: what writing the file anew costs at the least), in alternating
# rounds, for four cases: a replace with few hits, a replace that changes a third of the
# lines, all three rules, and a replace that changes every line (its report, on standard
# output, is then about 2.5 times the file). Prints the median wall times and the ratio
# ossel-batch/copy of each case, with its target, and the peak memory of ossel-batch.
#
# Each round also times a durable copy that takes the old file's place the way ossel-batch's
# new text does (dd conv=fsync to a new name, then mv over a copy of the file): it pays for
# freeing the old file's blocks too, which the plain copy does not. Where the file system is
# mounted with `discard`, that is a synchronous discard of the whole old file. Its ratio is
# printed beside the target's, for reading the figures; the targets are the plain copy's.
#
# Each round also times ossel-batch with its report sent to a regular file (report.txt on
# the same disk) and into a pipe (| cat > /dev/null) instead of /dev/null, and prints the
# ratios file/devnull and pipe/devnull.
#
#   bench/batch_vs_copy.sh [BUILD_DIR] [ROUNDS]
#
# Environment: OSSEL_BENCH_MIB (file size, default 200), OSSEL_BENCH_DIR (where the files
# are made, default /var/tmp: a disk, so that an fsync costs what it costs).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_lib.sh"
build=${1:-${OSSEL_BUILD_DIR:-$here/../build}}
rounds=${2:-5}
mib=${OSSEL_BENCH_MIB:-200}
exe=$(cd "$build" && pwd)/ossel-batch
[ -x "$exe" ] || { echo "batch_vs_copy: no $exe (build it first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "batch_vs_copy: GNU time is missing (Debian package time)" >&2; exit 1; }

dir=$(mktemp -d "${OSSEL_BENCH_DIR:-/var/tmp}/ossel-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT

perl "$here/make_html_1250.pl" "$mib" > "$dir/original.html"
# The same text with " x" at the end of every line, for the case that changes every line.
LC_ALL=C sed 's/\r$/ x\r/' "$dir/original.html" > "$dir/every.html"
echo "file: $(stat -c %s "$dir/original.html") bytes, $(wc -l < "$dir/original.html") lines, Windows-1250, CR LF"
echo "ossel-batch: $exe"
echo "file system: $(findmnt -n -o FSTYPE,OPTIONS -T "$dir" 2>/dev/null || echo unknown)"


# run_kind KIND SOURCE RULES...: one timed command of a round on fresh files, its seconds:
# ours (ossel-batch with RULES on a copy of SOURCE, rows to /dev/null), file (the same, rows
# to report.txt beside it), pipe (the same, rows through a pipe), copy (dd conv=fsync of
# SOURCE) or place (the copy that takes the old file's place). Each command starts with no
# dirty pages of the others still being written back.
run_kind() {
  local kind=$1 source=$2; shift 2
  case $kind in
    ours | file | pipe)
      cp "$dir/$source" "$dir/ours.html"
      rm -f "$dir/report.txt"
      sync
      case $kind in
        ours) timed "$dir/ours.time" "$exe" "$@" -- "$dir/ours.html" ;;
        file) timed_to "$dir/report.txt" "$dir/ours.time" "$exe" "$@" -- "$dir/ours.html" ;;
        pipe) timed_to "|" "$dir/ours.time" "$exe" "$@" -- "$dir/ours.html" ;;
      esac ;;
    copy)
      rm -f "$dir/copy.html"
      sync
      timed "$dir/copy.time" dd if="$dir/$source" of="$dir/copy.html" bs=1M conv=fsync status=none ;;
    place)
      cp "$dir/$source" "$dir/place.html"
      rm -f "$dir/place.new"
      sync
      timed "$dir/place.time" sh -c 'dd if="$1" of="$2" bs=1M conv=fsync status=none && mv -f "$2" "$3"' \
        sh "$dir/$source" "$dir/place.new" "$dir/place.html" ;;
  esac
}

# bench_case TITLE SOURCE TARGET RULES...: ossel-batch with RULES on a copy of SOURCE, its
# rows to /dev/null, to a file and to a pipe, beside dd conv=fsync of SOURCE, in an order
# that turns by one each round; TARGET is the ratio ossel-batch/copy to stay within, and
# a report to a file or a pipe is to cost at most 1.3 times the one to /dev/null.
maxpeak=0
bench_case() {
  local title=$1 source=$2 target=$3; shift 3
  local kinds=(ours file pipe copy place) r i kind p report=0
  local -A secs=()
  for ((r = 1; r <= rounds; r++)); do
    for ((i = 0; i < ${#kinds[@]}; i++)); do
      kind=${kinds[(r - 1 + i) % ${#kinds[@]}]}
      secs[$kind]+=" $(run_kind "$kind" "$source" "$@")"
      case $kind in
        ours | file | pipe)
          p=$(peak_kib "$dir/ours.time")
          ((p > maxpeak)) && maxpeak=$p ;;
      esac
      if [ "$kind" = file ]; then report=$(stat -c %s "$dir/report.txt"); fi
    done
  done
  # shellcheck disable=SC2086 # the lists are numbers split on purpose
  awk -v t="$title" -v o="$(median ${secs[ours]})" -v c="$(median ${secs[copy]})" \
      -v i="$(median ${secs[place]})" -v f="$(median ${secs[file]})" -v p="$(median ${secs[pipe]})" \
      -v target="$target" -v report="$report" 'BEGIN {
    printf "%-34s ossel-batch %.3f s, copy %.3f s, ratio %.2fx (target <= %.1fx); copy in place %.3f s, ratio %.2fx\n", t ":", o, c, o / c, target, i, o / i
    printf "%-34s to a file %.3f s, ratio file/devnull %.2fx (target <= 1.3x); to a pipe %.3f s, ratio pipe/devnull %.2fx (target <= 1.3x); report %.1f MB\n", "", f, f / o, p, p / o, report / 1e6
  }'
}

bench_case "replace, few hits" original.html 1.3 --replace 'strana999.html' 'strana-999.html'
bench_case "replace, a third of the lines" original.html 1.3 --replace 'class="odsek"' 'class="text"'
bench_case "all three rules" original.html 1.3 --replace 'class="odsek"' 'class="text"' --spaces --tag HTML 'lang="sk"'
bench_case "replace, every line" every.html 2.0 --replace ' x' ' y'
awk -v p="$maxpeak" 'BEGIN { printf "ossel-batch peak memory: %.1f MiB (target < 16 MiB)\n", p / 1024 }'

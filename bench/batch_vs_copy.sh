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


# bench_case TITLE SOURCE TARGET RULES...: ossel-batch with RULES on a copy of SOURCE beside
# dd conv=fsync of SOURCE, alternating; TARGET is the ratio ossel-batch/copy to stay within.
maxpeak=0
bench_case() {
  local title=$1 source=$2 target=$3; shift 3
  local ours=() copies=() places=() r a b c p
  for ((r = 1; r <= rounds; r++)); do
    cp "$dir/$source" "$dir/ours.html"
    cp "$dir/$source" "$dir/place.html"
    rm -f "$dir/copy.html" "$dir/place.new"
    # Each command starts with no dirty pages of the others still being written back.
    run_ours() { sync; timed "$dir/ours.time" "$exe" "$@" -- "$dir/ours.html"; }
    run_copy() { sync; timed "$dir/copy.time" dd if="$dir/$source" of="$dir/copy.html" bs=1M conv=fsync status=none; }
    run_place() {
      sync
      timed "$dir/place.time" sh -c 'dd if="$1" of="$2" bs=1M conv=fsync status=none && mv -f "$2" "$3"' \
        sh "$dir/$source" "$dir/place.new" "$dir/place.html"
    }
    case $((r % 3)) in
      1) a=$(run_ours "$@"); b=$(run_copy); c=$(run_place) ;;
      2) b=$(run_copy); c=$(run_place); a=$(run_ours "$@") ;;
      0) c=$(run_place); a=$(run_ours "$@"); b=$(run_copy) ;;
    esac
    p=$(peak_kib "$dir/ours.time")
    ((p > maxpeak)) && maxpeak=$p
    ours+=("$a") copies+=("$b") places+=("$c")
  done
  awk -v t="$title" -v o="$(median "${ours[@]}")" -v c="$(median "${copies[@]}")" \
      -v i="$(median "${places[@]}")" -v target="$target" 'BEGIN {
    printf "%-34s ossel-batch %.3f s, copy %.3f s, ratio %.2fx (target <= %.1fx); copy in place %.3f s, ratio %.2fx\n", t ":", o, c, o / c, target, i, o / i
  }'
}

bench_case "replace, few hits" original.html 1.3 --replace 'strana999.html' 'strana-999.html'
bench_case "replace, a third of the lines" original.html 1.3 --replace 'class="odsek"' 'class="text"'
bench_case "all three rules" original.html 1.3 --replace 'class="odsek"' 'class="text"' --spaces --tag HTML 'lang="sk"'
bench_case "replace, every line" every.html 2.0 --replace ' x' ' y'
awk -v p="$maxpeak" 'BEGIN { printf "ossel-batch peak memory: %.1f MiB (target < 16 MiB)\n", p / 1024 }'

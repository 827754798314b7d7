#!/usr/bin/env bash
# Times ossel-batch on one large HTML-like Windows-1250 file beside a durable copy of the
# same bytes (dd conv=fsync: what writing the file anew costs at the least), in alternating
# rounds, for four cases: a replace with few hits, a replace that changes a third of the
# lines, all three rules, and a replace that changes every line (its report, on standard
# output, is then about 2.5 times the file). Prints the median wall times and the ratio
# ossel-batch/copy of each case, with its target, and the peak memory of ossel-batch.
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


# bench_case TITLE SOURCE TARGET RULES...: ossel-batch with RULES on a copy of SOURCE beside
# dd conv=fsync of SOURCE, alternating; TARGET is the ratio ossel-batch/copy to stay within.
maxpeak=0
bench_case() {
  local title=$1 source=$2 target=$3; shift 3
  local ours=() copies=() r a b p
  for ((r = 1; r <= rounds; r++)); do
    cp "$dir/$source" "$dir/ours.html"
    rm -f "$dir/copy.html"
    # Each command starts with no dirty pages of the other one still being written back.
    run_ours() { sync; timed "$dir/ours.time" "$exe" "$@" -- "$dir/ours.html"; }
    run_copy() { sync; timed "$dir/copy.time" dd if="$dir/$source" of="$dir/copy.html" bs=1M conv=fsync status=none; }
    if ((r % 2)); then a=$(run_ours "$@"); b=$(run_copy); else b=$(run_copy); a=$(run_ours "$@"); fi
    p=$(peak_kib "$dir/ours.time")
    ((p > maxpeak)) && maxpeak=$p
    ours+=("$a") copies+=("$b")
  done
  awk -v t="$title" -v o="$(median "${ours[@]}")" -v c="$(median "${copies[@]}")" -v target="$target" 'BEGIN {
    printf "%-34s ossel-batch %.3f s, copy %.3f s, ratio %.2fx (target <= %.1fx)\n", t ":", o, c, o / c, target
  }'
}

bench_case "replace, few hits" original.html 1.3 --replace 'strana999.html' 'strana-999.html'
bench_case "replace, a third of the lines" original.html 1.3 --replace 'class="odsek"' 'class="text"'
bench_case "all three rules" original.html 1.3 --replace 'class="odsek"' 'class="text"' --spaces --tag HTML 'lang="sk"'
bench_case "replace, every line" every.html 2.0 --replace ' x' ' y'
awk -v p="$maxpeak" 'BEGIN { printf "ossel-batch peak memory: %.1f MiB (target < 16 MiB)\n", p / 1024 }'

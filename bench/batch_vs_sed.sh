#!/usr/bin/env bash
# Times ossel-batch --replace beside GNU sed -i doing the same literal replacement on a copy
# of one large HTML-like file, in alternating rounds, and prints the median wall times, their
# ratio and the peak memory of ossel-batch (GNU time -v). The file is timed in two forms: in
# Windows-1250, and the same text in UTF-8 (which ossel-batch reads through whole to decide
# its encoding before rewriting it). Each round also times the same ossel-batch command
# with --dry-run, which only reads, beside the run that writes.
#
#   bench/batch_vs_sed.sh [BUILD_DIR] [ROUNDS]
#
# Environment: OSSEL_BENCH_MIB (file size, default 200), OSSEL_BENCH_DIR (where the files
# are made, default /var/tmp: a disk, so that ossel-batch's fsync costs what it costs).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_lib.sh"
build=${1:-${OSSEL_BUILD_DIR:-$here/../build}}
rounds=${2:-5}
mib=${OSSEL_BENCH_MIB:-200}
exe=$build/ossel-batch
[ -x "$exe" ] || { echo "batch_vs_sed: no $exe (build it first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "batch_vs_sed: GNU time is missing (Debian package time)" >&2; exit 1; }

dir=$(mktemp -d "${OSSEL_BENCH_DIR:-/var/tmp}/ossel-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT

search='class="odsek"'
replacement='class="text"'
perl "$here/make_html_1250.pl" "$mib" > "$dir/form-1250.html"
iconv -f CP1250 -t UTF-8 "$dir/form-1250.html" > "$dir/form-utf8.html"
echo "ossel-batch: $exe"


# Runs the rounds on one form of the file and prints its figures; the ratio goes into
# the variable ratio_$1.
bench_form() {
  local form=$1 label=$2
  local original=$dir/form-$form.html
  local size lines
  size=$(stat -c %s "$original")
  lines=$(wc -l < "$original")
  echo "file ($label): $size bytes, $lines lines, CR LF; replacing $search by $replacement"
  local ours=() theirs=() peaks=() dry=() a b d p r
  for ((r = 1; r <= rounds; r++)); do
    cp "$original" "$dir/ours.html"
    cp "$original" "$dir/sed.html"
    # Each command starts with no dirty pages of the other one still being written back.
    run_ours() { sync; timed "$dir/ours.time" "$exe" --replace "$search" "$replacement" -- "$dir/ours.html"; }
    run_sed() { sync; LC_ALL=C timed "$dir/sed.time" sed -i "s/$search/$replacement/g" "$dir/sed.html"; }
    if ((r % 2)); then a=$(run_ours); b=$(run_sed); else b=$(run_sed); a=$(run_ours); fi
    cmp -s "$dir/ours.html" "$dir/sed.html" || { echo "batch_vs_sed: results differ ($label)" >&2; exit 1; }
    p=$(peak_kib "$dir/ours.time")
    cp "$original" "$dir/dry.html"
    sync
    d=$(timed "$dir/dry.time" "$exe" --dry-run --replace "$search" "$replacement" -- "$dir/dry.html")
    cmp -s "$dir/dry.html" "$original" || { echo "batch_vs_sed: --dry-run wrote ($label)" >&2; exit 1; }
    ours+=("$a"); theirs+=("$b"); peaks+=("$p"); dry+=("$d")
    echo "round $r: ossel-batch ${a} s (peak ${p} KiB), sed -i ${b} s, ossel-batch --dry-run ${d} s"
  done
  local mo ms md maxpeak
  mo=$(median "${ours[@]}"); ms=$(median "${theirs[@]}"); md=$(median "${dry[@]}")
  maxpeak=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)
  awk -v o="$mo" -v s="$ms" -v d="$md" -v p="$maxpeak" -v size="$size" 'BEGIN {
    printf "median wall time: ossel-batch %.3f s (%.0f MiB/s), sed -i %.3f s (%.0f MiB/s)\n", o, size / 1048576 / o, s, size / 1048576 / s
    printf "ratio sed/ossel-batch: %.2fx (target >= 3x)\n", s / o
    printf "ossel-batch peak memory: %.1f MiB (target < 16 MiB)\n", p / 1024
    printf "ossel-batch --dry-run: %.3f s; writing run / dry run: %.2fx (target >= 3x)\n", d, o / d
  }'
  printf -v "ratio_$form" '%s' "$(awk -v o="$mo" -v s="$ms" 'BEGIN { printf "%.2f", s / o }')"
}

bench_form 1250 Windows-1250
bench_form utf8 UTF-8
echo "ratios sed/ossel-batch: Windows-1250 ${ratio_1250}x, UTF-8 ${ratio_utf8}x"

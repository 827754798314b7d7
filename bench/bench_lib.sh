# Shared by the benchmark scripts: timing one command, its peak memory, and medians.

# Seconds of wall time of one command (its standard output dropped), its GNU time report
# in the file $1.
timed() {
  local timefile=$1; shift
  local t0 t1
  t0=$EPOCHREALTIME
  /usr/bin/time -v -o "$timefile" "$@" > /dev/null
  t1=$EPOCHREALTIME
  echo "$t0 $t1" | awk '{ printf "%.3f", $2 - $1 }'
}
# The peak resident set in KiB that a GNU time report of timed gives.
peak_kib() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

#!/usr/bin/env bash
# Builds the line reader's libFuzzer target with clang (fuzzer, address and
# undefined-behaviour sanitizers) and runs it for a fixed time.
#
#   tests/fuzz/run_line_reader_fuzz.sh [SECONDS] [OUTPUT_DIR]
#
# SECONDS defaults to 30 (OSSEL_FUZZ_SECONDS overrides it; give e.g. 1800 for a
# long run by hand). OUTPUT_DIR (default: $OSSEL_BUILD_DIR/fuzz, else
# /tmp/ossel-fuzz) keeps the binary, the grown corpus and any crash input, so a
# later run goes on from the corpus. A crash input is replayed with
#   OUTPUT_DIR/line_reader_fuzz CRASH_FILE
# Prints FIGURE lines; exit 0 when no crash or mismatch was found, 1 when one
# was, 77 when clang or its fuzzer runtime is missing.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=${OSSEL_SOURCE_DIR:-$(cd "$here/../.." && pwd)}
seconds=${1:-${OSSEL_FUZZ_SECONDS:-30}}
out=${2:-${OSSEL_BUILD_DIR:+$OSSEL_BUILD_DIR/fuzz}}
out=${out:-/tmp/ossel-fuzz}

clang=""
for c in clang++-14 clang++; do
  if command -v "$c" >/dev/null 2>&1; then clang=$c; break; fi
done
if [ -z "$clang" ]; then
  echo "SKIP: clang++ is not installed (the setup installs clang and libclang-rt-14-dev)"
  exit 77
fi

mkdir -p "$out/corpus" "$out/artifacts"
binary="$out/line_reader_fuzz"
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$source_dir/src")
sources=("$here/LineReader_fuzz.cpp"
         "$source_dir/src/platform/LineReader.cpp" "$source_dir/src/platform/IoBuffer.cpp"
         "$source_dir/src/platform/IoFailure.cpp")
if ! "$clang" "${flags[@]}" "${sources[@]}" -o "$binary" 2>"$out/build.log"; then
  if grep -q "libclang_rt.fuzzer\|cannot find.*fuzzer" "$out/build.log"; then
    echo "SKIP: clang's fuzzer runtime is missing (install libclang-rt-14-dev)"
    exit 77
  fi
  cat "$out/build.log" >&2
  echo "FAIL: the fuzz target did not build" >&2
  exit 1
fi

# Seeds: the cases of the line format (control bytes first: buffer size, mode).
seed() { printf "$2" >"$out/corpus/seed-$1"; }
seed empty '\x05\x00'
seed eof-mark '\x03\x08\x1a'
seed crlf '\x02\x10ab\r\ncd\r\n'
seed bare-lf '\x01\x11ab\ncd\nef'
seed lone-cr '\x04\x1a\rab\rcd\r'
seed inner-26 '\x03\x03a\x1ab\n\x1a\x1a'
seed cr-at-refill '\x03\x01abc\r\nd\r\r\n\r'
seed long-line '\x02\x02<p>a long line that spans many buffers of the reader</p>\r\n\x00\xff\n'
seed throws '\x07\x25one\ntwo\r\nthree'
seed blocks '\x09\x40a\r\nb\nc\r\r\nd\x1a\n\x1a'
seed blocks-first '\x05\x98ab\ncd\r\nef\n\ngh'

log="$out/fuzz.log"
rm -f "$out"/artifacts/crash-* "$out"/artifacts/leak-* "$out"/artifacts/timeout-*
echo "-- fuzzing the line reader for ${seconds}s ($binary)"
# A small quarantine keeps the memory of long runs down (each reader's buffer is
# a page-aligned allocation).
ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=32} \
"$binary" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 -timeout=10 \
  -artifact_prefix="$out/artifacts/" "$out/corpus" >"$log" 2>&1
status=$?

crashes=$(find "$out/artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \) | wc -l)
mismatches=$(grep -c '^MISMATCH:' "$log")
execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
grep -E '^(MISMATCH|==[0-9]+==ERROR|SUMMARY)' "$log" | head -20
tail -3 "$log"
echo "FIGURE fuzz line reader crashes: $crashes"
echo "FIGURE fuzz line reader mismatches: $mismatches"
echo "FIGURE fuzz line reader execs/s: ${rate:-unknown} (${execs:-?} runs in ${seconds}s)"
if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ] || [ "$mismatches" -ne 0 ]; then
  echo "FAIL: the fuzzer stopped with status $status; see $log and $out/artifacts" >&2
  exit 1
fi
if [ -z "$execs" ] || [ "$execs" -eq 0 ]; then
  echo "FAIL: the fuzzer ran no input; see $log" >&2
  exit 1
fi
exit 0

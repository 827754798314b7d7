#!/usr/bin/env bash
# Sets up the machine, builds the project and runs every test.
#
#   scripts/test.sh            build/: the build and every test
#   scripts/test.sh --checked  the same, then the core tests and ossel-batch's own tests
#                              again in builds of their own: build-asan/ (AddressSanitizer
#                              and UndefinedBehaviorSanitizer), build-tsan/ (ThreadSanitizer)
#                              and build-nosse2/ (the portable paths instead of the SSE2
#                              ones); these keep their asserts
#   scripts/test.sh --ci       --checked with warnings as errors, after a check that every
#                              source is laid out as .clang-format says (what .ci/run runs)
#
# Prints the seconds each part took. Non-zero when any build or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case "$mode" in
  "" | --checked | --ci) ;;
  *) echo "usage: scripts/test.sh [--checked | --ci]" >&2; exit 2 ;;
esac
werror=OFF
[ "$mode" = --ci ] && werror=ON
jobs=$(nproc)

# Seconds since the part began.
part_start() { part_t0=$SECONDS; }
part_end() { echo "test.sh: $1 took $((SECONDS - part_t0)) s"; }

scripts/setup.sh
[ "$mode" = --ci ] && scripts/format.sh --check
part_start
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSSEL_WERROR=$werror >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure --timeout 1200 -j"$jobs")
part_end "build/ and every test"
[ -z "$mode" ] && exit 0

# checked NAME OPTIMIZATION CMAKE-OPTIONS... : a build of the core, ossel-batch and their
# tests in build-NAME/, asserts on (no NDEBUG), whose core tests and ossel-batch's tests
# (its rows are written by a thread of their own, escaped on SSE2 or portable paths) then
# run.
checked() {
  local name=$1 opt=$2; shift 2
  local dir=build-$name
  part_start
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$opt -g" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$opt -g" \
    -DOSSEL_BUILD_GUI=OFF -DOSSEL_BUILD_BENCH=OFF -DOSSEL_WERROR=$werror "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure --timeout 600 -j"$jobs" -L core)
  (cd "$dir" && ctest --output-on-failure --timeout 600 -j"$jobs" -R '^system\.ossel_batch')
  part_end "$dir/ (core tests, ossel-batch's tests)"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
checked asan -O1 -DOSSEL_SANITIZE=address
checked tsan -O1 -DOSSEL_SANITIZE=thread
checked nosse2 -O2 -DOSSEL_NO_SSE2=ON

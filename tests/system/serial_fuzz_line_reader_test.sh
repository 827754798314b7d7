#!/usr/bin/env bash
# The line reader's libFuzzer target (tests/fuzz) for a short fixed time:
# OSSEL_FUZZ_SECONDS, default 30; OSSEL_LONG=1 makes it 600. Longer runs by
# hand: tests/fuzz/run_line_reader_fuzz.sh SECONDS.
# Figures: crashes and mismatches (must be 0), execs/s.
seconds=${OSSEL_FUZZ_SECONDS:-30}
[ "${OSSEL_LONG:-0}" = 1 ] && seconds=${OSSEL_FUZZ_SECONDS:-600}
exec bash "$(dirname "$0")/../fuzz/run_line_reader_fuzz.sh" "$seconds"

#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything and runs every test: the full build under a virtual X
# display, then the engine, tracer, pipeline and view tests under
# ThreadSanitizer and under AddressSanitizer + UndefinedBehaviorSanitizer
# (the view panels' zoom in real windows too, so under the display), then a
# short run of every fuzz target.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

JOBS=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"
xvfb-run -a -s "-screen 0 1600x1200x24" \
    ctest --test-dir build --output-on-failure -j "$JOBS" --timeout 900

for san in thread address; do
    dir="build-$san"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=$san \
        -DQM_BUILD_APP=OFF -DQM_BUILD_VIEWS=ON -DQM_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build "$dir" -j "$JOBS"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    xvfb-run -a -s "-screen 0 1600x1200x24" \
        ctest --test-dir "$dir" -L sanitize --output-on-failure -j "$JOBS" --timeout 1800
done

# Every fuzz target for 30 seconds, so that they keep building and running.
scripts/fuzz.sh 30
echo "All tests passed."

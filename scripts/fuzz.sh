#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz targets of fuzz/ with clang (build-fuzz, -DQM_FUZZ=ON) and
# runs each for SECONDS, one after another, on a scratch copy of its seed
# corpus with its dictionary. Fails, naming the target and the reproducer,
# on any crash, sanitizer report, leak, timeout or out-of-memory.
#
#     scripts/fuzz.sh SECONDS [TARGET...]
#
# A reproducer is kept in build-fuzz/findings/TARGET/; run it again with
#     build-fuzz/fuzz/TARGET build-fuzz/findings/TARGET/crash-...
set -eu
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [ "$1" -gt 0 ] 2>/dev/null; then
    echo "usage: scripts/fuzz.sh SECONDS [TARGET...]" >&2
    exit 2
fi
SECONDS_EACH=$1
shift

scripts/install-deps.sh
# The compiler, libFuzzer and the sanitizer runtimes, and llvm-symbolizer
# for readable stacks.
missing=""
for p in clang libclang-rt-14-dev llvm; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    echo "fuzz: installing$missing" >&2
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -qq --no-install-recommends $missing
fi

ROOT=$(pwd)
BUILD="$ROOT/build-fuzz"
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQM_FUZZ=ON -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

# Largest input per target: the biggest bitmap each reads (64 x 64 bits
# plus 3 bytes; 96 x 96 grey bytes plus 4), a small result, a command line,
# and image files of a few kilobytes.
max_len() {
    case "$1" in
    fuzz_outline_tracer) echo 515 ;;
    fuzz_centerline) echo 9220 ;;
    fuzz_writers) echo 2048 ;;
    fuzz_cli_options) echo 512 ;;
    *) echo 4096 ;;
    esac
}

# Inputs that once failed, run again before each target fuzzes: the
# fuzzers' own findings and the loader tests' hostile files.
reproducers() {
    case "$1" in
    fuzz_image_load) echo "fuzz/findings/image tests/imageio/data/hostile" ;;
    fuzz_writers) echo "fuzz/findings/writers" ;;
    *) echo "" ;;
    esac
}

TARGETS=${*:-"fuzz_image_load fuzz_outline_tracer fuzz_centerline fuzz_writers fuzz_cli_options"}
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/qm-fuzz-XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT INT TERM

SYMBOLIZER=$(command -v llvm-symbolizer || command -v llvm-symbolizer-14 || true)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1${SYMBOLIZER:+:external_symbolizer_path=$SYMBOLIZER}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

failed=""
for t in $TARGETS; do
    exe="$BUILD/fuzz/$t"
    [ -x "$exe" ] || { echo "fuzz: no target $t" >&2; exit 2; }
    corpus="$SCRATCH/$t/corpus"
    artifacts="$SCRATCH/$t/artifacts"
    mkdir -p "$corpus" "$artifacts"
    [ -d "fuzz/corpus/$t" ] && cp fuzz/corpus/"$t"/* "$corpus"/
    dict=""
    [ -f "fuzz/dict/$t.dict" ] && dict="-dict=$ROOT/fuzz/dict/$t.dict"
    log="$SCRATCH/$t/log"

    echo "== $t: ${SECONDS_EACH}s"
    status=0
    for d in $(reproducers "$t"); do
        [ -d "$d" ] || continue
        # shellcheck disable=SC2046
        if ! "$exe" -timeout=10 -rss_limit_mb=2048 $(find "$d" -type f | sort) >"$log.replay" 2>&1; then
            echo "fuzz: $t fails on a kept reproducer in $d" >&2
            grep -E 'ERROR|SUMMARY|runtime error|Running:' "$log.replay" | tail -n 20 >&2
            failed="$failed $t"
            continue 2
        fi
    done
    # shellcheck disable=SC2086
    "$exe" "$corpus" $dict -max_total_time="$SECONDS_EACH" -max_len="$(max_len "$t")" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" >"$log" 2>&1 || status=$?

    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)
    echo "   executions: ${execs:-?}, coverage: ${cov:-?}, corpus: $(ls "$corpus" | wc -l) inputs"
    if [ "$status" -ne 0 ] || [ -n "$(ls "$artifacts")" ]; then
        mkdir -p "$BUILD/findings/$t"
        cp "$artifacts"/* "$BUILD/findings/$t/" 2>/dev/null || true
        echo "fuzz: $t FAILED (exit status $status)" >&2
        grep -E 'ERROR|SUMMARY|runtime error|^[A-Z][A-Za-z]* file:|Test unit written' "$log" >&2 || true
        tail -n 40 "$log" >&2
        for a in "$artifacts"/*; do
            [ -e "$a" ] && echo "fuzz: reproducer $BUILD/findings/$t/$(basename "$a")" >&2
        done
        failed="$failed $t"
    fi
done

if [ -n "$failed" ]; then
    echo "fuzz: failures in:$failed" >&2
    exit 1
fi
echo "fuzz: every target ran clean"

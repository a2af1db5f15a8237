#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The stage table of an older revision beside the current tree: builds
# bench/stage_table.cpp in both (the older tree takes the current program's
# source), then runs them in turn on one photo and prints, per case,
# thread count and stage, the median wall and processor milliseconds of
# both and the ratios current / older. Also times libjpeg-turbo's djpeg on the photo when it is
# a JPEG, the floor a whole run is measured against.
#
#   bench/stage-table.sh [REVISION] [RUNS] [PHOTO]
#
# REVISION defaults to HEAD~1, RUNS to 3, PHOTO to a 12-megapixel JPEG
# made from samples/landscape.jpg. Builds go to build-compare/ as with
# compare-revisions.sh.
set -eu
cd "$(dirname "$0")/.."
REV=${1:-HEAD~1}
RUNS=${2:-3}
OUT=${QM_COMPARE_DIR:-build-compare}
mkdir -p "$OUT"
PHOTO=${3:-$OUT/photo-12mp.jpg}
# djpeg, the floor (libjpeg-turbo-progs), installed when missing.
if ! command -v djpeg >/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then
        apt-get install -y libjpeg-turbo-progs >/dev/null
    else
        sudo apt-get install -y libjpeg-turbo-progs >/dev/null
    fi
fi
if [ ! -f "$PHOTO" ]; then
    convert samples/landscape.jpg -resize '4000x3000!' -quality 92 "$PHOTO"
fi

launcher=""
command -v ccache >/dev/null && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
build() {  # build SOURCE_DIR BUILD_DIR
    # shellcheck disable=SC2086
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $launcher \
        -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build "$2" -j "$(nproc)" --target stage_table >/dev/null
}

sha=$(git rev-parse --short "$REV")
if [ ! -d "$OUT/src-$sha" ]; then
    git worktree add --detach "$OUT/src-$sha" "$sha" >/dev/null 2>&1 ||
        git worktree add --force --detach "$OUT/src-$sha" "$sha" >/dev/null
fi
cp bench/stage_table.cpp bench/stage_table.cmake "$OUT/src-$sha/bench/"
grep -q stage_table.cmake "$OUT/src-$sha/bench/CMakeLists.txt" ||
    printf '\ninclude(${CMAKE_CURRENT_SOURCE_DIR}/stage_table.cmake)\n' >> "$OUT/src-$sha/bench/CMakeLists.txt"
echo "building $REV ($sha) and the current tree..." >&2
build "$OUT/src-$sha" "$OUT/build-$sha"
build . "$OUT/build-current"

"$OUT/build-$sha/bench/stage_table" "$PHOTO" "$RUNS" "$OUT/stage-old.svg" > "$OUT/stages-old.txt"
"$OUT/build-current/bench/stage_table" "$PHOTO" "$RUNS" "$OUT/stage-new.svg" > "$OUT/stages-new.txt"

if command -v djpeg >/dev/null && [ "${PHOTO##*.}" = jpg ]; then
    for i in $(seq "$RUNS"); do
        /usr/bin/time -f %e djpeg -outfile /dev/null "$PHOTO" 2>&1
    done | sort -n | awk '{ t[NR] = $1 } END { printf "djpeg decode: %.1f ms (median of %d)\n", 1000 * t[int((NR + 1) / 2)], NR }'
fi
exec /usr/bin/python3 - "$OUT/stages-old.txt" "$OUT/stages-new.txt" "$sha" <<'PY'
import sys

def read(path):
    rows, layers = {}, {}
    for line in open(path):
        key, rest = line[:40], line[40:].split()
        (layers if "each layer" in key else rows)[key] = rest
    return rows, layers

old, oldLayers = read(sys.argv[1])
new, newLayers = read(sys.argv[2])
sha = sys.argv[3]

def ratio(n, o):
    return "%.2f" % (n / o) if o else "-"

print("%-40s %21s %21s %13s" % ("", "wall ms", "processor ms", "current/older"))
print("%-40s %10s %10s %10s %10s %6s %6s" % ("case / threads / stage", sha, "current", sha, "current",
                                             "wall", "cpu"))
for key, value in new.items():
    n = [float(x) for x in value]
    o = [float(x) for x in old[key]] if key in old else [0.0, 0.0]
    print("%-40s %10.1f %10.1f %10.1f %10.1f %6s %6s" % (key.strip(), o[0], n[0], o[1], n[1],
                                                         ratio(n[0], o[0]), ratio(n[1], o[1])))
for key, value in newLayers.items():
    print("%s, current (ms): %s" % (key.strip(), " ".join(value)))
    if key in oldLayers:
        print("%s, %s (ms): %s" % (key.strip(), sha, " ".join(oldLayers[key])))
PY

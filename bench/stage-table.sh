#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The stage table of an older revision beside the current tree: builds
# bench/stage_table.cpp in both (the older tree takes the current program's
# source), then runs them in turn on one photo and prints, per case,
# thread count and stage, the median wall and processor milliseconds of
# both and the ratios current / older. Then times, interleaved, whole runs
# of both quillmark-trace builds (Color Mode, 8 colours, default settings,
# every core) and libjpeg-turbo's djpeg decoding the same JPEG, the floor a
# whole run is measured against, and prints the medians and the ratios.
#
#   bench/stage-table.sh [REVISION] [RUNS] [PHOTO]
#
# REVISION defaults to HEAD~1, RUNS to 3. PHOTO defaults to "montage": a
# 12-megapixel JPEG (quality 92) tiled from twelve real photos of Debian's
# opencv-doc examples, each filling 1000 x 1000, whose detail makes djpeg
# work as on a real photo; "landscape" is samples/landscape.jpg enlarged
# to 4000 x 3000, a smooth picture that decodes cheaply; any other value
# is a file. Builds go to build-compare/ as with compare-revisions.sh.
set -eu
cd "$(dirname "$0")/.."
REV=${1:-HEAD~1}
RUNS=${2:-3}
OUT=${QM_COMPARE_DIR:-build-compare}
mkdir -p "$OUT"
PHOTO=${3:-montage}
install() {  # install PACKAGE: when missing
    dpkg -s "$1" >/dev/null 2>&1 && return
    if [ "$(id -u)" -eq 0 ]; then
        apt-get install -y "$1" >/dev/null
    else
        sudo apt-get install -y "$1" >/dev/null
    fi
}
# djpeg, the floor, and ImageMagick's montage, which makes the photos.
install libjpeg-turbo-progs
install imagemagick
case "$PHOTO" in
montage)
    PHOTO=$OUT/montage-12mp.jpg
    if [ ! -f "$PHOTO" ]; then
        install opencv-doc
        data=/usr/share/doc/opencv-doc/examples/data
        # shellcheck disable=SC2046
        montage $(for f in baboon fruits building HappyFish messi5 aero1 board leuvenA orange \
                               butterfly ela_original aloeL; do echo "$data/$f.jpg"; done) \
            -resize '1000x1000^' -gravity center -extent 1000x1000 -tile 4x3 -geometry +0+0 \
            -quality 92 "$PHOTO"
    fi
    ;;
landscape)
    PHOTO=$OUT/landscape-12mp.jpg
    [ -f "$PHOTO" ] || montage samples/landscape.jpg -resize '4000x3000!' -geometry +0+0 -quality 92 "$PHOTO"
    ;;
esac

launcher=""
command -v ccache >/dev/null && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
build() {  # build SOURCE_DIR BUILD_DIR
    # shellcheck disable=SC2086
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $launcher \
        -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build "$2" -j "$(nproc)" --target stage_table quillmark-trace >/dev/null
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

# Both stage tables run with the allocator settings quillmark-trace starts
# itself with for a large input (huge pages, a 64 MB pad), so that their
# stages cost what they cost in the command; the whole runs below show
# each build's own way.
tunables=glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864
GLIBC_TUNABLES=$tunables "$OUT/build-$sha/bench/stage_table" "$PHOTO" "$RUNS" "$OUT/stage-old.svg" > "$OUT/stages-old.txt"
GLIBC_TUNABLES=$tunables "$OUT/build-current/bench/stage_table" "$PHOTO" "$RUNS" "$OUT/stage-new.svg" > "$OUT/stages-new.txt"

# Whole runs, interleaved: djpeg, the older tracer, the current one. One
# line per run: name, wall seconds, processor seconds (user + system).
whole() {  # whole NAME COMMAND...
    name=$1
    shift
    /usr/bin/time -f "$name %e %U %S" "$@" 2>&1 >/dev/null | tail -n 1
}
for i in $(seq "$RUNS"); do
    case "$PHOTO" in
    *.jpg | *.jpeg | *.JPG | *.JPEG) whole djpeg djpeg -outfile /dev/null "$PHOTO" ;;
    esac
    whole "$sha" "$OUT/build-$sha/cli/quillmark-trace" "$PHOTO" -o "$OUT/whole-old.svg"
    whole current "$OUT/build-current/cli/quillmark-trace" "$PHOTO" -o "$OUT/whole-new.svg"
done > "$OUT/whole.txt"
/usr/bin/python3 - "$OUT/whole.txt" "$PHOTO" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    name, wall, user, system = line.split()
    runs.setdefault(name, []).append((float(wall), float(user) + float(system)))
print("whole process, %s (median of %d): wall ms, processor ms" % (sys.argv[2], len(next(iter(runs.values())))))
median = {n: (statistics.median(w for w, _ in r) * 1000, statistics.median(c for _, c in r) * 1000)
          for n, r in runs.items()}
for name, (wall, cpu) in median.items():
    ratio = ""
    if "djpeg" in median and name != "djpeg":
        ratio = "   %.1fx djpeg's wall, %.1fx its processor time" % (wall / median["djpeg"][0],
                                                                    cpu / median["djpeg"][1])
    print("  %-10s %8.0f %8.0f%s" % (name, wall, cpu, ratio))
PY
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

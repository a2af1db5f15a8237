#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Line Mode on drawings whose strokes are known, an older revision against
# the current tree: per drawing ("strokes": lines, arcs, loops, a T and an
# X, wobble; "dots": the same with filled dots and blobs; "fine": the same
# drawn with 1- and 2-pixel anti-aliased lines; "ruled": on ruled paper;
# "perspective": seen at a slant), clean and photographed (lighting
# gradient, paper texture, dark margin, blur, noise, JPEG), and the strokes
# under a hard shadow over half the page, strong vignetting, on paper at
# 40 % grey, and photographed 450 pixels wide: the centre lines' precision,
# recall and F1 within 2 pixels of the drawn centre lines, line length in
# the dark margin, median width error, render-back PSNR against the clean
# drawing (rendered by rsvg-convert), the render's ink against the
# drawing's, and subpaths against drawn strokes. A two-colour Color Mode
# trace gives the PSNR an outline trace reaches. Then real pages nobody
# here drew (the photos and scans of Debian's opencv-doc, installed when
# missing), scored against the ink a local cut finds (OpenCV's Gaussian
# adaptive threshold over an eighth of the shorter side, C = 8, specks
# under 12 pixels dropped), thinned: F1 within 2 pixels, ink against the
# cut's, subpaths, for both branches. Then whole-process times of Line
# Mode (skeleton branch) on the photographed drawings at 1 and 12
# megapixels.
#
#   bench/line-quality.sh [REVISION] [RUNS]
#
# REVISION defaults to HEAD~1, RUNS (timed runs per binary and size) to 3.
# Builds go to build-linequality/ (QM_LINEQUALITY_DIR names another).
set -eu
cd "$(dirname "$0")/.."
REV=${1:-HEAD~1}
RUNS=${2:-3}
OUT=${QM_LINEQUALITY_DIR:-build-linequality}
mkdir -p "$OUT/images"

build() {  # build SOURCE_DIR BUILD_DIR TARGET...
    src=$1 dir=$2
    shift 2
    cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQM_BUILD_TESTS=OFF >/dev/null
    cmake --build "$dir" -j "$(nproc)" --target "$@" >/dev/null
}

sha=$(git rev-parse --short "$REV")
if [ ! -d "$OUT/src-$sha" ]; then
    git worktree add --detach "$OUT/src-$sha" "$sha" >/dev/null 2>&1 ||
        git worktree add --force --detach "$OUT/src-$sha" "$sha" >/dev/null
fi
echo "building $REV ($sha) and the current tree..." >&2
build "$OUT/src-$sha" "$OUT/build-$sha" quillmark-trace
build . "$OUT/build-current" quillmark-trace line_quality
old="$OUT/build-$sha/cli/quillmark-trace"
new="$OUT/build-current/cli/quillmark-trace"
lq="$OUT/build-current/bench/line_quality"

"$lq" make "$OUT/images" 1
mkdir -p "$OUT/images-450"
"$lq" make "$OUT/images-450" 0.44
mkdir -p "$OUT/images12"
[ -f "$OUT/images12/strokes-photo.jpg" ] || "$lq" make "$OUT/images12" 3.9

run() {  # run LABEL BINARY INPUT SCENE SCALE ARGS...
    label=$1 bin=$2 input=$3 scene=$4 scale=$5
    shift 5
    svg="$OUT/out/$(basename "$(dirname "$input")")-$(basename "$input" | tr . -)-$label.svg"
    printf '  %-10s ' "$label"
    if ! "$bin" "$input" -o "$svg" --precision 1 "$@" >/dev/null 2>&1; then
        echo "no result"
        return
    fi
    rsvg-convert -w "$(identify -format %w "$input")" -h "$(identify -format %h "$input")" \
        -o "$svg.png" "$svg"
    if [ "$scene" = real ]; then
        "$lq" real "$input" "$svg" "$svg.png"
    else
        "$lq" score "$scene" "$scale" "$svg" "$svg.png"
    fi
}

mkdir -p "$OUT/out"
scripted() {  # scripted SCENE SCALE INPUT
    echo "$1, $(basename "$3") ($2):"
    run "old" "$old" "$3" "$1" "$2" --mode line --skeleton --centerlines
    run "new" "$new" "$3" "$1" "$2" --mode line --skeleton --centerlines
    run "hairline" "$new" "$3" "$1" "$2" --mode line --skeleton --centerlines --hairline
    run "colour-2" "$new" "$3" "$1" "$2" --mode color --colors 2
}
for scene in strokes dots fine ruled perspective; do
    scripted $scene 1 "$OUT/images/$scene-clean.png"
    scripted $scene 1 "$OUT/images/$scene-photo.jpg"
done
for light in shadow vignette grey40; do
    scripted strokes 1 "$OUT/images/strokes-$light.jpg"
done
scripted strokes 0.44 "$OUT/images-450/strokes-photo.jpg"

# Real pages: Debian's OpenCV documentation ships photos and scans.
data=/usr/share/doc/opencv-doc/examples/data
if [ ! -f "$data/sudoku.png" ]; then
    if [ "$(id -u)" -eq 0 ]; then
        apt-get install -y opencv-doc >/dev/null
    else
        sudo apt-get install -y opencv-doc >/dev/null
    fi
fi
for page in sudoku.png notes.png imageTextN.png imageTextR.png text_defocus.jpg text_motion.jpg; do
    echo "$page (against its local cut):"
    run "old" "$old" "$data/$page" real 1 --mode line --skeleton --centerlines
    run "new" "$new" "$data/$page" real 1 --mode line --skeleton --centerlines
    run "old edges" "$old" "$data/$page" real 1 --mode line --centerlines
    run "new edges" "$new" "$data/$page" real 1 --mode line --centerlines
done

echo "Line Mode (skeleton branch), whole runs, median of $RUNS:"
exec /usr/bin/python3 - "$old" "$new" "$OUT" "$RUNS" <<'PY'
import os, statistics, subprocess, sys, time
old, new, out, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
for label, image in (("1 MP", os.path.join(out, "images", "strokes-photo.jpg")),
                     ("1 MP clean", os.path.join(out, "images", "strokes-clean.png")),
                     ("12 MP", os.path.join(out, "images12", "strokes-photo.jpg")),
                     ("12 MP clean", os.path.join(out, "images12", "strokes-clean.png"))):
    times = {old: [], new: []}
    for _ in range(runs):
        for binary in (old, new):
            start = time.monotonic()
            subprocess.run([binary, image, "-o", os.path.join(out, "out", "timed.svg"),
                            "--mode", "line", "--skeleton", "--centerlines"], check=True,
                           stdout=subprocess.DEVNULL)
            times[binary].append(time.monotonic() - start)
    a, b = statistics.median(times[old]), statistics.median(times[new])
    print("  %-12s old %6.2f s   new %6.2f s   new / old %.2f" % (label, a, b, b / a))
PY

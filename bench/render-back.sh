#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Render-back quality of an older revision beside the current tree: traces
# a fixed set of images (photos; logos with transparency, soft shadows and
# glows; two-colour drawings) at 8 colours with quillmark-trace, renders
# each SVG back with rsvg-convert over black, mid grey and white, and prints
# PSNR and SSIM against the input composited over the same background, the
# number of subpaths, the number of layers and the file size, then the
# means of each build over the photos and over every image.
#
#   bench/render-back.sh [--photos] [REVISION] [IMAGE...]
#
# --photos traces the photos alone. REVISION defaults to HEAD. The older
# build goes to build-colour-base/ (QM_RENDER_DIR names another folder)
# beside a git worktree of the revision; the current tree is built in
# build-colour/. The synthetic images are made once, by ImageMagick, into
# the same folder. The photos are samples/landscape.jpg, a seeded stand-in
# and, when Debian's opencv-doc is installed, six photos of its examples.
# Extra tracing options go in QM_TRACE_OPTIONS, and in QM_CURRENT_OPTIONS
# for the current tree alone, which measures a setting against the same
# revision: QM_CURRENT_OPTIONS="--speckle 0" bench/render-back.sh --photos.
# SSIM is the mean over 7 x 7 windows of the luma. The sums run in numpy
# (python3-numpy, installed when missing).
set -eu
cd "$(dirname "$0")/.."
PHOTOS_ONLY=0
if [ "${1:-}" = "--photos" ]; then
    PHOTOS_ONLY=1
    shift
fi
REV=${1:-HEAD}
[ $# -ge 1 ] && shift
OUT=${QM_RENDER_DIR:-build-colour-base}
mkdir -p "$OUT"

launcher=""
command -v ccache >/dev/null && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
build() {  # build SOURCE_DIR BUILD_DIR
    # shellcheck disable=SC2086
    [ -f "$2/CMakeCache.txt" ] ||
        cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $launcher >/dev/null
    cmake --build "$2" -j 2 --target quillmark-trace >/dev/null
}

sha=$(git rev-parse --short "$REV")
if [ ! -d "$OUT/src-$sha" ]; then
    git worktree add --detach "$OUT/src-$sha" "$sha" >/dev/null 2>&1 ||
        git worktree add --force --detach "$OUT/src-$sha" "$sha" >/dev/null
fi
echo "building $REV ($sha) and the current tree..." >&2
build "$OUT/src-$sha" "$OUT/build-$sha"
build . build-colour

img="$OUT/images"
mkdir -p "$img"
make_image() {  # make_image NAME CONVERT-ARGUMENTS...
    f="$img/$1.png"
    shift
    [ -f "$f" ] || convert "$@" "$f"
}
# A photo stand-in: a seeded fractal colour field with fine noise.
make_image plasma -seed 7 -size 400x300 plasma:fractal -blur 0x2 \
    -seed 7 -attenuate 0.3 +noise Gaussian
# Two-colour drawings: black strokes on a transparent background, a plain
# red image, black strokes on white.
make_image ink-clear -size 240x160 xc:none -fill none -stroke black -strokewidth 3 \
    -draw 'circle 80,80 80,30' -draw 'line 20,140 220,20' -draw 'bezier 20,20 120,160 160,0 230,140' \
    -strokewidth 1 -draw 'rectangle 150,60 220,120'
make_image red -size 120x90 xc:'#d01010'
make_image ink-white -size 240x160 xc:white -fill none -stroke black -strokewidth 3 \
    -draw 'circle 80,80 80,30' -draw 'line 20,140 220,20' -strokewidth 1 -draw 'rectangle 150,60 220,120'
# A bird-like logo with dark details and a soft drop shadow.
make_image shadow-logo -size 240x160 xc:none \
    \( -size 240x160 xc:none -fill 'rgba(0,0,0,0.85)' -draw 'ellipse 128,92 70,42 0,360' \
       -draw 'circle 186,58 186,30' -blur 0x7 \) -composite \
    -fill '#e8a020' -draw 'ellipse 118,82 70,42 0,360' -fill '#303030' -draw 'circle 176,48 176,22' \
    -fill '#101010' -draw 'polygon 196,44 232,52 196,60' -fill white -draw 'circle 182,42 182,36' \
    -fill '#201008' -draw 'ellipse 110,90 30,12 0,360'
# A light logo with a coloured glow.
make_image glow-logo -size 240x160 xc:none \
    \( -size 240x160 xc:none -fill '#30a0ff' -draw 'roundrectangle 50,40 190,120 20,20' -blur 0x9 \) \
    -composite -fill '#f0f8ff' -draw 'roundrectangle 60,50 180,110 16,16' \
    -fill '#2060c0' -draw 'circle 120,80 120,62'

if ! /usr/bin/python3 -c 'import numpy' 2>/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then
        apt-get install -y python3-numpy >/dev/null
    else
        sudo apt-get install -y python3-numpy >/dev/null
    fi
fi

# Real photos nobody here made, when Debian's OpenCV documentation is there.
photos="samples/landscape.jpg $img/plasma.png"
data=/usr/share/doc/opencv-doc/examples/data
for photo in baboon.jpg fruits.jpg building.jpg HappyFish.jpg messi5.jpg home.jpg; do
    if [ -f "$data/$photo" ]; then
        photos="$photos $data/$photo"
    else
        echo "no $data/$photo (opencv-doc): left out" >&2
    fi
done
if [ $# -eq 0 ]; then
    # shellcheck disable=SC2086
    set -- $photos
    [ "$PHOTOS_ONLY" -eq 1 ] ||
        set -- "$@" samples/logo-70.png samples/logo-aa.png samples/logo-shadow.png \
            tests/cli/data/shadow.png tests/cli/data/disc.png "$img/shadow-logo.png" \
            "$img/glow-logo.png" "$img/ink-clear.png" "$img/red.png" "$img/ink-white.png" \
            tests/cli/data/drawing.png
fi
export QM_RENDER_PHOTOS="$photos"

exec /usr/bin/python3 - "$OUT/build-$sha/cli/quillmark-trace" build-colour/cli/quillmark-trace \
    "$OUT" "$sha" "$@" <<'PY'
import math, os, re, subprocess, sys
import numpy as np

old, new, out, sha = sys.argv[1:5]
images = sys.argv[5:]
photos = set(os.environ.get("QM_RENDER_PHOTOS", "").split())
options = os.environ.get("QM_TRACE_OPTIONS", "").split()
current_options = options + os.environ.get("QM_CURRENT_OPTIONS", "").split()
backgrounds = (("black", 0), ("grey", 128), ("white", 255))

def pixels(path, bg):
    """Width, height and the RGB values (h x w x 3) of path flattened over
    grey level bg."""
    colour = "#%02x%02x%02x" % (bg, bg, bg)
    data = subprocess.run(["convert", path + "[0]", "-background", colour, "-flatten",
                           "-strip", "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    # The header ends at the single white space after the largest value:
    # the first pixel's bytes may look like white space too.
    head = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    w, h = int(head.group(1)), int(head.group(2))
    rgb = np.frombuffer(data, np.uint8, w * h * 3, head.end())
    return w, h, rgb.reshape(h, w, 3).astype(np.float64)

def psnr(a, b):
    se = float(((a - b) ** 2).sum())
    return 99.0 if se == 0 else 10 * math.log10(255 * 255 * a.size / se)

def box_sums(v, r):
    """Sums of v over the (2r+1)^2 windows centred on each inner pixel."""
    s = np.zeros((v.shape[0] + 1, v.shape[1] + 1))
    s[1:, 1:] = v.cumsum(0).cumsum(1)
    k = 2 * r + 1
    return s[k:, k:] - s[:-k, k:] - s[k:, :-k] + s[:-k, :-k]

def ssim(a, b, r=3):
    luma = np.array([0.299, 0.587, 0.114])
    la, lb = a @ luma, b @ luma
    n = float((2 * r + 1) ** 2)
    ma, mb = box_sums(la, r) / n, box_sums(lb, r) / n
    if ma.size == 0:
        return 0.0
    va, vb = box_sums(la * la, r) / n - ma * ma, box_sums(lb * lb, r) / n - mb * mb
    cov = box_sums(la * lb, r) / n - ma * mb
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    return float((((2 * ma * mb + c1) * (2 * cov + c2)) /
                  ((ma * ma + mb * mb + c1) * (va + vb + c2))).mean())

def trace(binary, image, target, extra):
    subprocess.run([binary, image, "-o", target, "--colors", "8"] + extra, check=True,
                   capture_output=True)
    text = open(target).read()
    layers = len(re.findall(r"<path ", text))
    subpaths = sum(len(re.findall(r"[Mm]", d)) for d in re.findall(r' d="([^"]*)"', text, re.S))
    return layers, subpaths, os.path.getsize(target)

print("%-16s %-8s %6s %8s %6s  %s" % ("image", "build", "layers", "subpaths", "KiB",
      "  ".join("%-13s" % ("PSNR/SSIM " + name) for name, _ in backgrounds)))
rows = []  # (a photo?, build, subpaths, (PSNR, SSIM) per background)
for image in images:
    name = os.path.splitext(os.path.basename(image))[0]
    refs = {bg: pixels(image, bg) for _, bg in backgrounds}
    for label, binary, extra in ((sha, old, options), ("current", new, current_options)):
        svg = os.path.join(out, "%s-%s.svg" % (name, label))
        layers, subpaths, size = trace(binary, image, svg, extra)
        cells, scores = [], []
        for _, bg in backgrounds:
            w, h, ref = refs[bg]
            png = os.path.join(out, "%s-%s-%d.png" % (name, label, bg))
            colour = "#%02x%02x%02x" % (bg, bg, bg)
            subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), "-b", colour, "-o", png, svg],
                           check=True)
            _, _, got = pixels(png, bg)
            scores.append((psnr(ref, got), ssim(ref, got)))
            cells.append("%6.2f/%.4f" % scores[-1])
        rows.append((image in photos, label, subpaths, scores))
        print("%-16s %-8s %6d %8d %6.1f  %s" % (name[:16], label, layers, subpaths, size / 1024.0,
              "  ".join(cells)), flush=True)

def means(title, chosen):
    """One line per build: the mean subpaths, PSNR and SSIM of chosen."""
    for label in (sha, "current"):
        picked = [r for r in chosen if r[1] == label]
        if not picked:
            return
        cells = ["%6.2f/%.4f" % (sum(r[3][i][0] for r in picked) / len(picked),
                                 sum(r[3][i][1] for r in picked) / len(picked))
                 for i in range(len(backgrounds))]
        print("%-16s %-8s %6s %8.0f %6s  %s" % (title, label, "", sum(r[2] for r in picked) / len(picked),
              "", "  ".join(cells)))

print()
means("mean of %d photos" % sum(1 for r in rows if r[0] and r[1] == sha), [r for r in rows if r[0]])
if not all(r[0] for r in rows):
    means("mean of %d images" % sum(1 for r in rows if r[1] == sha), rows)
PY

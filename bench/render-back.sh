#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Render-back quality of an older revision beside the current tree: traces
# a fixed set of images (photos; logos with transparency, soft shadows and
# glows; two-colour drawings) at 8 colours with quillmark-trace, renders
# each SVG back with rsvg-convert over black, mid grey and white, and prints
# PSNR and SSIM against the input composited over the same background, the
# number of subpaths, the number of layers and the file size.
#
#   bench/render-back.sh [REVISION] [IMAGE...]
#
# REVISION defaults to HEAD. The older build goes to build-colour-base/
# (QM_RENDER_DIR names another folder) beside a git worktree of the
# revision; the current tree is built in build-colour/. The synthetic images
# are made once, by ImageMagick, into the same folder. Extra tracing options
# go in QM_TRACE_OPTIONS. SSIM is the mean over 7 x 7 windows of the luma.
set -eu
cd "$(dirname "$0")/.."
REV=${1:-HEAD}
[ $# -ge 1 ] && shift
OUT=${QM_RENDER_DIR:-build-colour-base}
mkdir -p "$OUT"

build() {  # build SOURCE_DIR BUILD_DIR
    [ -f "$2/CMakeCache.txt" ] ||
        cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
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

[ $# -gt 0 ] || set -- samples/landscape.jpg "$img/plasma.png" samples/logo-70.png samples/logo-aa.png \
    samples/logo-shadow.png tests/cli/data/shadow.png tests/cli/data/disc.png "$img/shadow-logo.png" \
    "$img/glow-logo.png" "$img/ink-clear.png" "$img/red.png" "$img/ink-white.png" \
    tests/cli/data/drawing.png

exec /usr/bin/python3 - "$OUT/build-$sha/cli/quillmark-trace" build-colour/cli/quillmark-trace \
    "$OUT" "$sha" "$@" <<'PY'
import math, os, re, subprocess, sys

old, new, out, sha = sys.argv[1:5]
images = sys.argv[5:]
options = os.environ.get("QM_TRACE_OPTIONS", "").split()
backgrounds = (("black", 0), ("grey", 128), ("white", 255))

def pixels(path, bg):
    """Width, height and the RGB bytes of path flattened over grey level bg."""
    colour = "#%02x%02x%02x" % (bg, bg, bg)
    data = subprocess.run(["convert", path + "[0]", "-background", colour, "-flatten",
                           "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    fields = data.split(maxsplit=4)
    return int(fields[1]), int(fields[2]), fields[4]

def psnr(a, b):
    se = sum((x - y) * (x - y) for x, y in zip(a, b))
    return 99.0 if se == 0 else 10 * math.log10(255 * 255 * len(a) / se)

def box_sums(v, w, h, r):
    """Sums of v over the (2r+1)^2 windows centred on each inner pixel."""
    s = [0.0] * ((w + 1) * (h + 1))
    for y in range(h):
        run = 0.0
        for x in range(w):
            run += v[y * w + x]
            s[(y + 1) * (w + 1) + x + 1] = s[y * (w + 1) + x + 1] + run
    out = []
    for y in range(r, h - r):
        for x in range(r, w - r):
            y0, y1, x0, x1 = y - r, y + r + 1, x - r, x + r + 1
            out.append(s[y1 * (w + 1) + x1] - s[y0 * (w + 1) + x1] - s[y1 * (w + 1) + x0] + s[y0 * (w + 1) + x0])
    return out

def ssim(a, b, w, h, r=3):
    la = [0.299 * a[i] + 0.587 * a[i + 1] + 0.114 * a[i + 2] for i in range(0, len(a), 3)]
    lb = [0.299 * b[i] + 0.587 * b[i + 1] + 0.114 * b[i + 2] for i in range(0, len(b), 3)]
    n = float((2 * r + 1) ** 2)
    sa, sb = box_sums(la, w, h, r), box_sums(lb, w, h, r)
    saa = box_sums([x * x for x in la], w, h, r)
    sbb = box_sums([x * x for x in lb], w, h, r)
    sab = box_sums([x * y for x, y in zip(la, lb)], w, h, r)
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    total = 0.0
    for i in range(len(sa)):
        ma, mb = sa[i] / n, sb[i] / n
        va, vb = saa[i] / n - ma * ma, sbb[i] / n - mb * mb
        cov = sab[i] / n - ma * mb
        total += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2))
    return total / max(1, len(sa))

def trace(binary, image, target):
    subprocess.run([binary, image, "-o", target, "--colors", "8"] + options, check=True,
                   capture_output=True)
    text = open(target).read()
    layers = len(re.findall(r"<path ", text))
    subpaths = sum(len(re.findall(r"[Mm]", d)) for d in re.findall(r' d="([^"]*)"', text, re.S))
    return layers, subpaths, os.path.getsize(target)

print("%-16s %-8s %6s %8s %6s  %s" % ("image", "build", "layers", "subpaths", "KiB",
      "  ".join("%-13s" % ("PSNR/SSIM " + name) for name, _ in backgrounds)))
for image in images:
    name = os.path.splitext(os.path.basename(image))[0]
    refs = {bg: pixels(image, bg) for _, bg in backgrounds}
    for label, binary in ((sha, old), ("current", new)):
        svg = os.path.join(out, "%s-%s.svg" % (name, label))
        layers, subpaths, size = trace(binary, image, svg)
        cells = []
        for _, bg in backgrounds:
            w, h, ref = refs[bg]
            png = os.path.join(out, "%s-%s-%d.png" % (name, label, bg))
            colour = "#%02x%02x%02x" % (bg, bg, bg)
            subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), "-b", colour, "-o", png, svg],
                           check=True)
            _, _, got = pixels(png, bg)
            cells.append("%6.2f/%.4f" % (psnr(ref, got), ssim(ref, got, w, h)))
        print("%-16s %-8s %6d %8d %6.1f  %s" % (name[:16], label, layers, subpaths, size / 1024.0,
              "  ".join(cells)), flush=True)
PY

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the user guide's picture of the outline settings,
# app/resources/guide/outline-settings.png: a small drawing (a star, a
# rounded box, an ellipse and a few specks on white) traced with
# quillmark-trace at different Speckle, Corner Angle and Curve Tolerance
# values, each shown filled with its nodes marked (squares end straight
# lines, dots end curves) and its node count.
# Needs: a build in build/ (made here when missing), ImageMagick (convert,
# montage), rsvg-convert and /usr/bin/python3.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
out="$root/app/resources/guide/outline-settings.png"
[[ -x "$build/cli/quillmark-trace" ]] || {
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j 2 --target quillmark-trace >/dev/null
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 160x96 xc:white \
    -fill '#1d3557' -draw 'polygon 40,8 49,32 74,32 54,47 62,72 40,57 18,72 26,47 6,32 31,32' \
    -fill '#e63946' -draw 'roundrectangle 84,10 150,56 12,12' \
    -fill '#1d3557' -draw 'ellipse 117,77 36,12 0,360' \
    -draw 'rectangle 10,84 12,86' -draw 'rectangle 70,6 73,9' -draw 'point 150,90' \
    -draw 'rectangle 70,80 74,85' -draw 'rectangle 154,2 155,6' "$work/in.png"

# One tile: the trace with the options, three times the size, nodes marked.
tile() {  # tile NAME CAPTION OPTIONS...
    local name=$1 caption=$2
    shift 2
    "$build/cli/quillmark-trace" "$work/in.png" -o "$work/$name.svg" --colors 3 --no-stack \
        --clear-background --precision 2 "$@" 2>/dev/null
    local nodes
    nodes=$(/usr/bin/python3 - "$work/$name.svg" "$work/$name-nodes.svg" <<'PY'
import re, sys
svg = open(sys.argv[1]).read()
scale = 1.4
parts, nodes = [], 0
for fill, d in re.findall(r'<path fill="(#[0-9a-f]{6})"[^>]*d="([^"]*)"', svg):
    parts.append('<path fill="%s" fill-opacity="0.55" stroke="%s" stroke-width="0.4" d="%s"/>'
                 % (fill, fill, d))
    for cmd, args in re.findall(r'([MLC])([^MLCZ]*)', d):
        x, y = map(float, args.split()[-2:])
        if cmd == 'L':
            nodes += 1
            parts.append('<rect x="%.2f" y="%.2f" width="2.4" height="2.4" fill="#000"/>'
                         % (x - 1.2, y - 1.2))
        elif cmd == 'C':
            nodes += 1
            parts.append('<circle cx="%.2f" cy="%.2f" r="1.4" fill="#0a7d20"/>' % (x, y))
open(sys.argv[2], 'w').write(
    '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 160 96">'
    '<rect width="160" height="96" fill="#fff"/>%s</svg>' % (round(160 * scale), round(96 * scale), ''.join(parts)))
print(nodes)
PY
)
    rsvg-convert "$work/$name-nodes.svg" -o "$work/$name.png"
    convert "$work/$name.png" -bordercolor '#c8c8c8' -border 1 \
        -gravity south -background white -splice 0x18 -pointsize 12 \
        -annotate +0+2 "$caption: $nodes nodes" "$work/$name.png"
}

tile sp2 "Speckle 2" --speckle 2
tile sp40 "Speckle 40" --speckle 40
tile blank1 "" --speckle 2
tile ca60 "Corner Angle 60" --corner-angle 60
tile ca113 "Corner Angle 113.6" --corner-angle 113.6
tile ca160 "Corner Angle 160" --corner-angle 160
tile ct0 "Curve Tolerance 0" --curve-tolerance 0
tile ct02 "Curve Tolerance 0.20" --curve-tolerance 0.2
tile ct2 "Curve Tolerance 2" --curve-tolerance 2
# The first row has two tiles; the third place stays empty.
convert "$work/sp2.png" -fill white -colorize 100 "$work/blank1.png"

montage "$work/sp2.png" "$work/sp40.png" "$work/blank1.png" \
    "$work/ca60.png" "$work/ca113.png" "$work/ca160.png" \
    "$work/ct0.png" "$work/ct02.png" "$work/ct2.png" \
    -tile 3x3 -geometry +4+4 -background white "$work/all.png"
convert "$work/all.png" -strip -colors 64 "$out"
echo "wrote $out"

#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Whole-process times of quillmark-trace against a popular JavaScript
# tracer (imagetracerjs, run by Node.js) on the same PNG, 8 colours each,
# interleaved, with the medians and the ratio. The peer and its PNG reader
# come from the npm registry into the build folder (never into the
# project); the photo is bench/photo-12mp.sh's 12-megapixel JPEG saved as
# PNG, so that both read the same pixels without a JPEG decoder of their
# own.
#
#   bench/peer-js.sh [RUNS] [IMAGE.png] [QUILLMARK_TRACE]
#
# RUNS defaults to 3; QUILLMARK_TRACE to build/cli/quillmark-trace (built
# when missing). Installs nodejs, npm and ImageMagick when missing (as root
# or with sudo).
set -eu
cd "$(dirname "$0")/.."
RUNS=${1:-3}
OUT=${QM_COMPARE_DIR:-build-compare}
TRACE=${3:-build/cli/quillmark-trace}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
install() {  # install PACKAGE: when missing
    dpkg -s "$1" >/dev/null 2>&1 && return
    if [ "$(id -u)" -eq 0 ]; then
        apt-get install -y "$1" >/dev/null
    else
        sudo apt-get install -y "$1" >/dev/null
    fi
}
command -v node >/dev/null || install nodejs
command -v npm >/dev/null || install npm
command -v convert >/dev/null || install imagemagick

PNG=${2:-}
if [ -z "$PNG" ]; then
    PNG=$OUT/photo-12mp.png
    if [ ! -f "$PNG" ]; then
        bench/photo-12mp.sh "$OUT/photo-12mp.jpg"
        convert "$OUT/photo-12mp.jpg" "$PNG"
    fi
fi
if [ ! -x "$TRACE" ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build --target quillmark-trace >/dev/null
fi

# The peer at fixed versions, and a runner that reads the PNG, traces it
# at 8 colours with the peer's other options at their defaults, and
# writes the SVG.
PEER=$OUT/peer-js
if [ ! -f "$PEER/node_modules/imagetracerjs/package.json" ]; then
    mkdir -p "$PEER"
    npm install --silent --no-audit --no-fund --prefix "$PEER" imagetracerjs@1.2.6 pngjs@7.0.0 >/dev/null
fi
cat > "$PEER/trace.js" <<'JS'
const fs = require('fs');
const { PNG } = require('pngjs');
const ImageTracer = require('imagetracerjs');
const png = PNG.sync.read(fs.readFileSync(process.argv[2]));
const image = { width: png.width, height: png.height, data: png.data };
fs.writeFileSync(process.argv[3], ImageTracer.imagedataToSVG(image, { numberofcolors: 8 }));
JS

# One line per run: name, wall seconds, processor seconds (user + system).
whole() {  # whole NAME COMMAND...
    name=$1
    shift
    /usr/bin/time -f "$name %e %U %S" "$@" 2>&1 >/dev/null | tail -n 1
}
for i in $(seq "$RUNS"); do
    whole peer node --max-old-space-size=16384 "$PEER/trace.js" "$PNG" "$OUT/peer-js.svg"
    whole quillmark "$TRACE" "$PNG" -o "$OUT/peer-quillmark.svg" --colors 8
done > "$OUT/peer-js.txt"
exec /usr/bin/python3 - "$OUT/peer-js.txt" "$PNG" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    name, wall, user, system = line.split()
    runs.setdefault(name, []).append((float(wall), float(user) + float(system)))
n = len(runs["peer"])
print("%s, 8 colours, median of %d: wall ms, processor ms" % (sys.argv[2], n))
m = {k: (statistics.median(w for w, _ in v) * 1000, statistics.median(c for _, c in v) * 1000)
     for k, v in runs.items()}
for name in ("peer", "quillmark"):
    print("  %-10s %9.0f %9.0f" % (name, m[name][0], m[name][1]))
print("  quillmark / peer: %.3fx wall, %.3fx processor" % (m["quillmark"][0] / m["peer"][0],
                                                          m["quillmark"][1] / m["peer"][1]))
PY

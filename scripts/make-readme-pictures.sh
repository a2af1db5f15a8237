#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the README's pictures from the bundled sample photo:
#   docs/result.png  the sample beside its traced SVG, rendered back
#   docs/window.png  the application window with the sample traced
# The window runs on a virtual X display (xvfb-run) and opens the sample
# given on its command line.
# Needs: a build in build/ (made here when missing), xvfb-run, xdotool,
# ImageMagick (convert, import) and rsvg-convert.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
sample="$root/samples/landscape.jpg"
docs="$root/docs"
build="$root/build"

# Inside the virtual display: start the window, open the sample, wait for
# the trace to finish, take the window's picture.
if [[ "${1:-}" == "--in-display" ]]; then
    out="$2"
    export GSETTINGS_BACKEND=memory  # no session bus on the virtual display
    "$build/app/quillmark" "$sample" &
    app=$!
    trap 'kill "$app" 2>/dev/null || true' EXIT
    win=$(timeout 60 xdotool search --sync --onlyvisible --name '^Quillmark Pro$' | head -n1)
    # The sample traces in well under a second; the rest is the views'
    # render and the busy sign going away.
    sleep 8
    import -window "$win" "$out"
    exit 0
fi

for tool in xvfb-run xdotool convert import rsvg-convert; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
if [[ ! -x "$build/app/quillmark" || ! -x "$build/cli/quillmark-trace" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$build" --target quillmark quillmark-trace
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$docs"

# Side by side: the photo, then its trace rendered at the same size.
"$build/cli/quillmark-trace" "$sample" -o "$work/traced.svg"
size=$(identify -format '%wx%h' "$sample")
rsvg-convert -w "${size%x*}" -h "${size#*x}" -b white "$work/traced.svg" -o "$work/traced.png"
convert "$sample" \( -size 12x"${size#*x}" xc:white \) "$work/traced.png" +append \
    "$docs/result.png"

xvfb-run -a -s "-screen 0 1280x900x24" "$0" --in-display "$work/window.png"
convert "$work/window.png" "$docs/window.png"
echo "wrote $docs/result.png and $docs/window.png"

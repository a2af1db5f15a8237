#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# A real 12-megapixel JPEG photo for the speed measurements: twelve of the
# photographs opencv-doc ships (examples/data), each scaled to fill a
# 1000 x 1000 tile and cut to it, tiled four by three into 4000 x 3000 and
# saved at quality 92. The same bytes on every run on the same system.
#
#   bench/photo-12mp.sh OUTPUT.jpg
#
# Installs opencv-doc and imagemagick when missing (as root or with sudo).
set -eu
OUT=${1:?usage: photo-12mp.sh OUTPUT.jpg}
DATA=/usr/share/doc/opencv-doc/examples/data
need=""
[ -f "$DATA/baboon.jpg" ] || need="$need opencv-doc"
command -v convert >/dev/null || need="$need imagemagick"
if [ -n "$need" ]; then
    if [ "$(id -u)" -eq 0 ]; then
        # shellcheck disable=SC2086
        apt-get install -y $need >/dev/null
    else
        # shellcheck disable=SC2086
        sudo apt-get install -y $need >/dev/null
    fi
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
i=0
for name in baboon.jpg fruits.jpg building.jpg messi5.jpg \
            aero1.jpg home.jpg leuvenA.jpg ela_original.jpg \
            squirrel_cls.jpg starry_night.jpg stuff.jpg aloeL.jpg; do
    convert "$DATA/$name" -resize '1000x1000^' -gravity center -extent 1000x1000 \
        +repage "$work/tile$i.png"
    i=$((i + 1))
done
convert \( "$work/tile0.png" "$work/tile1.png" "$work/tile2.png" "$work/tile3.png" +append \) \
        \( "$work/tile4.png" "$work/tile5.png" "$work/tile6.png" "$work/tile7.png" +append \) \
        \( "$work/tile8.png" "$work/tile9.png" "$work/tile10.png" "$work/tile11.png" +append \) \
        -append -strip -quality 92 "$OUT"

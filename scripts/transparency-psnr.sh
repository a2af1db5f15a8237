#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# PSNR of traced logos rendered back over black, mid grey and white against
# the input composited over the same background, for two builds of the
# command-line tool: scripts/transparency-psnr.sh OLD_BINARY NEW_BINARY [PNG...]
# Extra tracing options go in QM_TRACE_OPTIONS.
set -e
old=$1
new=$2
shift 2
[ $# -gt 0 ] || set -- "$(dirname "$0")"/../samples/*.png
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '%-18s %-4s %8s %8s %8s\n' image tool black grey white
for png in "$@"; do
    name=$(basename "$png" .png)
    for tool in old new; do
        eval bin=\$$tool
        "$bin" "$png" -o "$tmp/$name-$tool.svg" $QM_TRACE_OPTIONS 2>/dev/null
        row=""
        for bg in black '#808080' white; do
            convert "$png" -background "$bg" -flatten "$tmp/in.png"
            size=$(identify -format '-w %w -h %h' "$png")
            rsvg-convert $size -b "$bg" "$tmp/$name-$tool.svg" -o "$tmp/out.png"
            psnr=$(compare -metric PSNR "$tmp/in.png" "$tmp/out.png" null: 2>&1 || true)
            row="$row $(printf '%8.2f' "$psnr")"
        done
        printf '%-18s %-4s%s\n' "$name" "$tool" "$row"
    done
done

#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# PSNR and size of traced images written at SVG precision 0 to 3, rendered
# back with rsvg-convert at the input's size over white and compared with the
# input composited over white:
#   scripts/precision-psnr.sh BINARY [IMAGE...]
# Extra tracing options go in QM_TRACE_OPTIONS.
set -e
bin=$1
shift
[ $# -gt 0 ] || set -- "$(dirname "$0")"/../samples/*
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '%-16s %9s %9s %9s %9s   %s\n' image 0 1 2 3 "bytes at 0 / 1 / 2 / 3"
for image in "$@"; do
    name=$(basename "$image")
    convert "$image" -background white -flatten "$tmp/in.png"
    size=$(identify -format '-w %w -h %h' "$tmp/in.png")
    row=""
    bytes=""
    for n in 0 1 2 3; do
        "$bin" "$image" -o "$tmp/out.svg" --precision $n $QM_TRACE_OPTIONS 2>/dev/null
        rsvg-convert $size -b white "$tmp/out.svg" -o "$tmp/out.png"
        psnr=$(compare -metric PSNR "$tmp/in.png" "$tmp/out.png" null: 2>&1 || true)
        row="$row $(printf '%9.2f' "$psnr")"
        bytes="$bytes${bytes:+ / }$(wc -c <"$tmp/out.svg")"
    done
    printf '%-16s%s   %s\n' "$name" "$row" "$bytes"
done

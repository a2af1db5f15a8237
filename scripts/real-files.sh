#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Loads every PNG, JPEG, GIF, BMP and XPM file under the folders (default
# /usr/share) through our loader and through the toolkit's own readers,
# and lists
#   (a) files the toolkit reads that we refuse, with our reason,
#   (b) files both read whose pixels differ, and how,
# then the figures per format. Fails when (a) or (b) lists any file.
#
#   scripts/real-files.sh [--helper PATH] [--jobs N] [--keep FILE] [FOLDER...]
#
# The helper is build/tests/imageio/qm_compare_loaders unless --helper
# names another; --keep writes its line for every file to FILE.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
helper="$root/build/tests/imageio/qm_compare_loaders"
jobs=1
keep=
while [ $# -gt 0 ]; do
    case "$1" in
    --helper) helper=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --help | -h) sed -n '3,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --) shift; break ;;
    -*) echo "real-files.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || set -- /usr/share
if [ ! -x "$helper" ]; then
    echo "real-files.sh: no helper at $helper (build the target qm_compare_loaders)" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Regular files only: icon themes link one file under many names.
find "$@" -type f \( -iname '*.png' -o -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.jpe' \
    -o -iname '*.gif' -o -iname '*.bmp' -o -iname '*.xpm' \) 2>/dev/null | LC_ALL=C sort >"$work/files"
if [ ! -s "$work/files" ]; then
    echo "real-files.sh: no image files under $*" >&2
    exit 2
fi
# In batches, so that a crash on one file loses only its batch, which is
# then named.
split -l 200 "$work/files" "$work/batch."
crashed=0
for batch in "$work"/batch.*; do
    echo "$batch"
done | xargs -P "$jobs" -I{} sh -c '"$1" - <"$2" >"$2.out" 2>/dev/null || echo "$2" >>"$3"' sh "$helper" {} "$work/crashed"
cat "$work"/batch.*.out >"$work/all"
[ -z "$keep" ] || cp "$work/all" "$keep"
if [ -s "$work/crashed" ]; then
    crashed=1
    echo "The helper stopped inside these batches of files:"
    while read -r batch; do
        echo "  $(head -n 1 "$batch") ... $(tail -n 1 "$batch")"
    done <"$work/crashed"
fi

awk -F '\t' '
    { n[$2]++; k[$2, $1]++; if (!($2 in slow) || $3 + 0 > slow[$2]) { slow[$2] = $3 + 0; slowest[$2] = $5 } }
    $1 == "refused" { refused = refused "  " $5 ": " $6 "\n" }
    $1 == "differ" { differ = differ "  " $5 ": " $6 "\n" }
    $1 == "toolkit-refuses" { theirs = theirs "  " $5 "\n" }
    END {
        printf "(a) read by the toolkit, refused by us: %d\n%s", k["PNG", "refused"] + k["JPEG", "refused"] + \
            k["GIF", "refused"] + k["BMP", "refused"] + k["XPM", "refused"], refused
        printf "(b) read by both, pixels differ: %d\n%s", k["PNG", "differ"] + k["JPEG", "differ"] + \
            k["GIF", "differ"] + k["BMP", "differ"] + k["XPM", "differ"], differ
        if (theirs != "")
            printf "Read by us, refused by the toolkit:\n%s", theirs
        printf "%-6s %7s %7s %9s %7s %9s %8s %8s  %s\n", "format", "files", "same", "refused", "differ", \
            "toolkit", "both", "slowest", "(ms, ours)"
        split("PNG JPEG GIF BMP XPM -", formats, " ")
        for (i = 1; i <= 6; ++i) {
            f = formats[i]
            if (n[f] == 0) continue
            printf "%-6s %7d %7d %9d %7d %9d %8d %8.0f  %s\n", f, n[f], k[f, "same"], k[f, "refused"], \
                k[f, "differ"], k[f, "toolkit-refuses"], k[f, "both-refuse"] + k[f, "unknown"], slow[f], slowest[f]
        }
    }' "$work/all"

bad=$(awk -F '\t' '$1 == "refused" || $1 == "differ"' "$work/all" | wc -l)
[ "$bad" -eq 0 ] && [ "$crashed" -eq 0 ]

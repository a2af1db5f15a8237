#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds quillmark-trace of an older revision and of the current tree side
# by side and times whole command-line runs of both, alternating, on
# synthetic photos of 1 and 12 megapixels: Color Mode with 8 and 32
# colours, Area Mode and Line Mode. Prints per case the median wall time,
# the largest peak resident memory and the ratio current / older.
#
#   bench/compare-revisions.sh [REVISION] [RUNS] [PHOTO...]
#
# REVISION defaults to HEAD~1, RUNS (per binary and case) to 5. Builds go
# to build-compare/ (ignored by git; QM_COMPARE_DIR names another folder);
# the photos are generated once. Each further PHOTO (say a 100-megapixel
# one, which the generator cannot make within ImageMagick's usual limits)
# is traced in Color Mode with the defaults, the case whose peak memory
# matters most on large images; its line also gives the current peak in
# bytes per pixel.
set -eu
cd "$(dirname "$0")/.."
REV=${1:-HEAD~1}
RUNS=${2:-5}
[ $# -ge 2 ] && shift 2 || shift $#
OUT=${QM_COMPARE_DIR:-build-compare}
mkdir -p "$OUT"

build() {  # build SOURCE_DIR BUILD_DIR
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build "$2" -j "$(nproc)" --target quillmark-trace >/dev/null
}

sha=$(git rev-parse --short "$REV")
if [ ! -d "$OUT/src-$sha" ]; then
    git worktree add --detach "$OUT/src-$sha" "$sha" >/dev/null 2>&1 ||
        git worktree add --force --detach "$OUT/src-$sha" "$sha" >/dev/null
fi
echo "building $REV ($sha) and the current tree..." >&2
build "$OUT/src-$sha" "$OUT/build-$sha"
build . "$OUT/build-current"

# Photo stand-ins: seeded fractal colour fields with fine noise.
for mp in 1 12; do
    f="$OUT/photo-${mp}mp.png"
    [ -f "$f" ] && continue
    case $mp in 1) size=1152x864 ;; 12) size=4000x3000 ;; esac
    convert -seed 7 -size "$size" plasma:fractal -blur 0x2 \
        -seed 7 -attenuate 0.3 +noise Gaussian "$f"
done

exec /usr/bin/python3 - "$OUT/build-$sha/cli/quillmark-trace" "$OUT/build-current/cli/quillmark-trace" \
    "$OUT" "$RUNS" "$sha" "$@" <<'PY'
import os, resource, statistics, subprocess, sys, time

old, new, out, runs, sha = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
# (label, photo, case name, arguments)
cases = [("%d MP" % mp, os.path.join(out, "photo-%dmp.png" % mp), name, args)
         for mp in (1, 12) for name, args in (
             ("color 8", ["--mode", "color", "--colors", "8"]),
             ("color 32", ["--mode", "color", "--colors", "32"]),
             ("area 8", ["--mode", "area", "--colors", "8"]),
             ("line", ["--mode", "line"]))]
cases += [(os.path.basename(photo), photo, "color", []) for photo in sys.argv[6:]]

def pixels(photo):
    """Width times height, as ImageMagick reads them."""
    size = subprocess.run(["identify", "-format", "%w %h", photo + "[0]"], check=True,
                          capture_output=True, text=True).stdout.split()
    return int(size[0]) * int(size[1])

def run(binary, photo, args):
    """Wall seconds and peak resident MB of one whole run."""
    target = os.path.join(out, "result.svg")
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execv(binary, [binary, photo, "-o", target] + args)
    start = time.monotonic()
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit("%s failed on %s %s" % (binary, photo, args))
    return wall, usage.ru_maxrss / 1024.0

print("%-24s %12s %12s %7s %11s %11s" % ("case", sha + " s", "current s", "ratio",
                                          sha + " MB", "current MB"))
for label, photo, name, args in cases:
    times = {old: [], new: []}
    peaks = {old: 0.0, new: 0.0}
    for _ in range(runs):
        for binary in (old, new):
            wall, peak = run(binary, photo, args)
            times[binary].append(wall)
            peaks[binary] = max(peaks[binary], peak)
    a, b = statistics.median(times[old]), statistics.median(times[new])
    line = "%-24s %12.2f %12.2f %7.2f %11.0f %11.0f" % ("%s %s" % (label, name), a, b, b / a,
                                                        peaks[old], peaks[new])
    if photo in sys.argv[6:]:
        line += "  (%.1f bytes per pixel)" % (peaks[new] * 1048576.0 / pixels(photo))
    print(line)
PY

// SPDX-License-Identifier: GPL-3.0-or-later
// The independent oracle: Debian's libpotrace (1.16), behind a wrapper of
// plain types so that its C symbols, some of which bear the same names as
// our tracer's, stay in their own translation unit.
#pragma once

#include <cstdint>
#include <vector>

namespace oracle {

// One path as libpotrace traced it.
struct Path {
    int area = 0;
    int sign = 0;                 // '+' or '-'
    std::vector<int> tag;         // 1 curve, 2 corner (the same values as ours)
    std::vector<double> ctrl;     // 6 doubles per segment: c[0], c[1], c[2]
};

struct Options {
    int turdsize = 2;
    double alphamax = 1.0;
    int opticurve = 1;
    double opttolerance = 0.2;
};

// A bitmap in libpotrace's own layout (64-bit words here, where ours are 32).
struct Bitmap;

// pixels: h rows of w bytes, non-zero for ink, row 0 first.
Bitmap *bitmapNew(const uint8_t *pixels, int w, int h);
void bitmapFree(Bitmap *bm);

// Traces with libpotrace, minority turn policy. Returns false when
// libpotrace fails.
bool trace(const Bitmap *bm, const Options &options, std::vector<Path> &out);
// Traces and frees the result at once, for timing; the number of paths, or -1.
int traceCount(const Bitmap *bm, const Options &options);

}  // namespace oracle

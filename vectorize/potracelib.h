// SPDX-License-Identifier: GPL-3.0-or-later
// bitmapToPath: one colour layer of an RGBA image into closed outlines.
//
// Reads the image's pixels and the ink colour; appends one TracePath per
// traced outline or hole to result.paths, in the tracer's nesting order
// (each outline followed by its holes). Fails, writing one line with the
// errno description to standard error and appending nothing, when memory
// runs out.
#pragma once

#include "records/TraceData.h"

#include <cstdint>

// How outlines are fitted, where a caller wants other than the tracer's
// own parameters (speck area 2, corner cosine -0.4, tolerance 0.2).
struct OutlineFit {
    int32_t speckArea;      // outlines (and holes) of at most this area are dropped
    double cornerCosine;    // a polygon vertex whose angle's cosine is above this is a corner
    double curveTolerance;  // how far a merged curve may stray from the curves it replaces, in pixels
};

// Pixels within a city-block distance of 128 from (r, g, b, a) are ink;
// fully transparent pixels never are. cancel is tested between paths:
// once it is set the result is false and nothing is appended. Runs on the
// engine's worker thread; `threads` threads (it among them) fit the paths
// found, with the same result at any count. Without fit the tracer's own
// parameters apply.
bool bitmapToPath(const TraceImage &image, int r, int g, int b, int a, TraceResult &result,
                  const CancelFlag &cancel, int threads = 1, const OutlineFit *fit = nullptr);

// Fills ink[0 .. width) with nonzero for the ink pixels of row y.
typedef void (*InkRowFn)(int32_t y, uint8_t *ink, void *context);

// The same trace over a bitmap given row by row: the pixels inkRow marks
// are ink. Traces exactly what bitmapToPath traces for an image whose ink
// pixels are the marked ones.
bool inkRowsToPath(int32_t width, int32_t height, InkRowFn inkRow, void *context,
                   TraceResult &result, const CancelFlag &cancel, int threads = 1,
                   const OutlineFit *fit = nullptr);

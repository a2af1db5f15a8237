// SPDX-License-Identifier: GPL-3.0-or-later
// flattenPaper: evens out the brightness of the paper under a grey line
// drawing (a photographed or scanned page), so that a threshold compares
// the ink with the paper around it rather than with one global level.
//
// Reads and rewrites grey (8-bit, one channel, continuous) in place. The
// paper's brightness is estimated at a scale of about a 48th of the
// shorter side (at least 16 pixels), on a grid of cells a quarter of that
// size: the brightest pixel of each cell, a grey-level closing over five
// cells (strokes thinner than that vanish from the estimate), then every
// dip of the estimate that does not reach the image's border is filled to
// its rim, so blobs and thick strokes inside the page stay ink while a
// dark margin or a shaded side of the page becomes paper. A dark patch
// (below 0.6 of the brightest paper) that touches the border counts as
// reaching it only when it runs along at least half of that side, or when
// it nowhere falls below half the level of the cells around it (shade: a
// shadow over a corner, a vignetted corner); any other is ink. Each pixel is
// then divided by the paper estimate around it (bilinear between cells),
// paper going to 255.
//
// On paper that is already flat (the estimate varies by at most a tenth of
// its brightest value), and on an image that is not a drawing on paper,
// the image is left untouched, byte for byte, and the result is false.
// Against the estimate a drawing has at least half of its pixels paper
// (0.8 of it or brighter), at least 0.2 % ink (below 0.4 of it) and at
// most twice as many tones between as ink, or else (fine or faint lines)
// at least 0.2 % of tones below paper, six tenths of them within four
// pixels of paper on both sides along a row or a column; a photograph's
// tones spread in broad areas.
// A page whose median is below 128 is first taken as light lines on dark
// paper (both tones swapped), then, when that shows no drawing, as dark
// ink on paper in shade; a lighter page is tried the other way round too.
// Images smaller than 32 pixels on a side, or of another type, are left
// untouched.
#pragma once

#include "records/TraceData.h"

#include <opencv2/core.hpp>

// True when grey was rewritten; then *lightInk (if given) tells whether the
// ink is lighter than the paper (false otherwise). The flag is tested every
// few dozen rows; cancelled, the result is false and grey may be partly
// rewritten.
bool flattenPaper(cv::Mat &grey, const CancelFlag *cancel = nullptr, bool *lightInk = nullptr);

// The paper estimate itself, one byte per cell of `cell` x `cell` pixels
// (ceil(width / cell) x ceil(height / cell)), with the dips that do not
// reach the border filled. Exposed for the tests and the benchmark. Empty
// when the image is refused as above, or cancelled.
cv::Mat paperEstimate(const cv::Mat &grey, int &cell, const CancelFlag *cancel = nullptr);

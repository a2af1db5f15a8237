// SPDX-License-Identifier: GPL-3.0-or-later
// findInkBlobs: the filled parts of a black-on-white line image (dots,
// pupils, solid areas), which centre lines would thin to a point or a spur.
//
// Reads lines (8-bit, one channel: 0 ink, anything else paper) and returns
// a mask of the same size, 255 on the ink of the filled parts and 0
// elsewhere; empty when there are none (or lines is of another type).
//
// The drawing's usual stroke is measured on the ridge of the ink's
// distance to the paper (pixels at least as far from the paper as both
// their neighbours in one of the four directions, and farther than one of
// them): a ridge pixel at
// distance d lies in a stroke about 2 d - 1 wide, and the median over the
// ridge is the usual width. A ridge
// pixel in ink more than `ratio` times as wide (and more than 9 pixels
// wide) belongs to a filled part, and so does every ink pixel within its
// distance: the union of those discs is the mask, with the crumbs of ink
// the discs miss where a filled part narrows (pieces touching it, smaller
// than half a square as wide as the limit). A stroke that runs into a
// filled part keeps its own ink outside the mask.
#pragma once

#include "records/TraceData.h"

#include <opencv2/core.hpp>

// The usual width of the strokes of lines (pixels no brighter than
// inkLevel are ink: as above, 0 ink and anything else paper, by default),
// the median over the ridge of the ink; 0 when there is no ink, lines is of
// another type, or cancelled. Measured in bands of rows on the cores; the
// depth of ink more than 32 pixels from the paper may come out deeper
// than the whole page's distance map gives, the same at any thread count.
double usualStrokeWidth(const cv::Mat &lines, const CancelFlag *cancel = nullptr,
                        int inkLevel = 0);

// At 2.5 an 8-pixel stroke among 3-pixel ones came out filled (a faithful
// shape, but no longer a centre line); dots and pupils are wider still.
constexpr double kInkBlobRatio = 3.0;

// cancel is tested between the steps and every few dozen rows; once set
// the result is empty.
cv::Mat findInkBlobs(const cv::Mat &lines, double ratio = kInkBlobRatio,
                     const CancelFlag *cancel = nullptr);

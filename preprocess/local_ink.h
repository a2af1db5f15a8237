// SPDX-License-Identifier: GPL-3.0-or-later
// inkAgainstPaper: the black-on-white line image of a flattened page, each
// pixel judged against the paper and the ink around it rather than against
// one level for the whole page.
//
// Reads and rewrites grey (8-bit, one channel, continuous) in place: dark
// ink on paper that flattenPaper has brought to about 255. The drawing's
// usual stroke width is measured on a first cut at middle grey (as
// findInkBlobs measures it); around each pixel, in a window about five
// stroke widths across, the darkest ink (the window's minimum, averaged
// over the window) sets the local contrast c = paper - ink, the paper being
// the page's median grey. A pixel is ink (0) when the window holds ink at
// all (c at least kMinInkContrast, and at least eight times the mean step
// between neighbouring pixels over a window twice as wide: paper texture,
// noise and JPEG ringing stay below it, also where shade made them
// stronger), the pixel is darker than the paper by four such steps, and it
// lies further from the paper than (255 - level) / 255 of c.
//
// Faint thin lines (rules, pencil) stand out from the paper by less than
// kMinInkContrast, no more than broad patches of shaded paper do, and a
// heavy stroke in the window outweighs them; they are told by their
// narrowness instead. A pixel lies on one when, along its row or its
// column, it is at least 10 levels (and eight steps of grain) below the
// brightest paper within 4 pixels on both sides, and a neighbour across
// the line is darker than that paper too (a line seen through a lens is
// more than a pixel wide). It is ink when its darkness is more than
// (255 - level) / 255 of the darkest pixel's within those 4 pixels along
// the row and the column. Everything else becomes paper (255).
//
// Pieces of ink smaller than 8 pixels, or than half a square one stroke
// wide, are dropped. On a page of black ink on white paper this is the
// plain cut at level, and raising level only ever adds ink. Images of
// another type are left untouched.
#pragma once

#include "records/TraceData.h"

#include <opencv2/core.hpp>

// Flattened paper varies by a few levels (texture, noise, JPEG blocks);
// ink that stands out from it by less is not told from it.
constexpr int kMinInkContrast = 40;

// False when cancelled (grey may be partly rewritten) or refused.
bool inkAgainstPaper(cv::Mat &grey, float level, const CancelFlag *cancel = nullptr);

// SPDX-License-Identifier: GPL-3.0-or-later
// inkWidths: the width of the pen along each centre line, read from the
// grey of the page rather than from the strokes' binarised width.
//
// A fine anti-aliased or blurred line binarises wider than it was drawn
// (a 1-pixel line between two pixel rows darkens both to half), so the
// centre-line tracer's widths overstate it. The ink itself does not: the
// darkness summed across a stroke, divided by the darkness of full ink,
// is the stroke's width whatever the blur or the anti-aliasing.
//
// Reads tone (width x height bytes, rows `stride` apart: the grey page
// before it was binarised, ink darker than the paper) and the paths of
// lines, whose strokeWidth is the binarised width; rewrites strokeWidth.
// Paths without a width (hairlines) are left alone. The paper is the
// page's median grey. Along each line, every pixel or so, the darkness
// (paper - grey) / (paper - ink) is summed across it over the binarised
// width and two pixels either side, and the median of those sums is the
// line's width. Full ink is the darkest grey across a heavy line (the
// binarised width at least kHeavyWidth), the line's own; for thinner
// lines it is the median of the heavy lines' (weighted by length). On a
// page with none, blur pales thin lines the more the thinner they are
// while the ink across them stays, so the thin lines' darkest greys
// against their ink are fitted with blurred strokes of one full ink and
// one blur; the fit's full ink is taken when it fits clearly better than
// the darkest grey a twentieth of the thin lines' pixels reach, which is
// taken otherwise (lines all of one width tell nothing more). The width
// stays within [kMinInkWidth, binarised width]. The sums stop at the
// paper or where the grey darkens again towards another stroke. Never
// fails; deterministic.
#pragma once

#include "records/TraceData.h"

#include <cstddef>
#include <cstdint>

// A line at least this wide once binarised has a core of full ink.
constexpr double kHeavyWidth = 5.0;
// The narrowest width a line is given, in pixels.
constexpr double kMinInkWidth = 0.5;

void inkWidths(const unsigned char *tone, int32_t width, int32_t height, size_t stride,
               TraceResult &lines);

// SPDX-License-Identifier: GPL-3.0-or-later
// Stroke graph: the skeleton lines of a drawing (followSkeleton) into the
// strokes a hand drew, between following the skeleton and fitting curves.
//
// The lines meet at nodes: the centre of a junction, where every line
// that meets it ends at the same point, or a free end. joinStrokes
//  1. drops spurs: a line from a junction to a free end shorter than the
//     widest other line at that junction (thinning leaves such stubs at
//     stroke ends, corners and junctions), over and over while some go;
//  2. takes the short bridges out of slanted crossings: a line between two
//     junctions shorter than twice the widest line at them goes, and the
//     two junctions become one node (spurs are then dropped again);
//  3. continues strokes through nodes: at a node two line ends whose
//     directions leaving it (over about a stroke width and a half, at
//     least 3 pixels) are within 45 degrees of straight on are joined,
//     straightest pairs first, so a line crossing others stays one; at a
//     node where only two ends are left they are joined whatever the
//     angle;
//  4. follows the joins into strokes; a chain that comes back to where it
//     started is a closed stroke (a loop drawn closed).
// Lines that are closed already pass through untouched. Strokes come out
// in the order of their first line; a stroke runs from that line's start.
// widths[i] is line i's width in pixels. Reads its input only; never
// fails.
#pragma once

#include "vectorize/centerline/skeleton_lines.h"

#include <vector>

namespace centerline {

std::vector<SkeletonLine> joinStrokes(const std::vector<SkeletonLine> &lines,
                                      const std::vector<double> &widths);

}  // namespace centerline

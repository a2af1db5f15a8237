// SPDX-License-Identifier: GPL-3.0-or-later
// Skeleton lines: follows a thinned SkeletonGrid into polylines of pixel
// centres (image coordinates, x right, y down, pixel (x, y) centred at
// (x + 0.5, y + 0.5)).
//
// Junctions are 8-connected groups of pixels with three or more skeleton
// neighbours; each line that meets a junction ends at the group's centroid.
// Lines run between end points and junctions; skeleton loops without
// either come out as closed lines (their points do not repeat the first
// one). A line that leaves a junction and returns to it is marked loopsBack.
// Isolated pixels give no line. Reads the grid only.
#pragma once

#include "vectorize/centerline/skeleton_grid.h"

#include <vector>

namespace centerline {

struct Point {
    double x = 0.0, y = 0.0;
};

struct SkeletonLine {
    std::vector<Point> points;  // at least two
    bool closed = false;        // a loop without ends: the last point joins the first
    bool loopsBack = false;     // open ends that meet at one junction
};

// No lines when cancelled() turns true (tested between the scans, on the
// calling thread only). The pieces' skeletons are followed on the worker
// threads, a group of pieces a task (skeleton_pieces.h), and their lines
// put in the order a scan of the whole grid finds them.
std::vector<SkeletonLine> followSkeleton(const SkeletonGrid &grid,
                                         const CancelTest &cancelled = CancelTest());

// The same with the grid's pieces, or those of the ink it was thinned
// from, already grouped (groupPieces).
std::vector<SkeletonLine> followSkeleton(const SkeletonGrid &grid,
                                         const std::vector<PieceGroup> &groups,
                                         const CancelTest &cancelled);

}  // namespace centerline

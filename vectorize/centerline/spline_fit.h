// SPDX-License-Identifier: GPL-3.0-or-later
// Spline fitting: one skeleton line into straight segments and cubic
// Beziers, in the coordinates of its points.
//
// findCorners picks the corner points from the angle at each point over
// `surround` points; fitLine splits the line at its corners, smooths each
// piece, and fits it within the error threshold (the rules are written out
// in autotrace/autotrace.h). Both read their input only and never fail.
#pragma once

#include "vectorize/centerline/skeleton_lines.h"

#include <vector>

namespace centerline {

struct FitOptions {
    double cornerAlwaysThreshold = 60.0;  // degrees
    unsigned cornerSurround = 4;          // points
    double cornerThreshold = 100.0;       // degrees
    double errorThreshold = 2.0;          // pixels
    unsigned filterIterations = 4;
    double lineReversionThreshold = 0.01;
    double lineThreshold = 1.0;           // pixels
    bool removeAdjacentCorners = false;
    unsigned tangentSurround = 3;         // points
};

struct Spline {
    Point v[4];              // start, two controls, end
    bool straight = false;   // a line: controls on the chord at 1/3, 2/3
    double linearity = 0.0;  // largest distance from the chord / chord length
};

// Angle in degrees at every point: 180 for a straight run and at the ends
// of an open line.
std::vector<double> pointAngles(const std::vector<Point> &points, bool closed, unsigned surround);

// Indices of the corner points, ascending.
std::vector<size_t> findCorners(const std::vector<Point> &points, bool closed,
                                const FitOptions &opts);

// Splines in order along the line; each starts where the previous ended.
// An open line runs from its first point to its last; a closed one starts
// and ends at the same point.
std::vector<Spline> fitLine(const std::vector<Point> &points, bool closed, const FitOptions &opts);

}  // namespace centerline

// SPDX-License-Identifier: GPL-3.0-or-later
// Stroke width: how wide the strokes of a two-colour SkeletonGrid are
// around each of their pixels, and the width of the pen along a skeleton
// line.
//
// inkDepth reads the grid before thinning and gives, for every grid cell,
// the Euclidean distance from its centre to the nearest background cell's
// centre (0 on background) in sixteenths of a pixel, capped at 65535. The
// frame of the grid is background, so every stroke has a border.
// penWidth measures the stroke across each pixel of a line (the pixel's
// distance plus that of its deepest neighbour off the line, which is n for
// a stroke n pixels wide of either parity) and takes the median along the
// line, at least 1. Neither fails; a line with no ink under it has width 1.
#pragma once

#include "vectorize/centerline/skeleton_grid.h"
#include "vectorize/centerline/skeleton_lines.h"

#include <cstdint>
#include <vector>

namespace centerline {

constexpr double kDepthUnit = 16.0;  // inkDepth values per pixel

// One value per grid cell (grid.cells.size()).
std::vector<uint16_t> inkDepth(const SkeletonGrid &grid);

// Width in pixels of the stroke that line follows.
double penWidth(const SkeletonLine &line, const SkeletonGrid &grid,
                const std::vector<uint16_t> &depth);

}  // namespace centerline

// SPDX-License-Identifier: GPL-3.0-or-later
// Hand-made results for the writer tests; files and readers come from
// tests/support/files.h.
#pragma once

#include "records/TraceData.h"
#include "tests/support/files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qmtest {

TraceCurve moveTo(float x, float y);
TraceCurve corner(float x1, float y1, float x2, float y2);
TraceCurve lineTo(float x, float y);  // a corner whose p1 equals p2
TraceCurve cubic(float x1, float y1, float x2, float y2, float x3, float y3);
TracePath makePath(std::vector<TraceCurve> curves, bool open = false);
// An axis-aligned rectangle of corner segments; reversed for a hole.
TracePath rectPath(float x0, float y0, float x1, float y1, bool reversed = false);
TraceResult layer(int r, int g, int b, std::vector<TracePath> paths, bool contour = false);

}  // namespace qmtest

// SPDX-License-Identifier: GPL-3.0-or-later
// Small hand-made vector results for the view tests.
#pragma once

#include "records/TraceData.h"

#include <utility>
#include <vector>

namespace viewtest {

inline TraceCurve move(float x, float y)
{
    TraceCurve c;
    c.index = 1;
    c.type = CURVE_MOVETO;
    c.p1 = {x, y};
    return c;
}

// A straight segment: a corner whose vertex is its end point.
inline TraceCurve line(float x, float y)
{
    TraceCurve c;
    c.type = CURVE_CORNER;
    c.p1 = {x, y};
    c.p2 = {x, y};
    return c;
}

// Closed axis-aligned rectangle as the outline tracer writes it: a move,
// then segments ending back at the start.
inline TracePath rect(float x0, float y0, float x1, float y1)
{
    TracePath p;
    p.curves = {move(x0, y0), line(x1, y0), line(x1, y1), line(x0, y1), line(x0, y0)};
    return p;
}

inline TraceResult layer(std::vector<TracePath> paths, int r, int g, int b, bool contour = false)
{
    TraceResult l;
    l.color = {r, g, b, 255};
    l.paths = std::move(paths);
    l.contourLine = contour;
    return l;
}

}  // namespace viewtest

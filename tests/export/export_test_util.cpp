// SPDX-License-Identifier: GPL-3.0-or-later
#include "export_test_util.h"

#include <cairo.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qmtest {

// Builds trace results by hand from the bottom up: the segment helpers make single curves,
// makePath and rectPath join them into paths, and layer gathers paths under one colour. Curves and
// paths are numbered from 1 by position as they are gathered.
TraceCurve moveTo(float x, float y)
{
    TraceCurve c;
    c.type = CURVE_MOVETO;
    c.p1 = {x, y};
    return c;
}

// The segment runs straight to p1, the corner point, and on to p2, where the next segment starts.
TraceCurve corner(float x1, float y1, float x2, float y2)
{
    TraceCurve c;
    c.type = CURVE_CORNER;
    c.p1 = {x1, y1};
    c.p2 = {x2, y2};
    return c;
}

TraceCurve lineTo(float x, float y)
{
    return corner(x, y, x, y);
}

TraceCurve cubic(float x1, float y1, float x2, float y2, float x3, float y3)
{
    TraceCurve c;
    c.type = CURVE_CUBIC;
    c.p1 = {x1, y1};
    c.p2 = {x2, y2};
    c.p3 = {x3, y3};
    return c;
}

TracePath makePath(std::vector<TraceCurve> curves, bool open)
{
    TracePath p;
    // Numbering comes before the move, which leaves the parameter's contents unspecified.
    for (size_t i = 0; i < curves.size(); ++i)
        curves[i].index = int32_t(i + 1);
    p.curves = std::move(curves);
    p.open = open;
    return p;
}

TracePath rectPath(float x0, float y0, float x1, float y1, bool reversed)
{
    // For (0, 0, 10, 10) this visits (10, 0), (10, 10), (0, 10) and returns to (0, 0); reversed
    // visits (0, 10) first.
    if (!reversed)
        return makePath({moveTo(x0, y0), corner(x1, y0, x1, y1), corner(x0, y1, x0, y0)});
    return makePath({moveTo(x0, y0), corner(x0, y1, x1, y1), corner(x1, y0, x0, y0)});
}

TraceResult layer(int r, int g, int b, std::vector<TracePath> paths, bool contour)
{
    TraceResult l;
    l.color = {r, g, b, 255};
    for (size_t i = 0; i < paths.size(); ++i)
        paths[i].index = int32_t(i + 1);
    l.paths = std::move(paths);
    l.contourLine = contour;
    return l;
}

}  // namespace qmtest

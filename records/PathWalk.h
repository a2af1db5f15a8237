// SPDX-License-Identifier: GPL-3.0-or-later
// One walk over a TracePath's drawing commands, shared by every writer and
// the vector renderer so that they all read a path the same way.
//
// walkPath(path, sink) calls, in command order:
//   CURVE_MOVETO  sink.moveTo(p1)
//   CURVE_CORNER  sink.lineTo(p1), then sink.lineTo(p2) unless p2 is p1
//                 (a straight piece of a centre line is a corner on its
//                 end point; its second step would draw nothing)
//   CURVE_CUBIC   sink.curveTo(p1, p2, p3)   (controls p1, p2; end p3)
//   other types   nothing: they are skipped
// and, after the last command, sink.closePath() when the path is closed
// (path.open is false). An open path gets no final call.
//
// Points are handed over as stored, in image pixels; the sink does any
// transformation. The walker keeps no state: a sink that needs the pen
// position or the kind of the last step (the DXF writer needs both) tracks
// it itself.
#pragma once

#include "records/TraceData.h"

#include <cmath>

template <class Sink>
void walkPath(const TracePath &path, Sink &sink)
{
    for (const TraceCurve &c : path.curves) {
        switch (c.type) {
        case CURVE_MOVETO:
            sink.moveTo(c.p1);
            break;
        case CURVE_CORNER:
            sink.lineTo(c.p1);
            if (c.p2.x != c.p1.x || c.p2.y != c.p1.y)
                sink.lineTo(c.p2);
            break;
        case CURVE_CUBIC:
            sink.curveTo(c.p1, c.p2, c.p3);
            break;
        default:
            break;
        }
    }
    if (!path.open)
        sink.closePath();
}

// False when a point the walk hands over is NaN or infinite. Such a path has
// no shape to draw; the writers leave it out whole rather than write "nan"
// into a file or a wrong outline into a PDF.
inline bool pathIsFinite(const TracePath &path)
{
    const auto finite = [](const TracePoint &p) { return std::isfinite(p.x) && std::isfinite(p.y); };
    for (const TraceCurve &c : path.curves) {
        switch (c.type) {
        case CURVE_CUBIC:
            if (!finite(c.p3))
                return false;
            [[fallthrough]];
        case CURVE_CORNER:
            if (!finite(c.p2))
                return false;
            [[fallthrough]];
        case CURVE_MOVETO:
            if (!finite(c.p1))
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

// cairo holds coordinates in 24.8 fixed point, below 2^23 in size; beyond
// that they wrap, and such paths can keep it busy for minutes. A point
// farther out than kDrawReach is moved to that distance before cairo sees
// it: it lies millions of pixels outside the page or view either way.
inline constexpr double kDrawReach = 4194304.0;  // 2^22

// v held within +-kDrawReach (an infinity goes to the nearer end). NaN stays
// NaN: pathIsFinite keeps such points from every drawing.
inline double withinDrawReach(double v)
{
    return v < -kDrawReach ? -kDrawReach : v > kDrawReach ? kDrawReach : v;
}

// True when a path of the layer carries the width of the pen that drew it
// (centre lines traced with widths). Writers draw such a layer path by
// path at those widths, with round ends and joins; a layer without widths
// is drawn exactly as before widths existed.
inline bool hasPenWidths(const TraceResult &layer)
{
    for (const TracePath &p : layer.paths)
        if (p.strokeWidth > 0.0f)
            return true;
    return false;
}

// The width a path is stroked with: its pen width, or 1 for a hairline.
inline double strokeWidthOf(const TracePath &path)
{
    return path.strokeWidth > 0.0f ? double(path.strokeWidth) : 1.0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the centre-line library on a drawing and gives its splines back in
// image coordinates (y down), together with the bitmap it left behind.
#pragma once

#include "tests/centerline/drawing.h"

#include <autotrace/autotrace.h>

#include <cstring>
#include <memory>
#include <vector>

namespace tracing {

using drawing::P;

// Copies a canvas into an RGB bitmap, has autotrace fit centre-line splines to it, and moves the
// result into vectors that outlive the library's own structures. trace() does the whole run,
// taking three fitting settings from Options and filling a Traced with the lines and the bitmap as
// fitting left it. samples() then flattens a line through pointAt(), and nearest() tells how far a
// point lies from those samples.
struct Curve {
    P v[4];
    bool straight;
};

struct Line {
    std::vector<Curve> curves;
    bool open;
    at_color color;
    bool clockwise;  // as the library reports it
};

// Weighs the four control points with the cubic Bernstein polynomials, so t = 0 gives v[0] and t =
// 1 gives v[3]; at t = 0.5 the weights are 1/8, 3/8, 3/8, 1/8. Straight curves go through the same
// formula.
inline P pointAt(const Curve &c, double t)
{
    const double s = 1 - t;
    const double a = s * s * s, b = 3 * s * s * t, d = 3 * s * t * t, e = t * t * t;
    return P{a * c.v[0].x + b * c.v[1].x + d * c.v[2].x + e * c.v[3].x,
             a * c.v[0].y + b * c.v[1].y + d * c.v[2].y + e * c.v[3].y};
}

// Dense samples along every curve of a line.
inline std::vector<P> samples(const Line &line, int perCurve = 64)
{
    std::vector<P> out;
    // Both ends are included, so the default gives 65 points per curve and a joint between two
    // curves appears twice.
    for (const Curve &c : line.curves)
        for (int i = 0; i <= perCurve; ++i)
            out.push_back(pointAt(c, double(i) / perCurve));
    return out;
}

inline double nearest(P p, const std::vector<P> &pts)
{
    // Stays at 1e300 when there are no points, so an empty trace fails an upper bound on the
    // distance.
    double best = 1e300;
    for (const P &q : pts)
        best = std::min(best, std::hypot(p.x - q.x, p.y - q.y));
    return best;
}

struct Options {
    float cornerThreshold = 100.0f;
    unsigned cornerSurround = 1;
    float errorThreshold = 2.0f;
};

struct Traced {
    std::vector<Line> lines;
    std::vector<unsigned char> bitmap;  // what the library left, RGB
    int width = 0, height = 0;
    // Looks at the red byte alone. The caller keeps x and y inside the picture and checks that the
    // bitmap is not empty.
    bool skeleton(int x, int y) const { return bitmap[(size_t(y) * width + x) * 3] != 255; }
};

inline Traced trace(const drawing::Canvas &canvas, const Options &o = Options())
{
    Traced out;
    out.width = canvas.width;
    out.height = canvas.height;
    std::unique_ptr<at_fitting_opts_type, void (*)(at_fitting_opts_type *)> opts(
        at_fitting_opts_new(), at_fitting_opts_free);
    opts->centerline = 1;
    opts->color_count = 2;
    opts->corner_surround = o.cornerSurround;
    opts->corner_threshold = o.cornerThreshold;
    opts->error_threshold = o.errorThreshold;
    std::unique_ptr<at_bitmap, void (*)(at_bitmap *)> bitmap(
        at_bitmap_new(unsigned(canvas.width), unsigned(canvas.height), 3), at_bitmap_free);
    // The canvas may hold more than three planes per pixel; its own stride is used for reading and
    // the first three are kept.
    for (size_t i = 0; i < size_t(canvas.width) * canvas.height; ++i)
        for (int k = 0; k < 3; ++k)
            bitmap->bitmap[i * 3 + k] = canvas.px[i * canvas.planes + k];
    at_spline_list_array_type *splines = at_splines_new_full(
        bitmap.get(), opts.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // On failure the size is set but lines and bitmap stay empty; the smart pointers still free
    // the options and the bitmap.
    if (splines == nullptr)
        return out;
    const double h = canvas.height;
    for (unsigned i = 0; i < splines->length; ++i) {
        const at_spline_list_type &l = splines->data[i];
        Line line{{}, l.open != 0, l.color, l.clockwise != 0};
        for (unsigned j = 0; j < l.length; ++j) {
            Curve c;
            // The library's y runs upwards: with a height of 100, its y = 30 becomes 70.
            for (int k = 0; k < 4; ++k)
                c.v[k] = P{l.data[j].v[k].x, h - l.data[j].v[k].y};
            c.straight = l.data[j].degree == LINEARTYPE;
            line.curves.push_back(c);
        }
        out.lines.push_back(line);
    }
    at_splines_free(splines);
    // The bytes are copied here because the library's bitmap is freed on return.
    out.bitmap.assign(bitmap->bitmap, bitmap->bitmap + size_t(canvas.width) * canvas.height * 3);
    return out;
}

}  // namespace tracing

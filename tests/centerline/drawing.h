// SPDX-License-Identifier: GPL-3.0-or-later
// Small drawing helpers for the centre-line tests: thick strokes painted by
// the distance from each pixel centre to a polyline, in image coordinates
// (x right, y down, pixel (x, y) centred at (x + 0.5, y + 0.5)).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace drawing {

struct P {
    double x, y;
};

inline double distanceToSegment(P p, P a, P b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double l2 = dx * dx + dy * dy;
    double t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return std::sqrt(ex * ex + ey * ey);
}

inline double distanceToPolyline(P p, const std::vector<P> &line)
{
    double best = 1e300;
    for (size_t i = 0; i + 1 < line.size(); ++i)
        best = std::min(best, distanceToSegment(p, line[i], line[i + 1]));
    if (line.size() == 1)
        best = std::hypot(p.x - line[0].x, p.y - line[0].y);
    return best;
}

// RGB image, white background, `planes` bytes per pixel (3 or 4; the fourth
// is alpha 255).
struct Canvas {
    int width, height, planes;
    std::vector<unsigned char> px;
    Canvas(int w, int h, int np = 3) : width(w), height(h), planes(np), px(size_t(w) * h * np, 255) {}

    unsigned char *at(int x, int y) { return &px[(size_t(y) * width + x) * planes]; }

    // Paints every pixel whose centre lies closer than width/2 to the
    // polyline, so a stroke centred on a pixel row is exactly `width` wide.
    void stroke(const std::vector<P> &line, double strokeWidth, unsigned char r = 0,
                unsigned char g = 0, unsigned char b = 0)
    {
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        for (const P &p : line) {
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        }
        const double h = strokeWidth / 2.0;
        const int xa = std::max(0, int(x0 - h) - 1), xb = std::min(width - 1, int(x1 + h) + 1);
        const int ya = std::max(0, int(y0 - h) - 1), yb = std::min(height - 1, int(y1 + h) + 1);
        for (int y = ya; y <= yb; ++y)
            for (int x = xa; x <= xb; ++x)
                if (distanceToPolyline(P{x + 0.5, y + 0.5}, line) < h) {
                    unsigned char *q = at(x, y);
                    q[0] = r, q[1] = g, q[2] = b;
                }
    }
};

inline std::vector<P> circle(P c, double radius, int segments = 256)
{
    std::vector<P> pts;
    for (int i = 0; i <= segments; ++i) {
        const double a = 2 * M_PI * i / segments;
        pts.push_back(P{c.x + radius * std::cos(a), c.y + radius * std::sin(a)});
    }
    return pts;
}

// An S: a half circle bulging left from the top to the middle, then one
// bulging right from the middle to the bottom; each of radius r.
inline std::vector<P> sCurve(P c, double radius, int segments = 200)
{
    std::vector<P> pts;
    for (int i = 0; i <= segments; ++i) {
        const double a = -M_PI / 2 - M_PI * i / segments;
        pts.push_back(P{c.x + radius * std::cos(a), c.y - radius + radius * std::sin(a)});
    }
    for (int i = 1; i <= segments; ++i) {
        const double a = -M_PI / 2 + M_PI * i / segments;
        pts.push_back(P{c.x + radius * std::cos(a), c.y + radius + radius * std::sin(a)});
    }
    return pts;
}

}  // namespace drawing

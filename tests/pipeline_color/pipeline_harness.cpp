// SPDX-License-Identifier: GPL-3.0-or-later
#include "pipeline_harness.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>

namespace pipeline {

// Runs the pipeline synchronously into one shared recorder, then turns traced outlines back into
// pixels so that tests can compare them with an expected mask. Rasterizing flattens each path to a
// polygon and fills it by scanline parity into a mask shared by the layer's paths. The comparison
// then counts differing pixels, leaving out those beside an edge of the expected mask.
qmtest::TraceRecorder g_recorder;

bool runOnce(Image &image, const Settings &s)
{
    g_recorder.reset();
    return traceImageSync(image.trace(), s, g_recorder);
}

namespace {

struct Point {
    double x, y;
};

void flatten(const TracePath &path, std::vector<Point> &poly)
{
    Point cur{0, 0};
    for (const TraceCurve &c : path.curves) {
        if (c.type == CURVE_MOVETO) {
            cur = {c.p1.x, c.p1.y};
            poly.push_back(cur);
        } else if (c.type == CURVE_CORNER) {
            poly.push_back({c.p1.x, c.p1.y});
            cur = {c.p2.x, c.p2.y};
            poly.push_back(cur);
        } else if (c.type == CURVE_CUBIC) {
            const Point p0 = cur, p1{c.p1.x, c.p1.y}, p2{c.p2.x, c.p2.y}, p3{c.p3.x, c.p3.y};
            // Starts at 1 because p0 is already in the polygon as the previous end point; i = 16
            // gives t = 1, which lands on p3.
            for (int i = 1; i <= 16; i++) {
                const double t = i / 16.0, u = 1 - t;
                poly.push_back({u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                                u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y});
            }
            cur = p3;
        }
    }
}

}  // namespace

std::vector<uint8_t> rasterize(const TraceResult &layer, int width, int height)
{
    std::vector<uint8_t> inside(size_t(width) * height, 0);
    for (const TracePath &path : layer.paths) {
        std::vector<Point> poly;
        flatten(path, poly);
        const size_t n = poly.size();
        if (n < 3)
            continue;
        // Each closed polygon toggles the pixel centres it encloses.
        for (int y = 0; y < height; y++) {
            const double cy = y + 0.5;
            std::vector<double> crossings;
            for (size_t i = 0; i < n; i++) {
                const Point &a = poly[i], &b = poly[(i + 1) % n];
                // The half-open test counts a vertex lying exactly on cy once: with cy = 2.5, edge
                // 0 to 2.5 gives no crossing and 2.5 to 5 gives one. Horizontal edges never pass,
                // so the divisor is not zero.
                if ((a.y <= cy) != (b.y <= cy))
                    crossings.push_back(a.x + (cy - a.y) * (b.x - a.x) / (b.y - a.y));
            }
            // Crossings need no sorting, since each flips every pixel to its left: for 2 and 5,
            // pixels 0 and 1 flip twice and 2 to 4 once, staying set.
            for (double xc : crossings)
                for (int x = 0; x < width && x + 0.5 < xc; x++)
                    inside[size_t(y) * width + x] ^= 1;
        }
    }
    return inside;
}

int mismatchesAwayFromEdges(const std::vector<uint8_t> &expected, const std::vector<uint8_t> &got,
                            int width, int height)
{
    int count = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const uint8_t e = expected[size_t(y) * width + x];
            if (got[size_t(y) * width + x] == e)
                continue;
            bool nearEdge = false;
            for (int dy = -1; dy <= 1 && !nearEdge; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                        continue;
                    // Only the expected mask defines edges, so a missing one-pixel speck is not
                    // counted, while a stray one in a flat area is.
                    if (expected[size_t(ny) * width + nx] != e) {
                        nearEdge = true;
                        break;
                    }
                }
            if (!nearEdge)
                count++;
        }
    return count;
}

}  // namespace pipeline

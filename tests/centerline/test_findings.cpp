// SPDX-License-Identifier: GPL-3.0-or-later
// Drawings on which the centre lines once went wrong, traced through the
// bridge as the line pipeline does. Each file in data/ holds a first line
// "smoothing N" and then the drawing, '#' for ink and '.' for paper.
#include "vectorize/autotracelib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Drawing {
    float smoothing = 0;
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    std::vector<std::pair<double, double>> ink;  // pixel centres
};

bool readDrawing(const std::string &path, Drawing &d)
{
    std::ifstream in(path);
    std::string word, row;
    if (!(in >> word >> d.smoothing) || word != "smoothing")
        return false;
    std::vector<std::string> rows;
    while (in >> row)
        rows.push_back(row);
    if (rows.empty())
        return false;
    d.width = int(rows[0].size());
    d.height = int(rows.size());
    for (int y = 0; y < d.height; ++y) {
        if (int(rows[y].size()) != d.width)
            return false;
        for (int x = 0; x < d.width; ++x) {
            const unsigned char v = rows[y][x] == '#' ? 0 : 255;
            d.rgba.insert(d.rgba.end(), {v, v, v, 255});
            if (v == 0)
                d.ink.emplace_back(x + 0.5, y + 0.5);
        }
    }
    return true;
}

double nearestInk(const Drawing &d, double x, double y)
{
    double best = 1e300;
    for (const auto &p : d.ink)
        best = std::min(best, std::hypot(p.first - x, p.second - y));
    return best;
}

// The fit passes within its error threshold (2 pixels, the bridge's) of
// the steps between the skeleton points it fits, and those lie on ink
// pixel centres or between them: so every point of a line lies within
// 2 pixels and half a pixel's diagonal of an ink pixel's centre.
constexpr double kReach = 2.0 + 0.71;

const char *const kFindings[] = {
    // A small loop on a hatched field: its cubic swung 5 pixels out of the
    // image between two points it fitted closely.
    "loop_overshoot.txt",
};

TEST(CentrelineFindings, LinesStayOnTheirStrokes)
{
    for (const char *name : kFindings) {
        SCOPED_TRACE(name);
        Drawing d;
        ASSERT_TRUE(readDrawing(std::string(QM_TEST_DATA_DIR) + "/" + name, d));
        TraceImage image{d.rgba.data(), d.width, d.height};
        std::vector<unsigned char> preview(d.rgba.size());
        TraceResult result;
        CancelFlag cancel(false);
        ASSERT_EQ(imageToPath_autotrace(image, result, cancel, preview.data(), d.smoothing), 0);
        ASSERT_FALSE(result.paths.empty());
        for (size_t i = 0; i < result.paths.size(); ++i) {
            const std::vector<TraceCurve> &curves = result.paths[i].curves;
            TracePoint pen = curves[0].p1;
            for (size_t j = 1; j < curves.size(); ++j) {
                const TraceCurve &c = curves[j];
                if (c.type != CURVE_CUBIC) {
                    EXPECT_LE(nearestInk(d, c.p1.x, c.p1.y), kReach) << "path " << i << " step " << j;
                    pen = c.p1;
                    continue;
                }
                for (int k = 0; k <= 32; ++k) {
                    const double t = k / 32.0, s = 1 - t;
                    const double a = s * s * s, b = 3 * s * s * t, e = 3 * s * t * t, f = t * t * t;
                    const double x = a * pen.x + b * c.p1.x + e * c.p2.x + f * c.p3.x;
                    const double y = a * pen.y + b * c.p1.y + e * c.p2.y + f * c.p3.y;
                    ASSERT_LE(nearestInk(d, x, y), kReach)
                        << "path " << i << " step " << j << " at t " << t << ": (" << x << ", " << y
                        << ")";
                }
                pen = c.p3;
            }
        }
    }
}

}  // namespace

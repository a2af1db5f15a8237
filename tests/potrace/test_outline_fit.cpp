// SPDX-License-Identifier: GPL-3.0-or-later
// The driver's outline fit: speck area, corner rule and curve tolerance
// given by the caller instead of the tracer's own, and the settings whose
// defaults are those very parameters.
#include "records/TraceSettings.h"
#include "vectorize/potrace/potracelib.h"
#include "vectorize/potracelib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Ink (nonzero) on a w x h grid, traced row by row.
struct InkGrid {
    int w, h;
    std::vector<uint8_t> ink;
    InkGrid(int w_, int h_) : w(w_), h(h_), ink(size_t(w_) * size_t(h_), 0) {}
    void set(int x, int y) { ink[size_t(y) * size_t(w) + size_t(x)] = 1; }
    void rect(int x0, int y0, int x1, int y1)
    {
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                set(x, y);
    }
    // A square of side `side` at (x0, y0) whose corners are rounded with
    // radius r: pixels whose centre lies inside.
    void roundedSquare(int x0, int y0, int side, double r)
    {
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++) {
                const double cx = x + 0.5, cy = y + 0.5;
                const double dx = std::max({r - cx, cx - (side - r), 0.0});
                const double dy = std::max({r - cy, cy - (side - r), 0.0});
                if (dx * dx + dy * dy <= r * r)
                    set(x0 + x, y0 + y);
            }
    }
    static void row(int32_t y, uint8_t *out, void *context)
    {
        const InkGrid &g = *static_cast<const InkGrid *>(context);
        std::copy_n(g.ink.begin() + ptrdiff_t(y) * g.w, g.w, out);
    }
};

TraceResult trace(InkGrid &grid, const OutlineFit *fit)
{
    CancelFlag cancel(false);
    TraceResult result;
    EXPECT_TRUE(inkRowsToPath(grid.w, grid.h, &InkGrid::row, &grid, result, cancel, 1, fit));
    return result;
}

int count(const TraceResult &r, int type)
{
    int n = 0;
    for (const TracePath &p : r.paths)
        for (const TraceCurve &c : p.curves)
            n += c.type == type;
    return n;
}

OutlineFit fitOf(const TraceSettings &s)
{
    return OutlineFit{s.speckle, settings::cornerCosine(s.cornerAngle), s.curveTolerance};
}

bool sameCurves(const TraceResult &a, const TraceResult &b)
{
    if (a.paths.size() != b.paths.size())
        return false;
    for (size_t i = 0; i < a.paths.size(); i++) {
        const auto &x = a.paths[i].curves, &y = b.paths[i].curves;
        if (x.size() != y.size())
            return false;
        for (size_t k = 0; k < x.size(); k++)
            if (x[k].type != y[k].type || x[k].p1.x != y[k].p1.x || x[k].p1.y != y[k].p1.y ||
                x[k].p2.x != y[k].p2.x || x[k].p2.y != y[k].p2.y || x[k].p3.x != y[k].p3.x ||
                x[k].p3.y != y[k].p3.y)
                return false;
    }
    return true;
}

}  // namespace

// The settings' defaults are the tracer's own parameters, exactly: a file
// traced at the defaults is the file the tracer always gave.
TEST(OutlineFit, SettingsDefaultsAreTheTracersOwnParameters)
{
    const qm::potrace_param tracer;
    const TraceSettings s;
    EXPECT_EQ(s.speckle, tracer.speck_area);
    EXPECT_EQ(settings::cornerCosine(s.cornerAngle), tracer.corner_cosine);
    EXPECT_EQ(s.curveTolerance, tracer.curve_opt_tolerance);

    InkGrid g(60, 50);
    g.roundedSquare(5, 5, 40, 9.0);
    g.rect(50, 10, 53, 14);
    const OutlineFit fit = fitOf(s);
    EXPECT_TRUE(sameCurves(trace(g, &fit), trace(g, nullptr)));
}

// The corner rule in degrees: a right angle is a corner from just above
// 90 degrees, a 120-degree bend from just above 120; three decimals of
// the cosine, so that a tenth of a degree is one rule.
TEST(OutlineFit, CornerCosineOfAnAngle)
{
    EXPECT_EQ(settings::cornerCosine(113.6), -0.4);
    EXPECT_EQ(settings::cornerCosine(90.0), 0.0);
    EXPECT_EQ(settings::cornerCosine(180.0), -1.0);
    EXPECT_EQ(settings::cornerCosine(0.0), 1.0);
    EXPECT_EQ(settings::cornerCosine(120.0), -0.5);
    EXPECT_LT(settings::cornerCosine(113.7), -0.4);
    EXPECT_GT(settings::cornerCosine(113.5), -0.4);
}

// A speck of 10 pixels stays at the tracer's area of 2 and goes at 20;
// the square beside it stays at both.
TEST(OutlineFit, SpeckAreaDropsTheDotAndKeepsTheSquare)
{
    InkGrid g(40, 30);
    g.rect(4, 4, 24, 24);   // 400 pixels
    g.rect(30, 10, 32, 15);  // the dot: 2 x 5 = 10 pixels
    const TraceResult byDefault = trace(g, nullptr);
    EXPECT_EQ(byDefault.paths.size(), 2u);
    for (int32_t speck : {9, 20}) {
        const OutlineFit fit{speck, -0.4, 0.2};
        const TraceResult r = trace(g, &fit);
        EXPECT_EQ(r.paths.size(), speck < 10 ? 2u : 1u) << speck;
    }
    // A hole is a path of its own and goes the same way.
    InkGrid ring(30, 30);
    ring.rect(2, 2, 28, 28);
    InkGrid holed = ring;
    for (int y = 12; y < 14; y++)
        for (int x = 10; x < 15; x++)
            holed.ink[size_t(y) * 30 + size_t(x)] = 0;
    const OutlineFit fit{20, -0.4, 0.2};
    EXPECT_EQ(trace(holed, nullptr).paths.size(), 2u);
    EXPECT_EQ(trace(holed, &fit).paths.size(), 1u);
}

// The corner angle makes a rounded square's corners sharper or rounder:
// slightly rounded corners are corners at the tracer's 113.6 degrees and
// curves at 90; well rounded ones are curves at 113.6 and corners (two
// polygon vertices each) at 140. Over a sweep the count never falls as the
// angle grows.
TEST(OutlineFit, CornerAngleChangesTheCornersOfARoundedSquare)
{
    struct Case {
        double radius, degrees;
        int corners;  // -1: more than at the default
    };
    const Case cases[] = {
        {3.0, 113.6, 4}, {3.0, 90.0, 0}, {8.0, 113.6, 0}, {8.0, 140.0, -1},
    };
    for (const Case &c : cases) {
        InkGrid g(50, 50);
        g.roundedSquare(5, 5, 40, c.radius);
        const OutlineFit fit{2, settings::cornerCosine(c.degrees), 0.2};
        const TraceResult r = trace(g, &fit);
        ASSERT_EQ(r.paths.size(), 1u);
        const int n = count(r, CURVE_CORNER);
        if (c.corners >= 0)
            EXPECT_EQ(n, c.corners) << c.radius << " " << c.degrees;
        else
            EXPECT_GT(n, count(trace(g, nullptr), CURVE_CORNER)) << c.radius << " " << c.degrees;

        int previous = 0;
        for (double degrees = 0.0; degrees <= 180.0; degrees += 5.0) {
            const OutlineFit sweep{2, settings::cornerCosine(degrees), 0.2};
            const int m = count(trace(g, &sweep), CURVE_CORNER);
            EXPECT_GE(m, previous) << c.radius << " " << degrees;
            previous = m;
        }
    }
}

// A wider tolerance merges more curves: fewer segments on an ellipse, and
// never more.
TEST(OutlineFit, CurveToleranceTradesNodesForCloseness)
{
    InkGrid g(80, 80);
    for (int y = 0; y < 80; y++)
        for (int x = 0; x < 80; x++) {
            const double dx = x + 0.5 - 40.0, dy = y + 0.5 - 40.0;
            if (dx * dx / (36.0 * 36.0) + dy * dy / (20.0 * 20.0) <= 1.0)
                g.set(x, y);
        }
    std::vector<size_t> segments;
    for (double tolerance : {0.0, 0.1, 0.2, 0.4, 0.6, 1.0, 1.5, 2.0}) {
        const OutlineFit fit{2, -0.4, tolerance};
        const TraceResult r = trace(g, &fit);
        ASSERT_EQ(r.paths.size(), 1u);
        segments.push_back(r.paths[0].curves.size());
        if (segments.size() > 1) {
            EXPECT_LE(segments.back(), segments[segments.size() - 2]) << tolerance;
        }
    }
    // 0, 0.2 and 1 pixel: each fewer than the one before.
    EXPECT_LT(segments[5], segments[2]);
    EXPECT_LT(segments[2], segments[0]);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Stroke widths: the ink depth against a brute-force nearest background
// pixel, and the pen width the bridge gives each traced line against the
// width it was drawn with.
#include "vectorize/autotracelib.h"
#include "vectorize/centerline/stroke_width.h"

#include "tests/centerline/drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using drawing::Canvas;
using drawing::P;

// The ink depth of every cell equals the distance to the nearest
// background cell found by looking at all of them.
TEST(StrokeWidth, InkDepthIsTheDistanceToTheNearestBackground)
{
    centerline::SkeletonGrid grid;
    grid.reset(37, 23);
    std::mt19937 rng(4);
    std::bernoulli_distribution ink(0.8);
    for (size_t y = 0; y < grid.height; ++y)
        for (size_t x = 0; x < grid.width; ++x)
            grid.cells[grid.index(x, y)] = (x > 3 && x < 30 && y > 2 && y < 20) || ink(rng) ? 1 : 0;
    const std::vector<uint16_t> depth = centerline::inkDepth(grid);
    const long w = long(grid.stride()), h = long(grid.height + 2);
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            double best = 0.0;
            if (grid.cells[size_t(y * w + x)]) {
                best = 1e300;
                for (long v = 0; v < h; ++v)
                    for (long u = 0; u < w; ++u)
                        if (!grid.cells[size_t(v * w + u)])
                            best = std::min(best, std::hypot(double(u - x), double(v - y)));
            }
            ASSERT_NEAR(depth[size_t(y * w + x)] / centerline::kDepthUnit, best, 0.5 / 16.0)
                << "at " << x << ", " << y;
        }
}

struct Job {
    Canvas canvas;
    std::vector<unsigned char> preview;
    Job(int w, int h) : canvas(w, h, 4), preview(size_t(w) * h * 4, 0) {}
    TraceImage image() { return TraceImage{canvas.px.data(), canvas.width, canvas.height}; }
};

struct WidthCase {
    const char *name;
    std::vector<P> line;
    double width;
};

class PenWidths : public ::testing::TestWithParam<WidthCase> {};

// A stroke drawn n pixels wide traces into one path of width n (within
// half a pixel); without pen widths the same path is a hairline.
TEST_P(PenWidths, FollowTheDrawnWidth)
{
    const WidthCase &c = GetParam();
    for (const bool penWidths : {true, false}) {
        Job job(120, 90);
        job.canvas.stroke(c.line, c.width);
        TraceResult result;
        CancelFlag cancel(false);
        ASSERT_EQ(imageToPath_autotrace(job.image(), result, cancel, job.preview.data(), 250.0f,
                                        penWidths),
                  0);
        ASSERT_EQ(result.paths.size(), 1u);
        if (penWidths)
            EXPECT_NEAR(result.paths[0].strokeWidth, c.width, 0.5);
        else
            EXPECT_EQ(result.paths[0].strokeWidth, 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PenWidths,
    ::testing::Values(WidthCase{"Thin", {{10.5, 40.5}, {110.5, 40.5}}, 1.0},
                      WidthCase{"Three", {{10.5, 40.5}, {110.5, 40.5}}, 3.0},
                      WidthCase{"Six", {{10.5, 40}, {110.5, 40}}, 6.0},
                      WidthCase{"NineDiagonal", {{15, 15}, {100, 75}}, 9.0},
                      WidthCase{"FourArc", drawing::sCurve({60, 45}, 18), 4.0}),
    [](const auto &info) { return std::string(info.param.name); });

// Two strokes of different widths crossing: each keeps its own width, not
// the crossing's.
TEST(StrokeWidth, EachLineOfADrawingKeepsItsWidth)
{
    Job job(120, 90);
    job.canvas.stroke({{10.5, 20}, {110.5, 20}}, 2.0);  // pixel rows 19 and 20
    job.canvas.stroke({{10.5, 70.5}, {110.5, 70.5}}, 7.0);
    TraceResult result;
    CancelFlag cancel(false);
    ASSERT_EQ(imageToPath_autotrace(job.image(), result, cancel, job.preview.data(), 250.0f, true),
              0);
    ASSERT_EQ(result.paths.size(), 2u);
    for (const TracePath &p : result.paths) {
        const double y = p.curves[0].p1.y;
        EXPECT_NEAR(p.strokeWidth, y < 45 ? 2.0 : 7.0, 0.5) << "line at y " << y;
    }
}

}  // namespace

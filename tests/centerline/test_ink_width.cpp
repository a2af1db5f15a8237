// SPDX-License-Identifier: GPL-3.0-or-later
// The pen's width read from the grey across each line: anti-aliased and
// blurred strokes of known width, thin and heavy, dark and grey, on light
// and on dark paper, beside other strokes.
#include "vectorize/ink_width.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Seg {
    double x0, y0, x1, y1;
    double width;     // as drawn, in pixels
    double strength;  // 1: full ink; 0.5: half as dark
};

// A page of straight strokes, each pixel's ink the fraction of it the
// strokes cover (8 x 8 samples a pixel), then blurred (a Gaussian of
// sigma pixels, 0: none). Grey = paper + (ink - paper) * coverage.
std::vector<unsigned char> page(int w, int h, const std::vector<Seg> &segs, double paper,
                                double ink, double sigma)
{
    std::vector<double> cover(size_t(w) * h, 0.0);
    constexpr int k = 8;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum = 0.0;
            for (int j = 0; j < k; ++j)
                for (int i = 0; i < k; ++i) {
                    const double px = x + (i + 0.5) / k, py = y + (j + 0.5) / k;
                    double best = 0.0;
                    for (const Seg &s : segs) {
                        const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
                        const double len2 = dx * dx + dy * dy;
                        const double t = std::clamp(((px - s.x0) * dx + (py - s.y0) * dy) / len2, 0.0, 1.0);
                        const double d = std::hypot(px - s.x0 - t * dx, py - s.y0 - t * dy);
                        if (d <= s.width / 2)
                            best = std::max(best, s.strength);
                    }
                    sum += best;
                }
            cover[size_t(y) * w + x] = sum / (k * k);
        }
    if (sigma > 0) {
        const int r = int(std::ceil(3 * sigma));
        std::vector<double> kernel(size_t(2 * r + 1));
        double total = 0.0;
        for (int i = -r; i <= r; ++i)
            total += kernel[size_t(i + r)] = std::exp(-i * i / (2 * sigma * sigma));
        for (double &v : kernel)
            v /= total;
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<double> out(cover.size(), 0.0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int i = -r; i <= r; ++i) {
                        const int u = pass == 0 ? std::clamp(x + i, 0, w - 1) : x;
                        const int v = pass == 1 ? std::clamp(y + i, 0, h - 1) : y;
                        out[size_t(y) * w + x] += kernel[size_t(i + r)] * cover[size_t(v) * w + u];
                    }
            cover.swap(out);
        }
    }
    std::vector<unsigned char> grey(cover.size());
    for (size_t i = 0; i < cover.size(); ++i)
        grey[i] = (unsigned char)std::lround(paper + (ink - paper) * cover[i]);
    return grey;
}

// The centre line of a stroke as the tracer gives it: one straight piece,
// with the width the binarised stroke measured.
TracePath lineOf(const Seg &s, double binarised)
{
    TracePath p;
    p.open = true;
    p.strokeWidth = float(binarised);
    TraceCurve move, to;
    move.type = CURVE_MOVETO;
    move.p1 = {float(s.x0), float(s.y0)};
    to.type = CURVE_CORNER;
    to.p1 = to.p2 = {float(s.x1), float(s.y1)};
    p.curves = {move, to};
    return p;
}

struct InkCase {
    const char *name;
    std::vector<Seg> strokes;  // the first is measured
    double binarised;          // the tracer's width of the first
    double paper, ink, sigma;
    double want, tolerance;
};

TEST(InkWidth, ThePensWidthIsTheInkAcrossTheLine)
{
    const Seg heavy{10, 70, 110, 70, 6, 1.0};  // sets full ink on the blurred pages
    const Seg aligned{10, 80.5, 110, 80.5, 1, 1.0};
    const InkCase cases[] = {
        // A 1-pixel line on the border of two rows darkens both to half:
        // binarised it is 2 wide. Full ink is what the darkest of the thin
        // lines reach, here one along the middle of a row of pixels.
        {"1 px between two rows", {{10, 20, 110, 20, 1, 1.0}, aligned}, 2, 255, 0, 0, 1.0, 0.1},
        {"1 px at 30 degrees", {{10, 10, 100, 62, 1, 1.0}, aligned}, 2, 255, 0, 0, 1.0, 0.15},
        {"1.5 px at a third of a pixel", {{10, 20.33, 110, 20.33, 1.5, 1.0}}, 3, 255, 0, 0, 1.5, 0.15},
        {"2 px steep", {{30, 5, 45, 85, 2, 1.0}}, 3, 255, 0, 0, 2.0, 0.15},
        {"heavy 6 px keeps its width", {heavy}, 6, 255, 0, 0, 6.0, 0.3},
        {"heavy grey stroke keeps its width", {{10, 40, 110, 40, 5, 0.5}}, 5, 255, 0, 0, 5.0, 0.3},
        // Blurred, a thin line never reaches full ink: the heavy stroke on
        // the page says how dark full ink is.
        {"1 px blurred, full ink from a heavy stroke",
         {{10, 20.5, 110, 20.5, 1, 1.0}, heavy}, 3, 240, 60, 1.0, 1.0, 0.15},
        {"2 px blurred, full ink from a heavy stroke",
         {{10, 30, 110, 36, 2, 1.0}, heavy}, 3, 240, 60, 1.0, 2.0, 0.2},
        // No heavy stroke: blur pales the 1-pixel lines more than the
        // 2-pixel ones, which tells about how dark full ink is (the
        // darkest grey they reach would make them half as wide again).
        {"1 px blurred beside 2 px ones", {{10, 20.5, 110, 20.5, 1, 1.0}, {10, 33, 110, 35, 2, 1.0},
                                           {10, 47.3, 110, 44, 1, 1.0}, {10, 60, 110, 61, 2, 1.0},
                                           {10, 75.7, 110, 72, 1, 1.0}}, 2, 240, 60, 1.0, 1.0, 0.3},
        {"2 px blurred beside 1 px ones", {{10, 33, 110, 35, 2, 1.0}, {10, 20.5, 110, 20.5, 1, 1.0},
                                           {10, 47.3, 110, 44, 1, 1.0}, {10, 60, 110, 61, 2, 1.0},
                                           {10, 75.7, 110, 72, 1, 1.0}}, 3, 240, 60, 1.0, 2.0, 0.55},
        // Half as dark as full ink: as much ink as a line half as wide.
        {"grey 2 px beside black ink", {{10, 20, 110, 20, 2, 0.5}, heavy}, 3, 255, 0, 0, 1.0, 0.15},
        {"light lines on dark paper", {{10, 20, 110, 20, 1, 1.0}, heavy}, 2, 40, 230, 0, 1.0, 0.1},
        // Another stroke close by is not this line's ink.
        {"a parallel stroke 3.5 px away", {{10, 20, 110, 20, 1.5, 1.0}, {10, 23.5, 110, 23.5, 1.5, 1.0}},
         3, 255, 0, 0, 1.5, 0.15},
        // Never wider than the binarised stroke.
        {"no wider than binarised", {{10, 20, 110, 20, 3, 1.0}}, 2, 255, 0, 0, 2.0, 0.01},
    };
    for (const InkCase &c : cases) {
        SCOPED_TRACE(c.name);
        const int w = 120, h = 90;
        const std::vector<unsigned char> grey = page(w, h, c.strokes, c.paper, c.ink, c.sigma);
        TraceResult lines;
        lines.paths.push_back(lineOf(c.strokes[0], c.binarised));
        for (size_t k = 1; k < c.strokes.size(); ++k)
            lines.paths.push_back(lineOf(c.strokes[k], std::ceil(c.strokes[k].width)));
        inkWidths(grey.data(), w, h, size_t(w), lines);
        EXPECT_NEAR(lines.paths[0].strokeWidth, c.want, c.tolerance);
    }
}

// Hairlines (no width) stay hairlines, and a line on blank paper keeps the
// width it had: there is no ink to read. So do lines that are not on the
// page.
TEST(InkWidth, LeavesHairlinesAndInklessLinesAlone)
{
    const int w = 60, h = 40;
    const std::vector<unsigned char> grey = page(w, h, {{5, 10, 55, 10, 1, 1.0}}, 255, 0, 0);
    const std::vector<unsigned char> blank(size_t(w) * h, 200);
    TraceResult lines;
    lines.paths.push_back(lineOf({5, 10, 55, 10, 1, 1.0}, 0));
    inkWidths(grey.data(), w, h, size_t(w), lines);
    EXPECT_EQ(lines.paths[0].strokeWidth, 0.0f);
    lines.paths[0].strokeWidth = 3.0f;
    inkWidths(blank.data(), w, h, size_t(w), lines);
    EXPECT_EQ(lines.paths[0].strokeWidth, 3.0f);
    // A line from the page to far outside it is not walked a pixel at a
    // time, nor one with a point that is not a number.
    lines.paths[0] = lineOf({5, 10, 3e12, 10, 1, 1.0}, 2);
    lines.paths.push_back(lineOf({5, 10, std::nan(""), 10, 1, 1.0}, 2));
    inkWidths(grey.data(), w, h, size_t(w), lines);
    EXPECT_EQ(lines.paths[0].strokeWidth, 2.0f);
    EXPECT_EQ(lines.paths[1].strokeWidth, 2.0f);
}

// The rows may lie further apart than the width (a view into a larger
// buffer): the same widths as from the packed page.
TEST(InkWidth, ReadsRowsAStrideApart)
{
    const int w = 80, h = 50, stride = 96;
    const Seg s{8, 20.5, 72, 31, 1.5, 1.0};
    const std::vector<unsigned char> packed = page(w, h, {s}, 250, 20, 0);
    std::vector<unsigned char> padded(size_t(stride) * h, 0);
    for (int y = 0; y < h; ++y)
        std::copy_n(packed.begin() + ptrdiff_t(y) * w, w, padded.begin() + ptrdiff_t(y) * stride);
    TraceResult a, b;
    a.paths.push_back(lineOf(s, 3));
    b.paths.push_back(lineOf(s, 3));
    inkWidths(packed.data(), w, h, size_t(w), a);
    inkWidths(padded.data(), w, h, size_t(stride), b);
    EXPECT_EQ(a.paths[0].strokeWidth, b.paths[0].strokeWidth);
    EXPECT_NEAR(a.paths[0].strokeWidth, 1.5, 0.15);
}

}  // namespace

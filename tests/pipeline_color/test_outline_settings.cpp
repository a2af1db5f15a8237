// SPDX-License-Identifier: GPL-3.0-or-later
// The trace stage's own settings end to end: "Clear background" (the
// border's colour gives no layer, or the run says why not), and the
// outline tracer's speck area, corner angle and curve tolerance.
#include "pipeline_harness.h"

#include "engine/trace.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

using namespace pipeline;
using namespace std::chrono_literals;

namespace {

class OutlineSettings : public ::testing::Test {
protected:
    void SetUp() override { cv::setNumThreads(0); }
};

// A logo on white: a red block, a blue block and a near-black bar.
Image logoOnWhite()
{
    Image img(64, 48, 255, 255, 255);
    img.fill(6, 6, 26, 30, 200, 30, 30);
    img.fill(34, 6, 58, 22, 20, 40, 150);
    img.fill(10, 36, 54, 42, 15, 15, 15);
    return img;
}

// The palette entry painted on top at each pixel centre (the first layer
// of the sequence that covers it), or -1 where no layer does.
std::vector<int> topLayerAt(const TraceResults &layers, int width, int height)
{
    std::vector<int> top(size_t(width) * size_t(height), -1);
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
        const std::vector<uint8_t> in = rasterize(*layer, width, height);
        for (size_t i = 0; i < top.size(); i++)
            if (in[i])
                top[i] = layer->layerIndex;
    }
    return top;
}

const TraceResult *layerNear(const TraceResults &layers, int r, int g, int b)
{
    for (const TraceResult &l : layers)
        if (std::abs(l.color.r - r) + std::abs(l.color.g - g) + std::abs(l.color.b - b) < 60)
            return &l;
    return nullptr;
}

// Pixels, away from colour edges, whose top layer is not the one expected.
int wrongPixels(const std::vector<int> &expected, const std::vector<int> &got, int width, int height)
{
    int wrong = 0;
    for (int y = 1; y + 1 < height; y++)
        for (int x = 1; x + 1 < width; x++) {
            const int e = expected[size_t(y) * width + x];
            bool edge = false;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    edge = edge || expected[size_t(y + dy) * width + x + dx] != e;
            if (!edge && got[size_t(y) * width + x] != e)
                wrong++;
        }
    return wrong;
}

bool sameCurves(const TraceResult &a, const TraceResult &b)
{
    if (a.layerIndex != b.layerIndex || a.paths.size() != b.paths.size())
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

TraceResults traced(Image img, const Settings &s)
{
    EXPECT_TRUE(runOnce(img, s));
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    EXPECT_EQ(g_recorder.results.size(), 1u);
    return g_recorder.results.empty() ? TraceResults() : g_recorder.results[0];
}

std::vector<std::string> notices()
{
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    return g_recorder.notices;
}

}  // namespace

// A logo on white gives a white layer; cleared, it gives none, nothing
// covers the background, and every colour still shows where it was, with
// or without stacking.
TEST_F(OutlineSettings, ClearBackgroundLeavesOutTheWhiteOfALogo)
{
    const Image img = logoOnWhite();
    Settings s;
    s.nrColors = 4;
    const TraceResults kept = traced(img, s);
    ASSERT_EQ(kept.size(), 4u);
    ASSERT_NE(layerNear(kept, 255, 255, 255), nullptr);
    const std::vector<int> before = topLayerAt(kept, img.width, img.height);
    const int white = layerNear(kept, 255, 255, 255)->layerIndex;

    for (bool stack : {true, false}) {
        SCOPED_TRACE(stack ? "stacked" : "not stacked");
        Settings c = s;
        c.clearBackground = true;
        c.multiScanStack = stack;
        const TraceResults cleared = traced(img, c);
        EXPECT_TRUE(notices().empty());
        ASSERT_EQ(cleared.size(), 3u);
        EXPECT_EQ(layerNear(cleared, 255, 255, 255), nullptr);
        std::vector<int> expected = before;
        for (int &e : expected)
            if (e == white)
                e = -1;
        EXPECT_EQ(wrongPixels(expected, topLayerAt(cleared, img.width, img.height), img.width,
                              img.height),
                  0);
    }
}

// An anti-aliased rim between a shape and the background it leaves out
// is painted under the shape as the whole silhouette, not traced as rings
// of its own that fall apart into pieces: no more paths than before, and
// the rim still shows where it was.
TEST_F(OutlineSettings, ClearBackgroundKeepsAnAntiAliasedRimWhole)
{
    Image img(64, 64, 255, 255, 255);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            // Coverage of the pixel by a disc of radius 22, on a 4 x 4 grid.
            int inside = 0;
            for (int sy = 0; sy < 4; sy++)
                for (int sx = 0; sx < 4; sx++) {
                    const double dx = x + (sx + 0.5) / 4 - 32.0, dy = y + (sy + 0.5) / 4 - 32.0;
                    inside += dx * dx + dy * dy <= 22.0 * 22.0;
                }
            const double c = inside / 16.0;
            img.set(x, y, int(std::lround(255 - c * (255 - 30))), int(std::lround(255 - c * (255 - 50))),
                    int(std::lround(255 - c * (255 - 90))));
        }
    Settings s;
    s.nrColors = 5;
    s.sharpValue = 0.0f;  // keep the rim
    const TraceResults kept = traced(img, s);
    ASSERT_EQ(kept.size(), 5u);
    s.clearBackground = true;
    const TraceResults cleared = traced(img, s);
    ASSERT_EQ(cleared.size(), 4u);
    EXPECT_LE(countPaths(cleared), countPaths(kept) - kept.front().paths.size());
    std::vector<int> expected = topLayerAt(kept, 64, 64);
    for (int &e : expected)
        if (e == kept.front().layerIndex)
            e = -1;
    EXPECT_EQ(wrongPixels(expected, topLayerAt(cleared, 64, 64), 64, 64), 0);
}

// On a dark background the lighter layers are painted over it and never
// held its pixels: cleared, they are the very layers traced before.
TEST_F(OutlineSettings, ClearBackgroundKeepsTheShapesOfTheLayersAboveIt)
{
    Image img(64, 48, 10, 10, 20);
    img.fill(6, 6, 26, 30, 230, 200, 40);
    img.fill(30, 10, 58, 40, 90, 160, 220);
    img.fill(36, 16, 50, 30, 250, 250, 250);
    Settings s;
    s.nrColors = 4;
    const TraceResults kept = traced(img, s);
    s.clearBackground = true;
    const TraceResults cleared = traced(img, s);
    ASSERT_EQ(kept.size(), 4u);
    ASSERT_EQ(cleared.size(), 3u);
    EXPECT_EQ(kept.back().layerIndex, 0);  // the background, darkest
    for (size_t i = 0; i < cleared.size(); i++)
        EXPECT_TRUE(sameCurves(cleared[i], kept[i])) << "layer " << i;
}

// When no colour holds half of the border, or the border is already
// transparent, the box changes nothing and the run says why.
TEST_F(OutlineSettings, ClearBackgroundWithoutABackgroundChangesNothingAndSaysWhy)
{
    Image quarters(40, 40, 250, 250, 250);
    quarters.fill(20, 0, 40, 20, 200, 30, 30);
    quarters.fill(0, 20, 20, 40, 20, 40, 150);
    quarters.fill(20, 20, 40, 40, 15, 15, 15);
    Image floating(40, 40, 0, 0, 0, 0);
    floating.fill(8, 8, 32, 32, 200, 30, 30);
    floating.fill(14, 14, 26, 26, 20, 40, 150);
    const struct {
        const Image *image;
        const char *says;
    } cases[] = {{&quarters, "no colour covers half"}, {&floating, "transparent already"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        Settings s;
        s.nrColors = 4;
        const TraceResults kept = traced(*c.image, s);
        EXPECT_TRUE(notices().empty());
        s.clearBackground = true;
        const TraceResults cleared = traced(*c.image, s);
        ASSERT_EQ(cleared.size(), kept.size());
        for (size_t i = 0; i < kept.size(); i++)
            EXPECT_TRUE(sameCurves(cleared[i], kept[i])) << "layer " << i;
        const std::vector<std::string> said = notices();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(c.says), std::string::npos) << said[0];
    }
}

// Exactly half of the border is enough.
TEST_F(OutlineSettings, HalfTheBorderMakesTheBackground)
{
    // A 20 x 20 image, whose border holds 76 pixels: white on rows 0 to 9
    // holds 20 + 2 * 9 = 38 of them, blue and red below 19 each.
    Image img(20, 20, 250, 250, 250);
    img.fill(0, 10, 10, 20, 20, 40, 150);
    img.fill(10, 10, 20, 20, 200, 30, 30);
    Settings s;
    s.nrColors = 3;
    s.clearBackground = true;
    const TraceResults cleared = traced(img, s);
    EXPECT_TRUE(notices().empty());
    ASSERT_EQ(cleared.size(), 2u);
    EXPECT_EQ(layerNear(cleared, 250, 250, 250), nullptr);
    // One row less of white: no colour holds half.
    img.fill(0, 9, 10, 10, 20, 40, 150);
    img.fill(10, 9, 20, 10, 200, 30, 30);
    const TraceResults kept = traced(img, s);
    EXPECT_EQ(kept.size(), 3u);
    EXPECT_EQ(notices().size(), 1u);
}

// The speck area, the corner angle and the curve tolerance reach the
// outline tracer: speck 20 drops a 10-pixel dot the tracer's 2 keeps, a
// corner angle of 90 degrees rounds corners that 113.6 keeps sharp, and a
// wider tolerance writes fewer nodes.
TEST_F(OutlineSettings, TracerSettingsReachTheOutlines)
{
    Image img(64, 48, 250, 250, 250);
    // A square with slightly rounded corners, and a dot of 2 x 5 pixels.
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 30; x++) {
            const double cx = x + 0.5, cy = y + 0.5;
            const double dx = std::max({3.0 - cx, cx - 27.0, 0.0});
            const double dy = std::max({3.0 - cy, cy - 27.0, 0.0});
            if (dx * dx + dy * dy <= 9.0)
                img.set(8 + x, 8 + y, 20, 40, 150);
        }
    img.fill(50, 20, 52, 25, 20, 40, 150);
    Settings s;
    s.nrColors = 2;
    s.multiScanStack = false;
    const auto blue = [](const TraceResults &r) {
        const TraceResult *l = layerNear(r, 20, 40, 150);
        EXPECT_NE(l, nullptr);
        return l != nullptr ? *l : TraceResult();
    };
    const auto corners = [](const TraceResult &l) {
        int n = 0;
        for (const TracePath &p : l.paths)
            for (const TraceCurve &c : p.curves)
                n += c.type == CURVE_CORNER;
        return n;
    };
    const TraceResult byDefault = blue(traced(img, s));
    EXPECT_EQ(byDefault.paths.size(), 2u);
    EXPECT_EQ(corners(byDefault), 4 + 4);  // the square's and the dot's
    // The square is found first, from the top.
    const auto squareCorners = [&](const TraceResult &l) {
        TraceResult square;
        square.paths.push_back(l.paths.at(0));
        return corners(square);
    };

    Settings specks = s;
    specks.speckle = 20;
    EXPECT_EQ(blue(traced(img, specks)).paths.size(), 1u);

    EXPECT_EQ(squareCorners(byDefault), 4);
    Settings round = s;
    round.cornerAngle = 90.0;
    const TraceResult rounded = blue(traced(img, round));
    ASSERT_EQ(rounded.paths.size(), 2u);
    EXPECT_EQ(squareCorners(rounded), 0);

    // An ellipse: its nodes.
    Image ellipse(80, 50, 250, 250, 250);
    for (int y = 0; y < 50; y++)
        for (int x = 0; x < 80; x++) {
            const double dx = (x + 0.5 - 40.0) / 34.0, dy = (y + 0.5 - 25.0) / 18.0;
            if (dx * dx + dy * dy <= 1.0)
                ellipse.set(x, y, 20, 40, 150);
        }
    Settings loose = s;
    loose.curveTolerance = 1.0;
    Settings tight = s;
    tight.curveTolerance = 0.0;
    const size_t looseNodes = blue(traced(ellipse, loose)).paths.at(0).curves.size();
    const size_t defaultNodes = blue(traced(ellipse, s)).paths.at(0).curves.size();
    const size_t tightNodes = blue(traced(ellipse, tight)).paths.at(0).curves.size();
    EXPECT_LT(looseNodes, defaultNodes);
    EXPECT_LT(defaultNodes, tightNodes);
}

// The engine takes the four settings as trace-stage changes: the run that
// applies one reuses the preview stage, and delivers what a fresh run with
// the settings gives.
TEST_F(OutlineSettings, EngineAppliesThemWithoutRedoingThePreview)
{
    const Image img = logoOnWhite();
    Settings s;
    s.nrColors = 4;
    qmtest::TraceRecorder rec;
    auto *engine = new TraceImageEngine(s, &rec);
    Image copy = img;
    engine->setOriginalImage(copy.trace());
    ASSERT_TRUE(rec.waitForState(4, 1, 60s));
    engine->setClearBackgroundValue(true);
    ASSERT_TRUE(rec.waitForState(4, 2, 60s));
    engine->setSpeckleValue(30);
    ASSERT_TRUE(rec.waitForState(4, 3, 60s));
    engine->setCornerAngleValue(150.0);
    ASSERT_TRUE(rec.waitForState(4, 4, 60s));
    engine->setCurveToleranceValue(0.8);
    ASSERT_TRUE(rec.waitForState(4, 5, 60s));
    const TraceSettings applied = engine->settingsSnapshot();
    delete engine;
    EXPECT_TRUE(applied.clearBackground);
    EXPECT_EQ(applied.speckle, 30);
    EXPECT_EQ(applied.cornerAngle, 150.0);
    EXPECT_EQ(applied.curveTolerance, 0.8);

    Settings fresh = applied;
    const TraceResults expected = traced(img, fresh);
    std::lock_guard<std::mutex> lock(rec.mutex);
    // Only the first run smoothed and clustered.
    int intermediate = 0;
    for (const qmtest::Preview &p : rec.previews)
        intermediate += !p.isFinal;
    EXPECT_EQ(intermediate, 1);
    ASSERT_EQ(rec.results.size(), 5u);
    EXPECT_EQ(rec.results[0].size(), 4u);
    EXPECT_EQ(rec.results[1].size(), 3u);  // no white layer from the second run on
    const TraceResults &last = rec.results.back();
    ASSERT_EQ(last.size(), expected.size());
    for (size_t i = 0; i < last.size(); i++)
        EXPECT_TRUE(sameCurves(last[i], expected[i])) << "layer " << i;
}

namespace {

// Forty colours of distinct lightness in rectangles and discs laid over
// each other in an order that is not their lightness, with single-pixel
// specks of them: stacked all the way, the layers' outlines run over many
// others'.
Image manyColours()
{
    Image img(220, 160, 128, 128, 128);
    std::mt19937 gen(41);
    const auto colour = [](int i, int c) { return (i * 6 + c * 37 * (i % 3 + 1)) % 240 + 8; };
    for (int n = 0; n < 200; n++) {
        const int i = int(gen() % 40);
        const int x = int(gen() % 200), y = int(gen() % 140);
        const int w = 6 + int(gen() % 40), h = 6 + int(gen() % 30);
        if (n % 2 == 0) {
            img.fill(x, y, std::min(220, x + w), std::min(160, y + h), colour(i, 0), colour(i, 1),
                     colour(i, 2));
            continue;
        }
        for (int v = y; v < std::min(160, y + h); v++)
            for (int u = x; u < std::min(220, x + h); u++)
                if ((u - x - h / 2) * (u - x - h / 2) + (v - y - h / 2) * (v - y - h / 2) <= h * h / 4)
                    img.set(u, v, colour(i, 0), colour(i, 1), colour(i, 2));
    }
    for (int n = 0; n < 300; n++) {
        const int i = int(gen() % 40);
        img.set(int(gen() % 220), int(gen() % 160), colour(i, 0), colour(i, 1), colour(i, 2));
    }
    return img;
}

size_t curveCount(const TraceResults &layers)
{
    size_t n = 0;
    for (const TraceResult &layer : layers)
        for (const TracePath &path : layer.paths)
            n += path.curves.size();
    return n;
}

}  // namespace

// Stacking within a few pixels paints the same picture as stacking all
// the way: the same layer on top at every pixel away from colour edges
// but a lone speck or two,
// and no pixel within the border left uncovered that stacking covers;
// with far less outline to trace.
TEST_F(OutlineSettings, StackingWithinAReachPaintsWhatFullStackingPaints)
{
    Settings s;
    s.nrColors = 40;
    s.bilateralPara = 1;
    const TraceResults all = traced(manyColours(), s);
    ASSERT_GE(all.size(), 30u);
    const std::vector<int> want = topLayerAt(all, 220, 160);
    for (int reach : {2, 3}) {
        SCOPED_TRACE(reach);
        s.stackReach = reach;
        const TraceResults near = traced(manyColours(), s);
        ASSERT_EQ(near.size(), all.size());
        const std::vector<int> got = topLayerAt(near, 220, 160);
        // A lone pixel that stacking drops as a speck may stay, grown
        // under its neighbours to more than a speck: a few at most.
        EXPECT_LE(wrongPixels(want, got, 220, 160), 4);
        // Between colours too, where a seam would open, though not on
        // the image's outermost pixels, whose corners the tracer rounds.
        int uncovered = 0;
        for (int y = 1; y + 1 < 160; y++)
            for (int x = 1; x + 1 < 220; x++)
                uncovered += got[size_t(y) * 220 + x] < 0 && want[size_t(y) * 220 + x] >= 0;
        EXPECT_EQ(uncovered, 0);
        EXPECT_LT(double(curveCount(near)), 0.7 * double(curveCount(all)))
            << curveCount(near) << " curves within reach, " << curveCount(all) << " stacked";
    }
    // Without stacking there is nothing to reach under.
    s.multiScanStack = false;
    s.stackReach = 0;
    const TraceResults flat = traced(manyColours(), s);
    s.stackReach = 2;
    const TraceResults flatNear = traced(manyColours(), s);
    ASSERT_EQ(flat.size(), flatNear.size());
    for (size_t i = 0; i < flat.size(); i++)
        EXPECT_TRUE(sameCurves(flat[i], flatNear[i])) << i;
}

// The clustering sees the kept high bits of each channel: two greys 7
// apart that share their top five bits are one colour to it, and two
// layers again with every bit.
TEST_F(OutlineSettings, ClusteringOnFewerBitsJoinsColoursThatDifferBelowThem)
{
    Image img(80, 60, 96, 96, 96);
    img.fill(40, 0, 80, 60, 103, 103, 103);
    Settings s;
    s.nrColors = 2;
    EXPECT_EQ(traced(img, s).size(), 2u);
    s.clusterBits = 5;
    const TraceResults joined = traced(img, s);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].color.r, 100);  // the middle of 96..103
}

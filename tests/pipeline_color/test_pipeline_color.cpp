// SPDX-License-Identifier: GPL-3.0-or-later
// The colour and area pipeline end to end, run on the calling thread:
// previews, layers, stacking, transparency, flags, grey type, colour
// counts, the pre-blur kernel, and, through the engine, cancellation
// between steps.
#include "pipeline_harness.h"

#include "engine/trace.h"
#include "preprocess/imageprocess_ext.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

using namespace pipeline;
using namespace std::chrono_literals;

namespace {

// OpenCV runs on the calling thread: its own pool is not instrumented for
// ThreadSanitizer, which takes its hand-offs for races.
class ColorPipeline : public ::testing::Test {
protected:
    void SetUp() override { cv::setNumThreads(0); }
};

int sum(const TraceColor &c)
{
    return c.r + c.g + c.b;
}

// Four flat regions: a light background and three well-separated blocks.
Image fourColourBlocks()
{
    Image img(64, 48, 235, 230, 220);
    img.fill(6, 6, 26, 26, 200, 30, 30);    // red
    img.fill(34, 6, 58, 22, 20, 40, 150);   // blue
    img.fill(10, 30, 54, 44, 15, 15, 15);   // near black
    return img;
}

Preview previewOf(bool isFinal)
{
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    for (const Preview &p : g_recorder.previews)
        if (p.isFinal == isFinal)
            return p;
    return Preview();
}

// Palette index of every pixel, read back from the final preview through
// the layer colours (layer colours are distinct for these fixtures).
std::vector<int> indicesFromPreview(const Preview &final, const TraceResults &layers)
{
    std::map<std::tuple<int, int, int>, int> byColour;
    for (const TraceResult &l : layers)
        byColour[{l.color.r, l.color.g, l.color.b}] = l.layerIndex;
    std::vector<int> idx(size_t(final.width) * final.height, -1);
    for (size_t i = 0; i < idx.size(); i++) {
        const unsigned char *p = &final.rgba[i * 4];
        auto it = byColour.find({p[0], p[1], p[2]});
        if (it != byColour.end())
            idx[i] = it->second;
    }
    return idx;
}

}  // namespace

TEST_F(ColorPipeline, RunDeliversBothPreviewsAndLayersLightestFirst)
{
    Image img = fourColourBlocks();
    Settings s;
    s.nrColors = 4;
    ASSERT_TRUE(runOnce(img, s));

    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    EXPECT_EQ(g_recorder.states, (std::vector<int>{1, 2, 3, 4}));
    ASSERT_EQ(g_recorder.previews.size(), 2u);
    EXPECT_FALSE(g_recorder.previews[0].isFinal);
    EXPECT_TRUE(g_recorder.previews[1].isFinal);
    for (const Preview &p : g_recorder.previews) {
        EXPECT_EQ(p.width, 64);
        EXPECT_EQ(p.height, 48);
    }
    ASSERT_EQ(g_recorder.results.size(), 1u);
    const TraceResults &layers = g_recorder.results[0];
    ASSERT_EQ(layers.size(), 4u);
    for (size_t i = 0; i < layers.size(); i++) {
        EXPECT_EQ(layers[i].layerIndex, int(layers.size() - 1 - i));
        EXPECT_EQ(layers[i].color.a, 255);
        EXPECT_FALSE(layers[i].contourLine);
        if (i > 0) {
            EXPECT_GE(sum(layers[i - 1].color), sum(layers[i].color)) << "layer " << i;
        }
    }
    // Each layer is nearest to one fixture colour, lightest first:
    // background, red, blue, near black.
    const int fixture[4][3] = {{235, 230, 220}, {200, 30, 30}, {20, 40, 150}, {15, 15, 15}};
    for (int i = 0; i < 4; i++) {
        int nearest = -1, best = 1 << 30;
        for (int f = 0; f < 4; f++) {
            const int d = std::abs(layers[i].color.r - fixture[f][0]) +
                          std::abs(layers[i].color.g - fixture[f][1]) +
                          std::abs(layers[i].color.b - fixture[f][2]);
            if (d < best) {
                best = d;
                nearest = f;
            }
        }
        EXPECT_EQ(nearest, i) << "layer " << i;
    }

    // The final preview is the palette image: only layer colours.
    std::set<std::tuple<int, int, int>> colours;
    for (const TraceResult &l : layers)
        colours.insert({l.color.r, l.color.g, l.color.b});
    const Preview &final = g_recorder.previews[1];
    for (size_t i = 0; i < final.rgba.size(); i += 4)
        ASSERT_TRUE(colours.count({final.rgba[i], final.rgba[i + 1], final.rgba[i + 2]})) << i / 4;
}

// Stacking on: layer i covers the pixels of indices i .. N-1 (nested
// unions). Stacking off: layer i covers only its own pixels (disjoint).
TEST_F(ColorPipeline, StackingGivesNestedUnionsAndOffGivesDisjointLayers)
{
    for (bool stack : {true, false}) {
        SCOPED_TRACE(stack ? "stack on" : "stack off");
        Image img = fourColourBlocks();
        Settings s;
        s.nrColors = 4;
        s.multiScanStack = stack;
        ASSERT_TRUE(runOnce(img, s));
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        ASSERT_EQ(g_recorder.results.size(), 1u);
        const TraceResults &layers = g_recorder.results[0];
        ASSERT_EQ(layers.size(), 4u);
        const Preview &final = g_recorder.previews.back();
        const std::vector<int> idx = indicesFromPreview(final, layers);
        for (int v : idx)
            ASSERT_GE(v, 0);

        for (const TraceResult &layer : layers) {
            std::vector<uint8_t> expected(idx.size());
            for (size_t p = 0; p < idx.size(); p++)
                expected[p] = stack ? idx[p] >= layer.layerIndex : idx[p] == layer.layerIndex;
            const std::vector<uint8_t> got = rasterize(layer, 64, 48);
            EXPECT_EQ(mismatchesAwayFromEdges(expected, got, 64, 48), 0)
                << "layer " << layer.layerIndex;
        }
        if (stack) {
            // The darkest layer (last) covers the whole opaque image.
            const std::vector<uint8_t> all = rasterize(layers.back(), 64, 48);
            EXPECT_EQ(std::count(all.begin(), all.end(), 1), 64 * 48);
        }
    }
}

TEST_F(ColorPipeline, AnAntiAliasedRimJoinsItsShapeWhereHalfCovered)
{
    // An opaque black block on a clear background with a one-pixel rim:
    // alpha 100 on its left (under half: background), 160 on its right
    // (over half: the block's own layer, opaque), as a renderer draws them.
    Image img(40, 30, 0, 0, 0, 0);
    img.fill(10, 8, 30, 22, 0, 0, 0, 255);
    img.fill(9, 8, 10, 22, 0, 0, 0, 100);
    img.fill(30, 8, 31, 22, 0, 0, 0, 160);
    Settings s;
    s.nrColors = 8;
    ASSERT_TRUE(runOnce(img, s));
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    ASSERT_EQ(g_recorder.results.size(), 1u);
    const TraceResults &layers = g_recorder.results[0];
    ASSERT_EQ(layers.size(), 1u) << "one opaque layer, no translucent rim";
    EXPECT_EQ(layers[0].color.a, 255);
    const std::vector<uint8_t> covered = rasterize(layers[0], 40, 30);
    for (int y = 10; y < 20; y++) {
        EXPECT_EQ(covered[size_t(y) * 40 + 9], 0) << "alpha 100 at row " << y;
        EXPECT_EQ(covered[size_t(y) * 40 + 30], 1) << "alpha 160 at row " << y;
    }
}

TEST_F(ColorPipeline, AWideAntiAliasedRimLeavesNoSliverButAShadowsTailStays)
{
    // Left: an opaque block whose edge falls off over three pixels (190,
    // 120, 50): the rim joins the block where over half covered and leaves
    // no translucent sliver. Right: a gradient from 200 down to 10 in
    // steps of 10 a pixel, a shadow's tail, which keeps its levels down to
    // its faintest visible pixels.
    Image img(70, 24, 0, 0, 0, 0);
    img.fill(6, 4, 20, 20, 0, 0, 0, 255);
    const int ramp[3] = {190, 120, 50};
    for (int i = 0; i < 3; i++)
        img.fill(20 + i, 4, 21 + i, 20, 0, 0, 0, ramp[i]);
    for (int i = 0; i < 20; i++)
        img.fill(40 + i, 4, 41 + i, 20, 0, 0, 0, 200 - 10 * i);
    Settings s;
    s.nrColors = 8;
    ASSERT_TRUE(runOnce(img, s));
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    ASSERT_EQ(g_recorder.results.size(), 1u);
    const TraceResults &layers = g_recorder.results[0];
    ASSERT_GE(layers.size(), 3u);
    // Translucent levels run on under the opaque layer (hidden there): a
    // sliver is translucent cover beside it.
    std::vector<uint8_t> anyTranslucent(70 * 24, 0), opaque(70 * 24, 0);
    for (const TraceResult &l : layers) {
        const std::vector<uint8_t> c = rasterize(l, 70, 24);
        std::vector<uint8_t> &into = l.color.a == 255 ? opaque : anyTranslucent;
        for (size_t p = 0; p < c.size(); p++)
            into[p] |= c[p];
    }
    for (int y = 6; y < 18; y++) {
        for (int x = 19; x < 24; x++)
            EXPECT_FALSE(anyTranslucent[size_t(y) * 70 + x] && !opaque[size_t(y) * 70 + x])
                << "sliver at " << x << "," << y;
        EXPECT_EQ(opaque[size_t(y) * 70 + 20], 1) << "alpha 190 at row " << y;
        EXPECT_EQ(opaque[size_t(y) * 70 + 22], 0) << "alpha 50 at row " << y;
        for (int x = 41; x < 57; x++)
            EXPECT_EQ(anyTranslucent[size_t(y) * 70 + x], 1) << "tail lost at " << x << "," << y;
    }
}

TEST_F(ColorPipeline, GradedTranslucencyStacksLevelsOfRisingOpacity)
{
    // Opaque grey ground, then a black "shadow" of three flat steps of
    // alpha 40, 120 and 200 from the outside in, and an opaque black
    // "beak" inside the densest step. The opaque black never joins a
    // translucent level; each level is traced, fainter ones stacked under
    // denser ones, and over any background the stack shows each step's own
    // alpha.
    Image img(60, 40, 0, 0, 0, 0);
    img.fill(4, 4, 56, 36, 0, 0, 0, 40);
    img.fill(12, 10, 48, 30, 0, 0, 0, 120);
    img.fill(20, 14, 40, 26, 0, 0, 0, 200);
    img.fill(26, 17, 34, 23, 0, 0, 0, 255);
    for (bool stack : {true, false}) {
        SCOPED_TRACE(stack ? "stack on" : "stack off");
        Settings s;
        s.nrColors = 8;
        s.multiScanStack = stack;
        ASSERT_TRUE(runOnce(img, s));
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        ASSERT_EQ(g_recorder.results.size(), 1u);
        const TraceResults &layers = g_recorder.results[0];
        // Lightest first: the opaque black, then the levels densest first.
        ASSERT_EQ(layers.size(), 4u);
        EXPECT_EQ(layers[0].color.a, 255);
        // What each step shows: 1 - product of (1 - painted alpha) over the
        // layers that cover it.
        const int steps[3][2] = {{8, 6}, {14, 12}, {22, 15}};  // a pixel of each step
        const double want[3] = {40 / 255.0, 120 / 255.0, 200 / 255.0};
        std::vector<std::vector<uint8_t>> cover;
        for (const TraceResult &l : layers)
            cover.push_back(rasterize(l, 60, 40));
        for (int k = 0; k < 3; k++) {
            double clear = 1.0;
            int covering = 0;
            for (size_t l = 1; l < layers.size(); l++)
                if (cover[l][size_t(steps[k][1]) * 60 + steps[k][0]]) {
                    clear *= 1.0 - layers[l].color.a / 255.0;
                    covering++;
                }
            EXPECT_NEAR(1.0 - clear, want[k], 0.03) << "step " << k;
            EXPECT_EQ(covering, stack ? k + 1 : 1) << "step " << k;
            EXPECT_FALSE(cover[0][size_t(steps[k][1]) * 60 + steps[k][0]]) << "opaque over step " << k;
        }
        // The opaque black is its own layer, and with stacking every level
        // runs on under it, so no seam opens around it.
        EXPECT_TRUE(cover[0][size_t(20) * 60 + 30]);
        for (size_t l = 1; l < layers.size(); l++) {
            EXPECT_LT(layers[l].color.a, 255);
            EXPECT_EQ(bool(cover[l][size_t(20) * 60 + 30]), stack) << "level " << l;
        }
        // The palette image shows each step at its level's own alpha.
        const Preview &final = g_recorder.previews.back();
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(final.rgba[(size_t(steps[k][1]) * 60 + steps[k][0]) * 4 + 3], want[k] * 255, 3);
        EXPECT_EQ(final.rgba[3], 0);
    }
}

TEST_F(ColorPipeline, FewerColoursThanAskedGiveEachColourOneLayer)
{
    // Two colours traced at 8 give the layers a trace at 2 gives: no
    // colour twice, and no layer that is a copy of the one above it.
    struct Case {
        const char *name;
        int background[4];  // RGBA
        int ink[4];
    };
    const Case cases[] = {
        {"black on clear", {0, 0, 0, 0}, {0, 0, 0, 255}},
        {"red on white", {255, 255, 255, 255}, {200, 20, 20, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TraceResults at[2];
        for (int n : {2, 8}) {
            Image img(40, 30, c.background[0], c.background[1], c.background[2], c.background[3]);
            img.fill(4, 4, 16, 26, c.ink[0], c.ink[1], c.ink[2], c.ink[3]);
            img.fill(22, 10, 36, 14, c.ink[0], c.ink[1], c.ink[2], c.ink[3]);
            Settings s;
            s.nrColors = n;
            ASSERT_TRUE(runOnce(img, s));
            std::lock_guard<std::mutex> lock(g_recorder.mutex);
            ASSERT_EQ(g_recorder.results.size(), 1u);
            at[n == 8] = g_recorder.results[0];
        }
        const size_t colours = c.background[3] == 0 ? 1 : 2;
        ASSERT_EQ(at[1].size(), colours);
        ASSERT_EQ(at[0].size(), colours);
        for (size_t i = 0; i < colours; i++) {
            const TraceResult &a = at[0][i], &b = at[1][i];
            EXPECT_TRUE(a.color.r == b.color.r && a.color.g == b.color.g && a.color.b == b.color.b &&
                        a.color.a == b.color.a)
                << "layer " << i;
            EXPECT_EQ(rasterize(a, 40, 30), rasterize(b, 40, 30)) << "layer " << i;
        }
        const TraceResult &ink = at[1].back();
        // The centre is a mean over smoothed edges: near the ink, not on it.
        EXPECT_NEAR(ink.color.r, c.ink[0], 24);
        EXPECT_NEAR(ink.color.g, c.ink[1], 24);
        EXPECT_NEAR(ink.color.b, c.ink[2], 24);
    }
}

TEST_F(ColorPipeline, AllTransparentInputGivesEmptyLayers)
{
    // Below 8 of 255 a colour does not show over any background.
    for (int alpha : {0, 3, 7}) {
        SCOPED_TRACE(alpha);
        Image img(24, 20, 90, 40, 10, alpha);
        img.fill(4, 4, 16, 16, 250, 250, 250, alpha);
        Settings s;
        s.nrColors = 3;
        ASSERT_TRUE(runOnce(img, s));
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        ASSERT_EQ(g_recorder.results.size(), 1u);
        // No palette entry holds a visible pixel: one is left, so that the
        // map stays whole, and its layer is empty.
        ASSERT_EQ(g_recorder.results[0].size(), 1u);
        EXPECT_TRUE(g_recorder.results[0][0].paths.empty());
    }
}

TEST_F(ColorPipeline, ContourFlagIsCopiedAndColoursKept)
{
    TraceResults plain, contour;
    for (bool flag : {false, true}) {
        Image img = fourColourBlocks();
        Settings s;
        s.nrColors = 4;
        s.contourLine = flag;
        ASSERT_TRUE(runOnce(img, s));
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        ASSERT_EQ(g_recorder.results.size(), 1u);
        (flag ? contour : plain) = g_recorder.results[0];
    }
    ASSERT_EQ(plain.size(), contour.size());
    for (size_t i = 0; i < plain.size(); i++) {
        EXPECT_FALSE(plain[i].contourLine);
        EXPECT_TRUE(contour[i].contourLine);
        EXPECT_EQ(plain[i].color.r, contour[i].color.r);
        EXPECT_EQ(plain[i].color.g, contour[i].color.g);
        EXPECT_EQ(plain[i].color.b, contour[i].color.b);
        EXPECT_EQ(plain[i].paths.size(), contour[i].paths.size());
    }
}

TEST_F(ColorPipeline, GreyTypeGivesGreyLayersAndPreviews)
{
    Image img = fourColourBlocks();
    Settings s;
    s.traceType = TRACE_GRAY;
    s.nrColors = 4;
    ASSERT_TRUE(runOnce(img, s));
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    ASSERT_EQ(g_recorder.results.size(), 1u);
    ASSERT_EQ(g_recorder.results[0].size(), 4u);
    for (const TraceResult &l : g_recorder.results[0]) {
        EXPECT_EQ(l.color.r, l.color.g) << l.layerIndex;
        EXPECT_EQ(l.color.g, l.color.b) << l.layerIndex;
    }
    ASSERT_EQ(g_recorder.previews.size(), 2u);
    for (const Preview &p : g_recorder.previews)
        for (size_t i = 0; i < p.rgba.size(); i += 4) {
            ASSERT_EQ(p.rgba[i], p.rgba[i + 1]) << i / 4;
            ASSERT_EQ(p.rgba[i + 1], p.rgba[i + 2]) << i / 4;
        }
}

// The same image and settings give the same previews and layers on every
// run, whether the layers are traced on one thread or on several.
// Layers equal in order, colour and every curve point.
static void expectSameLayers(const TraceResults &x, const TraceResults &y)
{
    ASSERT_EQ(x.size(), y.size());
    for (size_t i = 0; i < x.size(); i++) {
        const TraceResult &a = x[i], &b = y[i];
        EXPECT_EQ(a.layerIndex, b.layerIndex);
        EXPECT_EQ(a.color.r, b.color.r);
        EXPECT_EQ(a.color.g, b.color.g);
        EXPECT_EQ(a.color.b, b.color.b);
        ASSERT_EQ(a.paths.size(), b.paths.size());
        for (size_t p = 0; p < a.paths.size(); p++) {
            ASSERT_EQ(a.paths[p].curves.size(), b.paths[p].curves.size());
            for (size_t c = 0; c < a.paths[p].curves.size(); c++) {
                const TraceCurve &ca = a.paths[p].curves[c], &cb = b.paths[p].curves[c];
                ASSERT_EQ(ca.type, cb.type);
                ASSERT_EQ(ca.p1.x, cb.p1.x);
                ASSERT_EQ(ca.p1.y, cb.p1.y);
                ASSERT_EQ(ca.p2.x, cb.p2.x);
                ASSERT_EQ(ca.p2.y, cb.p2.y);
                ASSERT_EQ(ca.p3.x, cb.p3.x);
                ASSERT_EQ(ca.p3.y, cb.p3.y);
            }
        }
    }
}

// One run of img with s at each thread count in turn: each run's layers
// into results and, if asked, its final preview into finals.
static void runAtThreadCounts(Image &img, const Settings &s, std::initializer_list<int> counts,
                              std::vector<TraceResults> &results, std::vector<Preview> *finals = nullptr)
{
    for (int threads : counts) {
        setWorkerThreads(threads);
        const bool ran = runOnce(img, s);
        setWorkerThreads(0);
        ASSERT_TRUE(ran) << threads << " threads";
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        ASSERT_EQ(g_recorder.results.size(), 1u);
        if (finals != nullptr)
            finals->push_back(g_recorder.previews.back());
        results.push_back(g_recorder.results[0]);
    }
}

TEST_F(ColorPipeline, SameImageAndSettingsGiveTheSameResultEveryRunAndThreadCount)
{
    // 120 rows: Area Mode's segmentation runs them in two bands.
    std::mt19937 gen(17);
    Image img(160, 120, 0, 0, 0);
    for (int y = 0; y < 120; y++)
        for (int x = 0; x < 160; x++)
            img.set(x, y, (gen() & 0x3F) | ((x / 20) << 6), (x * 3) & 0xFF, (y * 2) & 0xFF);
    for (const bool segmentation : {false, true}) {
        SCOPED_TRACE(segmentation ? "Area Mode" : "Color Mode");
        Settings s;
        s.nrColors = 6;
        s.segmentation = segmentation;
        std::vector<Preview> finals;
        std::vector<TraceResults> results;
        ASSERT_NO_FATAL_FAILURE(runAtThreadCounts(img, s, {1, 4, 1, 3}, results, &finals));
        for (size_t run = 1; run < results.size(); run++) {
            SCOPED_TRACE(run);
            EXPECT_EQ(finals[0].rgba, finals[run].rgba);
            expectSameLayers(results[0], results[run]);
        }
    }
}

// Layers of very uneven size: a light background of one outline, a dark
// field of hundreds of specks and blobs, a mid-grey band and a small red
// square.
Image unevenLayers()
{
    Image img(200, 150, 240, 240, 235);
    std::mt19937 gen(11);
    img.fill(10, 10, 120, 140, 30, 30, 35);
    for (int i = 0; i < 500; i++) {
        const int x = 12 + int(gen() % 100), y = 12 + int(gen() % 120), s = 1 + int(gen() % 5);
        img.fill(x, y, x + s, y + s, 240, 240, 235);
    }
    img.fill(130, 20, 190, 60, 120, 120, 120);
    img.fill(150, 100, 158, 108, 200, 30, 30);
    return img;
}

// The paths of all the layers are fitted on one pool: the layers are the
// same at any thread count, those of many paths and of few alike.
TEST_F(ColorPipeline, UnevenLayersAreTheSameAtEveryThreadCount)
{
    Image img = unevenLayers();
    for (const bool segmentation : {false, true}) {
        SCOPED_TRACE(segmentation ? "Area Mode" : "Color Mode");
        Settings s;
        s.nrColors = 4;
        s.bilateralPara = 2;
        s.segmentation = segmentation;
        std::vector<TraceResults> results;
        ASSERT_NO_FATAL_FAILURE(runAtThreadCounts(img, s, {1, 2, 3, 8}, results));
        ASSERT_GE(results[0].size(), 3u);
        size_t fewest = SIZE_MAX, most = 0;
        for (const TraceResult &l : results[0]) {
            fewest = std::min(fewest, l.paths.size());
            most = std::max(most, l.paths.size());
        }
        EXPECT_GE(most, 20 * std::max<size_t>(fewest, 1)) << "the layers are uneven";
        for (size_t run = 1; run < results.size(); run++) {
            SCOPED_TRACE(run);
            expectSameLayers(results[0], results[run]);
        }
    }
}

// A sink that sets the run's cancel flag once the first layer is traced.
struct CancelAtFirstLayer : qmtest::TraceRecorder {
    CancelFlag *cancel = nullptr;
    std::atomic<int> layersDone{0}, layers{0};
    void progress(const char *step, int32_t done, int32_t total) override
    {
        if (std::string(step) != "Tracing layers" || done == 0)
            return;
        layers = total;
        if (++layersDone == 1)
            *cancel = true;
    }
};

// A cancel while the layers' paths are fitted ends the trace stage without
// a result: one thread leaves the layers after the first undone, and with
// two the result is withheld even when the other thread, before it sees
// the flag, has done the rest.
TEST_F(ColorPipeline, ACancelWhileThePathsAreFittedDeliversNoResult)
{
    Image img = unevenLayers();
    for (int threads : {1, 2}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        setWorkerThreads(threads);
        Settings s;
        s.nrColors = 4;
        s.bilateralPara = 2;
        RunImage run;
        ASSERT_TRUE(prepareRunImage(img.trace(), run));
        StageHandoff handoff;
        CancelFlag cancel(false);
        CancelAtFirstLayer sink;
        sink.cancel = &cancel;
        colorPreviewStage(run, s, &cancel, sink, handoff);
        ASSERT_TRUE(handoff.complete);
        colorTraceStage(run, s, &cancel, sink, handoff);
        freeRunImage(run);
        setWorkerThreads(0);
        EXPECT_TRUE(isCancelled(&cancel));
        ASSERT_GE(sink.layers.load(), 3);
        EXPECT_GE(sink.layersDone.load(), 1);
        // One thread stops at once; another may go on until it sees the
        // flag (on a busy machine, through several layers).
        if (threads == 1) {
            EXPECT_EQ(sink.layersDone.load(), 1);
        }
        std::lock_guard<std::mutex> lock(sink.mutex);
        EXPECT_TRUE(sink.results.empty());
    }
}

// Colour counts the quantizer cannot take as they are: reduced to the pixel
// count, limited to 256, or (below 1) no map, so no final preview and no
// result. None of them may stop the run. Every pixel has a colour of its
// own, on a gradient, so that each cluster keeps its pixels when the
// palette is fitted back to the image (random colours would move to other
// entries and leave some empty).
TEST_F(ColorPipeline, ColourCountsAreReducedOrRefusedWithoutFailing)
{
    struct Case {
        int w, h, colors;
        int layers;  // -1: no result
    };
    const Case cases[] = {
        {1, 1, 8, 1}, {2, 1, 8, 2}, {1, 5, 8, 5}, {3, 3, 64, 9}, {4, 4, 2, 2},
        {20, 20, 300, 256}, {8, 8, 0, -1}, {8, 8, -4, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " colours " << c.colors);
        Image img(c.w, c.h, 0, 0, 0);
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++)
                img.set(x, y, 12 * x, 12 * y, 128);
        Settings s;
        s.nrColors = c.colors;
        s.bilateralPara = 1;
        ASSERT_TRUE(runOnce(img, s));
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        EXPECT_EQ(g_recorder.states, (std::vector<int>{1, 2, 3, 4}));
        if (c.layers < 0) {
            EXPECT_TRUE(g_recorder.results.empty());
            ASSERT_EQ(g_recorder.previews.size(), 1u);
            EXPECT_FALSE(g_recorder.previews[0].isFinal);
            continue;
        }
        ASSERT_EQ(g_recorder.results.size(), 1u);
        EXPECT_EQ(int(g_recorder.results[0].size()), c.layers);
        ASSERT_EQ(g_recorder.previews.size(), 2u);
    }
}

// Up to 1024 x 768 pixels the pre-blur uses a 3 x 3 kernel, above it 5 x 5.
// The intermediate preview is compared with the same steps done here
// (edge enhancement off, so it is the smoothed image itself).
// Above 1024 x 768 pixels the pre-blur kernel grows and the smoothing
// takes its separable form.
TEST_F(ColorPipeline, LargeImagesSmoothWithTheLargerKernelAndTheSeparableFilter)
{
    struct Case {
        int w, h, kernel;
    };
    const Case cases[] = {{1024, 768, 3}, {1025, 768, 5}, {768, 1025, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        Image img(c.w, c.h, 255, 255, 255);
        std::mt19937 gen(3);
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++)
                img.set(x, y, gen() & 0xFF, gen() & 0xFF, gen() & 0xFF);
        Settings s;
        s.bilateralPara = 3;  // plain bilateral path, sigmaColor 3, sigmaSpace 2
        s.sharpValue = 0.0f;
        s.nrColors = 0;     // stop after the intermediate preview
        ASSERT_TRUE(runOnce(img, s));
        const Preview got = previewOf(false);
        ASSERT_EQ(got.width, c.w);

        cv::Mat src(c.h, c.w, CV_8UC4, img.bytes.data()), rgb, expected[2];
        cv::cvtColor(src, rgb, cv::COLOR_RGBA2RGB);
        const int kernels[2] = {3, 5};
        for (int k = 0; k < 2; k++) {
            cv::Mat blurred, smoothed;
            cv::GaussianBlur(rgb, blurred, cv::Size(kernels[k], kernels[k]), 1.0, 0.0,
                             cv::BORDER_REFLECT_101);
            if (k == 0)
                cv::bilateralFilter(blurred, smoothed, -1, 3.0, 2.0, cv::BORDER_REFLECT_101);
            else
                ASSERT_TRUE(separableBilateralFilter(blurred, smoothed, 3.0, 2.0));
            cv::cvtColor(smoothed, expected[k], cv::COLOR_RGB2RGBA);
        }
        cv::Mat gotMat(c.h, c.w, CV_8UC4, const_cast<unsigned char *>(got.rgba.data()));
        const int match = c.kernel == 3 ? 0 : 1;
        EXPECT_EQ(cv::norm(gotMat, expected[match], cv::NORM_INF), 0.0);
        EXPECT_GT(cv::norm(gotMat, expected[1 - match], cv::NORM_INF), 0.0);
    }
}

// The grey type filters in bands of rows (so that a restart need not wait
// for a whole image); the bands must join into exactly the image one
// filter call over the whole image gives.
TEST_F(ColorPipeline, GreySmoothingEqualsOneFilterOverTheWholeImage)
{
    const int w = 200, h = 2700;  // three bands, the last one short
    Image img(w, h, 0, 0, 0);
    std::mt19937 gen(8);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            img.set(x, y, gen() & 0xFF, (x + y) & 0xFF, (gen() & 0x3F) + 100);
    Settings s;
    s.traceType = TRACE_GRAY;
    s.bilateralPara = 6;  // sigmaColor 12, sigmaSpace 3
    s.sharpValue = 0.0f;
    s.nrColors = 0;     // stop after the intermediate preview
    ASSERT_TRUE(runOnce(img, s));
    const Preview got = previewOf(false);
    ASSERT_EQ(got.height, h);

    cv::Mat src(h, w, CV_8UC4, img.bytes.data()), grey, base, smoothed, expected;
    cv::cvtColor(src, grey, cv::COLOR_RGBA2GRAY);
    cv::cvtColor(grey, base, cv::COLOR_GRAY2RGB);
    cv::bilateralFilter(base, smoothed, -1, 12.0, 3.0, cv::BORDER_REFLECT_101);
    cv::cvtColor(smoothed, expected, cv::COLOR_RGB2RGBA);
    cv::Mat gotMat(h, w, CV_8UC4, const_cast<unsigned char *>(got.rgba.data()));
    EXPECT_EQ(cv::norm(gotMat, expected, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(smoothed, base, cv::NORM_INF), 0.0) << "the filter must change the image";
}

// Colour and grey type, each as "Color Mode" and as "Area Mode".
TEST_F(ColorPipeline, SegmentationRunsTheAreaPipelineEndToEnd)
{
    // Two noisy halves: segmentation paints each region with its average,
    // so the intermediate preview has far fewer colours than without it.
    std::mt19937 gen(9);
    std::uniform_int_distribution<int> noise(-12, 12);
    Image img(48, 32, 0, 0, 0);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 48; x++) {
            const int base = x < 24 ? 60 : 190;
            img.set(x, y, base + noise(gen), base + noise(gen), base + noise(gen));
        }
    for (TraceType type : {TRACE_COLOR, TRACE_GRAY}) {
        SCOPED_TRACE(int(type));
        size_t distinct[2];
        for (bool seg : {false, true}) {
            Settings s;
            s.traceType = type;
            s.nrColors = 2;
            s.segmentation = seg;
            ASSERT_TRUE(runOnce(img, s));
            std::lock_guard<std::mutex> lock(g_recorder.mutex);
            EXPECT_EQ(g_recorder.states, (std::vector<int>{1, 2, 3, 4}));
            ASSERT_EQ(g_recorder.previews.size(), 2u);
            ASSERT_EQ(g_recorder.results.size(), 1u);
            const TraceResults &layers = g_recorder.results[0];
            ASSERT_EQ(layers.size(), 2u);
            // Two layers split at the halves: the light one on top.
            EXPECT_GT(sum(layers[0].color), sum(layers[1].color));
            EXPECT_FALSE(layers[0].paths.empty());
            std::set<std::tuple<int, int, int>> colours;
            const Preview &p = g_recorder.previews[0];
            for (size_t i = 0; i < p.rgba.size(); i += 4)
                colours.insert({p.rgba[i], p.rgba[i + 1], p.rgba[i + 2]});
            distinct[seg] = colours.size();
        }
        EXPECT_LT(distinct[1] * 2, distinct[0]) << distinct[1] << " vs " << distinct[0];
        EXPECT_LE(distinct[1], 16u);
    }
}

// A restart during a stage: the old run must deliver nothing after it saw
// the cancel flag, and the new run delivers normally.
namespace {
std::atomic<int> g_hookCalls{0};
std::atomic<int> g_cancelStage{-1};
void restartOnce(TraceImageEngine *engine, int stage, TraceType)
{
    if (stage != g_cancelStage.load() || g_hookCalls.fetch_add(1) != 0)
        return;
    engine->setContourLine(true);
    while (!engine->isCancelRequested())
        std::this_thread::sleep_for(1ms);
}
}  // namespace

TEST_F(ColorPipeline, RestartDuringAStageDeliversOnlyTheNewRun)
{
    for (int stage : {0, 1}) {
        SCOPED_TRACE(stage == 0 ? "during preview stage" : "during trace stage");
        g_recorder.reset();
        g_hookCalls = 0;
        g_cancelStage = stage;
        Image img = fourColourBlocks();
        Settings s;
        s.nrColors = 4;
        auto *engine = new TraceImageEngine(s, &g_recorder);
        engine->setStageHook(restartOnce);
        engine->setOriginalImage(img.trace());
        const bool ended = g_recorder.waitForState(4, stage == 0 ? 1 : 2, 60s);
        delete engine;
        ASSERT_TRUE(ended);

        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        if (stage == 0)
            EXPECT_EQ(g_recorder.states, (std::vector<int>{9, 1, 9, 2, 1, 2, 3, 4}));
        else
            EXPECT_EQ(g_recorder.states, (std::vector<int>{9, 1, 2, 3, 9, 4, 1, 2, 3, 4}));
        // A restart during the trace stage (contour lines only) starts from
        // the finished preview stage: the new run shows its palette image
        // again instead of both previews.
        const size_t oldPreviews = stage == 0 ? 0 : 2;
        const size_t newPreviews = stage == 0 ? 2 : 1;
        ASSERT_EQ(g_recorder.previews.size(), oldPreviews + newPreviews);
        ASSERT_EQ(g_recorder.results.size(), 1u);
        for (const TraceResult &l : g_recorder.results[0])
            EXPECT_TRUE(l.contourLine) << "the result is the new run's";
    }
}

// A change that only the trace stage reads restarts from the preview
// stage's map: the run delivers the palette image again (not the
// intermediate preview) and the layers a fresh run with the new value
// gives. A change the preview stage reads redoes it.
TEST_F(ColorPipeline, TraceStageChangesReuseThePreviewStage)
{
    Image img = fourColourBlocks();
    Settings s;
    s.nrColors = 4;
    qmtest::TraceRecorder rec;
    auto *engine = new TraceImageEngine(s, &rec);
    engine->setOriginalImage(img.trace());
    ASSERT_TRUE(rec.waitForState(4, 1, 60s));
    engine->setMultiScanStack(false);
    ASSERT_TRUE(rec.waitForState(4, 2, 60s));
    engine->setContourLine(true);
    ASSERT_TRUE(rec.waitForState(4, 3, 60s));
    engine->setMultiScanNrColors(3);
    ASSERT_TRUE(rec.waitForState(4, 4, 60s));
    delete engine;

    std::lock_guard<std::mutex> lock(rec.mutex);
    EXPECT_EQ(rec.states, (std::vector<int>{9, 1, 2, 3, 4, 9, 1, 2, 3, 4, 9, 1, 2, 3, 4, 9, 1, 2, 3, 4}));
    // Two previews for the first run, one for each reusing run, two again
    // once the colour count changed.
    ASSERT_EQ(rec.previews.size(), 6u);
    EXPECT_FALSE(rec.previews[0].isFinal);
    for (size_t i : {1, 2, 3})
        EXPECT_TRUE(rec.previews[i].isFinal) << i;
    EXPECT_EQ(rec.previews[2].rgba, rec.previews[1].rgba);
    EXPECT_FALSE(rec.previews[4].isFinal);
    ASSERT_EQ(rec.results.size(), 4u);

    Settings fresh = s;
    fresh.multiScanStack = false;
    ASSERT_TRUE(runOnce(img, fresh));
    EXPECT_EQ(g_recorder.results.at(0).size(), rec.results[1].size());
    for (size_t l = 0; l < rec.results[1].size(); l++) {
        const TraceResult &a = g_recorder.results[0][l], &b = rec.results[1][l];
        EXPECT_EQ(a.layerIndex, b.layerIndex);
        ASSERT_EQ(a.paths.size(), b.paths.size()) << "layer " << l;
        for (size_t p = 0; p < a.paths.size(); p++)
            EXPECT_EQ(a.paths[p].curves.size(), b.paths[p].curves.size());
    }
    for (const TraceResult &l : rec.results[2])
        EXPECT_TRUE(l.contourLine);
    EXPECT_EQ(rec.results[3].size(), 3u);
}

// Tracing the caller's own buffer instead of a copy (what the command-line
// tool does) delivers what tracing a copy delivers, states, previews and
// layers alike, in each pipeline and with translucent pixels that the
// transparency clean-up rewrites in place; the buffer is the run's and is
// gone afterwards, also when the image is refused.
TEST_F(ColorPipeline, TracingTheCallersBufferDeliversWhatACopyDelivers)
{
    Image translucent = fourColourBlocks();
    for (int x = 0; x < 64; x++)
        for (int y = 0; y < 4; y++)
            translucent.set(x, y, 90, 200, 40, (x * 8) & 0xFF);  // alpha 0 .. 248
    struct Case {
        const char *name;
        Image image;
        TraceType type;
        bool segmentation;
    };
    const Case cases[] = {
        {"Color Mode", fourColourBlocks(), TRACE_COLOR, false},
        {"Color Mode, translucent", translucent, TRACE_COLOR, false},
        {"Area Mode, translucent", translucent, TRACE_COLOR, true},
        {"grey", translucent, TRACE_GRAY, false},
        {"Line Mode, translucent", translucent, TRACE_EDGE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        s.traceType = c.type;
        s.segmentation = c.segmentation;
        s.nrColors = 4;
        Image image = c.image;
        qmtest::TraceRecorder copied, owned;
        ASSERT_TRUE(traceImageSync(image.trace(), s, copied));
        EXPECT_EQ(image.bytes, c.image.bytes) << "the caller's pixels are left as they were";

        TraceImage buffer{new unsigned char[image.bytes.size()], image.width, image.height};
        std::copy(image.bytes.begin(), image.bytes.end(), buffer.pImage);
        ASSERT_TRUE(traceOwnedImageSync(buffer, s, owned));
        EXPECT_EQ(buffer.pImage, nullptr);

        EXPECT_EQ(copied.states, owned.states);
        EXPECT_EQ(copied.events, owned.events);
        ASSERT_EQ(copied.previews.size(), owned.previews.size());
        for (size_t i = 0; i < copied.previews.size(); i++)
            EXPECT_EQ(copied.previews[i].rgba, owned.previews[i].rgba) << "preview " << i;
        ASSERT_EQ(copied.results.size(), owned.results.size());
        ASSERT_FALSE(owned.results.empty());
        for (size_t i = 0; i < copied.results.size(); i++)
            expectSameLayers(copied.results[i], owned.results[i]);
    }

    // Refused (no columns): nothing is traced, and the buffer is freed all
    // the same (the sanitizer build would report it otherwise).
    qmtest::TraceRecorder refused;
    TraceImage empty{new unsigned char[16], 0, 4};
    EXPECT_FALSE(traceOwnedImageSync(empty, Settings(), refused));
    EXPECT_EQ(empty.pImage, nullptr);
    EXPECT_TRUE(refused.states.empty());
}

// Smooth Radius decides how plain a detail must be to survive: dots of a
// middle grey on light paper, nearer the dark block's colour than the
// paper's by about 58 (RGB distance), come back dark at a small radius and
// stay paper at the largest one. A fixed margin kept them at every radius.
TEST_F(ColorPipeline, ALargerSmoothRadiusKeepsFewerDetails)
{
    Image img(96, 64, 200, 200, 200);
    img.fill(60, 0, 96, 64, 60, 60, 60);
    std::vector<std::pair<int, int>> dots;
    for (int y = 4; y < 60; y += 6)
        for (int x = 4; x < 52; x += 6) {
            img.fill(x, y, x + 2, y + 2, 113, 113, 113);
            dots.push_back({x, y});
        }
    const auto darkDots = [&](int radius) {
        Settings s;
        s.nrColors = 2;
        s.bilateralPara = radius;
        EXPECT_TRUE(runOnce(img, s));
        const Preview final = previewOf(true);
        EXPECT_EQ(final.width, img.width);
        int dark = 0;
        for (const auto &[x, y] : dots) {
            const unsigned char *p = &final.rgba[(size_t(y) * final.width + x) * 4];
            dark += p[0] < 130;
        }
        return dark;
    };
    const int many = darkDots(3), default_ = darkDots(TraceSettings().bilateralPara),
              few = darkDots(30);
    EXPECT_EQ(many, int(dots.size()));
    EXPECT_GE(many, default_);
    EXPECT_GE(default_, few);
    EXPECT_EQ(few, 0);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The reduced copy a window traces first: which images get one, how the
// settings and results are scaled, and the engine's order of answers.
#include "engine/trace.h"
#include "pipeline/proxy_run.h"
#include "tests/support/trace_recorder.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct SizeCase {
    int w, h;
    int proxyW, proxyH;  // 0 x 0: traced as it is
};

TEST(ProxySize, OnlyImagesOfMoreThanAboutAMegapixelGetACopy)
{
    const SizeCase cases[] = {
        {1000, 1000, 0, 0},     // one megapixel
        {1200, 1200, 0, 0},     // the limit itself
        {1201, 1200, 1100, 1099},
        {4000, 3000, 1100, 825},
        {3000, 4000, 825, 1100},
        {20000, 80, 1100, 4},   // a long strip keeps a row
        {40000, 40, 1100, 1},
    };
    for (const SizeCase &c : cases) {
        int32_t w = -1, h = -1;
        proxySize(c.w, c.h, ProxyLimits(), &w, &h);
        EXPECT_EQ(w, c.proxyW) << c.w << " x " << c.h;
        EXPECT_EQ(h, c.proxyH) << c.w << " x " << c.h;
    }
}

TEST(ProxySettings, WhatIsMeasuredInPixelsScalesWithTheCopy)
{
    TraceSettings s;
    s.traceType = TRACE_GRAY;
    s.bilateralPara = 15;
    s.nrColors = 12;
    s.sharpValue = 0.7f;
    s.cannyLowThreshold = 33;
    s.segmentation = true;
    s.segSimThresh = 200.0f;
    s.segMinsize = 45.0f;
    s.lineSmooth = 250.0f;
    s.speckle = 42;
    s.cornerAngle = 95.0;
    s.curveTolerance = 0.5;

    const TraceSettings half = proxySettings(s, 0.5);
    EXPECT_FLOAT_EQ(half.pixelScale, 0.5f);  // the smoothing's reach
    EXPECT_FLOAT_EQ(half.segMinsize, 15.0f);  // 5 + 40 / 4
    EXPECT_EQ(half.speckle, 12);              // 2 + 40 / 4, an area too
    EXPECT_EQ(half.cornerAngle, s.cornerAngle);
    EXPECT_EQ(half.curveTolerance, s.curveTolerance);
    // Everything else as it was; the merge constant too, which on the copy
    // combines regions about as the image's does.
    EXPECT_EQ(half.segSimThresh, s.segSimThresh);
    EXPECT_EQ(half.traceType, s.traceType);
    EXPECT_EQ(half.bilateralPara, s.bilateralPara);  // also the colour range
    EXPECT_EQ(half.nrColors, s.nrColors);
    EXPECT_EQ(half.sharpValue, s.sharpValue);
    EXPECT_EQ(half.cannyLowThreshold, s.cannyLowThreshold);
    EXPECT_EQ(half.segmentation, s.segmentation);
    EXPECT_EQ(half.lineSmooth, s.lineSmooth);

    // The copy answers first at any colour count: its layers stack a few
    // pixels under each other and its clustering looks once at fewer
    // bits. An image's own run keeps stacking all the way and the full
    // clustering.
    EXPECT_GE(half.stackReach, 2);
    EXPECT_LT(half.clusterBits, 8);
    EXPECT_GE(half.clusterBits, 5);
    EXPECT_EQ(half.clusterAttempts, 1);
    EXPECT_EQ(s.stackReach, 0);
    EXPECT_EQ(s.clusterBits, 8);
    EXPECT_EQ(s.clusterAttempts, 0);
    TraceSettings sameButFewerBits = s;
    sameButFewerBits.clusterBits = half.clusterBits;
    EXPECT_FALSE(samePreviewStage(s, sameButFewerBits));
    TraceSettings sameButReach = s;
    sameButReach.stackReach = half.stackReach;
    EXPECT_TRUE(samePreviewStage(s, sameButReach));  // the trace stage's alone

    // A size that removes nothing (5 and below) still removes nothing.
    s.segMinsize = 3.0f;
    const TraceSettings tiny = proxySettings(s, 0.1);
    EXPECT_FLOAT_EQ(tiny.segMinsize, 3.0f);
    // The tracer's own speck area stays.
    s.speckle = 2;
    EXPECT_EQ(proxySettings(s, 0.1).speckle, 2);
    EXPECT_FALSE(samePreviewStage(tiny, s));
}

TEST(ProxyResults, ScaleIntoTheImagesCoordinates)
{
    TraceResults layers(1);
    TracePath path;
    TraceCurve move;
    move.type = CURVE_MOVETO;
    move.p1 = {10.0f, 20.0f};
    TraceCurve cubic;
    cubic.type = CURVE_CUBIC;
    cubic.p1 = {1.0f, 2.0f};
    cubic.p2 = {3.0f, 4.0f};
    cubic.p3 = {5.0f, 6.0f};
    path.curves = {move, cubic};
    path.strokeWidth = 2.0f;
    layers[0].paths.push_back(path);

    scaleResults(layers, 4.0, 2.0);
    const TracePath &out = layers[0].paths[0];
    EXPECT_FLOAT_EQ(out.curves[0].p1.x, 40.0f);
    EXPECT_FLOAT_EQ(out.curves[0].p1.y, 40.0f);
    EXPECT_FLOAT_EQ(out.curves[1].p2.x, 12.0f);
    EXPECT_FLOAT_EQ(out.curves[1].p3.y, 12.0f);
    EXPECT_FLOAT_EQ(out.strokeWidth, 6.0f);  // the mean of the two scales
}

// A cut-out (alpha 0 or 255) stays a cut-out on the copy; a soft shadow
// keeps its grades.
TEST(ProxyImage, AveragingKeepsHardAlphaHard)
{
    for (const bool soft : {false, true}) {
        qmtest::Image picture(1600, 1000, 200, 40, 40, 0);
        for (int y = 200; y < 800; ++y)
            for (int x = 300; x < 1300; ++x) {
                const int a = soft ? 40 + (x - 300) * 200 / 1000 : 255;
                picture.set(x, y, 200, 40, 40, a);
            }
        RunImage run, copy;
        ASSERT_TRUE(prepareRunImage(picture.trace(), run));
        CancelFlag clear(false);
        ASSERT_TRUE(makeProxyRunImage(run, ProxyLimits(), copy, &clear));
        EXPECT_EQ(copy.image.width, 1100);
        EXPECT_EQ(copy.image.height, 688);
        EXPECT_EQ(copy.preview.width, 1100);
        int between = 0;
        for (int i = 0; i < copy.image.width * copy.image.height; ++i) {
            const int a = copy.image.pImage[size_t(i) * 4 + 3];
            between += a != 0 && a != 255;
        }
        if (soft)
            EXPECT_GT(between, 1000);
        else
            EXPECT_EQ(between, 0);
        freeRunImage(copy);
        freeRunImage(run);
    }
}

// The reports the engine sends, in order, with their proxy marks.
std::mutex g_reportsMutex;
std::vector<RunReport> g_reports;

void recordReport(const RunReport &report)
{
    std::lock_guard<std::mutex> lock(g_reportsMutex);
    g_reports.push_back(report);
}

// The bounds of every point of a layer's paths.
struct Bounds {
    float x0 = std::numeric_limits<float>::max(), y0 = x0;
    float x1 = -x0, y1 = -x0;
};

Bounds boundsOf(const TraceResult &layer)
{
    Bounds b;
    const auto add = [&b](const TracePoint &p) {
        b.x0 = std::min(b.x0, p.x);
        b.y0 = std::min(b.y0, p.y);
        b.x1 = std::max(b.x1, p.x);
        b.y1 = std::max(b.y1, p.y);
    };
    for (const TracePath &path : layer.paths)
        for (const TraceCurve &c : path.curves) {
            add(c.type == CURVE_CUBIC ? c.p3 : c.p1);  // the points the path passes
            if (c.type == CURVE_CORNER)
                add(c.p2);
        }
    return b;
}

const TraceResult *darkestLayer(const TraceResults &layers)
{
    const TraceResult *best = nullptr;
    for (const TraceResult &l : layers)
        if (!l.paths.empty() &&
            (best == nullptr || l.color.r + l.color.g + l.color.b <
                                    best->color.r + best->color.g + best->color.b))
            best = &l;
    return best;
}

bool samePoint(const TracePoint &a, const TracePoint &b)
{
    return a.x == b.x && a.y == b.y;
}

bool sameCurve(const TraceCurve &a, const TraceCurve &b)
{
    return a.type == b.type && samePoint(a.p1, b.p1) && samePoint(a.p2, b.p2) &&
           samePoint(a.p3, b.p3);
}

struct ModeCase {
    const char *name;
    TraceType type;
    bool segmentation;
    size_t resultsPerRun;  // the line pipeline gives centre lines, then outlines
};

class ProxyEngine : public ::testing::TestWithParam<ModeCase> {};

// Small limits keep the engine's runs short under the sanitizers: a copy
// of 300 pixels for images of more than 100 000.
constexpr ProxyLimits kSmallLimits{300, 100000};

// A large image answers first from its copy, in the image's coordinates,
// then from the image itself, exactly as a run without a copy would.
TEST_P(ProxyEngine, ALargeImageAnswersFromItsCopyFirstThenInFull)
{
    const ModeCase &mode = GetParam();
    // OpenCV's own thread pool is not instrumented for the sanitizers.
    cv::setNumThreads(0);
    qmtest::Image picture(600, 400, 250, 250, 250);
    picture.fill(160, 120, 480, 280, 20, 30, 120);
    picture.fill(40, 40, 120, 360, 200, 60, 40);
    TraceSettings settings;
    settings.traceType = mode.type;
    settings.segmentation = mode.segmentation;
    settings.nrColors = 3;
    settings.multiScanStack = false;  // each layer only its own colour
    const std::vector<TraceResults> direct = traceImageSync(picture.trace(), settings);
    ASSERT_EQ(direct.size(), mode.resultsPerRun);

    {
        std::lock_guard<std::mutex> lock(g_reportsMutex);
        g_reports.clear();
    }
    qmtest::TraceRecorder sink;
    TraceImageEngine engine(settings, &sink);
    engine.setProxyFirst(true, kSmallLimits);
    engine.setRunReportCallback(recordReport);
    ASSERT_TRUE(engine.setOriginalImage(picture.trace()));
    ASSERT_TRUE(sink.waitForState(4, 1, 120s));

    std::lock_guard<std::mutex> lock(sink.mutex);
    ASSERT_EQ(sink.results.size(), 2 * mode.resultsPerRun);
    // The restart, then of the copy's states only its start, then the full
    // run's.
    EXPECT_EQ(sink.states, (std::vector<int>{9, 1, 1, 2, 3, 4}));

    // The copy's results come first (their reports say so), the image's
    // after; each result follows a report without state or step.
    std::lock_guard<std::mutex> reportsLock(g_reportsMutex);
    std::vector<bool> resultIsProxy;
    for (const RunReport &r : g_reports)
        if (r.state == 0 && r.step == nullptr)
            resultIsProxy.push_back(r.proxy);
    std::vector<bool> expected(2 * mode.resultsPerRun, false);
    std::fill(expected.begin(), expected.begin() + long(mode.resultsPerRun), true);
    EXPECT_EQ(resultIsProxy, expected);
    EXPECT_TRUE(std::all_of(g_reports.begin(), g_reports.end(),
                            [&](const RunReport &r) { return r.serial == g_reports[0].serial; }));

    // The copy's dark rectangle lies where the image's does: its fill, or
    // in the line pipeline its edges' outlines.
    const TraceResult *dark = darkestLayer(sink.results[mode.resultsPerRun - 1]);
    ASSERT_NE(dark, nullptr);
    const Bounds b = boundsOf(*dark);
    const float slack = mode.type == TRACE_EDGE ? 6.0f : 3.0f;
    if (mode.type != TRACE_EDGE) {
        EXPECT_NEAR(b.x0, 160.0f, slack);
        EXPECT_NEAR(b.y0, 120.0f, slack);
    } else {
        EXPECT_NEAR(b.x0, 40.0f, slack);
        EXPECT_NEAR(b.y0, 40.0f, slack);
    }
    EXPECT_NEAR(b.x1, 480.0f, slack);
    EXPECT_NEAR(b.y1, mode.type == TRACE_EDGE ? 360.0f : 280.0f, slack);

    // The full results are the ones a run without a copy gives.
    for (size_t r = 0; r < mode.resultsPerRun; ++r) {
        const TraceResults &full = sink.results[mode.resultsPerRun + r];
        ASSERT_EQ(full.size(), direct[r].size());
        for (size_t i = 0; i < full.size(); ++i) {
            ASSERT_EQ(full[i].paths.size(), direct[r][i].paths.size());
            for (size_t k = 0; k < full[i].paths.size(); ++k) {
                const std::vector<TraceCurve> &a = full[i].paths[k].curves;
                const std::vector<TraceCurve> &d = direct[r][i].paths[k].curves;
                ASSERT_EQ(a.size(), d.size());
                for (size_t j = 0; j < a.size(); ++j)
                    EXPECT_TRUE(sameCurve(a[j], d[j])) << "layer " << i << " path " << k;
            }
        }
    }
    // The copy's previews are its own size, the image's its size.
    ASSERT_FALSE(sink.previews.empty());
    EXPECT_EQ(sink.previews.front().width, 300);
    EXPECT_EQ(sink.previews.back().width, 600);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, ProxyEngine,
                         ::testing::Values(ModeCase{"Color", TRACE_COLOR, false, 1},
                                           ModeCase{"Area", TRACE_COLOR, true, 1},
                                           ModeCase{"Line", TRACE_EDGE, false, 2}),
                         [](const ::testing::TestParamInfo<ModeCase> &info) {
                             return std::string(info.param.name);
                         });

// A change while the copy is traced ends that run at once and starts over,
// copy first: nothing of the older settings is delivered after the change.
TraceImageEngine *g_changeDuringCopy = nullptr;  // set while the test waits for its change
std::atomic<uint64_t> g_changedAfterSerial{0};

void changeOnTheCopysFirstStep(const RunReport &report)
{
    recordReport(report);
    if (report.proxy && report.step != nullptr && g_changedAfterSerial.load() == 0) {
        g_changedAfterSerial = report.serial;
        g_changeDuringCopy->setMultiScanNrColors(4);
        // The copy's run goes no further until the change reaches it.
        for (int i = 0; i < 10000 && !g_changeDuringCopy->isCancelRequested(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(ProxyEngineRestart, AChangeDuringTheCopysRunStartsOverCopyFirst)
{
    {
        std::lock_guard<std::mutex> lock(g_reportsMutex);
        g_reports.clear();
    }
    cv::setNumThreads(0);
    qmtest::Image picture(600, 400, 250, 250, 250);
    for (int k = 0; k < 8; ++k)
        picture.fill(40 + k * 60, 80, 90 + k * 60, 320, 30 * k, 255 - 30 * k, 120);
    TraceSettings settings;
    settings.nrColors = 9;
    settings.multiScanStack = false;
    qmtest::TraceRecorder sink;
    TraceImageEngine engine(settings, &sink);
    g_changeDuringCopy = &engine;
    g_changedAfterSerial = 0;
    engine.setProxyFirst(true, kSmallLimits);
    engine.setRunReportCallback(changeOnTheCopysFirstStep);
    ASSERT_TRUE(engine.setOriginalImage(picture.trace()));
    ASSERT_TRUE(sink.waitForState(4, 1, 120s));
    std::this_thread::sleep_for(200ms);  // anything further would arrive now

    std::lock_guard<std::mutex> lock(sink.mutex);
    std::lock_guard<std::mutex> reportsLock(g_reportsMutex);
    const uint64_t first = g_changedAfterSerial.load();
    ASSERT_NE(first, 0u);
    // Two results, copy then full, both of the changed settings.
    std::vector<std::pair<uint64_t, bool>> results;
    for (const RunReport &r : g_reports)
        if (r.state == 0 && r.step == nullptr)
            results.emplace_back(r.serial, r.proxy);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_GT(results[0].first, first);
    EXPECT_EQ(results[0].second, true);
    EXPECT_EQ(results[1].first, results[0].first);
    EXPECT_EQ(results[1].second, false);
    ASSERT_EQ(sink.results.size(), 2u);
    for (const TraceResults &r : sink.results)
        EXPECT_LE(r.size(), 4u);
    g_changeDuringCopy = nullptr;
}

// An image of about a megapixel is traced as it is.
TEST(ProxyEngineSmall, AnImageOfAboutAMegapixelHasNoCopy)
{
    {
        std::lock_guard<std::mutex> lock(g_reportsMutex);
        g_reports.clear();
    }
    cv::setNumThreads(0);
    qmtest::Image picture(1000, 700, 250, 250, 250);
    picture.fill(100, 100, 600, 500, 20, 30, 120);
    qmtest::TraceRecorder sink;
    TraceImageEngine engine(TraceSettings(), &sink);
    engine.setProxyFirst(true);  // the window's limits
    engine.setRunReportCallback(recordReport);
    ASSERT_TRUE(engine.setOriginalImage(picture.trace()));
    ASSERT_TRUE(sink.waitForState(4, 1, 120s));
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ(sink.results.size(), 1u);
    std::lock_guard<std::mutex> reportsLock(g_reportsMutex);
    EXPECT_TRUE(std::none_of(g_reports.begin(), g_reports.end(),
                             [](const RunReport &r) { return r.proxy; }));
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// A soak of the engine: thousands of random setter bursts across every mode
// on a small image. The engine must end on the result a fresh run with its
// final settings gives, and its memory must not grow with the bursts.
#include "engine/trace.h"
#include "pipeline/trace_pipeline.h"
#include "tests/support/process_memory.h"
#include "tests/support/trace_recorder.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers keep freed memory aside
constexpr int kBursts = 600;
#else
constexpr bool kSanitized = false;
constexpr int kBursts = 3000;
#endif

// Logo-like: flat blocks on a light ground with a soft ramp.
qmtest::Image soakImage()
{
    qmtest::Image img(48, 36, 230, 225, 210);
    for (int x = 0; x < 48; x++)
        img.fill(x, 30, x + 1, 36, 5 * x, 120, 255 - 5 * x);
    img.fill(4, 4, 20, 20, 200, 30, 30);
    img.fill(24, 6, 44, 18, 20, 40, 150);
    img.fill(8, 22, 40, 28, 10, 10, 10);
    return img;
}

// One random change through the engine's setters.
void randomChange(TraceImageEngine &e, std::mt19937 &rng)
{
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    switch (pick(0, 11)) {
    case 0: {
        static const TraceType types[] = {TRACE_COLOR, TRACE_GRAY, TRACE_EDGE};
        e.setTraceType(types[pick(0, 2)]);
        break;
    }
    case 1: e.setCannyLowThreshold(pick(1, 100)); break;
    case 2: e.setBilateralPara(pick(1, 6)); break;
    case 3: e.setMultiScanNrColors(pick(2, 8)); break;
    case 4: e.setMultiScanStack(pick(0, 1) != 0); break;
    case 5: e.setContourLine(pick(0, 1) != 0); break;
    case 6: e.setSharpValue(float(pick(0, 100)) / 100.0f); break;
    case 7: e.setSegmentationValue(pick(0, 1) != 0); break;
    case 8: e.setSegSimThreshValue(float(pick(5, 300))); break;
    case 9: e.setSegMinsizeValue(float(pick(0, 100))); break;
    case 10: e.setLineSkeletonValue(pick(0, 1) != 0); break;
    default: e.setLineSmoothValue(float(pick(150, 300))); break;
    }
}

// Waits until the newest run has reported state 4 and nothing followed for
// a while.
bool waitUntilSettled(qmtest::TraceRecorder &rec)
{
    const auto limit = std::chrono::steady_clock::now() + 60s;
    size_t seen = 0;
    while (std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(50ms);
        std::lock_guard<std::mutex> lock(rec.mutex);
        if (!rec.states.empty() && rec.states.back() == 4 && rec.states.size() == seen)
            return true;
        seen = rec.states.size();
    }
    return false;
}

void expectSameResult(const TraceResults &a, const TraceResults &b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t l = 0; l < a.size(); l++) {
        EXPECT_EQ(a[l].layerIndex, b[l].layerIndex);
        EXPECT_EQ(a[l].contourLine, b[l].contourLine);
        EXPECT_EQ(a[l].color.r, b[l].color.r);
        EXPECT_EQ(a[l].color.g, b[l].color.g);
        EXPECT_EQ(a[l].color.b, b[l].color.b);
        ASSERT_EQ(a[l].paths.size(), b[l].paths.size()) << "layer " << l;
        for (size_t p = 0; p < a[l].paths.size(); p++) {
            const std::vector<TraceCurve> &ca = a[l].paths[p].curves, &cb = b[l].paths[p].curves;
            ASSERT_EQ(ca.size(), cb.size());
            for (size_t c = 0; c < ca.size(); c++) {
                EXPECT_EQ(ca[c].type, cb[c].type);
                EXPECT_EQ(ca[c].p1.x, cb[c].p1.x);
                EXPECT_EQ(ca[c].p1.y, cb[c].p1.y);
                EXPECT_EQ(ca[c].p3.x, cb[c].p3.x);
                EXPECT_EQ(ca[c].p3.y, cb[c].p3.y);
            }
        }
    }
}

TEST(EngineSoak, RandomBurstsEndOnAFreshRunsResultWithoutGrowing)
{
    // OpenCV's own thread pool is not instrumented for the sanitizers.
    cv::setNumThreads(0);
    qmtest::Image img = soakImage();
    std::mt19937 rng(20261213);
    qmtest::TraceRecorder rec;
    TraceSettings start;
    start.nrColors = 4;
    start.bilateralPara = 3;
    auto *engine = new TraceImageEngine(start, &rec);
    engine->setOriginalImage(img.trace());

    double afterFirstHundred = 0;
    for (int burst = 0; burst < kBursts; burst++) {
        // Every setter call restarts the run, so a reset recorder hears
        // from the runs of this burst on.
        if (burst % 50 == 0)
            rec.reset();  // keep the recorder's own memory flat
        const int changes = std::uniform_int_distribution<int>(1, 4)(rng);
        for (int c = 0; c < changes; c++)
            randomChange(*engine, rng);
        // Sometimes within a run, sometimes after it ended.
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<int>(0, burst % 10 == 0 ? 20000 : 1500)(rng)));
        if (burst == 100) {
            ASSERT_TRUE(waitUntilSettled(rec));
            afterFirstHundred = qmtest::residentMB();
        }
    }
    ASSERT_TRUE(waitUntilSettled(rec));
    const double afterSoak = qmtest::residentMB();
    const TraceSettings final = engine->settingsSnapshot();
    TraceResults last;
    {
        std::lock_guard<std::mutex> lock(rec.mutex);
        ASSERT_FALSE(rec.results.empty());
        last = rec.results.back();
    }
    delete engine;

    const std::vector<TraceResults> fresh = traceImageSync(img.trace(), final);
    ASSERT_FALSE(fresh.empty());
    expectSameResult(fresh.back(), last);
    if (!kSanitized) {
        // 5 %, and at least 2 MB: the allocator's per-thread arenas move the
        // resident size of this small process by most of a megabyte, while a
        // buffer lost per run (7 KB for this image, 3000 runs) is 20 MB.
        EXPECT_LE(afterSoak, afterFirstHundred + std::max(2.0, afterFirstHundred * 0.05))
            << afterFirstHundred << " MB after 100 bursts, " << afterSoak << " MB after " << kBursts;
    }
}

}  // namespace

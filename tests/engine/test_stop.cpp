// SPDX-License-Identifier: GPL-3.0-or-later
// Stop and the run's serial: a stop ends the run at the step it was in, at
// the step's start or midway through it, in Color Mode and in both
// branches of Line Mode, delivers nothing further, starts nothing until
// the next change, and the reports of every run carry the serial of the
// changes it traces.
#include "engine/trace.h"
#include "tests/support/trace_recorder.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records a run's deliveries and stops the engine at a progress report of
// one step: its first, or the first at least `share` of the way through
// the step, noting when it did.
class StoppingSink : public qmtest::TraceRecorder {
public:
    void progress(const char *step, int32_t done, int32_t total) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        steps.push_back(step);
        const bool far = total > 0 && double(done) >= share * double(total);
        if (engine != nullptr && !stopAt.empty() && stopAt == step && far && !stopped) {
            stopped = true;
            stoppedAt = Clock::now();
            statesAtStop = states.size();
            resultsAtStop = results.size();
            engine->stop();
        }
    }
    void state(RunState s) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stateTimes.push_back(Clock::now());
        }
        TraceRecorder::state(s);
    }

    TraceImageEngine *engine = nullptr;
    std::string stopAt;   // the step to stop at; empty: none
    double share = 0.0;   // how far through the step
    bool stopped = false;
    Clock::time_point stoppedAt;
    size_t statesAtStop = 0, resultsAtStop = 0;
    std::vector<std::string> steps;
    std::vector<Clock::time_point> stateTimes;
};

// A photo-like picture: smooth colour fields with noise, enough for every
// step to take a while.
qmtest::Image busyPicture(int w, int h)
{
    qmtest::Image image(w, h, 255, 255, 255);
    unsigned seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = int((seed >> 16) % 40);
            image.set(x, y, (x * 255 / w + noise) % 256, (y * 255 / h + noise) % 256,
                      ((x + y) * 128 / (w + h) + noise * 2) % 256);
        }
    return image;
}

// A pen drawing photographed on paper: noisy grey paper lit unevenly,
// strokes 2 to 6 pixels wide (lines and rings) and filled dots, so that
// every step of both Line Mode branches has work, filled parts included.
qmtest::Image busyDrawing(int w, int h)
{
    cv::Mat grey(h, w, CV_8UC1);
    cv::RNG rng(4711);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            grey.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(236 - 40 * x / w - 20 * y / h +
                                                                 rng.gaussian(4.0));
    for (int i = 0; i < 120; ++i) {
        const cv::Point a(rng.uniform(0, w), rng.uniform(0, h));
        const cv::Point b(rng.uniform(0, w), rng.uniform(0, h));
        cv::line(grey, a, b, cv::Scalar(rng.uniform(10, 60)), rng.uniform(2, 7), cv::LINE_AA);
    }
    for (int i = 0; i < 60; ++i)
        cv::circle(grey, cv::Point(rng.uniform(0, w), rng.uniform(0, h)), rng.uniform(20, 120),
                   cv::Scalar(30), rng.uniform(2, 5), cv::LINE_AA);
    for (int i = 0; i < 40; ++i)
        cv::circle(grey, cv::Point(rng.uniform(0, w), rng.uniform(0, h)), rng.uniform(10, 25),
                   cv::Scalar(20), cv::FILLED, cv::LINE_AA);
    qmtest::Image image(w, h, 255, 255, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = grey.at<uint8_t>(y, x);
            image.set(x, y, v, v, v);
        }
    return image;
}

enum class Mode { Colour, Area, Edges, Skeleton };

struct StopCase {
    Mode mode;
    const char *step;
    double share;  // 0: at the step's first report; else that far through it
    bool inTrace;  // the step belongs to the trace stage
};

const char *modeName(Mode mode)
{
    switch (mode) {
    case Mode::Colour:
        return "Colour";
    case Mode::Area:
        return "Area";
    case Mode::Edges:
        return "Edges";
    case Mode::Skeleton:
        return "Skeleton";
    }
    return "";
}

TraceSettings settingsFor(Mode mode)
{
    TraceSettings settings;
    settings.traceType = mode == Mode::Colour || mode == Mode::Area ? TRACE_COLOR : TRACE_EDGE;
    settings.segmentation = mode == Mode::Area;
    settings.nrColors = 12;
    settings.lineSkeleton = mode == Mode::Skeleton;
    settings.lineSmooth = 250.0f;
    return settings;
}

// How many results the first run leaves and the stopped run adds before
// its stop: one for Color Mode; Line Mode's centre lines and outlines, and
// the stopped run's centre lines when it stopped in the trace stage.
size_t resultsBeforeStop(const StopCase &c)
{
    if (c.mode == Mode::Colour || c.mode == Mode::Area)
        return 1;
    return c.inTrace ? 3 : 2;
}

class StopTest : public ::testing::TestWithParam<StopCase> {};

}  // namespace

// A stop at any point of a step ends the run promptly: the stage closes,
// nothing further is delivered and no new run starts. The bound is far
// above what the step takes to notice (tens of milliseconds at 12
// megapixels, see the printed figure) so that a loaded machine or a
// sanitizer cannot fail it; a step that ignored the flag until its end
// would take the whole step, seconds here under the sanitizers.
TEST_P(StopTest, EndsTheRunAtThatStepAndKeepsTheLastResult)
{
    const StopCase &c = GetParam();
    // OpenCV's own thread pool is not instrumented for the sanitizers.
    cv::setNumThreads(0);
    StoppingSink sink;
    TraceImageEngine engine(settingsFor(c.mode), &sink);
    const bool line = c.mode == Mode::Edges || c.mode == Mode::Skeleton;
    qmtest::Image picture = line ? busyDrawing(1600, 1200) : busyPicture(900, 700);
    ASSERT_TRUE(engine.setOriginalImage(picture.trace()));
    // The first run completes: its result is the last complete one.
    ASSERT_TRUE(sink.waitForState(4, 1, 300s));

    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        sink.engine = &engine;
        sink.stopAt = c.step;
        sink.share = c.share;
    }
    // A change: the run that is stopped.
    if (line)
        engine.setCannyLowThreshold(59);
    else
        engine.setMultiScanNrColors(13);
    // The stopped stage still closes: 2 for the preview stage, 4 for the trace stage.
    ASSERT_TRUE(sink.waitForState(c.inTrace ? 4 : 2, 2, 300s));
    std::this_thread::sleep_for(300ms);  // time for anything the stop failed to hold back

    std::lock_guard<std::mutex> lock(sink.mutex);
    ASSERT_TRUE(sink.stopped) << "never reached " << c.step;
    // Nothing after the stop but the stage's closing state: no result, no
    // further stage, and no new run.
    EXPECT_EQ(sink.results.size(), sink.resultsAtStop);
    EXPECT_EQ(sink.results.size(), resultsBeforeStop(c));
    ASSERT_EQ(sink.states.size(), sink.statesAtStop + 1);
    EXPECT_EQ(sink.states.back(), c.inTrace ? 4 : 2);
    const double ms = std::chrono::duration<double, std::milli>(sink.stateTimes.back() -
                                                                sink.stoppedAt).count();
    printf("stop at %s (%.0f %% through): the run ended %.1f ms later\n", c.step, 100.0 * c.share,
           ms);
    EXPECT_LT(ms, 2000.0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, StopTest,
    ::testing::Values(StopCase{Mode::Colour, "Smoothing", 0.0, false},
                      StopCase{Mode::Colour, "Smoothing", 0.5, false},
                      StopCase{Mode::Colour, "Enhancing edges", 0.0, false},
                      StopCase{Mode::Area, "Segmenting", 0.0, false},
                      StopCase{Mode::Area, "Segmenting", 0.5, false},
                      StopCase{Mode::Colour, "Clustering", 0.0, false},
                      StopCase{Mode::Colour, "Clustering", 0.5, false},
                      StopCase{Mode::Colour, "Painting the palette", 0.0, false},
                      StopCase{Mode::Colour, "Tracing layers", 0.0, true},
                      StopCase{Mode::Colour, "Tracing layers", 0.5, true},
                      StopCase{Mode::Edges, "Smoothing", 0.5, false},
                      StopCase{Mode::Edges, "Flattening the paper", 0.0, false},
                      StopCase{Mode::Edges, "Finding the lines", 0.0, false},
                      StopCase{Mode::Edges, "Tracing centre lines", 0.0, false},
                      StopCase{Mode::Edges, "Tracing centre lines", 0.5, false},
                      StopCase{Mode::Edges, "Tracing outlines", 0.0, true},
                      StopCase{Mode::Skeleton, "Flattening the paper", 0.0, false},
                      StopCase{Mode::Skeleton, "Finding the lines", 0.0, false},
                      StopCase{Mode::Skeleton, "Tracing centre lines", 0.4, false},
                      StopCase{Mode::Skeleton, "Outlining filled parts", 0.0, false},
                      StopCase{Mode::Skeleton, "Tracing outlines", 0.0, true}),
    [](const ::testing::TestParamInfo<StopCase> &info) {
        std::string name = modeName(info.param.mode);
        for (const char *p = info.param.step; *p != '\0'; ++p)
            if (*p != ' ')
                name += *p;
        if (info.param.share > 0.0)
            name += "Midway";
        return name;
    });

// After a stop, changes are applied but start nothing; the next change
// runs with all of them, and its reports carry the serial it traces.
TEST(StopTest, ChangesAfterAStopWaitForTheNextChange)
{
    StoppingSink sink;
    TraceImageEngine engine(TraceSettings(), &sink);
    qmtest::Image picture = busyPicture(120, 90);
    ASSERT_TRUE(engine.setOriginalImage(picture.trace()));
    ASSERT_TRUE(sink.waitForState(4, 1, 60s));

    engine.stop();
    engine.setMultiScanNrColors(5);
    engine.stop();
    std::this_thread::sleep_for(200ms);
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        EXPECT_EQ(std::count(sink.states.begin(), sink.states.end(), 1), 1);
    }
    EXPECT_EQ(engine.settingsSnapshot().nrColors, 5);
    const uint64_t before = engine.requestSerial();
    engine.retrace();
    EXPECT_EQ(engine.requestSerial(), before + 1);
    ASSERT_TRUE(sink.waitForState(4, 2, 60s));
    std::lock_guard<std::mutex> lock(sink.mutex);
    ASSERT_EQ(sink.results.size(), 2u);
    EXPECT_LE(sink.results.back().size(), 5u);
}

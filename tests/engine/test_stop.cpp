// Stop and the run's serial: a stop ends the run at the step it was in,
// delivers nothing further, starts nothing until the next change, and the
// reports of every run carry the serial of the changes it traces.
#include "engine/trace.h"
#include "tests/support/trace_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records a run's deliveries and stops the engine at the first progress
// report of one step, noting when it did.
class StoppingSink : public qmtest::TraceRecorder {
public:
    void progress(const char *step, int32_t done, int32_t total) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        steps.push_back(step);
        if (engine != nullptr && !stopAt.empty() && stopAt == step && !stopped) {
            stopped = true;
            stoppedAt = Clock::now();
            statesAtStop = states.size();
            resultsAtStop = results.size();
            engine->stop();
        }
        (void)done;
        (void)total;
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
    std::string stopAt;  // the step to stop at; empty: none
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

struct StopCase {
    const char *step;
    bool segmentation;
};

class StopTest : public ::testing::TestWithParam<StopCase> {};

}  // namespace

TEST_P(StopTest, EndsTheRunAtThatStepAndKeepsTheLastResult)
{
    const StopCase &c = GetParam();
    TraceSettings settings;
    settings.traceType = TRACE_COLOR;
    settings.segmentation = c.segmentation;
    settings.nrColors = 12;
    StoppingSink sink;
    TraceImageEngine engine(settings, &sink);
    qmtest::Image picture = busyPicture(900, 700);
    ASSERT_TRUE(engine.setOriginalImage(picture.trace()));
    // The first run completes: its result is the last complete one.
    ASSERT_TRUE(sink.waitForState(4, 1, 120s));

    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        sink.engine = &engine;
        sink.stopAt = c.step;
    }
    engine.setMultiScanNrColors(13);  // a change: the run that is stopped
    // The stopped stage still closes: 2 for the preview stage, 4 for the trace stage.
    const bool inTrace = std::string(c.step) == "Tracing layers";
    ASSERT_TRUE(sink.waitForState(inTrace ? 4 : 2, 2, 120s));
    std::this_thread::sleep_for(300ms);  // time for anything the stop failed to hold back

    std::lock_guard<std::mutex> lock(sink.mutex);
    ASSERT_TRUE(sink.stopped) << "never reached " << c.step;
    // Nothing after the stop but the stage's closing state: no result, no
    // further stage, and no new run.
    EXPECT_EQ(sink.results.size(), sink.resultsAtStop);
    EXPECT_EQ(sink.results.size(), 1u);
    ASSERT_EQ(sink.states.size(), sink.statesAtStop + 1);
    EXPECT_EQ(sink.states.back(), inTrace ? 4 : 2);
    const double ms = std::chrono::duration<double, std::milli>(sink.stateTimes.back() -
                                                                sink.stoppedAt).count();
    // Measured, not held to a clock: on a loaded machine only a bound that
    // catches a stop ignored until the stage's end.
    printf("stop at %s%s: the run ended %.1f ms later\n", c.step,
           c.segmentation ? " (segmentation)" : "", ms);
    EXPECT_LT(ms, 5000.0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryColourStep, StopTest,
    ::testing::Values(StopCase{"Smoothing", false}, StopCase{"Enhancing edges", false},
                      StopCase{"Segmenting", true}, StopCase{"Clustering", false},
                      StopCase{"Painting the palette", false}, StopCase{"Tracing layers", false}),
    [](const ::testing::TestParamInfo<StopCase> &info) {
        std::string name;
        for (const char *p = info.param.step; *p != '\0'; ++p)
            if (*p != ' ')
                name += *p;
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

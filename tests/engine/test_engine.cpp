// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's run control: coalescing, restarts, state sequences,
// cancellation and teardown, observed through its callbacks and a pausable
// monitor.
#include "engine/trace.h"
#include "engine/traceapi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Reaches the engine's test seams and applied values.
class TraceImageEngineTestPeer {
public:
    static void pausePolling(TraceImageEngine *e, bool paused) { e->m_pollPaused = paused; }
    static int traceType(TraceImageEngine *e) { return e->m_traceType.load(); }
    static int canny(TraceImageEngine *e) { return e->m_cannyLowThreshold.load(); }
    static int bilateral(TraceImageEngine *e) { return e->m_bilateralPara.load(); }
    static int colors(TraceImageEngine *e) { return e->m_nrColors.load(); }
    static bool stack(TraceImageEngine *e) { return e->m_multiScanStack.load(); }
    static bool contour(TraceImageEngine *e) { return e->m_contourLine.load(); }
    static float sharp(TraceImageEngine *e) { return e->m_sharpValue.load(); }
    static int imageWidth(TraceImageEngine *e) { return e->m_run.image.width; }
    static int firstByte(TraceImageEngine *e) { return e->m_run.image.pImage[0]; }
};
using Peer = TraceImageEngineTestPeer;

namespace {

using namespace std::chrono_literals;

// Everything the callbacks saw. The callbacks are plain functions, so the
// recorder is process-wide; each test resets it.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> states;
    int previews = 0;
    int results = 0;
    std::vector<int> hookTypes;  // run type seen by each stage hook call
    std::vector<int> hookWidths;

    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        states.clear();
        hookTypes.clear();
        hookWidths.clear();
        previews = results = 0;
    }
    std::vector<int> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return states;
    }
    // Waits until `count` states ending in `last` have arrived.
    bool waitFor(size_t count, int last, std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] {
            return states.size() >= count && states[count - 1] == last;
        });
    }
};
Recorder g_rec;

void onPreview(unsigned char *, int32_t, int32_t, bool)
{
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    ++g_rec.previews;
}
void onResult(const std::vector<TraceResult> &)
{
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    ++g_rec.results;
}
void onState(int32_t state)
{
    {
        std::lock_guard<std::mutex> lock(g_rec.mutex);
        g_rec.states.push_back(state);
    }
    g_rec.changed.notify_all();
}

// An RGBA image whose first byte tells which one it is.
struct Pixels {
    std::vector<unsigned char> bytes;
    TraceImage image;
    Pixels(int w, int h, unsigned char tag) : bytes(size_t(w) * h * 4, 255)
    {
        bytes[0] = tag;
        image = TraceImage{bytes.data(), w, h};
    }
};

// Trace type 7 selects no pipeline: runs report their states and do nothing.
constexpr TraceType kNoPipeline = TraceType(7);

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { g_rec.reset(); }
    void TearDown() override { TIE_destroyTraceImageEngine(handle); }

    void create(TraceType type = kNoPipeline, TraceImageEngine::StageHook hook = nullptr)
    {
        handle = TIE_createTraceImageEngine(type, 60, 15, 8, true, false, onPreview, onResult,
                                            onState);
        engine = static_cast<TraceImageEngine *>(handle);
        engine->setStageHook(hook);
    }
    // Queues changes while the monitor cannot poll, so that they all land
    // within one poll.
    template <typename F>
    void withinOnePoll(F changes)
    {
        Peer::pausePolling(engine, true);
        std::this_thread::sleep_for(5ms);  // let a poll in progress finish
        changes();
        Peer::pausePolling(engine, false);
    }

    void *handle = nullptr;
    TraceImageEngine *engine = nullptr;
};

TEST_F(EngineTest, ParametersWithoutImageApplyButStartNothing)
{
    create();
    TIE_setMultiScanNrColors(handle, 12);
    TIE_setCannyLowThreshold(handle, 33);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(g_rec.snapshot().empty());
    EXPECT_EQ(Peer::colors(engine), 12);
    EXPECT_EQ(Peer::canny(engine), 33);
}

TEST_F(EngineTest, ConstructorValuesAppliedAtFirstPoll)
{
    handle = TIE_createTraceImageEngine(TRACE_EDGE, 41, 9, 3, false, true, onPreview, onResult,
                                        onState);
    engine = static_cast<TraceImageEngine *>(handle);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(Peer::traceType(engine), TRACE_EDGE);
    EXPECT_EQ(Peer::canny(engine), 41);
    EXPECT_EQ(Peer::bilateral(engine), 9);
    EXPECT_EQ(Peer::colors(engine), 3);
    EXPECT_FALSE(Peer::stack(engine));
    EXPECT_TRUE(Peer::contour(engine));
}

TEST_F(EngineTest, UnknownTraceTypeReportsFullRunWithoutCallbacks)
{
    create();
    Pixels img(8, 6, 1);
    TIE_setOriginalImage(handle, img.image);
    ASSERT_TRUE(g_rec.waitFor(5, 4));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(g_rec.snapshot(), (std::vector<int>{9, 1, 2, 3, 4}));
    EXPECT_EQ(g_rec.previews, 0);
    EXPECT_EQ(g_rec.results, 0);
}

TEST_F(EngineTest, BurstOfSettersGivesOneRestartWithLastValues)
{
    create();
    Pixels img(8, 6, 1);
    TIE_setOriginalImage(handle, img.image);
    ASSERT_TRUE(g_rec.waitFor(5, 4));

    withinOnePoll([&] {
        for (int i = 2; i <= 20; ++i) {
            TIE_setMultiScanNrColors(handle, i);
            TIE_setBilateralPara(handle, 30 - i);
            TIE_setMultiScanStack(handle, i % 2 == 0);
            TIE_setContourLine(handle, i % 2 == 1);
            TIE_setCannyLowThreshold(handle, i * 3);
            engine->setSharpValue(i / 100.0f);
        }
    });
    ASSERT_TRUE(g_rec.waitFor(10, 4));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(g_rec.snapshot(), (std::vector<int>{9, 1, 2, 3, 4, 9, 1, 2, 3, 4}));
    EXPECT_EQ(Peer::colors(engine), 20);
    EXPECT_EQ(Peer::bilateral(engine), 10);
    EXPECT_TRUE(Peer::stack(engine));  // the sharp setter's marker re-queued it
    EXPECT_FALSE(Peer::contour(engine));
    EXPECT_EQ(Peer::canny(engine), 60);
    EXPECT_FLOAT_EQ(Peer::sharp(engine), 0.20f);
}

// A change marker (a direct setter or a retrace) must not bring back the
// stack flag that a Stack Scan change still waiting in the same poll
// replaces: Undo and Reset to defaults set both kinds at once.
TEST_F(EngineTest, MarkerKeepsAPendingStackChange)
{
    create();
    Pixels img(8, 6, 1);
    TIE_setOriginalImage(handle, img.image);
    ASSERT_TRUE(g_rec.waitFor(5, 4));
    ASSERT_TRUE(Peer::stack(engine));

    const std::vector<std::pair<const char *, std::function<void()>>> markers = {
        {"setSharpValue", [&] { engine->setSharpValue(0.3f); }},
        {"setSegmentationValue", [&] { engine->setSegmentationValue(false); }},
        {"setSegSimThreshValue", [&] { engine->setSegSimThreshValue(120.0f); }},
        {"setSegMinsizeValue", [&] { engine->setSegMinsizeValue(7.0f); }},
        {"setLineSkeletonValue", [&] { engine->setLineSkeletonValue(false); }},
        {"setLineSmoothValue", [&] { engine->setLineSmoothValue(90.0f); }},
        {"setLineHairlineValue", [&] { engine->setLineHairlineValue(false); }},
        {"retrace", [&] { engine->retrace(); }},
    };
    size_t expected = 5;
    for (const auto &marker : markers) {
        const bool wanted = !Peer::stack(engine);
        withinOnePoll([&] {
            TIE_setMultiScanStack(handle, wanted);
            marker.second();
            marker.second();
        });
        expected += 5;
        ASSERT_TRUE(g_rec.waitFor(expected, 4)) << marker.first;
        EXPECT_EQ(Peer::stack(engine), wanted) << marker.first << " lost the Stack Scan change";
        EXPECT_EQ(engine->settingsSnapshot().multiScanStack, wanted) << marker.first;
    }
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(g_rec.snapshot().size(), expected) << "one run per poll";
}

// A stop holds back the changes made before it, but not those after it,
// even when both reach the monitor in the same poll: a save that asks for
// a retrace right after Stop must get its run.
TEST_F(EngineTest, StopHoldsBackOnlyTheChangesBeforeIt)
{
    create();
    Pixels img(8, 6, 1);
    TIE_setOriginalImage(handle, img.image);
    ASSERT_TRUE(g_rec.waitFor(5, 4));

    withinOnePoll([&] {
        TIE_setMultiScanNrColors(handle, 5);
        engine->stop();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(g_rec.snapshot().size(), 5u) << "a change before the stop ran";
    EXPECT_EQ(Peer::colors(engine), 5);

    withinOnePoll([&] {
        engine->stop();
        engine->retrace();
    });
    ASSERT_TRUE(g_rec.waitFor(10, 4)) << "the retrace after the stop never ran";
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(g_rec.snapshot(), (std::vector<int>{9, 1, 2, 3, 4, 9, 1, 2, 3, 4}));
}

// Each setter, including the direct ones and unchanged values, restarts.
TEST_F(EngineTest, EverySetterRestartsEvenWithUnchangedValue)
{
    create();
    Pixels img(8, 6, 1);
    TIE_setOriginalImage(handle, img.image);
    ASSERT_TRUE(g_rec.waitFor(5, 4));

    const std::vector<std::function<void()>> setters = {
        [&] { TIE_setTraceType(handle, kNoPipeline); },
        [&] { TIE_setCannyLowThreshold(handle, 60); },
        [&] { TIE_setBilateralPara(handle, 15); },
        [&] { TIE_setMultiScanNrColors(handle, 8); },
        [&] { TIE_setMultiScanStack(handle, true); },
        [&] { TIE_setContourLine(handle, false); },
        [&] { engine->setSharpValue(0.45f); },
        [&] { engine->setSegmentationValue(false); },
        [&] { engine->setSegSimThreshValue(150.0f); },
        [&] { engine->setSegMinsizeValue(5.0f); },
        [&] { engine->setLineSkeletonValue(false); },
        [&] { engine->setLineSmoothValue(100.0f); },
    };
    size_t expected = 5;
    for (size_t i = 0; i < setters.size(); ++i) {
        setters[i]();
        expected += 5;
        ASSERT_TRUE(g_rec.waitFor(expected, 4)) << "setter " << i;
        EXPECT_EQ(g_rec.snapshot()[expected - 5], 9) << "setter " << i;
    }
}

void recordWidth(TraceImageEngine *e, int stage, TraceType type)
{
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    if (stage == 0)
        g_rec.hookWidths.push_back(Peer::imageWidth(e) * 1000 + Peer::firstByte(e));
    g_rec.hookTypes.push_back(type);
}

TEST_F(EngineTest, SecondImageBeforePollReplacesFirst)
{
    create(kNoPipeline, recordWidth);
    Pixels first(5, 5, 11), second(7, 3, 22);
    withinOnePoll([&] {
        TIE_setOriginalImage(handle, first.image);
        TIE_setOriginalImage(handle, second.image);
    });
    ASSERT_TRUE(g_rec.waitFor(5, 4));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(g_rec.snapshot(), (std::vector<int>{9, 1, 2, 3, 4}));
    EXPECT_EQ(g_rec.hookWidths, std::vector<int>{7 * 1000 + 22});
}

TEST_F(EngineTest, EngineKeepsItsOwnCopyOfTheImage)
{
    create(kNoPipeline, recordWidth);
    Pixels img(4, 4, 33);
    TIE_setOriginalImage(handle, img.image);
    img.bytes[0] = 99;  // the caller's buffer is its own
    ASSERT_TRUE(g_rec.waitFor(5, 4));
    EXPECT_EQ(g_rec.hookWidths, std::vector<int>{4 * 1000 + 33});
}

// Blocks the first run's preview stage until the engine cancels it.
std::atomic<int> g_hookCalls{0};
void blockUntilCancelled(TraceImageEngine *e, int stage, TraceType)
{
    if (stage == 0 && g_hookCalls.fetch_add(1) == 0) {
        while (!e->isCancelRequested())
            std::this_thread::sleep_for(1ms);
    }
}

TEST_F(EngineTest, ChangeDuringRunCancelsOldWorkerFirst)
{
    g_hookCalls = 0;
    create(kNoPipeline, blockUntilCancelled);
    Pixels img(8, 6, 1);
    TIE_setOriginalImage(handle, img.image);
    ASSERT_TRUE(g_rec.waitFor(2, 1));
    TIE_setMultiScanNrColors(handle, 5);
    ASSERT_TRUE(g_rec.waitFor(8, 4));
    std::this_thread::sleep_for(20ms);
    // Old run: 9, 1, then 2 after its cancelled preview stage and no trace
    // stage; the new run starts only after the old worker was joined.
    EXPECT_EQ(g_rec.snapshot(), (std::vector<int>{9, 1, 9, 2, 1, 2, 3, 4}));
}

// A state-9 callback that lingers widens the moment between applying a new
// trace type and cancelling the running worker.
void slowRestart(int32_t state)
{
    onState(state);
    if (state == 9)
        std::this_thread::sleep_for(300ms);
}
std::atomic<TraceImageEngine *> g_engine{nullptr};
void switchTypeDuringPreview(TraceImageEngine *e, int stage, TraceType type)
{
    recordWidth(e, stage, type);
    if (stage == 0 && type == TRACE_GRAY) {
        e->setTraceType(TRACE_EDGE);
        while (Peer::traceType(e) != TRACE_EDGE)
            std::this_thread::sleep_for(1ms);
    }
}

TEST_F(EngineTest, BothStagesOfARunUseTheTypeReadAtItsStart)
{
    handle = TIE_createTraceImageEngine(TRACE_GRAY, 60, 15, 8, true, false, nullptr, nullptr,
                                        slowRestart);
    engine = static_cast<TraceImageEngine *>(handle);
    // No pipeline is wanted here, only the dispatch: an empty 1x1 image keeps
    // any pipeline's work trivial.
    engine->setStageHook(switchTypeDuringPreview);
    Pixels img(1, 1, 1);
    TIE_setOriginalImage(handle, img.image);
    ASSERT_TRUE(g_rec.waitFor(2, 1));
    // The first run reaches its trace stage while the monitor still lingers
    // in state 9, before it cancels: that stage must still be grey.
    ASSERT_TRUE(g_rec.waitFor(10, 4));
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    ASSERT_GE(g_rec.hookTypes.size(), 3u);
    EXPECT_EQ(g_rec.hookTypes[0], TRACE_GRAY);
    EXPECT_EQ(g_rec.hookTypes[1], TRACE_GRAY);
    EXPECT_EQ(g_rec.hookTypes[2], TRACE_EDGE);
}

void throwInPreview(TraceImageEngine *, int stage, TraceType)
{
    if (stage == 0 && g_hookCalls.fetch_add(1) == 0)
        throw std::runtime_error("test failure in a stage");
}

// Failures reported with the run's reports, and the state that followed
// each; a failure's text is the engine's only during the call.
std::vector<std::string> g_failures;
void recordFailure(const RunReport &report)
{
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    if (report.failure != nullptr)
        g_failures.push_back(std::string(report.failure) + " before state " +
                             std::to_string(g_rec.states.size() + 1));
}

TEST_F(EngineTest, ThrowingStageEndsRunLikeCancellation)
{
    g_hookCalls = 0;
    g_failures.clear();
    create(kNoPipeline, throwInPreview);
    engine->setRunReportCallback(recordFailure);
    Pixels img(8, 6, 1);
    testing::internal::CaptureStderr();
    TIE_setOriginalImage(handle, img.image);
    ASSERT_TRUE(g_rec.waitFor(3, 2));
    std::this_thread::sleep_for(30ms);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_rec.snapshot(), (std::vector<int>{9, 1, 2}));
    EXPECT_NE(err.find("test failure in a stage"), std::string::npos);
    // The failure is reported, before the closing state 2 (the third).
    EXPECT_EQ(g_failures, std::vector<std::string>{"test failure in a stage before state 3"});
    // The engine goes on: the next change runs normally.
    TIE_setContourLine(handle, true);
    ASSERT_TRUE(g_rec.waitFor(8, 4));
    EXPECT_EQ(g_failures.size(), 1u);
}

TEST_F(EngineTest, OversizedImageRefusedAndPreviousKept)
{
    create(kNoPipeline, recordWidth);
    Pixels img(6, 2, 44);
    TIE_setOriginalImage(handle, img.image);
    ASSERT_TRUE(g_rec.waitFor(5, 4));

    // 65536 x 8192 x 4 bytes is one past the signed 32-bit limit; the pixel
    // pointer is never read because the size is refused first.
    static unsigned char dummy[4];
    const struct {
        int w, h;
    } refused[] = {{65536, 8192}, {1 << 30, 4}, {0, 10}, {10, 0}, {-5, 5}};
    for (const auto &r : refused) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(engine->setOriginalImage(TraceImage{dummy, r.w, r.h}));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << r.w << "x" << r.h;
    }
    EXPECT_FALSE(engine->setOriginalImage(TraceImage{nullptr, 4, 4}));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(g_rec.snapshot().size(), 5u);

    // The engine still holds and traces the earlier image.
    TIE_setContourLine(handle, true);
    ASSERT_TRUE(g_rec.waitFor(10, 4));
    EXPECT_EQ(g_rec.hookWidths.back(), 6 * 1000 + 44);
}

TEST_F(EngineTest, CreateThenDestroyAtOnce)
{
    for (int i = 0; i < 20; ++i) {
        void *h = TIE_createTraceImageEngine(TRACE_COLOR, 60, 15, 8, true, false, onPreview,
                                             onResult, onState);
        TIE_destroyTraceImageEngine(h);
    }
    TIE_destroyTraceImageEngine(nullptr);
    EXPECT_TRUE(g_rec.snapshot().empty());
}

TEST_F(EngineTest, DestroyDuringRunJoinsWorker)
{
    g_hookCalls = 0;
    create(kNoPipeline, blockUntilCancelled);
    Pixels img(8, 6, 1);
    TIE_setOriginalImage(handle, img.image);
    ASSERT_TRUE(g_rec.waitFor(2, 1));
    TIE_destroyTraceImageEngine(handle);
    handle = nullptr;
    EXPECT_EQ(g_rec.snapshot(), (std::vector<int>{9, 1, 2}));
}

}  // namespace

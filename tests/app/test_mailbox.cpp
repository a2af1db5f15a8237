// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's reports as the window shows them: status texts, busy sign,
// page switches, previews and results (opening images: test_open.cpp).
#include "tests/app/gui_helpers.h"

#include <atomic>
#include <fstream>

#include "engine/trace.h"

#include <wx/activityindicator.h>
#include <wx/ffile.h>
#include <wx/filename.h>

namespace {

const wxString kIndent(' ', 11);

// Every status text and view page the window showed while pumping.
struct Trail {
    std::vector<wxString> statuses;
    std::vector<int> pages;
    void look(TestFrame *frame)
    {
        if (statuses.empty() || statuses.back() != frame->status())
            statuses.push_back(frame->status());
        if (pages.empty() || pages.back() != frame->viewPage())
            pages.push_back(frame->viewPage());
    }
    bool sawStatus(const wxString &text) const
    {
        return std::find(statuses.begin(), statuses.end(), kIndent + text) != statuses.end();
    }
};

// A two-layer result: a square under a smaller one.
std::vector<TraceResult> squaresResult()
{
    std::vector<TraceResult> result;
    for (int layer = 0; layer < 2; ++layer) {
        TraceResult r;
        r.layerIndex = layer;
        r.color = layer == 0 ? TraceColor{200, 0, 0, 255} : TraceColor{0, 0, 200, 255};
        const float a = layer == 0 ? 10.f : 2.f, b = layer == 0 ? 20.f : 30.f;
        TracePath path;
        path.index = 1;
        TraceCurve move;
        move.index = 1;
        move.type = CURVE_MOVETO;
        move.p1 = {a, a};
        path.curves.push_back(move);
        const TracePoint corners[] = {{b, a}, {b, b}, {a, b}, {a, a}};
        for (int i = 0; i < 4; ++i) {
            TraceCurve line;
            line.index = i + 2;
            line.type = CURVE_CORNER;
            line.p1 = corners[i];
            line.p2 = corners[i];
            path.curves.push_back(line);
        }
        r.paths.push_back(path);
        result.push_back(r);
    }
    return result;
}

}  // namespace

// One tick's worth of states, the page selected when they arrive, and what
// the window then shows.
struct StateCase {
    const char *name;
    std::vector<int32_t> states;
    int pageBefore;
    const char *status;  // after the indent; "" for none
    int pageAfter;
    bool busyShown;
};

// Failure messages name the case.
inline void PrintTo(const StateCase &c, std::ostream *out)
{
    *out << c.name;
}

class StateTest : public FrameTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(StateTest, OnlyTheNewestStateOfATickShows)
{
    const StateCase &c = GetParam();
    frame->m_notebookView->SetSelection(static_cast<size_t>(c.pageBefore));
    pumpFor(30);
    // All posted between two ticks: the timer cannot run in between, since
    // the states are posted on the GUI thread itself.
    for (int32_t state : c.states)
        updateProcessState(state);
    pumpFor(60);
    EXPECT_EQ(frame->status(), c.status[0] ? kIndent + c.status : wxString());
    EXPECT_EQ(frame->viewPage(), c.pageAfter);
    EXPECT_EQ(frame->busySign()->IsShown(), c.busyShown);
}

INSTANTIATE_TEST_SUITE_P(
    StatesInOneTick, StateTest,
    ::testing::Values(
        StateCase{"Preprocessing", {1}, 0, "Preprocessing...", 0, true},
        StateCase{"PreprocessDoneSwitchesToPreProcess", {2}, 0, "Preprocess completed.", 1, false},
        StateCase{"PreprocessDoneKeepsResult", {2}, 2, "Preprocess completed.", 2, false},
        StateCase{"Vectorizing", {3}, 0, "Vectorizing...", 0, false},
        StateCase{"DoneSwitchesToResult", {4}, 1, "Image vectorization completed.", 2, false},
        StateCase{"DoneFromOriginal", {4}, 0, "Image vectorization completed.", 2, false},
        StateCase{"RestartShowsNothing", {9}, 0, "", 0, false},
        StateCase{"TwoStatesOnlyLater", {2, 3}, 0, "Vectorizing...", 0, false},
        StateCase{"StartThenDoneHidesNothing", {1, 4}, 1, "Image vectorization completed.", 2,
                  false},
        StateCase{"LateRestartAfterDone", {4, 9}, 0, "", 0, false}),
    [](const ::testing::TestParamInfo<StateCase> &info) { return info.param.name; });

TEST_F(FrameTest, BusySignRunsFromPreprocessingToCompletion)
{
    updateProcessState(1);
    ASSERT_TRUE(pumpUntil([&] { return frame->busySign()->IsShown(); }, 10));
    EXPECT_TRUE(frame->busySign()->IsRunning());
    updateProcessState(4);
    ASSERT_TRUE(pumpUntil([&] { return !frame->busySign()->IsShown(); }, 10));
    EXPECT_FALSE(frame->busySign()->IsRunning());
}

TEST_F(FrameTest, NewestPreviewAndResultReachTheViews)
{
    // Two previews in one tick: only the second (4 x 2, blue) is shown.
    std::vector<unsigned char> red(8 * 8 * 4, 0), blue(4 * 2 * 4, 0);
    for (size_t i = 0; i < red.size(); i += 4) {
        red[i] = 255;
        red[i + 3] = 255;
    }
    for (size_t i = 0; i < blue.size(); i += 4) {
        blue[i + 2] = 255;
        blue[i + 3] = 255;
    }
    updatePreview(red.data(), 8, 8, false);
    updatePreview(blue.data(), 4, 2, true);
    ASSERT_TRUE(pumpUntil([&] { return frame->m_viewPreProcess->getBitmap() != nullptr; }, 10));
    EXPECT_EQ(frame->m_viewPreProcess->getBitmap(), &frame->bmpPreprocessed());
    EXPECT_EQ(frame->bmpPreprocessed().GetSize(), wxSize(4, 2));
    const wxImage shown = frame->bmpPreprocessed().ConvertToImage();
    EXPECT_EQ(shown.GetBlue(1, 1), 255);
    EXPECT_EQ(shown.GetRed(1, 1), 0);

    updateVectorization(squaresResult());
    ASSERT_TRUE(pumpUntil([&] { return !frame->m_viewResult->getResult().empty(); }, 10));
    EXPECT_EQ(frame->m_viewResult->getResult().size(), 2u);
    EXPECT_EQ(frame->m_viewResult->getBitmap(), &frame->bmpPreprocessed());

    // An empty result leaves the last vectors in place.
    updateVectorization({});
    pumpFor(60);
    EXPECT_EQ(frame->m_viewResult->getResult().size(), 2u);
}

namespace {

// Holds the engine's worker at the start of each stage until the test lets
// it pass, so every report can be seen on its own. Gives way when the run
// is cancelled, so a failing test cannot hang the engine's teardown.
std::atomic<int> g_stagesAllowed{0};

void holdStage(TraceImageEngine *engine, int stage, TraceType)
{
    while (g_stagesAllowed.load() <= stage && !engine->isCancelRequested())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TEST_F(FrameTest, OpeningAPngRunsThroughToTheResultPage)
{
    g_stagesAllowed = 0;
    frame->engine()->setStageHook(holdStage);
    const wxString path = writeTestPng("shapes.png", 160, 120, 7);
    Trail trail;
    engineCalls().clear();
    ASSERT_TRUE(openAndWait(frame, path));
    EXPECT_EQ(frame->m_filePath, path);
    EXPECT_EQ(frame->viewPage(), 0);
    EXPECT_EQ(frame->m_viewOriginal->getBitmap(), &frame->m_bmpSource);
    EXPECT_EQ(frame->m_bmpSource.GetSize(), wxSize(160, 120));
    EXPECT_EQ(callsNamed("TIE_setOriginalImage"), std::vector<double>{160.0 * 120.0});
    // The opened image is fitted: 160 x 120 into the Original page.
    const wxSize client = frame->m_viewOriginal->GetClientSize();
    EXPECT_NEAR(frame->m_zoomInfo.ratio, std::min(client.x / 160.0, client.y / 120.0), 1e-3);

    // Held before the preview stage.
    ASSERT_TRUE(pumpUntil([&] { return frame->status() == kIndent + "Preprocessing..."; }, 60))
        << frame->status();
    EXPECT_TRUE(frame->busySign()->IsShown());
    EXPECT_EQ(frame->viewPage(), 0);
    EXPECT_EQ(frame->m_viewPreProcess->getBitmap(), nullptr);

    // Held before the trace stage: the preview is on the PreProcess page.
    g_stagesAllowed = 1;
    ASSERT_TRUE(pumpUntil(
        [&] {
            trail.look(frame);
            return frame->status() == kIndent + "Vectorizing...";
        },
        60))
        << frame->status();
    EXPECT_EQ(frame->m_viewPreProcess->getBitmap(), &frame->bmpPreprocessed());
    EXPECT_EQ(frame->bmpPreprocessed().GetSize(), wxSize(160, 120));
    EXPECT_TRUE(frame->m_viewResult->getResult().empty());

    g_stagesAllowed = 2;
    ASSERT_TRUE(pumpUntil(
        [&] {
            trail.look(frame);
            return frame->status() == kIndent + "Image vectorization completed." &&
                   !frame->m_viewResult->getResult().empty();
        },
        120.0))
        << frame->status();
    // The pages only went forward and ended on Result; PreProcess shows
    // between them unless its report and the next fell into one tick.
    EXPECT_EQ(trail.pages.front(), 0);
    EXPECT_EQ(trail.pages.back(), 2);
    EXPECT_TRUE(std::is_sorted(trail.pages.begin(), trail.pages.end()));
    EXPECT_FALSE(frame->busySign()->IsShown());
    EXPECT_EQ(frame->m_viewResult->getBitmap(), &frame->bmpPreprocessed());
    // Four colour blocks and white: at least the blocks come back as layers.
    EXPECT_GE(frame->m_viewResult->getResult().size(), 2u);
}

// Reports that arrive while no window exists (before it is built or once
// it is gone) do nothing, and leave nothing for the next window.
TEST_F(FrameTest, CallbacksWithoutAWindowLeaveNoTrace)
{
    frame->Destroy();
    ASSERT_TRUE(pumpUntil([&] { return !wxPendingDelete.Member(frame); }, 30.0));
    frame = nullptr;
    ASSERT_TRUE(waitForEngineShutdown(120000));

    std::vector<unsigned char> pixels(4 * 4 * 4, 128);
    updatePreview(pixels.data(), 4, 4, true);
    updateVectorization(squaresResult());
    updateProcessState(1);

    frame = new TestFrame();
    frame->Show();
    pumpFor(60);
    EXPECT_EQ(frame->status(), "");
    EXPECT_EQ(frame->m_viewPreProcess->getBitmap(), nullptr);
    EXPECT_TRUE(frame->m_viewResult->getResult().empty());
    EXPECT_FALSE(frame->busySign()->IsShown());
}

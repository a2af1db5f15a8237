// SPDX-License-Identifier: GPL-3.0-or-later
// Shared helpers of the main window tests: event pumping with a bounded
// wait, a frame subclass that exposes the controls, and an engine-call log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <wx/activityindicator.h>
#include <wx/app.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/statusbr.h>

#include "app/EngineMailbox.h"
#include "app/MainFrame.h"
#include "app/RunMonitor.h"
#include "app/StatusLine.h"
#include "engine/trace.h"
#include "app/views/wxImagePanel.h"
#include "app/views/wxSVGPanel.h"

// Runs the event loop until pred holds or the bound runs out. The bound only
// stops a broken run from hanging; nothing is timed by it.
inline bool pumpUntil(const std::function<bool()> &pred, double seconds = 60.0)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    wxEventLoopBase *loop = wxEventLoopBase::GetActive();
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        while (loop->Pending())
            loop->Dispatch();
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
        if (!pred())
            loop->DispatchTimeout(5);
    }
    return true;
}

// Lets the event loop run for about ms milliseconds (at least two refresh
// ticks when ms >= 30).
inline void pumpFor(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    pumpUntil([&] { return std::chrono::steady_clock::now() >= end; }, ms / 1000.0 + 5.0);
}

// The frame with its controls reachable from the tests.
class TestFrame : public MainFrame {
public:
    TestFrame() : MainFrame(nullptr) {}
    using MainFrame::m_notebookView;
    using MainFrame::m_notebookMode;
    using MainFrame::m_settingControls;
    using MainFrame::m_sliderZoomRatio;
    using MainFrame::m_staticTextZoomRatio;
    using MainFrame::m_bpButtonZoomIn;
    using MainFrame::m_bpButtonZoomOut;
    using MainFrame::m_bpButtonZoomFit;
    using MainFrame::m_buttonImport;
    using MainFrame::m_buttonOutput;
    using MainFrame::m_checkBoxGray;
    using MainFrame::m_sliderColorNumber;
    using MainFrame::m_staticTextColorNumber;
    using MainFrame::m_checkBoxStackScan;
    using MainFrame::m_checkBoxContourLine;
    using MainFrame::m_staticTextAdjust;
    using MainFrame::m_sliderEnhanceEdge;
    using MainFrame::m_staticTextEnhanceEdge;
    using MainFrame::m_sliderSmoothRadius;
    using MainFrame::m_staticTextSmoothRadius;
    using MainFrame::m_checkBoxGray2;
    using MainFrame::m_sliderColorNumber2;
    using MainFrame::m_staticTextColorNumber2;
    using MainFrame::m_checkBoxStackScan2;
    using MainFrame::m_checkBoxContourLine2;
    using MainFrame::m_sliderEnhanceEdge2;
    using MainFrame::m_staticTextEnhanceEdge2;
    using MainFrame::m_sliderSmoothRadius2;
    using MainFrame::m_staticTextSmoothRadius2;
    using MainFrame::m_sliderCombineRegions2;
    using MainFrame::m_staticTextCombineRegions2;
    using MainFrame::m_sliderRemoveSmallRegions2;
    using MainFrame::m_staticTextRemoveSmallRegions2;
    using MainFrame::m_checkBoxSkeletonization3;
    using MainFrame::m_checkBoxHairline3;
    using MainFrame::m_choiceLineResult3;
    using MainFrame::m_sliderThreshold3;
    using MainFrame::m_staticTextThreshold3;
    using MainFrame::m_sliderSmoothLines3;
    using MainFrame::m_staticTextSmoothLines3;
    using MainFrame::m_sliderReduceNoises3;
    using MainFrame::m_staticTextReduceNoises3;
    using MainFrame::m_viewOriginal;
    using MainFrame::m_viewPreProcess;
    using MainFrame::m_viewResult;
    using MainFrame::m_zoomInfo;
    using MainFrame::m_filePath;
    using MainFrame::m_bmpSource;
    using MainFrame::m_checkBoxOverlay;
    using MainFrame::m_sliderOverlayOpacity;
    using MainFrame::m_staticTextOverlayOpacity;

    wxActivityIndicator *busySign() const { return m_status->busySign(); }
    wxStaticText *progressLabel() const { return m_status->progressLabel(); }
    wxGauge *progressGauge() const { return m_status->progressGauge(); }
    void showNotice(const wxString &text) { m_status->notice(text); }
    const wxBitmap &bmpPreprocessed() const { return m_monitor->preprocessedBitmap(); }
    uint64_t shownSerial() const { return m_monitor->shownSerial(); }
    bool shownProxy() const { return m_monitor->shownProxy(); }
    void buildOutputMenu(wxMenu &menu) const { m_saves->buildOutputMenu(menu); }

    TraceImageEngine *engine() const { return m_engine.engine(); }

    // The status line as set, before it is shortened to fit the window.
    wxString status() const { return m_status->text(); }
    // The result's numbers in the status bar; empty while hidden.
    wxString numbers() const
    {
        return m_status->numbers()->IsShown() ? m_status->numbers()->GetLabel() : wxString();
    }
    int viewPage() const { return m_notebookView->GetSelection(); }
};

// Opens path as the open dialog does and lets the event loop run until the
// window has shown the image or refused it. True when path is now open.
inline bool openAndWait(MainFrame *frame, const wxString &path)
{
    frame->openFile(path);
    return pumpUntil([&] { return !frame->isLoading(); }, 60.0) && frame->openedPath() == path;
}

// One engine call as the window reported it through the seam.
struct EngineCall {
    std::string name;
    double value;
};

// The log the seam writes to; GUI thread only.
std::vector<EngineCall> &engineCalls();
void recordEngineCall(const char *call, double value);

// Calls named name, in order.
std::vector<double> callsNamed(const std::string &name);

// The frame of one test, shown and laid out; destroyed (and its engine
// stopped) at the end of the test.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Moves a slider as a drag would, through its bound scroll event.
    void moveSlider(wxSlider *slider, int value);
    // Toggles a check box as a click would, through its bound event.
    void clickCheckBox(wxCheckBox *box);
    // Selects a mode page as a click on its tab would.
    void selectModePage(int page);
    // Sends a menu command to the frame, as the menu bar would.
    void sendMenuCommand(int id);

    TestFrame *frame = nullptr;
};

// A PNG written to the test's temporary folder: coloured shapes on white,
// drawn from a seeded generator. Returns its path.
wxString writeTestPng(const std::string &name, int width, int height, unsigned seed);

// Runs the named whole-program scenario in this process (see test_exit.cpp);
// main calls it when the test executable was started as a child.
int runTestChild(const char *which, int argc, char **argv);

// The slowest event handler seen while enabled (the speed measurement):
// by the clock, and by the GUI thread's own processor time in each named
// phase, which other programs on a loaded machine do not inflate.
struct HandlerTiming {
    bool enabled = false;
    double slowestMs = 0.0;
    int slowestEventType = 0;
    wxString slowestWhere;
    const wxWindow *slowestWindow = nullptr;
    std::string phase = "idle";
    std::map<std::string, double> slowestCpuMsByPhase;
};
extern HandlerTiming g_handlerTiming;

// Stands in for the file dialog (setFileDialogRunner(answerDialog)):
// records what the window asked it to show and answers with a chosen path
// (empty: cancelled). One for the whole test program; reset it per test.
// filter, when set, is the format the user picks in the dialog (its index
// in the wildcard); otherwise the one the window proposed stays.
struct DialogAnswer {
    int shown = 0;
    FileDialogRequest request;
    wxString answer;
    int filter = -1;
};
inline DialogAnswer g_dialog;

inline wxString answerDialog(wxWindow *, FileDialogRequest &request)
{
    ++g_dialog.shown;
    g_dialog.request = request;
    if (g_dialog.filter >= 0)
        request.filterIndex = g_dialog.filter;
    return g_dialog.answer;
}

// Stands in for the window's yes-or-no questions (setQuestionRunner(
// answerQuestion)): counts them, keeps the last, answers yes or no.
struct QuestionAnswer {
    int asked = 0;
    wxString question;
    bool yes = false;
};
inline QuestionAnswer g_question;

inline bool answerQuestion(wxWindow *, const wxString &question, const wxString &, const wxString &)
{
    ++g_question.asked;
    g_question.question = question;
    return g_question.yes;
}

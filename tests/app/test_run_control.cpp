// SPDX-License-Identifier: GPL-3.0-or-later
// Run control in the window: Output waits for the result of the settings
// shown and never writes an older one; Stop and Esc end the run, keep the
// last complete result and say so.
#include "tests/app/gui_helpers.h"
#include "app/HelpWindow.h"
#include "engine/trace.h"
#include "pipeline/trace_pipeline.h"
#include "vectorize/autotracelib.h"

#include <atomic>
#include <fstream>
#include <sstream>

#include <wx/button.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/uiaction.h>

namespace {

const wxString kIndent(' ', 11);

// While set, every stage of the engine's runs waits at its start until it
// is cancelled or released.
std::atomic<bool> g_holdRuns{false};
void holdWhileAsked(TraceImageEngine *engine, int, TraceType)
{
    while (g_holdRuns.load() && !engine->isCancelRequested())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

wxString g_saveAs;
wxString answerSave(wxWindow *, FileDialogRequest &)
{
    return g_saveAs;
}

std::string readFile(const wxString &path)
{
    std::ifstream in(path.ToStdString(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

wxString scratch(const wxString &name)
{
    const wxString folder =
        wxFileName::GetTempDir() + wxString::Format("/qm-app-tests-%d", getpid());
    wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
    return folder + "/" + name;
}

// Many colours in smooth fields: 8 and 10 colours give different palettes.
wxString writeGradientPng(const wxString &name, int w = 96, int h = 72)
{
    wxImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.SetRGB(x, y, x * 255 / w, y * 255 / h, (x + y) * 255 / (w + h));
    const wxString path = scratch(name);
    image.SaveFile(path, wxBITMAP_TYPE_PNG);
    return path;
}

class RunControlTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        g_holdRuns = false;
        setFileDialogRunner(answerSave);
        g_question = QuestionAnswer();
        setQuestionRunner(answerQuestion);
        frame->engine()->setStageHook(holdWhileAsked);
    }
    void TearDown() override
    {
        g_holdRuns = false;
        setFileDialogRunner(nullptr);
        setQuestionRunner(nullptr);
        FrameTest::TearDown();
    }

    wxWindow *stopButton() { return frame->GetStatusBar()->FindWindow(wxID_STOP); }
    void pressEscape()
    {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        key.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(key);
    }
    void clickStop()
    {
        wxCommandEvent click(wxEVT_BUTTON, wxID_STOP);
        click.SetEventObject(stopButton());
        stopButton()->GetEventHandler()->ProcessEvent(click);
    }
    bool completed()
    {
        return frame->status().StartsWith(kIndent + "Image vectorization completed.");
    }
    // Opens the gradient and waits for its first complete result (8 colours).
    void openAndTrace()
    {
        ASSERT_TRUE(openAndWait(frame, writeGradientPng("gradient.png")));
        ASSERT_TRUE(pumpUntil([&] { return completed(); }, 120)) << frame->status();
        ASSERT_EQ(frame->m_viewResult->getResult().size(), 8u);
    }
    // Moves "Color Number" to 10 with the new run held at its first stage.
    void changeAndHold()
    {
        g_holdRuns = true;
        moveSlider(frame->m_sliderColorNumber, 10);
        ASSERT_TRUE(pumpUntil([&] { return frame->status().StartsWith(kIndent + "Preprocessing"); },
                              60))
            << frame->status();
        ASSERT_TRUE(stopButton() != nullptr && stopButton()->IsShown());
    }
};

}  // namespace

// Output during a run of newer settings saves that run's result when it
// arrives, and the completion message stays beside the save's.
TEST_F(RunControlTest, OutputWaitsForTheResultOfTheSettingsShown)
{
    openAndTrace();
    changeAndHold();
    const wxString target = scratch("waited.svg");
    wxRemoveFile(target);
    g_saveAs = target;
    sendMenuCommand(ID_OUTPUT_SVG);
    pumpFor(100);
    EXPECT_FALSE(wxFileName::FileExists(target)) << "the 8-colour result was saved";
    EXPECT_NE(frame->status().Find("once the current settings are traced"), wxNOT_FOUND)
        << frame->status();
    EXPECT_TRUE(stopButton()->IsShown());

    g_holdRuns = false;
    ASSERT_TRUE(pumpUntil([&] { return wxFileName::FileExists(target); }, 120)) << frame->status();
    EXPECT_EQ(frame->m_viewResult->getResult().size(), 10u);
    EXPECT_NE(frame->status().Find("Image vectorization completed."), wxNOT_FOUND)
        << frame->status();
    EXPECT_TRUE(frame->status().EndsWith("Saved " + target)) << frame->status();
    // Byte for byte the result now on screen.
    const wxString again = scratch("again.svg");
    ASSERT_TRUE(frame->m_viewResult->exportResult(ExportFormat::SVG, again, ExportOptions()));
    EXPECT_EQ(readFile(target), readFile(again));
}

// A result of the settings shown is saved at once, with no wait; a save
// made after a run completed leaves the completion message standing.
TEST_F(RunControlTest, OutputOfACurrentResultSavesAtOnce)
{
    openAndTrace();
    const wxString target = scratch("at-once.pdf");
    wxRemoveFile(target);
    g_saveAs = target;
    sendMenuCommand(ID_OUTPUT_PDF);
    EXPECT_TRUE(wxFileName::FileExists(target));
    EXPECT_EQ(frame->status(), "Saved " + target);
}

// Stop and Esc end the run under way: "Stopped", the 8-colour result stays,
// and what the stopped run still reports changes nothing. A save waiting
// for that run is dropped when the user confirms it, and the status line
// names it.
TEST_F(RunControlTest, StopAndEscEndTheRunAndKeepTheLastResult)
{
    const struct {
        const char *name;
        bool esc;
        bool saveWaiting;
    } cases[] = {{"Stop button", false, false}, {"Esc", true, false}, {"Stop with a save waiting", false, true}};
    openAndTrace();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        changeAndHold();
        const wxString target = scratch("dropped.svg");
        wxRemoveFile(target);
        if (c.saveWaiting) {
            g_saveAs = target;
            sendMenuCommand(ID_OUTPUT_SVG);
            g_question.yes = true;  // stop it all the same
        }
        const size_t before = countPaths(frame->m_viewResult->getResult());
        if (c.esc) {
            wxKeyEvent key(wxEVT_CHAR_HOOK);
            key.m_keyCode = WXK_ESCAPE;
            key.SetEventObject(frame);
            frame->GetEventHandler()->ProcessEvent(key);
        } else {
            wxCommandEvent click(wxEVT_BUTTON, wxID_STOP);
            click.SetEventObject(stopButton());
            stopButton()->GetEventHandler()->ProcessEvent(click);
        }
        EXPECT_EQ(g_question.asked, c.saveWaiting ? 1 : 0);
        g_question = QuestionAnswer();
        const wxString said =
            kIndent + (c.saveWaiting ? "Stopped: dropped.svg not saved." : "Stopped");
        EXPECT_EQ(frame->status(), said);
        EXPECT_FALSE(stopButton()->IsShown());
        pumpFor(300);  // the stopped run's closing state arrives meanwhile
        EXPECT_EQ(frame->status(), said);
        EXPECT_FALSE(frame->busySign()->IsShown());
        EXPECT_EQ(frame->m_viewResult->getResult().size(), 8u);
        EXPECT_EQ(countPaths(frame->m_viewResult->getResult()), before);
        EXPECT_FALSE(wxFileName::FileExists(target));
        // Back to 8 colours for the next case; that change runs again.
        g_holdRuns = false;
        moveSlider(frame->m_sliderColorNumber, 8);
        ASSERT_TRUE(pumpUntil([&] { return completed(); }, 120)) << frame->status();
    }
}

// Stop with a save waiting asks first; "Keep tracing" leaves the run and
// the save, which is written when the run ends.
TEST_F(RunControlTest, StopAsksBeforeItDropsAWaitingSave)
{
    openAndTrace();
    changeAndHold();
    const wxString target = scratch("kept-waiting.svg");
    wxRemoveFile(target);
    g_saveAs = target;
    sendMenuCommand(ID_OUTPUT_SVG);
    g_question.yes = false;
    for (bool esc : {false, true}) {
        SCOPED_TRACE(esc ? "Esc" : "Stop");
        if (esc)
            pressEscape();
        else
            clickStop();
        EXPECT_EQ(g_question.asked, esc ? 2 : 1);
        EXPECT_NE(g_question.question.Find("kept-waiting.svg"), wxNOT_FOUND) << g_question.question;
        EXPECT_TRUE(stopButton()->IsShown());
        EXPECT_FALSE(frame->status().Contains("Stopped")) << frame->status();
    }
    g_holdRuns = false;
    ASSERT_TRUE(pumpUntil([&] { return wxFileName::FileExists(target); }, 120)) << frame->status();
    EXPECT_EQ(frame->m_viewResult->getResult().size(), 10u);
}

// Esc while a menu is open closes the menu and leaves the run and its
// waiting save alone; with the menu closed, Esc stops as before.
TEST_F(RunControlTest, EscWithAMenuOpenLeavesTheRun)
{
    openAndTrace();
    changeAndHold();
    const wxString target = scratch("menu-open.svg");
    wxRemoveFile(target);
    g_saveAs = target;
    sendMenuCommand(ID_OUTPUT_SVG);
    wxMenu *file = frame->GetMenuBar()->GetMenu(0);
    wxMenuEvent open(wxEVT_MENU_OPEN, 0, file);
    open.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(open);
    pressEscape();
    EXPECT_EQ(g_question.asked, 0);
    EXPECT_TRUE(stopButton()->IsShown());
    EXPECT_FALSE(frame->status().Contains("Stopped")) << frame->status();
    wxMenuEvent close(wxEVT_MENU_CLOSE, 0, file);
    close.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(close);

    g_question.yes = true;
    pressEscape();
    EXPECT_EQ(g_question.asked, 1);
    EXPECT_EQ(frame->status(), kIndent + "Stopped: menu-open.svg not saved.");
    g_holdRuns = false;
    pumpFor(300);
    EXPECT_FALSE(wxFileName::FileExists(target));
}

// Esc in the guide's window closes the guide; the run goes on.
TEST_F(RunControlTest, EscInTheGuideClosesItAndLeavesTheRun)
{
    openAndTrace();
    changeAndHold();
    sendMenuCommand(wxID_HELP);
    wxWindow *help = wxWindow::FindWindowByName(kHelpWindowName, frame);
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return help->IsShownOnScreen(); }, 30.0));
    help->Raise();
    help->FindWindowByName("helpPage", help)->SetFocus();
    pumpFor(50);
    wxUIActionSimulator sim;
    sim.Char(WXK_ESCAPE);
    EXPECT_TRUE(pumpUntil([&] { return wxWindow::FindWindowByName(kHelpWindowName, frame) == nullptr; },
                          30.0));
    EXPECT_TRUE(stopButton()->IsShown());
    EXPECT_FALSE(frame->status().Contains("Stopped")) << frame->status();
}

// The centre-line library gives up as it does when memory runs out.
at_spline_list_array_type *giveUp(at_bitmap *, at_fitting_opts_type *, at_msg_func say,
                                  at_address data, at_progress_func, at_address,
                                  at_testcancel_func, at_address)
{
    say("out of memory", AT_MSG_FATAL, data);
    return nullptr;
}

// A run that fails says why and ends: the busy sign and Stop go, a save
// waiting for it is not made, the last result stays; the window lives on
// and the next change traces.
TEST_F(RunControlTest, AFailedRunSaysWhyAndTheWindowGoesOn)
{
    openAndTrace();
    const size_t before = countPaths(frame->m_viewResult->getResult());
    const wxString target = scratch("failed.svg");
    wxRemoveFile(target);
    g_centrelineTraceCall = giveUp;
    g_holdRuns = true;
    selectModePage(2);
    ASSERT_TRUE(pumpUntil([&] { return frame->status().StartsWith(kIndent + "Preprocessing"); }, 60))
        << frame->status();
    g_saveAs = target;
    sendMenuCommand(ID_OUTPUT_SVG);
    g_holdRuns = false;
    const wxString said =
        kIndent + "Tracing failed: the centre-line tracer gave up: out of memory   Not saved.";
    const bool failed = pumpUntil([&] { return frame->status() == said; }, 120);
    g_centrelineTraceCall = &at_splines_new_full;
    ASSERT_TRUE(failed) << frame->status();
    pumpFor(300);  // the failed run's closing state adds nothing
    EXPECT_EQ(frame->status(), said);
    EXPECT_FALSE(frame->busySign()->IsShown());
    EXPECT_FALSE(stopButton()->IsShown());
    EXPECT_EQ(countPaths(frame->m_viewResult->getResult()), before);
    EXPECT_FALSE(wxFileName::FileExists(target));

    selectModePage(0);
    ASSERT_TRUE(pumpUntil([&] { return completed(); }, 120)) << frame->status();
}

// Output after a stop traces the settings shown again and saves that.
TEST_F(RunControlTest, OutputAfterAStopTracesTheSettingsShown)
{
    openAndTrace();
    changeAndHold();
    wxCommandEvent click(wxEVT_BUTTON, wxID_STOP);
    click.SetEventObject(stopButton());
    stopButton()->GetEventHandler()->ProcessEvent(click);
    g_holdRuns = false;
    const wxString target = scratch("after-stop.svg");
    wxRemoveFile(target);
    g_saveAs = target;
    sendMenuCommand(ID_OUTPUT_SVG);
    EXPECT_FALSE(wxFileName::FileExists(target));
    ASSERT_TRUE(pumpUntil([&] { return wxFileName::FileExists(target); }, 120)) << frame->status();
    EXPECT_EQ(frame->m_viewResult->getResult().size(), 10u);
}

// A photo's first answer comes from its reduced copy: shown on both pages
// at the photo's size and said so, while the full-size run goes on; Output
// meanwhile waits for the full result and saves that one.
TEST_F(RunControlTest, APreviewFromTheReducedCopyIsShownButNeverSaved)
{
    ASSERT_TRUE(openAndWait(frame, writeGradientPng("large-gradient.png", 1600, 1000)));
    ASSERT_TRUE(pumpUntil([&] { return completed(); }, 120)) << frame->status();

    g_holdRuns = true;  // holds the full-size run; the copy's run is not held
    moveSlider(frame->m_sliderColorNumber, 10);
    const wxString previewLine = kIndent + wxString(L"Preview \u2014 full resolution in progress");
    ASSERT_TRUE(pumpUntil([&] { return frame->status() == previewLine; }, 120)) << frame->status();
    EXPECT_TRUE(frame->shownProxy());
    EXPECT_EQ(frame->m_viewResult->getResult().size(), 10u);
    EXPECT_EQ(frame->viewPage(), 2);
    // The copy's pictures are smaller than the photo and shown at its size.
    EXPECT_EQ(frame->bmpPreprocessed().GetWidth(), 1100);
    EXPECT_EQ(frame->m_viewPreProcess->pictureSize(), wxSize(1600, 1000));
    EXPECT_EQ(frame->m_viewResult->pictureSize(), wxSize(1600, 1000));
    EXPECT_TRUE(stopButton()->IsShown());

    const wxString target = scratch("full-size.svg");
    wxRemoveFile(target);
    g_saveAs = target;
    sendMenuCommand(ID_OUTPUT_SVG);
    pumpFor(100);
    EXPECT_FALSE(wxFileName::FileExists(target)) << "the preview was saved";
    EXPECT_NE(frame->status().Find("once the current settings are traced"), wxNOT_FOUND)
        << frame->status();

    g_holdRuns = false;
    ASSERT_TRUE(pumpUntil([&] { return wxFileName::FileExists(target); }, 120)) << frame->status();
    EXPECT_FALSE(frame->shownProxy());
    EXPECT_EQ(frame->bmpPreprocessed().GetWidth(), 1600);
    EXPECT_TRUE(frame->status().EndsWith("Saved " + target)) << frame->status();
    // Byte for byte the full result now on screen, at the photo's size.
    const wxString again = scratch("full-size-again.svg");
    ASSERT_TRUE(frame->m_viewResult->exportResult(ExportFormat::SVG, again, ExportOptions()));
    EXPECT_EQ(readFile(target), readFile(again));
    EXPECT_NE(readFile(target).find("viewBox=\"0 0 1600.000000 1000.000000\""), std::string::npos);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The window's title, the Edit and View menus, Save and Save As, Quit, Reset
// to defaults, and undo and redo of control changes, in the real window.
#include "tests/app/gui_helpers.h"

#include <cmath>

#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "records/TraceSettings.h"

namespace {

// The newest value the window sent through the named setter; NaN if none.
double lastCall(const std::string &name)
{
    const std::vector<double> values = callsNamed(name);
    return values.empty() ? std::nan("") : values.back();
}

// Every mode page slider, its read-out, its record and its engine setter.
struct SliderRow {
    const char *name;
    wxSlider *TestFrame::*slider;
    wxStaticText *TestFrame::*readout;
    const SettingRange *range;
    const char *setter;
    int moved;  // a position other than the starting one
};

const SliderRow kSliders[] = {
    {"ColorNumber", &TestFrame::m_sliderColorNumber, &TestFrame::m_staticTextColorNumber,
     &settings::kColorNumber, "TIE_setMultiScanNrColors", 20},
    {"ColorNumber2", &TestFrame::m_sliderColorNumber2, &TestFrame::m_staticTextColorNumber2,
     &settings::kColorNumber, "TIE_setMultiScanNrColors", 20},
    {"EnhanceEdge", &TestFrame::m_sliderEnhanceEdge, &TestFrame::m_staticTextEnhanceEdge,
     &settings::kEnhanceEdge, "setSharpValue", 80},
    {"EnhanceEdge2", &TestFrame::m_sliderEnhanceEdge2, &TestFrame::m_staticTextEnhanceEdge2,
     &settings::kEnhanceEdge, "setSharpValue", 80},
    {"SmoothRadius", &TestFrame::m_sliderSmoothRadius, &TestFrame::m_staticTextSmoothRadius,
     &settings::kSmoothRadius, "TIE_setBilateralPara", 25},
    {"SmoothRadius2", &TestFrame::m_sliderSmoothRadius2, &TestFrame::m_staticTextSmoothRadius2,
     &settings::kSmoothRadius, "TIE_setBilateralPara", 25},
    {"CombineRegions", &TestFrame::m_sliderCombineRegions2,
     &TestFrame::m_staticTextCombineRegions2, &settings::kCombineRegions, "setSegSimThreshValue",
     40},
    {"RemoveSmallRegions", &TestFrame::m_sliderRemoveSmallRegions2,
     &TestFrame::m_staticTextRemoveSmallRegions2, &settings::kRemoveSmallRegions,
     "setSegMinsizeValue", 30},
    {"Threshold", &TestFrame::m_sliderThreshold3, &TestFrame::m_staticTextThreshold3,
     &settings::kThreshold, "TIE_setCannyLowThreshold", 90},
    {"SmoothLines", &TestFrame::m_sliderSmoothLines3, &TestFrame::m_staticTextSmoothLines3,
     &settings::kSmoothLines, "setLineSmoothValue", 170},
    {"ReduceNoises", &TestFrame::m_sliderReduceNoises3, &TestFrame::m_staticTextReduceNoises3,
     &settings::kReduceNoises, "TIE_setBilateralPara", 3},
};

// The engine's value for a slider position.
double engineValue(const SliderRow &row, int position)
{
    return double(position) / row.range->scale;
}

struct BoxRow {
    const char *name;
    wxCheckBox *TestFrame::*box;
    bool initial;
    const char *setter;  // null: the box changes the trace type
};

const BoxRow kBoxes[] = {
    {"Gray", &TestFrame::m_checkBoxGray, settings::initial().traceType == TRACE_GRAY, nullptr},
    {"Gray2", &TestFrame::m_checkBoxGray2, settings::initial().traceType == TRACE_GRAY, nullptr},
    {"StackScan", &TestFrame::m_checkBoxStackScan, settings::initial().multiScanStack,
     "TIE_setMultiScanStack"},
    {"StackScan2", &TestFrame::m_checkBoxStackScan2, settings::initial().multiScanStack,
     "TIE_setMultiScanStack"},
    {"ContourLine", &TestFrame::m_checkBoxContourLine, settings::initial().contourLine,
     "TIE_setContourLine"},
    {"ContourLine2", &TestFrame::m_checkBoxContourLine2, settings::initial().contourLine,
     "TIE_setContourLine"},
    {"Skeletonization", &TestFrame::m_checkBoxSkeletonization3, settings::initial().lineSkeleton,
     "setLineSkeletonValue"},
    {"Hairline", &TestFrame::m_checkBoxHairline3, settings::initial().lineHairline,
     "setLineHairlineValue"},
};

class ShortcutTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        g_dialog = DialogAnswer();
        setFileDialogRunner(answerDialog);
    }
    void TearDown() override
    {
        setFileDialogRunner(nullptr);
        FrameTest::TearDown();
    }

    // A drag as the mouse makes it: the thumb passes through each position
    // on the way and is let go at the last.
    void dragSlider(wxSlider *slider, const std::vector<int> &positions)
    {
        for (int v : positions)
            moveSlider(slider, v);
        wxScrollEvent release(wxEVT_SCROLL_THUMBRELEASE, slider->GetId(), slider->GetValue(),
                              wxHORIZONTAL);
        release.SetEventObject(slider);
        slider->GetEventHandler()->ProcessEvent(release);
    }
    bool canUndo() { return frame->GetMenuBar()->IsEnabled(wxID_UNDO); }
    bool canRedo() { return frame->GetMenuBar()->IsEnabled(wxID_REDO); }
};

}  // namespace

TEST(FrameTitle, NamesTheFileWithoutItsFolders)
{
    EXPECT_EQ(frameTitleFor(""), "Quillmark Pro");
    EXPECT_EQ(frameTitleFor("/tmp/a.b/cat.large.png"),
              wxString::FromUTF8("cat.large.png \xE2\x80\x94 Quillmark Pro"));
}

// The About box names the program's licence and, with its licence, every
// library the program links, and the published methods it follows.
TEST(AboutBox, NamesTheLicenceAndTheCredits)
{
    const wxAboutDialogInfo info = aboutInfo();
    EXPECT_EQ(info.GetName(), "Quillmark Pro");
    EXPECT_NE(info.GetLicence().Find("GPL-3.0-or-later"), wxNOT_FOUND);
    wxString credits = info.GetLicence();
    for (const wxString &line : info.GetDevelopers())
        credits += "\n" + line;
    for (const char *expected :
         {"OpenCV (Apache-2.0)", "wxWidgets (wxWindows Library Licence)",
          "cairo (LGPL-2.1 or MPL-1.1)", "giflib (MIT)", "libdeflate (MIT)", "Selinger",
          "potrace", "Felzenszwalb", "Huttenlocher"})
        EXPECT_NE(credits.Find(expected), wxNOT_FOUND) << expected;
    // Each library is credited where the toolkit lists the credits too.
    EXPECT_GE(info.GetDevelopers().size(), 7u);
}

TEST_F(ShortcutTest, TitleFollowsTheOpenedFile)
{
    EXPECT_EQ(frame->GetTitle(), "Quillmark Pro");
    const wxString first = writeTestPng("first-title.png", 30, 20, 1);
    ASSERT_TRUE(openAndWait(frame, first));
    EXPECT_EQ(frame->GetTitle(), wxString::FromUTF8("first-title.png \xE2\x80\x94 Quillmark Pro"));
    const wxString second = writeTestPng("second-title.png", 30, 20, 2);
    ASSERT_TRUE(openAndWait(frame, second));
    EXPECT_EQ(frame->GetTitle(), wxString::FromUTF8("second-title.png \xE2\x80\x94 Quillmark Pro"));
    // A file that does not open leaves the title with the image shown.
    frame->openFile(second + ".missing.png");
    ASSERT_TRUE(pumpUntil([&] { return !frame->isLoading(); }));
    EXPECT_EQ(frame->GetTitle(), wxString::FromUTF8("second-title.png \xE2\x80\x94 Quillmark Pro"));
}

// The View menu zooms as the zoom bar's buttons do and selects the pages.
TEST_F(ShortcutTest, ViewCommandsZoomAsTheButtonsAndSelectPages)
{
    ASSERT_TRUE(openAndWait(frame, writeTestPng("zoom.png", 200, 150, 3)));
    struct ZoomCase {
        int id;
        wxBitmapButton *TestFrame::*button;
    };
    const ZoomCase cases[] = {{wxID_ZOOM_IN, &TestFrame::m_bpButtonZoomIn},
                              {wxID_ZOOM_OUT, &TestFrame::m_bpButtonZoomOut},
                              {wxID_ZOOM_FIT, &TestFrame::m_bpButtonZoomFit}};
    for (const ZoomCase &c : cases) {
        SCOPED_TRACE(c.id);
        frame->m_viewOriginal->ZoomTo(1.7);
        const double start = frame->m_zoomInfo.ratio;
        wxCommandEvent click(wxEVT_BUTTON, (frame->*c.button)->GetId());
        click.SetEventObject(frame->*c.button);
        (frame->*c.button)->GetEventHandler()->ProcessEvent(click);
        const double byButton = frame->m_zoomInfo.ratio;
        frame->m_viewOriginal->ZoomTo(start);
        sendMenuCommand(c.id);
        EXPECT_DOUBLE_EQ(frame->m_zoomInfo.ratio, byButton);
        if (c.id != wxID_ZOOM_FIT) {
            EXPECT_NE(frame->m_zoomInfo.ratio, start);
        }
    }
    for (int page : {2, 1, 0, 2}) {
        sendMenuCommand(ID_VIEW_ORIGINAL + page);
        EXPECT_EQ(frame->viewPage(), page);
    }
}

// Ctrl+S asks the first time, then saves in the last format used to the
// last folder saved to; Ctrl+Shift+S always asks.
TEST_F(ShortcutTest, SaveRepeatsTheLastFormatAndFolder)
{
    const wxString image = writeTestPng("save-again.png", 40, 30, 4);
    ASSERT_TRUE(openAndWait(frame, image));
    ASSERT_TRUE(pumpUntil([&] { return !frame->m_viewResult->getResult().empty(); }, 120));

    const wxString folder = wxFileName(image).GetPath() + "/saved-here";
    wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
    const wxString svg = folder + "/first.svg";
    if (wxFileName::FileExists(svg))
        wxRemoveFile(svg);

    // The first Save asks, through the dialog Output shows.
    g_dialog.answer = svg;
    sendMenuCommand(wxID_SAVE);
    ASSERT_EQ(g_dialog.shown, 1);
    EXPECT_EQ(g_dialog.request.message, "Output file to svg");
    EXPECT_EQ(g_dialog.request.name, "save-again.svg");
    EXPECT_TRUE(g_dialog.request.style & wxFD_OVERWRITE_PROMPT);
    EXPECT_TRUE(pumpUntil([&] { return wxFileName::FileExists(svg); }, 120));

    // Output as PDF into the same folder; Save then writes a PDF there,
    // named after the image, without asking.
    const wxString pdf = folder + "/save-again.pdf";
    g_dialog.answer = pdf;
    sendMenuCommand(ID_OUTPUT_PDF);
    ASSERT_EQ(g_dialog.shown, 2);
    ASSERT_TRUE(pumpUntil([&] { return wxFileName::FileExists(pdf); }, 120));
    wxRemoveFile(pdf);
    sendMenuCommand(wxID_SAVE);
    EXPECT_EQ(g_dialog.shown, 2);
    EXPECT_TRUE(pumpUntil([&] { return wxFileName::FileExists(pdf); }, 120));

    // Save As asks every time, in the last format, proposing the folder.
    g_dialog.answer.clear();
    for (int time = 1; time <= 2; ++time) {
        sendMenuCommand(wxID_SAVEAS);
        EXPECT_EQ(g_dialog.shown, 2 + time);
        EXPECT_EQ(g_dialog.request.message, "Output file to pdf");
        EXPECT_EQ(g_dialog.request.folder, folder + "/");
        EXPECT_EQ(g_dialog.request.name, "save-again.pdf");
    }

    // Another image's file of the same name in that folder is not replaced
    // without asking.
    const wxString other = writeTestPng("saved-here/first.png", 40, 30, 5);
    ASSERT_TRUE(openAndWait(frame, other));
    ASSERT_TRUE(pumpUntil([&] { return !frame->m_viewResult->getResult().empty(); }, 120));
    const wxString clash = folder + "/first.pdf";
    ASSERT_TRUE(wxFileName::FileExists(svg));
    {
        wxFile keep(clash, wxFile::write);
        keep.Write("keep");
    }
    sendMenuCommand(wxID_SAVE);
    EXPECT_EQ(g_dialog.shown, 5);
    EXPECT_EQ(wxFileName::GetSize(clash), wxULongLong(4));
}

TEST_F(ShortcutTest, QuitClosesTheWindow)
{
    sendMenuCommand(wxID_EXIT);
    EXPECT_FALSE(frame->IsShown());
    EXPECT_TRUE(pumpUntil([&] { return !wxPendingDelete.Member(frame); }, 30));
    frame = nullptr;
}

// Reset puts every control back where it started, on every page, and the
// engine receives each value it changed; the mode page stays.
TEST_F(ShortcutTest, ResetToDefaultsRestoresEveryControlAndTellsTheEngine)
{
    for (const SliderRow &row : kSliders)
        moveSlider(frame->*row.slider, row.moved);
    for (const BoxRow &box : kBoxes) {
        if ((frame->*box.box)->GetValue() == box.initial)
            clickCheckBox(frame->*box.box);
    }
    selectModePage(1);
    engineCalls().clear();

    sendMenuCommand(ID_RESET_DEFAULTS);
    for (const SliderRow &row : kSliders) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ((frame->*row.slider)->GetValue(), row.range->initial);
        EXPECT_EQ((frame->*row.readout)->GetLabel(),
                  sliderReadout(*row.range, row.range->initial));
        EXPECT_FALSE(callsNamed(row.setter).empty());
    }
    for (const BoxRow &box : kBoxes) {
        SCOPED_TRACE(box.name);
        EXPECT_EQ((frame->*box.box)->GetValue(), box.initial);
        if (box.setter != nullptr) {
            EXPECT_EQ(lastCall(box.setter), box.initial ? 1.0 : 0.0);
        }
    }
    for (const char *setter : {"TIE_setMultiScanNrColors", "setSharpValue",
                               "setSegSimThreshValue", "setSegMinsizeValue",
                               "TIE_setCannyLowThreshold", "setLineSmoothValue"}) {
        SCOPED_TRACE(setter);
        const SliderRow *row = nullptr;
        for (const SliderRow &r : kSliders) {
            if (std::string(r.setter) == setter && row == nullptr)
                row = &r;
        }
        EXPECT_NEAR(lastCall(setter), engineValue(*row, row->range->initial), 1e-6);
    }
    EXPECT_EQ(lastCall("TIE_setBilateralPara"), settings::kSmoothRadius.initial);
    EXPECT_EQ(lastCall("TIE_setTraceType"), TRACE_COLOR);
    EXPECT_EQ(frame->m_notebookMode->GetSelection(), 1);

    // A second reset changes nothing and tells the engine nothing.
    engineCalls().clear();
    sendMenuCommand(ID_RESET_DEFAULTS);
    EXPECT_TRUE(engineCalls().empty());

    // Undo takes the reset back.
    sendMenuCommand(wxID_UNDO);
    for (const SliderRow &row : kSliders) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ((frame->*row.slider)->GetValue(), row.moved);
    }
    for (const BoxRow &box : kBoxes)
        EXPECT_NE((frame->*box.box)->GetValue(), box.initial) << box.name;
    EXPECT_EQ(lastCall("TIE_setMultiScanNrColors"), 20);
    EXPECT_EQ(lastCall("TIE_setTraceType"), TRACE_GRAY);
}

// "Gray" lives on the colour pages: resetting it under Line Mode leaves the
// line trace type, and the colour page takes it up when selected.
TEST_F(ShortcutTest, ResetUnderLineModeKeepsTheLineTraceType)
{
    clickCheckBox(frame->m_checkBoxGray);
    selectModePage(2);
    engineCalls().clear();
    sendMenuCommand(ID_RESET_DEFAULTS);
    EXPECT_FALSE(frame->m_checkBoxGray->GetValue());
    EXPECT_TRUE(callsNamed("TIE_setTraceType").empty());
    selectModePage(0);
    EXPECT_EQ(lastCall("TIE_setTraceType"), TRACE_COLOR);
}

// One undo step per slider let go, check box and mode page; undo and redo
// put the controls back and send the engine the values they stand for.
TEST_F(ShortcutTest, UndoAndRedoRestoreControlsAndTellTheEngine)
{
    EXPECT_FALSE(canUndo());
    dragSlider(frame->m_sliderColorNumber, {9, 12, 16, 20});
    clickCheckBox(frame->m_checkBoxContourLine2);
    selectModePage(2);
    dragSlider(frame->m_sliderThreshold3, {61, 75});
    ASSERT_TRUE(canUndo());
    EXPECT_FALSE(canRedo());

    struct Step {
        int colors;
        bool contour;
        int page;
        int threshold;
    };
    // The controls after each change, from the start.
    const Step steps[] = {
        {8, false, 0, 60}, {20, false, 0, 60}, {20, true, 0, 60}, {20, true, 2, 60},
        {20, true, 2, 75},
    };
    auto expectAt = [&](const Step &s) {
        EXPECT_EQ(frame->m_sliderColorNumber->GetValue(), s.colors);
        EXPECT_EQ(frame->m_sliderColorNumber2->GetValue(), s.colors);
        EXPECT_EQ(frame->m_staticTextColorNumber2->GetLabel(), wxString::Format("%d", s.colors));
        EXPECT_EQ(frame->m_checkBoxContourLine->GetValue(), s.contour);
        EXPECT_EQ(frame->m_checkBoxContourLine2->GetValue(), s.contour);
        EXPECT_EQ(frame->m_notebookMode->GetSelection(), s.page);
        EXPECT_EQ(frame->m_sliderThreshold3->GetValue(), s.threshold);
        EXPECT_EQ(frame->m_staticTextThreshold3->GetLabel(), wxString::Format("%d", s.threshold));
    };

    // Back to the start, one step at a time; each step tells the engine the
    // one value it changes.
    for (int i = 3; i >= 0; --i) {
        SCOPED_TRACE(i);
        engineCalls().clear();
        sendMenuCommand(wxID_UNDO);
        expectAt(steps[i]);
        const Step &was = steps[i + 1], &now = steps[i];
        if (was.colors != now.colors) {
            EXPECT_EQ(callsNamed("TIE_setMultiScanNrColors"),
                      std::vector<double>{double(now.colors)});
        }
        if (was.contour != now.contour) {
            EXPECT_EQ(callsNamed("TIE_setContourLine"),
                      std::vector<double>{now.contour ? 1.0 : 0.0});
        }
        if (was.page != now.page) {
            EXPECT_EQ(lastCall("TIE_setTraceType"), now.page == 2 ? TRACE_EDGE : TRACE_COLOR);
            EXPECT_EQ(lastCall("setSegmentationValue"), 0.0);
        }
        if (was.threshold != now.threshold) {
            EXPECT_EQ(callsNamed("TIE_setCannyLowThreshold"),
                      std::vector<double>{double(now.threshold)});
        }
        EXPECT_FALSE(engineCalls().empty());
    }
    EXPECT_FALSE(canUndo());
    EXPECT_TRUE(canRedo());
    // Nothing further to undo: nothing moves and the engine hears nothing.
    engineCalls().clear();
    sendMenuCommand(wxID_UNDO);
    expectAt(steps[0]);
    EXPECT_TRUE(engineCalls().empty());

    // And forward again.
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        engineCalls().clear();
        sendMenuCommand(wxID_REDO);
        expectAt(steps[i]);
        EXPECT_FALSE(engineCalls().empty());
    }
    EXPECT_EQ(lastCall("TIE_setCannyLowThreshold"), 75);
    EXPECT_FALSE(canRedo());

    // A new change after an undo drops the steps that were undone.
    sendMenuCommand(wxID_UNDO);
    dragSlider(frame->m_sliderSmoothLines3, {200});
    EXPECT_FALSE(canRedo());
    sendMenuCommand(wxID_UNDO);
    EXPECT_EQ(frame->m_sliderSmoothLines3->GetValue(), settings::kSmoothLines.initial);
    EXPECT_EQ(lastCall("setLineSmoothValue"), settings::kSmoothLines.initial);
    EXPECT_EQ(frame->m_sliderThreshold3->GetValue(), 60);
}

// The Edit menu names the step it would undo.
TEST_F(ShortcutTest, UndoMenuNamesTheChange)
{
    dragSlider(frame->m_sliderEnhanceEdge2, {50, 60});
    wxMenuItem *undo = frame->GetMenuBar()->FindItem(wxID_UNDO);
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(undo->GetItemLabelText(), "Undo Enhance Edge");
    wxAcceleratorEntry *accel = undo->GetAccel();
    ASSERT_NE(accel, nullptr);
    EXPECT_EQ(accel->ToString(), "Ctrl+Z");
    delete accel;
}

// The menus' keys win over the focused control: with a slider focused,
// Ctrl+minus and Ctrl+plus zoom the view and leave the slider where it was,
// as does Ctrl+0; a key no menu holds still reaches the slider.
TEST_F(ShortcutTest, MenuKeysWinOverAFocusedSlider)
{
    const wxSize screen = wxGetDisplaySize();
    frame->Move(screen.x - frame->GetSize().x, 0);
    frame->Raise();
    pumpFor(100);
    wxSlider *slider = frame->m_sliderSmoothRadius;
    const int start = slider->GetValue();
    frame->m_viewOriginal->ZoomTo(1.0);
    wxUIActionSimulator sim;
    struct Press {
        int key;
        int modifiers;
        const char *what;
    };
    const Press presses[] = {{'-', wxMOD_CONTROL, "Ctrl+minus"},
                             {'=', wxMOD_CONTROL, "Ctrl+="},
                             {WXK_NUMPAD_SUBTRACT, wxMOD_CONTROL, "Ctrl+keypad minus"},
                             {WXK_NUMPAD_ADD, wxMOD_CONTROL, "Ctrl+keypad plus"}};
    for (const Press &p : presses) {
        SCOPED_TRACE(p.what);
        frame->Raise();
        slider->SetFocus();
        ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == slider; }, 10));
        const double before = frame->m_zoomInfo.ratio;
        sim.Char(p.key, p.modifiers);
        ASSERT_TRUE(pumpUntil([&] { return frame->m_zoomInfo.ratio != before; }, 10))
            << "the zoom did not move";
        EXPECT_EQ(p.key == '-' || p.key == WXK_NUMPAD_SUBTRACT,
                  frame->m_zoomInfo.ratio < before);
        pumpFor(30);
        EXPECT_EQ(slider->GetValue(), start) << "the slider took the key";
    }
    // A key of the slider's own still moves it.
    slider->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == slider; }, 10));
    sim.Char(WXK_RIGHT);
    EXPECT_TRUE(pumpUntil([&] { return slider->GetValue() != start; }, 10));
}

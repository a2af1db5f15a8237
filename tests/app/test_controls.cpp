// SPDX-License-Identifier: GPL-3.0-or-later
// The window at start and every control: read-outs, mirroring between the
// Color Mode and Area Mode pages, and the engine calls each control makes.
#include "tests/app/gui_helpers.h"

#include <cmath>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

namespace {

// Value comparisons of the engine log; sharp values travel as floats.
void expectCalls(const std::string &name, const std::vector<double> &expected)
{
    // The log's values recorded under this name, in call order. Calls with other names are left
    // out, so a caller that must rule those out checks the size of engineCalls() as well.
    const std::vector<double> got = callsNamed(name);
    // Guards the indexing below. A fatal assertion inside a helper returns from the helper only,
    // so the calling test goes on after a wrong count.
    ASSERT_EQ(got.size(), expected.size()) << name;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-6) << name << " call " << i;
}

}  // namespace

// Reads the window as the fixture leaves it, before any control is touched. The checks at the end
// look at the engine log from the window's construction, so a step that moves a control must not
// be put ahead of them.
TEST_F(FrameTest, StartsWithColourModeDefaultsAndAgreeingReadouts)
{
    EXPECT_EQ(frame->GetTitle(), "Quillmark Pro");
    // Fatal, because the next two checks take the icon at index 0.
    ASSERT_FALSE(frame->GetIcons().IsEmpty());
    EXPECT_TRUE(frame->GetIcons().GetIconByIndex(0).IsOk());
    EXPECT_EQ(frame->GetIcons().GetIconByIndex(0).GetWidth(), 64);

    ASSERT_EQ(frame->m_notebookMode->GetPageCount(), 3u);
    EXPECT_EQ(frame->m_notebookMode->GetPageText(0), "Color Mode");
    EXPECT_EQ(frame->m_notebookMode->GetPageText(1), "Area Mode");
    EXPECT_EQ(frame->m_notebookMode->GetPageText(2), "Line Mode");
    EXPECT_EQ(frame->m_notebookMode->GetSelection(), 0);

    // Both colour pages: boxes, then slider position, range and read-out.
    for (bool area : {false, true}) {
        // Both pages run through the same checks, so a failure is told apart only by this trace.
        SCOPED_TRACE(area ? "Area Mode" : "Color Mode");
        EXPECT_FALSE((area ? frame->m_checkBoxGray2 : frame->m_checkBoxGray)->GetValue());
        EXPECT_TRUE((area ? frame->m_checkBoxStackScan2 : frame->m_checkBoxStackScan)->GetValue());
        EXPECT_FALSE(
            (area ? frame->m_checkBoxContourLine2 : frame->m_checkBoxContourLine)->GetValue());
        // One slider with its read-out. The position is an integer while the text is what the user
        // reads, and the two can differ: Enhance Edge stands at 45 in 0 to 100 and reads "0.45".
        struct Row {
            wxSlider *slider;
            wxStaticText *readout;
            int value, min, max;
            const char *text;
        };
        // The same numbers serve both pages, which makes this also a check that mirrored sliders
        // start out equal.
        const Row rows[] = {
            {area ? frame->m_sliderColorNumber2 : frame->m_sliderColorNumber,
             area ? frame->m_staticTextColorNumber2 : frame->m_staticTextColorNumber, 8, 2, 64,
             "8"},
            {area ? frame->m_sliderEnhanceEdge2 : frame->m_sliderEnhanceEdge,
             area ? frame->m_staticTextEnhanceEdge2 : frame->m_staticTextEnhanceEdge, 45, 0, 100,
             "0.45"},
            {area ? frame->m_sliderSmoothRadius2 : frame->m_sliderSmoothRadius,
             area ? frame->m_staticTextSmoothRadius2 : frame->m_staticTextSmoothRadius, 15, 1, 30,
             "15"},
        };
        for (const Row &row : rows) {
            SCOPED_TRACE(row.text);
            EXPECT_EQ(row.slider->GetValue(), row.value);
            EXPECT_EQ(row.slider->GetMin(), row.min);
            EXPECT_EQ(row.slider->GetMax(), row.max);
            EXPECT_EQ(row.readout->GetLabel(), row.text);
        }
    }
    // The Area Mode page has these two sliders without a twin on the Color Mode page, so they
    // stand outside the loop.
    EXPECT_EQ(frame->m_sliderCombineRegions2->GetValue(), 150);
    EXPECT_EQ(frame->m_sliderCombineRegions2->GetMin(), 5);
    EXPECT_EQ(frame->m_sliderCombineRegions2->GetMax(), 300);
    EXPECT_EQ(frame->m_staticTextCombineRegions2->GetLabel(), "150");
    EXPECT_EQ(frame->m_sliderRemoveSmallRegions2->GetValue(), 0);
    EXPECT_EQ(frame->m_sliderRemoveSmallRegions2->GetMax(), 100);
    EXPECT_EQ(frame->m_staticTextRemoveSmallRegions2->GetLabel(), "0");

    // Line Mode.
    EXPECT_FALSE(frame->m_checkBoxSkeletonization3->GetValue());
    EXPECT_FALSE(frame->m_checkBoxHairline3->GetValue());
    EXPECT_EQ(frame->m_sliderThreshold3->GetValue(), 60);
    EXPECT_EQ(frame->m_staticTextThreshold3->GetLabel(), "60");
    EXPECT_EQ(frame->m_sliderSmoothLines3->GetValue(), 250);
    EXPECT_EQ(frame->m_sliderSmoothLines3->GetMin(), 150);
    EXPECT_EQ(frame->m_sliderSmoothLines3->GetMax(), 300);
    EXPECT_EQ(frame->m_staticTextSmoothLines3->GetLabel(), "250");
    EXPECT_EQ(frame->m_sliderReduceNoises3->GetValue(), 15);
    EXPECT_EQ(frame->m_staticTextReduceNoises3->GetLabel(), "15");

    // The "Adjust:" caption is the bold 13 pt one.
    EXPECT_EQ(frame->m_staticTextAdjust->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(frame->m_staticTextAdjust->GetFont().GetPointSize(), 13);

    // Views: three panels, Original selected, nothing shown yet.
    ASSERT_EQ(frame->m_notebookView->GetPageCount(), 3u);
    EXPECT_EQ(frame->m_notebookView->GetPageText(0), "Original");
    EXPECT_EQ(frame->m_notebookView->GetPageText(1), "PreProcess");
    EXPECT_EQ(frame->m_notebookView->GetPageText(2), "Result");
    // The order of the panels matters beyond their labels: views are chosen by index, with 0 for
    // the original and 2 for the result.
    EXPECT_EQ(frame->m_notebookView->GetPage(0), frame->m_viewOriginal);
    EXPECT_EQ(frame->m_notebookView->GetPage(1), frame->m_viewPreProcess);
    EXPECT_EQ(frame->m_notebookView->GetPage(2), frame->m_viewResult);
    EXPECT_EQ(frame->viewPage(), 0);
    // No image has been opened yet, so the view holds a null bitmap.
    EXPECT_EQ(frame->m_viewOriginal->getBitmap(), nullptr);
    EXPECT_EQ(frame->m_viewOriginal->GetName(), "wxImageView");

    // Zoom bar, status line, busy sign.
    EXPECT_EQ(frame->m_sliderZoomRatio->GetMin(), 3);
    EXPECT_EQ(frame->m_sliderZoomRatio->GetMax(), 2000);
    EXPECT_EQ(frame->m_staticTextZoomRatio->GetLabel(), "100%");
    EXPECT_EQ(frame->status(), "");
    EXPECT_FALSE(frame->busySign()->IsShown());
    EXPECT_EQ(frame->busySign()->GetName(), "activityindicator");

    // The engine was made with the window's values, and learnt the Smooth
    // Lines position, so that read-out and engine agree.
    ASSERT_GE(engineCalls().size(), 2u);
    EXPECT_EQ(engineCalls()[0].name, "TIE_createTraceImageEngine");
    EXPECT_EQ(engineCalls()[0].value, TRACE_COLOR);
    // Exactly one call is expected, with the position the slider shows. A second call at start
    // would fail here even if it sent the same value.
    expectCalls("setLineSmoothValue", {250.0});
    // Enhance Edge shows 0.45 without the window having sent it, so a change that starts sending
    // it at construction fails here.
    EXPECT_TRUE(callsNamed("setSharpValue").empty());
}

// Each slider row's caption is its record's label with a colon, on the page
// that holds the slider.
TEST_F(FrameTest, SliderCaptionsComeFromTheSettingsRecord)
{
    // Pairs a slider with the caption expected beside it. Mirrored settings are listed for one of
    // their two pages.
    struct Caption {
        wxSlider *slider;
        const char *text;
    };
    const Caption captions[] = {
        {frame->m_sliderColorNumber, "Color Number:"},
        {frame->m_sliderEnhanceEdge2, "Enhance Edge:"},
        {frame->m_sliderSmoothRadius, "Smooth Radius:"},
        {frame->m_sliderCombineRegions2, "Combine Similar Regions:"},
        {frame->m_sliderRemoveSmallRegions2, "Remove Small Regions:"},
        {frame->m_sliderThreshold3, "Threshold:"},
        {frame->m_sliderSmoothLines3, "Smooth Lines:"},
        {frame->m_sliderReduceNoises3, "Reduce Noises:"},
    };
    for (const Caption &c : captions) {
        SCOPED_TRACE(c.text);
        int found = 0;
        // The caption is looked for among the slider's siblings, so one that landed on another
        // page does not count. The cast skips the siblings that are not static texts.
        for (wxWindow *child : c.slider->GetParent()->GetChildren()) {
            wxStaticText *text = dynamic_cast<wxStaticText *>(child);
            if (text != nullptr && text->GetLabel() == c.text)
                ++found;
        }
        // Zero means the caption is missing or worded differently, two that the row was built
        // twice on this page.
        EXPECT_EQ(found, 1);
    }
}

// Looks up the items by id, not by position, so moving an item within its menu does not break this
// test, while changing the order of the menus does.
TEST_F(FrameTest, MenusCarryTheirLabelsIdsAndKeys)
{
    wxMenuBar *bar = frame->GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), 4u);
    EXPECT_EQ(bar->GetMenuLabelText(0), "File");
    EXPECT_EQ(bar->GetMenuLabelText(1), "Edit");
    EXPECT_EQ(bar->GetMenuLabelText(2), "View");
    EXPECT_EQ(bar->GetMenuLabelText(3), "Help");
    // An empty accel stands for an item without a shortcut.
    struct Item {
        int id;
        const char *label;
        const char *accel;
    };
    const Item items[] = {
        {ID_IMPORT, "Import", "Ctrl+O"},   {ID_OUTPUT_SVG, "Output SVG", ""},
        {ID_OUTPUT_PDF, "Output PDF", ""}, {ID_OUTPUT_DXF, "Output DXF", ""},
        {wxID_CLOSE, "Close", "Ctrl+W"},   {wxID_HELP, "Help", "F1"},
        {wxID_ABOUT, "About", ""},
        {wxID_SAVE, "Save", "Ctrl+S"},
        {wxID_SAVEAS, "Save As...", "Ctrl+Shift+S"},
        {wxID_EXIT, "Quit", "Ctrl+Q"},
        {wxID_UNDO, "Undo", "Ctrl+Z"},
        {wxID_REDO, "Redo", "Ctrl+Shift+Z"},
        {ID_RESET_DEFAULTS, "Reset to defaults", ""},
        {wxID_ZOOM_IN, "Zoom In", "Ctrl++"},
        {wxID_ZOOM_OUT, "Zoom Out", "Ctrl+-"},
        {wxID_ZOOM_FIT, "Fit", "Ctrl+0"},
        {ID_VIEW_ORIGINAL, "Original", "Ctrl+1"},
        {ID_VIEW_PREPROCESS, "PreProcess", "Ctrl+2"},
        {ID_VIEW_RESULT, "Result", "Ctrl+3"},
    };
    for (const Item &item : items) {
        SCOPED_TRACE(item.label);
        wxMenuItem *menuItem = bar->FindItem(item.id);
        // Fatal, since the pointer is used below; the items after a missing one are then not
        // checked.
        ASSERT_NE(menuItem, nullptr);
        EXPECT_EQ(menuItem->GetItemLabelText(), item.label);
        // GetAccel returns a new object that the caller owns, or null for an item without a
        // shortcut. Null is compared as an empty string, and deleting it does nothing.
        wxAcceleratorEntry *accel = menuItem->GetAccel();
        EXPECT_EQ(accel ? accel->ToString() : wxString(), item.accel);
        delete accel;
        // wxFrame shows an item's help text in the status bar while the item is highlighted, so a
        // text here would take the place of the window's own status line.
        EXPECT_EQ(menuItem->GetHelp(), "");
    }
}

// One slider move: the moved slider's read-out, the twin on the other page
// (if any) set to the same value and text, and exactly one engine call.
struct SliderCase {
    const char *name;
    // Pointers to members, not to widgets: the cases are built when the tests are registered,
    // before any frame exists, and each test applies them to its own frame.
    wxSlider *TestFrame::*slider;
    wxStaticText *TestFrame::*readout;
    wxSlider *TestFrame::*twin;  // null: not mirrored
    wxStaticText *TestFrame::*twinReadout;
    int value;
    // The read-out expected on the moved slider and on its twin alike.
    const char *text;
    const char *call;
    // The value in the engine's units, not the slider's: position 37 of Enhance Edge is sent as
    // 0.37. That one is written as a float, so it carries the same rounding as the value logged.
    double sent;
};

// Failure messages name the case.
inline void PrintTo(const SliderCase &c, std::ostream *out)
{
    *out << c.name;
}

// FrameTest is already a test fixture, so only the parameter interface is added. TestWithParam
// would bring in a second Test base.
class SliderTest : public FrameTest, public ::testing::WithParamInterface<SliderCase> {};

// Runs once per SliderCase, each time with a new window, so every move starts from the default
// positions.
TEST_P(SliderTest, MovesReadoutTwinAndEngineOnce)
{
    const SliderCase &c = GetParam();
    // Drops the calls made while the window was built; without this the count of one below could
    // not hold.
    engineCalls().clear();
    moveSlider(frame->*c.slider, c.value);
    // The parentheses are needed: the arrow binds tighter than the member-pointer operator, so
    // without them the label would be asked of the member pointer itself.
    EXPECT_EQ((frame->*c.readout)->GetLabel(), c.text);
    // For a mirrored setting, twin and twinReadout are both set; for the others both are null, so
    // one check covers the two.
    if (c.twin != nullptr) {
        EXPECT_EQ((frame->*c.twin)->GetValue(), c.value);
        EXPECT_EQ((frame->*c.twinReadout)->GetLabel(), c.text);
    }
    // Mirroring raises no event of its own: one move, one call.
    ASSERT_EQ(engineCalls().size(), 1u);
    // The single entry has to be the right one too. A mirrored pair names the same call in both
    // directions, so it does not matter to the engine which page was used.
    EXPECT_EQ(engineCalls()[0].name, c.call);
    EXPECT_NEAR(engineCalls()[0].value, c.sent, 1e-6);
}

// Mirrored settings appear once for each direction. Some values sit at the end of a range: 64
// colours, radius 1, and Enhance Edge at 0 and 100, which must read "0.00" and "1.00" with both
// decimals. The name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryModeSlider, SliderTest,
    ::testing::Values(
        SliderCase{"ColorNumber", &TestFrame::m_sliderColorNumber,
                   &TestFrame::m_staticTextColorNumber, &TestFrame::m_sliderColorNumber2,
                   &TestFrame::m_staticTextColorNumber2, 12, "12", "TIE_setMultiScanNrColors", 12},
        SliderCase{"ColorNumber2", &TestFrame::m_sliderColorNumber2,
                   &TestFrame::m_staticTextColorNumber2, &TestFrame::m_sliderColorNumber,
                   &TestFrame::m_staticTextColorNumber, 64, "64", "TIE_setMultiScanNrColors", 64},
        SliderCase{"EnhanceEdge", &TestFrame::m_sliderEnhanceEdge,
                   &TestFrame::m_staticTextEnhanceEdge, &TestFrame::m_sliderEnhanceEdge2,
                   &TestFrame::m_staticTextEnhanceEdge2, 37, "0.37", "setSharpValue", 0.37f},
        SliderCase{"EnhanceEdge2", &TestFrame::m_sliderEnhanceEdge2,
                   &TestFrame::m_staticTextEnhanceEdge2, &TestFrame::m_sliderEnhanceEdge,
                   &TestFrame::m_staticTextEnhanceEdge, 100, "1.00", "setSharpValue", 1.0},
        SliderCase{"EnhanceEdgeZero", &TestFrame::m_sliderEnhanceEdge,
                   &TestFrame::m_staticTextEnhanceEdge, &TestFrame::m_sliderEnhanceEdge2,
                   &TestFrame::m_staticTextEnhanceEdge2, 0, "0.00", "setSharpValue", 0.0},
        SliderCase{"SmoothRadius", &TestFrame::m_sliderSmoothRadius,
                   &TestFrame::m_staticTextSmoothRadius, &TestFrame::m_sliderSmoothRadius2,
                   &TestFrame::m_staticTextSmoothRadius2, 22, "22", "TIE_setBilateralPara", 22},
        SliderCase{"SmoothRadius2", &TestFrame::m_sliderSmoothRadius2,
                   &TestFrame::m_staticTextSmoothRadius2, &TestFrame::m_sliderSmoothRadius,
                   &TestFrame::m_staticTextSmoothRadius, 1, "1", "TIE_setBilateralPara", 1},
        SliderCase{"CombineRegions2", &TestFrame::m_sliderCombineRegions2,
                   &TestFrame::m_staticTextCombineRegions2, nullptr, nullptr, 77, "77",
                   "setSegSimThreshValue", 77},
        SliderCase{"RemoveSmallRegions2", &TestFrame::m_sliderRemoveSmallRegions2,
                   &TestFrame::m_staticTextRemoveSmallRegions2, nullptr, nullptr, 9, "9",
                   "setSegMinsizeValue", 9},
        SliderCase{"Threshold3", &TestFrame::m_sliderThreshold3,
                   &TestFrame::m_staticTextThreshold3, nullptr, nullptr, 33, "33",
                   "TIE_setCannyLowThreshold", 33},
        SliderCase{"SmoothLines3", &TestFrame::m_sliderSmoothLines3,
                   &TestFrame::m_staticTextSmoothLines3, nullptr, nullptr, 180, "180",
                   "setLineSmoothValue", 180},
        SliderCase{"ReduceNoises3", &TestFrame::m_sliderReduceNoises3,
                   &TestFrame::m_staticTextReduceNoises3, nullptr, nullptr, 20, "20",
                   "TIE_setBilateralPara", 20}),
    [](const ::testing::TestParamInfo<SliderCase> &info) { return info.param.name; });

// Reduce Noises and Smooth Radius send the same engine call, yet they are separate settings in the
// window. This guards against mirroring them because of that shared call.
TEST_F(FrameTest, ReduceNoisesLeavesBothSmoothRadiusSlidersAlone)
{
    engineCalls().clear();
    moveSlider(frame->m_sliderReduceNoises3, 20);
    EXPECT_EQ(frame->m_sliderSmoothRadius->GetValue(), 15);
    EXPECT_EQ(frame->m_sliderSmoothRadius2->GetValue(), 15);
    EXPECT_EQ(frame->m_staticTextSmoothRadius->GetLabel(), "15");
    EXPECT_EQ(frame->m_staticTextSmoothRadius2->GetLabel(), "15");
    // The engine keeps whichever value came last.
    moveSlider(frame->m_sliderSmoothRadius, 4);
    // Both moves end up under one call name, 20 from Line Mode first and then 4 from Color Mode.
    expectCalls("TIE_setBilateralPara", {20, 4});
    // The independence holds the other way round too: the radius moved to 4 and Reduce Noises
    // stayed where it was put.
    EXPECT_EQ(frame->m_sliderReduceNoises3->GetValue(), 20);
}

// Five positions must give five calls in order. Sending only the last one, or merging moves that
// follow closely, would fail here.
TEST_F(FrameTest, DraggingSendsEveryPositionOnTheWay)
{
    engineCalls().clear();
    // The slider starts at 8, so each of the values 10 to 14 is a real change.
    for (int v = 10; v <= 14; ++v)
        moveSlider(frame->m_sliderColorNumber, v);
    expectCalls("TIE_setMultiScanNrColors", {10, 11, 12, 13, 14});
    // The twin's read-out ends at the last position, not at one passed on the way.
    EXPECT_EQ(frame->m_staticTextColorNumber2->GetLabel(), "14");
}

// One check-box click: the twin follows (if any) and one engine call.
struct CheckCase {
    const char *name;
    // Member pointers for the same reason as in SliderCase: no frame exists yet when the cases are
    // built.
    wxCheckBox *TestFrame::*box;
    wxCheckBox *TestFrame::*twin;  // null: not mirrored
    const char *call;
    // Depends on how the box starts. Stack Scan starts ticked, so its first click sends 0 and its
    // second 1; the others start clear. Gray sends a trace type in place of 0 or 1.
    double firstClick;   // value sent by the first click
    double secondClick;  // and by the second
};

// Failure messages name the case.
inline void PrintTo(const CheckCase &c, std::ostream *out)
{
    *out << c.name;
}

class CheckBoxTest : public FrameTest, public ::testing::WithParamInterface<CheckCase> {};

// Clicks twice, so that both directions are covered and the box ends where it began.
TEST_P(CheckBoxTest, MirrorsAndCallsTheEngine)
{
    const CheckCase &c = GetParam();
    wxCheckBox *box = frame->*c.box;
    // The start state is read, not assumed, because the cases include boxes that start ticked and
    // boxes that start clear.
    const bool before = box->GetValue();
    engineCalls().clear();
    clickCheckBox(box);
    EXPECT_NE(box->GetValue(), before);
    if (c.twin != nullptr) {
        EXPECT_EQ((frame->*c.twin)->GetValue(), box->GetValue());
    }
    clickCheckBox(box);
    EXPECT_EQ(box->GetValue(), before);
    if (c.twin != nullptr) {
        EXPECT_EQ((frame->*c.twin)->GetValue(), before);
    }
    // First the values under the expected name, then the size of the whole log. The second check
    // catches a twin that sends a call of its own or a handler that also touches another setting.
    expectCalls(c.call, {c.firstClick, c.secondClick});
    EXPECT_EQ(engineCalls().size(), 2u);
}

// A new default for one of these boxes swaps its two expected values. The mirrored boxes are
// listed from both pages, since each has to drive the other.
INSTANTIATE_TEST_SUITE_P(
    EveryModeCheckBox, CheckBoxTest,
    ::testing::Values(
        CheckCase{"Gray", &TestFrame::m_checkBoxGray, &TestFrame::m_checkBoxGray2,
                  "TIE_setTraceType", TRACE_GRAY, TRACE_COLOR},
        CheckCase{"Gray2", &TestFrame::m_checkBoxGray2, &TestFrame::m_checkBoxGray,
                  "TIE_setTraceType", TRACE_GRAY, TRACE_COLOR},
        CheckCase{"StackScan", &TestFrame::m_checkBoxStackScan, &TestFrame::m_checkBoxStackScan2,
                  "TIE_setMultiScanStack", 0, 1},
        CheckCase{"StackScan2", &TestFrame::m_checkBoxStackScan2, &TestFrame::m_checkBoxStackScan,
                  "TIE_setMultiScanStack", 0, 1},
        CheckCase{"ContourLine", &TestFrame::m_checkBoxContourLine,
                  &TestFrame::m_checkBoxContourLine2, "TIE_setContourLine", 1, 0},
        CheckCase{"ContourLine2", &TestFrame::m_checkBoxContourLine2,
                  &TestFrame::m_checkBoxContourLine, "TIE_setContourLine", 1, 0},
        CheckCase{"Skeletonization3", &TestFrame::m_checkBoxSkeletonization3, nullptr,
                  "setLineSkeletonValue", 1, 0},
        CheckCase{"Hairline3", &TestFrame::m_checkBoxHairline3, nullptr, "setLineHairlineValue",
                  1, 0}),
    [](const ::testing::TestParamInfo<CheckCase> &info) { return info.param.name; });

// Every row of the settings table stands on each page it names, as a
// control of its kind with its caption, range and start, and moving it
// reaches the engine: the parameters a run would use now hold the position.
TEST_F(FrameTest, EverySettingOfTheTableIsAControlThatReachesTheEngine)
{
    for (const SettingRange *row : settings::kSettings) {
        int pages = 0;
        for (int page = 0; page < 3; ++page) {
            // Bit n of the mask stands for page n: page 0 tests 1, page 1 tests 2 and page 2 tests
            // 4.
            const bool shown = (row->pages & (1u << page)) != 0;
            const SettingControl *control = nullptr;
            // Matches by the record's address, so a control has to point at the table's own
            // record; a copy with equal contents would not be found.
            for (const SettingControl &c : frame->m_settingControls)
                if (c.row == row && c.page == page)
                    control = &c;
            // Works both ways: it reports a control missing from a page the row names and one
            // standing on a page it does not name.
            EXPECT_EQ(control != nullptr, shown) << row->label << " on page " << page;
            if (control == nullptr)
                continue;
            ++pages;
            SCOPED_TRACE(std::string(row->label) + " on page " + std::to_string(page));
            // Choosing a page makes engine calls of its own, which is why this test compares the
            // engine's settings and does not count calls.
            selectModePage(page);
            // The three kinds of control end up in one integer, the form in which the row's load
            // gives back the engine's setting. A box counts as 0 or 1.
            int position = 0;
            if (row->kind == ControlKind::CheckBox) {
                ASSERT_NE(control->box, nullptr);
                EXPECT_EQ(control->box->GetLabel(), row->label);
                clickCheckBox(control->box);
                position = control->box->GetValue() ? 1 : 0;
            } else if (row->kind == ControlKind::Choice) {
                ASSERT_NE(control->choice, nullptr);
                // The setting's value is used directly as the item's index, here and in the loop
                // below, so a Choice row has to start at 0. With 0 to 2 there are three items.
                ASSERT_EQ(int(control->choice->GetCount()), row->hi - row->lo + 1);
                for (int item = row->lo; item <= row->hi; ++item)
                    EXPECT_EQ(control->choice->GetString(unsigned(item)), row->items[item]);
                position = control->choice->GetSelection() == row->hi ? row->lo : row->hi;
                // Setting the selection from code raises no event in wxWidgets, so the one a
                // user's choice would cause is built by hand and passed to the handlers.
                control->choice->SetSelection(position);
                wxCommandEvent event(wxEVT_CHOICE, control->choice->GetId());
                event.SetInt(position);
                event.SetEventObject(control->choice);
                control->choice->GetEventHandler()->ProcessEvent(event);
            } else {
                ASSERT_NE(control->slider, nullptr);
                EXPECT_EQ(control->slider->GetMin(), row->lo);
                EXPECT_EQ(control->slider->GetMax(), row->hi);
                // Goes to the far end, or to the near one if already there, so the position
                // changes on every page. Color Number starts at 8 and moves to 64 on the first
                // page; the mirrored slider on the next page then stands at 64 and moves to 2.
                position = control->slider->GetValue() == row->hi ? row->lo : row->hi;
                moveSlider(control->slider, position);
                EXPECT_EQ(control->readout->GetLabel(), sliderReadout(*row, position));
            }
            // Takes a new snapshot on each try while events are handled, so the value may arrive a
            // little later than the move.
            EXPECT_TRUE(pumpUntil(
                [&] { return row->load(frame->engine()->settingsSnapshot()) == position; }, 30))
                << "the engine holds " << row->load(frame->engine()->settingsSnapshot())
                << ", the control " << position;
        }
        // Catches a row whose mask names none of the three pages; without this it would pass with
        // nothing checked.
        EXPECT_GT(pages, 0) << row->label;
    }
}

// A reset puts every control of the table where its row starts it.
TEST_F(FrameTest, ResetPutsEveryControlOfTheTableAtItsStart)
{
    // The controls are set directly, which raises no events, so the window's handlers do not learn
    // of the moves. The reset must therefore write each control and cannot skip those it believes
    // unchanged.
    for (const SettingControl &c : frame->m_settingControls) {
        // An end of the range that differs from the start. Color Number starts at 8 in 2 to 64 and
        // goes to 64; a row that starts at its upper end goes to the lower one.
        const int moved = c.row->initial == c.row->hi ? c.row->lo : c.row->hi;
        // The kind is told by which pointer is set. A control with neither box nor choice is taken
        // to have a slider.
        if (c.box != nullptr)
            c.box->SetValue(moved != 0);
        else if (c.choice != nullptr)
            c.choice->SetSelection(moved);
        else
            c.slider->SetValue(moved);
    }
    sendMenuCommand(ID_RESET_DEFAULTS);
    for (const SettingControl &c : frame->m_settingControls) {
        SCOPED_TRACE(std::string(c.row->label) + " on page " + std::to_string(c.page));
        if (c.box != nullptr)
            EXPECT_EQ(c.box->GetValue() ? 1 : 0, c.row->initial);
        else if (c.choice != nullptr)
            EXPECT_EQ(c.choice->GetSelection(), c.row->initial);
        else
            EXPECT_EQ(c.slider->GetValue(), c.row->initial);
    }
}

// Follows the grey state through the page changes: it is set on one colour page, survives a visit
// to Line Mode and decides the trace type when a colour page comes back.
TEST_F(FrameTest, ModePagesGiveTraceTypeAndSegmentation)
{
    engineCalls().clear();
    clickCheckBox(frame->m_checkBoxGray);
    EXPECT_TRUE(frame->m_checkBoxGray2->GetValue());

    selectModePage(2);  // Line Mode: type 2 only, segmentation untouched
    selectModePage(1);  // Area Mode: segmentation on, grey type
    selectModePage(0);  // Color Mode: segmentation off, grey type
    clickCheckBox(frame->m_checkBoxGray);
    selectModePage(1);

    // One call for each of the two clicks, one for Line Mode and two for each of the three changes
    // to a colour page: 2 + 1 + 6 = 9. Fatal, since the loop below indexes the log.
    ASSERT_EQ(engineCalls().size(), 9u);
    // The order counts as well as the values: on a colour page the segmentation is sent before the
    // trace type.
    const std::vector<std::pair<std::string, double>> expected = {
        {"TIE_setTraceType", TRACE_GRAY},     {"TIE_setTraceType", TRACE_EDGE},
        {"setSegmentationValue", 1},          {"TIE_setTraceType", TRACE_GRAY},
        {"setSegmentationValue", 0},          {"TIE_setTraceType", TRACE_GRAY},
        {"TIE_setTraceType", TRACE_COLOR},    {"setSegmentationValue", 1},
        {"TIE_setTraceType", TRACE_COLOR},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(engineCalls()[i].name, expected[i].first) << "call " << i;
        EXPECT_EQ(engineCalls()[i].value, expected[i].second) << "call " << i;
    }
}

// Real pointer clicks through the X server, as a user makes them: a tab of
// the mode notebook and a check box.
TEST_F(FrameTest, RealClicksReachTheHandlers)
{
    // Other tests may show their windows on the same display at the same
    // time, centred: keep to the right edge, on top.
    const wxSize screen = wxGetDisplaySize();
    // The simulator clicks at screen positions, so a window lying on top would receive the click.
    // The frame is raised again before each click for the same reason.
    frame->Move(screen.x - frame->GetSize().x, 0);
    frame->Raise();
    pumpFor(100);
    wxUIActionSimulator sim;

    // Find the "Line Mode" tab along the notebook's top strip.
    wxNotebook *book = frame->m_notebookMode;
    // A negative x means not found yet. It also ends the outer loop, as the break leaves only the
    // inner one.
    wxPoint tab(-1, -1);
    for (int y = 2; y < 60 && tab.x < 0; y += 2) {
        for (int x = 2; x < book->GetSize().x; x += 4) {
            // HitTest gives the index of the tab under the point, and 2 is Line Mode. Searching
            // for it keeps the test free of assumptions about fonts and tab widths.
            if (book->HitTest(wxPoint(x, y)) == 2) {
                // The scan meets the tab near its upper left edge, so the click is moved 10 to the
                // right and 6 down to land inside it.
                tab = wxPoint(x + 10, y + 6);
                break;
            }
        }
    }
    ASSERT_GE(tab.x, 0) << "no Line Mode tab found";
    // Cleared only once the tab is found, so what is logged from here on comes from the clicks.
    engineCalls().clear();
    frame->Raise();
    pumpFor(20);
    sim.MouseMove(book->ClientToScreen(tab));
    pumpFor(30);
    sim.MouseClick();
    // A simulated click comes back through the display server, so its effect has to be waited for.
    // The short pump afterwards gives a surplus second call time to show up in the log.
    ASSERT_TRUE(pumpUntil([&] { return book->GetSelection() == 2; }, 10.0));
    pumpFor(30);
    expectCalls("TIE_setTraceType", {TRACE_EDGE});

    wxCheckBox *box = frame->m_checkBoxSkeletonization3;
    frame->Raise();
    pumpFor(20);
    // Near the left edge at half height, where the check mark is drawn; the middle of the control
    // could miss the label if the box is wider than its text.
    sim.MouseMove(box->ClientToScreen(wxPoint(8, box->GetSize().y / 2)));
    pumpFor(30);
    sim.MouseClick();
    ASSERT_TRUE(pumpUntil([&] { return box->GetValue(); }, 10.0));
    pumpFor(30);
    // The log still holds the trace type from the tab click, but the comparison is by name, so it
    // need not be cleared in between.
    expectCalls("setLineSkeletonValue", {1});
}

// The zoom controls act on the selected view page; the 10 ms timer writes
// the read-out and puts the slider where the zoom is.
TEST_F(FrameTest, ZoomControlsAndReadout)
{
    // A reference to the frame's own zoom state, so the checks below read the current ratio each
    // time.
    CZoomInfo &zoom = frame->m_zoomInfo;
    moveSlider(frame->m_sliderZoomRatio, 250);
    // The slider counts in percent, so 250 is a ratio of 2.5. The ratio changes with the event
    // itself; the label follows on the timer and is waited for.
    EXPECT_DOUBLE_EQ(zoom.ratio, 2.5);
    ASSERT_TRUE(pumpUntil([&] { return frame->m_staticTextZoomRatio->GetLabel() == "250%"; }, 10));

    wxCommandEvent click(wxEVT_BUTTON, frame->m_bpButtonZoomIn->GetId());
    click.SetEventObject(frame->m_bpButtonZoomIn);
    frame->m_bpButtonZoomIn->GetEventHandler()->ProcessEvent(click);
    // One press multiplies by 1.2: 2.5 becomes 3.0.
    EXPECT_DOUBLE_EQ(zoom.ratio, 3.0);
    ASSERT_TRUE(pumpUntil([&] { return frame->m_staticTextZoomRatio->GetLabel() == "300%"; }, 10));
    EXPECT_EQ(frame->m_sliderZoomRatio->GetValue(), 300);

    // Past the slider's range the read-out still tells the truth and the
    // slider stops at its end.
    moveSlider(frame->m_sliderZoomRatio, 2000);
    // From 20.0 the next step is 24.0, above the slider's maximum of 2000 %. The button is not
    // bound by the slider's range.
    frame->m_bpButtonZoomIn->GetEventHandler()->ProcessEvent(click);
    ASSERT_TRUE(pumpUntil([&] { return frame->m_staticTextZoomRatio->GetLabel() == "2400%"; }, 10));
    EXPECT_EQ(frame->m_sliderZoomRatio->GetValue(), 2000);

    wxCommandEvent out(wxEVT_BUTTON, frame->m_bpButtonZoomOut->GetId());
    out.SetEventObject(frame->m_bpButtonZoomOut);
    frame->m_bpButtonZoomOut->GetEventHandler()->ProcessEvent(out);
    // Steps back from 24.0 and not from the slider's 2000, so writing the slider at its end must
    // not feed back into the ratio. The tolerance allows for rounding in the step.
    EXPECT_NEAR(zoom.ratio, 20.0, 1e-9);
}

// Ctrl+plus, Ctrl+minus and the wheel on the Original and Result pages stop
// at 6400 % and 1 % however often pressed or turned; the read-out follows
// there and back, the slider waits at its ends, and the traced picture is
// drawn at each end.
TEST_F(FrameTest, ZoomStopsAtItsEndsAndTheReadoutFollows)
{
    ASSERT_TRUE(openAndWait(frame, writeTestPng("zoom-ends.png", 256, 256, 5)));
    // The Result page is tested as well, and the check for a drawn picture needs a traced result
    // to draw.
    ASSERT_TRUE(pumpUntil([&] { return !frame->m_viewResult->getResult().empty(); }));
    const auto readout = [&] { return frame->m_staticTextZoomRatio->GetLabel(); };
    // Builds one wheel notch: a rotation of 120 against a delta of 120. The table below has the
    // negative rotation zoom in and the positive one zoom out.
    const auto wheel = [](wxWindow *page, int rotation) {
        wxMouseEvent e(wxEVT_MOUSEWHEEL);
        e.SetEventObject(page);
        e.m_wheelRotation = rotation;
        e.m_wheelDelta = 120;
        e.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
        page->ProcessWindowEvent(e);
    };
    struct End {
        double ratio;
        const char *readout;
        int slider;
        int menu;      // the key's command
        int rotation;  // the wheel's way
    };
    // The order matters: with the minimum last, the zoom stands at 1 % when the loop ends, which
    // is where the presses after it start.
    const End ends[] = {{kZoomRatioMax, "6400%", 2000, wxID_ZOOM_IN, -120},
                        {kZoomRatioMin, "1%", 3, wxID_ZOOM_OUT, 120}};
    for (const int page : {0, 2}) {
        SCOPED_TRACE(page);
        // Relies on the three view ids being consecutive, so that adding 2 to the first gives the
        // Result page.
        sendMenuCommand(ID_VIEW_ORIGINAL + page);
        wxWindow *view = frame->m_notebookView->GetPage(static_cast<size_t>(page));
        for (const End &end : ends) {
            for (const char *way : {"keys", "wheel"}) {
                SCOPED_TRACE(way);
                // Each way starts from 100 %, so the wheel has to reach the end by itself and does
                // not find it already reached by the keys.
                frame->m_viewOriginal->ZoomTo(1.0);
                // Far more than needed: at 1.2 a press, 23 presses reach 6400 % and 26 reach 1 %.
                // The rest push against the limit.
                for (int i = 0; i < 200; ++i) {
                    if (way[0] == 'k')
                        sendMenuCommand(end.menu);
                    else
                        wheel(view, end.rotation);
                    // Lets the timer and the drawing run now and then during the burst, without
                    // waiting after every step.
                    if (i % 20 == 0)
                        pumpFor(5);
                }
                // Compared exactly: the ratio has to be set to the limit itself, not stop at the
                // last step short of it.
                EXPECT_EQ(frame->m_zoomInfo.ratio, end.ratio);
                EXPECT_TRUE(pumpUntil([&] { return readout() == end.readout; }, 10)) << readout();
                EXPECT_EQ(frame->m_sliderZoomRatio->GetValue(), end.slider);
                // Only the Result page draws the traced picture; a bitmap has to be there even at
                // the largest and smallest zoom.
                if (page == 2) {
                    EXPECT_TRUE(pumpUntil([&] {
                        return frame->m_viewResult->getRenderThread().GetRenderedBmp() != nullptr;
                    }));
                }
            }
        }
        // Back from the bottom: 26 presses give 114 %.
        for (int i = 0; i < 26; ++i)
            sendMenuCommand(wxID_ZOOM_IN);
        // 0.01 times 1.2 to the power of 26 is about 1.145, shown as 114 %. This holds only if the
        // extra presses at the bottom were not stored up, and at 114 the slider is back within its
        // range.
        EXPECT_TRUE(pumpUntil([&] { return readout() == "114%"; }, 10)) << readout();
        EXPECT_EQ(frame->m_sliderZoomRatio->GetValue(), 114);
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Line Mode's "Result" choice: Outlines (today's result) or Centre lines,
// which the Result page shows at the pen's width and Output saves;
// Hairline is greyed out while it does not apply.
#include "tests/app/gui_helpers.h"

#include "app/FrameMenus.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <wx/filename.h>
#include <wx/image.h>

namespace {

class LineResultTest : public FrameTest {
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

    // Chooses an item as a user would, through the choice's event.
    void choose(int item)
    {
        wxChoice *choice = frame->m_choiceLineResult3;
        choice->SetSelection(item);
        wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
        event.SetInt(item);
        event.SetEventObject(choice);
        choice->GetEventHandler()->ProcessEvent(event);
    }

    // The newest result on the Result page is of centre lines (true) or of
    // outlines (false), with paths.
    bool showsResult(bool centreLines) const
    {
        const std::vector<TraceResult> &shown = frame->m_viewResult->getResult();
        return !shown.empty() && shown.front().contourLine == centreLines &&
               !shown.front().paths.empty();
    }
};

// A pen drawing: two strokes 6 pixels wide and a ring 4 wide, black on white.
wxString writeDrawing()
{
    wxImage image(160, 120);
    image.SetRGB(wxRect(0, 0, 160, 120), 255, 255, 255);
    image.SetRGB(wxRect(15, 20, 130, 6), 0, 0, 0);
    image.SetRGB(wxRect(30, 40, 6, 70), 0, 0, 0);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const double d = std::hypot(x + 0.5 - 100, y + 0.5 - 75);
            if (d > 24 && d < 28)
                image.SetRGB(x, y, 0, 0, 0);
        }
    const wxString path = wxFileName::GetTempDir() +
                          wxString::Format("/qm-app-tests-%d-line-result.png", getpid());
    image.SaveFile(path, wxBITMAP_TYPE_PNG);
    return path;
}

void expectCallsNamed(const std::string &name, const std::vector<double> &expected)
{
    EXPECT_EQ(callsNamed(name), expected) << name;
}

std::string readFile(const wxString &path)
{
    std::ifstream in(path.ToStdString(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST_F(LineResultTest, ChoiceStartsAtOutlinesWithHairlineGreyedOut)
{
    wxChoice *choice = frame->m_choiceLineResult3;
    ASSERT_EQ(choice->GetCount(), 2u);
    EXPECT_EQ(choice->GetString(0), "Outlines");
    EXPECT_EQ(choice->GetString(1), "Centre lines");
    EXPECT_EQ(choice->GetSelection(), 0);
    EXPECT_FALSE(frame->m_checkBoxHairline3->IsEnabled());
    // It sits on the Line Mode page.
    EXPECT_EQ(choice->GetGrandParent(), frame->m_notebookMode->GetPage(2)->GetParent());

    engineCalls().clear();
    choose(1);
    expectCallsNamed("setLineCentreLinesValue", {1});
    EXPECT_TRUE(frame->m_checkBoxHairline3->IsEnabled());
    // One undo step, which greys Hairline out again.
    sendMenuCommand(wxID_UNDO);
    EXPECT_EQ(choice->GetSelection(), 0);
    EXPECT_FALSE(frame->m_checkBoxHairline3->IsEnabled());
    sendMenuCommand(wxID_REDO);
    EXPECT_EQ(choice->GetSelection(), 1);
    EXPECT_TRUE(frame->m_checkBoxHairline3->IsEnabled());
    expectCallsNamed("setLineCentreLinesValue", {1, 0, 1});
}

TEST_F(LineResultTest, CentreLinesAreShownAtThePensWidthAndSaved)
{
    selectModePage(2);
    clickCheckBox(frame->m_checkBoxSkeletonization3);
    ASSERT_TRUE(openAndWait(frame, writeDrawing()));
    // Outlines, as always: the run's last result is the filled outlines.
    ASSERT_TRUE(pumpUntil([&] { return showsResult(false); }, 60));

    choose(1);
    ASSERT_TRUE(pumpUntil([&] { return showsResult(true); }, 60));
    // The run has ended and the centre lines stayed: no outlines followed.
    ASSERT_TRUE(pumpUntil([&] { return frame->m_buttonOutput->IsEnabled(); }, 60));
    pumpFor(200);
    ASSERT_TRUE(showsResult(true));
    const TraceResult &lines = frame->m_viewResult->getResult().front();
    for (const TracePath &path : lines.paths)
        EXPECT_GT(path.strokeWidth, 3.0f);

    const wxString target = wxFileName::GetTempDir() +
                            wxString::Format("/qm-app-tests-%d-centre.svg", getpid());
    g_dialog.answer = target;
    sendMenuCommand(ID_OUTPUT_SVG);
    ASSERT_TRUE(wxFileName::FileExists(target));
    const std::string svg = readFile(target);
    EXPECT_NE(svg.find("fill=\"none\""), std::string::npos);
    EXPECT_NE(svg.find("stroke-width=\""), std::string::npos);
    wxRemoveFile(target);

    // Hairline now applies: 1-unit lines replace the pen's widths.
    clickCheckBox(frame->m_checkBoxHairline3);
    ASSERT_TRUE(pumpUntil(
        [&] {
            const std::vector<TraceResult> &shown = frame->m_viewResult->getResult();
            return showsResult(true) && shown.front().paths.front().strokeWidth == 0.0f;
        },
        60));
}

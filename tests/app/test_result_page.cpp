// SPDX-License-Identifier: GPL-3.0-or-later
// The Result page's overlay, the status bar's numbers of the result on
// it, and what the window says when "Clear background" finds no
// background.
#include "tests/app/gui_helpers.h"

#include "app/FrameMenus.h"
#include "export/ResultStats.h"

#include <unistd.h>

#include <wx/filename.h>
#include <wx/image.h>

namespace {

class ResultPageTest : public FrameTest {
protected:
    // Opens path and waits for the full-size run of the settings shown to
    // end with a result.
    void openAndTrace(const wxString &path)
    {
        ASSERT_TRUE(openAndWait(frame, path));
        waitForResult();
    }
    void waitForResult()
    {
        ASSERT_TRUE(pumpUntil([&] {
            return frame->status().Contains("completed") && !frame->shownProxy() &&
                   frame->shownSerial() == frame->engine()->requestSerial();
        }));
    }
    // The numbers the status bar should show for the result at precision.
    wxString expectedNumbers(int precision) const
    {
        const wxSize picture = frame->m_viewResult->pictureSize();
        return wxString::FromUTF8(resultStatsText(resultStats(
            frame->m_viewResult->getResult(), picture.x, picture.y, precision)));
    }
    wxCheckBox *clearBackground() const
    {
        for (const SettingControl &c : frame->m_settingControls)
            if (c.row->id == SettingId::ClearBackground && c.page == 0)
                return c.box;
        return nullptr;
    }
};

// A picture with a transparent border: nothing to clear.
wxString writeFloatingShape()
{
    wxImage image(60, 40);
    image.SetRGB(wxRect(0, 0, 60, 40), 200, 30, 30);
    image.SetAlpha();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            image.SetAlpha(x, y, x >= 10 && x < 50 && y >= 8 && y < 32 ? 255 : 0);
    const wxString path =
        wxFileName::GetTempDir() + wxString::Format("/qm-app-tests-%d-floating.png", getpid());
    image.SaveFile(path, wxBITMAP_TYPE_PNG);
    return path;
}

}  // namespace

// No numbers before a result; then the result's layers, paths, nodes and
// SVG size, measured again at each precision chosen; none for a new image
// until its result is there.
TEST_F(ResultPageTest, StatusBarShowsTheNumbersOfTheResultAtThePrecision)
{
    EXPECT_TRUE(frame->numbers().empty());
    openAndTrace(writeTestPng("numbers.png", 120, 90, 3));
    ASSERT_TRUE(pumpUntil([&] { return frame->numbers() == expectedNumbers(0); }))
        << frame->numbers() << " / " << expectedNumbers(0);
    EXPECT_TRUE(frame->numbers().Contains(" layers, ")) << frame->numbers();

    sendMenuCommand(ID_SVG_PRECISION + 3);
    ASSERT_NE(expectedNumbers(3), expectedNumbers(0));
    ASSERT_TRUE(pumpUntil([&] { return frame->numbers() == expectedNumbers(3); }))
        << frame->numbers() << " / " << expectedNumbers(3);

    // Another image: the old numbers go with the old result.
    ASSERT_TRUE(openAndWait(frame, writeTestPng("numbers-2.png", 60, 50, 8)));
    EXPECT_TRUE(pumpUntil([&] {
        return frame->numbers().empty() || frame->m_viewResult->getResult().size() > 0;
    }));
    waitForResult();
    EXPECT_TRUE(pumpUntil([&] { return frame->numbers() == expectedNumbers(3); }))
        << frame->numbers();
}

// "Clear background" reaches the engine; on a picture on white the
// result loses its white layer, and on one whose border is transparent
// the status line says why nothing changed.
TEST_F(ResultPageTest, ClearBackgroundLeavesOutTheWhiteOrSaysWhyNot)
{
    openAndTrace(writeTestPng("on-white.png", 120, 90, 4));
    const size_t layers = frame->m_viewResult->getResult().size();
    clickCheckBox(clearBackground());
    EXPECT_EQ(callsNamed("setClearBackgroundValue"), std::vector<double>{1.0});
    waitForResult();
    EXPECT_EQ(frame->m_viewResult->getResult().size(), layers - 1);
    for (const TraceResult &layer : frame->m_viewResult->getResult())
        EXPECT_FALSE(layer.color.r > 240 && layer.color.g > 240 && layer.color.b > 240);
    EXPECT_FALSE(frame->status().Contains("Clear background")) << frame->status();

    openAndTrace(writeFloatingShape());
    EXPECT_TRUE(frame->status().Contains(
        "Image vectorization completed.   Clear background: the image's border is transparent"))
        << frame->status();
    // The next run says it again, or not, for itself.
    clickCheckBox(clearBackground());
    waitForResult();
    EXPECT_FALSE(frame->status().Contains("Clear background")) << frame->status();
}

// The overlay's row shows with the Result page only; ticking it puts the
// opened image under the result at the slider's opacity, and unticking
// puts the preview back.
TEST_F(ResultPageTest, OverlayPutsTheOriginalUnderTheResult)
{
    openAndTrace(writeTestPng("overlay.png", 120, 90, 6));
    wxNotebook *views = frame->m_notebookView;
    views->SetSelection(0);
    pumpFor(30);
    EXPECT_FALSE(frame->m_checkBoxOverlay->IsShown());
    views->SetSelection(2);
    pumpFor(30);
    EXPECT_TRUE(frame->m_checkBoxOverlay->IsShown());
    EXPECT_FALSE(frame->m_sliderOverlayOpacity->IsEnabled());

    wxSVGPanel *result = frame->m_viewResult;
    EXPECT_FALSE(result->overlay());
    EXPECT_NE(result->getBitmap(), &frame->m_bmpSource);
    clickCheckBox(frame->m_checkBoxOverlay);
    EXPECT_TRUE(result->overlay());
    EXPECT_EQ(result->overlayOpacity(), settings::kOverlayOpacity.initial);
    EXPECT_EQ(result->getBitmap(), &frame->m_bmpSource);
    EXPECT_TRUE(frame->m_sliderOverlayOpacity->IsEnabled());

    moveSlider(frame->m_sliderOverlayOpacity, 80);
    EXPECT_EQ(result->overlayOpacity(), 80);
    EXPECT_EQ(frame->m_staticTextOverlayOpacity->GetLabel(), "80%");

    // A new result of the same image keeps the original under it.
    moveSlider(frame->m_sliderColorNumber, 4);
    waitForResult();
    EXPECT_EQ(result->getBitmap(), &frame->m_bmpSource);

    clickCheckBox(frame->m_checkBoxOverlay);
    EXPECT_FALSE(result->overlay());
    EXPECT_EQ(result->getBitmap(), &frame->bmpPreprocessed());
    views->SetSelection(1);
    pumpFor(30);
    EXPECT_FALSE(frame->m_checkBoxOverlay->IsShown());
}

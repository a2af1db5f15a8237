// SPDX-License-Identifier: GPL-3.0-or-later
// The vector view's overlay: the raster picture under the rendered result,
// which shows over it at the overlay's opacity.
#include "tests/views/trace_builders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/utils.h>

#include "app/views/wxSVGPanel.h"

namespace {

bool pumpUntil(const std::function<bool()> &pred, double seconds = 30.0)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        wxTheApp->Yield(true);
        wxMilliSleep(2);
    }
    return true;
}

// The panel painted into a memory bitmap, as its paint handler paints.
class OverlayPanel : public wxSVGPanel {
public:
    using wxSVGPanel::wxSVGPanel;
    wxImage painted()
    {
        const wxSize s = GetClientSize();
        wxBitmap bmp(s.x, s.y, 24);
        {
            wxMemoryDC dc(bmp);
            paintView(dc);
        }
        return bmp.ConvertToImage();
    }
    bool rendered() { return getRenderThread().isDone() && !m_needRefresh.load(); }
};

std::string colourAt(const wxImage &img, int x, int y)
{
    std::ostringstream s;
    s << int(img.GetRed(x, y)) << "," << int(img.GetGreen(x, y)) << "," << int(img.GetBlue(x, y));
    return s.str();
}

bool near(const wxImage &img, int x, int y, int r, int g, int b, int tol = 3)
{
    return std::abs(img.GetRed(x, y) - r) <= tol && std::abs(img.GetGreen(x, y) - g) <= tol &&
           std::abs(img.GetBlue(x, y) - b) <= tol;
}

bool isChecker(const wxImage &img, int x, int y)
{
    const int r = img.GetRed(x, y), g = img.GetGreen(x, y), b = img.GetBlue(x, y);
    return r == g && g == b && r >= 0xED;
}

}  // namespace

// A green picture with a red square traced over its middle: the overlay
// shows the green under the red at the chosen opacity, and the green
// wherever the result draws nothing; without it, red over the checkerboard.
TEST(SVGPanelOverlay, DrawsTheResultOverTheRasterPictureAtItsOpacity)
{
    CZoomInfo zoom;
    wxFrame *frame = new wxFrame(nullptr, wxID_ANY, "overlay test");
    OverlayPanel *panel = new OverlayPanel(&zoom, frame);
    frame->SetClientSize(200, 200);
    frame->Show();
    ASSERT_TRUE(pumpUntil([&] { return panel->GetClientSize() == wxSize(200, 200); }));

    wxImage green(50, 50);
    green.SetRGB(wxRect(0, 0, 50, 50), 0, 200, 0);
    wxBitmap raster(green);
    panel->setBitmap(&raster, true);  // fits at 4.0: image (x, y) is panel (4x, 4y)
    panel->setVectorInfo({viewtest::layer({viewtest::rect(10, 10, 40, 40)}, 255, 0, 0)}, 50, 50);
    ASSERT_TRUE(pumpUntil([&] { return panel->rendered(); }));

    // Inside the square (panel 100, 100) and outside it (panel 20, 20).
    const struct {
        bool on;
        int opacity;
        int r, g, b;  // inside
        bool rasterOutside;
    } cases[] = {
        {false, 50, 255, 0, 0, false},
        {true, 100, 255, 0, 0, true},
        {true, 50, 128, 100, 0, true},
        {true, 25, 64, 150, 0, true},
        {true, 0, 0, 200, 0, true},
    };
    for (const auto &c : cases) {
        panel->setOverlay(c.on, c.opacity);
        EXPECT_EQ(panel->overlay(), c.on);
        const wxImage img = panel->painted();
        SCOPED_TRACE(std::string(c.on ? "on " : "off ") + std::to_string(c.opacity));
        EXPECT_TRUE(near(img, 100, 100, c.r, c.g, c.b)) << colourAt(img, 100, 100);
        if (c.rasterOutside) {
            EXPECT_TRUE(near(img, 20, 20, 0, 200, 0)) << colourAt(img, 20, 20);
        } else {
            EXPECT_TRUE(isChecker(img, 20, 20)) << colourAt(img, 20, 20);
        }
    }
    panel->setBitmap(nullptr, false);
    frame->Destroy();
    pumpUntil([] { return false; }, 0.05);
}

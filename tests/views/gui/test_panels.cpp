// SPDX-License-Identifier: GPL-3.0-or-later
// The view panels in a real window: zoom, wheel and drag through real
// events, what the panels paint, the vector render at the shared zoom,
// exports through the vector panel and tearing a window down mid-render.
#include "tests/views/trace_builders.h"
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <string>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/utils.h>

#include "app/views/wxImagePanel.h"
#include "app/views/wxSVGPanel.h"

namespace {

// A fresh temporary name ending in ext; nothing is left at that name.
std::string tempPath(const char *ext)
{
    const std::string base = wxFileName::CreateTempFileName("qmviews").ToStdString();
    std::remove(base.c_str());
    return base + ext;
}

// Runs the event loop until pred holds; false after a generous bound so a
// broken render fails the test instead of hanging it.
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

void pumpFor(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->Yield(true);
        wxMilliSleep(2);
    }
}

// Exposes the paint routines so a test can paint into a memory bitmap.
class TestImagePanel : public wxImagePanel {
public:
    using wxImagePanel::wxImagePanel;
    wxImage painted()
    {
        const wxSize s = GetClientSize();
        wxBitmap bmp(s.x, s.y, 24);
        {
            wxMemoryDC dc(bmp);
            paintRaster(dc);
        }
        return bmp.ConvertToImage();
    }
    bool shrinking() const { return m_shrinker.busy(); }
};

class TestSVGPanel : public wxSVGPanel {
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
    bool refreshPending() const { return m_needRefresh.load(); }
};

wxBitmap solidBitmap(int w, int h, unsigned char r, unsigned char g, unsigned char b)
{
    wxImage img(w, h);
    img.SetRGB(wxRect(0, 0, w, h), r, g, b);
    return wxBitmap(img);
}

bool isColour(const wxImage &img, int x, int y, int r, int g, int b, int tol = 2)
{
    return std::abs(img.GetRed(x, y) - r) <= tol && std::abs(img.GetGreen(x, y) - g) <= tol &&
           std::abs(img.GetBlue(x, y) - b) <= tol;
}

// Checkerboard pixels are light grey or white.
bool isChecker(const wxImage &img, int x, int y)
{
    const int r = img.GetRed(x, y), g = img.GetGreen(x, y), b = img.GetBlue(x, y);
    return r == g && g == b && r >= 0xED;
}

std::string describe(const wxImage &img, int x, int y)
{
    std::ostringstream s;
    s << "(" << x << ", " << y << ") = " << int(img.GetRed(x, y)) << ","
      << int(img.GetGreen(x, y)) << "," << int(img.GetBlue(x, y));
    return s.str();
}

using viewtest::layer;
using viewtest::line;
using viewtest::move;
using viewtest::rect;

// A frame whose client area is exactly the panel.
template <class Panel>
class PanelWindow {
public:
    explicit PanelWindow(int w = 400, int h = 400)
    {
        frame = new wxFrame(nullptr, wxID_ANY, "views test");
        panel = new Panel(&zoom, frame);
        frame->SetClientSize(w, h);
        frame->Show();
        pumpUntil([&] { return panel->GetClientSize() == wxSize(w, h); }, 10.0);
    }
    ~PanelWindow()
    {
        if (frame != nullptr) {
            // Test bitmaps are locals that may already be gone.
            panel->setBitmap(nullptr, false);
            frame->Destroy();
            pumpFor(20);
        }
    }
    void resize(int w, int h)
    {
        frame->SetClientSize(w, h);
        pumpUntil([&] { return panel->GetClientSize() == wxSize(w, h); }, 10.0);
    }

    CZoomInfo zoom;
    wxFrame *frame = nullptr;
    Panel *panel = nullptr;
};

void sendWheel(wxWindow *w, int rotation, wxMouseWheelAxis axis = wxMOUSE_WHEEL_VERTICAL)
{
    wxMouseEvent e(wxEVT_MOUSEWHEEL);
    e.SetEventObject(w);
    e.m_wheelRotation = rotation;
    e.m_wheelDelta = 120;
    e.m_wheelAxis = axis;
    w->ProcessWindowEvent(e);
}

void sendMouse(wxWindow *w, wxEventType type, int x, int y)
{
    wxMouseEvent e(type);
    e.SetEventObject(w);
    e.SetPosition(wxPoint(x, y));
    w->ProcessWindowEvent(e);
}

// ---- Raster panel ----

TEST(ImagePanel, FitPlacesAWideBitmapAcrossThePanel)
{
    PanelWindow<TestImagePanel> win;
    ASSERT_EQ(win.panel->GetClientSize(), wxSize(400, 400));
    wxBitmap bmp = solidBitmap(1000, 500, 255, 0, 0);
    win.zoom = {3.0, 17.0, -4.0};
    win.panel->setBitmap(&bmp, true);
    EXPECT_NEAR(win.zoom.ratio, 0.4, 1e-6);
    EXPECT_EQ(win.zoom.offsetX, 0.0);
    EXPECT_EQ(win.zoom.offsetY, 0.0);

    const wxImage img = win.panel->painted();
    // Drawn at (0, 100) with size 400 x 200.
    for (const wxPoint p : {wxPoint(0, 100), wxPoint(399, 100), wxPoint(200, 200), wxPoint(0, 299),
                            wxPoint(399, 299)})
        EXPECT_TRUE(isColour(img, p.x, p.y, 255, 0, 0)) << describe(img, p.x, p.y);
    for (const wxPoint p : {wxPoint(200, 99), wxPoint(200, 300), wxPoint(5, 5), wxPoint(390, 390)})
        EXPECT_TRUE(isChecker(img, p.x, p.y)) << describe(img, p.x, p.y);
}

TEST(ImagePanel, LaterBitmapsKeepZoomAndPan)
{
    PanelWindow<TestImagePanel> win;
    wxBitmap first = solidBitmap(500, 1000, 0, 0, 255);
    win.panel->setBitmap(&first, true);
    EXPECT_NEAR(win.zoom.ratio, 0.4, 1e-6);  // height-limited
    win.zoom.offsetX = 50;
    wxBitmap second = solidBitmap(100, 100, 0, 255, 0);
    win.panel->setBitmap(&second, false);
    EXPECT_NEAR(win.zoom.ratio, 0.4, 1e-6);
    EXPECT_EQ(win.zoom.offsetX, 50);
    const wxImage img = win.panel->painted();
    // 40 x 40 at ((400 - 40) / 2 + 50, 180).
    EXPECT_TRUE(isColour(img, 230, 180, 0, 255, 0)) << describe(img, 230, 180);
    EXPECT_TRUE(isColour(img, 269, 219, 0, 255, 0)) << describe(img, 269, 219);
    EXPECT_TRUE(isChecker(img, 229, 200)) << describe(img, 229, 200);
    EXPECT_TRUE(isChecker(img, 270, 200)) << describe(img, 270, 200);
}

// A shrunk picture is drawn from a cached copy: a new bitmap, also one
// assigned into the same object the panel points at, must show at once.
TEST(ImagePanel, ShrunkPictureFollowsEveryNewBitmap)
{
    PanelWindow<TestImagePanel> win;
    wxBitmap bmp = solidBitmap(1000, 500, 255, 0, 0);
    win.panel->setBitmap(&bmp, true);
    EXPECT_TRUE(isColour(win.panel->painted(), 200, 200, 255, 0, 0));
    bmp = solidBitmap(1000, 500, 0, 255, 0);
    EXPECT_TRUE(isColour(win.panel->painted(), 200, 200, 0, 255, 0));
    wxBitmap other = solidBitmap(1000, 500, 0, 0, 255);
    win.panel->setBitmap(&other, false);
    EXPECT_TRUE(isColour(win.panel->painted(), 200, 200, 0, 0, 255));
}

// Given with its pixels, a large picture is shrunk off the GUI thread: the
// first paint shows no picture yet, and once ready the panel shows what
// it shows when it shrinks the bitmap itself, pixel for pixel.
TEST(ImagePanel, PictureShrunkFromPixelsEqualsTheOneShrunkAtOnce)
{
    wxImage photo(1200, 900);
    std::mt19937 rng(7);
    unsigned char *rgb = photo.GetData();
    for (int i = 0; i < 1200 * 900 * 3; ++i)
        rgb[i] = static_cast<unsigned char>(rng());
    wxBitmap bmp(photo);

    PanelWindow<TestImagePanel> direct;
    direct.panel->setBitmap(&bmp, true);
    const wxImage want = direct.panel->painted();

    PanelWindow<TestImagePanel> win;
    win.panel->setBitmap(&bmp, true, photo);
    wxImage img = win.panel->painted();
    EXPECT_TRUE(isChecker(img, 200, 200)) << describe(img, 200, 200);
    ASSERT_TRUE(pumpUntil([&] { return !win.panel->shrinking(); }));
    img = win.panel->painted();
    int differing = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x)
            differing += !isColour(img, x, y, want.GetRed(x, y), want.GetGreen(x, y),
                                   want.GetBlue(x, y), 0);
    EXPECT_EQ(differing, 0);
}

// A new picture given with pixels, or a new zoom, shows the older shrunk
// picture in the new place until the new one is ready; a bitmap assigned
// into the same object no longer matches its pixels and shows at once.
TEST(ImagePanel, OlderShrunkPictureStandsInUntilTheNewOneIsReady)
{
    PanelWindow<TestImagePanel> win;
    const wxImage redPixels = solidBitmap(2000, 1000, 255, 0, 0).ConvertToImage();
    wxBitmap red(redPixels);
    win.panel->setBitmap(&red, true, redPixels);  // fits at 0.2: 400 x 200 at (0, 100)
    win.panel->painted();
    ASSERT_TRUE(pumpUntil([&] { return !win.panel->shrinking(); }));
    EXPECT_TRUE(isColour(win.panel->painted(), 200, 200, 255, 0, 0));

    const wxImage bluePixels = solidBitmap(2000, 1000, 0, 0, 255).ConvertToImage();
    wxBitmap blue(bluePixels);
    win.panel->setBitmap(&blue, false, bluePixels);
    win.panel->ZoomTo(0.1);  // 200 x 100 at (100, 150)
    wxImage img = win.panel->painted();
    EXPECT_TRUE(isColour(img, 102, 152, 255, 0, 0)) << describe(img, 102, 152);
    EXPECT_TRUE(isColour(img, 297, 247, 255, 0, 0)) << describe(img, 297, 247);
    EXPECT_TRUE(isChecker(img, 97, 200)) << describe(img, 97, 200);
    EXPECT_TRUE(isChecker(img, 200, 253)) << describe(img, 200, 253);
    ASSERT_TRUE(pumpUntil([&] { return !win.panel->shrinking(); }));
    img = win.panel->painted();
    EXPECT_TRUE(isColour(img, 102, 152, 0, 0, 255)) << describe(img, 102, 152);
    EXPECT_TRUE(isChecker(img, 97, 200)) << describe(img, 97, 200);

    blue = solidBitmap(2000, 1000, 0, 255, 0);
    EXPECT_TRUE(isColour(win.panel->painted(), 200, 200, 0, 255, 0));
}

// Enlarged, only the visible source pixels are stretched: the edge between
// the halves of the bitmap lands where the zoom puts it.
TEST(ImagePanel, EnlargedPictureKeepsItsPlacement)
{
    PanelWindow<TestImagePanel> win;
    wxImage halves(100, 100);
    halves.SetRGB(wxRect(0, 0, 50, 100), 255, 0, 0);
    halves.SetRGB(wxRect(50, 0, 50, 100), 0, 0, 255);
    wxBitmap bmp(halves);
    win.panel->setBitmap(&bmp, true);
    for (double offset : {0.0, 37.0, -120.0}) {
        win.zoom = {10.0, offset, 0.0};
        // Drawn 1000 x 1000 from x = (400 - 1000) / 2 + offset; the edge is
        // 500 pixels further right.
        const int edge = -300 + int(offset) + 500;
        const wxImage img = win.panel->painted();
        EXPECT_TRUE(isColour(img, edge - 2, 200, 255, 0, 0)) << offset << " " << describe(img, edge - 2, 200);
        EXPECT_TRUE(isColour(img, edge + 2, 200, 0, 0, 255)) << offset << " " << describe(img, edge + 2, 200);
        EXPECT_TRUE(isColour(img, 0, 0, 255, 0, 0)) << offset << " " << describe(img, 0, 0);
        EXPECT_TRUE(isColour(img, 399, 399, 0, 0, 255)) << offset << " " << describe(img, 399, 399);
    }
}

TEST(ImagePanel, WithoutBitmapFitIsOneAndTheHintIsCentred)
{
    PanelWindow<TestImagePanel> win;
    EXPECT_FLOAT_EQ(win.panel->GetBmpOriginalZoomRatio(0, 0), 1.0f);
    win.zoom = {2.5, 10, 10};
    win.panel->ZoomFit();
    EXPECT_DOUBLE_EQ(win.zoom.ratio, 1.0);
    EXPECT_DOUBLE_EQ(win.zoom.offsetX, 0.0);

    // Without a hint: only the checkerboard.
    wxImage img = win.panel->painted();
    EXPECT_TRUE(isChecker(img, 200, 200)) << describe(img, 200, 200);

    // A 20 x 21 hint lands at ((400 - 20) / 2, (400 - 21) / 2) = (190, 189),
    // unscaled whatever the zoom.
    win.panel->setEmptyHint(solidBitmap(20, 21, 0, 128, 0));
    img = win.panel->painted();
    EXPECT_TRUE(isColour(img, 190, 189, 0, 128, 0)) << describe(img, 190, 189);
    EXPECT_TRUE(isColour(img, 209, 209, 0, 128, 0)) << describe(img, 209, 209);
    EXPECT_TRUE(isChecker(img, 189, 200)) << describe(img, 189, 200);
    EXPECT_TRUE(isChecker(img, 210, 200)) << describe(img, 210, 200);
    EXPECT_TRUE(isChecker(img, 200, 188)) << describe(img, 200, 188);
}

TEST(ImagePanel, CheckerboardHasSixteenPixelSquares)
{
    PanelWindow<TestImagePanel> win;
    const wxImage img = win.panel->painted();
    // Squares alternate grey and white; centres of neighbours differ.
    const int grey = img.GetRed(8, 8), white = img.GetRed(24, 8);
    EXPECT_LT(grey, 0xF2);
    EXPECT_EQ(white, 0xFF);
    EXPECT_EQ(img.GetRed(8, 24), white);
    EXPECT_EQ(img.GetRed(24, 24), grey);
    EXPECT_EQ(img.GetRed(40, 8), grey);
}

TEST(ImagePanel, WheelStepsScaleRatioAndOffsets)
{
    PanelWindow<TestImagePanel> win;
    win.zoom = {1.0, 10.0, 0.0};
    sendWheel(win.panel, -120);
    sendWheel(win.panel, -120);
    EXPECT_NEAR(win.zoom.ratio, 1.44, 1e-12);
    EXPECT_NEAR(win.zoom.offsetX, 14.4, 1e-12);
    EXPECT_EQ(win.zoom.offsetY, 0.0);
    sendWheel(win.panel, 120);
    EXPECT_NEAR(win.zoom.ratio, 1.2, 1e-12);
    EXPECT_NEAR(win.zoom.offsetX, 12.0, 1e-12);
    // The horizontal wheel does nothing.
    sendWheel(win.panel, -120, wxMOUSE_WHEEL_HORIZONTAL);
    EXPECT_NEAR(win.zoom.ratio, 1.2, 1e-12);
}

TEST(ImagePanel, DragPansFromWhereItBegan)
{
    PanelWindow<TestImagePanel> win;
    sendMouse(win.panel, wxEVT_MOTION, 50, 50);  // no drag: nothing
    EXPECT_EQ(win.zoom.offsetX, 0.0);
    sendMouse(win.panel, wxEVT_LEFT_DOWN, 100, 100);
    sendMouse(win.panel, wxEVT_MOTION, 120, 120);
    sendMouse(win.panel, wxEVT_MOTION, 130, 90);
    EXPECT_EQ(win.zoom.offsetX, 30.0);
    EXPECT_EQ(win.zoom.offsetY, -10.0);
    sendMouse(win.panel, wxEVT_LEFT_UP, 130, 90);
    sendMouse(win.panel, wxEVT_MOTION, 200, 200);
    EXPECT_EQ(win.zoom.offsetX, 30.0);
    EXPECT_EQ(win.zoom.offsetY, -10.0);
}

TEST(ImagePanel, ButtonStepsKeepOffsetsAndZoomIsShared)
{
    PanelWindow<TestImagePanel> win;
    // A second page on the same zoom, as the three view pages are.
    TestImagePanel *other = new TestImagePanel(&win.zoom, win.frame);
    other->Hide();
    win.zoom = {1.0, 30.0, -10.0};
    win.panel->ZoomIn();
    EXPECT_NEAR(win.zoom.ratio, 1.2, 1e-12);
    EXPECT_EQ(win.zoom.offsetX, 30.0);
    EXPECT_EQ(win.zoom.offsetY, -10.0);
    other->ZoomOut();
    other->ZoomOut();
    EXPECT_NEAR(win.zoom.ratio, 1.0 / 1.2, 1e-12);
    win.panel->ZoomTo(7.5);
    EXPECT_EQ(other->getZoomInfo()->ratio, 7.5);
}

// ---- Vector panel ----

// Red square over a blue one; the overlap must show red.
std::vector<TraceResult> overlappingLayers()
{
    return {layer({rect(10, 10, 30, 30)}, 255, 0, 0), layer({rect(20, 20, 40, 40)}, 0, 0, 255)};
}

// Waits until a render has finished and its repaint poll has run.
bool waitRendered(TestSVGPanel *panel)
{
    return pumpUntil([&] {
        return panel->getRenderThread().isDone() && !panel->refreshPending();
    });
}

TEST(SVGPanel, ShowsRasterUntilAResultArrivesThenTheRender)
{
    PanelWindow<TestSVGPanel> win(200, 200);
    wxBitmap raster = solidBitmap(50, 50, 0, 200, 0);
    win.panel->setBitmap(&raster, true);  // fits at 4.0
    ASSERT_NEAR(win.zoom.ratio, 4.0, 1e-6);
    wxImage img = win.panel->painted();
    EXPECT_TRUE(isColour(img, 100, 100, 0, 200, 0)) << describe(img, 100, 100);

    win.panel->setVectorInfo(overlappingLayers(), 50, 50);
    ASSERT_TRUE(waitRendered(win.panel));
    img = win.panel->painted();
    // Image (25, 25) -> panel (100, 100): the overlap, first layer on top.
    EXPECT_TRUE(isColour(img, 100, 100, 255, 0, 0)) << describe(img, 100, 100);
    EXPECT_TRUE(isColour(img, 150, 150, 0, 0, 255)) << describe(img, 150, 150);
    // Where no layer is, the transparent picture shows the checkerboard,
    // not the raster bitmap.
    EXPECT_TRUE(isChecker(img, 20, 20)) << describe(img, 20, 20);
    EXPECT_TRUE(isChecker(img, 180, 20)) << describe(img, 180, 20);

    // An empty result (a new image was opened) shows the raster again.
    win.panel->setVectorInfo({}, 0, 0);
    img = win.panel->painted();
    EXPECT_TRUE(isColour(img, 20, 20, 0, 200, 0)) << describe(img, 20, 20);
}

TEST(SVGPanel, ContourLayerShowsBlackOutlinesOverTheCheckerboard)
{
    PanelWindow<TestSVGPanel> win(100, 100);
    win.zoom = {1.0, 0.0, 0.0};
    TracePath u;  // open: left, bottom, right
    u.curves = {move(60.5f, 10.5f), line(60.5f, 30.5f), line(80.5f, 30.5f), line(80.5f, 10.5f)};
    u.open = true;
    win.panel->setVectorInfo({layer({rect(10.5f, 10.5f, 40.5f, 40.5f), u}, 255, 0, 0, true)}, 100,
                             100);
    ASSERT_TRUE(waitRendered(win.panel));

    // The rendered bitmap itself, straight alpha after the conversion.
    wxBitmap *bmp = win.panel->getRenderThread().GetRenderedBmp();
    ASSERT_NE(bmp, nullptr);
    const wxImage pic = bmp->ConvertToImage();
    ASSERT_TRUE(pic.HasAlpha());
    EXPECT_EQ(pic.GetAlpha(10, 25), 255);
    EXPECT_TRUE(isColour(pic, 10, 25, 0, 0, 0, 0));
    EXPECT_EQ(pic.GetAlpha(25, 25), 0) << "no fill";
    EXPECT_EQ(pic.GetAlpha(70, 30), 255) << "bottom of the open path";
    EXPECT_EQ(pic.GetAlpha(70, 10), 0) << "the open path stays open";

    const wxImage img = win.panel->painted();
    EXPECT_TRUE(isColour(img, 25, 10, 0, 0, 0)) << describe(img, 25, 10);
    EXPECT_TRUE(isChecker(img, 25, 25)) << describe(img, 25, 25);
    EXPECT_TRUE(isChecker(img, 70, 10)) << describe(img, 70, 10);
}

// Panel pixel of image point (25, 25) must be the red overlap after each
// zoom change: the render restarts at the new zoom.
TEST(SVGPanel, ZoomChangesRenderAnewAtTheSharedZoom)
{
    PanelWindow<TestSVGPanel> win(200, 200);
    wxBitmap raster = solidBitmap(50, 50, 0, 200, 0);
    win.panel->setBitmap(&raster, true);
    win.panel->setVectorInfo(overlappingLayers(), 50, 50);
    ASSERT_TRUE(waitRendered(win.panel));

    struct Step {
        const char *what;
        std::function<void()> apply;
    };
    const Step steps[] = {
        {"ZoomTo", [&] { win.panel->ZoomTo(2.0); }},
        {"ZoomIn", [&] { win.panel->ZoomIn(); }},
        {"ZoomOut", [&] { win.panel->ZoomOut(); }},
        {"wheel", [&] { sendWheel(win.panel, -120); }},
        {"ZoomFit", [&] { win.panel->ZoomFit(); }},
    };
    for (const Step &s : steps) {
        s.apply();
        ASSERT_TRUE(waitRendered(win.panel)) << s.what;
        double ox = 0, oy = 0;
        zoomVectorOrigin(50, 50, 200, 200, win.zoom, &ox, &oy);
        const int x = int(ox + 25 * win.zoom.ratio), y = int(oy + 25 * win.zoom.ratio);
        const int xBlue = int(ox + 37 * win.zoom.ratio), xOut = int(ox + 5 * win.zoom.ratio);
        const wxImage img = win.panel->painted();
        EXPECT_TRUE(isColour(img, x, y, 255, 0, 0)) << s.what << " " << describe(img, x, y);
        EXPECT_TRUE(isColour(img, xBlue, int(oy + 37 * win.zoom.ratio), 0, 0, 255))
            << s.what << " " << describe(img, xBlue, int(oy + 37 * win.zoom.ratio));
        EXPECT_TRUE(isChecker(img, xOut, y)) << s.what << " " << describe(img, xOut, y);
    }
    EXPECT_NEAR(win.zoom.ratio, 4.0, 1e-6);
}

TEST(SVGPanel, DragMovesTheRenderedPicture)
{
    PanelWindow<TestSVGPanel> win(200, 200);
    win.zoom = {2.0, 0.0, 0.0};
    // One square, image (40..60) -> panel (80..120) at ratio 2 in 200 x 200.
    win.panel->setVectorInfo({layer({rect(40, 40, 60, 60)}, 255, 0, 0)}, 100, 100);
    ASSERT_TRUE(waitRendered(win.panel));
    wxImage img = win.panel->painted();
    ASSERT_TRUE(isColour(img, 81, 81, 255, 0, 0)) << describe(img, 81, 81);

    // Every move restarts the render; the last one is what shows.
    sendMouse(win.panel, wxEVT_LEFT_DOWN, 100, 100);
    for (int i = 1; i <= 10; ++i)
        sendMouse(win.panel, wxEVT_MOTION, 100 + 3 * i, 100 - i);
    sendMouse(win.panel, wxEVT_LEFT_UP, 130, 90);
    EXPECT_EQ(win.zoom.offsetX, 30.0);
    EXPECT_EQ(win.zoom.offsetY, -10.0);
    ASSERT_TRUE(waitRendered(win.panel));
    img = win.panel->painted();
    EXPECT_TRUE(isColour(img, 111, 71, 255, 0, 0)) << describe(img, 111, 71);
    EXPECT_TRUE(isColour(img, 149, 109, 255, 0, 0)) << describe(img, 149, 109);
    EXPECT_TRUE(isChecker(img, 109, 100)) << describe(img, 109, 100);
    EXPECT_TRUE(isChecker(img, 130, 111)) << describe(img, 130, 111);
}

TEST(SVGPanel, ResizeRendersAtTheNewClientSize)
{
    PanelWindow<TestSVGPanel> win(200, 200);
    win.panel->setVectorInfo(overlappingLayers(), 50, 50);
    ASSERT_TRUE(waitRendered(win.panel));
    win.resize(300, 160);
    ASSERT_TRUE(waitRendered(win.panel));
    EXPECT_EQ(win.panel->getRenderThread().targetWidth(), 300);
    EXPECT_EQ(win.panel->getRenderThread().targetHeight(), 160);
    // Centred at ratio 1: image (25, 25) -> ((300 - 50) / 2 + 25, (160 - 50) / 2 + 25).
    const wxImage img = win.panel->painted();
    EXPECT_TRUE(isColour(img, 150, 80, 255, 0, 0)) << describe(img, 150, 80);
}

TEST(SVGPanel, OnScreenPixelsShowTheRender)
{
    // What reaches the screen through the paint handler, read back from the
    // X server.
    PanelWindow<TestSVGPanel> win(200, 200);
    // The bottom-right corner of the screen, away from other tests' windows
    // (which open at the top-left or centred).
    const wxSize display = wxGetDisplaySize();
    win.frame->Move(display.x - 230, display.y - 260);
    win.frame->Raise();
    win.zoom = {4.0, 0.0, 0.0};
    win.panel->setVectorInfo(overlappingLayers(), 50, 50);
    ASSERT_TRUE(waitRendered(win.panel));
    win.panel->Update();
    pumpFor(200);

    const wxPoint origin = win.panel->ClientToScreen(wxPoint(0, 0));
    const std::string shot = tempPath(".png");
    const std::string cmd = "import -window root " + shot + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0)
        GTEST_SKIP() << "no screen capture tool";
    wxImage screen(shot, wxBITMAP_TYPE_PNG);
    std::remove(shot.c_str());
    ASSERT_TRUE(screen.IsOk());
    auto at = [&](int x, int y) { return wxPoint(origin.x + x, origin.y + y); };
    const wxPoint overlap = at(100, 100), blue = at(150, 150), empty = at(20, 20);
    EXPECT_TRUE(isColour(screen, overlap.x, overlap.y, 255, 0, 0))
        << describe(screen, overlap.x, overlap.y);
    EXPECT_TRUE(isColour(screen, blue.x, blue.y, 0, 0, 255)) << describe(screen, blue.x, blue.y);
    EXPECT_TRUE(isChecker(screen, empty.x, empty.y)) << describe(screen, empty.x, empty.y);
}

// ---- Exports through the vector panel ----


std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr)
        out += buf;
    pclose(p);
    return out;
}

class SVGPanelExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The writers get the size of the panel's raster bitmap (40 x 30),
        // not the size handed with the result.
        win.panel->setBitmap(&raster, true);
        win.panel->setVectorInfo(overlappingLayers(), 100, 100);
    }
    PanelWindow<TestSVGPanel> win{200, 200};
    wxBitmap raster = solidBitmap(40, 30, 0, 0, 0);
};

TEST_F(SVGPanelExport, SvgRendersWithTheFirstLayerOnTop)
{
    const std::string path = tempPath(".svg"), png = path + ".png";
    ASSERT_TRUE(win.panel->exportResult(ExportFormat::SVG, wxString::FromUTF8(path)));
    const std::string svg = readFile(path);
    EXPECT_NE(svg.find("width=\"40"), std::string::npos) << svg.substr(0, 400);
    EXPECT_NE(svg.find("height=\"30"), std::string::npos) << svg.substr(0, 400);
    if (std::system(("command -v rsvg-convert >/dev/null")) == 0) {
        ASSERT_EQ(std::system(("rsvg-convert --dpi-x 72 --dpi-y 72 -o " + png + " " + path).c_str()), 0);
        wxImage img(png, wxBITMAP_TYPE_PNG);
        ASSERT_TRUE(img.IsOk());
        EXPECT_EQ(img.GetWidth(), 40);
        EXPECT_TRUE(isColour(img, 25, 25, 255, 0, 0)) << describe(img, 25, 25);
        EXPECT_TRUE(isColour(img, 35, 28, 0, 0, 255)) << describe(img, 35, 28);
        std::remove(png.c_str());
    }
    std::remove(path.c_str());
}

TEST_F(SVGPanelExport, PdfIsOnePageOfTheBitmapSize)
{
    const std::string path = tempPath(".pdf");
    ASSERT_TRUE(win.panel->exportResult(ExportFormat::PDF, wxString::FromUTF8(path)));
    EXPECT_EQ(readFile(path).rfind("%PDF", 0), 0u);
    if (std::system("command -v pdfinfo >/dev/null") == 0) {
        const std::string info = run("pdfinfo " + path);
        EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +1\n"))) << info;
        EXPECT_TRUE(std::regex_search(info, std::regex("Page size: +40 x 30 pts"))) << info;
    }
    std::remove(path.c_str());
}

TEST_F(SVGPanelExport, DxfIsAWellFormedAc1006Drawing)
{
    const std::string path = tempPath(".dxf");
    ASSERT_TRUE(win.panel->exportResult(ExportFormat::DXF, wxString::FromUTF8(path)));
    // Group-code / value pairs, every code an integer, ending in EOF.
    std::istringstream in(readFile(path));
    std::string code, value;
    int pairs = 0, polylines = 0;
    bool ac1006 = false, eof = false;
    while (std::getline(in, code) && std::getline(in, value)) {
        if (!value.empty() && value.back() == '\r')
            value.pop_back();
        char *end = nullptr;
        std::strtol(code.c_str(), &end, 10);
        ASSERT_TRUE(end != code.c_str()) << "pair " << pairs << ": code '" << code << "'";
        ++pairs;
        ac1006 |= value == "AC1006";
        polylines += value == "POLYLINE";
        if (value == "EOF")
            eof = true;
    }
    EXPECT_TRUE(ac1006);
    EXPECT_TRUE(eof);
    EXPECT_EQ(polylines, 2);
    std::remove(path.c_str());
}

TEST(SVGPanelExportEmpty, NothingToExportCreatesNoFile)
{
    // No image opened: no bitmap, no result.
    PanelWindow<TestSVGPanel> win(100, 100);
    const std::string svg = tempPath(".svg"), pdf = tempPath(".pdf"), dxf = tempPath(".dxf");
    EXPECT_FALSE(win.panel->exportResult(ExportFormat::SVG, wxString::FromUTF8(svg)));
    EXPECT_FALSE(win.panel->exportResult(ExportFormat::PDF, wxString::FromUTF8(pdf)));
    EXPECT_FALSE(win.panel->exportResult(ExportFormat::DXF, wxString::FromUTF8(dxf)));
    EXPECT_FALSE(exists(svg));
    EXPECT_FALSE(exists(pdf));
    EXPECT_FALSE(exists(dxf));
}

// ---- Teardown ----

std::vector<TraceResult> manyPaths(int count)
{
    std::vector<TracePath> paths;
    paths.reserve(count);
    for (int i = 0; i < count; ++i) {
        const float x = float(i % 100), y = float((i / 100) % 100);
        paths.push_back(rect(x, y, x + 0.5f, y + 0.5f));
    }
    return {layer(std::move(paths), 0, 128, 0)};
}

TEST(SVGPanelTeardown, ClosingTheWindowDuringARenderIsSafe)
{
    // 200 000 paths keep the render busy for seconds; the window goes at
    // once. The panel must end the render before its members go.
    const std::vector<TraceResult> big = manyPaths(200000);
    for (int round = 0; round < 3; ++round) {
        CZoomInfo zoom;
        wxFrame *frame = new wxFrame(nullptr, wxID_ANY, "teardown");
        TestSVGPanel *panel = new TestSVGPanel(&zoom, frame);
        frame->SetClientSize(300, 300);
        frame->Show();
        pumpFor(30);
        panel->setVectorInfo(big, 100, 100);
        ASSERT_FALSE(panel->getRenderThread().isDone());
        frame->Destroy();
        pumpFor(30);
    }
    // Still alive and responsive: a later panel renders normally.
    PanelWindow<TestSVGPanel> win(100, 100);
    win.panel->setVectorInfo(overlappingLayers(), 50, 50);
    EXPECT_TRUE(waitRendered(win.panel));
}

// ---- Both kinds of page at the ends of the zoom ----
// Far more steps than reach either end, each painted: the zoom stops at
// 6400 % and 1 %, nothing in the placement or the render overflows (the
// sanitizer build runs these), and the picture is still there at both ends
// and after coming back.

// A 256 x 256 logo: red, with a blue middle from 64 to 192.
wxImage logoImage()
{
    wxImage img(256, 256);
    img.SetRGB(wxRect(0, 0, 256, 256), 255, 0, 0);
    img.SetRGB(wxRect(64, 64, 128, 128), 0, 0, 255);
    return img;
}

std::vector<TraceResult> logoLayers()
{
    return {layer({rect(64, 64, 192, 192)}, 0, 0, 255), layer({rect(0, 0, 256, 256)}, 255, 0, 0)};
}

// One kind of press, repeated.
struct Press {
    const char *what;
    std::function<void(wxImagePanel *)> apply;
    double end;  // the ratio it stops at
};

const Press kPresses[] = {
    {"Ctrl+plus", [](wxImagePanel *p) { p->ZoomIn(); }, kZoomRatioMax},
    {"wheel out", [](wxImagePanel *p) { sendWheel(p, 120); }, kZoomRatioMin},
    {"wheel in", [](wxImagePanel *p) { sendWheel(p, -120); }, kZoomRatioMax},
    {"Ctrl+minus", [](wxImagePanel *p) { p->ZoomOut(); }, kZoomRatioMin},
};

// Presses each kind 200 times on the panel, painting as it goes, then checks
// the ratio and what the middle of the panel shows: the blue middle at the
// top, a speck of the logo at the bottom. shown paints the panel once
// its picture is ready.
template <class Panel>
void pressToBothEnds(Panel *panel, CZoomInfo &zoom, const std::function<wxImage()> &shown)
{
    const wxSize client = panel->GetClientSize();
    const int cx = client.x / 2, cy = client.y / 2;
    for (const Press &press : kPresses) {
        SCOPED_TRACE(press.what);
        for (int i = 0; i < 200; ++i) {
            press.apply(panel);
            if (i % 10 == 0) {
                panel->painted();
                wxTheApp->Yield(true);
            }
        }
        EXPECT_EQ(zoom.ratio, press.end);
        const wxImage img = shown();
        if (press.end == kZoomRatioMax) {
            EXPECT_TRUE(isColour(img, cx, cy, 0, 0, 255)) << describe(img, cx, cy);
            EXPECT_TRUE(isColour(img, 0, 0, 0, 0, 255)) << describe(img, 0, 0);
        } else {
            // 2.56 pixels across, from ((w - 2) / 2, (h - 2) / 2).
            const int x0 = (client.x - 2) / 2, y0 = (client.y - 2) / 2;
            EXPECT_FALSE(isChecker(img, x0, y0)) << describe(img, x0, y0);
            EXPECT_FALSE(isChecker(img, x0 + 1, y0 + 1)) << describe(img, x0 + 1, y0 + 1);
            EXPECT_TRUE(isChecker(img, x0 - 3, y0)) << describe(img, x0 - 3, y0);
            EXPECT_TRUE(isChecker(img, x0 + 5, y0)) << describe(img, x0 + 5, y0);
        }
    }
    // Back from the bottom: 26 presses give 1.14, the logo 291 pixels wide.
    for (int i = 0; i < 26; ++i)
        panel->ZoomIn();
    EXPECT_NEAR(zoom.ratio, kZoomRatioMin * std::pow(kZoomStep, 26), 1e-9);
    const int half = int(256 * zoom.ratio) / 2;
    const wxImage img = shown();
    EXPECT_TRUE(isColour(img, cx, cy, 0, 0, 255)) << describe(img, cx, cy);
    EXPECT_TRUE(isColour(img, cx - half + 4, cy, 255, 0, 0)) << describe(img, cx - half + 4, cy);
    EXPECT_TRUE(isChecker(img, cx - half - 4, cy)) << describe(img, cx - half - 4, cy);
    // A ratio asked for directly stops at the ends too.
    panel->ZoomTo(1e9);
    EXPECT_EQ(zoom.ratio, kZoomRatioMax);
    panel->ZoomTo(0.0);
    EXPECT_EQ(zoom.ratio, kZoomRatioMin);
}

TEST(ZoomEnds, OriginalPageShowsThePictureAtBothEnds)
{
    PanelWindow<TestImagePanel> win(400, 300);
    wxBitmap logo(logoImage());
    win.panel->setBitmap(&logo, true);
    pressToBothEnds(win.panel, win.zoom, [&] { return win.panel->painted(); });
}

TEST(ZoomEnds, ResultPageShowsThePictureAtBothEnds)
{
    PanelWindow<TestSVGPanel> win(400, 300);
    wxBitmap logo(logoImage());
    win.panel->setBitmap(&logo, true);
    win.panel->setVectorInfo(logoLayers(), 256, 256);
    ASSERT_TRUE(waitRendered(win.panel));
    pressToBothEnds(win.panel, win.zoom, [&] {
        EXPECT_TRUE(waitRendered(win.panel));
        EXPECT_NE(win.panel->getRenderThread().GetRenderedBmp(), nullptr);
        return win.panel->painted();
    });
}

}  // namespace

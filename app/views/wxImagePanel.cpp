// SPDX-License-Identifier: GPL-3.0-or-later
// Raster view panel; see wxImagePanel.h. GUI thread only.
#include "app/views/wxImagePanel.h"

#include <algorithm>
#include <cmath>

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

namespace {

// 16 x 16 tile of soft-edged light-grey and white squares; scaled to 32 x 32
// it tiles into 16-pixel checks.
const char *const kCheckerXpm[] = {
    "16 16 8 1",
    "  c #EDEDED",  // gray93
    ". c #EEEEEE",
    "X c #EFEFEF",
    "o c #F0F0F0",  // gray94
    "O c #F1F1F1",
    "+ c #F2F2F2",  // gray95
    "@ c #FEFEFE",
    "# c #FFFFFF",
    "XXXXXX.O########",
    "XXXXXX.O########",
    "XXXXXX.O########",
    "XXXXXX.O########",
    "XXXXXX.O########",
    "XXXXXX.O########",
    "...... o########",
    "OOOOOOo+@#######",
    "#######@+oOOOOOO",
    "########o ......",
    "########O.XXXXXX",
    "########O.XXXXXX",
    "########O.XXXXXX",
    "########O.XXXXXX",
    "########O.XXXXXX",
    "########O.XXXXXX",
};

// GUI time per 10 ms tick spent turning a shrunk picture into a bitmap.
const double kShrinkBudgetMs = 3.0;

wxBrush makeCheckerBrush()
{
    // The XPM constructor decodes the tile in memory. A brush made from a bitmap is a stipple, so
    // one filled rectangle repeats the tile over any area.
    wxImage tile(kCheckerXpm);
    tile.Rescale(32, 32, wxIMAGE_QUALITY_NORMAL);
    return wxBrush(wxBitmap(tile));
}

}  // namespace

wxImagePanel::wxImagePanel(CZoomInfo *zoom, wxWindow *parent, wxWindowID id, const wxPoint &pos,
                           const wxSize &size, long style, const wxString &name)
    : wxPanel(parent, id, pos, size, style, name), m_zoom(zoom), m_background(makeCheckerBrush()),
      m_shrinkTimer(this)
{
    // The buffered paint DC covers every pixel; the system must not erase.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &wxImagePanel::PaintEvent, this);
    Bind(wxEVT_MOUSEWHEEL, &wxImagePanel::OnWheel, this);
    Bind(wxEVT_MOTION, &wxImagePanel::onMouseMoved, this);
    Bind(wxEVT_LEFT_DOWN, &wxImagePanel::onMouseDown, this);
    Bind(wxEVT_LEFT_UP, &wxImagePanel::onMouseReleased, this);
    Bind(wxEVT_SIZE, &wxImagePanel::OnSize, this);
    Bind(wxEVT_ERASE_BACKGROUND, &wxImagePanel::OnEraseBackGround, this);
    // Bound by timer id: a derived panel may own another timer that also notifies this window, as
    // wxSVGPanel does, and its ticks must not step the shrinker.
    Bind(wxEVT_TIMER, &wxImagePanel::OnShrinkTimer, this, m_shrinkTimer.GetId());
}

wxImagePanel::~wxImagePanel()
{
    m_shrinkTimer.Stop();
}

void wxImagePanel::draw(int, int, unsigned char **, int *) {}

void wxImagePanel::setBitmap(wxBitmap *bmp, bool reset)
{
    // The invalid image means no pixels were given, so a shrunk view goes through shrunkBitmap()
    // on the GUI thread.
    setBitmap(bmp, reset, wxImage());
}

void wxImagePanel::setBitmap(wxBitmap *bmp, bool reset, const wxImage &pixels,
                             const wxSize &picture)
{
    m_bitmap = bmp;
    m_picture = picture;
    // Pixels of another size than bmp are dropped, and painting then falls back to shrunkBitmap().
    // A 4000 x 3000 image passed with a 2000 x 1500 bitmap is ignored this way.
    const bool withPixels = bmp != nullptr && bmp->IsOk() && pixels.IsOk() &&
                            pixels.GetSize() == bmp->GetSize();
    m_pixels = withPixels ? pixels : wxImage();
    // Holding a reference to the bitmap data lets paintRaster() detect, with IsSameAs(), that
    // *m_bitmap has since been given other contents.
    m_pixelsOf = withPixels ? *bmp : wxBitmap();
    // A later picture of the same kind may show the older one until it is
    // shrunk; anything else starts clean.
    if (!withPixels)
        m_shrinker.clear();
    // Must follow the assignments above: the fit reads m_bitmap and m_picture through
    // pictureSize(). The zoom is shared, so every view using it gets the new ratio and pan.
    if (reset) {
        m_zoom->ratio = GetBmpOriginalZoomRatio(0, 0);
        m_zoom->offsetX = 0.0;
        m_zoom->offsetY = 0.0;
    }
    // Only schedules a paint. Shrinking of the given pixels is requested by that paint, once the
    // drawn size is known.
    Refresh(true);
}

void wxImagePanel::ZoomOut()
{
    zoomStepOut(*m_zoom);
    Refresh(true);
}

void wxImagePanel::ZoomIn()
{
    zoomStepIn(*m_zoom);
    Refresh(true);
}

void wxImagePanel::ZoomFit()
{
    // The tighter side decides: a 4000 x 3000 picture in an 800 x 500 panel gives min(0.2, 0.167),
    // so the height fills the panel and the width leaves margins.
    m_zoom->ratio = GetBmpOriginalZoomRatio(0, 0);
    m_zoom->offsetX = 0.0;
    m_zoom->offsetY = 0.0;
    Refresh(true);
}

void wxImagePanel::ZoomTo(double ratio)
{
    m_zoom->ratio = zoomClampRatio(ratio);
    Refresh(true);
}

wxSize wxImagePanel::pictureSize() const
{
    if (m_bitmap == nullptr || !m_bitmap->IsOk())
        return wxSize(0, 0);
    // Both sides must be positive, so the default size of -1 x -1 falls through to the bitmap's
    // own.
    if (m_picture.x > 0 && m_picture.y > 0)
        return m_picture;
    return m_bitmap->GetSize();
}

float wxImagePanel::GetBmpOriginalZoomRatio(int w, int h)
{
    const wxSize picture = pictureSize();
    // A zero w replaces h as well, whatever was passed. A client area still 0 x 0 gives a fit of
    // 0, which zoomFitRatio raises to kZoomMin.
    if (w == 0)
        GetClientSize(&w, &h);
    return zoomFitRatio(picture.x, picture.y, w, h);
}

void wxImagePanel::close() {}

void wxImagePanel::setEmptyHint(const wxBitmap &hint)
{
    m_emptyHint = hint;
    Refresh(true);
}

void wxImagePanel::paintCheckerboard(wxDC &dc)
{
    const wxSize client = GetClientSize();
    dc.Clear();
    dc.SetBrush(m_background);
    // Without an outline pen the rectangle is pure stipple up to the panel's edges.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(0, 0, client.x, client.y);
}

wxBitmap &wxImagePanel::shrunkBitmap(int w, int h)
{
    // Two caches: the converted pixels depend on the bitmap's identity, the scaled copy on w and h
    // too. m_shrunk is dropped with the old source, or a new bitmap drawn at the same size would
    // show the previous picture. Needs a valid m_bitmap and positive sizes.
    if (!m_shrinkSource.IsOk() || !m_shrinkSource.IsSameAs(*m_bitmap)) {
        m_shrinkSource = *m_bitmap;
        m_shrinkImage = m_bitmap->ConvertToImage();
        m_shrunk = wxBitmap();
    }
    if (!m_shrunk.IsOk() || m_shrunk.GetWidth() != w || m_shrunk.GetHeight() != h)
        m_shrunk = wxBitmap(m_shrinkImage.Scale(w, h, wxIMAGE_QUALITY_BILINEAR));
    return m_shrunk;
}

void wxImagePanel::paintShrunkFromPixels(wxDC &dc, const ZoomPlacement &p)
{
    m_shrinker.request(m_pixels, p.w, p.h);
    // Starting a running timer would restart its interval, so frequent repaints during a drag
    // could keep postponing the tick.
    if (m_shrinker.busy() && !m_shrinkTimer.IsRunning())
        m_shrinkTimer.Start(10, wxTIMER_CONTINUOUS);
    wxBitmap shown = m_shrinker.bitmap();
    // Nothing to show yet; the checkerboard painted by paintRaster() stays.
    if (!shown.IsOk())
        return;
    wxMemoryDC src(shown);
    if (shown.GetWidth() == p.w && shown.GetHeight() == p.h)
        dc.Blit(p.x, p.y, p.w, p.h, &src, 0, 0, wxCOPY, false);
    else
        dc.StretchBlit(p.x, p.y, p.w, p.h, &src, 0, 0, shown.GetWidth(), shown.GetHeight(),
                       wxCOPY, false);
}

void wxImagePanel::OnShrinkTimer(wxTimerEvent &)
{
    if (m_shrinker.step(kShrinkBudgetMs))
        Refresh(true);
    // Asked after the step, which may have used up the work. Stopping is not final: the next paint
    // starts the timer again if its request leaves the shrinker busy.
    if (!m_shrinker.busy())
        m_shrinkTimer.Stop();
}

void wxImagePanel::paintRaster(wxDC &dc)
{
    paintCheckerboard(dc);
    const wxSize client = GetClientSize();
    if (m_bitmap != nullptr && m_bitmap->IsOk()) {
        // Placed at the picture's size; the pixels come from the bitmap,
        // which may be a reduced copy of the picture.
        const int bw = m_bitmap->GetWidth(), bh = m_bitmap->GetHeight();
        const wxSize picture = pictureSize();
        const ZoomPlacement p = zoomPlaceBitmap(picture.x, picture.y, client.x, client.y, *m_zoom);
        // Truncation can leave no pixels: a side of 20 at ratio 0.03 is 0.6, drawn as 0.
        if (p.w <= 0 || p.h <= 0)
            return;
        // Only the part of the picture inside the panel is drawn.
        const int vx0 = std::max(p.x, 0), vy0 = std::max(p.y, 0);
        const int vx1 = std::min<int64_t>(int64_t(p.x) + p.w, client.x);
        const int vy1 = std::min<int64_t>(int64_t(p.y) + p.h, client.y);
        if (vx1 <= vx0 || vy1 <= vy0)
            return;
        // The identity test keeps stale pixels off the screen if the bitmap object was reassigned
        // without setBitmap(); shrunkBitmap() below then converts the new contents.
        if (p.w < bw && p.h < bh && m_pixels.IsOk() && m_pixelsOf.IsSameAs(*m_bitmap)) {
            paintShrunkFromPixels(dc, p);
            return;
        }
        if (p.w < bw && p.h < bh) {
            wxMemoryDC src(shrunkBitmap(p.w, p.h));
            // The source offset skips what lies left of or above the panel: with p.x = -100, vx0
            // is 0 and copying starts at column 100.
            dc.Blit(vx0, vy0, vx1 - vx0, vy1 - vy0, &src, vx0 - p.x, vy0 - p.y, wxCOPY, false);
            return;
        }
        // Enlarged: stretch the source pixels that cover the visible part,
        // whole pixels, so a deep zoom costs no more than a fit.
        const double sx = double(bw) / p.w, sy = double(bh) / p.h;
        // Rounded outward so partly visible source pixels are included. With bw = 100, p.w = 1000,
        // p.x = -255 and a client width of 400, sx is 0.1 and the visible columns 25.5 to 65.5
        // become 25 to 66.
        const int sx0 = std::max(0, int(std::floor((vx0 - p.x) * sx)));
        const int sy0 = std::max(0, int(std::floor((vy0 - p.y) * sy)));
        const int sx1 = std::min(bw, int(std::ceil((vx1 - p.x) * sx)));
        const int sy1 = std::min(bh, int(std::ceil((vy1 - p.y) * sy)));
        // The target is computed back from the whole source pixels, so it may overhang the panel.
        // In the same example it runs from -255 + 250 = -5 to -255 + 660 = 405, keeping each
        // source pixel 10 wide; stretching to 0 to 400 instead would distort and shift the
        // picture.
        const int dx0 = p.x + int(std::lround(sx0 / sx)), dy0 = p.y + int(std::lround(sy0 / sy));
        const int dx1 = p.x + int(std::lround(sx1 / sx)), dy1 = p.y + int(std::lround(sy1 / sy));
        wxMemoryDC src(*m_bitmap);
        dc.StretchBlit(dx0, dy0, dx1 - dx0, dy1 - dy0, &src, sx0, sy0, sx1 - sx0, sy1 - sy0,
                       wxCOPY, false);
    } else if (m_emptyHint.IsOk()) {
        const int hw = m_emptyHint.GetWidth(), hh = m_emptyHint.GetHeight();
        // A hint larger than the panel gets negative coordinates and is cropped on both sides.
        dc.DrawBitmap(m_emptyHint, (client.x - hw) / 2, (client.y - hh) / 2, false);
    }
}

void wxImagePanel::PaintEvent(wxPaintEvent &)
{
    // Drawing goes to a buffer that reaches the screen when dc is destroyed, so the checkerboard
    // never flashes before the picture.
    wxBufferedPaintDC dc(this);
    paintRaster(dc);
}

void wxImagePanel::OnWheel(wxMouseEvent &event)
{
    if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL)
        return;
    // Only the sign of the rotation matters: one event is one step, however far the wheel turned.
    zoomWheel(*m_zoom, event.GetWheelRotation());
    Refresh(true);
}

void wxImagePanel::onMouseMoved(wxMouseEvent &event)
{
    // The mouse is not captured: after a release outside the panel the
    // picture follows the mouse until the next release inside it.
    if (!m_dragging)
        return;
    // Computed from the drag's start rather than the last move, so lost events and rounding add no
    // drift: a press at 100 with offset 20 and the mouse now at 130 gives 50.
    zoomDrag(*m_zoom, m_dragStartOffsetX, m_dragStartOffsetY, m_dragStartX, m_dragStartY,
             event.GetX(), event.GetY());
    Refresh(true);
}

void wxImagePanel::onMouseDown(wxMouseEvent &event)
{
    m_dragStartX = event.GetX();
    m_dragStartY = event.GetY();
    m_dragStartOffsetX = m_zoom->offsetX;
    m_dragStartOffsetY = m_zoom->offsetY;
    m_dragging = true;
}

void wxImagePanel::onMouseReleased(wxMouseEvent &) { m_dragging = false; }

// The picture is centred, so a new size moves all of it and the whole panel must be repainted. The
// ratio is kept, not fitted again.
void wxImagePanel::OnSize(wxSizeEvent &) { Refresh(true); }

void wxImagePanel::OnEraseBackGround(wxEraseEvent &) {}

// SPDX-License-Identifier: GPL-3.0-or-later
// Vector view panel; see wxSVGPanel.h.
#include "app/views/wxSVGPanel.h"

#include <string>
#include <utility>

#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include "export/WriteResults.h"

namespace {

// The writers take a narrow path; an unconvertible name becomes "", which
// they refuse without creating anything.
std::string narrowPath(const wxString &path)
{
    const wxCharBuffer buf = path.mb_str(*wxConvFileName);
    return buf.data() != nullptr ? std::string(buf.data()) : std::string();
}

// GUI time per 10 ms tick spent turning the rendered picture into a bitmap.
const double kPictureBudgetMs = 3.0;

}  // namespace

wxSVGPanel::wxSVGPanel(CZoomInfo *zoom, wxWindow *parent, wxWindowID id, const wxPoint &pos,
                       const wxSize &size, long style, const wxString &name)
    : wxImagePanel(zoom, parent, id, pos, size, style, name),
      m_result(std::make_shared<const std::vector<TraceResult>>()),
      m_refreshTimer(this)
{
    // Bound after the raster panel's handlers, so these run first; none of
    // them skips the event, so the raster ones never see it.
    Bind(wxEVT_PAINT, &wxSVGPanel::PaintEvent, this);
    Bind(wxEVT_SIZE, &wxSVGPanel::OnPanelResize, this);
    Bind(wxEVT_MOUSEWHEEL, &wxSVGPanel::OnWheel, this);
    Bind(wxEVT_MOTION, &wxSVGPanel::onMouseMoved, this);
    m_needRefresh.store(false);
    // An owned timer notifies its owner, so the binding is on the panel.
    Bind(wxEVT_TIMER, &wxSVGPanel::OnRefreshTimer, this, m_refreshTimer.GetId());
    m_refreshTimer.Start(10, wxTIMER_CONTINUOUS);
}

wxSVGPanel::~wxSVGPanel()
{
    m_refreshTimer.Stop();
    // The render thread calls back into this panel: end it before the
    // panel's members go. It stops at its next path.
    m_renderThread.StopThread();
}

void wxSVGPanel::ZoomOut()
{
    wxImagePanel::ZoomOut();
    InvalidateCache();
}

void wxSVGPanel::ZoomIn()
{
    wxImagePanel::ZoomIn();
    InvalidateCache();
}

void wxSVGPanel::ZoomFit()
{
    wxImagePanel::ZoomFit();
    InvalidateCache();
}

void wxSVGPanel::ZoomTo(double ratio)
{
    wxImagePanel::ZoomTo(ratio);
    InvalidateCache();
}

void wxSVGPanel::setVectorInfo(std::vector<TraceResult> result, int32_t imageW, int32_t imageH)
{
    m_result = std::make_shared<const std::vector<TraceResult>>(std::move(result));
    m_imageWidth = imageW;
    m_imageHeight = imageH;
    InvalidateCache();
}

void wxSVGPanel::InvalidateCache()
{
    if (m_result->empty())
        return;
    int w = 0, h = 0;
    GetClientSize(&w, &h);
    m_renderThread.StartThread(m_result, m_imageWidth, m_imageHeight, w, h, m_zoom,
                               &wxSVGPanel::UpdateProcessState, this);
}

void wxSVGPanel::OnPanelResize(wxSizeEvent &) { InvalidateCache(); }

void wxSVGPanel::OnWheel(wxMouseEvent &event)
{
    if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL)
        return;
    wxImagePanel::OnWheel(event);
    InvalidateCache();
}

void wxSVGPanel::onMouseMoved(wxMouseEvent &event)
{
    // Every move of a drag restarts the render; only the last completes.
    if (!m_dragging)
        return;
    wxImagePanel::onMouseMoved(event);
    InvalidateCache();
}

// GUI thread: turns a finished render into a bitmap, a band of rows per
// tick, then into one repaint.
void wxSVGPanel::OnRefreshTimer(wxTimerEvent &)
{
    if (!m_needRefresh.load() || !m_renderThread.buildBitmap(kPictureBudgetMs))
        return;
    m_needRefresh.store(false);
    Refresh(true);
}

// Render thread: only the flag; the timer does the rest on the GUI thread.
void wxSVGPanel::UpdateProcessState(int, void *data)
{
    static_cast<wxSVGPanel *>(data)->m_needRefresh.store(true);
}

void wxSVGPanel::PaintEvent(wxPaintEvent &)
{
    wxBufferedPaintDC dc(this);
    paintView(dc);
}

void wxSVGPanel::setOverlay(bool on, int opacityPercent)
{
    opacityPercent = opacityPercent < 0 ? 0 : opacityPercent > 100 ? 100 : opacityPercent;
    if (on == m_overlay && opacityPercent == m_overlayOpacity)
        return;
    m_overlay = on;
    m_overlayOpacity = opacityPercent;
    Refresh(false);
}

void wxSVGPanel::paintView(wxDC &dc)
{
    wxBitmap *picture = m_result->empty() ? nullptr : m_renderThread.GetRenderedBmp();
    if (picture == nullptr) {
        paintRaster(dc);
        return;
    }
    if (m_overlay) {
        // The raster picture at the same zoom, and the rendered one over it
        // at the overlay's opacity.
        paintRaster(dc);
        drawFaded(dc, *picture, m_overlayOpacity / 100.0);
        return;
    }
    // The picture already holds every layer at this zoom and size; its
    // alpha blends over the checkerboard.
    paintCheckerboard(dc);
    dc.DrawBitmap(*picture, 0, 0, false);
}

void wxSVGPanel::drawFaded(wxDC &dc, const wxBitmap &picture, double opacity)
{
    if (opacity <= 0.0)
        return;
    if (opacity < 1.0) {
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
        if (gc != nullptr) {
            gc->BeginLayer(opacity);
            gc->DrawBitmap(picture, 0, 0, picture.GetWidth(), picture.GetHeight());
            gc->EndLayer();
            return;
        }
    }
    dc.DrawBitmap(picture, 0, 0, false);
}

bool wxSVGPanel::exportResult(ExportFormat format, const wxString &path,
                              const ExportOptions &options)
{
    const wxSize picture = pictureSize();
    return writeResults(format, narrowPath(path), *m_result, picture.x, picture.y, options);
}

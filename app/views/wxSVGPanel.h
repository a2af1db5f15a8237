// SPDX-License-Identifier: GPL-3.0-or-later
// Vector view panel: a raster view panel that keeps its own copy of the
// vector result, renders it off the GUI thread at the shared zoom, shows the
// picture when it is ready (turned into a bitmap over a few timer ticks), and is the entry point of the three writers.
// Every member function runs on the GUI thread unless it says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <wx/timer.h>

#include "app/views/VectorRenderThread.h"
#include "app/views/wxImagePanel.h"
#include "export/WriteResults.h"
#include "records/TraceData.h"

class wxSVGPanel : public wxImagePanel {
public:
    wxSVGPanel(CZoomInfo *zoom, wxWindow *parent, wxWindowID id = wxID_ANY,
               const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxDefaultSize,
               long style = wxTAB_TRAVERSAL, const wxString &name = "wxImageView");
    // Stops the timer and joins a running render before the members go.
    ~wxSVGPanel() override;

    // Each runs the raster panel's step, then renders anew.
    void ZoomOut() override;
    void ZoomIn() override;
    void ZoomFit() override;
    void ZoomTo(double ratio) override;

    // Takes result (a caller that moves it in saves the GUI thread a copy
    // of every path); imageW x imageH is the traced image's size. A
    // non-empty result starts a render; an empty one makes the panel show
    // its raster bitmap again.
    virtual void setVectorInfo(std::vector<TraceResult> result, int32_t imageW, int32_t imageH);
    virtual void OnPanelResize(wxSizeEvent &event);

    // Restarts the render at the current zoom and client size (no-op
    // without a result).
    void InvalidateCache();

    // Overlay: the raster bitmap (given to setBitmap) is drawn under the
    // rendered result, which shows at opacityPercent (0 to 100), so the
    // two can be compared in place. Off: the result over the checkerboard.
    void setOverlay(bool on, int opacityPercent);
    bool overlay() const { return m_overlay; }
    int overlayOpacity() const { return m_overlayOpacity; }

    // Writes the panel's result in the format with the picture size of the
    // bitmap last given to setBitmap (0 x 0 without one). Returns the writer's
    // answer; the window ignores it, the writers fail silently.
    bool exportResult(ExportFormat format, const wxString &path,
                      const ExportOptions &options = ExportOptions());

    // Completion callback; runs on the render thread and only sets the
    // refresh flag of the panel passed as data.
    static void UpdateProcessState(int state, void *data);

    const std::vector<TraceResult> &getResult() const { return *m_result; }
    // The same, shared: it never changes while shared.
    std::shared_ptr<const std::vector<TraceResult>> sharedResult() const { return m_result; }
    VectorRenderThread &getRenderThread() { return m_renderThread; }

protected:
    void PaintEvent(wxPaintEvent &event);
    void OnWheel(wxMouseEvent &event);
    void onMouseMoved(wxMouseEvent &event);
    void OnRefreshTimer(wxTimerEvent &event);
    // What the paint handler draws: the rendered picture over the
    // checkerboard (or over the raster picture, with the overlay) once a
    // render is done, else the raster view.
    void paintView(wxDC &dc);
    // Draws picture at the panel's origin at opacity (0 to 1).
    static void drawFaded(wxDC &dc, const wxBitmap &picture, double opacity);

    VectorRenderThread m_renderThread;
    // The panel's own copy, never changed once made: renders share it
    // instead of copying it at every restart. GUI thread only.
    std::shared_ptr<const std::vector<TraceResult>> m_result;
    int32_t m_imageWidth = 0;
    int32_t m_imageHeight = 0;
    wxTimer m_refreshTimer;                  // 10 ms, polls m_needRefresh
    // Render thread sets; the timer clears it once the picture is a bitmap.
    std::atomic<bool> m_needRefresh{false};
    bool m_overlay = false;       // the raster picture under the rendered one
    int m_overlayOpacity = 50;    // the rendered picture's opacity then, in percent
};

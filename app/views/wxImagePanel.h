// SPDX-License-Identifier: GPL-3.0-or-later
// Raster view panel: one bitmap centred on a checkerboard at the shared
// zoom, with wheel zoom and left-button drag panning. Paints through a
// buffered paint DC and never lets the system erase its background.
// Every member function runs on the GUI thread.
#pragma once

#include <cstdint>

#include <wx/bitmap.h>
#include <wx/brush.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include "app/views/ImageShrinker.h"
#include "app/views/ZoomInfo.h"

class wxImagePanel : public wxPanel {
public:
    // zoom: the shared zoom state, not owned; must outlive the panel.
    wxImagePanel(CZoomInfo *zoom, wxWindow *parent, wxWindowID id = wxID_ANY,
                 const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                 long style = wxTAB_TRAVERSAL, const wxString &name = "wxImageView");
    ~wxImagePanel() override;

    // Hook for subclasses that produce pixels; the raster panel has none.
    virtual void draw(int width, int height, unsigned char **buffer, int *stride);

    // Show bmp (not owned, may be null; it must outlive its use here).
    // reset: fit it to the panel and clear the pan.
    virtual void setBitmap(wxBitmap *bmp, bool reset);
    // Same, with bmp's pixels as an image, for large pictures: the panel
    // then shrinks them on a worker thread instead of reading the bitmap
    // back on the GUI thread, and shows the picture it showed before (or
    // only the checkerboard) until the shrunk one is ready. pixels must
    // keep its contents while shown (wxImage copies on write). picture is
    // the size of the image bmp stands for, when bmp is a reduced copy of
    // it: the panel places and zooms as for that size and stretches bmp
    // over it. By default the bitmap's own size.
    void setBitmap(wxBitmap *bmp, bool reset, const wxImage &pixels,
                   const wxSize &picture = wxDefaultSize);

    // Steps, fit and ZoomTo keep the ratio within kZoomRatioMin to
    // kZoomRatioMax; a step at an end changes nothing.
    virtual void ZoomOut();
    virtual void ZoomIn();
    virtual void ZoomFit();
    virtual void ZoomTo(double ratio);

    // Largest ratio at which the whole bitmap fits a w x h box, or the
    // client area when w is 0. 1.0 without a bitmap.
    float GetBmpOriginalZoomRatio(int w, int h);

    void close();

    // The picture shown while there is no bitmap (the drop hint). The main
    // window owns the image; the panel keeps a reference-counted copy.
    void setEmptyHint(const wxBitmap &hint);

    wxBitmap *getBitmap() const { return m_bitmap; }
    // The size the bitmap is placed at: the picture size given with it, or
    // its own; 0 x 0 without one.
    wxSize pictureSize() const;
    CZoomInfo *getZoomInfo() const { return m_zoom; }
    bool isDragging() const { return m_dragging; }

protected:
    void PaintEvent(wxPaintEvent &event);
    void OnWheel(wxMouseEvent &event);
    void onMouseMoved(wxMouseEvent &event);
    void onMouseDown(wxMouseEvent &event);
    void onMouseReleased(wxMouseEvent &event);
    void OnSize(wxSizeEvent &event);
    void OnEraseBackGround(wxEraseEvent &event);

    // Checkerboard plus the bitmap (or the hint) at the current zoom.
    void paintRaster(wxDC &dc);
    void paintCheckerboard(wxDC &dc);
    // The bitmap shrunk to w x h, cached: stretching a large bitmap on every
    // repaint costs the GUI thread up to a second for a 12-megapixel photo.
    wxBitmap &shrunkBitmap(int w, int h);
    // The shrunk picture when the caller gave the pixels: asks the shrinker
    // for size p and draws what it has, stretched into p when it is older.
    void paintShrunkFromPixels(wxDC &dc, const ZoomPlacement &p);
    // Moves the shrinker on; runs only while it has work.
    void OnShrinkTimer(wxTimerEvent &event);

    wxBitmap *m_bitmap = nullptr;  // not owned
    wxSize m_picture;              // as given to setBitmap; invalid: m_bitmap's size
    CZoomInfo *m_zoom = nullptr;   // not owned, shared by the view pages
    wxBrush m_background;          // stipple of the checkerboard tile
    wxBitmap m_emptyHint;          // may be invalid: then only the checkerboard shows
    wxBitmap m_shrinkSource;  // the bitmap m_shrinkImage was made from (kept referenced)
    wxImage m_shrinkImage;    // its pixels, converted once per bitmap
    wxBitmap m_shrunk;        // m_shrinkImage scaled to the last drawn size
    wxImage m_pixels;         // m_bitmap's pixels when the caller gave them, else invalid
    wxBitmap m_pixelsOf;      // the bitmap m_pixels belong to (kept referenced)
    ImageShrinker m_shrinker; // shrinks m_pixels off the GUI thread
    wxTimer m_shrinkTimer;    // 10 ms while the shrinker has work
    bool m_dragging = false;
    int32_t m_dragStartX = 0;
    int32_t m_dragStartY = 0;
    double m_dragStartOffsetX = 0.0;
    double m_dragStartOffsetY = 0.0;
};

// SPDX-License-Identifier: GPL-3.0-or-later
// Turns a wxImage into a wxBitmap a band of rows at a time, so that a
// large picture (a full-size preview, a shrunk view, a rendered result, an
// opened photo) never holds the GUI thread for longer than one small time
// budget. An image without alpha gives a bitmap without alpha. GUI thread
// only.
#pragma once

#include <wx/bitmap.h>
#include <wx/image.h>

class BitmapBuilder {
public:
    // Starts over with image (a reference-counted copy is kept), dropping
    // any conversion in progress.
    void start(const wxImage &image);

    // Converts rows until about budgetMs milliseconds have passed. Returns
    // true once the whole bitmap is built (at once for an empty image).
    bool step(double budgetMs);

    bool busy() const { return m_busy; }
    // The image being converted, and the bitmap; complete once step()
    // returned true.
    const wxImage &image() const { return m_image; }
    const wxBitmap &bitmap() const { return m_bitmap; }

private:
    wxImage m_image;
    wxBitmap m_bitmap;
    int m_nextRow = 0;
    bool m_busy = false;
};

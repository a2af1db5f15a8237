// SPDX-License-Identifier: GPL-3.0-or-later
// Shrinks a large picture to the size it is drawn at, on a worker thread,
// and turns the small result into a bitmap a band at a time on the GUI
// thread. Scaling a 12-megapixel photo takes longer than a frame, and the
// view must keep answering meanwhile. The picture is the one
// wxImage::Scale gives with bilinear quality, as a shrink on the GUI thread
// would. Every member function runs on the GUI thread.
#pragma once

#include <memory>

#include <wx/bitmap.h>
#include <wx/image.h>

#include "app/views/BitmapBuilder.h"

// One shrink; defined in the .cpp.
struct ShrinkJob;

class ImageShrinker {
public:
    ImageShrinker();
    // Waits for a running shrink (at most one scaling pass).
    ~ImageShrinker();

    ImageShrinker(const ImageShrinker &) = delete;
    ImageShrinker &operator=(const ImageShrinker &) = delete;

    // Asks for source shrunk to w x h. The shrinker keeps a reference to
    // source; its pixels must not change while it is used (wxImage copies
    // on write, so a caller that edits its own copy is safe). A request for
    // what is already wanted does nothing. While a shrink runs, a newer
    // request waits for it and replaces any request waiting before it, so
    // at most one worker thread exists.
    void request(const wxImage &source, int w, int h);

    // Moves the work on: collects a finished shrink, starts the waiting
    // request, converts rows of the shrunk image for about budgetMs.
    // Returns true when a new bitmap for the wanted request became ready
    // during this call.
    bool step(double budgetMs);

    // True while a request has not yet become a bitmap.
    bool busy() const;

    // The newest finished bitmap (may be for an older request or invalid).
    const wxBitmap &bitmap() const { return m_bitmap; }
    // Whether bitmap() shows source at w x h.
    bool holds(const wxImage &source, int w, int h) const;

    // Forgets the wanted request and the finished bitmap; a running shrink
    // ends on its own and its result is dropped.
    void clear();

private:
    void startJob();

    std::unique_ptr<ShrinkJob> m_running;  // the worker's job, or null
    wxImage m_wanted;                      // the newest request's source
    int m_wantedW = 0, m_wantedH = 0;
    bool m_wantedQueued = false;           // requested, not yet running or done
    BitmapBuilder m_builder;               // the finished shrink, band by band
    bool m_building = false;               // m_builder holds the wanted request
    wxBitmap m_bitmap;                     // the newest bitmap shown
    wxImage m_bitmapSource;                // what m_bitmap was shrunk from
    int m_bitmapW = 0, m_bitmapH = 0;
};

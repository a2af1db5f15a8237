// SPDX-License-Identifier: GPL-3.0-or-later
// Opening images: a request names one file or several candidates; the
// loader decodes them off the GUI thread, the first that loads becomes a
// bitmap a band of rows per tick, and the frame takes it once complete. A
// newer request replaces one still loading. The status line says what is
// loading, and which file was refused and why. GUI thread only.
#pragma once

#include <memory>

#include <wx/arrstr.h>
#include <wx/bitmap.h>
#include <wx/string.h>

#include "app/ImageLoader.h"
#include "app/views/BitmapBuilder.h"

class StatusLine;

// An image loaded and made into a bitmap, ready to show.
struct OpenedImage {
    wxString path;
    std::unique_ptr<LoadedImage> loaded;  // the pixels, and the engine's copy
    wxBitmap bitmap;
};

class ImageOpener {
public:
    // busyAfterRefusal: whether the busy sign stays on when a request is
    // refused (a run is still under way).
    ImageOpener(StatusLine &status, std::function<bool()> busyAfterRefusal);
    ImageOpener(const ImageOpener &) = delete;
    ImageOpener &operator=(const ImageOpener &) = delete;

    // The image at path.
    void openFile(const wxString &path);
    // The program's arguments: the first file opens, the status line names
    // the others, which are not opened.
    void openArguments(const wxArrayString &paths);
    // Dropped files: the first of them that loads opens.
    void openFirstThatLoads(const wxArrayString &paths);

    // True from a request until its image is taken or refused.
    bool loading() const { return !m_candidates.empty(); }
    // One tick: takes the loader's answer and builds a band of the bitmap.
    // True when an image is complete: take() it.
    bool poll(double budgetMs);
    OpenedImage take();

private:
    // Starts loading the first candidate that loads; note stays in the
    // status line until the next request.
    void request(const wxArrayString &candidates, const wxString &note);
    // The loader's answer: refuse it, or start its bitmap.
    void receive(std::unique_ptr<LoadedImage> loaded);

    StatusLine &m_status;
    std::function<bool()> m_busyAfterRefusal;
    ImageLoader m_loader;                    // decodes opened images off the GUI thread
    wxArrayString m_candidates;              // the request loading now; empty when none
    std::unique_ptr<LoadedImage> m_arrived;  // loaded, its bitmap being built
    BitmapBuilder m_builder;                 // the arrived image's bitmap, a band per tick
};

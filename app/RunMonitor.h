// SPDX-License-Identifier: GPL-3.0-or-later
// The run monitor: on the frame's 10 ms timer it takes what the engine
// left in the mailbox, turns the newest preview into a bitmap a band per
// tick, hands the result to the Result page once its bitmap is there, and
// follows the engine's states in the status line, the gauge and the view
// pages. Stop (the button or Esc) ends the run under way. It knows which
// settings the result on the Result page traces, so a save can wait for
// the result of the settings shown. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/image.h>

#include "app/ResultNumbers.h"
#include "app/views/BitmapBuilder.h"
#include "records/TraceData.h"

class EngineLink;
class SaveCommands;
class StatusLine;
class wxImagePanel;
class wxNotebook;
class wxSVGPanel;

class RunMonitor {
public:
    // receiver is the window the mailbox delivers to; views is the
    // notebook of the three view pages; source is the opened
    // image, whose size the previews and results stand for; loading tells
    // whether an image is being opened (the busy sign stays for it).
    RunMonitor(const void *receiver, EngineLink &engine, StatusLine &status, wxNotebook *views,
               wxImagePanel *preProcess, wxSVGPanel *result, const wxImage &source,
               std::function<bool()> loading);
    RunMonitor(const RunMonitor &) = delete;
    RunMonitor &operator=(const RunMonitor &) = delete;

    // The save commands whose waiting save the monitor finishes or drops.
    void setSaves(SaveCommands *saves) { m_saves = saves; }

    // One tick: takes the mailbox and shows what arrived.
    void tick();
    // A control change or a new image went to the engine.
    void changeSent()
    {
        m_stopped = false;
        m_failed = false;
    }
    // A new image went to the engine: what the views held belongs to the
    // one before. visible: the image is more than blank paper.
    void newImage(bool visible);

    // Stop: ends the run under way, keeps the last complete result and
    // says "Stopped". A save waiting for the run is dropped only when the
    // user confirms it, and the status line names it.
    void stop();
    // Esc, when nothing else took it: stops a run or a waiting save. False
    // when there was none.
    bool escape();

    // Between the engine's states 1 and 4.
    bool running() const { return m_engineRunning; }
    // Stopped by the user; the next change clears it.
    bool stopped() const { return m_stopped; }
    // After a stop, traces the settings shown again (a save waits for them).
    void resumeAfterStop();
    // The result on the Result page traces the settings the controls show
    // now, at full size.
    bool resultIsCurrent() const;
    // The Result page shows the reduced copy's answer to the settings shown,
    // and the full-size run of them is under way.
    bool previewOfCurrentShown() const;
    // The size the previews and results stand for: the opened image's.
    wxSize pictureSize() const;

    // Measures the result on the Result page again for the status bar
    // (the SVG precision changed); the numbers show a few ticks later.
    void measureResult();
    // Overlay on the Result page: source (the opened image's bitmap, which
    // must outlive its use) goes under the result instead of the newest
    // preview; null puts the preview back.
    void setOverlaySource(const wxBitmap *source);

    // The newest preview and its bitmap, shown on "PreProcess" and under
    // "Result".
    const wxBitmap &preprocessedBitmap() const { return m_bmpPreprocessed; }
    uint64_t shownSerial() const { return m_shownSerial; }
    bool shownProxy() const { return m_shownProxy; }

private:
    // Shows one process state: status text, busy sign, view page.
    void showProcessState(int32_t state);
    // The run of the settings shown failed: says why and ends it.
    void showFailure(const std::string &why);
    // Gives the Result page its raster picture for a result of picture
    // size: the newest preview, or the opened image under an overlay.
    void showResultUnderlay(const wxSize &picture);

    const void *m_receiver;
    EngineLink &m_engine;
    StatusLine &m_status;
    SaveCommands *m_saves = nullptr;
    wxNotebook *m_views;
    wxImagePanel *m_viewPreProcess;
    wxSVGPanel *m_viewResult;
    const wxImage &m_source;
    std::function<bool()> m_loading;

    wxImage m_imgPreprocessed;       // the newest preview
    wxBitmap m_bmpPreprocessed;      // ...as shown
    BitmapBuilder m_previewBuilder;  // the newest preview, a band per tick
    std::vector<TraceResult> m_heldResult;  // waits for its preview's bitmap
    uint64_t m_heldSerial = 0;   // the engine's request serial m_heldResult traces
    uint64_t m_shownSerial = 0;  // ...and the result on the Result page
    bool m_heldProxy = false;    // m_heldResult was traced on the image's reduced copy
    bool m_shownProxy = false;   // ...and the result on the Result page: never saved
    bool m_engineRunning = false;       // between the engine's states 1 and 4
    bool m_stopped = false;             // stopped by the user; cleared by the next change
    bool m_failed = false;              // the run of the settings shown failed; the same
    bool m_sourceVisible = false;       // the opened image is more than blank paper
    bool m_resultFoundNothing = false;  // the newest result has no paths for a visible image
    wxString m_runNotice;  // what the run of the settings shown could not do, and why
    ResultNumbers m_numbers;             // measures the result on the Result page
    const wxBitmap *m_overlaySource = nullptr;  // not owned; set while the overlay is on
};

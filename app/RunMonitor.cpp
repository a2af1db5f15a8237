// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/RunMonitor.h"

#include <algorithm>

#include <wx/event.h>
#include <wx/notebook.h>
#include <wx/toplevel.h>

#include "app/Dialogs.h"
#include "app/EngineLink.h"
#include "app/EngineMailbox.h"
#include "app/SaveCommands.h"
#include "app/StatusLine.h"
#include "app/views/wxImagePanel.h"
#include "app/views/wxSVGPanel.h"
#include "engine/trace.h"

namespace {

const wxString kStatusIndent(' ', 11);

// GUI time per 10 ms tick spent turning a preview into a bitmap; the view
// panels' own conversions may run in the same pass of the event loop.
const double kConversionBudgetMs = 5.0;

}  // namespace

RunMonitor::RunMonitor(const void *receiver, EngineLink &engine, StatusLine &status,
                       wxNotebook *views, wxImagePanel *preProcess, wxSVGPanel *result,
                       const wxImage &source, std::function<bool()> loading)
    : m_receiver(receiver), m_engine(engine), m_status(status), m_views(views), m_viewPreProcess(preProcess),
      m_viewResult(result), m_source(source), m_loading(std::move(loading))
{
}

void RunMonitor::newImage(bool visible)
{
    dropPendingResult(m_receiver);
    m_heldResult.clear();
    m_numbers.measure(nullptr, 0, 0, 0);
    m_sourceVisible = visible;
    m_shownSerial = 0;
    m_shownProxy = false;
    changeSent();
}

void RunMonitor::tick()
{
    // Take the mailbox's contents and work on them after, so the engine's
    // threads never wait for the panels.
    MailboxContents mail;
    takeMailbox(m_receiver, &mail);
    std::vector<wxImage *> &previews = mail.previews;
    std::vector<TraceResult> &result = mail.result;
    const std::vector<int32_t> &states = mail.states;

    // A full-size preview becomes a bitmap a band of rows per tick; the
    // result that follows it waits until its bitmap is there.
    if (!previews.empty()) {
        m_previewBuilder.start(*previews.back());
        for (wxImage *image : previews)
            delete image;
    }
    if (!result.empty()) {
        m_heldResult.swap(result);
        m_heldSerial = mail.resultSerial;
        m_heldProxy = mail.resultIsProxy;
        m_resultFoundNothing = countPaths(m_heldResult) == 0 && m_sourceVisible;
    }
    if (m_previewBuilder.busy() && m_previewBuilder.step(kConversionBudgetMs)) {
        m_imgPreprocessed = m_previewBuilder.image();
        m_bmpPreprocessed = m_previewBuilder.bitmap();
        // With the pixels, the views shrink the preview off the GUI thread.
        // A reduced copy's preview is stretched over the image's size.
        m_viewPreProcess->setBitmap(&m_bmpPreprocessed, false, m_imgPreprocessed, pictureSize());
    }
    if (!m_heldResult.empty() && !m_previewBuilder.busy()) {
        const wxSize picture = m_bmpPreprocessed.IsOk() ? pictureSize() : wxSize(0, 0);
        showResultUnderlay(picture);
        // Moved, not copied: thousands of paths would cost the GUI thread.
        m_viewResult->setVectorInfo(std::move(m_heldResult), picture.x, picture.y);
        m_heldResult.clear();
        measureResult();
        m_shownSerial = m_heldSerial;
        m_shownProxy = m_heldProxy;
        m_saves->updateCommands();
        if (previewOfCurrentShown() && !m_stopped) {
            if (!m_status.noticeShown())
                m_status.set(kStatusIndent + wxString(L"Preview \u2014 full resolution in progress"));
            if (m_views->GetSelection() <= 1)
                m_views->SetSelection(2);
        }
    }
    // Said with the run's end. A run that starts has said nothing yet; its
    // states may all arrive within one tick.
    if (std::find(states.begin(), states.end(), int32_t(RunState::Preprocessing)) != states.end())
        m_runNotice.clear();
    if (!mail.notice.empty() && mail.noticeSerial == m_engine.requestSerial())
        m_runNotice = wxString::FromUTF8(mail.notice.c_str());
    std::string numbers;
    if (m_numbers.take(&numbers))
        m_status.setNumbers(wxString::FromUTF8(numbers.c_str()));
    if (!states.empty())
        showProcessState(states.back());
    if (!mail.failure.empty() && mail.failureSerial == m_engine.requestSerial() && !m_stopped)
        showFailure(mail.failure);
    if (mail.hasProgress && m_engineRunning && !m_stopped)
        m_status.showProgress(mail.progress);
    if (m_saves->waiting() && m_heldResult.empty()) {
        if (resultIsCurrent()) {
            m_saves->finishWaiting(m_engineRunning ? wxString() : m_status.text());
        } else if (mail.lastRunState.state == int32_t(RunState::Vectorized) &&
                   mail.lastRunState.serial == m_engine.requestSerial()) {
            // The run of the settings shown ended without a result.
            m_saves->dropWaiting();
            m_status.showRunControls(false);
            m_status.notice(m_status.text() + "   Not saved: the current settings gave no result.");
        }
    }
}

void RunMonitor::showFailure(const std::string &why)
{
    // The run ends here; the result of an earlier run stays on the Result
    // page, and a save waiting for this one is not made.
    m_failed = true;
    m_engineRunning = false;
    const bool dropped = m_saves->dropWaiting();
    m_status.showRunControls(false);
    m_status.showBusySign(m_loading());
    m_status.notice(kStatusIndent + "Tracing failed: " + wxString::FromUTF8(why.c_str()) +
                    (dropped ? "   Not saved." : ""));
}

void RunMonitor::showProcessState(int32_t state)
{
    // After Stop, what the stopped run still reports is not shown; the next
    // change starts a run of its own. A failed run's closing state adds
    // nothing to its failure.
    if (m_stopped || m_failed)
        return;
    const int page = m_views->GetSelection();
    switch (state) {
    case 1:
        // A save waiting for this run keeps its notice; a preview of the
        // settings shown keeps its line until the full result replaces it.
        m_status.setNoticeShown(m_saves->waiting());
        if (!previewOfCurrentShown())
            m_status.set(kStatusIndent + "Preprocessing..." +
                         (m_status.noticeShown() ? "   " + m_status.noticeText() : wxString()));
        m_engineRunning = true;
        m_status.showBusySign(true);
        m_status.showRunControls(true);
        break;
    case 2:
        if (!m_status.noticeShown() && !previewOfCurrentShown())
            m_status.set(kStatusIndent + "Preprocess completed.");
        if (page <= 0)
            m_views->SetSelection(1);
        break;
    case 3:
        if (!m_status.noticeShown() && !previewOfCurrentShown())
            m_status.set(kStatusIndent + "Vectorizing...");
        break;
    case 4: {
        // Said even when a notice stands (a save made meanwhile): the notice
        // follows it.
        wxString done = kStatusIndent + (m_resultFoundNothing
                                             ? "Image vectorization completed: no paths found."
                                             : "Image vectorization completed.");
        if (!m_runNotice.empty())
            done += "   " + m_runNotice;
        m_status.set(m_status.noticeShown() && !m_saves->waiting()
                         ? done + "   " + m_status.noticeText()
                         : done);
        m_engineRunning = false;
        m_status.showRunControls(m_saves->waiting());
        // An image may be loading meanwhile.
        m_status.showBusySign(m_loading());
        if (page <= 1)
            m_views->SetSelection(2);
        break;
    }
    default:
        break;
    }
}

bool RunMonitor::escape()
{
    if (!m_engineRunning && !m_saves->waiting())
        return false;
    stop();
    return true;
}

void RunMonitor::stop()
{
    // A save waiting for this run is dropped only when the user says so.
    const bool saveWaiting = m_saves->waiting();
    const wxString name = m_saves->waitingName();
    if (saveWaiting &&
        !askQuestion(wxGetTopLevelParent(m_views),
                     name + " is not saved yet: it waits for this run.\n\nStop tracing and "
                            "leave it unsaved?",
                     "Stop, do not save", "Keep tracing"))
        return;
    m_engine.stop();
    m_stopped = true;
    m_engineRunning = false;
    m_saves->dropWaiting();
    m_status.showRunControls(false);
    m_status.showBusySign(m_loading());
    // The last complete result stays on the Result page.
    m_status.set(kStatusIndent + (saveWaiting ? "Stopped: " + name + " not saved." : "Stopped"));
    m_status.setNoticeShown(false);
}

void RunMonitor::resumeAfterStop()
{
    if (!m_stopped)
        return;
    m_stopped = false;
    m_engine.retrace();
}

void RunMonitor::measureResult()
{
    const wxSize picture = m_viewResult->pictureSize();
    m_numbers.measure(m_viewResult->sharedResult(), picture.x, picture.y,
                      m_saves != nullptr ? m_saves->svgPrecision() : 0);
}

void RunMonitor::setOverlaySource(const wxBitmap *source)
{
    m_overlaySource = source;
    if (!m_viewResult->getResult().empty())
        showResultUnderlay(m_viewResult->pictureSize());
}

void RunMonitor::showResultUnderlay(const wxSize &picture)
{
    if (m_overlaySource != nullptr && m_overlaySource->IsOk() && m_source.IsOk())
        m_viewResult->setBitmap(const_cast<wxBitmap *>(m_overlaySource), false, m_source, picture);
    else
        m_viewResult->setBitmap(&m_bmpPreprocessed, false, m_imgPreprocessed, picture);
}

bool RunMonitor::resultIsCurrent() const
{
    // A reduced copy's answer is never written: the save waits for the
    // full-size result.
    return m_heldResult.empty() && !m_viewResult->getResult().empty() && !m_shownProxy &&
           m_shownSerial == m_engine.requestSerial();
}

bool RunMonitor::previewOfCurrentShown() const
{
    return m_heldResult.empty() && m_shownProxy && !m_viewResult->getResult().empty() &&
           m_shownSerial == m_engine.requestSerial();
}

wxSize RunMonitor::pictureSize() const
{
    if (m_source.IsOk())
        return m_source.GetSize();
    return m_bmpPreprocessed.IsOk() ? m_bmpPreprocessed.GetSize() : wxSize(0, 0);
}

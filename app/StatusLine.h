// SPDX-License-Identifier: GPL-3.0-or-later
// The frame's status bar: one line of text, a note after it about files not
// opened, the numbers of the result on the Result page, the busy sign, and
// while a run is under way its stage, a gauge and the Stop button at the
// bar's right end. A line too long for the room
// ends in an ellipsis and shows whole as the bar's tooltip. GUI thread only.
#pragma once

#include <wx/string.h>

#include "engine/trace.h"

class wxActivityIndicator;
class wxButton;
class wxFrame;
class wxGauge;
class wxSizeEvent;
class wxStaticText;
class wxStatusBar;

class StatusLine {
public:
    // Creates the frame's status bar and its children; Stop is the wxID_STOP
    // button, whose clicks the frame routes.
    explicit StatusLine(wxFrame *frame);
    StatusLine(const StatusLine &) = delete;
    StatusLine &operator=(const StatusLine &) = delete;

    // Writes the line: text, then the note on files not opened.
    void set(const wxString &text);
    // The line as set, before it is shortened to fit.
    const wxString &text() const { return m_full; }
    // Named after the line until the next open request; empty for none.
    void setNote(const wxString &note) { m_note = note; }

    // A message about the user's own action (loading, a failed open, a
    // save): the engine's reports of the run under way leave it standing,
    // the next run's start replaces it.
    void notice(const wxString &text);
    bool noticeShown() const { return m_noticeShown; }
    void setNoticeShown(bool shown) { m_noticeShown = shown; }
    // The notice's own words, repeated after the run's last report.
    const wxString &noticeText() const { return m_noticeText; }
    void setNoticeText(const wxString &text) { m_noticeText = text; }

    void showBusySign(bool busy);
    // The stage, the gauge and Stop: shown while running.
    void showRunControls(bool running);
    // The stage under way and how far it is.
    void showProgress(const RunReport &report);
    // The result's numbers, right of the line; empty hides them.
    void setNumbers(const wxString &numbers);

    wxStatusBar *bar() const { return m_bar; }
    wxActivityIndicator *busySign() const { return m_busySign; }
    wxStaticText *progressLabel() const { return m_progressLabel; }
    wxGauge *progressGauge() const { return m_progressGauge; }
    wxButton *stopButton() const { return m_stopButton; }
    wxStaticText *numbers() const { return m_numbers; }

private:
    void onSize(wxSizeEvent &event);
    // Places the busy sign, the progress and Stop at the bar's end.
    void layout();
    // Shows m_full in the room the bar has now.
    void fit();

    wxStatusBar *m_bar = nullptr;
    wxActivityIndicator *m_busySign = nullptr;
    wxStaticText *m_progressLabel = nullptr;  // the stage and its percentage
    wxGauge *m_progressGauge = nullptr;
    wxButton *m_stopButton = nullptr;
    wxStaticText *m_numbers = nullptr;        // the result's layers, paths, nodes, SVG size
    wxString m_full;               // the line as set, before it is fitted
    wxString m_note;               // files not opened, named after the line
    bool m_noticeShown = false;    // the line holds a notice
    wxString m_noticeText;         // ...this one
};

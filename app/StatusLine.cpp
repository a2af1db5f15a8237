// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StatusLine.h"

#include <algorithm>

#include <wx/activityindicator.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>

// Builds the status bar with its child controls and keeps one line of text fitted to the room they
// leave. The whole line is stored in m_full and the bar gets a copy cut to size, so it can be
// fitted again whenever the room changes. A new text needs only fit; a resize, new numbers or a
// change of the run controls goes through layout, which places the children from the right and
// then calls fit.
StatusLine::StatusLine(wxFrame *frame)
{
    m_bar = frame->CreateStatusBar(1, wxSTB_SIZEGRIP, wxID_ANY);
    m_busySign = new wxActivityIndicator(m_bar, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0,
                                         "activityindicator");
    m_busySign->Hide();
    // The run under way: its stage, a gauge and Stop, shown while it runs.
    m_progressLabel = new wxStaticText(m_bar, wxID_ANY, wxString());
    // The range of 1000 matches the permille that showProgress sets.
    m_progressGauge = new wxGauge(m_bar, wxID_ANY, 1000, wxDefaultPosition,
                                  wxSize(frame->FromDIP(120), -1), wxGA_HORIZONTAL | wxGA_SMOOTH);
    m_stopButton =
        new wxButton(m_bar, wxID_STOP, "Stop", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    m_stopButton->SetToolTip("Stop tracing (Esc)");
    m_numbers = new wxStaticText(m_bar, wxID_ANY, wxString());
    m_numbers->SetToolTip("The result on the Result page: its layers, paths and nodes, and the "
                          "size of the SVG it would write at the chosen precision");
    m_numbers->Hide();
    // A new button counts as shown, so this call gets past the early return, hides the run
    // controls and does the first layout. It comes after all children are made because layout and
    // fit use them.
    showRunControls(false);
    m_bar->Bind(wxEVT_SIZE, &StatusLine::onSize, this);
}

void StatusLine::set(const wxString &text)
{
    // A note given to setNote appears only from the next set on, as in "text   (note)".
    m_full = m_note.empty() ? text : text + "   (" + m_note + ")";
    fit();
}

void StatusLine::notice(const wxString &text)
{
    set(text);
    // A plain set leaves this flag as it was; setNoticeShown is what clears it.
    m_noticeShown = true;
    m_noticeText = text;
}

void StatusLine::fit()
{
    // A line longer than the room left of the busy sign ends in an
    // ellipsis; the whole of it is the status bar's tooltip.
    int room = m_bar->GetClientSize().x - m_busySign->GetBestSize().x - 40;
    if (m_stopButton->IsShown())
        room = m_progressLabel->GetPosition().x - 8;
    // The numbers lie left of the run's controls, so this check comes last and its limit wins.
    if (m_numbers->IsShown())
        room = m_numbers->GetPosition().x - 12;
    wxClientDC dc(m_bar);
    dc.SetFont(m_bar->GetFont());
    const wxString shown =
        room > 0 ? wxControl::Ellipsize(m_full, dc, wxELLIPSIZE_END, room) : m_full;
    m_bar->SetStatusText(shown, 0);
    m_bar->SetToolTip(shown == m_full ? wxString() : m_full);
}

void StatusLine::showBusySign(bool busy)
{
    if (busy) {
        m_busySign->Start();
        m_busySign->Show();
    } else {
        m_busySign->Stop();
        m_busySign->Hide();
    }
}

void StatusLine::onSize(wxSizeEvent &event)
{
    layout();
    event.Skip();
}

void StatusLine::layout()
{
    // From the right: the busy sign, Stop, the gauge, the stage's name.
    const wxSize bar = m_bar->GetClientSize();
    const wxSize sign = m_busySign->GetBestSize();
    // With a bar 1000 wide, a sign of 16, a Stop of 50 and no DPI scaling, the sign lands at 960,
    // Stop at 904, the gauge at 778 and the label at 622. Numbers 200 wide then start at 410, or
    // at 748 while the run controls are hidden.
    int x = bar.x - sign.x - 24;
    m_busySign->SetSize(x, (bar.y - sign.y) / 2, sign.x, sign.y);
    const wxSize stop = m_stopButton->GetBestSize();
    const int stopH = std::min(stop.y, bar.y);
    x -= stop.x + 6;
    m_stopButton->SetSize(x, (bar.y - stopH) / 2, stop.x, stopH);
    const int gaugeW = m_bar->FromDIP(120), gaugeH = std::min(m_bar->FromDIP(14), bar.y);
    x -= gaugeW + 6;
    m_progressGauge->SetSize(x, (bar.y - gaugeH) / 2, gaugeW, gaugeH);
    const int labelW = m_bar->FromDIP(150);
    const wxSize label = m_progressLabel->GetBestSize();
    x -= labelW + 6;
    m_progressLabel->SetSize(x, (bar.y - label.y) / 2, labelW, label.y);
    // The numbers: left of the run's controls while they show, else next
    // to the busy sign.
    if (!m_stopButton->IsShown())
        x = bar.x - sign.x - 24;
    const wxSize numbers = m_numbers->GetBestSize();
    x -= numbers.x + 12;
    m_numbers->SetSize(x, (bar.y - numbers.y) / 2, numbers.x, numbers.y);
    fit();
}

void StatusLine::setNumbers(const wxString &numbers)
{
    if (m_numbers->GetLabel() == numbers && m_numbers->IsShown() == !numbers.empty())
        return;
    m_numbers->SetLabel(numbers);
    m_numbers->Show(!numbers.empty());
    layout();
}

void StatusLine::showRunControls(bool running)
{
    if (m_stopButton->IsShown() == running)
        return;
    // Cleared on hiding, so the next run does not open with the last one's stage and gauge.
    if (!running) {
        m_progressLabel->SetLabel(wxString());
        m_progressGauge->SetValue(0);
    }
    m_progressLabel->Show(running);
    m_progressGauge->Show(running);
    m_stopButton->Show(running);
    layout();
}

void StatusLine::showProgress(const RunReport &report)
{
    // Without a stage or a total the last progress stays up, and the division below never meets
    // zero.
    if (report.step == nullptr || report.total <= 0)
        return;
    // 1000LL makes the product 64 bits wide, and min holds the result to 1000 when done passes
    // total. 37 of 150 gives 246: the gauge stands at 246 and the label says 24%.
    const int permille =
        static_cast<int>(1000LL * std::min(report.done, report.total) / report.total);
    const wxString label =
        wxString::Format("%s %d%%", wxString::FromUTF8(report.step), permille / 10);
    // Each setter repaints; the timer calls this every 10 ms.
    if (m_progressLabel->GetLabel() != label)
        m_progressLabel->SetLabel(label);
    if (m_progressGauge->GetValue() != permille)
        m_progressGauge->SetValue(permille);
}

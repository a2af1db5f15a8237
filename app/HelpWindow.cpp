// SPDX-License-Identifier: GPL-3.0-or-later
// The guide's window; see HelpWindow.h.
#include "app/HelpWindow.h"

#include <wx/accel.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/html/htmlwin.h>
#include <wx/log.h>

const char kHelpWindowName[] = "quillmarkHelp";

wxFrame *showHelpWindow(wxWindow *parent, const wxString &path)
{
    wxFrame *frame = nullptr;
    if (parent != nullptr)
        frame = wxDynamicCast(wxWindow::FindWindowByName(kHelpWindowName, parent), wxFrame);
    const bool fresh = frame == nullptr;
    if (fresh) {
        frame = new wxFrame(parent, wxID_ANY, "Help", wxDefaultPosition, wxSize(720, 640),
                            wxDEFAULT_FRAME_STYLE, kHelpWindowName);
        // Esc and Ctrl+W close the guide, as they close other reading windows.
        wxAcceleratorEntry keys[2];
        keys[0].Set(wxACCEL_NORMAL, WXK_ESCAPE, wxID_CLOSE);
        keys[1].Set(wxACCEL_CTRL, 'W', wxID_CLOSE);
        frame->SetAcceleratorTable(wxAcceleratorTable(2, keys));
        frame->Bind(wxEVT_MENU, [frame](wxCommandEvent &) { frame->Close(); }, wxID_CLOSE);
    }
    wxHtmlWindow *html = wxDynamicCast(frame->FindWindowByName("helpPage", frame), wxHtmlWindow);
    if (html == nullptr) {
        html = new wxHtmlWindow(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxHW_DEFAULT_STYLE, "helpPage");
        // The frame's title follows the page's <title>.
        html->SetRelatedFrame(frame, "%s");
    }
    bool loaded = false;
    {
        wxLogNull quiet;  // a missing page is reported by the return value
        loaded = html->LoadFile(wxFileName(path));
    }
    if (!loaded) {
        if (fresh)
            frame->Destroy();
        return nullptr;
    }
    frame->Show();
    frame->Raise();
    return frame;
}

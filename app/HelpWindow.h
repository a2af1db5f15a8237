// SPDX-License-Identifier: GPL-3.0-or-later
// The user guide in a window of the program's own, drawn by the toolkit's
// HTML view, so help needs no browser. GUI thread only.
#pragma once

#include <wx/string.h>

class wxFrame;
class wxWindow;

// Window name of the guide's frame, to find it again.
extern const char kHelpWindowName[];

// Shows the page at path (a local HTML file) in the guide's frame, a child
// of parent titled with the page's title. An open guide frame is reused
// and raised. Returns the frame, or null when the page cannot be loaded
// (no frame is left behind then).
wxFrame *showHelpWindow(wxWindow *parent, const wxString &path);

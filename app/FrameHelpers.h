// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the main window that hold no window state: where the user
// guide is, and how large the frame is on a given screen.
#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

class wxWindow;

// The user guide page shipped with the program: beside the installed
// executable, else the one the build made. Empty when neither exists.
wxString userGuidePath();

// Frame size for a screen of dpi dots per inch and a display scale factor:
// width and height times dpi / 96, then times the scale factor, each product
// truncated to an integer.
wxSize scaleFrameSizeForScreen(const wxSize &size, int dpi, double scaleFactor);

// size, cut to the client area of the display that shows window: a window
// larger than the screen would hide its own controls.
wxSize fitToDisplay(wxWindow *window, const wxSize &size);

// The horizontal dots per inch of the screen.
int screenDpiX();

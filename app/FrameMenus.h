// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's menu bar (File, Edit, View, Help) and the command ids
// its items and the "Output" popup send to the frame. GUI thread only.
#pragma once

#include "records/TraceSettings.h"

class wxKeyEvent;
class wxMenu;
class wxMenuBar;

// Command ids of the menus and the "Output" popup menu; the SVG precision
// N is ID_SVG_PRECISION + N.
enum {
    ID_OUTPUT_SVG = 101,
    ID_OUTPUT_PDF = 102,
    ID_OUTPUT_DXF = 103,
    ID_SVG_PRECISION = 110,
    ID_SVG_PRECISION_LAST = ID_SVG_PRECISION + settings::kSvgPrecision.hi,
    ID_IMPORT = 200,
    ID_RESET_DEFAULTS = 210,
    ID_VIEW_ORIGINAL = 220,  // the view pages, in page order
    ID_VIEW_PREPROCESS = 221,
    ID_VIEW_RESULT = 222,
};

struct FrameMenus {
    wxMenuBar *bar = nullptr;
    wxMenu *file = nullptr;
    wxMenu *edit = nullptr;
    wxMenu *view = nullptr;
    wxMenu *help = nullptr;
};

// The menu bar with its four menus, not yet attached to a frame.
FrameMenus buildFrameMenus();

// The command of the enabled menu item whose accelerator (or extra
// accelerator) is the key pressed, or wxID_NONE. Shift does not count for
// a key that is no letter: Ctrl++ is Shift and = on many keyboards.
int menuCommandForKey(wxMenuBar *bar, const wxKeyEvent &event);

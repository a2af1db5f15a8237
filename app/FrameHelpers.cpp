// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FrameHelpers.h"

#include <algorithm>

#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

// Locates the user guide on disk and works out frame sizes from the screen's density and usable
// area. The functions share no state and depend on no order among themselves.
wxString userGuidePath()
{
    wxFileName installed(wxStandardPaths::Get().GetExecutablePath());
    installed = wxFileName(installed.GetPath(wxPATH_GET_SEPARATOR) + QM_GUIDE_INSTALL_RELPATH);
    // Folds any dot segments of the joined path, so the caller gets a plain absolute path.
    installed.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    if (installed.FileExists())
        return installed.GetFullPath();
    // Run from the build tree.
    if (wxFileName::FileExists(QM_GUIDE_SOURCE_PATH))
        return QM_GUIDE_SOURCE_PATH;
    return wxString();
}

wxSize scaleFrameSizeForScreen(const wxSize &size, int dpi, double scaleFactor)
{
    // Cutting to integers twice can lose a pixel: a width of 103 at 120 dpi gives 128.75, cut to
    // 128, and a scale of 1.5 makes that 192, where one cut at the end would give 193.
    wxSize scaled(static_cast<int>(size.x * dpi / 96.0), static_cast<int>(size.y * dpi / 96.0));
    return wxSize(static_cast<int>(scaled.x * scaleFactor),
                  static_cast<int>(scaled.y * scaleFactor));
}

wxSize fitToDisplay(wxWindow *window, const wxSize &size)
{
    int display = wxDisplay::GetFromWindow(window);
    // A window that is on no display is measured against the first one.
    if (display == wxNOT_FOUND)
        display = 0;
    const wxRect area = wxDisplay(static_cast<unsigned>(display)).GetClientArea();
    // An empty area would shrink the frame to nothing, so the size is left uncut.
    if (area.width <= 0 || area.height <= 0)
        return size;
    return wxSize(std::min(size.x, area.width), std::min(size.y, area.height));
}

int screenDpiX()
{
    return wxScreenDC().GetPPI().x;
}

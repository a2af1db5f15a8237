// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry: quiet toolkit diagnostics, then the toolkit's own entry.
#include <wx/app.h>
#include <wx/log.h>

#include "app/MyApp.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char **argv)
{
    const int answered = answerWithoutWindow(argc, argv, stdout);
    if (answered >= 0)
        return answered;
    wxDisableAsserts();
    wxLog::SetLogLevel(wxLOG_Info);
    if (!wxApp::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "Quillmark Pro"))
        return 1;
    return leaveProgram(wxEntry(argc, argv));
}

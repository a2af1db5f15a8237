// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: registers the image formats, opens the one main
// window and in it the file named on the command line, if any.
#pragma once

#include <wx/app.h>
#include <wx/arrstr.h>

class MyApp : public wxApp {
public:
    bool OnInit() override;
};

// The files named on the command line (every argument after the program's
// name; the toolkit has taken its own options out), made absolute.
wxArrayString fileArguments(int argc, const wxCmdLineArgsArray &argv);

// The program's last step after the toolkit's entry returned rc. Waits a
// moment for the engine to stop; if a long tracing step still holds it,
// ends the process at once instead, so no engine thread runs while the
// program's static objects are destroyed and the exit never hangs.
int leaveProgram(int rc);

// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: registers the image formats, opens the one main
// window and in it the file named on the command line, if any.
#pragma once

#include <wx/app.h>
#include <wx/arrstr.h>

#include <cstdio>

class MyApp : public wxApp {
public:
    bool OnInit() override;
};

// The files named on the command line (every argument after the program's
// name but a first "--"; the toolkit has taken its own options out), made
// absolute.
wxArrayString fileArguments(int argc, const wxCmdLineArgsArray &argv);

// "--help" (or "-h") and "--version" before any "--" are answered on out
// without a window, or a display: returns the exit status then (0), or -1
// when the window is to open. Called before the toolkit starts.
int answerWithoutWindow(int argc, char **argv, FILE *out);

// The program's last step after the toolkit's entry returned rc. Waits a
// moment for the engine to stop; if a long tracing step still holds it,
// ends the process at once instead, so no engine thread runs while the
// program's static objects are destroyed and the exit never hangs.
int leaveProgram(int rc);

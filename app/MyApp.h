// The application object: registers the image formats and opens the one
// main window.
#pragma once

#include <wx/app.h>

class MyApp : public wxApp {
public:
    bool OnInit() override;
};

// The program's last step after the toolkit's entry returned rc. Waits a
// moment for the engine to stop; if a long tracing step still holds it,
// ends the process at once instead, so no engine thread runs while the
// program's static objects are destroyed and the exit never hangs.
int leaveProgram(int rc);

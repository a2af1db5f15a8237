// The application object: registers the image formats and opens the one
// main window.
#pragma once

#include <wx/app.h>

class MyApp : public wxApp {
public:
    bool OnInit() override;
};

#include "app/MyApp.h"

#include <unistd.h>

#include <cstdio>

#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/fs_mem.h>
#include <wx/image.h>

#include "app/MainFrame.h"

bool MyApp::OnInit()
{
    wxFileSystem::AddHandler(new wxMemoryFSHandler);
    wxFileSystem::AddHandler(new wxArchiveFSHandler);
    wxFileSystem::AddHandler(new wxArchiveFSHandler);

    // BMP is always there; the others are added here.
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxGIFHandler);
    wxImage::AddHandler(new wxXPMHandler);

    MainFrame *frame = new MainFrame(nullptr);
    frame->Show(true);
    return true;
}

int leaveProgram(int rc)
{
    if (waitForEngineShutdown(1000))
        return rc;
    fflush(nullptr);
    _exit(rc);
}

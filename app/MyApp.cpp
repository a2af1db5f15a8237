#include "app/MyApp.h"

#include <unistd.h>

#include <cstdio>

#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/fs_mem.h>
#include <wx/image.h>

#include "app/ImageLoad.h"
#include "app/MainFrame.h"

bool MyApp::OnInit()
{
    wxFileSystem::AddHandler(new wxMemoryFSHandler);
    wxFileSystem::AddHandler(new wxArchiveFSHandler);
    wxFileSystem::AddHandler(new wxArchiveFSHandler);

    registerImageHandlers();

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

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MyApp.h"

#include <unistd.h>

#include <cstdio>

#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/fs_mem.h>
#include <wx/image.h>

#include "imageio/ImageLoad.h"
#include "app/EngineMailbox.h"
#include "app/MainFrame.h"

wxArrayString fileArguments(int argc, const wxCmdLineArgsArray &argv)
{
    wxArrayString files;
    for (int i = 1; i < argc; ++i) {
        wxFileName name(argv[i]);
        name.MakeAbsolute();
        files.Add(name.GetFullPath());
    }
    return files;
}

bool MyApp::OnInit()
{
    wxFileSystem::AddHandler(new wxMemoryFSHandler);
    wxFileSystem::AddHandler(new wxArchiveFSHandler);
    wxFileSystem::AddHandler(new wxArchiveFSHandler);

    registerImageHandlers();

    MainFrame *frame = new MainFrame(nullptr);
    frame->Show(true);
    // "quillmark FILE...": FILE opens as if chosen in the open dialog.
    frame->openArguments(fileArguments(argc, argv));
    return true;
}

int leaveProgram(int rc)
{
    if (waitForEngineShutdown(1000))
        return rc;
    fflush(nullptr);
    _exit(rc);
}

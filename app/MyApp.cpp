// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MyApp.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/fs_mem.h>
#include <wx/image.h>

#include "imageio/ImageLoad.h"
#include "app/EngineMailbox.h"
#include "app/MainFrame.h"

// Handles the start and end of the windowed program. Help and version requests are answered as
// plain text, while start-up registers the file system and image handlers, then builds the main
// window and hands it the file arguments as absolute paths. Leaving first waits for the engine to
// shut down. Both argument scans begin at 1, past the program's name.
wxArrayString fileArguments(int argc, const wxCmdLineArgsArray &argv)
{
    wxArrayString files;
    bool afterDashes = false;
    for (int i = 1; i < argc; ++i) {
        // Only the first "--" is dropped: "-- -a.png --" yields two files, "-a.png" and "--".
        if (!afterDashes && argv[i] == "--") {
            afterDashes = true;
            continue;
        }
        wxFileName name(argv[i]);
        name.MakeAbsolute();
        files.Add(name.GetFullPath());
    }
    return files;
}

// Returns 0 once an answer is printed, or -1 if no argument asked for one; the first match wins.
int answerWithoutWindow(int argc, char **argv, FILE *out)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Past this point "--help" is a file's name.
        if (arg == "--")
            break;
        if (arg == "--help" || arg == "-h") {
            fputs("Usage: quillmark [FILE...]\n"
                  "\n"
                  "Opens the Quillmark Pro window, which traces raster images (PNG, JPEG, BMP,\n"
                  "GIF, XPM) into vector artwork and saves it as SVG, DXF or PDF. The first\n"
                  "FILE opens in it at once; the status line names any others, which are not\n"
                  "opened. A FILE after \"--\" may begin with a dash.\n"
                  "\n"
                  "  -h, --help     show this help\n"
                  "  --version      show the program's version\n"
                  "\n"
                  "The toolkit's own options (such as --display) are taken as well. To trace\n"
                  "without a window, use quillmark-trace (see quillmark-trace --help).\n",
                  out);
            return 0;
        }
        if (arg == "--version") {
            fprintf(out, "quillmark (Quillmark Pro) %s\n", QM_VERSION);
            return 0;
        }
    }
    return -1;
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
    // _exit runs no atexit handlers or static destructors and leaves stdio buffers unwritten, so
    // they are flushed by hand first.
    fflush(nullptr);
    _exit(rc);
}

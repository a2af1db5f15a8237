// SPDX-License-Identifier: GPL-3.0-or-later
// The program as a whole: start-up through MyApp with an image named on
// the command line, and closing the window
// while the engine works on a large image, in a process of its own so that
// its exit (threads, static objects) is part of what is checked.
#include "tests/app/gui_helpers.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <wx/filename.h>
#include <wx/statusbr.h>

#include "app/MyApp.h"

namespace {

long long monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The real application object, plus a timer that closes the window through
// its "Close" command as soon as the engine reports that it is working.
class CloseDuringRunApp : public MyApp {
public:
    bool OnInit() override
    {
        if (!MyApp::OnInit())
            return false;
        MainFrame *frame = dynamic_cast<MainFrame *>(GetTopWindow());
        printf("frame %s shown=%d title=%s\n", frame ? "made" : "missing",
               frame && frame->IsShown() ? 1 : 0, frame ? frame->GetTitle().utf8_str().data() : "");
        for (wxBitmapType type :
             {wxBITMAP_TYPE_PNG, wxBITMAP_TYPE_JPEG, wxBITMAP_TYPE_GIF, wxBITMAP_TYPE_XPM,
              wxBITMAP_TYPE_BMP})
            printf("handler %d %s\n", static_cast<int>(type),
                   wxImage::FindHandler(type) ? "yes" : "no");
        if (frame == nullptr)
            return false;
        frame->Bind(wxEVT_DESTROY, [](wxWindowDestroyEvent &event) {
            if (event.GetWindow() != nullptr && event.GetWindow()->IsTopLevel())
                printf("frame destroyed at %lld\n", monotonicMs());
            event.Skip();
        });
        // The image came as the program's argument.
        printf("loading %d\n", frame->isLoading() ? 1 : 0);
        fflush(stdout);
        m_frame = frame;
        m_poll.Bind(wxEVT_TIMER, &CloseDuringRunApp::poll, this);
        m_poll.Start(5);
        return true;
    }

    int OnExit() override
    {
        m_poll.Stop();
        printf("app exit at %lld\n", monotonicMs());
        fflush(stdout);
        return MyApp::OnExit();
    }

private:
    void poll(wxTimerEvent &)
    {
        const wxString status = m_frame->GetStatusBar()->GetStatusText(0).Strip(wxString::both);
        if (status != "Preprocessing..." && status != "Vectorizing...")
            return;
        m_poll.Stop();
        printf("closing during \"%s\" at %lld\n", status.utf8_str().data(), monotonicMs());
        fflush(stdout);
        wxCommandEvent close(wxEVT_MENU, wxID_CLOSE);
        m_frame->GetEventHandler()->ProcessEvent(close);
        printf("hidden=%d at %lld\n", m_frame->IsShown() ? 0 : 1, monotonicMs());
        fflush(stdout);
    }

    MainFrame *m_frame = nullptr;
    wxTimer m_poll;
};

std::string readAll(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

long long valueAfter(const std::string &text, const std::string &marker)
{
    const size_t at = text.find(marker);
    if (at == std::string::npos)
        return -1;
    return atoll(text.c_str() + at + marker.size());
}

}  // namespace

int runTestChild(const char *which, int argc, char **argv)
{
    if (std::string(which) != "close-during-run")
        return 2;
    wxApp::SetInstance(new CloseDuringRunApp());
    const int rc = wxEntry(argc, argv);
    printf("entry returned %d at %lld\n", rc, monotonicMs());
    fflush(stdout);
    return leaveProgram(rc);
}

TEST(Program, ClosingDuringARunOnALargeImageExitsCleanly)
{
    // 3000 x 2000: the preview stage runs long enough to be caught in it.
    const wxString image = writeTestPng("large.png", 3000, 2000, 21);
    const std::string log =
        wxString::Format("%s/qm-app-tests-%d/close.log", wxFileName::GetTempDir(), getpid())
            .ToStdString();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (freopen(log.c_str(), "w", stdout) == nullptr)
            _exit(3);
        setenv("QM_APP_TEST_CHILD", "close-during-run", 1);
        execl("/proc/self/exe", "app_gui_tests", image.utf8_str().data(),
              static_cast<char *>(nullptr));
        _exit(4);
    }

    // A hang at exit is the fault looked for; the bound only ends the test.
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < end)
        usleep(10000);
    const long long exitedAt = monotonicMs();
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the program did not exit; its log:\n" << readAll(log);
    }
    const std::string text = readAll(log);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << "\n" << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;

    EXPECT_NE(text.find("frame made shown=1 title=Quillmark Pro"), std::string::npos) << text;
    for (int type : {wxBITMAP_TYPE_PNG, wxBITMAP_TYPE_JPEG, wxBITMAP_TYPE_GIF, wxBITMAP_TYPE_XPM,
                     wxBITMAP_TYPE_BMP})
        EXPECT_NE(text.find(wxString::Format("handler %d yes", type).ToStdString()),
                  std::string::npos)
            << text;
    EXPECT_NE(text.find("loading 1"), std::string::npos) << text;
    const long long closing = valueAfter(text, "\" at ");
    ASSERT_GT(closing, 0) << "never saw the engine working:\n" << text;
    EXPECT_NE(text.find("hidden=1"), std::string::npos) << text;
    EXPECT_GT(valueAfter(text, "frame destroyed at "), 0) << text;
    EXPECT_GT(valueAfter(text, "app exit at "), 0) << text;
    EXPECT_NE(text.find("entry returned 0"), std::string::npos) << text;
    printf("close-to-exit: %lld ms (%s)\n", exitedAt - closing,
           text.substr(text.find("closing during")).c_str());
}

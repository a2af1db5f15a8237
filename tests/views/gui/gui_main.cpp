// Entry of the window tests: starts the toolkit on the X display (Xvfb in
// the test script) and runs the tests inside an active event loop. Listing
// the tests needs no display.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    // The arguments as given, before the test framework takes its own out.
    std::vector<char *> given(argv, argv + argc + 1);
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv)) {
        // Under a loaded virtual display a connection now and then fails;
        // a fresh start of this process gets a new one.
        const char *tries = getenv("QM_GUI_TEST_RESTARTS");
        const int done = tries != nullptr ? atoi(tries) : 0;
        if (done < 3) {
            fprintf(stderr, "cannot start the toolkit, starting once more\n");
            setenv("QM_GUI_TEST_RESTARTS", std::to_string(done + 1).c_str(), 1);
            usleep(300000 * (done + 1));
            execv("/proc/self/exe", given.data());
        }
        fprintf(stderr, "cannot start the toolkit: is DISPLAY set?\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    wxInitAllImageHandlers();
    int rc = 0;
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator activate(&loop);
        rc = RUN_ALL_TESTS();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}

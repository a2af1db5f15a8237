// SPDX-License-Identifier: GPL-3.0-or-later
// Entry of the window tests: starts the toolkit on the X display (Xvfb in
// the test script) and runs the tests inside an active event loop. Listing
// the tests needs no display.
#include "tests/support/toolkit_start.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>

#include <vector>

int main(int argc, char **argv)
{
    // The arguments as given, before the test framework takes its own out.
    std::vector<char *> given(argv, argv + argc + 1);
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    wxApp::SetInstance(new wxApp());
    if (!qmtest::startToolkitOrRestart(argc, argv, given))
        return 1;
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

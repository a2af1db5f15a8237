// SPDX-License-Identifier: GPL-3.0-or-later
// Start of the window-test programs: starts the toolkit on the X display,
// and when the display refuses the connection (it now and then does under
// load) starts this process afresh, up to three times.
#pragma once

#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace qmtest {

// given: the program's arguments as it received them, null-terminated,
// before the test framework removed its own. Returns false when the
// toolkit cannot start at all.
inline bool startToolkitOrRestart(int &argc, char **argv, std::vector<char *> &given)
{
    if (wxEntryStart(argc, argv))
        return true;
    const char *tries = getenv("QM_GUI_TEST_RESTARTS");
    const int done = tries != nullptr ? atoi(tries) : 0;
    if (done < 3) {
        fprintf(stderr, "cannot start the toolkit, starting once more\n");
        setenv("QM_GUI_TEST_RESTARTS", std::to_string(done + 1).c_str(), 1);
        usleep(300000 * (done + 1));
        execv("/proc/self/exe", given.data());
    }
    fprintf(stderr, "cannot start the toolkit: is DISPLAY set?\n");
    return false;
}

}  // namespace qmtest

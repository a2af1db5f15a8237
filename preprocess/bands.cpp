// SPDX-License-Identifier: GPL-3.0-or-later
// The thread count of the band passes. See bands.h.
#include "preprocess/bands.h"

namespace {

std::atomic<int> g_bandThreads{0};

}  // namespace

void setBandThreads(int count)
{
    g_bandThreads = count < 0 ? 0 : count;
}

int bandThreads()
{
    const int set = g_bandThreads.load();
    if (set > 0)
        return set;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? int(cores) : 1;
}

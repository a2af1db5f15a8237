// SPDX-License-Identifier: GPL-3.0-or-later
#include "process_memory.h"

#include <fstream>
#include <string>

namespace qmtest {

namespace {

double statusMB(const char *field)
{
    std::ifstream status("/proc/self/status");
    // The colon keeps a field from matching a longer name that starts the same way.
    const std::string key = std::string(field) + ":";
    std::string line;
    // A line "VmRSS:   20480 kB" gives 20.0: stod skips the blanks and stops at the unit.
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(key.size())) / 1024.0;
    return 0.0;
}

}  // namespace

double residentMB()
{
    return statusMB("VmRSS");
}

double peakResidentMB()
{
    return statusMB("VmHWM");
}

void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace qmtest

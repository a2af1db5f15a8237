// SPDX-License-Identifier: GPL-3.0-or-later
// The resident memory of this process, as the kernel reports it in
// /proc/self/status; for the soak test and the benchmarks.
#pragma once

namespace qmtest {

// Resident memory now (VmRSS) and its peak (VmHWM), in megabytes; 0 where
// the kernel does not say.
double residentMB();
double peakResidentMB();

// Starts the peak over from the memory resident now.
void resetPeakResident();

}  // namespace qmtest

// SPDX-License-Identifier: GPL-3.0-or-later
// Work split into bands of rows and shared out among the cores, for the
// preprocessing passes of this folder.
#pragma once

#include "records/TraceData.h"
#include "records/Workers.h"

#include <algorithm>
#include <mutex>

// Runs fill(firstRow, endRow) over bands of bandRows rows, shared out among
// up to workerThreads() threads (the calling one included) by runTasks.
// Each thread tests the flag before taking a band. Bands must write
// disjoint rows, so the order in which the threads take them changes no
// byte. False when cancelled; a library error in any band is rethrown on
// the caller. progress, if any, hears of every band done: first + bands
// done so far of `of` (the bands of this call when of is 0), from one
// thread at a time.
template <class Fill>
inline bool runInBands(int rows, int bandRows, const CancelFlag *cancel, const Fill &fill,
                       const StepProgress &progress = StepProgress(), int first = 0, int of = 0)
{
    const int bands = (rows + bandRows - 1) / bandRows;
    std::mutex progressMutex;  // protects bandsDone and the calls of progress
    int bandsDone = 0;
    const int total = of > 0 ? of : bands;
    return runTasks(bands, workerThreads(), cancel, [&](int b) {
        const int y = b * bandRows;
        fill(y, std::min(rows, y + bandRows));
        if (progress) {
            std::lock_guard<std::mutex> lock(progressMutex);
            progress(first + ++bandsDone, total);
        }
        return true;
    });
}

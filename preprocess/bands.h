// SPDX-License-Identifier: GPL-3.0-or-later
// Work split into bands of rows and shared out among the cores, for the
// preprocessing passes of this folder.
#pragma once

#include "records/TraceData.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// Threads the band passes may use: 0, the default, means one per core.
// Results never depend on it.
void setBandThreads(int count);
int bandThreads();

// Runs fill(firstRow, endRow) over bands of bandRows rows, shared out among
// up to bandThreads() threads (the calling one included). Each
// thread tests the flag before taking a band. Bands must write disjoint
// rows, so the order in which the threads take them changes no byte. False
// when cancelled; a library error in any band is rethrown on the caller.
// progress, if any, hears of every band done: first + bands done so far
// of `of` (the bands of this call when of is 0), from one thread at a
// time.
template <class Fill>
inline bool runInBands(int rows, int bandRows, const CancelFlag *cancel, const Fill &fill,
                       const StepProgress &progress = StepProgress(), int first = 0, int of = 0)
{
    const int bands = (rows + bandRows - 1) / bandRows;
    std::atomic<int> nextBand{0};
    std::atomic<bool> stopped{false};
    std::mutex failureMutex;  // protects failure
    std::exception_ptr failure;
    std::mutex progressMutex;  // protects bandsDone and the calls of progress
    int bandsDone = 0;
    const int total = of > 0 ? of : bands;
    auto work = [&] {
        for (;;) {
            if (isCancelled(cancel)) {
                stopped = true;
                return;
            }
            const int b = nextBand++;
            if (b >= bands || stopped)
                return;
            const int y = b * bandRows;
            try {
                fill(y, std::min(rows, y + bandRows));
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
                stopped = true;
                return;
            }
            if (progress) {
                std::lock_guard<std::mutex> lock(progressMutex);
                progress(first + ++bandsDone, total);
            }
        }
    };
    const int helpers = std::min(bands, bandThreads()) - 1;
    std::vector<std::thread> pool;
    for (int i = 0; i < helpers; ++i) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error &) {
            break;  // fewer threads, same result
        }
    }
    work();
    for (std::thread &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
    return !stopped;
}

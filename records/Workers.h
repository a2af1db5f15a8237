// SPDX-License-Identifier: GPL-3.0-or-later
// Work shared out among the cores. Every stage that runs on several threads
// does it through runTasks: numbered tasks handed out in turn to a few
// threads, the calling one among them. Tasks write disjoint outputs, so
// which thread runs which task, and how many threads there are, never
// changes a result. runInBands does the same over bands of an image's rows.
#pragma once

#include "records/TraceData.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace workers_detail {
inline std::atomic<int> g_threads{0};  // 0: one per core
}  // namespace workers_detail

// Threads the stages may use: 0, the default, means one per core.
inline void setWorkerThreads(int count)
{
    workers_detail::g_threads = count < 0 ? 0 : count;
}

inline int workerThreads()
{
    const int set = workers_detail::g_threads.load();
    if (set > 0)
        return set;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? int(cores) : 1;
}

// Runs task(i) for i = 0, 1, ..., count - 1 on up to `threads` threads
// (fewer when the system starts no more), the calling one included; each
// thread takes the lowest number not yet taken, so one thread alone runs
// them in order. A thread tests the cancel flag before it takes a number;
// no further task starts once the flag is found set, a task has returned
// false or a task has thrown. Returns when every thread has stopped: true
// when no task was stopped that way; a task's exception is rethrown here.
template <class Task>
bool runTasks(int count, int threads, const CancelFlag *cancel, const Task &task)
{
    std::atomic<int> next{0};
    std::atomic<bool> stopped{false};
    std::mutex failureMutex;  // protects failure
    std::exception_ptr failure;
    auto work = [&] {
        for (;;) {
            if (isCancelled(cancel)) {
                stopped = true;
                return;
            }
            const int i = next++;
            if (i >= count || stopped)
                return;
            try {
                if (!task(i)) {
                    stopped = true;
                    return;
                }
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
                stopped = true;
                return;
            }
        }
    };
    const int helpers = std::min(count, threads) - 1;
    std::vector<std::thread> pool;
    for (int t = 0; t < helpers; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error &) {
            break;  // fewer threads, the same result
        }
    }
    work();
    for (std::thread &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
    return !stopped;
}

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

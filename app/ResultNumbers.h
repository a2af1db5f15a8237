// SPDX-License-Identifier: GPL-3.0-or-later
// The numbers of the result on the Result page, for the status bar: its
// layers, paths and nodes and the size of the SVG it would write at the
// window's precision (export/ResultStats.h). They are measured on a thread
// of their own, since the SVG of a large result takes a good part of a
// second to measure, and the GUI thread picks them up on its timer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "records/TraceData.h"

class ResultNumbers {
public:
    ResultNumbers() = default;
    // Waits for a measure under way, then ends the thread.
    ~ResultNumbers();
    ResultNumbers(const ResultNumbers &) = delete;
    ResultNumbers &operator=(const ResultNumbers &) = delete;

    // GUI thread: measures result (shared, never changed while shared) of
    // a width x height picture at precision decimals; a request not yet
    // started is dropped for it. An empty or null result has no numbers.
    void measure(std::shared_ptr<const TraceResults> result, int32_t width, int32_t height,
                 int precision);
    // GUI thread: the numbers of the newest request once they are measured
    // (an empty text for no result); false until then, and after they were
    // taken.
    bool take(std::string *text);

private:
    // The measuring thread.
    void run();

    struct Request {
        std::shared_ptr<const TraceResults> result;
        int32_t width = 0, height = 0;
        int precision = 0;
    };

    std::mutex m_mutex;  // protects everything below
    std::condition_variable m_wake;
    std::thread m_thread;      // started by the first request
    Request m_request;         // the newest request not yet started
    bool m_pending = false;    // m_request waits
    bool m_quit = false;       // the thread ends
    uint64_t m_asked = 0;      // requests made
    bool m_ready = false;      // m_text answers request m_asked, not yet taken
    std::string m_text;
};

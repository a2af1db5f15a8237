// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ResultNumbers.h"

#include <utility>

#include "export/ResultStats.h"

// One worker thread measures results, and the mutex guards the state it shares with the callers.
// measure() leaves a request in a single slot and wakes the worker; run() takes it out, measures
// it unlocked and stores the text, which take() hands over once.
ResultNumbers::~ResultNumbers()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    // Joined with the mutex released, since the worker needs it to wake and see m_quit. With no
    // request ever measured there is no thread to join.
    if (m_thread.joinable())
        m_thread.join();
}

void ResultNumbers::measure(std::shared_ptr<const TraceResults> result, int32_t width,
                            int32_t height, int precision)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted for an empty result too, so that a measure still under way cannot overwrite the
    // empty text.
    ++m_asked;
    m_ready = false;
    if (result == nullptr || result->empty()) {
        // Nothing to measure: no numbers, at once.
        m_pending = false;
        m_request = Request();
        m_text.clear();
        m_ready = true;
        return;
    }
    m_request = Request{std::move(result), width, height, precision};
    m_pending = true;
    if (!m_thread.joinable())
        m_thread = std::thread(&ResultNumbers::run, this);
    m_wake.notify_all();
}

bool ResultNumbers::take(std::string *text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_ready)
        return false;
    *text = m_text;
    m_ready = false;
    return true;
}

// Called on the measuring thread.
void ResultNumbers::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // The condition is checked before sleeping, so a request made while the worker was busy is
        // not missed.
        m_wake.wait(lock, [this] { return m_quit || m_pending; });
        if (m_quit)
            return;
        const Request request = std::move(m_request);
        m_request = Request();
        m_pending = false;
        const uint64_t asked = m_asked;
        // Unlocked while measuring, so measure() and take() do not wait for it.
        lock.unlock();
        const std::string text = resultStatsText(
            resultStats(*request.result, request.width, request.height, request.precision));
        lock.lock();
        // A newer request makes this answer stale.
        if (asked == m_asked) {
            // If request 2 arrives while 1 is measured, asked is 1 and m_asked 2: the text is
            // dropped and the loop goes on to request 2.
            m_text = text;
            m_ready = true;
        }
    }
}

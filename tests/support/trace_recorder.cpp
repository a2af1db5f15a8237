// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/trace_recorder.h"

#include <algorithm>

namespace qmtest {

void TraceRecorder::preview(unsigned char *rgba, int32_t width, int32_t height, bool isFinal)
{
    // The pixels are copied before the lock is taken, so a large preview does not hold up other
    // threads, and the record does not depend on the caller's buffer afterwards.
    Preview p;
    p.rgba.assign(rgba, rgba + size_t(width) * size_t(height) * 4);
    p.width = width;
    p.height = height;
    p.isFinal = isFinal;
    std::lock_guard<std::mutex> lock(mutex);
    previews.push_back(std::move(p));
    events.push_back('p');
}

void TraceRecorder::result(const TraceResults &layers)
{
    std::lock_guard<std::mutex> lock(mutex);
    results.push_back(layers);
    events.push_back('r');
}

void TraceRecorder::state(RunState state)
{
    {
        // The inner block releases the mutex before the notify, so a woken waiter can take it at
        // once. States leave no mark in events.
        std::lock_guard<std::mutex> lock(mutex);
        states.push_back(int(state));
    }
    changed.notify_all();
}

void TraceRecorder::failed(const char *why)
{
    std::lock_guard<std::mutex> lock(mutex);
    failures.push_back(why);
    events.push_back('f');
}

void TraceRecorder::notice(const char *text)
{
    std::lock_guard<std::mutex> lock(mutex);
    notices.push_back(text);
}

void TraceRecorder::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    notices.clear();
    states.clear();
    previews.clear();
    results.clear();
    failures.clear();
    events.clear();
}

bool TraceRecorder::waitForState(int state, int count, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested under the mutex and before the first sleep, so states that arrived
    // earlier count. False means the limit passed with fewer than count of them.
    return changed.wait_for(lock, limit, [&] {
        return std::count(states.begin(), states.end(), state) >= count;
    });
}

Image::Image(int w, int h, int r, int g, int b, int a) : bytes(size_t(w) * h * 4), width(w), height(h)
{
    // The initialiser has already sized bytes, which set() needs: it writes through at() without a
    // range check.
    fill(0, 0, w, h, r, g, b, a);
}

void Image::set(int x, int y, int r, int g, int b, int a)
{
    unsigned char *p = at(x, y);
    p[0] = (unsigned char)r;
    p[1] = (unsigned char)g;
    p[2] = (unsigned char)b;
    p[3] = (unsigned char)a;
}

void Image::fill(int x0, int y0, int x1, int y1, int r, int g, int b, int a)
{
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            set(x, y, r, g, b, a);
}

}  // namespace qmtest

// SPDX-License-Identifier: GPL-3.0-or-later
// Text made on several threads, handed on in order. formatInOrder(count,
// threads, format, take) calls format(i, text) for i = 0 .. count - 1 on up
// to `threads` worker threads (runTasks), each into its own string, and
// take(text) on the calling thread for each piece in turn, 0 first, as soon
// as that piece is done, while later ones are still being made. The pieces
// joined in that order are the same text at any thread count. At most
// `ahead` pieces wait to be taken, so memory stays bounded however long the
// whole text is.
//
// One thread (or one piece) runs everything on the calling thread, piece
// by piece into one reused string. An exception from format or take is
// rethrown here once every thread has stopped; no piece after it is taken.
#pragma once

#include "records/TraceData.h"
#include "records/Workers.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

template <class Format, class Take>
void formatInOrder(int count, int threads, int ahead, const Format &format, const Take &take)
{
    if (count <= 0)
        return;
    const auto inTurn = [&] {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text.clear();
            format(i, text);
            take(text);
        }
    };
    if (threads <= 1 || count == 1) {
        inTurn();
        return;
    }
    ahead = std::max(ahead, threads);

    std::mutex mutex;  // protects the state below
    std::condition_variable changed;
    std::vector<std::string> texts(static_cast<size_t>(count));
    std::vector<char> ready(size_t(count), 0);
    int taken = 0;          // pieces handed to take()
    bool finished = false;  // the workers have all stopped
    bool abandoned = false; // take() threw: make no more pieces
    std::exception_ptr failure;

    // The workers run on a thread of their own, so that this one can take
    // pieces while they work.
    const auto make = [&] {
        std::exception_ptr thrown;
        try {
            runTasks(count, threads, nullptr, [&](int i) {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [&] { return abandoned || i < taken + ahead; });
                    if (abandoned)
                        return false;
                }
                std::string text;
                format(i, text);
                std::lock_guard<std::mutex> lock(mutex);
                texts[size_t(i)] = std::move(text);
                ready[size_t(i)] = 1;
                changed.notify_all();
                return true;
            });
        } catch (...) {
            thrown = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        failure = thrown;
        finished = true;
        changed.notify_all();
    };
    std::thread makers;
    try {
        makers = std::thread(make);
    } catch (const std::system_error &) {
        inTurn();  // no thread to spare: the same text, made in turn
        return;
    }

    std::exception_ptr takeFailure;
    try {
        for (int i = 0; i < count; ++i) {
            std::string text;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return ready[size_t(i)] != 0 || finished; });
                if (ready[size_t(i)] == 0)
                    break;  // a worker failed before this piece was made
                text = std::move(texts[size_t(i)]);
            }
            take(text);
            std::lock_guard<std::mutex> lock(mutex);
            taken = i + 1;
            changed.notify_all();
        }
    } catch (...) {
        takeFailure = std::current_exception();
        std::lock_guard<std::mutex> lock(mutex);
        abandoned = true;
        changed.notify_all();
    }
    makers.join();
    if (takeFailure)
        std::rethrow_exception(takeFailure);
    if (failure)
        std::rethrow_exception(failure);
}

// How many curves a part of a drawing holds when it is written on
// `threads` threads: an eighth of a thread's share of all the layers'
// curves (a move counting as one), but no fewer than `least` and no more
// than `most`.
inline size_t partCurves(const std::vector<TraceResult> &result, int threads, size_t least,
                         size_t most)
{
    size_t curves = 0;
    for (const TraceResult &layer : result)
        for (const TracePath &p : layer.paths)
            curves += p.curves.size() + 1;
    return std::min(most, std::max(least, curves / (size_t(std::max(threads, 1)) * 8)));
}

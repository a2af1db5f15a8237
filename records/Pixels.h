// SPDX-License-Identifier: GPL-3.0-or-later
// Scans of packed RGBA buffers that every floor above asks of an image.
//
// hasTranslucentPixels(rgba, count): true when one of the count pixels has
// alpha below 255; false for a null buffer or no pixels. Never fails.
#pragma once

#include "records/Workers.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace pixels_detail {

// Whether a pixel of rgba[first .. first + n) has alpha below 255, in runs
// of pixels: the AND of a run's pixels keeps alpha 255 only when every
// pixel has it, a test the compiler runs many pixels a step, and a run
// with a translucent pixel stops the scan. `stop`, when set by another
// scan, ends this one too.
inline bool translucentIn(const unsigned char *rgba, int64_t first, int64_t n,
                          const std::atomic<bool> *stop)
{
    constexpr int64_t kRun = 4096;
    for (int64_t at = first; at < first + n; at += kRun) {
        const int64_t m = std::min(kRun, first + n - at);
        uint32_t all = 0xFFFFFFFFu;
        for (int64_t i = 0; i < m; ++i) {
            uint32_t pixel;
            std::memcpy(&pixel, rgba + (at + i) * 4, 4);
            all &= pixel;
        }
        unsigned char alpha[4];
        std::memcpy(alpha, &all, 4);
        if (alpha[3] != 255)
            return true;
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            return false;
    }
    return false;
}

}  // namespace pixels_detail

inline bool hasTranslucentPixels(const unsigned char *rgba, int64_t count)
{
    if (rgba == nullptr || count <= 0)
        return false;
    // A large image is scanned in shares on every core.
    constexpr int64_t kShare = int64_t(1) << 20;
    const int64_t shares = (count + kShare - 1) / kShare;
    if (shares < 4)
        return pixels_detail::translucentIn(rgba, 0, count, nullptr);
    std::atomic<bool> found{false};
    runTasks(int(shares), workerThreads(), nullptr, [&](int share) {
        const int64_t first = int64_t(share) * kShare;
        if (pixels_detail::translucentIn(rgba, first, std::min(kShare, count - first), &found))
            found = true;
        return !found.load();
    });
    return found.load();
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Scans of packed RGBA buffers that every floor above asks of an image.
//
// hasTranslucentPixels(rgba, count): true when one of the count pixels has
// alpha below 255; false for a null buffer or no pixels. Never fails.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

inline bool hasTranslucentPixels(const unsigned char *rgba, int64_t count)
{
    if (rgba == nullptr)
        return false;
    // Rows of pixels at a time: the AND of a row's pixels keeps alpha 255
    // only when every pixel has it, a test the compiler runs many pixels a
    // step, and an image with a translucent pixel still stops early.
    constexpr int64_t kRun = 4096;
    for (int64_t first = 0; first < count; first += kRun) {
        const int64_t n = std::min(kRun, count - first);
        uint32_t all = 0xFFFFFFFFu;
        for (int64_t i = 0; i < n; ++i) {
            uint32_t pixel;
            std::memcpy(&pixel, rgba + (first + i) * 4, 4);
            all &= pixel;
        }
        unsigned char alpha[4];
        std::memcpy(alpha, &all, 4);
        if (alpha[3] != 255)
            return true;
    }
    return false;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "preprocess/transparency.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

void processTransparentData(unsigned char *data, int32_t width, int32_t height)
{
    if (data == nullptr || width <= 0 || height <= 0)
        return;
    const int64_t count = int64_t(width) * height;

    // An opaque image, the usual case, is left as it is after one quick pass.
    if (!hasTranslucentPixels(data, count))
        return;
    int64_t hist[256] = {0};
    for (int64_t i = 0; i < count; ++i)
        ++hist[data[i * 4 + 3]];

    const int64_t transparent = hist[0];
    hist[0] = 0;

    // Five dominant levels. A new maximum replaces top[0] outright (the old
    // leader is dropped, not moved down); other levels take the first slot
    // they strictly beat.
    int top[5] = {0, 0, 0, 0, 0};
    int64_t best = 0;
    for (int level = 1; level < 256; ++level) {
        const int64_t h = hist[level];
        if (h > best) {
            top[0] = level;
        } else {
            for (int j = 1; j < 5; ++j) {
                if (h > hist[top[j]]) {
                    top[j] = level;
                    break;
                }
            }
        }
        best = hist[top[0]];
    }

    int64_t covered = 0;
    for (int j = 0; j < 5; ++j)
        covered += hist[top[j]];
    if (double(count - transparent) * 0.8 > double(covered))
        return;

    bool keep[256] = {false};
    for (int j = 0; j < 5; ++j)
        keep[top[j]] = true;
    for (int64_t i = 0; i < count; ++i) {
        unsigned char *p = data + i * 4;
        if (p[3] <= 200 && !keep[p[3]])
            memset(p, 0, 4);
    }
}

void compositeOverWhite(const unsigned char *rgba, unsigned char *out, int64_t count)
{
    for (int64_t i = 0; i < count; ++i) {
        const unsigned char *p = rgba + i * 4;
        unsigned char *q = out + i * 4;
        const int a = p[3];
        for (int c = 0; c < 3; ++c)
            q[c] = (unsigned char)((p[c] * a + 255 * (255 - a) + 127) / 255);
        q[3] = 255;
    }
}

namespace {

// Squared distance from (x, y) to the source pixel s of a width-wide image.
inline int64_t distanceTo(int64_t s, int32_t width, int32_t x, int32_t y)
{
    const int64_t dx = int64_t(x) - s % width;
    const int64_t dy = int64_t(y) - s / width;
    return dx * dx + dy * dy;
}

}  // namespace

void spreadVisibleColours(unsigned char *rgba, int32_t width, int32_t height,
                          unsigned char alphaMin)
{
    if (rgba == nullptr || width <= 0 || height <= 0)
        return;
    const int64_t count = int64_t(width) * height;
    // source[i]: the visible pixel whose colour pixel i takes, -1 for none yet.
    std::vector<int64_t> source(size_t(count), -1);
    bool any = false;
    for (int64_t i = 0; i < count; ++i)
        if (rgba[i * 4 + 3] > alphaMin) {
            source[size_t(i)] = i;
            any = true;
        }
    if (!any)
        return;

    // Forward then backward pass over the 8-neighbourhood, each pixel keeping
    // the nearest source any already visited neighbour knows.
    auto relax = [&](int32_t x, int32_t y, int32_t nx, int32_t ny) {
        if (nx < 0 || ny < 0 || nx >= width || ny >= height)
            return;
        const int64_t s = source[size_t(int64_t(ny) * width + nx)];
        if (s < 0)
            return;
        int64_t &mine = source[size_t(int64_t(y) * width + x)];
        if (mine < 0 || distanceTo(s, width, x, y) < distanceTo(mine, width, x, y))
            mine = s;
    };
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            relax(x, y, x - 1, y);
            relax(x, y, x - 1, y - 1);
            relax(x, y, x, y - 1);
            relax(x, y, x + 1, y - 1);
        }
    for (int32_t y = height - 1; y >= 0; --y)
        for (int32_t x = width - 1; x >= 0; --x) {
            relax(x, y, x + 1, y);
            relax(x, y, x + 1, y + 1);
            relax(x, y, x, y + 1);
            relax(x, y, x - 1, y + 1);
        }
    for (int64_t i = 0; i < count; ++i) {
        const int64_t s = source[size_t(i)];
        if (s != i)
            memcpy(rgba + i * 4, rgba + s * 4, 3);
    }
}

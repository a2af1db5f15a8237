#include "preprocess/transparency.h"

#include <cstring>

void processTransparentData(unsigned char *data, int32_t width, int32_t height)
{
    if (data == nullptr || width <= 0 || height <= 0)
        return;
    const int64_t count = int64_t(width) * height;

    int64_t hist[256] = {0};
    for (int64_t i = 0; i < count; ++i)
        ++hist[data[i * 4 + 3]];
    if (hist[255] == count)
        return;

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

// SPDX-License-Identifier: GPL-3.0-or-later
// Fitting a clustered map back to the image's own pixels. See palette_fit.h.
#include "quantize/palette_fit.h"

#include "records/Workers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kBandRows = 64;

inline int32_t squared(const unsigned char *p, const RGB &c)
{
    const int32_t dr = p[0] - c.r, dg = p[1] - c.g, db = p[2] - c.b;
    return dr * dr + dg * dg + db * db;
}

// Per entry of one band: the sums of R, G and B and the pixels counted,
// and every pixel of the entry's, counted or not.
struct BandSums {
    std::vector<int64_t> sum;     // 4 values per entry
    std::vector<int64_t> pixels;  // 1 value per entry
};

}  // namespace

bool fitPaletteToImage(IndexedMap_def *map, const TraceImage &image, double margin,
                       unsigned char alphaMin, const CancelFlag *cancel)
{
    const int W = map->width, H = map->height, count = map->colorCount;
    if (image.pImage == nullptr || image.width != W || image.height != H || count <= 0)
        return !isCancelled(cancel);
    const int bands = (H + kBandRows - 1) / kBandRows;
    std::vector<BandSums> sums(static_cast<size_t>(bands));
    const RGB *palette = map->palette;
    const double margin2 = margin * margin;
    const bool done = runTasks(bands, workerThreads(), cancel, [&](int band) {
        std::vector<int64_t> &sum = sums[size_t(band)].sum;
        std::vector<int64_t> &pixels = sums[size_t(band)].pixels;
        sum.assign(size_t(count) * 4, 0);
        pixels.assign(size_t(count), 0);
        std::vector<int32_t> dist(static_cast<size_t>(count));
        const int end = std::min(H, (band + 1) * kBandRows);
        for (int y = band * kBandRows; y < end; y++) {
            const unsigned char *p = image.pImage + size_t(y) * size_t(W) * 4;
            uint32_t *label = map->rows[y];
            for (int x = 0; x < W; x++, p += 4) {
                if (label[x] >= uint32_t(count))
                    continue;
                if (p[3] <= alphaMin) {
                    pixels[label[x]]++;
                    continue;
                }
                const uint32_t own = label[x];
                // No entry can be nearer by more than the margin than one
                // within the margin: most pixels need no search.
                if (squared(p, palette[own]) > margin2) {
                    int nearest = 0;
                    for (int j = 0; j < count; j++) {
                        dist[size_t(j)] = squared(p, palette[j]);
                        if (dist[size_t(j)] < dist[size_t(nearest)])
                            nearest = j;
                    }
                    if (uint32_t(nearest) != own &&
                        std::sqrt(double(dist[own])) - std::sqrt(double(dist[size_t(nearest)])) >
                            margin)
                        label[x] = uint32_t(nearest);
                }
                int64_t *t = &sum[size_t(label[x]) * 4];
                t[0] += p[0];
                t[1] += p[1];
                t[2] += p[2];
                t[3] += 1;
                pixels[label[x]]++;
            }
        }
        return true;
    });
    if (!done)
        return false;
    // Whole sums: the same in any order of the bands.
    std::vector<int64_t> pixels(static_cast<size_t>(count), 0);
    for (const BandSums &band : sums)
        for (int j = 0; j < count; j++)
            pixels[size_t(j)] += band.pixels[size_t(j)];
    for (int j = 0; j < count; j++) {
        int64_t t[4] = {0, 0, 0, 0};
        for (const BandSums &band : sums)
            for (int a = 0; a < 4; a++)
                t[a] += band.sum[size_t(j) * 4 + size_t(a)];
        if (t[3] == 0)
            continue;
        const auto mean = [&](int a) {
            return int32_t((2 * t[a] + t[3]) / (2 * t[3]));  // rounded half up
        };
        map->palette[j] = RGB{mean(0), mean(1), mean(2)};
    }
    IndexedMapResortAndCompact(map, pixels.data());
    return !isCancelled(cancel);
}

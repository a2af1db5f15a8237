// SPDX-License-Identifier: GPL-3.0-or-later
// Translucent quantizer: weighted Lloyd iterations in premultiplied colour
// and alpha.
#include "quantize/quantize_translucent.h"

#include "quantize/weighted_kmeans.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <new>
#include <tuple>

namespace {

constexpr int kMaxEntries = 64;
constexpr int kIterations = 30;
constexpr uint64_t kSeed = 0x7a11c0105eedULL;

// The start from the heaviest value, four candidates for each further
// centre; an emptied centre keeps its place. The centres count as settled
// once none moves by 1e-4 or more.
KMeansPlan translucentPlan()
{
    KMeansPlan plan;
    plan.seed = kSeed;
    plan.attempts = 1;
    plan.steps = kIterations;
    plan.settled = double(std::nextafter(1e-4f, 0.0f));
    plan.seedTrials = 4;
    plan.firstHeaviest = true;
    plan.restartEmptied = false;
    return plan;
}

// The distinct values of the pixels taking part, with their pixel counts,
// in ascending key order; pointOf[i] is pixel i's value among them (-1 for
// a pixel that takes no part).
KMeansPoints<4> distinctPoints(const unsigned char *rgba, const uint8_t *alpha, size_t count,
                               std::vector<int32_t> &pointOf)
{
    KeyTable table;  // key -> 1 + its value's place in order of appearance
    if (!table.init(count, false))
        throw std::bad_alloc();
    std::vector<uint32_t> keys;
    std::vector<double> counts;
    pointOf.assign(count, -1);
    for (size_t i = 0; i < count; i++) {
        const int a = alpha[i];
        if (a == 0 || a == 255)
            continue;
        const unsigned char *p = rgba + i * 4;
        // The alpha byte is never 255, so neither is the key 0xFFFFFFFF.
        const uint32_t key = uint32_t((p[0] * a + 127) / 255) << 24 |
                             uint32_t((p[1] * a + 127) / 255) << 16 |
                             uint32_t((p[2] * a + 127) / 255) << 8 | uint32_t(a);
        uint32_t &entry = table[key];
        if (entry == 0) {
            keys.push_back(key);
            counts.push_back(0);
            entry = uint32_t(keys.size());
        }
        counts[entry - 1] += 1.0;
        pointOf[i] = int32_t(entry - 1);
    }
    // Ascending key order, each value's place in it.
    std::vector<int32_t> order(keys.size());
    for (size_t j = 0; j < order.size(); j++)
        order[j] = int32_t(j);
    std::sort(order.begin(), order.end(),
              [&keys](int32_t x, int32_t y) { return keys[size_t(x)] < keys[size_t(y)]; });
    std::vector<int32_t> place(keys.size());
    KMeansPoints<4> pts;
    pts.resize(keys.size());
    for (size_t j = 0; j < order.size(); j++) {
        const size_t from = size_t(order[j]);
        const uint32_t key = keys[from];
        place[from] = int32_t(j);
        pts.v[0][j] = float(key >> 24);
        pts.v[1][j] = float((key >> 16) & 0xFF);
        pts.v[2][j] = float((key >> 8) & 0xFF);
        pts.v[3][j] = float(key & 0xFF);
        pts.weight[j] = counts[from];
    }
    for (int32_t &p : pointOf)
        if (p >= 0)
            p = place[size_t(p)];
    return pts;
}

}  // namespace

bool clusterTranslucent(const unsigned char *rgba, const uint8_t *alpha, int width, int height,
                        int k, TranslucentClusters &out, const CancelFlag *cancel)
{
    out = TranslucentClusters();
    if (rgba == nullptr || alpha == nullptr || width <= 0 || height <= 0 || k < 1)
        return k >= 1;
    k = std::min(k, kMaxEntries);
    const size_t count = size_t(width) * size_t(height);
    try {
        std::vector<int32_t> pointOf;
        const KMeansPoints<4> pts = distinctPoints(rgba, alpha, count, pointOf);
        out.label.assign(count, kNoCluster);
        if (pts.size() == 0)
            return true;
        KMeansState<4> clusters;
        if (!kmeansCluster(pts, k, translucentPlan(), clusters, cancel))
            return false;
        const std::array<std::vector<float>, 4> &centres = clusters.centre;
        const std::vector<int32_t> &label = clusters.label;

        // Each centre as a straight colour and an alpha; equal ones merge,
        // and the entries go in ascending alpha (then colour) order.
        struct Entry {
            int32_t a, r, g, b;
            bool operator<(const Entry &o) const
            {
                return std::tie(a, r, g, b) < std::tie(o.a, o.r, o.g, o.b);
            }
            bool operator==(const Entry &o) const { return !(*this < o) && !(o < *this); }
        };
        const size_t centreCount = size_t(clusters.k());
        std::vector<Entry> entries(centreCount);
        std::vector<bool> used(centreCount, false);
        for (int32_t l : label)
            used[size_t(l)] = true;
        for (size_t j = 0; j < centreCount; j++) {
            const float a = std::clamp(centres[3][j], 1.0f, 254.0f);
            auto straight = [&](float v) { return int32_t(std::clamp(v * 255.0f / a + 0.5f, 0.0f, 255.0f)); };
            entries[j] = Entry{int32_t(a + 0.5f), straight(centres[0][j]), straight(centres[1][j]),
                               straight(centres[2][j])};
        }
        std::vector<Entry> sorted;
        for (size_t j = 0; j < centreCount; j++)
            if (used[j])
                sorted.push_back(entries[j]);
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        std::vector<uint8_t> entryOf(centreCount, 0);
        for (size_t j = 0; j < centreCount; j++)
            entryOf[j] = uint8_t(std::lower_bound(sorted.begin(), sorted.end(), entries[j]) - sorted.begin());
        for (const Entry &e : sorted) {
            out.colour.push_back(RGB{e.r, e.g, e.b});
            out.alpha.push_back(e.a);
        }

        for (size_t i = 0; i < count; i++)
            if (pointOf[i] >= 0)
                out.label[i] = entryOf[size_t(label[size_t(pointOf[i])])];
        return true;
    } catch (const std::bad_alloc &) {
        out = TranslucentClusters();
        return false;
    }
}

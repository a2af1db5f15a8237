// SPDX-License-Identifier: GPL-3.0-or-later
// Translucent quantizer: weighted Lloyd iterations in premultiplied colour
// and alpha.
#include "quantize/quantize_translucent.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <map>
#include <new>
#include <random>
#include <tuple>

namespace {

constexpr int kMaxEntries = 64;
constexpr int kIterations = 30;
constexpr uint64_t kSeed = 0x7a11c0105eedULL;

struct Point {
    float v[4];  // premultiplied r, g, b and alpha, 0..255
    double weight;
};

float distance(const float *a, const float *b)
{
    float d = 0;
    for (int c = 0; c < 4; c++)
        d += (a[c] - b[c]) * (a[c] - b[c]);
    return d;
}

// The distinct values with their pixel counts, in ascending key order.
std::vector<Point> distinctPoints(const unsigned char *rgba, const uint8_t *alpha, size_t count,
                                  std::vector<uint32_t> &keyOf)
{
    std::map<uint32_t, double> counts;
    keyOf.assign(count, 0);
    for (size_t i = 0; i < count; i++) {
        const int a = alpha[i];
        if (a == 0 || a == 255)
            continue;
        const unsigned char *p = rgba + i * 4;
        const uint32_t key = uint32_t((p[0] * a + 127) / 255) << 24 |
                             uint32_t((p[1] * a + 127) / 255) << 16 |
                             uint32_t((p[2] * a + 127) / 255) << 8 | uint32_t(a);
        keyOf[i] = key;
        counts[key] += 1.0;
    }
    std::vector<Point> points;
    points.reserve(counts.size());
    for (const auto &entry : counts)
        points.push_back(Point{{float(entry.first >> 24), float((entry.first >> 16) & 0xFF),
                                float((entry.first >> 8) & 0xFF), float(entry.first & 0xFF)},
                               entry.second});
    return points;
}

// Greedy start: the heaviest point, then each further centre drawn from a
// few candidates in proportion to weight times squared distance, keeping
// the candidate that leaves the least weighted distance.
void seed(const std::vector<Point> &pts, int k, std::vector<std::array<float, 4>> &centres)
{
    std::mt19937_64 gen(kSeed);
    const size_t n = pts.size();
    size_t first = 0;
    for (size_t i = 1; i < n; i++)
        if (pts[i].weight > pts[first].weight)
            first = i;
    centres.assign(1, {pts[first].v[0], pts[first].v[1], pts[first].v[2], pts[first].v[3]});
    std::vector<double> nearest(n), trial(n);
    for (size_t i = 0; i < n; i++)
        nearest[i] = distance(pts[i].v, pts[first].v);
    while (int(centres.size()) < k) {
        double total = 0;
        for (size_t i = 0; i < n; i++)
            total += pts[i].weight * nearest[i];
        if (total <= 0)
            break;  // every point sits on a centre
        double bestPotential = DBL_MAX;
        size_t best = 0;
        for (int t = 0; t < 4; t++) {
            const double target = double(gen() >> 11) * (1.0 / 9007199254740992.0) * total;
            double sum = 0;
            size_t candidate = n - 1;
            for (size_t i = 0; i < n; i++) {
                sum += pts[i].weight * nearest[i];
                if (sum > target && nearest[i] > 0) {
                    candidate = i;
                    break;
                }
            }
            double potential = 0;
            for (size_t i = 0; i < n; i++)
                potential += pts[i].weight * std::min(nearest[i], double(distance(pts[i].v, pts[candidate].v)));
            if (potential < bestPotential) {
                bestPotential = potential;
                best = candidate;
            }
        }
        centres.push_back({pts[best].v[0], pts[best].v[1], pts[best].v[2], pts[best].v[3]});
        for (size_t i = 0; i < n; i++)
            nearest[i] = std::min(nearest[i], double(distance(pts[i].v, pts[best].v)));
    }
}

void assignPoints(const std::vector<Point> &pts, const std::vector<std::array<float, 4>> &centres,
                  std::vector<int> &label)
{
    for (size_t i = 0; i < pts.size(); i++) {
        float best = FLT_MAX;
        for (size_t j = 0; j < centres.size(); j++) {
            const float d = distance(pts[i].v, centres[j].data());
            if (d < best) {
                best = d;
                label[i] = int(j);
            }
        }
    }
}

// Lloyd steps until no centre moves; an emptied centre keeps its place.
bool lloyd(const std::vector<Point> &pts, std::vector<std::array<float, 4>> &centres,
           std::vector<int> &label, const CancelFlag *cancel)
{
    assignPoints(pts, centres, label);
    for (int step = 0; step < kIterations; step++) {
        if (isCancelled(cancel))
            return false;
        std::vector<double> sum(centres.size() * 5, 0.0);
        for (size_t i = 0; i < pts.size(); i++) {
            double *s = &sum[size_t(label[i]) * 5];
            for (int c = 0; c < 4; c++)
                s[c] += pts[i].weight * pts[i].v[c];
            s[4] += pts[i].weight;
        }
        float moved = 0;
        for (size_t j = 0; j < centres.size(); j++) {
            const double *s = &sum[j * 5];
            if (s[4] <= 0)
                continue;
            std::array<float, 4> c;
            for (int t = 0; t < 4; t++)
                c[size_t(t)] = float(s[t] / s[4]);
            moved = std::max(moved, distance(c.data(), centres[j].data()));
            centres[j] = c;
        }
        assignPoints(pts, centres, label);
        if (moved < 1e-4f)
            break;
    }
    return true;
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
        std::vector<uint32_t> keyOf;
        const std::vector<Point> pts = distinctPoints(rgba, alpha, count, keyOf);
        out.label.assign(count, kNoCluster);
        if (pts.empty())
            return true;
        std::vector<std::array<float, 4>> centres;
        seed(pts, k, centres);
        std::vector<int> label(pts.size(), 0);
        if (!lloyd(pts, centres, label, cancel))
            return false;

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
        std::vector<Entry> entries(centres.size());
        std::vector<bool> used(centres.size(), false);
        for (int l : label)
            used[size_t(l)] = true;
        for (size_t j = 0; j < centres.size(); j++) {
            const float a = std::clamp(centres[j][3], 1.0f, 254.0f);
            auto straight = [&](float v) { return int32_t(std::clamp(v * 255.0f / a + 0.5f, 0.0f, 255.0f)); };
            entries[j] = Entry{int32_t(a + 0.5f), straight(centres[j][0]), straight(centres[j][1]),
                               straight(centres[j][2])};
        }
        std::vector<Entry> sorted;
        for (size_t j = 0; j < centres.size(); j++)
            if (used[j])
                sorted.push_back(entries[j]);
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        std::vector<uint8_t> entryOf(centres.size(), 0);
        for (size_t j = 0; j < centres.size(); j++)
            entryOf[j] = uint8_t(std::lower_bound(sorted.begin(), sorted.end(), entries[j]) - sorted.begin());
        for (const Entry &e : sorted) {
            out.colour.push_back(RGB{e.r, e.g, e.b});
            out.alpha.push_back(e.a);
        }

        std::map<uint32_t, uint8_t> labelOf;
        for (size_t i = 0; i < pts.size(); i++) {
            const uint32_t key = uint32_t(pts[i].v[0]) << 24 | uint32_t(pts[i].v[1]) << 16 |
                                 uint32_t(pts[i].v[2]) << 8 | uint32_t(pts[i].v[3]);
            labelOf[key] = entryOf[size_t(label[i])];
        }
        for (size_t i = 0; i < count; i++)
            if (alpha[i] != 0 && alpha[i] != 255)
                out.label[i] = labelOf[keyOf[i]];
        return true;
    } catch (const std::bad_alloc &) {
        out = TranslucentClusters();
        return false;
    }
}

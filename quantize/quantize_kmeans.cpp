// SPDX-License-Identifier: GPL-3.0-or-later
// K-means quantizer: weighted Lloyd iterations over the colour histogram,
// or OpenCV's kmeans over every pixel.
#include "quantize/quantize_kmeans.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

namespace {

constexpr int kMaxClusters = 256;  // labels are narrowed to 8 bits
constexpr int kIterations = 10;
// An iteration over the distinct colours costs far less than one over every
// pixel, so the histogram clustering runs on until its centres settle: a
// palette never worse for it, and no longer at the mercy of where ten
// iterations happened to stop.
constexpr int kHistogramIterations = 40;
// Largest squared centre move that counts as settled. On smooth gradients
// a boundary drifts by less than a unit per iteration for many iterations,
// so the pixel clustering's threshold of one would stop it half-way.
constexpr double kHistogramSettled = 1e-4;
// Above this many distinct colours the attempts run over bins of colours;
// then at most this many iterations refine the winner over every colour.
constexpr size_t kExactColours = size_t(1) << 15;
constexpr int kRefineIterations = 5;
constexpr double kEpsilon = 1.0;
constexpr int kAttempts = 3;
// State of a freshly constructed cv::RNG, so that every call starts from
// the same point whatever ran before on the thread.
constexpr uint64_t kSeed = 0xffffffffULL;

// One row of three floats per pixel, row-major pixel order, each channel's
// low 8 bits.
void packSamples(const RgbMap_def *map, cv::Mat &samples)
{
    for (int y = 0; y < map->height; y++) {
        const RGB *row = map->rows[y];
        float *out = samples.ptr<float>(y * map->width);
        for (int x = 0; x < map->width; x++, out += 3) {
            out[0] = float(row[x].r & 0xFF);
            out[1] = float(row[x].g & 0xFF);
            out[2] = float(row[x].b & 0xFF);
        }
    }
}

// Clusters the samples from the fixed seed, keeping the attempt of best
// compactness. The attempts run as separate calls so that a cancelled run
// stops after the current one; one generator feeds them in turn, which
// gives exactly what a single call with all attempts gives. The calling
// thread's generator gets its state back afterwards, also on a throw.
// False when cancelled.
bool cluster(const cv::Mat &samples, int k, cv::Mat &labels, cv::Mat &centers,
             const CancelFlag *cancel)
{
    cv::RNG &rng = cv::theRNG();
    const uint64_t saved = rng.state;
    rng.state = kSeed;
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, kIterations,
                                    kEpsilon);
    bool done = true;
    try {
        double best = DBL_MAX;
        for (int attempt = 0; attempt < kAttempts; attempt++) {
            if (isCancelled(cancel)) {
                done = false;
                break;
            }
            cv::Mat attemptLabels, attemptCenters;
            const double compactness =
                cv::kmeans(samples, k, attemptLabels, criteria, 1, 0, attemptCenters);
            if (compactness < best) {
                best = compactness;
                labels = attemptLabels;
                centers = attemptCenters;
            }
        }
    } catch (...) {
        rng.state = saved;
        throw;
    }
    rng.state = saved;
    return done;
}


// ---------------------------------------------------------------------------
// Histogram clustering.

constexpr uint64_t kHistogramSeed = 0x5eed0f5a11c0105ULL;
constexpr size_t kTableSize = size_t(1) << 24;  // one entry per 24-bit colour
constexpr size_t kBlock = 1024;                 // colours per assignment block

inline uint32_t colourKey(const RGB &p)
{
    return (uint32_t(p.r & 0xFF) << 16) | (uint32_t(p.g & 0xFF) << 8) | uint32_t(p.b & 0xFF);
}

// A value per 24-bit colour, zero until set. Large images get one entry
// per colour (untouched pages of it are never faulted in); small ones a
// hash table that grows with the colours met, since clearing the whole
// range would cost more than clustering them. A reference from [] is good
// until the next lookup of a colour not met before.
class ColourTable {
public:
    // False when out of memory.
    bool init(size_t pixels)
    {
        if (pixels >= kDensePixels) {
            m_dense.reset(static_cast<uint32_t *>(std::calloc(kTableSize, sizeof(uint32_t))));
            return m_dense != nullptr;
        }
        try {
            m_slots.assign(kFirstCapacity, Slot{0, 0});
        } catch (const std::bad_alloc &) {
            return false;
        }
        m_used = 0;
        return true;
    }

    uint32_t &operator[](uint32_t key)
    {
        if (m_dense)
            return m_dense.get()[key];
        size_t i = slotOf(key);
        if (m_slots[i].key == 0) {
            // At most half the slots are used, so probes stay short.
            if (2 * (m_used + 1) > m_slots.size()) {
                grow();
                i = slotOf(key);
            }
            m_slots[i].key = key + 1;
            m_used++;
        }
        return m_slots[i].value;
    }

private:
    struct Slot {
        uint32_t key;  // colour key + 1, 0 when free
        uint32_t value;
    };

    // Linear probing: the slot holding key, else the free slot to hold it.
    size_t slotOf(uint32_t key) const
    {
        const size_t mask = m_slots.size() - 1;
        size_t i = (size_t(key) * 0x9E3779B1u) & mask;
        while (m_slots[i].key != key + 1 && m_slots[i].key != 0)
            i = (i + 1) & mask;
        return i;
    }

    void grow()
    {
        std::vector<Slot> old(m_slots.size() * 2, Slot{0, 0});
        old.swap(m_slots);
        for (const Slot &slot : old)
            if (slot.key != 0)
                m_slots[slotOf(slot.key - 1)] = slot;
    }

    static constexpr size_t kDensePixels = size_t(1) << 20;
    static constexpr size_t kFirstCapacity = size_t(1) << 12;
    struct FreeTable {
        void operator()(uint32_t *t) const { std::free(t); }
    };
    std::unique_ptr<uint32_t, FreeTable> m_dense;  // kTableSize entries, or null
    std::vector<Slot> m_slots;                     // a power of two of them
    size_t m_used = 0;
};

// Where the clustering reads its pixels: an RGB map (each channel's low 8
// bits) with optional weight bytes, or the R, G, B bytes of an RGBA image
// with its alpha as the optional weight. Either way the clustering sees the
// same colour keys and weights, row by row.
struct PixelSource {
    int width = 0;
    int height = 0;
    const RgbMap_def *map = nullptr;     // or
    const unsigned char *rgba = nullptr;  // width * height * 4 bytes, rows packed
    const uint8_t *weight = nullptr;      // map only: width * height bytes, or null
    bool alphaWeighs = false;             // rgba only: the alpha byte is the weight

    bool weighted() const { return weight != nullptr || alphaWeighs; }

    // The colour key of every pixel of row y into keys (width values).
    void keys(int y, uint32_t *keys) const
    {
        if (map != nullptr) {
            const RGB *row = map->rows[y];
            for (int x = 0; x < width; x++)
                keys[x] = colourKey(row[x]);
            return;
        }
        const unsigned char *p = rgba + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; x++, p += 4)
            keys[x] = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]);
    }

    // The weights of row y, gathered into scratch (width bytes) when they
    // are not stored side by side; null when the pixels are counted.
    const uint8_t *weights(int y, uint8_t *scratch) const
    {
        if (weight != nullptr)
            return weight + size_t(y) * size_t(width);
        if (!alphaWeighs)
            return nullptr;
        const unsigned char *p = rgba + size_t(y) * size_t(width) * 4 + 3;
        for (int x = 0; x < width; x++, p += 4)
            scratch[x] = *p;
        return scratch;
    }
};

// The distinct colours of a map with their pixel counts, in order of first
// appearance. table[key] holds a colour's pixel count while the histogram
// is built and its cluster label afterwards.
struct Histogram {
    std::vector<float> r, g, b;  // n channel values
    std::vector<double> weight;  // n pixel counts
    std::vector<uint32_t> keys;  // n colour keys
    ColourTable table;

    size_t size() const { return keys.size(); }
};

// False when out of memory or cancelled. Untouched table pages are never
// faulted in.
// With weights a colour weighs the sum of its pixels' weights / 255, and
// table[key] holds the colour's entry + 1 while the sums run in 64 bits;
// without them the plain pixel count, as always.
bool buildHistogram(const PixelSource &source, Histogram &h, const CancelFlag *cancel)
{
    if (!h.table.init(size_t(source.width) * size_t(source.height)))
        return false;
    ColourTable &table = h.table;
    std::vector<uint64_t> sums;
    std::vector<uint32_t> keys(size_t(source.width));
    std::vector<uint8_t> scratch(source.weighted() ? size_t(source.width) : 0);
    for (int y = 0; y < source.height; y++) {
        if (isCancelled(cancel))
            return false;
        source.keys(y, keys.data());
        const uint8_t *w = source.weights(y, scratch.data());
        for (int x = 0; x < source.width; x++) {
            const uint32_t key = keys[size_t(x)];
            if (w == nullptr) {
                if (table[key]++ == 0)
                    h.keys.push_back(key);
                continue;
            }
            if (table[key] == 0) {
                h.keys.push_back(key);
                sums.push_back(0);
                table[key] = uint32_t(h.keys.size());
            }
            sums[table[key] - 1] += w[x];
        }
    }
    const bool weighted = source.weighted();
    const size_t n = h.keys.size();
    h.r.resize(n);
    h.g.resize(n);
    h.b.resize(n);
    h.weight.resize(n);
    for (size_t i = 0; i < n; i++) {
        const uint32_t key = h.keys[i];
        h.r[i] = float(key >> 16);
        h.g[i] = float((key >> 8) & 0xFF);
        h.b[i] = float(key & 0xFF);
        h.weight[i] = weighted ? double(sums[i]) / 255.0 : double(table[key]);
    }
    return true;
}

struct Centres {
    std::vector<float> r, g, b;  // k entries
};

// The clustering's progress in steps: the histogram, every Lloyd step of
// every attempt (an attempt that settles early skips the rest of its
// steps), the refinement's steps when the attempts ran over bins, the map.
struct ClusterProgress {
    const StepProgress &report;
    int32_t total = 0;
    int32_t done = 0;

    void to(int32_t step)
    {
        done = std::max(done, std::min(step, total));
        reportStep(report, done, total);
    }
};

// One clustering state: centres, each colour's label and its squared
// distance to that label's centre.
struct Clustering {
    Centres c;
    std::vector<int32_t> label;  // n
    std::vector<float> dist;     // n
    double error = DBL_MAX;      // sum of weight * dist
};

// Nearest centre of every colour, the first on ties. Colours go in blocks
// so that the centre loop stays in the cache.
void assign(const Histogram &h, Clustering &s)
{
    const size_t n = h.size();
    const int k = int(s.c.r.size());
    double error = 0;
    for (size_t start = 0; start < n; start += kBlock) {
        const size_t end = std::min(n, start + kBlock);
        const float *r = h.r.data(), *g = h.g.data(), *b = h.b.data();
        float *best = s.dist.data();
        int32_t *label = s.label.data();
        for (size_t i = start; i < end; i++) {
            best[i] = FLT_MAX;
            label[i] = 0;
        }
        for (int j = 0; j < k; j++) {
            const float cr = s.c.r[size_t(j)], cg = s.c.g[size_t(j)], cb = s.c.b[size_t(j)];
            for (size_t i = start; i < end; i++) {
                const float dr = r[i] - cr, dg = g[i] - cg, db = b[i] - cb;
                const float d = dr * dr + dg * dg + db * db;
                const bool nearer = d < best[i];
                best[i] = nearer ? d : best[i];
                label[i] = nearer ? j : label[i];
            }
        }
        for (size_t i = start; i < end; i++)
            error += h.weight[i] * double(best[i]);
    }
    s.error = error;
}

// A uniform draw in [0, 1) from the top 53 bits of the generator.
double uniform(std::mt19937_64 &gen)
{
    return double(gen() >> 11) * (1.0 / 9007199254740992.0);
}

// Index of the colour at which the running sum of p passes u * total.
size_t pick(const std::vector<double> &p, double total, double u)
{
    const double target = u * total;
    double sum = 0;
    size_t last = 0;
    for (size_t i = 0; i < p.size(); i++) {
        if (p[i] <= 0)
            continue;
        sum += p[i];
        last = i;
        if (sum > target)
            return i;
    }
    return last;  // rounding ran past the end
}

// Weighted, greedy k-means++: the first centre drawn by pixel count; for
// each further one, 2 + ln k candidates are drawn by pixel count times
// the squared distance to the nearest centre so far, and the one that
// leaves the least weighted distance is kept. A single draw per step lets
// the blended colours along edges take a centre of their own often enough
// to miss a whole flat region. Needs more distinct colours than centres.
void seedCentres(const Histogram &h, int k, std::mt19937_64 &gen, Centres &c)
{
    const int kSeedTrials = 2 + int(std::log(double(k)));
    const size_t n = h.size();
    c.r.assign(size_t(k), 0);
    c.g.assign(size_t(k), 0);
    c.b.assign(size_t(k), 0);
    std::vector<double> nearest(n), p(n), trial(n), bestTrial(n);
    double total = 0;
    for (size_t i = 0; i < n; i++)
        total += h.weight[i];
    size_t chosen = pick(h.weight, total, uniform(gen));
    total = 0;
    for (size_t i = 0; i < n; i++) {
        const float dr = h.r[i] - h.r[chosen], dg = h.g[i] - h.g[chosen], db = h.b[i] - h.b[chosen];
        nearest[i] = double(dr * dr + dg * dg + db * db);
        p[i] = h.weight[i] * nearest[i];
        total += p[i];
    }
    for (int j = 0;; j++) {
        c.r[size_t(j)] = h.r[chosen];
        c.g[size_t(j)] = h.g[chosen];
        c.b[size_t(j)] = h.b[chosen];
        if (j + 1 == k)
            break;
        double bestPotential = DBL_MAX;
        size_t bestCandidate = 0;
        for (int t = 0; t < kSeedTrials; t++) {
            const size_t candidate = pick(p, total, uniform(gen));
            double potential = 0;
            for (size_t i = 0; i < n; i++) {
                const float dr = h.r[i] - h.r[candidate], dg = h.g[i] - h.g[candidate],
                            db = h.b[i] - h.b[candidate];
                trial[i] = std::min(nearest[i], double(dr * dr + dg * dg + db * db));
                potential += h.weight[i] * trial[i];
            }
            if (potential < bestPotential) {
                bestPotential = potential;
                bestCandidate = candidate;
                bestTrial.swap(trial);
            }
        }
        chosen = bestCandidate;
        nearest.swap(bestTrial);
        total = 0;
        for (size_t i = 0; i < n; i++) {
            p[i] = h.weight[i] * nearest[i];
            total += p[i];
        }
    }
}

// Weighted means of the clusters; an emptied cluster restarts at the
// colour farthest from its centre. Returns the largest squared move.
double updateCentres(const Histogram &h, Clustering &s)
{
    const size_t n = h.size();
    const size_t k = s.c.r.size();
    std::vector<double> sum(k * 4, 0.0);
    for (size_t i = 0; i < n; i++) {
        double *t = &sum[size_t(s.label[i]) * 4];
        const double w = h.weight[i];
        t[0] += w * h.r[i];
        t[1] += w * h.g[i];
        t[2] += w * h.b[i];
        t[3] += w;
    }
    double maxMove = 0;
    for (size_t j = 0; j < k; j++) {
        const double *t = &sum[j * 4];
        float r, g, b;
        if (t[3] > 0) {
            r = float(t[0] / t[3]);
            g = float(t[1] / t[3]);
            b = float(t[2] / t[3]);
        } else {
            const size_t far = size_t(std::max_element(s.dist.begin(), s.dist.end()) - s.dist.begin());
            if (s.dist[far] <= 0)
                continue;  // every colour sits on a centre already
            s.dist[far] = 0;
            r = h.r[far];
            g = h.g[far];
            b = h.b[far];
        }
        const float dr = r - s.c.r[j], dg = g - s.c.g[j], db = b - s.c.b[j];
        maxMove = std::max(maxMove, double(dr * dr + dg * dg + db * db));
        s.c.r[j] = r;
        s.c.g[j] = g;
        s.c.b[j] = b;
    }
    return maxMove;
}

// Every distinct colour its own centre, the last one repeated up to k (the
// repeats take no pixels and leave the palette with the map).
void centresOnColours(const Histogram &h, int k, Clustering &s)
{
    const size_t n = h.size();
    for (int j = 0; j < k; j++) {
        const size_t i = std::min(size_t(j), n - 1);
        s.c.r.push_back(h.r[i]);
        s.c.g.push_back(h.g[i]);
        s.c.b.push_back(h.b[i]);
    }
    for (size_t i = 0; i < n; i++) {
        s.label[i] = int32_t(i);
        s.dist[i] = 0;
    }
    s.error = 0;
}

// Up to `steps` Lloyd steps on an assigned clustering: the centres move to
// their clusters' means and the colours are assigned again, until no centre
// moves by more than kHistogramSettled. False when cancelled.
bool lloydSteps(const Histogram &h, Clustering &s, int steps, const CancelFlag *cancel,
                ClusterProgress &progress)
{
    for (int step = 0; step < steps; step++) {
        if (isCancelled(cancel))
            return false;
        const double moved = updateCentres(h, s);
        assign(h, s);
        progress.to(progress.done + 1);
        if (moved <= kHistogramSettled)
            break;
    }
    return true;
}

// The attempt of least error among kAttempts, into best. False when
// cancelled.
bool clusterAttempts(const Histogram &h, int k, Clustering &best, const CancelFlag *cancel,
                     ClusterProgress &progress)
{
    const size_t n = h.size();
    best.label.resize(n);
    best.dist.resize(n);
    if (n <= size_t(k)) {
        centresOnColours(h, k, best);
        return true;
    }
    std::mt19937_64 gen(kHistogramSeed);
    Clustering s;
    s.label.resize(n);
    s.dist.resize(n);
    const int32_t start = progress.done;
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        if (isCancelled(cancel))
            return false;
        progress.to(start + attempt * kHistogramIterations);
        seedCentres(h, k, gen, s.c);
        assign(h, s);
        progress.to(progress.done + 1);
        if (!lloydSteps(h, s, kHistogramIterations - 1, cancel, progress))
            return false;
        if (s.error < best.error)
            std::swap(s, best);
    }
    return true;
}

// The colours of h gathered into bins of 4 x 4 x 4 values, each at the
// weighted mean of its colours, in order of first appearance.
Histogram binned(const Histogram &h)
{
    Histogram bins;
    std::vector<int32_t> binOf(size_t(1) << 18, -1);
    std::vector<double> sum;  // r, g, b per bin, weighted
    for (size_t i = 0; i < h.size(); i++) {
        const uint32_t key = h.keys[i];
        const uint32_t bin = ((key >> 18) & 0x3F) << 12 | ((key >> 10) & 0x3F) << 6 | ((key >> 2) & 0x3F);
        int32_t &b = binOf[bin];
        if (b < 0) {
            b = int32_t(bins.weight.size());
            bins.weight.push_back(0);
            sum.insert(sum.end(), {0.0, 0.0, 0.0});
        }
        const double w = h.weight[i];
        bins.weight[size_t(b)] += w;
        sum[size_t(b) * 3 + 0] += w * h.r[i];
        sum[size_t(b) * 3 + 1] += w * h.g[i];
        sum[size_t(b) * 3 + 2] += w * h.b[i];
    }
    const size_t m = bins.weight.size();
    bins.keys.assign(m, 0);  // the clustering reads channels and weights only
    bins.r.resize(m);
    bins.g.resize(m);
    bins.b.resize(m);
    for (size_t b = 0; b < m; b++) {
        const double w = bins.weight[b] > 0 ? bins.weight[b] : 1.0;
        bins.r[b] = float(sum[b * 3 + 0] / w);
        bins.g[b] = float(sum[b * 3 + 1] / w);
        bins.b[b] = float(sum[b * 3 + 2] / w);
    }
    return bins;
}

// The attempts of least error, into best (one label per colour of h). A
// photo holds up to millions of distinct colours: its attempts run over
// bins of nearby colours, and the winner is then refined over the exact
// colours, so the palette fits the pixels as well as clustering them all.
// False when cancelled.
bool clusterHistogram(const Histogram &h, int k, Clustering &best, const CancelFlag *cancel,
                      ClusterProgress &progress)
{
    if (h.size() <= kExactColours)
        return clusterAttempts(h, k, best, cancel, progress);
    Clustering coarse;
    if (!clusterAttempts(binned(h), k, coarse, cancel, progress))
        return false;
    progress.to(1 + kAttempts * kHistogramIterations);
    best.c = coarse.c;
    best.label.resize(h.size());
    best.dist.resize(h.size());
    assign(h, best);
    return lloydSteps(h, best, kRefineIterations, cancel, progress);
}

// Palette from the centres (rounded, limited to 0..255) and labels through
// the histogram's table. Null when out of memory.
IndexedMap_def *mapFromClusters(const PixelSource &source, int k, Histogram &h,
                                const Clustering &s, const CancelFlag *cancel)
{
    IndexedMap_def *map = IndexedMapCreate(source.width, source.height);
    if (map == nullptr)
        return nullptr;
    for (int j = 0; j < k; j++)
        map->palette[j] = RGB{cv::saturate_cast<uint8_t>(s.c.r[size_t(j)]),
                              cv::saturate_cast<uint8_t>(s.c.g[size_t(j)]),
                              cv::saturate_cast<uint8_t>(s.c.b[size_t(j)])};
    map->colorCount = k;
    ColourTable &table = h.table;
    for (size_t i = 0; i < h.size(); i++)
        table[h.keys[i]] = uint32_t(s.label[i]) & 0xFF;
    std::vector<uint32_t> keys(size_t(source.width));
    for (int y = 0; y < source.height; y++) {
        if (isCancelled(cancel)) {
            map->destroy(map);
            return nullptr;
        }
        source.keys(y, keys.data());
        uint32_t *out = map->rows[y];
        for (int x = 0; x < source.width; x++)
            out[x] = table[keys[size_t(x)]];
    }
    IndexedMapResort(map);
    IndexedMapCompact(map, nullptr);
    return map;
}

// K for an image of width x height, or 0 when the size or the count is
// refused.
int clusterCount(int width, int height, int colorCount)
{
    if (colorCount < 1 || colorCount > kMaxClusters)
        return 0;
    if (width <= 0 || height <= 0)
        return 0;
    return int(std::min<int64_t>(colorCount, int64_t(width) * height));
}

int clusterCount(const RgbMap_def *rgbMap, int colorCount)
{
    return rgbMap == nullptr ? 0 : clusterCount(rgbMap->width, rgbMap->height, colorCount);
}

// Clustering over the (weighted) colour histogram, labels through its table.
IndexedMap_def *quantize(const PixelSource &source, int colorCount, const CancelFlag *cancel,
                         const StepProgress &report = StepProgress())
{
    const int k = clusterCount(source.width, source.height, colorCount);
    if (k == 0)
        return nullptr;
    try {
        Histogram h;
        ClusterProgress progress{report};
        progress.total = 2 + kAttempts * kHistogramIterations;
        progress.to(0);
        if (!buildHistogram(source, h, cancel))
            return nullptr;
        if (h.size() > kExactColours)
            progress.total += kRefineIterations;
        progress.to(1);
        Clustering best;
        if (!clusterHistogram(h, k, best, cancel, progress))
            return nullptr;
        progress.to(progress.total - 1);
        IndexedMap_def *map = mapFromClusters(source, k, h, best, cancel);
        if (map != nullptr)
            progress.to(progress.total);
        return map;
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "kmeans failed: out of memory\n");
        return nullptr;
    }
}

PixelSource sourceOf(const RgbMap_def *rgbMap, const uint8_t *weight)
{
    PixelSource source;
    if (rgbMap == nullptr)
        return source;
    source.width = rgbMap->width;
    source.height = rgbMap->height;
    source.map = rgbMap;
    source.weight = weight;
    return source;
}

}  // namespace

IndexedMap_def *rgbMapQuantize_kmeans(RgbMap_def *rgbMap, int colorCount, const CancelFlag *cancel)
{
    return quantize(sourceOf(rgbMap, nullptr), colorCount, cancel);
}

IndexedMap_def *rgbMapQuantize_kmeansWeighted(RgbMap_def *rgbMap, const uint8_t *weight,
                                              int colorCount, const CancelFlag *cancel)
{
    return quantize(sourceOf(rgbMap, weight), colorCount, cancel);
}

IndexedMap_def *rgbaQuantize_kmeans(const TraceImage &image, bool weighByAlpha, int colorCount,
                                    const CancelFlag *cancel, const StepProgress &progress)
{
    if (image.pImage == nullptr)
        return nullptr;
    PixelSource source;
    source.width = image.width;
    source.height = image.height;
    source.rgba = image.pImage;
    source.alphaWeighs = weighByAlpha;
    return quantize(source, colorCount, cancel, progress);
}

IndexedMap_def *rgbMapQuantize_kmeansPixels(RgbMap_def *rgbMap, int colorCount,
                                            const CancelFlag *cancel)
{
    // kmeans refuses more clusters than samples.
    const int k = clusterCount(rgbMap, colorCount);
    if (k == 0)
        return nullptr;
    const int w = rgbMap->width;
    const int h = rgbMap->height;
    const int pixelCount = w * h;

    // Every OpenCV failure, out of memory included, ends in a null map.
    cv::Mat labels, centers;
    try {
        cv::Mat samples(pixelCount, 3, CV_32F);
        packSamples(rgbMap, samples);
        if (!cluster(samples, k, labels, centers, cancel))
            return nullptr;
        // Rounded to the nearest integer and limited to 0..255.
        centers.convertTo(centers, CV_8U);
    } catch (const cv::Exception &e) {
        fprintf(stderr, "kmeans failed: %s\n", e.what());
        return nullptr;
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "kmeans failed: out of memory\n");
        return nullptr;
    }

    IndexedMap_def *map = IndexedMapCreate(w, h);
    if (map == nullptr)
        return nullptr;
    for (int i = 0; i < k; i++) {
        const uint8_t *c = centers.ptr<uint8_t>(i);
        map->palette[i] = RGB{c[0], c[1], c[2]};
    }
    map->colorCount = k;
    const int32_t *label = labels.ptr<int32_t>(0);
    for (int y = 0; y < h; y++) {
        uint32_t *row = map->rows[y];
        for (int x = 0; x < w; x++)
            row[x] = uint32_t(*label++) & 0xFF;
    }
    IndexedMapResort(map);
    IndexedMapCompact(map, nullptr);
    return map;
}

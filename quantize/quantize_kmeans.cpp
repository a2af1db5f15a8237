// SPDX-License-Identifier: GPL-3.0-or-later
// K-means quantizer: weighted Lloyd iterations over the colour histogram,
// or OpenCV's kmeans over every pixel.
#include "quantize/quantize_kmeans.h"

#include "quantize/weighted_kmeans.h"
#include "records/Workers.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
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

// Weighing lightness, the clustering measures colours in RGB stretched
// along the luma axis (0.299, 0.587, 0.114) by this factor: a step in
// lightness counts a quarter more than a step in hue or saturation of the
// same RGB length. The texture of a photo reads first in its lightness; in
// plain RGB a few colours spend as many of their boundaries on hue as on
// lightness, and the lightness steps of fur, foliage or brickwork fall
// inside one flat colour. The palette holds the centres mapped back.
constexpr double kLumaStretch = 1.25;
constexpr double kLuma[3] = {0.299, 0.587, 0.114};
constexpr double kLumaNorm = 0.299 * 0.299 + 0.587 * 0.587 + 0.114 * 0.114;

// r, g, b into the coordinates of the clustering that weighs lightness, and
// back: the stretch by `by` along the luma axis.
inline void stretchLuma(double by, double r, double g, double b, double out[3])
{
    const double t = (by - 1.0) * (kLuma[0] * r + kLuma[1] * g + kLuma[2] * b) / kLumaNorm;
    out[0] = r + t * kLuma[0];
    out[1] = g + t * kLuma[1];
    out[2] = b + t * kLuma[2];
}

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

// The attempts over the histogram (kAttempts, or as many as asked): the
// first centre drawn by weight, 2 + ln k candidates for each further one,
// and an emptied cluster restarted at the colour farthest from its centre.
KMeansPlan histogramPlan(int k, int attempts)
{
    KMeansPlan plan;
    plan.seed = kHistogramSeed;
    plan.attempts = attempts > 0 ? attempts : kAttempts;
    plan.steps = kHistogramIterations - 1;
    plan.settled = kHistogramSettled;
    plan.seedTrials = 2 + int(std::log(double(k)));
    plan.firstHeaviest = false;
    plan.restartEmptied = true;
    return plan;
}

inline uint32_t colourKey(const RGB &p)
{
    return (uint32_t(p.r & 0xFF) << 16) | (uint32_t(p.g & 0xFF) << 8) | uint32_t(p.b & 0xFF);
}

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
    bool lightness = false;               // clustered weighing lightness (kLumaStretch)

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
    KMeansPoints<3> pts;         // r, g, b and the pixel counts
    std::vector<uint32_t> keys;  // n colour keys
    KeyTable table;

    size_t size() const { return keys.size(); }
};

// The points of the histogram's colours, from its keys and (weighted) counts.
void fillPoints(const PixelSource &source, Histogram &h, const std::vector<uint64_t> &sums)
{
    const bool weighted = source.weighted();
    const size_t n = h.keys.size();
    h.pts.resize(n);
    constexpr size_t kTask = size_t(1) << 15;
    const KeyTable &table = h.table;
    runTasks(int((n + kTask - 1) / kTask), n < 2 * kTask ? 1 : workerThreads(), nullptr,
             [&](int task) {
                 const size_t end = std::min(n, (size_t(task) + 1) * kTask);
                 for (size_t i = size_t(task) * kTask; i < end; i++) {
                     const uint32_t key = h.keys[i];
                     h.pts.v[0][i] = float(key >> 16);
                     h.pts.v[1][i] = float((key >> 8) & 0xFF);
                     h.pts.v[2][i] = float(key & 0xFF);
                     h.pts.weight[i] = weighted ? double(sums[i]) / 255.0 : double(table.at(key));
                     if (source.lightness) {
                         double c[3];
                         stretchLuma(kLumaStretch, h.pts.v[0][i], h.pts.v[1][i], h.pts.v[2][i], c);
                         for (size_t a = 0; a < 3; a++)
                             h.pts.v[a][i] = float(c[a]);
                     }
                 }
                 return true;
             });
}

// The colours of rows [y0, y1) as runs of (key, count), sorted by key: the
// keys sorted by radix, 12 bits a pass, and counted.
void countSorted(const PixelSource &source, int y0, int y1, std::vector<uint64_t> &runs)
{
    const size_t n = size_t(y1 - y0) * size_t(source.width);
    std::vector<uint32_t> keys(n), other(n);
    for (int y = y0; y < y1; y++)
        source.keys(y, keys.data() + size_t(y - y0) * size_t(source.width));
    for (int shift = 0; shift < 24; shift += 12) {
        std::vector<size_t> at(4097, 0);
        for (const uint32_t key : keys)
            at[((key >> shift) & 0xFFF) + 1]++;
        for (int d = 0; d < 4096; d++)
            at[size_t(d) + 1] += at[size_t(d)];
        for (const uint32_t key : keys)
            other[at[(key >> shift) & 0xFFF]++] = key;
        keys.swap(other);
    }
    std::vector<uint32_t>().swap(other);
    runs.clear();
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && keys[j] == keys[i])
            j++;
        runs.push_back(uint64_t(keys[i]) << 32 | uint64_t(j - i));
        i = j;
    }
}

// The pixel-counted histogram of a large opaque image on every core, the
// same colours in the same order with the same counts as one thread
// finds them. The rows go in chunks. Each chunk counts its colours apart,
// sorted by key; then the counts are added up in ranges of keys, chunk
// after chunk, noting for each colour the first chunk that holds it; then
// each chunk lists, in its pixels' order, the colours whose first chunk it
// is, and the lists follow each other in the chunks' order: the order of
// first appearance. False when out of memory or cancelled.
bool buildHistogramInChunks(const PixelSource &source, Histogram &h, const CancelFlag *cancel)
{
    constexpr int kMaxChunks = 254;  // chunk numbers 1..254; 255: listed
    constexpr uint8_t kListed = 255;
    const int threads = workerThreads();
    const int chunks = std::min({kMaxChunks, source.height, std::max(1, threads * 2)});
    const auto firstRow = [&](int c) { return int(int64_t(source.height) * c / chunks); };
    uint32_t *counts = &h.table[0];
    struct FreeBytes {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, FreeBytes> firstChunk(
        static_cast<uint8_t *>(std::calloc(size_t(1) << 24, 1)));
    if (!firstChunk)
        return false;
    uint8_t *first = firstChunk.get();
    std::vector<std::vector<uint64_t>> runs(static_cast<size_t>(chunks));
    bool done = runTasks(chunks, threads, cancel, [&](int c) {
        countSorted(source, firstRow(c), firstRow(c + 1), runs[size_t(c)]);
        return true;
    });
    if (!done)
        return false;
    // Ranges of keys: no two tasks write the same entries.
    constexpr int kRanges = 64;
    done = runTasks(kRanges, threads, cancel, [&](int r) {
        const uint64_t lo = uint64_t(r) << (24 - 6) << 32, hi = uint64_t(r + 1) << (24 - 6) << 32;
        for (int c = 0; c < chunks; c++) {
            const std::vector<uint64_t> &list = runs[size_t(c)];
            for (auto it = std::lower_bound(list.begin(), list.end(), lo);
                 it != list.end() && *it < hi; ++it) {
                const uint32_t key = uint32_t(*it >> 32);
                if (counts[key] == 0)
                    first[key] = uint8_t(c + 1);
                counts[key] += uint32_t(*it);
            }
        }
        return true;
    });
    runs.clear();
    if (!done)
        return false;
    std::vector<std::vector<uint32_t>> lists(static_cast<size_t>(chunks));
    done = runTasks(chunks, threads, cancel, [&](int c) {
        const uint8_t mark = uint8_t(c + 1);
        std::vector<uint32_t> keys(size_t(source.width));
        std::vector<uint32_t> &list = lists[size_t(c)];
        for (int y = firstRow(c); y < firstRow(c + 1); y++) {
            source.keys(y, keys.data());
            for (int x = 0; x < source.width; x++) {
                const uint32_t key = keys[size_t(x)];
                // Only this chunk writes the colours marked with its number.
                if (__atomic_load_n(&first[key], __ATOMIC_RELAXED) == mark) {
                    __atomic_store_n(&first[key], kListed, __ATOMIC_RELAXED);
                    list.push_back(key);
                }
            }
        }
        return true;
    });
    if (!done)
        return false;
    firstChunk.reset();
    size_t n = 0;
    std::vector<size_t> start(lists.size());
    for (size_t c = 0; c < lists.size(); c++) {
        start[c] = n;
        n += lists[c].size();
    }
    h.keys.resize(n);
    runTasks(chunks, threads, nullptr, [&](int c) {
        std::copy(lists[size_t(c)].begin(), lists[size_t(c)].end(),
                  h.keys.begin() + ptrdiff_t(start[size_t(c)]));
        std::vector<uint32_t>().swap(lists[size_t(c)]);
        return true;
    });
    fillPoints(source, h, {});
    return true;
}

// False when out of memory or cancelled. Untouched table pages are never
// faulted in.
// With weights a colour weighs the sum of its pixels' weights / 255, and
// table[key] holds the colour's entry + 1 while the sums run in 64 bits;
// without them the plain pixel count, as always. A large image's counts
// go in chunks when there are threads to share them; one thread alone
// counts faster row by row.
bool buildHistogram(const PixelSource &source, Histogram &h, const CancelFlag *cancel)
{
    const size_t pixels = size_t(source.width) * size_t(source.height);
    if (!h.table.init(pixels, true))
        return false;
    if (!source.weighted() && h.table.dense() && workerThreads() > 1)
        return buildHistogramInChunks(source, h, cancel);
    KeyTable &table = h.table;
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
    fillPoints(source, h, sums);
    return true;
}

// The clustering's progress in steps: the histogram, every Lloyd step of
// every attempt (an attempt that settles early skips the rest of its
// steps), the refinement's steps when the attempts ran over bins, the map.
struct ClusterProgress {
    const StepProgress &report;
    int attempts = kAttempts;
    int32_t total = 0;
    int32_t done = 0;

    void to(int32_t step)
    {
        done = std::max(done, std::min(step, total));
        reportStep(report, done, total);
    }
    // The clustering's own steps, counted from where it starts.
    KMeansSteps steps()
    {
        const int32_t start = done;
        return KMeansSteps{[this, start](int attempt) { to(start + attempt * kHistogramIterations); },
                           [this] { to(done + 1); }};
    }
};

using Clustering = KMeansState<3>;

// The colours of h gathered into bins of 4 x 4 x 4 values, each at the
// weighted mean of its colours, in order of first appearance.
KMeansPoints<3> binned(const Histogram &h)
{
    KMeansPoints<3> bins;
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
        const double w = h.pts.weight[i];
        bins.weight[size_t(b)] += w;
        for (size_t a = 0; a < 3; a++)
            sum[size_t(b) * 3 + a] += w * h.pts.v[a][i];
    }
    const size_t m = bins.weight.size();
    for (size_t a = 0; a < 3; a++) {
        bins.v[a].resize(m);
        for (size_t b = 0; b < m; b++) {
            const double w = bins.weight[b] > 0 ? bins.weight[b] : 1.0;
            bins.v[a][b] = float(sum[b * 3 + a] / w);
        }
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
    const KMeansPlan plan = histogramPlan(k, progress.attempts);
    if (h.size() <= kExactColours)
        return kmeansCluster(h.pts, k, plan, best, cancel, progress.steps());
    Clustering coarse;
    if (!kmeansCluster(binned(h), k, plan, coarse, cancel, progress.steps()))
        return false;
    progress.to(1 + progress.attempts * kHistogramIterations);
    best.centre = coarse.centre;
    best.label.resize(h.size());
    best.dist.resize(h.size());
    kmeansAssign(h.pts, best);
    return kmeansSteps(h.pts, best, kRefineIterations, plan, cancel, progress.steps());
}

// Palette from the centres (rounded, limited to 0..255) and labels through
// the histogram's table. Null when out of memory.
IndexedMap_def *mapFromClusters(const PixelSource &source, int k, Histogram &h,
                                const Clustering &s, const CancelFlag *cancel)
{
    IndexedMap_def *map = IndexedMapCreate(source.width, source.height);
    if (map == nullptr)
        return nullptr;
    for (int j = 0; j < k; j++) {
        double c[3] = {s.centre[0][size_t(j)], s.centre[1][size_t(j)], s.centre[2][size_t(j)]};
        if (source.lightness)
            stretchLuma(1.0 / kLumaStretch, c[0], c[1], c[2], c);
        map->palette[j] = RGB{cv::saturate_cast<uint8_t>(c[0]), cv::saturate_cast<uint8_t>(c[1]),
                              cv::saturate_cast<uint8_t>(c[2])};
    }
    map->colorCount = k;
    // Counted pixels: the new order and the colours left come from the
    // clusters' pixel counts, so that the labels are written once, in
    // their final entries.
    uint32_t entry[INDEXED_MAP_PALETTE_SIZE];
    for (int j = 0; j < INDEXED_MAP_PALETTE_SIZE; j++)
        entry[j] = uint32_t(j);
    const bool counted = !source.weighted();
    if (counted) {
        int64_t pixels[INDEXED_MAP_PALETTE_SIZE] = {0};
        for (size_t i = 0; i < h.size(); i++)
            pixels[s.label[i] & 0xFF] += int64_t(h.pts.weight[i]);
        IndexedMapSortEntries(map, pixels, entry);
    }
    KeyTable &table = h.table;
    if (table.dense()) {
        // Distinct keys: their entries are apart.
        constexpr size_t kTask = size_t(1) << 16;
        const size_t n = h.size();
        uint32_t *entries = &table[0];
        runTasks(int((n + kTask - 1) / kTask), workerThreads(), nullptr, [&](int task) {
            const size_t end = std::min(n, (size_t(task) + 1) * kTask);
            for (size_t i = size_t(task) * kTask; i < end; i++)
                entries[h.keys[i]] = entry[uint32_t(s.label[i]) & 0xFF];
            return true;
        });
    } else {
        for (size_t i = 0; i < h.size(); i++)
            table[h.keys[i]] = entry[uint32_t(s.label[i]) & 0xFF];
    }
    // Bands of rows on every core: each pixel's label is its colour's, read
    // from the table, which no longer changes.
    constexpr int kBandRows = 64;
    bool done = false;
    try {
        done = runInBands(source.height, kBandRows, cancel, [&](int y0, int y1) {
            std::vector<uint32_t> keys(size_t(source.width));
            for (int y = y0; y < y1; y++) {
                source.keys(y, keys.data());
                uint32_t *out = map->rows[y];
                for (int x = 0; x < source.width; x++)
                    out[x] = table.at(keys[size_t(x)]);
            }
        });
    } catch (...) {
        map->destroy(map);
        throw;
    }
    if (!done) {
        map->destroy(map);
        return nullptr;
    }
    if (!counted) {
        IndexedMapResort(map);
        IndexedMapCompact(map, nullptr);
    }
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
                         const StepProgress &report = StepProgress(), int attempts = 0)
{
    const int k = clusterCount(source.width, source.height, colorCount);
    if (k == 0)
        return nullptr;
    try {
        Histogram h;
        ClusterProgress progress{report};
        if (attempts > 0)
            progress.attempts = attempts;
        progress.total = 2 + progress.attempts * kHistogramIterations;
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
                                    const CancelFlag *cancel, const StepProgress &progress,
                                    bool weighLightness, int attempts)
{
    if (image.pImage == nullptr)
        return nullptr;
    PixelSource source;
    source.width = image.width;
    source.height = image.height;
    source.rgba = image.pImage;
    source.alphaWeighs = weighByAlpha;
    source.lightness = weighLightness;
    return quantize(source, colorCount, cancel, progress, attempts);
}

bool rgbaColourHistogram(const TraceImage &image, std::vector<uint32_t> &keys,
                         std::vector<uint32_t> &counts)
{
    keys.clear();
    counts.clear();
    if (image.pImage == nullptr || image.width <= 0 || image.height <= 0)
        return true;
    PixelSource source;
    source.width = image.width;
    source.height = image.height;
    source.rgba = image.pImage;
    try {
        Histogram h;
        if (!buildHistogram(source, h, nullptr))
            return false;
        keys = h.keys;
        counts.resize(keys.size());
        for (size_t i = 0; i < keys.size(); i++)
            counts[i] = h.table.at(keys[i]);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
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

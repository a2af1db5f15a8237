// K-means quantizer over OpenCV's kmeans.
#include "quantize/quantize_kmeans.h"

#include <opencv2/core.hpp>

#include <cfloat>
#include <cstdio>
#include <new>

namespace {

constexpr int kMaxClusters = 256;  // labels are narrowed to 8 bits
constexpr int kIterations = 10;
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

}  // namespace

IndexedMap_def *rgbMapQuantize_kmeans(RgbMap_def *rgbMap, int colorCount, const CancelFlag *cancel)
{
    if (rgbMap == nullptr || colorCount < 1 || colorCount > kMaxClusters)
        return nullptr;
    const int w = rgbMap->width;
    const int h = rgbMap->height;
    const int pixelCount = w * h;
    if (pixelCount <= 0)
        return nullptr;
    // kmeans refuses more clusters than samples.
    const int k = colorCount < pixelCount ? colorCount : pixelCount;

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
    return map;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// K-means quantizer and the quantization front door.
#include "quantize/imagemap-io.h"
#include "quantize/quantize.h"
#include "quantize/quantize_kmeans.h"
#include "records/Workers.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

struct MapDeleter {
    void operator()(IndexedMap_def *m) const
    {
        if (m != nullptr)
            m->destroy(m);
    }
    void operator()(RgbMap_def *m) const
    {
        if (m != nullptr)
            m->destroy(m);
    }
};
using IndexedPtr = std::unique_ptr<IndexedMap_def, MapDeleter>;
using RgbPtr = std::unique_ptr<RgbMap_def, MapDeleter>;

struct Rgba {
    std::vector<unsigned char> bytes;
    int width, height;
    TraceImage image() { return TraceImage{bytes.data(), width, height}; }
    void set(int x, int y, int r, int g, int b, int a = 255)
    {
        unsigned char *p = &bytes[(size_t(y) * width + x) * 4];
        p[0] = (unsigned char)r;
        p[1] = (unsigned char)g;
        p[2] = (unsigned char)b;
        p[3] = (unsigned char)a;
    }
};

Rgba solid(int w, int h, int r, int g, int b, int a = 255)
{
    Rgba img{std::vector<unsigned char>(size_t(w) * h * 4), w, h};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            img.set(x, y, r, g, b, a);
    return img;
}

// Seeded noise: every pixel an independent random colour.
Rgba noise(int w, int h, unsigned seed)
{
    std::mt19937 gen(seed);
    Rgba img = solid(w, h, 0, 0, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            img.set(x, y, gen() & 0xFF, gen() & 0xFF, gen() & 0xFF);
    return img;
}

RgbPtr rgbOf(Rgba &img)
{
    return RgbPtr(gdkPixbufToRgbMap(img.image()));
}

void expectAscending(const IndexedMap_def *map)
{
    for (int i = 1; i < map->colorCount; i++) {
        const RGB &p = map->palette[i - 1], &q = map->palette[i];
        EXPECT_LE(p.r + p.g + p.b, q.r + q.g + q.b) << "entry " << i;
    }
}

void expectIndicesBelowCount(const IndexedMap_def *map)
{
    for (int y = 0; y < map->height; y++)
        for (int x = 0; x < map->width; x++)
            ASSERT_LT(map->getPixel(map, x, y), uint32_t(map->colorCount)) << x << "," << y;
}

bool sameMaps(const IndexedMap_def *a, const IndexedMap_def *b)
{
    if (a->width != b->width || a->height != b->height || a->colorCount != b->colorCount)
        return false;
    for (int i = 0; i < a->colorCount; i++)
        if (a->palette[i].r != b->palette[i].r || a->palette[i].g != b->palette[i].g ||
            a->palette[i].b != b->palette[i].b)
            return false;
    for (int i = 0; i < a->width * a->height; i++)
        if (a->pixels[i] != b->pixels[i])
            return false;
    return true;
}

}  // namespace

TEST(KMeans, DistinctColoursBecomeThePaletteInAscendingOrder)
{
    // Four well-separated colours in blocks: K = 4 must find each exactly.
    const int colours[4][3] = {{250, 240, 10}, {10, 20, 30}, {0, 200, 0}, {120, 60, 200}};
    Rgba img = solid(8, 8, 0, 0, 0);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            const int *c = colours[(y / 4) * 2 + x / 4];
            img.set(x, y, c[0], c[1], c[2]);
        }
    RgbPtr rgb = rgbOf(img);
    IndexedPtr map(rgbMapQuantize_kmeans(rgb.get(), 4, nullptr));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->colorCount, 4);
    expectAscending(map.get());
    expectIndicesBelowCount(map.get());
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            const int *c = colours[(y / 4) * 2 + x / 4];
            const RGB got = map->getPixelValue(map.get(), x, y);
            EXPECT_EQ(got.r, c[0]);
            EXPECT_EQ(got.g, c[1]);
            EXPECT_EQ(got.b, c[2]);
        }
}

TEST(KMeans, NoisyClustersMapToTheirOwnCentre)
{
    // Three tight clusters of noisy pixels: each pixel's palette colour is
    // within the noise of its cluster's colour.
    const int centres[3][3] = {{30, 30, 30}, {200, 40, 40}, {60, 180, 220}};
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> jitter(-6, 6);
    Rgba img = solid(30, 20, 0, 0, 0);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 30; x++) {
            const int *c = centres[x / 10];
            img.set(x, y, c[0] + jitter(gen), c[1] + jitter(gen), c[2] + jitter(gen));
        }
    RgbPtr rgb = rgbOf(img);
    IndexedPtr map(rgbMapQuantize_kmeans(rgb.get(), 3, nullptr));
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->colorCount, 3);
    expectAscending(map.get());
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 30; x++) {
            const int *c = centres[x / 10];
            const RGB got = map->getPixelValue(map.get(), x, y);
            EXPECT_NEAR(got.r, c[0], 3);
            EXPECT_NEAR(got.g, c[1], 3);
            EXPECT_NEAR(got.b, c[2], 3);
        }
}

TEST(KMeans, FewerColoursThanKGiveEachColourOnce)
{
    // Fewer distinct colours than K: one entry per colour, every pixel on
    // its own colour's entry, whichever clustering ran.
    struct Case {
        const char *name;
        std::vector<std::array<int, 3>> colours;  // stripes, left to right
        int k;
    };
    const Case cases[] = {
        {"one colour, K 2", {{40, 90, 160}}, 2},
        {"one colour, K 8", {{40, 90, 160}}, 8},
        {"black and white, K 8", {{0, 0, 0}, {255, 255, 255}}, 8},
        {"three colours, K 3", {{200, 0, 0}, {0, 0, 0}, {0, 200, 0}}, 3},
        // Equal sums: the sort does not put equal colours side by side.
        {"equal brightness, K 64", {{90, 0, 0}, {0, 90, 0}, {0, 0, 90}}, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int n = int(c.colours.size());
        Rgba img = solid(4 * n, 3, 0, 0, 0);
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 4 * n; x++) {
                const auto &col = c.colours[size_t(x / 4)];
                img.set(x, y, col[0], col[1], col[2]);
            }
        RgbPtr rgb = rgbOf(img);
        IndexedPtr histogram(rgbMapQuantize_kmeans(rgb.get(), c.k, nullptr));
        IndexedPtr pixels(rgbMapQuantize_kmeansPixels(rgb.get(), c.k, nullptr));
        for (const IndexedMap_def *map : {histogram.get(), pixels.get()}) {
            ASSERT_NE(map, nullptr);
            ASSERT_EQ(map->colorCount, n);
            expectAscending(map);
            for (int y = 0; y < 3; y++)
                for (int x = 0; x < 4 * n; x++) {
                    const RGB got = map->getPixelValue(map, x, y);
                    const auto &want = c.colours[size_t(x / 4)];
                    ASSERT_TRUE(got.r == want[0] && got.g == want[1] && got.b == want[2])
                        << x << "," << y;
                }
        }
    }
}

TEST(KMeans, ManyColoursGiveExactlyKAscendingEntries)
{
    Rgba img = noise(40, 30, 11);
    RgbPtr rgb = rgbOf(img);
    for (int k : {1, 2, 8, 32, 64, 256}) {
        IndexedPtr map(rgbMapQuantize_kmeans(rgb.get(), k, nullptr));
        ASSERT_NE(map, nullptr) << k;
        EXPECT_EQ(map->colorCount, k);
        EXPECT_EQ(map->width, 40);
        EXPECT_EQ(map->height, 30);
        expectAscending(map.get());
        expectIndicesBelowCount(map.get());
    }
}

TEST(KMeans, ChannelsAboveByteRangeEnterAsLowBits)
{
    RgbPtr rgb(RgbMapCreate(2, 1));
    rgb->setPixel(rgb.get(), 0, 0, 256 + 10, 512 + 20, 30);
    rgb->setPixel(rgb.get(), 1, 0, 256 + 10, 512 + 20, 30);
    IndexedPtr map(rgbMapQuantize_kmeans(rgb.get(), 1, nullptr));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->palette[0].r, 10);
    EXPECT_EQ(map->palette[0].g, 20);
    EXPECT_EQ(map->palette[0].b, 30);
}

TEST(KMeans, ColourCountIsReducedToThePixelsOrRefused)
{
    struct Case {
        int w, h, k, expectedCount;  // 0: no map
    };
    const Case cases[] = {
        {1, 1, 8, 1}, {2, 1, 8, 2}, {3, 2, 64, 6}, {4, 4, 16, 16},
        {4, 4, 0, 0}, {4, 4, -3, 0}, {30, 30, 257, 0},
    };
    for (const Case &c : cases) {
        Rgba img = noise(c.w, c.h, 3);
        RgbPtr rgb = rgbOf(img);
        IndexedPtr map;
        ASSERT_NO_THROW(map.reset(rgbMapQuantize_kmeans(rgb.get(), c.k, nullptr)));
        if (c.expectedCount == 0) {
            EXPECT_EQ(map, nullptr) << c.w << "x" << c.h << " K " << c.k;
            continue;
        }
        ASSERT_NE(map, nullptr) << c.w << "x" << c.h << " K " << c.k;
        EXPECT_EQ(map->colorCount, c.expectedCount);
        expectAscending(map.get());
        expectIndicesBelowCount(map.get());
    }
}

TEST(KMeans, SameInputGivesTheSameMapWhateverTheGeneratorState)
{
    Rgba img = noise(64, 48, 5);
    RgbPtr rgb = rgbOf(img);
    IndexedPtr first(rgbMapQuantize_kmeans(rgb.get(), 8, nullptr));
    ASSERT_NE(first, nullptr);

    // The calling thread's generator moved on, and then a fresh thread.
    cv::theRNG().state = 12345;
    const uint64_t callerState = cv::theRNG().state;
    IndexedPtr again(rgbMapQuantize_kmeans(rgb.get(), 8, nullptr));
    EXPECT_EQ(cv::theRNG().state, callerState) << "the caller's generator is left as it was";
    IndexedPtr onThread;
    std::thread([&] { onThread.reset(rgbMapQuantize_kmeans(rgb.get(), 8, nullptr)); }).join();

    ASSERT_NE(again, nullptr);
    ASSERT_NE(onThread, nullptr);
    EXPECT_TRUE(sameMaps(first.get(), again.get()));
    EXPECT_TRUE(sameMaps(first.get(), onThread.get()));
}

// Differential check against one library call with all three attempts
// from the same generator state: every pixel gets the rounded centre of
// its library label.
// The every-pixel reference is the library's own clustering, attempts and
// all.
TEST(KMeans, ReferenceMatchesASingleLibraryCallWithAllAttempts)
{
    for (int k : {3, 8, 32}) {
        SCOPED_TRACE(k);
        Rgba img = noise(50, 40, unsigned(100 + k));
        // Clustered colours make the attempts differ in compactness.
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 50; x++) {
                unsigned char *p = &img.bytes[(size_t(y) * 50 + x) * 4];
                p[0] = (unsigned char)((p[0] & 0x1F) + 70 * (x % 3));
                p[1] = (unsigned char)((p[1] & 0x1F) + 60 * (y % 4));
            }
        RgbPtr rgb = rgbOf(img);
        IndexedPtr map(rgbMapQuantize_kmeansPixels(rgb.get(), k, nullptr));
        ASSERT_NE(map, nullptr);

        cv::Mat samples(50 * 40, 3, CV_32F);
        for (int i = 0; i < 50 * 40; i++)
            for (int c = 0; c < 3; c++)
                samples.at<float>(i, c) = img.bytes[size_t(i) * 4 + c];
        cv::Mat labels, centers;
        cv::theRNG().state = 0xffffffffULL;
        cv::kmeans(samples, k, labels,
                   cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 10, 1.0), 3,
                   0, centers);
        centers.convertTo(centers, CV_8U);
        for (int i = 0; i < 50 * 40; i++) {
            const uint8_t *c = centers.ptr<uint8_t>(labels.at<int>(i));
            const RGB got = map->palette[map->pixels[i]];
            ASSERT_EQ(got.r, c[0]) << i;
            ASSERT_EQ(got.g, c[1]) << i;
            ASSERT_EQ(got.b, c[2]) << i;
        }
    }
}

TEST(KMeans, CancelledBeforeAnAttemptGivesNoMap)
{
    Rgba img = noise(16, 16, 4);
    RgbPtr rgb = rgbOf(img);
    CancelFlag cancel(true);
    EXPECT_EQ(rgbMapQuantize_kmeans(rgb.get(), 8, &cancel), nullptr);
    cancel = false;
    IndexedPtr map(rgbMapQuantize_kmeans(rgb.get(), 8, &cancel));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->colorCount, 8);
}

TEST(FilterIndexed, QuantizesTheImageWithKMeans)
{
    Rgba img = noise(32, 24, 9);
    TraceType type = TRACE_COLOR;
    IndexedPtr viaDoor(filterIndexed(img.image(), type, 8, nullptr, QUANTIZE_KMEANS));
    RgbPtr rgb = rgbOf(img);
    IndexedPtr direct(rgbMapQuantize_kmeans(rgb.get(), 8, nullptr));
    ASSERT_NE(viaDoor, nullptr);
    ASSERT_NE(direct, nullptr);
    EXPECT_TRUE(sameMaps(viaDoor.get(), direct.get()));
    EXPECT_EQ(viaDoor->colorCount, 8);
}

TEST(FilterIndexed, RefusesMissingPixelsAndUnknownMethods)
{
    TraceType type = TRACE_COLOR;
    EXPECT_EQ(filterIndexed(TraceImage{nullptr, 10, 10}, type, 8, nullptr, QUANTIZE_KMEANS), nullptr);
    Rgba img = noise(4, 4, 1);
    for (int method : {0, 1, 3, -1})
        EXPECT_EQ(filterIndexed(img.image(), type, 8, nullptr, QUANTIZEType(method)), nullptr);
    EXPECT_EQ(filterIndexed(img.image(), type, 0, nullptr, QUANTIZE_KMEANS), nullptr);
}

TEST(FilterIndexed, SingleColourGivesOneEntry)
{
    for (int alpha : {255, 200}) {
        SCOPED_TRACE(alpha);
        Rgba img = solid(6, 6, 90, 90, 90, alpha);
        TraceType type = TRACE_GRAY;
        IndexedPtr map(filterIndexed(img.image(), type, 8, nullptr, QUANTIZE_KMEANS));
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->colorCount, 1);
        EXPECT_TRUE(map->palette[0].r == 90 && map->palette[0].g == 90 && map->palette[0].b == 90);
        expectIndicesBelowCount(map.get());
    }
}

TEST(FilterIndexed, ColourCountAbove256IsLimited)
{
    Rgba img = noise(20, 20, 21);  // 400 pixels, more colours than 256
    TraceType type = TRACE_COLOR;
    IndexedPtr map;
    ASSERT_NO_THROW(map.reset(filterIndexed(img.image(), type, 1000, nullptr, QUANTIZE_KMEANS)));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->colorCount, 256);
    expectIndicesBelowCount(map.get());
}

TEST(FilterIndexed, TranslucentPixelsKeepTheirColourAndWeighByAlpha)
{
    // One cluster lands on the alpha-weighted mean of the pixels' own
    // colours: transparent pixels weigh nothing, and no colour is lightened.
    struct Case {
        const char *name;
        int left[4], right[4];  // RGBA of each half
        int expected[3];
    };
    const Case cases[] = {
        {"translucent blue beside transparent black", {0, 0, 255, 128}, {0, 0, 0, 0}, {0, 0, 255}},
        {"translucent white beside transparent black", {255, 255, 255, 128}, {0, 0, 0, 0},
         {255, 255, 255}},
        // (255 * 255 + 0 * 85) / 340 = 191.25; (0 * 255 + 255 * 85) / 340 = 63.75
        {"opaque red beside a third-opaque blue", {255, 0, 0, 255}, {0, 0, 255, 85}, {191, 0, 64}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rgba img = solid(4, 2, c.left[0], c.left[1], c.left[2], c.left[3]);
        for (int y = 0; y < 2; y++)
            for (int x = 2; x < 4; x++)
                img.set(x, y, c.right[0], c.right[1], c.right[2], c.right[3]);
        TraceType type = TRACE_COLOR;
        IndexedPtr map(filterIndexed(img.image(), type, 1, nullptr, QUANTIZE_KMEANS));
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->palette[0].r, c.expected[0]);
        EXPECT_EQ(map->palette[0].g, c.expected[1]);
        EXPECT_EQ(map->palette[0].b, c.expected[2]);
    }
}

TEST(FilterIndexed, TransparentPixelsTakeNoCentre)
{
    // Most pixels are transparent red; the two centres go to the visible
    // black and white, and the red pixels still get a label.
    Rgba img = solid(40, 20, 255, 0, 0, 0);
    for (int x = 0; x < 10; x++) {
        img.set(x, 0, 0, 0, 0);
        img.set(x, 19, 255, 255, 255);
    }
    TraceType type = TRACE_COLOR;
    IndexedPtr map(filterIndexed(img.image(), type, 2, nullptr, QUANTIZE_KMEANS));
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->colorCount, 2);
    EXPECT_TRUE(map->palette[0].r == 0 && map->palette[0].g == 0 && map->palette[0].b == 0);
    EXPECT_TRUE(map->palette[1].r == 255 && map->palette[1].g == 255 && map->palette[1].b == 255);
    expectIndicesBelowCount(map.get());
}

// ---------------------------------------------------------------------------
// Histogram clustering on photo-like images.

namespace {

// A seeded photo-like image: lit gradients, soft discs of a few colours and
// sensor noise, so that it has many distinct colours but far fewer than
// pixels.
Rgba photoLike(int w, int h, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> grain(0.0, 1.0);
    struct Disc {
        double x, y, radius, colour[3];
    };
    std::vector<Disc> discs(8);
    for (Disc &d : discs) {
        d.x = unit(gen) * w;
        d.y = unit(gen) * h;
        d.radius = (0.1 + 0.25 * unit(gen)) * std::min(w, h);
        for (double &c : d.colour)
            c = 255.0 * unit(gen);
    }
    Rgba img = solid(w, h, 0, 0, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double c[3] = {40.0 + 40.0 * x / w, 70.0 + 30.0 * y / h, 160.0 - 20.0 * (x + y) / (w + h)};
            for (const Disc &d : discs) {
                const double r = std::hypot(x - d.x, y - d.y);
                // Soft edge two pixels wide.
                const double a = std::min(1.0, std::max(0.0, (d.radius - r) / 2.0 + 0.5));
                for (int i = 0; i < 3; i++)
                    c[i] = c[i] * (1 - a) + d.colour[i] * a;
            }
            int v[3];
            for (int i = 0; i < 3; i++)
                v[i] = std::min(255, std::max(0, int(std::lround(c[i] + grain(gen)))));
            img.set(x, y, v[0], v[1], v[2]);
        }
    return img;
}

// Mean squared colour error of the map over every pixel of img.
double meanSquaredError(const Rgba &img, const IndexedMap_def *map)
{
    double sum = 0;
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            const unsigned char *p = &img.bytes[(size_t(y) * img.width + x) * 4];
            const RGB q = map->palette[map->pixels[size_t(y) * img.width + x]];
            const double dr = p[0] - q.r, dg = p[1] - q.g, db = p[2] - q.b;
            sum += dr * dr + dg * dg + db * db;
        }
    return sum / double(img.width * img.height);
}

size_t distinctColours(const Rgba &img)
{
    std::vector<uint32_t> keys;
    for (size_t i = 0; i < img.bytes.size(); i += 4)
        keys.push_back(uint32_t(img.bytes[i]) << 16 | uint32_t(img.bytes[i + 1]) << 8 | img.bytes[i + 2]);
    std::sort(keys.begin(), keys.end());
    return size_t(std::unique(keys.begin(), keys.end()) - keys.begin());
}

}  // namespace

// Differential check against clustering every pixel: the histogram's
// palette fits the pixels at least about as well (within 1 %), over a
// matrix of images and colour counts.
TEST(KMeansHistogram, ErrorWithinOnePercentOfEveryPixelClustering)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        Rgba img = photoLike(240, 180, seed);
        ASSERT_LT(distinctColours(img), size_t(240 * 180 / 2)) << "a photo has fewer colours than pixels";
        RgbPtr rgb = rgbOf(img);
        for (int k : {2, 8, 32}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " K " << k);
            IndexedPtr reference(rgbMapQuantize_kmeansPixels(rgb.get(), k, nullptr));
            IndexedPtr histogram(rgbMapQuantize_kmeans(rgb.get(), k, nullptr));
            ASSERT_NE(reference, nullptr);
            ASSERT_NE(histogram, nullptr);
            EXPECT_EQ(histogram->colorCount, k);
            expectAscending(histogram.get());
            expectIndicesBelowCount(histogram.get());
            const double want = meanSquaredError(img, reference.get());
            const double got = meanSquaredError(img, histogram.get());
            EXPECT_LE(got, want * 1.01) << "reference " << want << ", histogram " << got;
        }
    }
}

// A grainy photo has more distinct colours than the exact clustering takes
// on: clustered over bins of colours and refined, its palette still fits
// the pixels within 1 % of clustering every pixel.
TEST(KMeansHistogram, GrainyPhotosClusteredOverBinsStayWithinOnePercent)
{
    for (unsigned seed : {4u, 5u}) {
        Rgba img = photoLike(400, 300, seed);
        std::mt19937 gen(seed);
        for (size_t i = 0; i < img.bytes.size(); i++)
            if (i % 4 != 3)
                img.bytes[i] = (unsigned char)std::clamp(int(img.bytes[i]) + int(gen() % 25) - 12, 0, 255);
        ASSERT_GT(distinctColours(img), size_t(1) << 15) << "the bins must be used";
        RgbPtr rgb = rgbOf(img);
        for (int k : {2, 8, 32}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " K " << k);
            IndexedPtr reference(rgbMapQuantize_kmeansPixels(rgb.get(), k, nullptr));
            IndexedPtr histogram(rgbMapQuantize_kmeans(rgb.get(), k, nullptr));
            ASSERT_NE(reference, nullptr);
            ASSERT_NE(histogram, nullptr);
            expectAscending(histogram.get());
            const double want = meanSquaredError(img, reference.get());
            const double got = meanSquaredError(img, histogram.get());
            EXPECT_LE(got, want * 1.01) << "reference " << want << ", histogram " << got;
        }
    }
}

// Same image twice, on this thread and on another: identical palette and
// labels.
TEST(KMeansHistogram, SameImageGivesTheSamePaletteAndLabels)
{
    Rgba img = photoLike(160, 120, 4);
    RgbPtr rgb = rgbOf(img);
    for (int k : {8, 32}) {
        SCOPED_TRACE(k);
        IndexedPtr first(rgbMapQuantize_kmeans(rgb.get(), k, nullptr));
        IndexedPtr second(rgbMapQuantize_kmeans(rgb.get(), k, nullptr));
        IndexedPtr onThread;
        std::thread([&] { onThread.reset(rgbMapQuantize_kmeans(rgb.get(), k, nullptr)); }).join();
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        ASSERT_NE(onThread, nullptr);
        EXPECT_TRUE(sameMaps(first.get(), second.get()));
        EXPECT_TRUE(sameMaps(first.get(), onThread.get()));
    }
}

// A set flag gives no map on either path; the front door passes it on.
TEST(KMeansHistogram, CancelGivesNoMap)
{
    Rgba img = photoLike(100, 80, 6);
    RgbPtr rgb = rgbOf(img);
    CancelFlag cancel(true);
    EXPECT_EQ(rgbMapQuantize_kmeans(rgb.get(), 8, &cancel), nullptr);
    EXPECT_EQ(rgbMapQuantize_kmeans(rgb.get(), 8, &cancel), nullptr);
    TraceType type = TRACE_COLOR;
    EXPECT_EQ(filterIndexed(img.image(), type, 8, &cancel, QUANTIZE_KMEANS), nullptr);
    cancel = false;
    IndexedPtr map(rgbMapQuantize_kmeans(rgb.get(), 8, &cancel));
    ASSERT_NE(map, nullptr);
}

TEST(KMeansHistogram, FullWeightsGiveTheCountedPaletteAndLabels)
{
    // Every pixel at weight 255 counts exactly one pixel, so the weighted
    // clustering repeats the counted one bit for bit: opaque images keep
    // their palettes.
    for (unsigned seed : {3u, 11u}) {
        SCOPED_TRACE(seed);
        Rgba img = photoLike(96, 64, seed);
        RgbPtr rgb = rgbOf(img);
        const std::vector<uint8_t> full(size_t(img.width) * img.height, 255);
        IndexedPtr counted(rgbMapQuantize_kmeans(rgb.get(), 12, nullptr));
        IndexedPtr weighted(rgbMapQuantize_kmeansWeighted(rgb.get(), full.data(), 12, nullptr));
        ASSERT_NE(counted, nullptr);
        ASSERT_NE(weighted, nullptr);
        ASSERT_EQ(counted->colorCount, weighted->colorCount);
        for (int i = 0; i < counted->colorCount; i++) {
            EXPECT_EQ(counted->palette[i].r, weighted->palette[i].r) << i;
            EXPECT_EQ(counted->palette[i].g, weighted->palette[i].g) << i;
            EXPECT_EQ(counted->palette[i].b, weighted->palette[i].b) << i;
        }
        EXPECT_TRUE(std::equal(counted->pixels, counted->pixels + img.width * img.height,
                               weighted->pixels));
    }
}

// The front door clusters the RGBA image in place; converting it to an RGB
// map first and clustering that (weighted by alpha when some pixel is
// translucent) is the reference, and both must agree bit for bit: palette
// and every label. The cases reach each way the clustering reads pixels:
// the small hash table and the dense table of every 24-bit colour (a
// million pixels), exact colours and bins of them, counted and weighted.
TEST(FilterIndexed, InPlaceClusteringGivesTheMapOfTheConvertedImage)
{
    struct Case {
        const char *name;
        int width, height;
        int noise;       // +- channel noise added to the photo-like image
        int alphaEvery;  // every n-th pixel of the left half faint; 0 for none
        bool lastTranslucent;  // only the very last pixel below 255
        int colours;
    };
    const Case cases[] = {
        {"opaque, few colours", 96, 64, 0, 0, false, 8},
        {"opaque, grainy over bins", 400, 300, 12, 0, false, 16},
        {"opaque, a million pixels in the dense table", 1024, 1024, 12, 0, false, 8},
        {"translucent pixels weigh their alpha", 200, 150, 12, 3, false, 8},
        {"a million pixels, translucent", 1024, 1024, 4, 7, false, 5},
        {"the last pixel alone translucent", 120, 90, 0, 0, true, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rgba img = photoLike(c.width, c.height, 17);
        std::mt19937 gen(29);
        for (size_t i = 0; i < img.bytes.size(); i++) {
            if (i % 4 != 3 && c.noise > 0)
                img.bytes[i] = (unsigned char)std::clamp(
                    int(img.bytes[i]) + int(gen() % unsigned(2 * c.noise + 1)) - c.noise, 0, 255);
            // Faint pixels over the left half, transparent ones included,
            // so that they shift the centres there.
            const size_t pixel = i / 4;
            if (i % 4 == 3 && c.alphaEvery > 0 && pixel % size_t(c.alphaEvery) == 0 &&
                int(pixel % size_t(img.width)) < img.width / 2)
                img.bytes[i] = (unsigned char)(gen() % 64);
        }
        if (c.lastTranslucent)
            img.bytes.back() = 254;
        const bool translucent = c.alphaEvery > 0 || c.lastTranslucent;

        RgbPtr rgb = rgbOf(img);
        std::vector<uint8_t> alpha(size_t(img.width) * img.height);
        for (size_t i = 0; i < alpha.size(); i++)
            alpha[i] = img.bytes[i * 4 + 3];
        IndexedPtr reference(translucent ? rgbMapQuantize_kmeansWeighted(rgb.get(), alpha.data(),
                                                                         c.colours, nullptr)
                                         : rgbMapQuantize_kmeans(rgb.get(), c.colours, nullptr));
        TraceType type = TRACE_COLOR;
        IndexedPtr inPlace(filterIndexed(img.image(), type, c.colours, nullptr, QUANTIZE_KMEANS));
        ASSERT_NE(reference, nullptr);
        ASSERT_NE(inPlace, nullptr);
        EXPECT_TRUE(sameMaps(reference.get(), inPlace.get()));
        // Weighing by alpha must matter in the translucent cases, or they
        // would not tell the two readings of the weights apart.
        if (translucent && c.alphaEvery > 0) {
            IndexedPtr counted(rgbMapQuantize_kmeans(rgb.get(), c.colours, nullptr));
            ASSERT_NE(counted, nullptr);
            EXPECT_FALSE(sameMaps(counted.get(), inPlace.get()));
        }
    }
}

TEST(FilterIndexed, CancelledInPlaceClusteringGivesNoMap)
{
    Rgba img = photoLike(64, 48, 8);
    TraceType type = TRACE_COLOR;
    CancelFlag cancel(true);
    EXPECT_EQ(filterIndexed(img.image(), type, 8, &cancel, QUANTIZE_KMEANS), nullptr);
    EXPECT_EQ(rgbaQuantize_kmeans(img.image(), true, 8, &cancel), nullptr);
    EXPECT_EQ(rgbaQuantize_kmeans(TraceImage{nullptr, 64, 48}, false, 8, nullptr), nullptr);
    EXPECT_EQ(filterIndexed(TraceImage{img.bytes.data(), 0, 48}, type, 8, nullptr, QUANTIZE_KMEANS),
              nullptr);
}

// Four colours at the corners of a rectangle: two steps of lightness 80
// apart along the luma axis (0.299, 0.587, 0.114), two of hue 90 apart
// across it. In plain RGB two clusters split the longer side, hue; weighing
// lightness, the lightness side counts 100 and the clusters split it.
TEST(FilterIndexed, WeighingLightnessSplitsLightFromDarkBeforeHue)
{
    const double norm = std::sqrt(0.299 * 0.299 + 0.587 * 0.587 + 0.114 * 0.114);
    const double luma[3] = {0.299 / norm, 0.587 / norm, 0.114 / norm};
    const double across = std::sqrt(0.587 * 0.587 + 0.299 * 0.299);
    const double hue[3] = {0.587 / across, -0.299 / across, 0.0};  // perpendicular to luma
    Rgba img = solid(20, 20, 0, 0, 0);
    int corner[2][2][3];  // [lighter][hue side][channel]
    for (int l = 0; l < 2; l++)
        for (int u = 0; u < 2; u++)
            for (int c = 0; c < 3; c++)
                corner[l][u][c] = int(std::lround(128.0 + (l ? 40.0 : -40.0) * luma[c] +
                                                  (u ? 45.0 : -45.0) * hue[c]));
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++) {
            const int *c = corner[y / 10][x / 10];
            img.set(x, y, c[0], c[1], c[2]);
        }
    TraceType type = TRACE_COLOR;
    for (bool lightness : {false, true}) {
        SCOPED_TRACE(lightness ? "weighing lightness" : "plain RGB");
        IndexedPtr map(filterIndexed(img.image(), type, 2, nullptr, QUANTIZE_KMEANS, StepProgress(),
                                     lightness));
        ASSERT_NE(map, nullptr);
        ASSERT_EQ(map->colorCount, 2);
        const uint32_t darkLeft = map->getPixel(map.get(), 0, 0);
        const uint32_t darkRight = map->getPixel(map.get(), 19, 0);
        const uint32_t lightLeft = map->getPixel(map.get(), 0, 19);
        if (lightness) {
            EXPECT_EQ(darkLeft, darkRight);
            EXPECT_NE(darkLeft, lightLeft);
        } else {
            EXPECT_EQ(darkLeft, lightLeft);
            EXPECT_NE(darkLeft, darkRight);
        }
        // The palette is the clusters' means in RGB either way.
        for (int y : {0, 19})
            for (int x : {0, 19}) {
                const uint32_t label = map->getPixel(map.get(), x, y);
                double mean[3] = {0, 0, 0};
                int n = 0;
                for (int yy : {0, 19})
                    for (int xx : {0, 19})
                        if (map->getPixel(map.get(), xx, yy) == label) {
                            const int *c = corner[yy / 10][xx / 10];
                            for (int a = 0; a < 3; a++)
                                mean[a] += c[a];
                            n++;
                        }
                const RGB &p = map->palette[label];
                EXPECT_NEAR(p.r, mean[0] / n, 0.51);
                EXPECT_NEAR(p.g, mean[1] / n, 0.51);
                EXPECT_NEAR(p.b, mean[2] / n, 0.51);
            }
    }
}

// One attempt, the reduced copy's quick look: the first of the three
// attempts alone (the same generator starts it), so its palette never
// fits better than the best of three, and on some image it fits worse.
// Its progress still climbs to its own total and never goes back.
TEST(FilterIndexed, OneAttemptIsTheFirstOfThree)
{
    TraceType type = TRACE_COLOR;
    bool someWorse = false;
    for (unsigned seed : {3u, 6u, 9u}) {
        Rgba img = photoLike(200, 150, seed);
        for (int k : {4, 16, 48}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " K " << k);
            std::vector<std::pair<int32_t, int32_t>> steps;
            const StepProgress hear = [&](int32_t done, int32_t total) {
                steps.emplace_back(done, total);
            };
            IndexedPtr three(filterIndexed(img.image(), type, k, nullptr, QUANTIZE_KMEANS));
            IndexedPtr one(filterIndexed(img.image(), type, k, nullptr, QUANTIZE_KMEANS, hear, false, 1));
            ASSERT_NE(three, nullptr);
            ASSERT_NE(one, nullptr);
            EXPECT_EQ(one->colorCount, k);
            expectAscending(one.get());
            expectIndicesBelowCount(one.get());
            const double best = meanSquaredError(img, three.get());
            const double first = meanSquaredError(img, one.get());
            EXPECT_GE(first, best * 0.995);
            someWorse = someWorse || first > best * 1.0001;
            ASSERT_FALSE(steps.empty());
            for (size_t i = 1; i < steps.size(); i++) {
                EXPECT_GE(steps[i].first, steps[i - 1].first);
                EXPECT_EQ(steps[i].second, steps[0].second);
            }
            EXPECT_EQ(steps.back().first, steps.back().second);
        }
    }
    EXPECT_TRUE(someWorse) << "the fixture never tells one attempt from three";
}

namespace {

// The histogram by its definition: each colour where the pixels, row by
// row, first show it, and how many show it.
void plainHistogram(const Rgba &img, std::vector<uint32_t> &keys, std::vector<uint32_t> &counts)
{
    std::unordered_map<uint32_t, size_t> entry;
    keys.clear();
    counts.clear();
    for (size_t i = 0; i < img.bytes.size(); i += 4) {
        const uint32_t key = uint32_t(img.bytes[i]) << 16 | uint32_t(img.bytes[i + 1]) << 8 | img.bytes[i + 2];
        const auto found = entry.emplace(key, keys.size());
        if (found.second) {
            keys.push_back(key);
            counts.push_back(0);
        }
        counts[found.first->second]++;
    }
}

}  // namespace

// A large image's histogram is counted in chunks of rows on every core:
// the same colours in the order of their first pixel, with the same
// counts, at any thread count. The images hold a colour first met in the
// last rows, colours in every chunk, a flat area and a dither of two
// colours, where the chunks meet the same colours over and over.
TEST(KMeansHistogram, LargeImagesCountedInChunksKeepTheOrderOfFirstPixels)
{
    struct Case {
        const char *name;
        Rgba image;
    };
    std::vector<Case> cases;
    cases.push_back({"photo-like", photoLike(1100, 1000, 12)});
    Rgba few = solid(1024, 1024, 0, 0, 0);
    std::mt19937 gen(5);
    for (int y = 0; y < 1024; y++)
        for (int x = 0; x < 1024; x++) {
            const unsigned c = gen() % 16;
            few.set(x, y, int(c * 16), int(255 - c * 9), int((c * 77) & 0xFF));
        }
    few.set(700, 1023, 1, 2, 3);  // met once, in the last row
    cases.push_back({"sixteen colours", few});
    Rgba flat = solid(1030, 1020, 200, 180, 20);
    for (int y = 500; y < 1020; y++)
        for (int x = (y & 1); x < 1030; x += 2)
            flat.set(x, y, 0, 0, 255);
    flat.set(3, 1019, 0, 0, 0);
    cases.push_back({"flat and dithered", flat});
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> keys, counts;
        plainHistogram(c.image, keys, counts);
        for (int threads : {1, 2, 3, 8, 15}) {
            setWorkerThreads(threads);
            std::vector<uint32_t> chunkKeys, chunkCounts;
            ASSERT_TRUE(rgbaColourHistogram(c.image.image(), chunkKeys, chunkCounts));
            EXPECT_EQ(chunkKeys, keys) << threads << " threads";
            EXPECT_EQ(chunkCounts, counts) << threads << " threads";
        }
        setWorkerThreads(0);
    }
}

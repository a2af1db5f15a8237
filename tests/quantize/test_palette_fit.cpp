// SPDX-License-Identifier: GPL-3.0-or-later
// Fitting a clustered map back to the image's own pixels.
#include "quantize/palette_fit.h"
#include "quantize/quantize_kmeans.h"
#include "records/Workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

struct MapDeleter {
    void operator()(IndexedMap_def *m) const
    {
        if (m != nullptr)
            m->destroy(m);
    }
};
using IndexedPtr = std::unique_ptr<IndexedMap_def, MapDeleter>;

struct Rgba {
    int width, height;
    std::vector<unsigned char> bytes;
    Rgba(int w, int h, int r, int g, int b) : width(w), height(h), bytes(size_t(w) * h * 4)
    {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                set(x, y, r, g, b);
    }
    TraceImage image() { return TraceImage{bytes.data(), width, height}; }
    void set(int x, int y, int r, int g, int b, int a = 255)
    {
        unsigned char *p = &bytes[(size_t(y) * width + x) * 4];
        p[0] = (unsigned char)r;
        p[1] = (unsigned char)g;
        p[2] = (unsigned char)b;
        p[3] = (unsigned char)a;
    }
    const unsigned char *at(int x, int y) const { return &bytes[(size_t(y) * width + x) * 4]; }
};

// A map of w x h labelled `label` everywhere, with the given palette.
IndexedPtr mapOf(int w, int h, const std::vector<RGB> &palette, uint32_t label)
{
    IndexedPtr map(IndexedMapCreate(w, h));
    for (size_t j = 0; j < palette.size(); j++)
        map->palette[j] = palette[j];
    map->colorCount = int(palette.size());
    std::fill(map->pixels, map->pixels + size_t(w) * h, label);
    return map;
}

RGB colourAt(const IndexedMap_def *map, int x, int y)
{
    return map->palette[map->rows[y][x]];
}

bool sameMaps(const IndexedMap_def *a, const IndexedMap_def *b)
{
    if (a->colorCount != b->colorCount)
        return false;
    for (int j = 0; j < a->colorCount; j++)
        if (a->palette[j].r != b->palette[j].r || a->palette[j].g != b->palette[j].g ||
            a->palette[j].b != b->palette[j].b)
            return false;
    return std::equal(a->pixels, a->pixels + size_t(a->width) * a->height, b->pixels);
}

}  // namespace

// White paper with a black bar (labelled black) and dots the smoothing
// labelled white: a dot plainly nearer black (its distance to white more
// than the margin beyond its distance to black) turns black, one only a
// little nearer black, or nearer white, stays. Each entry then holds the
// rounded mean of the image's pixels it labels, and a transparent pixel is
// neither moved nor counted.
TEST(PaletteFit, PlainDetailsComeBackAndEachColourIsTheMeanOfItsPixels)
{
    Rgba img(20, 20, 255, 255, 255);
    IndexedPtr map = mapOf(20, 20, {RGB{0, 0, 0}, RGB{255, 255, 255}}, 1);
    for (int y = 0; y < 20; y++) {
        img.set(0, y, 0, 0, 0);
        map->rows[y][0] = 0;
    }
    struct Dot {
        int x, y, grey;
        bool turnsBlack;
    };
    // Distances to black and white: 0 / 441.7, 173.2 / 268.5 (95 apart),
    // 207.8 / 233.8 (26 apart: within the margin), 398.4 / 43.3.
    const Dot dots[] = {{4, 4, 0, true}, {10, 4, 100, true}, {4, 10, 120, false}, {10, 10, 230, false}};
    for (const Dot &d : dots)
        for (int y = d.y; y < d.y + 2; y++)
            for (int x = d.x; x < d.x + 2; x++)
                img.set(x, y, d.grey, d.grey, d.grey);
    img.set(15, 15, 0, 0, 0, 0);  // transparent black, labelled white

    ASSERT_TRUE(fitPaletteToImage(map.get(), img.image(), 48.0, 127, nullptr));
    ASSERT_EQ(map->colorCount, 2);
    // The expected labels, and the means of the pixels they gather.
    long sum[2] = {0, 0}, count[2] = {0, 0};
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++) {
            bool black = x == 0;
            for (const Dot &d : dots)
                if (d.turnsBlack && x >= d.x && x < d.x + 2 && y >= d.y && y < d.y + 2)
                    black = true;
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_EQ(map->rows[y][x], black ? 0u : 1u);
            if (img.at(x, y)[3] == 0)
                continue;
            sum[black ? 0 : 1] += img.at(x, y)[0];
            count[black ? 0 : 1]++;
        }
    for (int j = 0; j < 2; j++) {
        const int mean = int(std::lround(double(sum[j]) / double(count[j])));
        EXPECT_EQ(map->palette[j].r, mean) << j;
        EXPECT_EQ(map->palette[j].g, mean) << j;
        EXPECT_EQ(map->palette[j].b, mean) << j;
    }
    EXPECT_EQ(map->palette[0].r, 14);  // (4 x 100) / 28
}

// An entry the smoothing made of blended edge pixels keeps none of them
// when each is plainly nearer one of the flat colours: it is dropped, and
// the palette stays in ascending r + g + b with every label below the count.
TEST(PaletteFit, AnEntryLeftWithoutPixelsIsDropped)
{
    Rgba img(12, 8, 240, 200, 40);
    for (int y = 0; y < 8; y++)
        for (int x = 6; x < 12; x++)
            img.set(x, y, 20, 40, 160);
    IndexedPtr map = mapOf(12, 8, {RGB{20, 40, 160}, RGB{130, 120, 100}, RGB{240, 200, 40}}, 2);
    for (int y = 0; y < 8; y++) {
        for (int x = 6; x < 12; x++)
            map->rows[y][x] = 0;
        map->rows[y][5] = map->rows[y][6] = 1;  // the blended seam
    }
    ASSERT_TRUE(fitPaletteToImage(map.get(), img.image(), 48.0, 127, nullptr));
    ASSERT_EQ(map->colorCount, 2);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 12; x++) {
            const RGB c = colourAt(map.get(), x, y);
            const unsigned char *p = img.at(x, y);
            ASSERT_EQ(c.r, p[0]) << x << "," << y;
            ASSERT_EQ(c.g, p[1]) << x << "," << y;
            ASSERT_EQ(c.b, p[2]) << x << "," << y;
        }
    const RGB &a = map->palette[0], &b = map->palette[1];
    EXPECT_LT(a.r + a.g + a.b, b.r + b.g + b.b);
}

// A photo-like image of many bands of rows, clustered from a blurred copy
// as the pipeline does: the fit moves some pixels and changes the palette,
// and gives the same map at every thread count.
TEST(PaletteFit, SameMapAtEveryThreadCount)
{
    const int w = 90, h = 300;
    Rgba img(w, h, 0, 0, 0), blurred(w, h, 0, 0, 0);
    std::mt19937 gen(11);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const int base = (x / 15 + y / 40) % 2 ? 180 : 60;
            const int speck = gen() % 23 == 0 ? 120 : 0;
            img.set(x, y, std::min(255, base + speck), base / 2 + int(gen() % 20),
                    std::min(255, 255 - base + speck / 2));
            blurred.set(x, y, base, base / 2 + 10, 255 - base);
        }
    IndexedPtr clustered(rgbaQuantize_kmeans(blurred.image(), false, 4, nullptr));
    ASSERT_NE(clustered, nullptr);
    std::vector<IndexedPtr> fitted;
    for (int threads : {1, 2, 5}) {
        SCOPED_TRACE(threads);
        setWorkerThreads(threads);
        IndexedPtr map(rgbaQuantize_kmeans(blurred.image(), false, 4, nullptr));
        ASSERT_NE(map, nullptr);
        ASSERT_TRUE(fitPaletteToImage(map.get(), img.image(), 48.0, 127, nullptr));
        fitted.push_back(std::move(map));
    }
    setWorkerThreads(0);
    EXPECT_FALSE(sameMaps(clustered.get(), fitted[0].get())) << "the fit must move something";
    for (size_t i = 1; i < fitted.size(); i++)
        EXPECT_TRUE(sameMaps(fitted[0].get(), fitted[i].get())) << i;
}

TEST(PaletteFit, CancelledGivesFalse)
{
    Rgba img(8, 8, 10, 10, 10);
    IndexedPtr map = mapOf(8, 8, {RGB{0, 0, 0}, RGB{255, 255, 255}}, 1);
    CancelFlag cancel(true);
    EXPECT_FALSE(fitPaletteToImage(map.get(), img.image(), 48.0, 127, &cancel));
}

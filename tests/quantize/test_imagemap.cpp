// SPDX-License-Identifier: GPL-3.0-or-later
// Pixel maps: creation, region counts, the brightness resort, compaction
// and the RGBA conversion.
#include "quantize/imagemap-io.h"
#include "quantize/imagemap.h"
#include "records/Workers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

// Exercises indexed and RGB pixel maps, whose operations are called through the map itself with
// the map as first argument. makeIndexed builds a map from literal rows and a palette, and most
// tests hold it in a unique_ptr with this deleter, so an ASSERT that returns early still releases
// it through its own destroy. Counting reads the map, while resorting and compaction rewrite
// palette and indices in place. Tests of those steps therefore compare the colour a pixel reaches
// through the palette, or a hand-traced index, with what was there before.
struct MapDeleter {
    void operator()(IndexedMap_def *m) const { m->destroy(m); }
    void operator()(RgbMap_def *m) const { m->destroy(m); }
};

// An indexed map of the given rows of indices and palette.
IndexedMap_def *makeIndexed(const std::vector<std::vector<uint32_t>> &rows,
                            const std::vector<RGB> &palette)
{
    // The width comes from the first row alone, so there must be at least one row, and none may be
    // longer than the first; a shorter one would leave its tail unset here.
    IndexedMap_def *map = IndexedMapCreate(int(rows[0].size()), int(rows.size()));
    for (size_t y = 0; y < rows.size(); y++)
        for (size_t x = 0; x < rows[y].size(); x++)
            map->setPixel(map, int(x), int(y), rows[y][x]);
    for (size_t i = 0; i < palette.size(); i++)
        map->palette[i] = palette[i];
    // Writing palette entries directly does not touch the count, which creation leaves at 0, so it
    // is set by hand.
    map->colorCount = int32_t(palette.size());
    return map;
}

bool same(const RGB &a, const RGB &b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

}  // namespace

TEST(PixelMaps, CreateBindsOperationsAndRowTable)
{
    RgbMap_def *rgb = RgbMapCreate(3, 2);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->width, 3);
    EXPECT_EQ(rgb->height, 2);
    // The row table points into one contiguous block: row y starts at pixels + y * width, so row 1
    // of a map 3 wide starts at pixel 3.
    EXPECT_EQ(rgb->rows[0], rgb->pixels);
    EXPECT_EQ(rgb->rows[1], rgb->pixels + 3);
    rgb->setPixel(rgb, 2, 1, 1, 2, 3);
    rgb->setPixelRGB(rgb, 0, 1, RGB{7, 8, 9});
    EXPECT_TRUE(same(rgb->getPixel(rgb, 2, 1), RGB{1, 2, 3}));
    // Position (2, 1) is pixel 1 * 3 + 2 = 5, and (0, 1) is pixel 3.
    EXPECT_TRUE(same(rgb->pixels[5], RGB{1, 2, 3}));
    EXPECT_TRUE(same(rgb->pixels[3], RGB{7, 8, 9}));
    rgb->destroy(rgb);

    IndexedMap_def *idx = IndexedMapCreate(2, 3);
    ASSERT_NE(idx, nullptr);
    EXPECT_EQ(idx->colorCount, 0);
    for (int i = 0; i < 256; i++)
        EXPECT_TRUE(same(idx->palette[i], RGB{0, 0, 0})) << i;
    EXPECT_EQ(idx->rows[2], idx->pixels + 4);
    // 0x105 is above 255 on purpose. The index is stored whole, while the colour lookup takes only
    // its low byte, 0x05, and so reads palette entry 5. The pixel's offset, 2 * 2 + 1, happens to
    // be 5 as well.
    idx->setPixel(idx, 1, 2, 0x105);
    idx->palette[5] = RGB{4, 5, 6};
    EXPECT_EQ(idx->getPixel(idx, 1, 2), 0x105u);
    EXPECT_EQ(idx->pixels[5], 0x105u);
    EXPECT_TRUE(same(idx->getPixelValue(idx, 1, 2), RGB{4, 5, 6}));  // index & 0xFF
    idx->destroy(idx);
}

TEST(PixelMaps, CreateRefusesSizesWithoutPixelsOrTooLarge)
{
    // The last two sizes are positive on each side but overflow as a product: in 32 bits, 65536 *
    // 65536 wraps to 0 and INT_MAX * 2 to -2. A limit on the pixel count has to be tested in a
    // wider type or by division.
    const int sizes[][2] = {{0, 5}, {5, 0}, {-1, 5}, {5, -3}, {INT_MAX, 2}, {65536, 65536}};
    for (const auto &s : sizes) {
        EXPECT_EQ(RgbMapCreate(s[0], s[1]), nullptr) << s[0] << "x" << s[1];
        EXPECT_EQ(IndexedMapCreate(s[0], s[1]), nullptr) << s[0] << "x" << s[1];
    }
}

TEST(PixelMaps, RegionInfoCountsEveryPixelOnce)
{
    std::unique_ptr<IndexedMap_def, MapDeleter> map(
        makeIndexed({{0, 1, 1, 3}, {3, 3, 0, 1}, {1, 1, 1, 1}}, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}));
    // The counts start at -7 to show that the call overwrites the array instead of adding to it,
    // and that it writes 0 for entry 2, which no pixel uses.
    int32_t counts[4] = {-7, -7, -7, -7};
    IndexedMapGetRegionInfo(map.get(), counts);
    // The four counts add up to the 4 x 3 map: 2 + 7 + 0 + 3 = 12.
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[1], 7);
    EXPECT_EQ(counts[2], 0);
    EXPECT_EQ(counts[3], 3);
}

TEST(PixelMaps, CompareIsTheDifferenceOfChannelSums)
{
    // The channel sums are 60, 60 and 61. The values 99 and 1 after the colours differ between a
    // and b and must not affect the result.
    const RGBInfo a{{10, 20, 30}, 99}, b{{30, 20, 10}, 1}, c{{0, 0, 61}, 0};
    // Unlike colours with the same sum compare equal, so an order built on this comparison may
    // leave two copies of one colour with a different colour between them.
    EXPECT_EQ(compRGBInfo(&a, &b), 0);
    EXPECT_EQ(compRGBInfo(&a, &c), -1);
    EXPECT_EQ(compRGBInfo(&c, &a), 1);
}

TEST(PixelMaps, ResortOrdersByBrightnessAndKeepsEveryPixelsColour)
{
    // The sums are 600, 0, 90, 90, 265 and 90. Three entries tie at 90, so the checks below ask
    // only for a non-decreasing order and fix just the two ends, which have no ties.
    const std::vector<RGB> palette = {{200, 200, 200}, {0, 0, 0}, {90, 0, 0}, {0, 0, 90},
                                      {255, 0, 10}, {30, 30, 30}};
    std::unique_ptr<IndexedMap_def, MapDeleter> map(
        makeIndexed({{0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {2, 2, 3, 3, 0, 0}}, palette));
    // Colours are recorded, not indices, because the resort renumbers the entries.
    std::vector<RGB> before;
    for (int y = 0; y < map->height; y++)
        for (int x = 0; x < map->width; x++)
            before.push_back(map->palette[map->getPixel(map.get(), x, y)]);

    IndexedMapResort(map.get());

    EXPECT_EQ(map->colorCount, 6);
    for (int i = 1; i < 6; i++) {
        const RGB &p = map->palette[i - 1], &q = map->palette[i];
        EXPECT_LE(p.r + p.g + p.b, q.r + q.g + q.b) << i;
    }
    EXPECT_TRUE(same(map->palette[0], RGB{0, 0, 0}));
    EXPECT_TRUE(same(map->palette[5], RGB{200, 200, 200}));
    size_t n = 0;
    for (int y = 0; y < map->height; y++)
        for (int x = 0; x < map->width; x++, n++)
            EXPECT_TRUE(same(map->palette[map->getPixel(map.get(), x, y)], before[n]))
                << x << "," << y;
}

TEST(PixelMaps, ResortMovesEqualColoursToTheLaterPosition)
{
    // Entries 0 and 2 are the same colour; both sort to positions 1 and 2.
    std::unique_ptr<IndexedMap_def, MapDeleter> map(
        makeIndexed({{0, 1, 2}, {2, 0, 1}}, {{50, 50, 50}, {0, 0, 0}, {50, 50, 50}}));
    IndexedMapResort(map.get());
    EXPECT_TRUE(same(map->palette[0], RGB{0, 0, 0}));
    EXPECT_TRUE(same(map->palette[1], RGB{50, 50, 50}));
    EXPECT_TRUE(same(map->palette[2], RGB{50, 50, 50}));
    // Old entry 1 sorts to position 0, and old entries 0 and 2 both map to position 2, the later
    // of the equal pair. Row {0, 1, 2} thus becomes {2, 0, 2}, and {2, 0, 1} becomes {2, 2, 0}.
    const uint32_t expected[2][3] = {{2, 0, 2}, {2, 2, 0}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            EXPECT_EQ(map->getPixel(map.get(), x, y), expected[y][x]) << x << "," << y;
    int32_t counts[3];
    IndexedMapGetRegionInfo(map.get(), counts);
    EXPECT_EQ(counts[1], 0);  // the earlier equal position keeps no pixels
}

TEST(PixelMaps, CompactLeavesEachKeptColourOnce)
{
    const RGB red{200, 0, 0}, blue{0, 0, 200}, grey{90, 90, 90};
    struct Case {
        const char *name;
        std::vector<RGB> palette;
        std::vector<uint32_t> pixels;  // one row
        // One byte per palette entry, nonzero to keep it. An empty vector is passed as a null
        // pointer below.
        std::vector<uint8_t> keep;     // empty: keep the entries pixels use
        std::vector<RGB> expectedPalette;
        std::vector<uint32_t> expectedPixels;
    };
    // Equal colours merge into the last copy, not the first: {red, blue, red} becomes {blue, red},
    // so pixels {0, 1, 2, 0} become {1, 0, 1, 1}. A dropped entry's pixels move to the next kept
    // entry, or to the one before if none follows. The palette never becomes empty, even with
    // every keep byte 0.
    const Case cases[] = {
        {"repeats of one colour", {grey, grey, grey}, {2, 2, 2}, {}, {grey}, {0, 0, 0}},
        {"equal colours apart, each with pixels",
         {red, blue, red},
         {0, 1, 2, 0},
         {},
         {blue, red},
         {1, 0, 1, 1}},
        {"unused entry between used ones", {red, grey, blue}, {0, 2, 0}, {}, {red, blue}, {0, 1, 0}},
        {"dropped entry goes to the next kept one",
         {red, grey, blue},
         {0, 1, 2},
         {1, 0, 1},
         {red, blue},
         {0, 1, 1}},
        {"dropped last entry goes to the kept one before",
         {red, grey, blue},
         {0, 1, 2},
         {1, 1, 0},
         {red, grey},
         {0, 1, 1}},
        {"nothing kept leaves the last entry", {red, blue}, {0, 1}, {0, 0}, {blue}, {0, 0}},
        {"every entry distinct and used", {red, grey, blue}, {2, 1, 0}, {}, {red, grey, blue}, {2, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<IndexedMap_def, MapDeleter> map(makeIndexed({c.pixels}, c.palette));
        const int32_t count = IndexedMapCompact(map.get(), c.keep.empty() ? nullptr : c.keep.data());
        ASSERT_EQ(count, int32_t(c.expectedPalette.size()));
        ASSERT_EQ(map->colorCount, count);
        for (size_t i = 0; i < c.expectedPalette.size(); i++)
            EXPECT_TRUE(same(map->palette[i], c.expectedPalette[i])) << "entry " << i;
        for (size_t x = 0; x < c.pixels.size(); x++)
            EXPECT_EQ(map->getPixel(map.get(), int(x), 0), c.expectedPixels[x]) << "pixel " << x;
    }
}

TEST(PixelMaps, RgbaConversionKeepsEveryPixelsOwnColour)
{
    struct Case {
        unsigned char rgba[4];
        RGB expected;
    };
    // Alpha must not blend the colour with a background: over white, the grey 100 at alpha 128
    // would come out near 177.
    const Case cases[] = {
        {{12, 34, 56, 255}, {12, 34, 56}},       // opaque keeps its colour
        {{0, 0, 0, 0}, {0, 0, 0}},               // transparent black stays black
        {{0, 0, 0, 255}, {0, 0, 0}},             // opaque black stays black
        {{100, 100, 100, 128}, {100, 100, 100}}, // translucent: not lightened
        {{255, 255, 255, 128}, {255, 255, 255}},
        {{200, 50, 0, 100}, {200, 50, 0}},
        {{3, 0, 255, 0}, {3, 0, 255}},
    };
    for (const Case &c : cases) {
        unsigned char px[4] = {c.rgba[0], c.rgba[1], c.rgba[2], c.rgba[3]};
        std::unique_ptr<RgbMap_def, MapDeleter> map(gdkPixbufToRgbMap(TraceImage{px, 1, 1}));
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->width, 1);
        EXPECT_EQ(map->height, 1);
        const RGB got = map->getPixel(map.get(), 0, 0);
        EXPECT_TRUE(same(got, c.expected))
            << int(c.rgba[0]) << "," << int(c.rgba[1]) << "," << int(c.rgba[2]) << ","
            << int(c.rgba[3]) << " -> " << got.r << "," << got.g << "," << got.b;
    }
}

TEST(PixelMaps, RgbaConversionKeepsPixelPositions)
{
    // 3 x 2, every pixel distinct and opaque.
    std::vector<unsigned char> px(6 * 4);
    // Pixel i holds (10i, 10i + 1, 10i + 2), so (1, 1), which is pixel 4, must read 40, 41, 42.
    // Swapped channels or swapped coordinates would both show.
    for (int i = 0; i < 6; i++) {
        px[i * 4 + 0] = (unsigned char)(i * 10);
        px[i * 4 + 1] = (unsigned char)(i * 10 + 1);
        px[i * 4 + 2] = (unsigned char)(i * 10 + 2);
        px[i * 4 + 3] = 255;
    }
    std::unique_ptr<RgbMap_def, MapDeleter> map(gdkPixbufToRgbMap(TraceImage{px.data(), 3, 2}));
    ASSERT_NE(map, nullptr);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) {
            const int i = y * 3 + x;
            EXPECT_TRUE(same(map->getPixel(map.get(), x, y), RGB{i * 10, i * 10 + 1, i * 10 + 2}));
        }
    EXPECT_EQ(gdkPixbufToRgbMap(TraceImage{nullptr, 3, 2}), nullptr);
    // A restart does not wait for the copy of a large image.
    CancelFlag cancel(true);
    EXPECT_EQ(gdkPixbufToRgbMap(TraceImage{px.data(), 3, 2}, &cancel), nullptr);
}

// A large map is counted, resorted and compacted in bands of rows on
// several threads: every pixel keeps its colour and is counted once, with
// the band edges falling inside runs of one index, at any thread count.
TEST(PixelMaps, LargeMapsKeepEveryPixelsColourAtEveryThreadCount)
{
    // Entries 1 and 3 are both black, and entry 6 is used by no pixel.
    const std::vector<RGB> palette = {{200, 200, 200}, {0, 0, 0}, {90, 0, 0}, {0, 0, 0},
                                      {255, 0, 10}, {30, 30, 30}, {7, 7, 7}};
    const int W = 333, H = 1001;
    std::vector<std::vector<uint32_t>> rows(H, std::vector<uint32_t>(W));
    std::mt19937 gen(8);
    // The first 300 rows form runs of 70 rows per index, 23310 pixels each, the last cut to 20
    // rows; the rest is seeded noise over indices 0 to 5.
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            rows[size_t(y)][size_t(x)] = y < 300 ? uint32_t(y / 70) : uint32_t(gen() % 6);  // 6 unused
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        setWorkerThreads(threads);
        std::unique_ptr<IndexedMap_def, MapDeleter> map(makeIndexed(rows, palette));
        int32_t counts[256];
        IndexedMapGetRegionInfo(map.get(), counts);
        std::vector<int32_t> expected(palette.size(), 0);
        for (const auto &row : rows)
            for (uint32_t v : row)
                expected[v]++;
        EXPECT_EQ(std::vector<int32_t>(counts, counts + palette.size()), expected);
        IndexedMapResort(map.get());
        // The resort has already moved the pixels of one black entry to its twin, so that entry
        // counts as unused here: 7 - 1 - 1 = 5.
        EXPECT_EQ(IndexedMapCompact(map.get(), nullptr), 5);  // the twin black and 7,7,7 go
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                ASSERT_TRUE(same(map->palette[map->getPixel(map.get(), x, y)],
                                 palette[rows[size_t(y)][size_t(x)]]))
                    << x << "," << y;
        setWorkerThreads(0);
    }
}

// Resorting and compacting from the pixels' counts, in one pass, makes the
// palette and pixels that the two calls make: with twin colours, entries no
// pixel takes, twins of which only one is used, and a single entry.
TEST(PixelMaps, ResortAndCompactFromCountsIsResortThenCompact)
{
    struct Case {
        const char *name;
        std::vector<RGB> palette;
        std::vector<uint32_t> used;  // the entries the pixels take
    };
    // Three colours in "all used, no twins" tie at a sum of 90. Since palettes are compared entry
    // by entry, both ways must also break ties alike. In "one twin used", the pixels sit on the
    // earlier 9,9,9, so the unused later copy must not cost the colour its place.
    const Case cases[] = {
        {"twins and unused", {{9, 9, 9}, {200, 0, 0}, {9, 9, 9}, {0, 0, 0}, {50, 60, 70}, {200, 0, 0}}, {0, 1, 2, 4, 5}},
        {"one twin used", {{9, 9, 9}, {1, 1, 1}, {9, 9, 9}, {255, 255, 255}}, {0, 1, 3}},
        {"all used, no twins", {{90, 0, 0}, {0, 90, 0}, {0, 0, 90}, {10, 10, 10}}, {0, 1, 2, 3}},
        {"one entry", {{5, 6, 7}}, {0}},
    };
    std::mt19937 gen(21);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<uint32_t>> rows(300, std::vector<uint32_t>(50));
        for (auto &row : rows)
            for (uint32_t &v : row)
                v = c.used[gen() % c.used.size()];
        // Each way gets its own map, since both rewrite the map they are given.
        std::unique_ptr<IndexedMap_def, MapDeleter> twoCalls(makeIndexed(rows, c.palette));
        std::unique_ptr<IndexedMap_def, MapDeleter> onePass(makeIndexed(rows, c.palette));
        IndexedMapResort(twoCalls.get());
        const int32_t expected = IndexedMapCompact(twoCalls.get(), nullptr);
        int32_t counts[256];
        IndexedMapGetRegionInfo(onePass.get(), counts);
        // The counts are indexed by the palette order before the resort, so they must be taken
        // from the untouched map. They are widened because the one-pass call takes 64-bit counts.
        const std::vector<int64_t> wide(counts, counts + c.palette.size());
        EXPECT_EQ(IndexedMapResortAndCompact(onePass.get(), wide.data()), expected);
        ASSERT_EQ(onePass->colorCount, twoCalls->colorCount);
        for (int i = 0; i < onePass->colorCount; i++)
            EXPECT_TRUE(same(onePass->palette[i], twoCalls->palette[i])) << i;
        for (int y = 0; y < onePass->height; y++)
            for (int x = 0; x < onePass->width; x++)
                ASSERT_EQ(onePass->getPixel(onePass.get(), x, y), twoCalls->getPixel(twoCalls.get(), x, y))
                    << x << "," << y;
    }
}

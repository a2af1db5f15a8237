// SPDX-License-Identifier: GPL-3.0-or-later
// Pixel maps: creation, the bound operations, region counts and the
// brightness resort.
#include "quantize/imagemap.h"

#include "records/Workers.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Whole-map passes go in bands of rows on every core.
constexpr int kBandRows = 64;

// Every row's entries through remap (n entries); an entry at or above n
// stays as it is.
void remapRows(IndexedMap_def *map, const uint32_t *remap, int n)
{
    runInBands(map->height, kBandRows, nullptr, [&](int y0, int y1) {
        for (int y = y0; y < y1; y++) {
            uint32_t *row = map->rows[y];
            for (int x = 0; x < map->width; x++)
                row[x] = row[x] < uint32_t(n) ? remap[row[x]] : row[x];
        }
    });
}

void rSetPixel(RgbMap_def *map, int x, int y, int r, int g, int b)
{
    RGB &p = map->rows[y][x];
    p.r = r;
    p.g = g;
    p.b = b;
}

void rSetPixelRGB(RgbMap_def *map, int x, int y, RGB rgb)
{
    map->rows[y][x] = rgb;
}

RGB rGetPixel(const RgbMap_def *map, int x, int y)
{
    return map->rows[y][x];
}

void rDestroy(RgbMap_def *map)
{
    // A null map is accepted and ignored. Otherwise the row table and the pixel block, two
    // separate allocations, go before the record that holds their addresses.
    if (map == nullptr)
        return;
    free(map->rows);
    free(map->pixels);
    free(map);
}

void iSetPixel(IndexedMap_def *map, int x, int y, uint32_t index)
{
    map->rows[y][x] = index;
}

uint32_t iGetPixel(const IndexedMap_def *map, int x, int y)
{
    return map->rows[y][x];
}

RGB iGetPixelValue(const IndexedMap_def *map, int x, int y)
{
    // The mask confines the lookup to the first 256 palette entries: index 300 reads entry 44.
    return map->palette[map->rows[y][x] & 0xFF];
}

void iDestroy(IndexedMap_def *map)
{
    if (map == nullptr)
        return;
    free(map->rows);
    free(map->pixels);
    free(map);
}

bool validSize(int width, int height)
{
    // The product is formed in 64 bits because it could overflow an int before the comparison. A
    // square of 46340 passes (2147395600 pixels), one of 46341 does not.
    return width > 0 && height > 0 && int64_t(width) * int64_t(height) <= INT_MAX;
}

// Allocates the pixel block and the row table of any map kind and points
// each row at its first element. False (and nothing kept) when out of memory.
template <typename Elem>
bool allocatePixels(int width, int height, Elem **pixels, Elem ***rows)
{
    *pixels = static_cast<Elem *>(malloc(size_t(width) * size_t(height) * sizeof(Elem)));
    *rows = static_cast<Elem **>(malloc(size_t(height) * sizeof(Elem *)));
    // One branch covers either allocation failing, since free accepts null.
    if (*pixels == nullptr || *rows == nullptr) {
        free(*pixels);
        free(*rows);
        *pixels = nullptr;
        *rows = nullptr;
        return false;
    }
    for (int y = 0; y < height; y++)
        (*rows)[y] = *pixels + size_t(y) * size_t(width);
    return true;
}

}  // namespace

RgbMap_def *RgbMapCreate(int width, int height)
{
    if (!validSize(width, height))
        return nullptr;
    RgbMap_def *map = static_cast<RgbMap_def *>(calloc(1, sizeof(RgbMap_def)));
    if (map == nullptr)
        return nullptr;
    map->setPixel = rSetPixel;
    map->setPixelRGB = rSetPixelRGB;
    map->getPixel = rGetPixel;
    map->destroy = rDestroy;
    map->width = width;
    map->height = height;
    // A failed call has already released its own blocks, so only the record is left to free here.
    if (!allocatePixels(width, height, &map->pixels, &map->rows)) {
        free(map);
        return nullptr;
    }
    return map;
}

IndexedMap_def *IndexedMapCreate(int width, int height)
{
    if (!validSize(width, height))
        return nullptr;
    // calloc: colorCount 0 and the palette black (all 1024 entries, which
    // covers the 256 the quantizers rely on).
    IndexedMap_def *map = static_cast<IndexedMap_def *>(calloc(1, sizeof(IndexedMap_def)));
    if (map == nullptr)
        return nullptr;
    map->setPixel = iSetPixel;
    map->getPixel = iGetPixel;
    map->getPixelValue = iGetPixelValue;
    map->destroy = iDestroy;
    map->width = width;
    map->height = height;
    if (!allocatePixels(width, height, &map->pixels, &map->rows)) {
        free(map);
        return nullptr;
    }
    return map;
}

void IndexedMapGetRegionInfo(const IndexedMap_def *map, int32_t *counts)
{
    const size_t n = size_t(map->colorCount);
    memset(counts, 0, n * sizeof(int32_t));
    // Each band counts its own rows; the whole counts are their sums.
    const int bands = (map->height + kBandRows - 1) / kBandRows;
    std::vector<int32_t> bandCounts(size_t(bands) * n, 0);
    runInBands(map->height, kBandRows, nullptr, [&](int y0, int y1) {
        int32_t *c = bandCounts.data() + size_t(y0 / kBandRows) * n;
        for (int y = y0; y < y1; y++) {
            const uint32_t *row = map->rows[y];
            for (int x = 0; x < map->width; x++)
                if (row[x] < n)
                    c[row[x]]++;
        }
    });
    for (int band = 0; band < bands; band++)
        for (size_t i = 0; i < n; i++)
            counts[i] += bandCounts[size_t(band) * n + i];
}

// With channels in 0..255 the result stays within -765..765, so the subtraction cannot overflow.
// Different colours of equal sum, such as (10, 0, 0) and (0, 10, 0), compare as 0 and may land in
// either order.
int compRGBInfo(const void *a, const void *b)
{
    const RGB &ca = static_cast<const RGBInfo *>(a)->rgb;
    const RGB &cb = static_cast<const RGBInfo *>(b)->rgb;
    return (ca.r + ca.g + ca.b) - (cb.r + cb.g + cb.b);
}

static bool sameColor(const RGB &a, const RGB &b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

namespace {

// IndexedMapResort's new order of the palette, into the palette; remap[i]
// is old entry i's new one. n is within 1..INDEXED_MAP_PALETTE_SIZE.
void resortEntries(IndexedMap_def *map, int n, uint32_t *remap)
{
    RGBInfo sorted[INDEXED_MAP_PALETTE_SIZE];
    RGBInfo original[INDEXED_MAP_PALETTE_SIZE];
    for (int i = 0; i < n; i++) {
        sorted[i].rgb = map->palette[i];
        sorted[i].count = 0;
        original[i] = sorted[i];
    }
    qsort(sorted, size_t(n), sizeof(RGBInfo), compRGBInfo);
    for (int i = 0; i < n; i++)
        map->palette[i] = sorted[i].rgb;

    // Equal colours: every old index goes to the last equal position.
    for (int k = 0; k < n; k++) {
        remap[k] = 0;
        for (int j = n - 1; j >= 0; j--) {
            if (sameColor(sorted[j].rgb, original[k].rgb)) {
                remap[k] = uint32_t(j);
                break;
            }
        }
    }
}

// IndexedMapCompact's palette for the entries kept (n flags), into the
// palette and colorCount; remap[i] is old entry i's new one. Returns the
// new count.
int32_t compactEntries(IndexedMap_def *map, int n, bool *kept, uint32_t *remap)
{
    // Of equal colours only the last kept one stays.
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n && kept[i]; j++)
            if (kept[j] && sameColor(map->palette[i], map->palette[j]))
                kept[i] = false;
    bool any = false;
    for (int i = 0; i < n; i++)
        any = any || kept[i];
    if (!any)
        kept[n - 1] = true;

    int32_t newIndex[INDEXED_MAP_PALETTE_SIZE];
    int32_t count = 0;
    for (int i = 0; i < n; i++)
        newIndex[i] = kept[i] ? count++ : -1;
    for (int i = 0; i < n; i++) {
        int target = -1;
        if (kept[i])
            target = i;
        for (int j = 0; j < n && target < 0; j++)
            if (kept[j] && sameColor(map->palette[i], map->palette[j]))
                target = j;
        for (int j = i + 1; j < n && target < 0; j++)
            if (kept[j])
                target = j;
        for (int j = i - 1; j >= 0 && target < 0; j--)
            if (kept[j])
                target = j;
        remap[i] = uint32_t(newIndex[target]);
    }
    if (count == n)
        return n;
    for (int i = 0; i < n; i++)
        if (kept[i])
            map->palette[newIndex[i]] = map->palette[i];
    map->colorCount = count;
    return count;
}

}  // namespace

void IndexedMapResort(IndexedMap_def *map)
{
    const int n = map->colorCount;
    if (n <= 0 || n > INDEXED_MAP_PALETTE_SIZE)
        return;
    uint32_t remap[INDEXED_MAP_PALETTE_SIZE];
    resortEntries(map, n, remap);
    remapRows(map, remap, n);
}

int32_t IndexedMapCompact(IndexedMap_def *map, const uint8_t *keep)
{
    const int n = map->colorCount;
    if (n <= 0 || n > INDEXED_MAP_PALETTE_SIZE)
        return map->colorCount;
    bool kept[INDEXED_MAP_PALETTE_SIZE];
    if (keep == nullptr) {
        int32_t counts[INDEXED_MAP_PALETTE_SIZE];
        IndexedMapGetRegionInfo(map, counts);
        for (int i = 0; i < n; i++)
            kept[i] = counts[i] > 0;
    } else {
        for (int i = 0; i < n; i++)
            kept[i] = keep[i] != 0;
    }
    uint32_t remap[INDEXED_MAP_PALETTE_SIZE];
    const int32_t count = compactEntries(map, n, kept, remap);
    if (count != n)
        remapRows(map, remap, n);
    return count;
}

int32_t IndexedMapSortEntries(IndexedMap_def *map, const int64_t *counts, uint32_t *remap)
{
    const int n = map->colorCount;
    if (n <= 0 || n > INDEXED_MAP_PALETTE_SIZE) {
        for (int i = 0; i < n && i < INDEXED_MAP_PALETTE_SIZE; i++)
            remap[i] = uint32_t(i);
        return map->colorCount;
    }
    uint32_t sorted[INDEXED_MAP_PALETTE_SIZE], compacted[INDEXED_MAP_PALETTE_SIZE];
    resortEntries(map, n, sorted);
    // The pixels' counts in the new order: equal colours gather at one entry.
    int64_t moved[INDEXED_MAP_PALETTE_SIZE] = {0};
    for (int i = 0; i < n; i++)
        moved[sorted[i]] += counts[i];
    bool kept[INDEXED_MAP_PALETTE_SIZE];
    for (int i = 0; i < n; i++)
        kept[i] = moved[i] > 0;
    const int32_t count = compactEntries(map, n, kept, compacted);
    for (int i = 0; i < n; i++)
        remap[i] = compacted[sorted[i]];
    return count;
}

int32_t IndexedMapResortAndCompact(IndexedMap_def *map, const int64_t *counts)
{
    const int n = map->colorCount;
    if (n <= 0 || n > INDEXED_MAP_PALETTE_SIZE)
        return map->colorCount;
    uint32_t remap[INDEXED_MAP_PALETTE_SIZE];
    const int32_t count = IndexedMapSortEntries(map, counts, remap);
    remapRows(map, remap, n);
    return count;
}

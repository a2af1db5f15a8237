// SPDX-License-Identifier: GPL-3.0-or-later
// Pixel maps of the quantizer: an RGB map with integer channels and an
// indexed map (one palette index per pixel plus the palette).
//
// Plain records that carry their operations as function members, bound by
// the creating function. Whoever receives a map from a creating function
// owns it and releases it with map->destroy(map). The operations check
// nothing: callers keep coordinates inside the map and indices below the
// palette's capacity.
#pragma once

#include <cstdint>

// One colour. Channels are normally 0..255.
struct RGB {
    int32_t r;
    int32_t g;
    int32_t b;
};

struct RgbMap_def {
    void (*setPixel)(RgbMap_def *map, int x, int y, int r, int g, int b);
    void (*setPixelRGB)(RgbMap_def *map, int x, int y, RGB rgb);
    RGB (*getPixel)(const RgbMap_def *map, int x, int y);
    void (*destroy)(RgbMap_def *map);
    int32_t width;
    int32_t height;
    RGB *pixels;  // width * height, row-major; owned
    RGB **rows;   // height pointers into pixels; owned
};

enum { INDEXED_MAP_PALETTE_SIZE = 1024 };

struct IndexedMap_def {
    void (*setPixel)(IndexedMap_def *map, int x, int y, uint32_t index);
    uint32_t (*getPixel)(const IndexedMap_def *map, int x, int y);
    // palette[index & 0xFF] of the pixel.
    RGB (*getPixelValue)(const IndexedMap_def *map, int x, int y);
    void (*destroy)(IndexedMap_def *map);
    int32_t width;
    int32_t height;
    uint32_t *pixels;  // width * height palette indices, row-major; owned
    uint32_t **rows;   // height pointers into pixels; owned
    int32_t colorCount;  // palette entries in use
    // Entries 0..colorCount-1 in use. After quantization ordered by
    // ascending r + g + b: entry 0 is the darkest.
    RGB palette[INDEXED_MAP_PALETTE_SIZE];
};

// A palette entry with the number of pixels that use it; the record the
// resort sorts.
struct RGBInfo {
    RGB rgb;
    int32_t count;
};

// Allocate a map of width x height with its operations bound; pixels are
// not initialised. Null when a size is not positive, width * height does not
// fit a signed 32-bit int, or memory runs out (nothing is leaked).
RgbMap_def *RgbMapCreate(int width, int height);
// As RgbMapCreate; also colorCount = 0 and palette entries 0..255 black.
IndexedMap_def *IndexedMapCreate(int width, int height);

// counts has room for map->colorCount values; they are set to the number of
// pixels of each index. Every pixel index must be below colorCount.
void IndexedMapGetRegionInfo(const IndexedMap_def *map, int32_t *counts);

// Orders palette entries 0..colorCount-1 by ascending r + g + b (not
// stable) and rewrites the pixel indices to match. Pixels of equal colours
// all move to the last of the equal positions.
void IndexedMapResort(IndexedMap_def *map);

// Leaves each colour once among the entries that are kept (keep holds
// colorCount flags; null keeps every entry that some pixel uses) and drops
// the rest, keeping the order of those left. A dropped entry's pixels go
// to the kept entry of the same colour, else to the nearest kept entry
// after it, else before it. When nothing is kept the last entry stays.
// Returns the new colorCount.
int32_t IndexedMapCompact(IndexedMap_def *map, const uint8_t *keep);

// IndexedMapResort, then IndexedMapCompact(map, nullptr), of the palette
// alone, for pixels of which counts[i] take entry i (colorCount counts):
// the palette and colorCount become what those calls make them, and
// remap[i] is the new entry of the pixels of old entry i. The pixels are
// left for the caller to rewrite. Returns the new colorCount.
int32_t IndexedMapSortEntries(IndexedMap_def *map, const int64_t *counts, uint32_t *remap);

// IndexedMapResort then IndexedMapCompact(map, nullptr) in one pass over
// the pixels, from their counts per entry (colorCount counts, as
// IndexedMapGetRegionInfo finds them). Returns the new colorCount.
int32_t IndexedMapResortAndCompact(IndexedMap_def *map, const int64_t *counts);

// qsort comparison of two RGBInfo records: (a.r + a.g + a.b) - (b.r + b.g + b.b).
int compRGBInfo(const void *a, const void *b);

// SPDX-License-Identifier: GPL-3.0-or-later
// K-means quantizer: clusters the colours of an RGB map into K palette
// entries and returns an indexed map whose palette holds the cluster
// centres in ascending r + g + b.
//
// The clustering runs on the colour histogram: Lloyd iterations over the
// distinct colours weighted by their pixel counts minimise the same squared
// error as iterations over every pixel, and every pixel then takes its
// colour's label from a lookup table. A photo with more than 32768
// distinct colours is clustered over bins of 4 x 4 x 4 nearby colours
// first, and the winning centres are then refined over every colour.
#pragma once

#include "records/TraceData.h"
#include "quantize/imagemap.h"

#include <cstdint>
#include <vector>

// rgbMap is read only; each channel enters as its low 8 bits. K is
// colorCount, reduced to the pixel count when the map has fewer pixels.
// The palette holds at most K entries: each colour once, and only colours
// that some pixel takes. An image of fewer distinct colours than K, or
// clusters whose centres round to the same colour, give fewer entries.
// Null when colorCount is outside 1..256, the map is empty, memory runs out
// or OpenCV fails, and when cancel is found set (tested between clustering
// iterations). The caller owns the result.
//
// The clustering runs over the colour histogram: three attempts from
// greedy weighted k-means++ starts drawn from a fixed seed, Lloyd
// iterations until the centres settle (at most 40), the attempt of least
// squared error kept. Deterministic: the same palette and map at any
// thread count.
IndexedMap_def *rgbMapQuantize_kmeans(RgbMap_def *rgbMap, int colorCount, const CancelFlag *cancel);

// Every pixel clustered with OpenCV's kmeans: random starts from OpenCV's
// generator of the calling thread, seeded afresh on every call (and given
// its state back), 3 attempts of at most 10 iterations. cancel is tested
// between attempts. Same contract as above; also the reference the
// histogram clustering is checked against.
IndexedMap_def *rgbMapQuantize_kmeansPixels(RgbMap_def *rgbMap, int colorCount,
                                            const CancelFlag *cancel);

// The histogram clustering with pixel weights: weight holds width * height
// bytes, row-major, and a pixel counts weight / 255 of an opaque one (its
// alpha, for a translucent image). Colours of weight 0 still take a label.
// A null weight is rgbMapQuantize_kmeans. Same contract otherwise.
IndexedMap_def *rgbMapQuantize_kmeansWeighted(RgbMap_def *rgbMap, const uint8_t *weight,
                                              int colorCount, const CancelFlag *cancel);

// The histogram clustering straight from an RGBA image (4 bytes per pixel,
// rows packed), without an RGB map: each pixel enters as its R, G and B
// bytes, as gdkPixbufToRgbMap would give them, and with weighByAlpha weighs
// its alpha / 255 as rgbMapQuantize_kmeansWeighted does with the alpha
// bytes as weights. The result is the one those give, bit for bit; only
// the map's 12 bytes per pixel are never allocated. Null when the image
// has no pixels; same contract as above otherwise. progress hears of the
// clustering's steps: the histogram, each Lloyd iteration of each attempt
// (an attempt that settles early skips to the next one's share), the
// refinement's iterations and the map. With weighLightness the colours
// are measured in RGB stretched by a quarter along the luma axis (0.299,
// 0.587, 0.114), so that a step in lightness counts more than one in hue of
// the same RGB length: a photo's few colours follow the lightness of its
// texture. The palette is the centres mapped back into RGB. attempts above
// 0 replaces the three attempts (one is a quick first look, not the same
// palette).
IndexedMap_def *rgbaQuantize_kmeans(const TraceImage &image, bool weighByAlpha, int colorCount,
                                    const CancelFlag *cancel,
                                    const StepProgress &progress = StepProgress(),
                                    bool weighLightness = false, int attempts = 0);

// The histogram the clustering of an RGBA image starts from, without
// weights: every distinct colour (its key r << 16 | g << 8 | b) in the
// order the pixels first show it, row by row, and its pixel count. An
// image of a million pixels or more is counted on every core, in chunks of
// rows, when there are several; the same result. False when out of memory.
bool rgbaColourHistogram(const TraceImage &image, std::vector<uint32_t> &keys,
                         std::vector<uint32_t> &counts);

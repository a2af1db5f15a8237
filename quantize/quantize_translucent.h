// SPDX-License-Identifier: GPL-3.0-or-later
// Translucent quantizer: clusters the pixels of a translucent region on
// colour and opacity together, so that a soft shadow or a glow becomes a
// few levels of rising opacity rather than one flat shape.
//
// A pixel enters as its premultiplied colour and its alpha, (r a, g a, b a,
// 255 a) with a = alpha / 255: the distance between two pixels is then the
// difference they make over a black background plus the difference of
// their coverage, which is what shows over a light one. Weighted Lloyd
// iterations over the distinct entries, from a greedy start drawn from a
// fixed seed: single-threaded and deterministic.
#pragma once

#include "quantize/imagemap.h"
#include "records/TraceData.h"

#include <cstdint>
#include <vector>

struct TranslucentClusters {
    std::vector<RGB> colour;      // count entries: straight (not premultiplied) colours
    std::vector<int32_t> alpha;   // count entries, ascending, each 1..254
    std::vector<uint8_t> label;   // width * height: the pixel's entry, or kNoCluster
    int count() const { return int(colour.size()); }
};

constexpr uint8_t kNoCluster = 0xFF;

// rgba: width * height pixels of 4 bytes (only R, G, B are read); alpha:
// width * height opacities, a pixel taking part where it is 1..254. At
// most k entries (1..64), fewer when the pixels hold fewer distinct values;
// equal entries are merged and the entries are ordered by ascending alpha.
// False when cancelled or out of memory; no pixel taking part gives true
// and no entries.
bool clusterTranslucent(const unsigned char *rgba, const uint8_t *alpha, int width, int height,
                        int k, TranslucentClusters &out, const CancelFlag *cancel);

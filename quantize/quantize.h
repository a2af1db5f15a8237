// SPDX-License-Identifier: GPL-3.0-or-later
// Quantization front door: turns the colour pipeline's RGBA image into an
// indexed map of a requested number of colours.
#pragma once

#include "records/TraceData.h"
#include "quantize/imagemap.h"

enum QUANTIZEType {
    QUANTIZE_KMEANS = 2,  // rgbMapQuantize_kmeans
};

// Quantizes the image with the chosen method, reading its pixels in place
// (rgbaQuantize_kmeans): the same map as converting it with
// gdkPixbufToRgbMap and quantizing that. When some pixel has alpha below
// 255 each pixel weighs its alpha / 255 (rgbMapQuantize_kmeansWeighted), so
// fully transparent pixels do not count at all. colorCount is limited to 256 and to the
// number of pixels; below 1 there is no map. traceType is not used. The
// palette is ordered by ascending r + g + b. Null when the image has no
// pixels, the method is unknown or the quantizer fails. The caller owns the
// result and releases it with its destroy operation. progress hears of
// the clustering's steps (rgbaQuantize_kmeans). weighLightness: as
// rgbaQuantize_kmeans, for a photo; attempts above 0 sets how many
// clusterings it tries.
IndexedMap_def *filterIndexed(const TraceImage &image, const TraceType &traceType,
                              int32_t colorCount, const CancelFlag *cancel, QUANTIZEType method,
                              const StepProgress &progress = StepProgress(),
                              bool weighLightness = false, int attempts = 0);

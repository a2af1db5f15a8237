// SPDX-License-Identifier: GPL-3.0-or-later
// Quantization front door.
#include "quantize/quantize.h"

#include "quantize/quantize_kmeans.h"
#include "records/Pixels.h"

#include <cstdint>

IndexedMap_def *filterIndexed(const TraceImage &image, const TraceType &, int32_t colorCount,
                              const CancelFlag *cancel, QUANTIZEType method,
                              const StepProgress &progress, bool weighLightness,
                              int attempts)
{
    if (image.pImage == nullptr)
        return nullptr;
    // Labels are 8-bit: a larger request asks for the most the map can hold.
    if (colorCount > 256)
        colorCount = 256;

    if (method != QUANTIZE_KMEANS || image.width <= 0 || image.height <= 0)
        return nullptr;
    // Alpha weighs a translucent image's pixels; an opaque one is counted
    // pixel by pixel, exactly as always. The clustering reads the pixels
    // in place: an RGB map of a large photo would be the largest buffer
    // of the whole run.
    const bool translucent =
        hasTranslucentPixels(image.pImage, int64_t(image.width) * image.height);
    return rgbaQuantize_kmeans(image, translucent, colorCount, cancel, progress, weighLightness,
                               attempts);
}

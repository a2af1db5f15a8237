// Quantization front door.
#include "quantize/quantize.h"

#include "quantize/imagemap-io.h"
#include "quantize/quantize_kmeans.h"

#include <cstddef>
#include <vector>

IndexedMap_def *filterIndexed(const TraceImage &image, const TraceType &, int32_t colorCount,
                              const CancelFlag *cancel, QUANTIZEType method)
{
    if (image.pImage == nullptr)
        return nullptr;
    // Labels are 8-bit: a larger request asks for the most the map can hold.
    if (colorCount > 256)
        colorCount = 256;

    RgbMap_def *rgbMap = gdkPixbufToRgbMap(image, cancel);
    if (rgbMap == nullptr)
        return nullptr;
    // Alpha weighs a translucent image's pixels; an opaque one is counted
    // pixel by pixel, exactly as always.
    const size_t count = size_t(image.width) * size_t(image.height);
    std::vector<uint8_t> alpha;
    for (size_t i = 0; i < count && alpha.empty(); i++)
        if (image.pImage[i * 4 + 3] != 255)
            alpha.resize(count);
    for (size_t i = 0; i < alpha.size(); i++)
        alpha[i] = image.pImage[i * 4 + 3];
    IndexedMap_def *result = nullptr;
    if (method == QUANTIZE_KMEANS && alpha.empty())
        result = rgbMapQuantize_kmeans(rgbMap, colorCount, cancel);
    else if (method == QUANTIZE_KMEANS)
        result = rgbMapQuantize_kmeansWeighted(rgbMap, alpha.data(), colorCount, cancel);
    rgbMap->destroy(rgbMap);
    return result;
}

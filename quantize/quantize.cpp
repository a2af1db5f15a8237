// Quantization front door.
#include "quantize/quantize.h"

#include "quantize/imagemap-io.h"
#include "quantize/quantize_kmeans.h"

IndexedMap_def *filterIndexed(const TraceImage &image, const TraceType &, int32_t colorCount,
                              const CancelFlag *cancel, QUANTIZEType method)
{
    if (image.pImage == nullptr)
        return nullptr;
    // Labels are 8-bit: a larger request asks for the most the map can hold.
    if (colorCount > 256)
        colorCount = 256;

    RgbMap_def *rgbMap = gdkPixbufToRgbMap(image);
    if (rgbMap == nullptr)
        return nullptr;
    IndexedMap_def *result = nullptr;
    if (method == QUANTIZE_KMEANS)
        result = rgbMapQuantize_kmeans(rgbMap, colorCount, cancel);
    rgbMap->destroy(rgbMap);
    return result;
}

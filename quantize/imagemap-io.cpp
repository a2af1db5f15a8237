// RGBA image to RGB map.
#include "quantize/imagemap-io.h"

#include <algorithm>

RgbMap_def *gdkPixbufToRgbMap(const TraceImage &image)
{
    if (image.pImage == nullptr)
        return nullptr;
    RgbMap_def *map = RgbMapCreate(image.width, image.height);
    if (map == nullptr)
        return nullptr;

    // The plain sum c + 255 - A exceeds 255 for a semi-transparent pixel
    // whose channel is above its alpha; the quantizer keeps only 8 bits, so
    // an unlimited sum would wrap (white at alpha 128 would turn dark).
    const unsigned char *src = image.pImage;
    for (int y = 0; y < image.height; y++) {
        RGB *row = map->rows[y];
        for (int x = 0; x < image.width; x++, src += 4) {
            const int lift = 255 - src[3];
            row[x].r = std::min(255, src[0] + lift);
            row[x].g = std::min(255, src[1] + lift);
            row[x].b = std::min(255, src[2] + lift);
        }
    }
    return map;
}

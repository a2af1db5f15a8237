// SPDX-License-Identifier: GPL-3.0-or-later
// RGBA image to RGB map.
#include "quantize/imagemap-io.h"

RgbMap_def *gdkPixbufToRgbMap(const TraceImage &image, const CancelFlag *cancel)
{
    if (image.pImage == nullptr)
        return nullptr;
    RgbMap_def *map = RgbMapCreate(image.width, image.height);
    if (map == nullptr)
        return nullptr;

    // A translucent pixel keeps its own colour: lightening it toward white
    // would make anti-aliased rims light bands on any other background. How
    // much it counts is the quantizer's weight, not its colour.
    const unsigned char *src = image.pImage;
    for (int y = 0; y < image.height; y++) {
        if (isCancelled(cancel)) {
            map->destroy(map);
            return nullptr;
        }
        RGB *row = map->rows[y];
        for (int x = 0; x < image.width; x++, src += 4)
            row[x] = RGB{src[0], src[1], src[2]};
    }
    return map;
}

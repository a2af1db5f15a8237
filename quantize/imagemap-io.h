// Conversion of the engine's RGBA image into an RGB map for the quantizer.
#pragma once

#include "records/TraceData.h"
#include "quantize/imagemap.h"

// Every pixel becomes (R + 255 - A, G + 255 - A, B + 255 - A), limited to
// 255: opaque pixels keep their colour, transparent ones are seen as if over
// white, and fully transparent black becomes white. Null when the image has
// no pixels or the map cannot be allocated. The caller owns the map.
RgbMap_def *gdkPixbufToRgbMap(const TraceImage &image);

// SPDX-License-Identifier: GPL-3.0-or-later
// Conversion of the engine's RGBA image into an RGB map for the quantizer.
#pragma once

#include "records/TraceData.h"
#include "quantize/imagemap.h"

// Every pixel becomes (R, G, B): alpha is not looked at, so a translucent
// pixel keeps its own colour (the quantizer weighs it by its alpha
// instead). Null when the image has no pixels or the map cannot be
// allocated, or when the cancel flag is found set between rows. The caller
// owns the map.
RgbMap_def *gdkPixbufToRgbMap(const TraceImage &image, const CancelFlag *cancel = nullptr);

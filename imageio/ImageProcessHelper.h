// SPDX-License-Identifier: GPL-3.0-or-later
// Conversions between the toolkit's wxImage and TraceImage.
#pragma once

#include "records/TraceData.h"

class wxImage;

// Returns a new RGBA buffer (free it with delete[]) of the image's pixels:
// alpha from the image's alpha channel, else from its mask colour (masked
// pixels transparent, as GIF and XPM load), else 255. An invalid image gives
// { nullptr, 0, 0 }, as does an image whose buffer would not fit 32 bits or
// cannot be allocated.
TraceImage ConvertWxImageToTraceImage(const wxImage &image);

// Returns a new wxImage (the caller deletes it) that always has an alpha
// channel, holding the record's pixels.
wxImage *ConvertTraceImageToWxImage(const TraceImage &image);

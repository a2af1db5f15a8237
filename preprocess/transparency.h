// SPDX-License-Identifier: GPL-3.0-or-later
// Transparency handling shared by the pipelines.
//
// processTransparentData: clears stray, largely transparent pixels.
// Reads and rewrites width * height RGBA pixels in place. When the partial
// transparency of an image is dominated by five alpha levels (they cover at
// least 80% of the pixels that are not fully transparent), every pixel of
// alpha 200 or less outside those levels becomes (0, 0, 0, 0). A fully
// opaque image is left untouched. Never fails.
//
// The helpers below read or write packed RGBA buffers of count (or
// width * height) pixels; none of them fails, and each leaves an image
// without translucent pixels as it is, so opaque images take the same path
// as before they existed.
#pragma once

#include "records/Pixels.h"

#include <cstdint>

void processTransparentData(unsigned char *data, int32_t width, int32_t height);

// out = rgba composited over white (transparency is paper), alpha 255.
// out may be rgba itself.
void compositeOverWhite(const unsigned char *rgba, unsigned char *out, int64_t count);

// Every pixel of alpha at most alphaMin takes the R, G, B of a nearby pixel
// above alphaMin (the nearest as far as a two-pass chamfer walk finds);
// alpha bytes stay. Smoothing then never blends the stored colour of
// invisible pixels (often black) into the edges that are traced. Nothing
// changes when no pixel is above alphaMin.
void spreadVisibleColours(unsigned char *rgba, int32_t width, int32_t height,
                          unsigned char alphaMin);

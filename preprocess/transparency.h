// processTransparentData: clears stray, largely transparent pixels.
//
// Reads and rewrites width * height RGBA pixels in place. When the partial
// transparency of an image is dominated by five alpha levels (they cover at
// least 80% of the pixels that are not fully transparent), every pixel of
// alpha 200 or less outside those levels becomes (0, 0, 0, 0). A fully
// opaque image is left untouched. Never fails.
#pragma once

#include <cstdint>

void processTransparentData(unsigned char *data, int32_t width, int32_t height);

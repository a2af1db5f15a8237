// SPDX-License-Identifier: GPL-3.0-or-later
#include "imageio/ImageProcessHelper.h"

#include <wx/image.h>

#include <cstdlib>
#include <cstring>
#include <new>

// Copies pixels between wxImage, which keeps colour and alpha in separate planes, and TraceImage,
// which interleaves them as four bytes a pixel. Each direction allocates fresh buffers, so source
// and result share no pixels. The two functions hold no state and can be called in either order;
// failure shows in the returned image, not in an exception of their own.
TraceImage ConvertWxImageToTraceImage(const wxImage &image)
{
    if (!image.IsOk())
        return TraceImage();
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    // Widened before multiplying, so the product cannot overflow int.
    const int64_t pixels = int64_t(width) * height;
    // The byte count must fit a signed 32-bit int: 23170 x 23170 needs 2147395600 bytes and
    // passes, 23171 x 23171 needs 2147580964 and does not.
    if (width <= 0 || height <= 0 || pixels * 4 > 2147483647)
        return TraceImage();

    unsigned char *out = new (std::nothrow) unsigned char[size_t(pixels * 4)];
    if (out == nullptr)
        return TraceImage();

    const unsigned char *rgb = image.GetData();
    const unsigned char *alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
    // A mask counts only without an alpha channel; the mask colour is read only when there is one.
    const bool masked = alpha == nullptr && image.HasMask();
    const unsigned char mr = masked ? image.GetMaskRed() : 0;
    const unsigned char mg = masked ? image.GetMaskGreen() : 0;
    const unsigned char mb = masked ? image.GetMaskBlue() : 0;

    // One loop per kind of alpha, over buffers said to be distinct, so the
    // compiler runs each many pixels a step.
    const unsigned char *__restrict s = rgb;
    unsigned char *__restrict d = out;
    if (alpha != nullptr) {
        const unsigned char *__restrict a = alpha;
        for (int64_t i = 0; i < pixels; ++i) {
            d[i * 4 + 0] = s[i * 3 + 0];
            d[i * 4 + 1] = s[i * 3 + 1];
            d[i * 4 + 2] = s[i * 3 + 2];
            d[i * 4 + 3] = a[i];
        }
    } else if (masked) {
        for (int64_t i = 0; i < pixels; ++i) {
            const unsigned char r = s[i * 3 + 0], g = s[i * 3 + 1], b = s[i * 3 + 2];
            d[i * 4 + 0] = r;
            d[i * 4 + 1] = g;
            d[i * 4 + 2] = b;
            // All three channels must match: with mask 255, 0, 255 a pixel of 255, 0, 254 stays
            // opaque.
            d[i * 4 + 3] = r == mr && g == mg && b == mb ? 0 : 255;
        }
    } else {
        for (int64_t i = 0; i < pixels; ++i) {
            d[i * 4 + 0] = s[i * 3 + 0];
            d[i * 4 + 1] = s[i * 3 + 1];
            d[i * 4 + 2] = s[i * 3 + 2];
            d[i * 4 + 3] = 255;
        }
    }
    return TraceImage{out, width, height};
}

wxImage *ConvertTraceImageToWxImage(const TraceImage &image)
{
    const int64_t pixels = int64_t(image.width) * image.height;
    unsigned char *rgb = static_cast<unsigned char *>(malloc(size_t(pixels * 3)));
    unsigned char *alpha = static_cast<unsigned char *>(malloc(size_t(pixels)));
    // Tested after both allocations, so one exit covers every failure. Either pointer may be null
    // here, which free() accepts.
    if (rgb == nullptr || alpha == nullptr || image.pImage == nullptr || pixels <= 0) {
        free(rgb);
        free(alpha);
        // An image without data, for which IsOk() is false; the caller still has to delete it.
        return new wxImage();
    }
    for (int64_t i = 0; i < pixels; ++i) {
        const unsigned char *s = image.pImage + i * 4;
        rgb[i * 3 + 0] = s[0];
        rgb[i * 3 + 1] = s[1];
        rgb[i * 3 + 2] = s[2];
        alpha[i] = s[3];
    }
    // The image takes both planes and releases them with free().
    return new wxImage(image.width, image.height, rgb, alpha, false);
}

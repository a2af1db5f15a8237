// SPDX-License-Identifier: GPL-3.0-or-later
// The image loader on arbitrary bytes: the whole-file check and the header's
// declared size of each of the five formats, then the decoder with a budget of 4 megapixels (so that the
// fuzzer spends its time parsing, not allocating). A decoded image must be
// valid and within the budget, and a PNG decoded straight into the tracer's
// record must hold the same pixels; a refusal must leave the image invalid
// and say why.
#include "imageio/ImageDecode.h"
#include "imageio/ImageLoad.h"
#include "imageio/ImageProcessHelper.h"

#include <wx/init.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kBudget = 4000000;

[[noreturn]] void fail(const char *why)
{
    fprintf(stderr, "%s\n", why);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!wxInitialize())
        fail("cannot start the toolkit");
    registerImageHandlers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (wxBitmapType type : {wxBITMAP_TYPE_PNG, wxBITMAP_TYPE_JPEG, wxBITMAP_TYPE_BMP,
                              wxBITMAP_TYPE_GIF, wxBITMAP_TYPE_XPM}) {
        std::string why;
        if (!imageDataIsWhole(type, data, size, why) && why.empty())
            fail("a file refused as not whole without a reason");
        uint64_t width = 0, height = 0;
        why.clear();
        if (!imageDeclaredSize(type, data, size, width, height, why) && why.empty())
            fail("a header without a size refused without a reason");
    }

    wxImage image;
    std::string why;
    if (loadImageBytes(data, size, image, why, kBudget)) {
        if (!image.IsOk() || image.GetWidth() <= 0 || image.GetHeight() <= 0)
            fail("loaded, but the image is not valid");
        if (uint64_t(image.GetWidth()) * uint64_t(image.GetHeight()) > kBudget)
            fail("loaded an image beyond the pixel budget");
        // A PNG decoded straight into the tracer's record has the pixels
        // of the window's image, converted.
        TraceImage rgba;
        if (decodePngRgba(data, size, rgba)) {
            const TraceImage converted = ConvertWxImageToTraceImage(image);
            if (converted.pImage == nullptr || rgba.width != converted.width ||
                rgba.height != converted.height ||
                memcmp(rgba.pImage, converted.pImage, size_t(rgba.width) * rgba.height * 4) != 0)
                fail("the PNG decoded into the record differs from the image");
            delete[] converted.pImage;
            delete[] rgba.pImage;
        }
    } else {
        if (image.IsOk())
            fail("refused, but the image was left valid");
        if (why.empty())
            fail("refused without a reason");
    }
    return 0;
}

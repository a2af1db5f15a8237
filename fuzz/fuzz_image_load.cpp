// SPDX-License-Identifier: GPL-3.0-or-later
// The image loader on arbitrary bytes: the whole-file check and the header's
// declared size of each of the five formats, then the decoder with a budget
// of 4 megapixels (so that the fuzzer spends its time parsing, not
// allocating). A decoded image must be valid and within the budget; a
// refusal must leave the image invalid and say why. A PNG that the one-pass
// decoder takes is decoded again by libpng through the toolkit's PNG
// handler, which must read it and give the same pixels, and straight into
// the tracer's record, which must hold them converted. A JPEG is decoded
// again the same two ways: by the toolkit's JPEG handler, to the same
// pixels, and into the record.
#include "imageio/ImageDecode.h"
#include "imageio/ImageLoad.h"
#include "imageio/ImageProcessHelper.h"

#include <wx/init.h>
#include <wx/log.h>
#include <wx/mstream.h>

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

// The one-pass decoder's image beside libpng's, through the toolkit's own
// handler: the same size, colours, and alpha (or none).
void compareWithLibpng(const uint8_t *data, size_t size, const wxImage &direct)
{
    wxImage theirs;
    {
        wxLogNull quiet;  // libpng's warnings
        wxMemoryInputStream stream(data, size);
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)->LoadFile(&theirs, stream, false))
            fail("the one-pass decoder took a PNG that libpng refuses");
    }
    if (theirs.HasMask() && !theirs.HasAlpha())
        theirs.InitAlpha();
    if (theirs.GetWidth() != direct.GetWidth() || theirs.GetHeight() != direct.GetHeight())
        fail("the one-pass decoder and libpng give different sizes");
    const size_t pixels = size_t(direct.GetWidth()) * size_t(direct.GetHeight());
    if (memcmp(theirs.GetData(), direct.GetData(), pixels * 3) != 0)
        fail("the one-pass decoder and libpng give different colours");
    if (theirs.HasAlpha() != direct.HasAlpha() ||
        (direct.HasAlpha() && memcmp(theirs.GetAlpha(), direct.GetAlpha(), pixels) != 0))
        fail("the one-pass decoder and libpng give different alpha");
}

// The direct JPEG decoder's image beside the toolkit's handler's, which
// runs the same library: both read the file, to the same pixels.
void compareWithJpegHandler(const uint8_t *data, size_t size, const wxImage &direct)
{
    wxImage theirs;
    {
        wxMemoryInputStream stream(data, size);
        if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG)->LoadFile(&theirs, stream, false) ||
            !theirs.IsOk())
            fail("the JPEG decoder took a file that the toolkit's handler refuses");
    }
    if (theirs.GetWidth() != direct.GetWidth() || theirs.GetHeight() != direct.GetHeight())
        fail("the JPEG decoder and the toolkit's handler give different sizes");
    const size_t pixels = size_t(direct.GetWidth()) * size_t(direct.GetHeight());
    if (direct.HasAlpha() || memcmp(theirs.GetData(), direct.GetData(), pixels * 3) != 0)
        fail("the JPEG decoder and the toolkit's handler give different pixels");
}

// The same pixels decoded straight into the record, converted.
void compareRecord(const TraceImage &rgba, const wxImage &image, const char *what)
{
    const TraceImage converted = ConvertWxImageToTraceImage(image);
    if (converted.pImage == nullptr || rgba.width != converted.width ||
        rgba.height != converted.height ||
        memcmp(rgba.pImage, converted.pImage, size_t(rgba.width) * rgba.height * 4) != 0)
        fail(what);
    delete[] converted.pImage;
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
        wxImage direct;
        if (decodePngDirect(data, size, direct, why))
            compareWithLibpng(data, size, direct);
        // A PNG decoded straight into the tracer's record has the pixels
        // of the window's image, converted.
        TraceImage rgba;
        if (decodePngRgba(data, size, rgba, why)) {
            compareRecord(rgba, image, "the PNG decoded into the record differs from the image");
            delete[] rgba.pImage;
        }
        const bool jpeg = size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
        if (jpeg && decodeJpegDirect(data, size, direct, why)) {
            compareWithJpegHandler(data, size, direct);
            if (!decodeJpegRgba(data, size, rgba, why))
                fail("a JPEG decoded into the image but not into the record");
            compareRecord(rgba, image, "the JPEG decoded into the record differs from the image");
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

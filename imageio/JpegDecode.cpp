// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG decoded by libjpeg-turbo straight into the buffer the caller keeps:
// the tracer's RGBA record, or the toolkit's RGB layout. The toolkit's
// handler decodes a row at a time into a buffer of its own and copies each
// row out, and the record was a third copy after that; here libjpeg writes
// the final bytes itself, a row group a call.
//
// The pixels are the handler's to the byte, since both run the same
// library with its default settings (the accurate integer DCT, fancy
// upsampling, block smoothing of progressive scans), changing only the
// colour space of the output: RGB from YCbCr, RGB and grey files, and CMYK
// from CMYK and YCCK files, which the handler then turns into RGB as
// convertCmyk does. Every error of the library refuses the file, as the
// handler refuses it; warnings (corrupt data the library gets past) do not,
// and are not printed.
//
// libjpeg reports errors through a function that must not return: it jumps
// back to decodePixels, whose frame holds only plain data, past the
// library's own C frames and no C++ object.
#include "imageio/ImageDecode.h"

#include <cstdio>  // jpeglib.h needs size_t and FILE first

#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

#ifndef JCS_EXTENSIONS
#error "the JPEG decoder needs libjpeg-turbo's output colour spaces (JCS_EXT_RGBA)"
#endif

namespace {

// The library's error manager, and where its errors jump to.
struct JpegError {
    jpeg_error_mgr manager;  // first: the library sees only this part
    jmp_buf exit;
};

[[noreturn]] void leaveDecoder(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<JpegError *>(cinfo->err)->exit, 1);
}

void dropMessage(j_common_ptr) {}

// Rows handed to the library at once: more than any row group it writes.
constexpr int kRowsPerCall = 16;

// One row of CMYK samples to RGB, as the toolkit's handler converts them:
// each colour sample times the black sample over 255, rounded up (the
// samples are stored inverted, as Adobe writes them, so 255 is no ink).
// In place when rgb is cmyk with Stride 4; the fourth byte becomes 255.
template <int Stride>
void convertCmyk(const unsigned char *cmyk, unsigned char *rgb, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x) {
        const unsigned k = cmyk[4 * x + 3];
        const unsigned c = cmyk[4 * x], m = cmyk[4 * x + 1], y = cmyk[4 * x + 2];
        unsigned char *d = rgb + size_t(Stride) * x;
        d[0] = (unsigned char)((c * k + 254) / 255);
        d[1] = (unsigned char)((m * k + 254) / 255);
        d[2] = (unsigned char)((y * k + 254) / 255);
        if (Stride == 4)
            d[3] = 255;
    }
}

// A photo's buffer is written once from end to end as it is decoded: in
// pages of 2 MB where the system gives them to those who ask, it costs a
// few dozen page faults rather than thousands (on a 12-megapixel record
// that was a third of the decode). Only whole large pages inside the
// buffer are asked for; the allocator still owns and frees it all.
void askForLargePages(unsigned char *buffer, size_t size)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kLarge = uintptr_t(2) << 20;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(buffer) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + size) & ~(kLarge - 1);
    if (end > start)
        madvise(reinterpret_cast<void *>(start), size_t(end - start), MADV_HUGEPAGE);
#else
    (void)buffer;
    (void)size;
#endif
}

enum class Decoded { kYes, kRefused, kDeclined };

// The pixels of a whole file, Channels bytes a pixel: 4 (R, G, B, 255)
// allocated with new[], or 3 (R, G, B) with malloc. kRefused when the
// library stops on an error; kDeclined when the image does not fit the
// record (more than INT32_MAX bytes) or its buffer cannot be had.
template <int Channels>
Decoded decodePixels(const unsigned char *bytes, size_t size, unsigned char **pixelsOut,
                     uint32_t *widthOut, uint32_t *heightOut)
{
    jpeg_decompress_struct cinfo;
    JpegError error;
    // Set after setjmp and read after a jump: volatile, so never stale.
    unsigned char *volatile pixels = nullptr;
    volatile Decoded failure = Decoded::kRefused;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = leaveDecoder;
    error.manager.output_message = dropMessage;
    if (setjmp(error.exit)) {
        jpeg_destroy_decompress(&cinfo);
        if (Channels == 4)
            delete[] pixels;
        else
            free(pixels);
        return failure;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes, (unsigned long)size);
    jpeg_read_header(&cinfo, TRUE);
    const bool cmyk = cinfo.out_color_space == JCS_CMYK || cinfo.out_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : Channels == 4 ? JCS_EXT_RGBA : JCS_RGB;
    jpeg_start_decompress(&cinfo);

    const uint32_t width = cinfo.output_width, height = cinfo.output_height;
    const uint64_t bytesNeeded = uint64_t(width) * height * Channels;
    if (width == 0 || height == 0 || bytesNeeded > uint64_t(INT32_MAX)) {
        failure = Decoded::kDeclined;
        (*error.manager.error_exit)(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    pixels = Channels == 4 ? new (std::nothrow) unsigned char[size_t(bytesNeeded)]
                           : static_cast<unsigned char *>(malloc(size_t(bytesNeeded)));
    if (pixels == nullptr) {
        failure = Decoded::kDeclined;
        (*error.manager.error_exit)(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    unsigned char *const out = pixels;
    askForLargePages(out, size_t(bytesNeeded));
    const size_t stride = size_t(width) * Channels;
    // CMYK into three bytes a pixel goes through rows of four first; into
    // four it is converted where the library wrote it.
    JSAMPARRAY spare = cmyk && Channels == 3
                           ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                        JPOOL_IMAGE, width * 4, kRowsPerCall)
                           : nullptr;
    JSAMPROW rows[kRowsPerCall];
    while (cinfo.output_scanline < height) {
        const uint32_t first = cinfo.output_scanline;
        const uint32_t wanted = height - first < uint32_t(kRowsPerCall) ? height - first
                                                                         : uint32_t(kRowsPerCall);
        for (uint32_t i = 0; i < wanted; ++i)
            rows[i] = spare != nullptr ? spare[i] : out + (first + i) * stride;
        const uint32_t got = jpeg_read_scanlines(&cinfo, rows, wanted);
        if (cmyk)
            for (uint32_t i = 0; i < got; ++i)
                convertCmyk<Channels>(rows[i], out + (first + i) * stride, width);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    *pixelsOut = out;
    *widthOut = width;
    *heightOut = height;
    return Decoded::kYes;
}

const char *const kCannotDecode = "the JPEG data cannot be decoded";

}  // namespace

bool decodeJpegDirect(const unsigned char *bytes, size_t size, wxImage &image, std::string &why)
{
    image = wxImage();
    why.clear();
    unsigned char *rgb = nullptr;
    uint32_t width = 0, height = 0;
    const Decoded result = decodePixels<3>(bytes, size, &rgb, &width, &height);
    if (result == Decoded::kRefused)
        why = kCannotDecode;
    if (result != Decoded::kYes)
        return false;
    image = wxImage(int(width), int(height), rgb, false);  // the image frees rgb
    return image.IsOk();
}

bool decodeJpegRgba(const unsigned char *bytes, size_t size, TraceImage &image, std::string &why)
{
    image = TraceImage();
    why.clear();
    unsigned char *rgba = nullptr;
    uint32_t width = 0, height = 0;
    const Decoded result = decodePixels<4>(bytes, size, &rgba, &width, &height);
    if (result == Decoded::kRefused)
        why = kCannotDecode;
    if (result != Decoded::kYes)
        return false;
    image = TraceImage{rgba, int32_t(width), int32_t(height)};
    return true;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// PNG decoded in one pass: the IDAT data inflated at once by libdeflate,
// the rows unfiltered in place and converted to the toolkit's layout. On a
// large photo that takes well under half the time of the toolkit's
// decoder, which inflates through zlib a row at a time, checks every
// chunk's CRC again and copies the rows twice.
//
// The pixels are the toolkit's to the byte: 16-bit samples keep their high
// byte, grey of 1, 2 and 4 bits widens to the full range, tRNS becomes
// alpha, and an alpha channel in which every pixel is opaque is dropped.
// Whatever is not plainly well formed (interlaced rows, an unknown
// critical chunk, a stream that does not fill the rows exactly, a palette
// index past the palette) is declined and left to the toolkit, which
// decodes or refuses it as before.
#include "imageio/ImageDecode.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

uint32_t be32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

unsigned be16(const unsigned char *p) { return unsigned(p[0]) << 8 | p[1]; }

struct PngLayout {
    uint32_t width = 0, height = 0;
    int depth = 0, colourType = 0;
    int channels = 0;
    std::vector<const unsigned char *> idat;  // the IDAT chunks' data, in order
    std::vector<uint32_t> idatLength;
    std::vector<unsigned char> palette;  // R, G, B per entry
    std::vector<unsigned char> paletteAlpha;
    bool hasKey = false;  // tRNS on grey or RGB: the one transparent colour
    unsigned key[3] = {0, 0, 0};
};

int channelsOf(int colourType)
{
    switch (colourType) {
    case 0: return 1;  // grey
    case 2: return 3;  // RGB
    case 3: return 1;  // palette index
    case 4: return 2;  // grey, alpha
    case 6: return 4;  // RGBA
    default: return 0;
    }
}

bool depthAllowed(int colourType, int depth)
{
    switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

// The chunks, read on bytes that may be anything: false declines the file.
bool readLayout(const unsigned char *bytes, size_t size, PngLayout &png)
{
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 + 12 + 13 || memcmp(bytes, kSignature, 8) != 0)
        return false;
    size_t at = 8;
    bool header = false, idatDone = false;
    for (;;) {
        if (size - at < 12)
            return false;
        const uint32_t length = be32(bytes + at);
        const unsigned char *name = bytes + at + 4;
        const unsigned char *data = name + 4;
        if (length > size - at - 12)
            return false;
        at += 12 + size_t(length);
        const bool isIdat = memcmp(name, "IDAT", 4) == 0;
        if (!header) {
            if (memcmp(name, "IHDR", 4) != 0 || length != 13)
                return false;
            png.width = be32(data);
            png.height = be32(data + 4);
            png.depth = data[8];
            png.colourType = data[9];
            // Compression and filter method 0; interlaced rows go to the
            // toolkit.
            if (data[10] != 0 || data[11] != 0 || data[12] != 0 || png.width == 0 ||
                png.height == 0 || png.width > 0x7FFFFFFFu || png.height > 0x7FFFFFFFu ||
                !depthAllowed(png.colourType, png.depth))
                return false;
            png.channels = channelsOf(png.colourType);
            header = true;
        } else if (isIdat) {
            if (idatDone || (png.colourType == 3 && png.palette.empty()))
                return false;
            png.idat.push_back(data);
            png.idatLength.push_back(length);
        } else if (!png.idat.empty()) {
            idatDone = true;
            if (memcmp(name, "IEND", 4) == 0)
                return true;
            if ((name[0] & 0x20) == 0)  // a critical chunk after the data
                return false;
        } else if (memcmp(name, "PLTE", 4) == 0) {
            // On grey it is no palette at all; after tRNS it comes too late.
            const bool grey = png.colourType == 0 || png.colourType == 4;
            if (grey || !png.palette.empty() || length == 0 || length % 3 != 0 ||
                length > 256 * 3 || !png.paletteAlpha.empty() || png.hasKey)
                return false;
            png.palette.assign(data, data + length);
        } else if (memcmp(name, "tRNS", 4) == 0) {
            if (png.hasKey || !png.paletteAlpha.empty())
                return false;
            const unsigned top = (1u << png.depth) - 1;
            if (png.colourType == 3) {
                if (png.palette.empty() || length == 0 || length > png.palette.size() / 3)
                    return false;
                png.paletteAlpha.assign(data, data + length);
            } else if (png.colourType == 0 && length == 2) {
                png.key[0] = be16(data);
                if (png.key[0] > top)
                    return false;
                png.hasKey = true;
            } else if (png.colourType == 2 && length == 6) {
                for (int c = 0; c < 3; ++c) {
                    png.key[c] = be16(data + 2 * c);
                    if (png.key[c] > top)
                        return false;
                }
                png.hasKey = true;
            } else {
                return false;  // on a type with alpha, or of the wrong length
            }
        } else if (memcmp(name, "IEND", 4) == 0 || (name[0] & 0x20) == 0) {
            return false;  // no data, or a critical chunk we do not know
        }
    }
}

// PNG's fifth predictor: whichever of left, up and up-left is nearest to
// left + up - up-left, in that order on ties.
inline unsigned char paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return (unsigned char)(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One row in place over the row above it (unfiltered already, or null for
// the first): bpp bytes a pixel, rounded up to one. With Step 2 only the
// even bytes, the high bytes of 16-bit samples: PNG's filters work byte by
// byte, and a byte's predictors are bytes a whole pixel away, so the high
// bytes never read a low one. False on an unknown filter type.
template <size_t Step>
bool unfilterRow(unsigned filter, unsigned char *row, const unsigned char *prior, size_t rowBytes,
                 size_t bpp)
{
    switch (filter) {
    case 0:
        return true;
    case 1:
        for (size_t i = bpp; i < rowBytes; i += Step)
            row[i] = (unsigned char)(row[i] + row[i - bpp]);
        return true;
    case 2:
        if (prior != nullptr)
            for (size_t i = 0; i < rowBytes; i += Step)
                row[i] = (unsigned char)(row[i] + prior[i]);
        return true;
    case 3:
        if (prior == nullptr) {
            for (size_t i = bpp; i < rowBytes; i += Step)
                row[i] = (unsigned char)(row[i] + (row[i - bpp] >> 1));
            return true;
        }
        for (size_t i = 0; i < bpp && i < rowBytes; i += Step)
            row[i] = (unsigned char)(row[i] + (prior[i] >> 1));
        for (size_t i = bpp; i < rowBytes; i += Step)
            row[i] = (unsigned char)(row[i] + ((unsigned(row[i - bpp]) + prior[i]) >> 1));
        return true;
    case 4:
        if (prior == nullptr) {  // up is zero: Paeth picks left
            for (size_t i = bpp; i < rowBytes; i += Step)
                row[i] = (unsigned char)(row[i] + row[i - bpp]);
            return true;
        }
        for (size_t i = 0; i < bpp && i < rowBytes; i += Step)
            row[i] = (unsigned char)(row[i] + prior[i]);
        for (size_t i = bpp; i < rowBytes; i += Step)
            row[i] = (unsigned char)(row[i] + paeth(row[i - bpp], prior[i], prior[i - bpp]));
        return true;
    default:
        return false;
    }
}

// A sample of 1, 2, 4, 8 bits at index x of a row.
inline unsigned packedSample(const unsigned char *row, size_t x, int depth)
{
    if (depth == 8)
        return row[x];
    const size_t bit = x * size_t(depth);
    const unsigned shift = unsigned(8 - depth - int(bit % 8));
    return (row[bit / 8] >> shift) & ((1u << depth) - 1);
}

// One unfiltered row to RGB, Stride bytes a pixel, and, when alpha is not
// null, alpha every AlphaStride bytes (255 where the file has none). False
// on a palette index past the palette.
template <size_t Stride, size_t AlphaStride>
bool convertRow(const PngLayout &png, const unsigned char *row, unsigned char *rgb,
                unsigned char *alpha)
{
    const size_t w = png.width;
    const int depth = png.depth;
    const auto put = [rgb](size_t x, unsigned char r, unsigned char g, unsigned char b) {
        unsigned char *d = rgb + Stride * x;
        d[0] = r, d[1] = g, d[2] = b;
    };
    const auto putAlpha = [alpha](size_t x, unsigned char a) {
        if (alpha != nullptr)
            alpha[AlphaStride * x] = a;
    };
    switch (png.colourType) {
    case 0:
        if (depth == 16) {
            for (size_t x = 0; x < w; ++x) {
                const unsigned char *s = row + 2 * x;
                put(x, s[0], s[0], s[0]);
                putAlpha(x, png.hasKey && be16(s) == png.key[0] ? 0 : 255);
            }
        } else {
            const unsigned scale = 255 / ((1u << depth) - 1);
            for (size_t x = 0; x < w; ++x) {
                const unsigned v = packedSample(row, x, depth);
                const unsigned char grey = (unsigned char)(v * scale);
                put(x, grey, grey, grey);
                putAlpha(x, png.hasKey && v == png.key[0] ? 0 : 255);
            }
        }
        return true;
    case 2:
        if (depth == 16) {
            for (size_t x = 0; x < w; ++x) {
                const unsigned char *s = row + 6 * x;
                put(x, s[0], s[2], s[4]);
                putAlpha(x, png.hasKey && be16(s) == png.key[0] && be16(s + 2) == png.key[1] &&
                                    be16(s + 4) == png.key[2]
                                ? 0
                                : 255);
            }
        } else if (Stride == 3 && !png.hasKey && alpha == nullptr) {
            memcpy(rgb, row, 3 * w);
        } else {
            for (size_t x = 0; x < w; ++x) {
                const unsigned char *s = row + 3 * x;
                put(x, s[0], s[1], s[2]);
                putAlpha(x, png.hasKey && s[0] == png.key[0] && s[1] == png.key[1] &&
                                    s[2] == png.key[2]
                                ? 0
                                : 255);
            }
        }
        return true;
    case 3: {
        const size_t entries = png.palette.size() / 3;
        for (size_t x = 0; x < w; ++x) {
            const unsigned i = packedSample(row, x, depth);
            if (i >= entries)
                return false;
            const unsigned char *e = &png.palette[3 * size_t(i)];
            put(x, e[0], e[1], e[2]);
            putAlpha(x, i < png.paletteAlpha.size() ? png.paletteAlpha[i] : 255);
        }
        return true;
    }
    case 4: {
        const size_t step = depth == 16 ? 4 : 2, a = depth == 16 ? 2 : 1;
        for (size_t x = 0; x < w; ++x) {
            const unsigned char *s = row + step * x;
            put(x, s[0], s[0], s[0]);
            putAlpha(x, s[a]);
        }
        return true;
    }
    case 6: {
        const size_t step = depth == 16 ? 8 : 4, c = depth == 16 ? 2 : 1;
        for (size_t x = 0; x < w; ++x) {
            const unsigned char *s = row + step * x;
            put(x, s[0], s[c], s[2 * c]);
            putAlpha(x, s[3 * c]);
        }
        return true;
    }
    default:
        return false;
    }
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

using Buffer = std::unique_ptr<unsigned char, decltype(&free)>;

// A file's rows, inflated and still filtered, a filter byte before each.
struct InflatedPng {
    PngLayout png;
    Buffer raw{nullptr, &free};
    size_t rowBytes = 0, bpp = 0;
};

bool inflatePng(const unsigned char *bytes, size_t size, InflatedPng &out)
{
    PngLayout &png = out.png;
    if (bytes == nullptr || !readLayout(bytes, size, png) || png.idat.empty())
        return false;

    const uint64_t bitsPerPixel = uint64_t(png.channels) * uint64_t(png.depth);
    const uint64_t rowBytes = (uint64_t(png.width) * bitsPerPixel + 7) / 8;
    const uint64_t rawSize = uint64_t(png.height) * (rowBytes + 1);
    const uint64_t pixels = uint64_t(png.width) * png.height;
    if (rawSize > SIZE_MAX / 2 || pixels > SIZE_MAX / 8)
        return false;
    out.rowBytes = size_t(rowBytes);
    out.bpp = std::max<size_t>(1, size_t(bitsPerPixel / 8));

    // The compressed stream, whole: the one chunk as it lies in the file, or
    // the chunks gathered.
    std::vector<unsigned char> gathered;
    const unsigned char *stream = png.idat.front();
    size_t streamSize = png.idatLength.front();
    if (png.idat.size() > 1) {
        size_t total = 0;
        for (uint32_t n : png.idatLength)
            total += n;
        gathered.resize(total);
        size_t at = 0;
        for (size_t i = 0; i < png.idat.size(); ++i) {
            memcpy(gathered.data() + at, png.idat[i], png.idatLength[i]);
            at += png.idatLength[i];
        }
        stream = gathered.data();
        streamSize = total;
    }

    out.raw.reset(static_cast<unsigned char *>(malloc(size_t(rawSize))));
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(
        libdeflate_alloc_decompressor());
    if (!out.raw || !inflater)
        return false;
    size_t used = 0, produced = 0;
    // The stream must fill the rows exactly and end with the data.
    return libdeflate_zlib_decompress_ex(inflater.get(), stream, streamSize, out.raw.get(),
                                         size_t(rawSize), &used,
                                         &produced) == LIBDEFLATE_SUCCESS &&
           used == streamSize && produced == rawSize;
}

// Unfilters the rows in place and converts them as convertRow does.
template <size_t Stride, size_t AlphaStride>
bool decodeRows(InflatedPng &in, unsigned char *rgb, unsigned char *alpha)
{
    const PngLayout &png = in.png;
    // 16-bit samples keep their high byte; the low bytes matter only to a
    // tRNS colour, which is compared whole.
    const bool highBytesOnly = png.depth == 16 && !png.hasKey;
    const size_t stride = in.rowBytes + 1, w = png.width;
    const unsigned char *prior = nullptr;
    for (size_t y = 0; y < png.height; ++y) {
        unsigned char *line = in.raw.get() + y * stride;
        const bool unfiltered =
            highBytesOnly ? unfilterRow<2>(line[0], line + 1, prior, in.rowBytes, in.bpp)
                          : unfilterRow<1>(line[0], line + 1, prior, in.rowBytes, in.bpp);
        if (!unfiltered ||
            !convertRow<Stride, AlphaStride>(png, line + 1, rgb + y * w * Stride,
                                             alpha != nullptr ? alpha + y * w * AlphaStride
                                                              : nullptr))
            return false;
        prior = line + 1;
    }
    return true;
}

bool hasAlpha(const PngLayout &png)
{
    return png.colourType == 4 || png.colourType == 6 || png.hasKey || !png.paletteAlpha.empty();
}

}  // namespace

bool decodePngDirect(const unsigned char *bytes, size_t size, wxImage &image)
{
    image = wxImage();
    InflatedPng in;
    if (!inflatePng(bytes, size, in))
        return false;
    const PngLayout &png = in.png;
    wxImage out(int(png.width), int(png.height), false);
    if (!out.IsOk())
        return false;
    const size_t pixels = size_t(png.width) * png.height;
    const bool withAlpha = hasAlpha(png);
    Buffer alpha(withAlpha ? static_cast<unsigned char *>(malloc(pixels)) : nullptr, &free);
    if ((withAlpha && !alpha) || !decodeRows<3, 1>(in, out.GetData(), alpha.get()))
        return false;
    if (withAlpha) {
        const unsigned char *a = alpha.get();
        bool translucent = false;
        for (size_t i = 0; i < pixels && !translucent; ++i)
            translucent = a[i] != 255;
        if (translucent)
            out.SetAlpha(alpha.release(), false);  // the image frees it
    }
    image = out;
    return true;
}

bool decodePngRgba(const unsigned char *bytes, size_t size, TraceImage &image)
{
    image = TraceImage();
    InflatedPng in;
    if (!inflatePng(bytes, size, in))
        return false;
    const PngLayout &png = in.png;
    const uint64_t pixels = uint64_t(png.width) * png.height;
    if (pixels > uint64_t(INT32_MAX) / 4)  // the record's largest, as the conversion's
        return false;
    std::unique_ptr<unsigned char[]> rgba(new (std::nothrow) unsigned char[size_t(pixels) * 4]);
    if (!rgba || !decodeRows<4, 4>(in, rgba.get(), rgba.get() + 3))
        return false;
    image = TraceImage{rgba.release(), int32_t(png.width), int32_t(png.height)};
    return true;
}

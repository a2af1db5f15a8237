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
// critical chunk, a stream that does not fill the rows, a palette index
// past the palette) is declined and left to the toolkit, which decodes or
// refuses it as before; but a stream that inflates far past the rows is
// refused here, since the toolkit's decoder would inflate it to its end.
#include "imageio/ImageDecode.h"

#include "imageio/ByteReader.h"
#include "imageio/PngChunks.h"

#include <libdeflate.h>

#include "records/Workers.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <string>
#include <vector>

namespace {

unsigned be16(const unsigned char *p) { return unsigned(p[0]) << 8 | p[1]; }

// One piece of the compressed stream: the data of an IDAT chunk.
struct Piece {
    const unsigned char *data;
    uint32_t length;
};

struct PngLayout {
    uint32_t width = 0, height = 0;
    int depth = 0, colourType = 0;
    int channels = 0;
    bool interlaced = false;
    std::vector<Piece> idat;  // the first run of IDAT chunks, in order
    std::vector<unsigned char> palette;  // R, G, B per entry
    std::vector<unsigned char> paletteAlpha;
    bool hasKey = false;  // tRNS on grey or RGB: the one transparent colour
    unsigned key[3] = {0, 0, 0};
    // False when the file holds what these rows are not written for
    // (interlaced rows, an unknown critical chunk, chunks out of order):
    // the toolkit decodes it once its stream is known to fit the rows.
    bool ours = true;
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

bool readHeader(const PngChunk &chunk, PngLayout &png)
{
    ByteReader r(chunk.data, chunk.length);
    uint32_t width, height, depth, colourType, compression, filter, interlace;
    if (!r.be32(width) || !r.be32(height) || !r.u8(depth) || !r.u8(colourType) ||
        !r.u8(compression) || !r.u8(filter) || !r.u8(interlace))
        return false;
    png.width = width, png.height = height;
    png.depth = int(depth), png.colourType = int(colourType);
    png.interlaced = interlace == 1;
    png.channels = channelsOf(png.colourType);
    // Compression and filter method 0, rows plain or interlaced.
    return compression == 0 && filter == 0 && interlace <= 1 && width != 0 && height != 0 &&
           width <= 0x7FFFFFFFu && height <= 0x7FFFFFFFu && depthAllowed(png.colourType, png.depth);
}

// PLTE and tRNS as libpng, under the toolkit, takes them. A palette longer
// than the depth can index is cut to 2^depth entries, and a tRNS longer than
// the palette is dropped (both without a word): its pixels are opaque. A
// PLTE on grey, a second one, or one after tRNS the toolkit reads otherwise.
void readPalette(const PngChunk &chunk, PngLayout &png)
{
    const bool grey = png.colourType == 0 || png.colourType == 4;
    if (grey || !png.palette.empty() || chunk.length == 0 || chunk.length % 3 != 0 ||
        chunk.length > 256 * 3 || !png.paletteAlpha.empty() || png.hasKey) {
        png.ours = false;
        return;
    }
    size_t entries = chunk.length / 3;
    if (png.colourType == 3)
        entries = std::min(entries, size_t(1) << png.depth);
    png.palette.assign(chunk.data, chunk.data + 3 * entries);
}

void readTransparency(const PngChunk &chunk, PngLayout &png)
{
    if (png.hasKey || !png.paletteAlpha.empty()) {
        png.ours = false;
        return;
    }
    const unsigned top = (1u << png.depth) - 1;
    ByteReader r(chunk.data, chunk.length);
    if (png.colourType == 3) {
        if (png.palette.empty() || chunk.length == 0)
            png.ours = false;
        else if (chunk.length <= png.palette.size() / 3)
            png.paletteAlpha.assign(chunk.data, chunk.data + chunk.length);
        return;
    }
    const int samples = png.colourType == 0 ? 1 : png.colourType == 2 ? 3 : 0;
    if (samples == 0 || chunk.length != 2u * unsigned(samples)) {
        png.ours = false;  // on a type with alpha, or of the wrong length
        return;
    }
    for (int c = 0; c < samples; ++c) {
        uint32_t v = 0;
        r.be16(v);
        png.key[c] = v;
        if (v > top) {
            png.ours = false;
            return;
        }
    }
    png.hasKey = true;
}

// The chunks, read on bytes that may be anything. False when the file has
// no usable header or no image data: the toolkit refuses it then.
bool readLayout(const unsigned char *bytes, size_t size, PngLayout &png)
{
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || memcmp(bytes, kSignature, 8) != 0)
        return false;
    PngChunkWalk walk(bytes, size);
    PngChunk chunk;
    std::string why;
    if (!walk.next(chunk, why) || !readHeader(chunk, png))
        return false;
    bool idatDone = false;  // the first run of IDAT chunks is over
    for (;;) {
        if (!walk.next(chunk, why))
            return false;
        if (chunk.is("IEND"))
            return !png.idat.empty();
        if (chunk.is("IDAT")) {
            if (idatDone || (png.colourType == 3 && png.palette.empty()))
                png.ours = false;
            if (!idatDone)
                png.idat.push_back({chunk.data, chunk.length});
        } else if (!png.idat.empty()) {
            idatDone = true;
            if (chunk.critical())  // a critical chunk after the data
                png.ours = false;
        } else if (chunk.is("PLTE")) {
            readPalette(chunk, png);
        } else if (chunk.is("tRNS")) {
            readTransparency(chunk, png);
        } else if (chunk.critical()) {
            png.ours = false;  // a critical chunk we do not know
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
                 size_t bpp, size_t from, size_t to)
{
    (void)rowBytes;
    // The bytes of the first pixel have no left neighbour.
    const size_t first = std::min(std::max(from, bpp), std::max(to, from));
    switch (filter) {
    case 0:
        return true;
    case 1:
        for (size_t i = first; i < to; i += Step)
            row[i] = (unsigned char)(row[i] + row[i - bpp]);
        return true;
    case 2:
        if (prior != nullptr)
            for (size_t i = from; i < to; i += Step)
                row[i] = (unsigned char)(row[i] + prior[i]);
        return true;
    case 3:
        if (prior == nullptr) {
            for (size_t i = first; i < to; i += Step)
                row[i] = (unsigned char)(row[i] + (row[i - bpp] >> 1));
            return true;
        }
        for (size_t i = from; i < first; i += Step)
            row[i] = (unsigned char)(row[i] + (prior[i] >> 1));
        for (size_t i = first; i < to; i += Step)
            row[i] = (unsigned char)(row[i] + ((unsigned(row[i - bpp]) + prior[i]) >> 1));
        return true;
    case 4:
        if (prior == nullptr) {  // up is zero: Paeth picks left
            for (size_t i = first; i < to; i += Step)
                row[i] = (unsigned char)(row[i] + row[i - bpp]);
            return true;
        }
        for (size_t i = from; i < first; i += Step)
            row[i] = (unsigned char)(row[i] + prior[i]);
        for (size_t i = first; i < to; i += Step)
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

// What the rows of a file need, inflated: a filter byte and the packed
// samples of each row; interlaced, of each of the seven passes' rows.
uint64_t rowDataSize(const PngLayout &png)
{
    const uint64_t bitsPerPixel = uint64_t(png.channels) * uint64_t(png.depth);
    const auto rowsOf = [bitsPerPixel](uint64_t width, uint64_t height) {
        return width == 0 ? 0 : height * ((width * bitsPerPixel + 7) / 8 + 1);
    };
    if (!png.interlaced)
        return rowsOf(png.width, png.height);
    static const unsigned x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
    static const unsigned y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    uint64_t total = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const uint64_t w = png.width > x0[pass] ? (png.width - x0[pass] + dx[pass] - 1) / dx[pass] : 0;
        const uint64_t h = png.height > y0[pass] ? (png.height - y0[pass] + dy[pass] - 1) / dy[pass] : 0;
        total += rowsOf(w, h);
    }
    return total;
}

// How much longer than the rows need a stream may inflate: libpng, under
// the toolkit, ignores data past the rows, and a careless writer leaves
// some. A stream longer than that is refused, not inflated in full.
constexpr size_t kSpareImageData = 64 * 1024;

// Inflates the first run of IDAT chunks. True with the rows of a file
// these decoders take; false with why empty when the toolkit should decode
// the file (its stream then known not to inflate past the rows and the
// spare), and with why when its stream does.
bool inflatePng(const unsigned char *bytes, size_t size, InflatedPng &out, std::string &why)
{
    why.clear();
    PngLayout &png = out.png;
    if (bytes == nullptr || !readLayout(bytes, size, png))
        return false;

    const uint64_t bitsPerPixel = uint64_t(png.channels) * uint64_t(png.depth);
    const uint64_t rawSize = rowDataSize(png);
    const uint64_t pixels = uint64_t(png.width) * png.height;
    if (rawSize > SIZE_MAX / 2 || pixels > SIZE_MAX / 8)
        return false;
    out.rowBytes = size_t((uint64_t(png.width) * bitsPerPixel + 7) / 8);
    out.bpp = std::max<size_t>(1, size_t(bitsPerPixel / 8));

    // The compressed stream, whole: the one chunk as it lies in the file, or
    // the chunks gathered (empty chunks add nothing).
    std::vector<unsigned char> gathered;
    const unsigned char *stream = png.idat.front().data;
    size_t streamSize = png.idat.front().length;
    if (png.idat.size() > 1) {
        size_t total = 0;
        for (const Piece &piece : png.idat)
            total += piece.length;
        gathered.resize(total);
        size_t at = 0;
        for (const Piece &piece : png.idat)
            if (piece.length != 0) {
                memcpy(gathered.data() + at, piece.data, piece.length);
                at += piece.length;
            }
        stream = gathered.data();
        streamSize = total;
    }
    if (streamSize == 0)
        return false;

    const size_t room = size_t(rawSize) + kSpareImageData;
    out.raw.reset(static_cast<unsigned char *>(malloc(room)));
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(
        libdeflate_alloc_decompressor());
    if (!out.raw || !inflater)
        return false;
    size_t used = 0, produced = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(
        inflater.get(), stream, streamSize, out.raw.get(), room, &used, &produced);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
        why = "the PNG data is damaged (its image data is far longer than its rows)";
        out.raw.reset();
        return false;
    }
    // The stream must fill the rows and end with the data.
    const bool rows = result == LIBDEFLATE_SUCCESS && used == streamSize && produced >= rawSize;
    if (!rows || !png.ours || png.interlaced) {
        out.raw.reset();
        return false;
    }
    return true;
}

// Unfilters the rows in place and converts them as convertRow does. A
// row's bytes are predicted from the row above, so a large image goes as a
// wavefront: threads take the rows in turn, and each unfilters its row in
// blocks as far as the row above has come. No byte is computed otherwise
// than one row after another on one thread would compute it.
template <size_t Stride, size_t AlphaStride>
bool decodeRows(InflatedPng &in, unsigned char *rgb, unsigned char *alpha)
{
    const PngLayout &png = in.png;
    // 16-bit samples keep their high byte; the low bytes matter only to a
    // tRNS colour, which is compared whole.
    const bool highBytesOnly = png.depth == 16 && !png.hasKey;
    const size_t stride = in.rowBytes + 1, w = png.width, h = png.height;
    const auto unfilter = [&](size_t y, size_t from, size_t to) {
        unsigned char *line = in.raw.get() + y * stride;
        const unsigned char *prior = y > 0 ? line - stride + 1 : nullptr;
        return highBytesOnly ? unfilterRow<2>(line[0], line + 1, prior, in.rowBytes, in.bpp, from, to)
                             : unfilterRow<1>(line[0], line + 1, prior, in.rowBytes, in.bpp, from, to);
    };
    const auto convert = [&](size_t y) {
        const unsigned char *line = in.raw.get() + y * stride;
        return convertRow<Stride, AlphaStride>(png, line + 1, rgb + y * w * Stride,
                                               alpha != nullptr ? alpha + y * w * AlphaStride
                                                                : nullptr);
    };
    constexpr size_t kBlock = 1024;  // bytes of a row between two marks of progress
    const int threads = std::min(workerThreads(), int(std::min<size_t>(h, 64)));
    if (threads < 2 || h < 64 || in.rowBytes < 4 * kBlock) {
        for (size_t y = 0; y < h; ++y)
            if (!unfilter(y, 0, in.rowBytes) || !convert(y))
                return false;
        return true;
    }
    // done[y]: the bytes of row y unfiltered so far. A thread takes the next
    // row only after the one before is taken, so the row it waits for is
    // always being unfiltered or done, whatever the number of threads.
    std::unique_ptr<std::atomic<size_t>[]> done(new std::atomic<size_t>[h]);
    for (size_t y = 0; y < h; ++y)
        done[y].store(0, std::memory_order_relaxed);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    runTasks(threads, threads, nullptr, [&](int) {
        for (;;) {
            const size_t y = next++;
            if (y >= h || failed.load(std::memory_order_relaxed))
                return true;
            for (size_t from = 0; from < in.rowBytes;) {
                const size_t to = std::min(in.rowBytes, from + kBlock);
                // Paeth and Average read the row above up to the byte itself.
                while (y > 0 && done[y - 1].load(std::memory_order_acquire) < to) {
                    if (failed.load(std::memory_order_relaxed))
                        return true;
                    std::this_thread::yield();
                }
                if (!unfilter(y, from, to)) {
                    failed = true;
                    done[y].store(in.rowBytes, std::memory_order_release);
                    return true;
                }
                done[y].store(to, std::memory_order_release);
                from = to;
            }
            if (!convert(y))
                failed = true;
        }
    });
    return !failed;
}

bool hasAlpha(const PngLayout &png)
{
    return png.colourType == 4 || png.colourType == 6 || png.hasKey || !png.paletteAlpha.empty();
}

}  // namespace

bool decodePngDirect(const unsigned char *bytes, size_t size, wxImage &image, std::string &why)
{
    image = wxImage();
    InflatedPng in;
    if (!inflatePng(bytes, size, in, why))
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

bool decodePngRgba(const unsigned char *bytes, size_t size, TraceImage &image, std::string &why)
{
    image = TraceImage();
    InflatedPng in;
    if (!inflatePng(bytes, size, in, why))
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

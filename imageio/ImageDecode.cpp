// SPDX-License-Identifier: GPL-3.0-or-later
#include "imageio/ImageDecode.h"

#include "imageio/ByteReader.h"
#include "imageio/ImageCheck.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// ---- GIF ------------------------------------------------------------------

namespace {

// giflib reads through this callback from the bytes in memory, as many as
// it wants or as remain.
int readGifBytes(GifFileType *gif, GifByteType *out, int wanted)
{
    ByteReader &source = *static_cast<ByteReader *>(gif->UserData);
    const size_t n = std::min(size_t(wanted < 0 ? 0 : wanted), source.remaining());
    const unsigned char *bytes;
    if (n == 0 || !source.take(n, bytes))
        return 0;
    memcpy(out, bytes, n);
    return int(n);
}

struct GifCloser {
    void operator()(GifFileType *gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

bool gifFailed(int error, std::string &why)
{
    const char *said = GifErrorString(error);
    why = std::string("the GIF data cannot be decoded") + (said ? std::string(" (") + said + ")" : "");
    return false;
}

// The transparent index of a graphic control extension, or -1; reads the
// extension's remaining sub-blocks.
bool readGifExtension(GifFileType *gif, int &transparent)
{
    int code = 0;
    GifByteType *block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK)
        return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] == 4) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
            transparent = control.TransparentColor;
    }
    while (block != nullptr)
        if (DGifGetExtensionNext(gif, &block) != GIF_OK)
            return false;
    return true;
}

// The rows of the frame in the order the file stores them: interlaced
// frames in four passes.
std::vector<int> gifRowOrder(int height, bool interlaced)
{
    std::vector<int> rows;
    rows.reserve(size_t(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y)
            rows.push_back(y);
        return rows;
    }
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < height; y += step[pass])
            rows.push_back(y);
    return rows;
}

bool readGifFrame(GifFileType *gif, int transparent, wxImage &image, std::string &why)
{
    const GifImageDesc &desc = gif->Image;
    const ColorMapObject *colours = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    const int width = desc.Width, height = desc.Height;
    if (colours == nullptr || width <= 0 || height <= 0) {
        why = "the GIF data is damaged (a frame without colours)";
        return false;
    }
    wxImage frame(width, height, false);
    if (!frame.IsOk()) {
        why = "not enough memory for the image";
        return false;
    }
    unsigned char *alpha = nullptr;
    if (transparent >= 0) {
        frame.SetAlpha();
        alpha = frame.GetAlpha();
    }
    unsigned char *rgb = frame.GetData();
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    for (int y : gifRowOrder(height, desc.Interlace)) {
        if (DGifGetLine(gif, line.data(), width) != GIF_OK)
            return gifFailed(gif->Error, why);
        unsigned char *d = rgb + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x, d += 3) {
            const int index = line[size_t(x)];
            if (index == transparent) {
                d[0] = 255, d[1] = 0, d[2] = 255;
            } else if (index < colours->ColorCount) {
                const GifColorType &c = colours->Colors[index];
                d[0] = c.Red, d[1] = c.Green, d[2] = c.Blue;
            } else {
                d[0] = d[1] = d[2] = 0;
            }
            if (alpha != nullptr)
                alpha[size_t(y) * size_t(width) + size_t(x)] = index == transparent ? 0 : 255;
        }
    }
    image = frame;
    return true;
}

}  // namespace

bool decodeGifFirstFrame(const unsigned char *bytes, size_t size, wxImage &image,
                         std::string &why)
{
    image = wxImage();
    ByteReader source(bytes, size);
    int error = 0;
    GifFile gif(DGifOpen(&source, readGifBytes, &error));
    if (!gif)
        return gifFailed(error, why);
    // A graphic control before the first frame says which colour is clear.
    int transparent = -1;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif.get(), &record) != GIF_OK)
            return gifFailed(gif->Error, why);
        switch (record) {
        case EXTENSION_RECORD_TYPE:
            if (!readGifExtension(gif.get(), transparent))
                return gifFailed(gif->Error, why);
            break;
        case IMAGE_DESC_RECORD_TYPE:
            if (DGifGetImageDesc(gif.get()) != GIF_OK)
                return gifFailed(gif->Error, why);
            return readGifFrame(gif.get(), transparent, image, why);
        case TERMINATE_RECORD_TYPE:
            why = "the GIF data is damaged (no image in it)";
            return false;
        default:
            return gifFailed(D_GIF_ERR_WRONG_RECORD, why);
        }
    }
}

// ---- BMP ------------------------------------------------------------------

namespace {

// A channel of a 16- or 32-bit pixel under its bit field, widened or
// narrowed to 8 bits.
unsigned char fieldValue(uint32_t pixel, uint32_t mask)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    const uint32_t top = mask >> shift;  // the field's largest value
    const uint32_t v = (pixel & mask) >> shift;
    int bits = 0;
    while (bits < 32 && (top >> bits) != 0)
        ++bits;
    if (bits >= 8)
        return static_cast<unsigned char>(v >> (bits - 8));
    return static_cast<unsigned char>((v * 255 + top / 2) / top);
}

// The pixels a BMP decodes to: RGB rows top down, and an alpha plane when
// the file carries one.
struct BmpPixels {
    size_t width, height;
    unsigned char *rgb;          // the image's own buffer
    std::vector<unsigned char> alpha;
    std::vector<unsigned char> palette;  // 256 entries of R, G, B; black past the file's

    void setIndex(size_t x, size_t y, unsigned index)
    {
        memcpy(rgb + (y * width + x) * 3, &palette[size_t(index) * 3], 3);
    }
};

// The colour table as far as the file holds it; entries past it stay black.
std::vector<unsigned char> bmpPalette(const unsigned char *bytes, size_t size,
                                      const BmpLayout &layout)
{
    std::vector<unsigned char> palette(256 * 3, 0);
    ByteReader r(bytes, size);
    if (!r.seek(layout.paletteOffset))
        return palette;
    for (uint32_t i = 0; i < layout.paletteEntries && i < 256; ++i) {
        const unsigned char *e;
        if (!r.take(layout.paletteEntrySize, e))
            break;
        palette[i * 3] = e[2], palette[i * 3 + 1] = e[1], palette[i * 3 + 2] = e[0];
    }
    return palette;
}

// Uncompressed rows of any depth; rows bottom up unless the height was
// negative. The 32-bit pixels of files without bit fields keep alpha in
// their fourth byte when any of those bytes is not zero.
void decodeBmpRows(const unsigned char *bytes, size_t size, const BmpLayout &layout,
                   BmpPixels &px)
{
    const size_t rowBytes = size_t((layout.width * layout.bpp + 31) / 32 * 4);
    const bool fieldAlpha = layout.alphaMask != 0;
    const bool reservedAlpha = layout.bpp == 32 && layout.compression == 0;
    if (fieldAlpha || reservedAlpha)
        px.alpha.assign(px.width * px.height, 255);
    bool anyReserved = false;
    ByteReader r(bytes, size);
    if (!r.seek(layout.offset))
        return;
    for (size_t row = 0; row < px.height; ++row) {
        const size_t y = layout.topDown ? row : px.height - 1 - row;
        const unsigned char *s;  // the row's bytes, whole
        if (!r.take(rowBytes, s))
            break;
        for (size_t x = 0; x < px.width; ++x) {
            unsigned char *d = px.rgb + (y * px.width + x) * 3;
            switch (layout.bpp) {
            case 1:
            case 4:
            case 8: {
                const size_t bit = x * layout.bpp;
                const unsigned shift = unsigned(8 - layout.bpp - bit % 8);
                px.setIndex(x, y, (s[bit / 8] >> shift) & ((1u << layout.bpp) - 1));
                break;
            }
            case 24:
                d[0] = s[x * 3 + 2], d[1] = s[x * 3 + 1], d[2] = s[x * 3];
                break;
            default: {  // 16 and 32 bits, through their bit fields
                const unsigned char *p = s + x * (layout.bpp / 8);
                const uint32_t v = layout.bpp == 16
                                       ? uint32_t(p[0]) | uint32_t(p[1]) << 8
                                       : uint32_t(p[0]) | uint32_t(p[1]) << 8 |
                                             uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
                d[0] = fieldValue(v, layout.redMask);
                d[1] = fieldValue(v, layout.greenMask);
                d[2] = fieldValue(v, layout.blueMask);
                if (fieldAlpha) {
                    px.alpha[y * px.width + x] = fieldValue(v, layout.alphaMask);
                } else if (reservedAlpha) {
                    px.alpha[y * px.width + x] = p[3];
                    anyReserved = anyReserved || p[3] != 0;
                }
                break;
            }
            }
        }
    }
    if (reservedAlpha && !anyReserved)
        px.alpha.clear();
}

// RLE8 and RLE4 data, rows bottom up. Pixels that no command reaches stay
// black; runs past the end of their row are dropped there.
void decodeBmpRuns(const unsigned char *bytes, size_t size, const BmpLayout &layout,
                   BmpPixels &px)
{
    const bool rle4 = layout.compression == 2;
    ByteReader r(bytes, size);
    if (!r.seek(layout.offset))
        return;
    size_t x = 0, y = 0;  // y counts rows from the bottom
    const auto put = [&](unsigned index) {
        if (x < px.width)
            px.setIndex(x, px.height - 1 - y, index);
        ++x;
    };
    // The two pixels of a byte of RLE4: the high half first.
    const auto nibble = [](unsigned byte, unsigned i) { return i % 2 ? byte & 15 : byte >> 4; };
    uint32_t count, value;
    while (y < px.height && r.u8(count) && r.u8(value)) {
        if (count > 0) {  // a run of one value
            const size_t n = std::min<size_t>(count, x < px.width ? px.width - x : 0);
            for (size_t i = 0; i < n; ++i)
                put(rle4 ? nibble(value, unsigned(i)) : value);
            x += count - n;
        } else if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of image
            break;
        } else if (value == 2) {  // a move right and down
            uint32_t dx, dy;
            if (!r.u8(dx) || !r.u8(dy))
                break;
            x = std::min(x, px.width) + dx;
            y += dy;
        } else {  // value literal pixels, padded to a whole word
            const size_t bytesUsed = rle4 ? (value + 1) / 2 : value;
            const unsigned char *p;
            if (!r.take(bytesUsed + (bytesUsed & 1), p))
                break;
            for (unsigned i = 0; i < value; ++i)
                put(rle4 ? nibble(p[i / 2], i) : p[i]);
        }
    }
}

}  // namespace

bool decodeBmp(const unsigned char *bytes, size_t size, wxImage &image, std::string &why)
{
    image = wxImage();
    BmpLayout layout;
    if (!bmpLayout(bytes, size, layout, why))
        return false;
    const bool runs = layout.compression == 1 || layout.compression == 2;
    const uint64_t rowBytes = (layout.width * layout.bpp + 31) / 32 * 4;
    const bool fits = layout.offset < size &&
                      (runs || layout.height <= (size - layout.offset) / rowBytes) &&
                      uint64_t(layout.paletteOffset) +
                              uint64_t(layout.paletteEntries) * layout.paletteEntrySize <=
                          size;
    if (!fits) {
        why = "the BMP data is cut short";
        return false;
    }
    if (layout.width > INT32_MAX || layout.height > INT32_MAX) {
        why = "the image is too large";
        return false;
    }
    wxImage out(int(layout.width), int(layout.height), true);  // black
    if (!out.IsOk()) {
        why = "not enough memory for the image";
        return false;
    }
    BmpPixels px{size_t(layout.width), size_t(layout.height), out.GetData(), {},
                 bmpPalette(bytes, size, layout)};
    if (runs)
        decodeBmpRuns(bytes, size, layout, px);
    else
        decodeBmpRows(bytes, size, layout, px);
    const bool translucent =
        std::any_of(px.alpha.begin(), px.alpha.end(), [](unsigned char a) { return a != 255; });
    if (translucent) {
        // The image takes the plane and frees it with free().
        unsigned char *plane = static_cast<unsigned char *>(malloc(px.alpha.size()));
        if (plane == nullptr) {
            why = "not enough memory for the image";
            return false;
        }
        memcpy(plane, px.alpha.data(), px.alpha.size());
        out.SetAlpha(plane, false);
    }
    image = out;
    return true;
}

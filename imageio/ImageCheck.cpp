// SPDX-License-Identifier: GPL-3.0-or-later
#include "imageio/ImageCheck.h"

#include "imageio/ByteReader.h"
#include "imageio/PngChunks.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

const char *imageFormatName(wxBitmapType type)
{
    switch (type) {
    case wxBITMAP_TYPE_PNG:
        return "PNG";
    case wxBITMAP_TYPE_JPEG:
        return "JPEG";
    case wxBITMAP_TYPE_BMP:
        return "BMP";
    case wxBITMAP_TYPE_GIF:
        return "GIF";
    case wxBITMAP_TYPE_XPM:
        return "XPM";
    default:
        return "image";
    }
}

namespace {

bool cutShort(wxBitmapType type, std::string &why)
{
    why = std::string("the ") + imageFormatName(type) + " data is cut short";
    return false;
}

bool damaged(wxBitmapType type, const std::string &detail, std::string &why)
{
    why = std::string("the ") + imageFormatName(type) + " data is damaged (" + detail + ")";
    return false;
}

// ---- PNG ------------------------------------------------------------------

// Every chunk whole and its checksum holding, up to IEND.
bool pngIsWhole(const unsigned char *b, size_t size, std::string &why)
{
    PngChunkWalk walk(b, size);
    PngChunk chunk;
    for (;;) {
        if (!walk.next(chunk, why))
            return false;
        if (!chunk.crcHolds())
            return damaged(wxBITMAP_TYPE_PNG, "checksum mismatch in chunk " + chunk.kind(), why);
        if (chunk.is("IEND"))
            return true;
    }
}

// The size in IHDR, trusted only when the chunk's checksum holds.
bool pngSize(const unsigned char *b, size_t size, uint64_t &width, uint64_t &height,
             std::string &why)
{
    PngChunkWalk walk(b, size);
    PngChunk header;
    if (!walk.next(header, why))
        return false;
    if (!header.crcHolds())
        return damaged(wxBITMAP_TYPE_PNG, "checksum mismatch in chunk IHDR", why);
    ByteReader r(header.data, header.length);
    uint32_t w = 0, h = 0;
    r.be32(w);
    r.be32(h);
    if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu)
        return damaged(wxBITMAP_TYPE_PNG, "an impossible size in IHDR", why);
    width = w;
    height = h;
    return true;
}

// ---- GIF ------------------------------------------------------------------

// Sub-blocks up to their zero terminator; the reader ends after it.
bool skipGifSubBlocks(ByteReader &r)
{
    for (;;) {
        uint32_t n;
        if (!r.u8(n))
            return false;
        if (n == 0)
            return true;
        if (!r.skip(n))
            return false;
    }
}

// Header of a known version, a screen with pixels, colour tables, then
// extensions and images up to the trailer 3B; every image has a colour
// table and lies inside the screen.
bool gifIsWhole(const unsigned char *b, size_t size, std::string &why)
{
    const wxBitmapType type = wxBITMAP_TYPE_GIF;
    ByteReader r(b, size);
    uint32_t screenWidth, screenHeight, flags;
    if (!r.skip(6) || !r.le16(screenWidth) || !r.le16(screenHeight) || !r.u8(flags) ||
        !r.skip(2))
        return cutShort(type, why);
    if (memcmp(b, "GIF87a", 6) != 0 && memcmp(b, "GIF89a", 6) != 0)
        return damaged(type, "unknown version", why);
    if (screenWidth == 0 || screenHeight == 0)
        return damaged(type, "a screen without pixels", why);
    const bool globalColours = (flags & 0x80) != 0;
    if (globalColours && !r.skip(size_t(3) << ((flags & 7) + 1)))
        return cutShort(type, why);
    int images = 0;
    for (;;) {
        const size_t at = r.pos();
        uint32_t block, value;
        if (!r.u8(block))
            return cutShort(type, why);
        switch (block) {
        case 0x3B:
            if (images == 0)
                return damaged(type, "no image in it", why);
            return true;
        case 0x21:  // extension: a label, then sub-blocks
            if (!r.u8(value) || !skipGifSubBlocks(r))
                return cutShort(type, why);
            break;
        case 0x2C: {  // image: descriptor, local colours, code size, data
            uint32_t left, top, width, height, imageFlags, codeSize;
            if (!r.le16(left) || !r.le16(top) || !r.le16(width) || !r.le16(height) ||
                !r.u8(imageFlags))
                return cutShort(type, why);
            if (width == 0 || height == 0)
                return damaged(type, "a frame without pixels", why);
            if (left + width > screenWidth || top + height > screenHeight)
                return damaged(type, "a frame larger than its screen", why);
            if (imageFlags & 0x80) {
                if (!r.skip(size_t(3) << ((imageFlags & 7) + 1)))
                    return cutShort(type, why);
            } else if (!globalColours) {
                return damaged(type, "a frame without colours", why);
            }
            if (!r.u8(codeSize))
                return cutShort(type, why);
            if (codeSize < 1 || codeSize > 8)
                return damaged(type, "impossible code size", why);
            if (!skipGifSubBlocks(r))
                return cutShort(type, why);
            ++images;
            break;
        }
        default: {
            char detail[64];
            snprintf(detail, sizeof detail, "unknown block %02X at byte %zu", unsigned(block), at);
            return damaged(type, detail, why);
        }
        }
    }
}

bool gifSize(const unsigned char *b, size_t size, uint64_t &width, uint64_t &height,
             std::string &why)
{
    ByteReader r(b, size);
    uint32_t w, h;
    if (!r.skip(6) || !r.le16(w) || !r.le16(h))
        return cutShort(wxBITMAP_TYPE_GIF, why);
    width = w;
    height = h;
    return true;
}

// ---- BMP ------------------------------------------------------------------

enum BmpCompression { BMP_RGB = 0, BMP_RLE8 = 1, BMP_RLE4 = 2, BMP_BITFIELDS = 3, BMP_ALPHABITFIELDS = 6 };

// The bit fields and the colour table, which follow the information
// header (or, for headers of 52 bytes and more, the masks sit inside it).
bool readBmpColours(const unsigned char *b, size_t size, BmpLayout &h, std::string &why)
{
    const bool fields = h.compression == BMP_BITFIELDS || h.compression == BMP_ALPHABITFIELDS;
    uint32_t masksAfterHeader = 0;
    if (fields && h.headerSize < 52)
        masksAfterHeader = h.compression == BMP_ALPHABITFIELDS ? 16 : 12;
    if (fields) {
        ByteReader r(b, size);
        if (!r.seek(14 + 40) || !r.le32(h.redMask) || !r.le32(h.greenMask) || !r.le32(h.blueMask))
            return cutShort(wxBITMAP_TYPE_BMP, why);
        const bool alphaField = h.headerSize >= 56 || h.compression == BMP_ALPHABITFIELDS;
        if (alphaField && !r.le32(h.alphaMask))
            return cutShort(wxBITMAP_TYPE_BMP, why);
    } else if (h.bpp == 16) {
        h.redMask = 0x7C00, h.greenMask = 0x03E0, h.blueMask = 0x001F;
    } else if (h.bpp == 32) {
        h.redMask = 0xFF0000, h.greenMask = 0xFF00, h.blueMask = 0xFF;
    }
    h.paletteOffset = 14 + h.headerSize + masksAfterHeader;
    h.paletteEntrySize = h.headerSize == 12 ? 3 : 4;
    if (h.bpp <= 8) {
        uint32_t used = 0;
        ByteReader r(b, size);
        if (h.headerSize >= 36 && (!r.seek(14 + 32) || !r.le32(used)))
            return cutShort(wxBITMAP_TYPE_BMP, why);
        const uint32_t most = 1u << h.bpp;
        const uint32_t wanted = used == 0 || used > most ? most : used;
        const uint64_t room = h.offset > h.paletteOffset ? h.offset - h.paletteOffset : 0;
        h.paletteEntries = uint32_t(std::min<uint64_t>(wanted, room / h.paletteEntrySize));
    }
    return true;
}

bool readBmpLayout(const unsigned char *b, size_t size, BmpLayout &h, std::string &why)
{
    const wxBitmapType type = wxBITMAP_TYPE_BMP;
    ByteReader r(b, size);
    uint32_t w, v, planes;
    if (!r.skip(10) || !r.le32(h.offset) || !r.le32(h.headerSize))
        return cutShort(type, why);
    if (h.headerSize == 12) {  // the old OS/2 header: 16-bit sizes
        if (!r.le16(w) || !r.le16(v) || !r.le16(planes) || !r.le16(h.bpp))
            return cutShort(type, why);
        h.width = w;
        h.height = v;
    } else {
        // Windows headers of 40 to 124 bytes, and OS/2's 16 to 64, share
        // their first fields.
        if (h.headerSize < 16 || h.headerSize > 124)
            return damaged(type, "unknown header", why);
        if (!r.le32(w) || !r.le32(v) || !r.le16(planes) || !r.le16(h.bpp))
            return cutShort(type, why);
        const int64_t sw = int32_t(w), sh = int32_t(v);
        if (sw <= 0)
            return damaged(type, "an impossible width", why);
        h.width = uint64_t(sw);
        h.topDown = sh < 0;  // negative: rows top down
        h.height = uint64_t(sh < 0 ? -sh : sh);
        if (h.headerSize >= 24 && (!r.le32(h.compression) || !r.le32(h.imageSize)))
            return cutShort(type, why);
    }
    if (size - 14 < h.headerSize)
        return cutShort(type, why);
    if (h.width == 0 || h.height == 0)
        return damaged(type, "an image without pixels", why);
    if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32)
        return damaged(type, "an impossible bit depth", why);
    const bool known = h.compression == BMP_RGB ||
                       (h.compression == BMP_RLE8 && h.bpp == 8) ||
                       (h.compression == BMP_RLE4 && h.bpp == 4) ||
                       ((h.compression == BMP_BITFIELDS || h.compression == BMP_ALPHABITFIELDS) &&
                        (h.bpp == 16 || h.bpp == 32));
    if (!known)
        return damaged(type, "unknown compression", why);
    if ((h.compression == BMP_RLE8 || h.compression == BMP_RLE4) && h.topDown)
        return damaged(type, "compressed rows top down", why);
    if (uint64_t(h.offset) < 14 + uint64_t(h.headerSize))
        return damaged(type, "pixel data inside the header", why);
    return readBmpColours(b, size, h, why);
}

// Walks the run-length commands of RLE8 and RLE4 data: runs of one value,
// literal runs padded to two bytes, end of line, end of image and moves.
// Every move stays inside the image, and the data reaches an end of image
// or the end of the last row. Runs may reach past the end of their row:
// writers pad rows to whole words with them, and decoders drop what lies
// outside.
bool bmpRunsAreWhole(const unsigned char *data, size_t size, const BmpLayout &h,
                     std::string &why)
{
    const wxBitmapType type = wxBITMAP_TYPE_BMP;
    const bool rle4 = h.compression == BMP_RLE4;
    ByteReader r(data, size);
    uint64_t x = 0, y = 0;
    for (;;) {
        uint32_t count, value;
        if (!r.u8(count) || !r.u8(value))
            return cutShort(type, why);
        if (count > 0) {  // a run of one value
            x += count;
            continue;
        }
        switch (value) {
        case 0:  // end of line
            x = 0;
            if (++y >= h.height)
                return true;
            break;
        case 1:  // end of image
            return true;
        case 2: {  // a move right and down
            uint32_t dx, dy;
            if (!r.u8(dx) || !r.u8(dy))
                return cutShort(type, why);
            x = std::min(x, h.width) + dx;
            y += dy;
            if (x > h.width || y >= h.height)
                return damaged(type, "a move out of the image", why);
            break;
        }
        default: {  // value literal pixels, padded to a whole word
            const size_t bytes = rle4 ? (value + 1) / 2 : value;
            if (!r.skip(bytes + (bytes & 1)))
                return cutShort(type, why);
            x += value;
            break;
        }
        }
    }
}

// The file reaches as far as its header says the pixel data goes.
bool bmpIsWhole(const unsigned char *b, size_t size, std::string &why)
{
    const wxBitmapType type = wxBITMAP_TYPE_BMP;
    BmpLayout h;
    if (!readBmpLayout(b, size, h, why))
        return false;
    if (h.offset >= size)
        return cutShort(type, why);
    const uint64_t data = size - h.offset;
    if (h.compression == BMP_RLE8 || h.compression == BMP_RLE4) {
        // Compressed data is as long as the header's image size, and its
        // commands stay inside the image and end before the data does.
        if (data < h.imageSize)
            return cutShort(type, why);
        return bmpRunsAreWhole(b + h.offset, size - h.offset, h, why);
    }
    // Uncompressed rows (also with bit fields) are padded to 4 bytes.
    const uint64_t rowBytes = (h.width * h.bpp + 31) / 32 * 4;
    if (h.height > data / rowBytes)
        return cutShort(type, why);
    return true;
}

bool bmpSize(const unsigned char *b, size_t size, uint64_t &width, uint64_t &height,
             std::string &why)
{
    BmpLayout h;
    if (!readBmpLayout(b, size, h, why))
        return false;
    width = h.width;
    height = h.height;
    return true;
}

// ---- XPM ------------------------------------------------------------------

// The C strings of an XPM file, in order, comments skipped, with the reason
// when the text is not one the toolkit's reader takes as we do: a string
// the file ends inside is left out (the file is cut short); a backslash or
// a control character but the tab inside a string makes the file damaged.
bool xpmStrings(const unsigned char *b, size_t size, std::vector<std::string> &strings,
                std::string &why, size_t most = SIZE_MAX)
{
    size_t pos = 0;
    while (pos < size && strings.size() < most) {
        if (b[pos] == '/' && pos + 1 < size && b[pos + 1] == '*') {
            size_t i = pos + 2;
            while (i + 1 < size && !(b[i] == '*' && b[i + 1] == '/'))
                ++i;
            if (i + 1 >= size)
                return true;
            pos = i + 2;
        } else if (b[pos] == '"') {
            size_t i = pos + 1;
            while (i < size && b[i] != '"') {
                if (b[i] == '\\')
                    return damaged(wxBITMAP_TYPE_XPM, "a backslash in a string", why);
                // A tab is white space, as writers put between a key
                // and its colour; no other control character is.
                if ((b[i] < 0x20 && b[i] != '\t') || b[i] > 0x7E)
                    return damaged(wxBITMAP_TYPE_XPM, "a control character in a string", why);
                ++i;
            }
            if (i >= size)
                return true;
            strings.emplace_back(reinterpret_cast<const char *>(b + pos + 1), i - pos - 1);
            pos = i + 1;
        } else {
            ++pos;
        }
    }
    return true;
}

std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > start)
            out.push_back(text.substr(start, i - start));
    }
    return out;
}

bool isWholeNumber(const std::string &w, long max, long &value)
{
    if (w.empty() || w.size() > 9)
        return false;
    for (char c : w)
        if (c < '0' || c > '9')
            return false;
    value = strtol(w.c_str(), nullptr, 10);
    return value <= max;
}

// "width height colours chars-per-pixel", then an optional hot spot and an
// optional "XPMEXT".
struct XpmValues {
    long width = 0, height = 0, colours = 0, cpp = 0;
};

bool xpmValues(const std::string &line, XpmValues &v)
{
    const std::vector<std::string> w = words(line);
    if (w.size() < 4 || w.size() > 7)
        return false;
    if (!isWholeNumber(w[0], 1L << 20, v.width) || !isWholeNumber(w[1], 1L << 20, v.height) ||
        !isWholeNumber(w[2], 1L << 24, v.colours) || !isWholeNumber(w[3], 7, v.cpp))
        return false;
    if (v.width == 0 || v.height == 0 || v.colours == 0 || v.cpp == 0)
        return false;
    size_t rest = 4;
    long hot;
    if (w.size() >= 6 && isWholeNumber(w[4], 1L << 20, hot) && isWholeNumber(w[5], 1L << 20, hot))
        rest = 6;
    if (rest < w.size() && w[rest] == "XPMEXT")
        ++rest;
    return rest == w.size();
}

bool isXpmContext(const std::string &w)
{
    return w == "c" || w == "m" || w == "g" || w == "g4" || w == "s";
}

// A colour: "None", "#" and 3, 6, 9 or 12 hex digits, or a name of letters
// and digits (several words make one name, "light blue").
bool isXpmColourWord(const std::string &w)
{
    if (w[0] == '#') {
        const size_t digits = w.size() - 1;
        if (digits != 3 && digits != 6 && digits != 9 && digits != 12)
            return false;
        for (size_t i = 1; i < w.size(); ++i)
            if (!isxdigit(static_cast<unsigned char>(w[i])))
                return false;
        return true;
    }
    for (char c : w)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

// key, then one or more "context colour" pairs.
bool xpmColourLineIsValid(const std::string &line, size_t cpp)
{
    // White space after the key is usual; the toolkit's reader, and some
    // writers, go without it ("& c #5E8A75" with two-character keys).
    if (line.size() <= cpp)
        return false;
    const std::vector<std::string> w = words(line.substr(cpp));
    if (w.empty() || !isXpmContext(w[0]))
        return false;
    bool colourFollows = false;  // the last context has a colour
    bool symbol = w[0] == "s";     // a symbolic name, of any letters, follows
    for (size_t i = 1; i < w.size(); ++i) {
        if (isXpmContext(w[i])) {
            if (!colourFollows)
                return false;
            colourFollows = false;
            symbol = w[i] == "s";
        } else if (symbol || isXpmColourWord(w[i])) {
            colourFollows = true;
        } else {
            return false;
        }
    }
    return colourFollows;
}

// The strings of the image: the size line, then as many as it says the
// colours and rows take, fewer when the file ends first. What follows them
// (extensions, or bytes of anything) is not read, as the toolkit's reader
// reads no further. Without a valid size line, that line alone.
bool xpmImageStrings(const unsigned char *b, size_t size, std::vector<std::string> &strings,
                     std::string &why)
{
    strings.clear();
    XpmValues v;
    if (!xpmStrings(b, size, strings, why, 1))
        return false;
    if (strings.empty() || !xpmValues(strings[0], v))
        return true;
    strings.clear();
    return xpmStrings(b, size, strings, why, size_t(1 + v.colours + v.height));
}

// A size line the toolkit reads as we do, well-formed colour lines with
// distinct keys, and rows of exactly width keys that the colour lines
// define.
bool xpmIsWhole(const unsigned char *b, size_t size, std::string &why)
{
    const wxBitmapType type = wxBITMAP_TYPE_XPM;
    std::vector<std::string> strings;
    if (!xpmImageStrings(b, size, strings, why))
        return false;
    if (strings.empty())
        return cutShort(type, why);
    XpmValues v;
    if (!xpmValues(strings[0], v))
        return damaged(type, "no valid size line", why);
    if (strings.size() < size_t(1 + v.colours + v.height))
        return cutShort(type, why);
    const size_t cpp = size_t(v.cpp), rowLength = size_t(v.width) * cpp;

    std::unordered_set<std::string> keys;
    for (long i = 0; i < v.colours; ++i) {
        const std::string &line = strings[size_t(1 + i)];
        if (!xpmColourLineIsValid(line, cpp))
            return damaged(type, "colour line " + std::to_string(i + 1) + " is malformed", why);
        if (!keys.insert(line.substr(0, cpp)).second)
            return damaged(type, "colour line " + std::to_string(i + 1) + " repeats a key", why);
    }
    // One-character keys, the common case, are looked up in a table.
    bool oneCharKey[256] = {};
    if (cpp == 1)
        for (const std::string &k : keys)
            oneCharKey[static_cast<unsigned char>(k[0])] = true;
    for (long row = 0; row < v.height; ++row) {
        const std::string &s = strings[size_t(1 + v.colours + row)];
        if (s.size() < rowLength)
            return cutShort(type, why);
        if (s.size() > rowLength)
            return damaged(type, "row " + std::to_string(row + 1) + " is longer than the width", why);
        for (size_t x = 0; x < rowLength; x += cpp) {
            const bool known = cpp == 1 ? oneCharKey[static_cast<unsigned char>(s[x])]
                                        : keys.count(s.substr(x, cpp)) != 0;
            if (!known)
                return damaged(type, "row " + std::to_string(row + 1) + " has an unknown colour",
                               why);
        }
    }
    return true;
}

// A colour line as the toolkit's reader takes it: the key, "c" and one
// colour. Its reader takes all that follows "c" for the colour's name, so
// a line of several contexts ("c None s None", "s None c None") or "none"
// in small letters is refused there. The colour for colour displays is
// kept, else for grey, else for mono; a line without one stays as it is.
std::string xpmPlainColourLine(const std::string &line, size_t cpp)
{
    const std::vector<std::string> w = words(line.substr(cpp));
    std::string colour[4];  // c, g, g4, m
    for (size_t i = 0; i < w.size();) {
        const std::string &context = w[i++];
        std::string value;
        for (; i < w.size() && !isXpmContext(w[i]); ++i)
            value += (value.empty() ? "" : " ") + w[i];
        const int slot = context == "c" ? 0 : context == "g" ? 1 : context == "g4" ? 2
                         : context == "m" ? 3 : -1;
        if (slot >= 0 && colour[slot].empty())
            colour[slot] = value;
    }
    for (std::string &value : colour) {
        if (value.empty())
            continue;
        std::string lower = value;
        for (char &c : lower)
            c = char(tolower(static_cast<unsigned char>(c)));
        if (lower == "none")
            value = "None";
        // Three hex digits are the high halves of three bytes, as X reads
        // them; the toolkit reads six or more.
        if (value.size() == 4 && value[0] == '#')
            value = std::string("#") + value[1] + '0' + value[2] + '0' + value[3] + '0';
        return line.substr(0, cpp) + " c " + value;
    }
    return line;
}

bool xpmSize(const unsigned char *b, size_t size, uint64_t &width, uint64_t &height,
             std::string &why)
{
    std::vector<std::string> strings;
    XpmValues v;
    if (!xpmStrings(b, size, strings, why, 1))  // the size line only
        return false;
    if (strings.empty() || !xpmValues(strings[0], v))
        return damaged(wxBITMAP_TYPE_XPM, "no valid size line", why);
    width = uint64_t(v.width);
    height = uint64_t(v.height);
    return true;
}

// ---- JPEG -----------------------------------------------------------------

// A progressive file may hold many scans, each a pass over the whole image;
// real files have a few dozen at most.
constexpr int kMaxJpegScans = 1000;

// The decoder goes over every pixel of the frame in every scan, even one
// without data (a progressive file of 1 KB declaring 14000 x 14000 pixels
// in 100 empty scans took a minute). Scans times pixels is bounded: about
// a second of work, and 15 scans of a photo at the pixel budget, 250 of
// 12 megapixels.
constexpr uint64_t kMaxJpegScannedPixels = 3000000000u;

// What a walk over a JPEG file's markers finds.
struct JpegWalk {
    uint64_t width = 0, height = 0;  // of the first frame header
    int scans = 0;                   // start-of-scan segments before the end
    bool ended = false;              // an end-of-image marker after the last scan
};

// The entropy-coded data of a scan, up to the marker that ends it: a byte
// FF followed by neither 00 (a literal FF) nor a restart marker D0 to D7.
// The reader ends on that FF; false when the bytes end first.
bool skipScanData(ByteReader &r)
{
    for (;;) {
        const void *ff = memchr(r.here(), 0xFF, r.remaining());
        if (ff == nullptr)
            return false;
        r.skip(size_t(static_cast<const unsigned char *>(ff) - r.here()));
        if (r.remaining() < 2)
            return false;
        const unsigned char next = r.here()[1];
        if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7))
            return true;
        r.skip(2);
    }
}

// The markers in order from the start of the file: segments by their
// lengths, and after each start of scan its data. With untilFrame the walk
// stops at the first frame header (the only finding then is the size);
// otherwise at the end-of-image marker, or when the bytes end. False with
// why when the file is cut short before what was asked for or has no
// usable frame header.
bool walkJpeg(const unsigned char *b, size_t size, bool untilFrame, JpegWalk &found,
              std::string &why)
{
    const wxBitmapType type = wxBITMAP_TYPE_JPEG;
    ByteReader r(b, size);
    if (!r.skip(2))
        return cutShort(type, why);
    for (;;) {
        uint32_t byte, marker, length;
        do {  // the decoder passes over stray bytes between segments
            if (!r.u8(byte))
                return untilFrame || found.scans == 0 ? cutShort(type, why) : true;
        } while (byte != 0xFF);
        do {  // fill bytes may pad a marker
            if (!r.u8(marker))
                return cutShort(type, why);
        } while (marker == 0xFF);
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue;  // markers without a segment
        if (untilFrame && (marker == 0xD9 || marker == 0xDA))
            return damaged(type, "no frame header", why);
        if (marker == 0xD9) {
            found.ended = found.scans > 0;
            return true;
        }
        const size_t segment = r.pos();
        if (!r.be16(length) || length < 2 || !r.skip(length - 2))
            return cutShort(type, why);
        if (marker == 0xDA) {
            ++found.scans;
            if (!skipScanData(r))
                return true;  // the data runs to the end of the file
            continue;
        }
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                           marker != 0xC8 && marker != 0xCC;
        if (!frame || found.width != 0)
            continue;
        ByteReader f(b, size);
        uint32_t precision, h, w;
        if (length < 8 || !f.seek(segment + 2) || !f.u8(precision) || !f.be16(h) || !f.be16(w))
            return damaged(type, "a short frame header", why);
        if (w == 0 || h == 0)
            return damaged(type, "a frame header without a size", why);
        found.width = w;
        found.height = h;
        if (untilFrame)
            return true;
    }
}

// A JPEG whose data stops early still decodes, its missing rows filled in
// grey: the data of the last scan must reach an end-of-image marker. The
// scans are bounded, alone and by the pixels they go over.
bool jpegIsWhole(const unsigned char *b, size_t size, std::string &why)
{
    const wxBitmapType type = wxBITMAP_TYPE_JPEG;
    JpegWalk found;
    if (!walkJpeg(b, size, false, found, why))
        return false;
    if (found.scans > kMaxJpegScans)
        return damaged(type, "more than " + std::to_string(kMaxJpegScans) + " scans", why);
    if (found.scans == 0 || !found.ended)
        return cutShort(type, why);
    if (found.width == 0)
        return damaged(type, "no frame header", why);
    const uint64_t pixels = found.width * found.height;
    if (uint64_t(found.scans) > kMaxJpegScannedPixels / pixels) {
        why = "the JPEG data asks too much work (" + std::to_string(found.scans) + " scans of " +
              std::to_string(found.width) + " \u00D7 " + std::to_string(found.height) +
              " pixels; the limit is " + std::to_string(kMaxJpegScannedPixels) +
              " pixels over all scans)";
        return false;
    }
    return true;
}

// The size in the first frame header (SOF0 to SOF15 but DHT, JPG and DAC).
bool jpegSize(const unsigned char *b, size_t size, uint64_t &width, uint64_t &height,
              std::string &why)
{
    JpegWalk found;
    if (!walkJpeg(b, size, true, found, why))
        return false;
    width = found.width;
    height = found.height;
    return true;
}

}  // namespace

bool xpmStringsOf(const unsigned char *bytes, size_t size, std::vector<std::string> &strings,
                  std::string &why)
{
    why.clear();
    if (!xpmImageStrings(bytes, size, strings, why))
        return false;
    XpmValues v;
    if (strings.empty() || !xpmValues(strings[0], v))
        return true;
    for (size_t i = 1; i < strings.size() && i <= size_t(v.colours); ++i)
        if (xpmColourLineIsValid(strings[i], size_t(v.cpp)))
            strings[i] = xpmPlainColourLine(strings[i], size_t(v.cpp));
    return true;
}

bool bmpLayout(const unsigned char *bytes, size_t size, BmpLayout &layout, std::string &why)
{
    BmpLayout h;
    if (!readBmpLayout(bytes, size, h, why))
        return false;
    layout = h;
    return true;
}

bool imageDataIsWhole(wxBitmapType type, const unsigned char *bytes, size_t size,
                      std::string &why)
{
    switch (type) {
    case wxBITMAP_TYPE_PNG:
        return pngIsWhole(bytes, size, why);
    case wxBITMAP_TYPE_GIF:
        return gifIsWhole(bytes, size, why);
    case wxBITMAP_TYPE_BMP:
        return bmpIsWhole(bytes, size, why);
    case wxBITMAP_TYPE_XPM:
        return xpmIsWhole(bytes, size, why);
    case wxBITMAP_TYPE_JPEG:
        return jpegIsWhole(bytes, size, why);
    default:
        return true;
    }
}

bool imageDeclaredSize(wxBitmapType type, const unsigned char *bytes, size_t size,
                       uint64_t &width, uint64_t &height, std::string &why)
{
    width = height = 0;
    switch (type) {
    case wxBITMAP_TYPE_PNG:
        return pngSize(bytes, size, width, height, why);
    case wxBITMAP_TYPE_GIF:
        return gifSize(bytes, size, width, height, why);
    case wxBITMAP_TYPE_BMP:
        return bmpSize(bytes, size, width, height, why);
    case wxBITMAP_TYPE_XPM:
        return xpmSize(bytes, size, width, height, why);
    case wxBITMAP_TYPE_JPEG:
        return jpegSize(bytes, size, width, height, why);
    default:
        why = "not a readable PNG, JPEG, BMP, GIF or XPM image";
        return false;
    }
}

bool imageWithinBudget(uint64_t width, uint64_t height, uint64_t maxPixels, std::string &why)
{
    // width × height > maxPixels, without the product overflowing.
    if (height != 0 && width > maxPixels / height) {
        why = "the image is too large (" + std::to_string(width) + " \u00D7 " +
              std::to_string(height) + " pixels; the limit is " + std::to_string(maxPixels) + ")";
        return false;
    }
    return true;
}

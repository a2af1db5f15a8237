// SPDX-License-Identifier: GPL-3.0-or-later
// The one-pass PNG decoder against the toolkit's on files written here of
// every colour type, depth and filter, with and without tRNS, and the
// files it must leave to the toolkit.
#include "imageio/ImageDecode.h"
#include "imageio/ImageLoad.h"
#include "imageio/ImageProcessHelper.h"

#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

class PngTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        wxInitialize();
        registerImageHandlers();
    }
    static void TearDownTestSuite() { wxUninitialize(); }
};

void put32(std::string &s, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s += char((v >> shift) & 0xFF);
}

void putChunk(std::string &s, const char *name, const std::string &data)
{
    put32(s, uint32_t(data.size()));
    const std::string body = std::string(name, 4) + data;
    s += body;
    put32(s, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size()))));
}

struct Chunk {
    const char *name;
    std::string data;
};

// What a file holds: its header, its unfiltered rows (rowBytes each) and
// what to write around them.
struct PngSpec {
    int width = 0, height = 0, colourType = 0, depth = 8;
    std::vector<unsigned char> rows;
    std::vector<Chunk> before;  // between IHDR and IDAT
    int interlace = 0;
    size_t idatPiece = 97;        // IDAT chunk size, so the data spans several
    std::string extraData;        // appended to the rows before compressing
    int declaredHeight = 0;       // the header's, when not height
    int emptyIdat = 0;            // IDAT chunks without data before and after the data
    bool withData = true;         // false: the empty IDAT chunks alone

    size_t channels() const
    {
        return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    }
    size_t rowBytes() const { return (size_t(width) * channels() * size_t(depth) + 7) / 8; }
    size_t bpp() const { return std::max<size_t>(1, channels() * size_t(depth) / 8); }
};

unsigned char paethPredictor(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return (unsigned char)(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The rows filtered as an encoder would, row y with filter y mod 5, so
// every filter meets every depth.
std::string filtered(const PngSpec &png)
{
    const size_t n = png.rowBytes(), bpp = png.bpp();
    std::string out;
    for (int y = 0; y < png.height; ++y) {
        const unsigned char *row = png.rows.data() + size_t(y) * n;
        const unsigned char *up = y > 0 ? row - n : nullptr;
        const int filter = y % 5;
        out += char(filter);
        for (size_t i = 0; i < n; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = up != nullptr ? up[i] : 0,
                      c = up != nullptr && i >= bpp ? up[i - bpp] : 0;
            const int predicted = filter == 1   ? a
                                  : filter == 2 ? b
                                  : filter == 3 ? (a + b) / 2
                                  : filter == 4 ? paethPredictor(a, b, c)
                                                : 0;
            out += char((row[i] - predicted) & 0xFF);
        }
    }
    return out;
}

std::string pngBytes(const PngSpec &png)
{
    std::string s("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put32(header, uint32_t(png.width));
    put32(header, uint32_t(png.declaredHeight != 0 ? png.declaredHeight : png.height));
    header += char(png.depth);
    header += char(png.colourType);
    header += '\0';
    header += '\0';
    header += char(png.interlace);
    putChunk(s, "IHDR", header);
    for (const Chunk &c : png.before)
        putChunk(s, c.name, c.data);
    const std::string raw = filtered(png) + png.extraData;
    uLongf size = compressBound(uLong(raw.size()));
    std::string z(size, '\0');
    EXPECT_EQ(Z_OK, compress(reinterpret_cast<Bytef *>(&z[0]), &size,
                             reinterpret_cast<const Bytef *>(raw.data()), uLong(raw.size())));
    z.resize(size);
    for (int i = 0; i < png.emptyIdat; ++i)
        putChunk(s, "IDAT", "");
    for (size_t at = 0; png.withData && at < z.size(); at += png.idatPiece)
        putChunk(s, "IDAT", z.substr(at, png.idatPiece));
    for (int i = 0; i < png.emptyIdat; ++i)
        putChunk(s, "IDAT", "");
    putChunk(s, "tEXt", std::string("Comment\0after the data", 22));
    putChunk(s, "IEND", "");
    return s;
}

// Random samples of the file's depth; palette indices below entries.
PngSpec randomPng(int width, int height, int colourType, int depth, unsigned seed,
                  int entries = 0)
{
    PngSpec png;
    png.width = width, png.height = height, png.colourType = colourType, png.depth = depth;
    std::mt19937 random(seed);
    png.rows.resize(png.rowBytes() * size_t(height));
    if (depth >= 8 && colourType != 3) {
        for (unsigned char &b : png.rows)
            b = (unsigned char)(random() & 0xFF);
        return png;
    }
    // Packed samples, written one by one so indices stay in the palette.
    const unsigned top = colourType == 3 ? unsigned(entries) : 1u << depth;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned v = unsigned(random() % top);
            const size_t bit = size_t(x) * size_t(depth);
            png.rows[size_t(y) * png.rowBytes() + bit / 8] |=
                (unsigned char)(v << (8 - depth - int(bit % 8)));
        }
    return png;
}

std::string palette(int entries)
{
    std::string p;
    for (int i = 0; i < entries; ++i) {
        p += char(i * 37 & 0xFF);
        p += char(255 - i);
        p += char(i * 11 & 0xFF);
    }
    return p;
}

wxImage toolkitImage(const std::string &file)
{
    wxLogNull quiet;
    wxMemoryInputStream stream(file.data(), file.size());
    wxImage image;
    image.LoadFile(stream, wxBITMAP_TYPE_PNG);
    return image;
}

// Size, RGB, whether there is alpha, and alpha, byte for byte.
void expectSameImage(const wxImage &ours, const wxImage &theirs)
{
    ASSERT_EQ(ours.IsOk(), theirs.IsOk());
    if (!ours.IsOk())
        return;
    ASSERT_EQ(ours.GetWidth(), theirs.GetWidth());
    ASSERT_EQ(ours.GetHeight(), theirs.GetHeight());
    const size_t pixels = size_t(ours.GetWidth()) * size_t(ours.GetHeight());
    EXPECT_EQ(0, memcmp(ours.GetData(), theirs.GetData(), pixels * 3));
    ASSERT_EQ(ours.HasAlpha(), theirs.HasAlpha());
    EXPECT_FALSE(theirs.HasMask());
    if (ours.HasAlpha()) {
        EXPECT_EQ(0, memcmp(ours.GetAlpha(), theirs.GetAlpha(), pixels));
    }
}

// The tRNS colour of a grey or RGB file: the samples of pixel (x, 0), so
// some pixels turn transparent.
std::string keyOf(const PngSpec &png, int x)
{
    std::string key;
    const size_t channels = png.channels();
    for (size_t c = 0; c < channels; ++c) {
        unsigned v;
        if (png.depth == 16) {
            const unsigned char *s = png.rows.data() + (size_t(x) * channels + c) * 2;
            v = unsigned(s[0]) << 8 | s[1];
        } else if (png.depth == 8) {
            v = png.rows[size_t(x) * channels + c];
        } else {
            const size_t bit = size_t(x) * size_t(png.depth);
            v = (png.rows[bit / 8] >> (8 - png.depth - int(bit % 8))) & ((1u << png.depth) - 1);
        }
        key += char(v >> 8);
        key += char(v & 0xFF);
    }
    return key;
}

TEST_F(PngTest, EveryColourTypeDepthAndFilterDecodesAsTheToolkitDoes)
{
    struct Case {
        const char *name;
        PngSpec png;
    };
    std::vector<Case> cases;
    unsigned seed = 1;
    for (int depth : {1, 2, 4, 8, 16})
        cases.push_back({"grey", randomPng(37, 11, 0, depth, seed++)});
    // Rows long and many enough to be unfiltered as a wavefront on several
    // threads, 8-bit and 16-bit.
    cases.push_back({"RGB, wavefront", randomPng(1501, 70, 2, 8, seed++)});
    cases.push_back({"RGBA 16-bit, wavefront", randomPng(601, 66, 6, 16, seed++)});
    for (int depth : {8, 16}) {
        cases.push_back({"RGB", randomPng(29, 12, 2, depth, seed++)});
        cases.push_back({"grey and alpha", randomPng(23, 10, 4, depth, seed++)});
        cases.push_back({"RGBA", randomPng(31, 10, 6, depth, seed++)});
    }
    for (int depth : {1, 2, 4, 8}) {
        const int entries = depth == 8 ? 200 : 1 << depth;
        PngSpec png = randomPng(41, 10, 3, depth, seed++, entries);
        png.before.push_back({"PLTE", palette(entries)});
        cases.push_back({"palette", png});
        // A tRNS shorter than the palette: the rest opaque.
        png.before.push_back({"tRNS", std::string("\x00\x80\xff\x10", depth == 1 ? 1 : 4)});
        cases.push_back({"palette with tRNS", png});
    }
    for (int depth : {1, 2, 4, 8, 16}) {
        PngSpec png = randomPng(37, 11, 0, depth, seed++);
        png.before.push_back({"tRNS", keyOf(png, 3)});
        cases.push_back({"grey with tRNS", png});
    }
    for (int depth : {8, 16}) {
        PngSpec png = randomPng(29, 12, 2, depth, seed++);
        png.before.push_back({"tRNS", keyOf(png, 5)});
        cases.push_back({"RGB with tRNS", png});
    }
    {
        // tRNS that no pixel matches, and alpha that is opaque everywhere:
        // no alpha channel.
        PngSpec png = randomPng(8, 8, 0, 8, seed++);
        for (unsigned char &b : png.rows)
            b = (unsigned char)(b & 0x7F);
        png.before.push_back({"tRNS", std::string("\x00\xff", 2)});
        cases.push_back({"grey with an unused tRNS", png});
        PngSpec opaque = randomPng(9, 7, 6, 8, seed++);
        for (size_t i = 3; i < opaque.rows.size(); i += 4)
            opaque.rows[i] = 255;
        cases.push_back({"opaque RGBA", opaque});
    }
    {
        // A palette longer than the depth can index is cut to 2^depth
        // entries, and a tRNS longer than that is dropped: opaque pixels.
        // A tRNS that fits the cut palette stays.
        PngSpec png = randomPng(21, 9, 3, 4, seed++, 16);
        png.before.push_back({"PLTE", palette(17)});
        PngSpec shorter = png;
        png.before.push_back({"tRNS", std::string(17, '\x0a')});
        cases.push_back({"palette of 17 with a tRNS of 17", png});
        shorter.before.push_back({"tRNS", std::string(16, '\x0a')});
        cases.push_back({"palette of 17 with a tRNS of 16", shorter});
    }
    {
        // A little data past the rows: the toolkit ignores it.
        PngSpec png = randomPng(16, 8, 2, 8, seed++);
        png.extraData = "more rows than the header says";
        cases.push_back({"data past the rows", png});
        // IDAT chunks without data on both sides of the data.
        PngSpec empty = randomPng(16, 8, 0, 8, seed++);
        empty.emptyIdat = 2;
        cases.push_back({"empty IDAT chunks around the data", empty});
    }
    {
        // Ancillary chunks of all sorts, and the whole data in one IDAT.
        PngSpec png = randomPng(300, 40, 2, 8, seed++);
        png.before.push_back({"gAMA", std::string("\x00\x00\xb1\x8f", 4)});
        png.before.push_back({"pHYs", std::string("\0\0\x0b\x13\0\0\x0b\x13\x01", 9)});
        png.idatPiece = 1u << 20;
        cases.push_back({"RGB in one IDAT", png});
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of depth " + std::to_string(c.png.depth));
        const std::string file = pngBytes(c.png);
        const auto *bytes = reinterpret_cast<const unsigned char *>(file.data());
        wxImage ours;
        std::string why;
        ASSERT_TRUE(decodePngDirect(bytes, file.size(), ours, why));
        const wxImage theirs = toolkitImage(file);
        expectSameImage(ours, theirs);
        // Straight into the tracer's record: what the conversion of the
        // toolkit's image gives.
        TraceImage rgba, converted = ConvertWxImageToTraceImage(theirs);
        ASSERT_TRUE(decodePngRgba(bytes, file.size(), rgba, why));
        ASSERT_EQ(rgba.width, converted.width);
        ASSERT_EQ(rgba.height, converted.height);
        EXPECT_EQ(0, memcmp(rgba.pImage, converted.pImage, size_t(rgba.width) * rgba.height * 4));
        delete[] rgba.pImage;
        delete[] converted.pImage;
    }
}

// Files it does not take are declined, and loading them gives what the
// toolkit gives.
TEST_F(PngTest, WhatItDeclinesTheToolkitDecodesOrRefuses)
{
    struct Case {
        const char *name;
        PngSpec png;
    };
    std::vector<Case> cases;
    {
        PngSpec png = randomPng(16, 8, 2, 8, 100);
        png.interlace = 1;  // rows written plainly: the toolkit reads them otherwise
        cases.push_back({"interlaced", png});
    }
    {
        PngSpec png = randomPng(16, 8, 3, 8, 101, 200);
        png.rows[37] = 250;  // past the palette
        png.before.push_back({"PLTE", palette(200)});
        cases.push_back({"palette index past the palette", png});
    }
    {
        PngSpec png = randomPng(16, 8, 2, 8, 102);
        png.emptyIdat = 2;
        png.withData = false;
        cases.push_back({"two empty IDAT chunks and no data", png});
    }
    {
        PngSpec png = randomPng(16, 7, 2, 8, 103);
        png.declaredHeight = 8;
        cases.push_back({"data short of the rows", png});
    }
    {
        PngSpec png = randomPng(16, 8, 6, 8, 104);
        png.before.push_back({"tRNS", std::string("\0\1\0\2\0\3", 6)});
        cases.push_back({"tRNS on RGBA", png});
    }
    {
        PngSpec png = randomPng(16, 8, 0, 8, 105);
        png.before.push_back({"CRIT", "a critical chunk of no known kind"});
        cases.push_back({"unknown critical chunk", png});
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = pngBytes(c.png);
        const auto *bytes = reinterpret_cast<const unsigned char *>(file.data());
        wxImage ours;
        std::string why;
        EXPECT_FALSE(decodePngDirect(bytes, file.size(), ours, why));
        EXPECT_FALSE(ours.IsOk());
        EXPECT_EQ(why, "");  // declined, not refused
        TraceImage rgba;
        EXPECT_FALSE(decodePngRgba(bytes, file.size(), rgba, why));
        EXPECT_EQ(rgba.pImage, nullptr);
        EXPECT_EQ(why, "");
        wxImage loaded;
        const bool ok = loadImageBytes(bytes, file.size(), loaded, why);
        const wxImage theirs = toolkitImage(file);
        if (ok)
            expectSameImage(loaded, theirs);
        else
            EXPECT_FALSE(why.empty());
    }
}

// A stream that inflates far past what the rows need is refused, plain or
// interlaced, by the one-pass decoder and so by the loader: the toolkit's
// decoder, which such files once went to, inflates the whole stream (a
// 1 MB file of 1 GB took seconds). A little past the rows loads (above).
TEST_F(PngTest, AStreamFarLongerThanTheRowsIsRefused)
{
    const std::string reason = "the PNG data is damaged (its image data is far longer than its rows)";
    for (int interlace : {0, 1}) {
        SCOPED_TRACE(interlace ? "interlaced" : "plain");
        PngSpec png = randomPng(1, 1, 2, 8, 110);
        png.interlace = interlace;
        png.extraData = std::string(4 << 20, '\0');
        const std::string file = pngBytes(png);
        ASSERT_LT(file.size(), 10000u);
        const auto *bytes = reinterpret_cast<const unsigned char *>(file.data());
        wxImage ours;
        std::string why;
        EXPECT_FALSE(decodePngDirect(bytes, file.size(), ours, why));
        EXPECT_EQ(why, reason);
        TraceImage rgba;
        EXPECT_FALSE(decodePngRgba(bytes, file.size(), rgba, why));
        EXPECT_EQ(why, reason);
        wxImage loaded;
        EXPECT_FALSE(loadImageBytes(bytes, file.size(), loaded, why));
        EXPECT_FALSE(loaded.IsOk());
        EXPECT_EQ(why, reason);
    }
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The image loader against hostile files (each one a file that crashed a
// decoder, cost gigabytes or lost its transparency; made by
// data/make_hostile.py), and the GIF and BMP decoders against the
// toolkit's on well-formed files.
#include "imageio/ImageLoad.h"

#include <wx/image.h>
#include <wx/init.h>
#include <wx/mstream.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

class LoadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        wxInitialize();
        registerImageHandlers();
    }
    static void TearDownTestSuite() { wxUninitialize(); }
};

std::string dataFile(const std::string &name)
{
    return std::string(QM_TEST_DATA_DIR) + "/" + name;
}

std::vector<unsigned char> bytesOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

struct HostileCase {
    const char *file;
    const char *reason;  // the whole reason, or its start when it ends in "("
};

const HostileCase kHostile[] = {
    // Our own PNG walk read past the buffer on these.
    {"png-signature-only-4.png", "the PNG data is cut short"},
    {"png-signature-only-5.png", "the PNG data is cut short"},
    {"png-signature-only-6.png", "the PNG data is cut short"},
    {"png-signature-only-7.png", "the PNG data is cut short"},
    {"png-zero-width.png", "the PNG data is damaged (an impossible size in IHDR)"},
    // Valid files that took minutes and gigabytes before failing.
    {"png-16000x16000.png",
     "the image is too large (16000 \u00D7 16000 pixels; the limit is 200000000)"},
    {"png-30000x30000.png",
     "the image is too large (30000 \u00D7 30000 pixels; the limit is 200000000)"},
    // The toolkit's GIF decoder corrupted the heap on such headers.
    {"gif-bad-version.gif", "the GIF data is damaged (unknown version)"},
    {"gif-zero-height-screen.gif", "the GIF data is damaged (a screen without pixels)"},
    {"gif-frame-beyond-screen.gif", "the GIF data is damaged (a frame larger than its screen)"},
    {"gif-frame-far-larger-than-screen.gif",
     "the GIF data is damaged (a frame larger than its screen)"},
    {"gif-no-colours.gif", "the GIF data is damaged (a frame without colours)"},
    {"gif-18792x21587.gif",
     "the image is too large (18792 \u00D7 21587 pixels; the limit is 200000000)"},
    // LZW data far shorter than the frame: the toolkit filled in the rest.
    {"gif-short-data.gif", "the GIF data cannot be decoded ("},
    {"gif-30-frames-8000x8000.gif", "the GIF data cannot be decoded ("},
    // The toolkit's BMP decoder wrote past its buffer on runs like these.
    {"bmp-rle8-move-out.bmp", "the BMP data is damaged (a move out of the image)"},
    {"bmp-rle8-no-end.bmp", "the BMP data is cut short"},
    {"bmp-bad-depth.bmp", "the BMP data is damaged (an impossible bit depth)"},
    {"bmp-rle4-with-depth-8.bmp", "the BMP data is damaged (unknown compression)"},
    {"bmp-zero-width.bmp", "the BMP data is damaged (an impossible width)"},
    {"bmp-100000x100000.bmp",
     "the image is too large (100000 \u00D7 100000 pixels; the limit is 200000000)"},
    // Colour lines the toolkit's XPM reader mishandles, and rows that do
    // not hold what the header says.
    {"xpm-colour-line-without-colour.xpm", "the XPM data is damaged (colour line 1 is malformed)"},
    {"xpm-colour-line-key-only.xpm", "the XPM data is damaged (colour line 1 is malformed)"},
    {"xpm-colour-line-bad-hex.xpm", "the XPM data is damaged (colour line 1 is malformed)"},
    {"xpm-colour-line-no-context.xpm", "the XPM data is damaged (colour line 1 is malformed)"},
    {"xpm-repeated-key.xpm", "the XPM data is damaged (colour line 2 repeats a key)"},
    {"xpm-unknown-key.xpm", "the XPM data is damaged (row 2 has an unknown colour)"},
    {"xpm-long-row.xpm", "the XPM data is damaged (row 2 is longer than the width)"},
    {"xpm-backslash.xpm", "the XPM data is damaged (a backslash in a string)"},
    {"xpm-100000x100000.xpm",
     "the image is too large (100000 \u00D7 100000 pixels; the limit is 200000000)"},
    {"jpeg-65000x65000.jpg",
     "the image is too large (65000 \u00D7 65000 pixels; the limit is 200000000)"},
    {"jpeg-no-frame-header.jpg", "the JPEG data is damaged (no frame header)"},
    // Every scan goes over every pixel, with data or without: a minute and
    // 2.5 GB for the first (1 KB), seconds for the second.
    {"jpeg-progressive-14000x14000-100-scans.jpg",
     "the JPEG data asks too much work (100 scans of 14000 \u00D7 14000 pixels; the limit is "
     "3000000000 pixels over all scans)"},
    {"jpeg-progressive-4000x4000-999-scans.jpg",
     "the JPEG data asks too much work (999 scans of 4000 \u00D7 4000 pixels; the limit is "
     "3000000000 pixels over all scans)"},
};

// Hostile files that are well-formed enough to read: the toolkit's BMP
// decoder wrote past its buffer on runs far longer than the rows (they are
// dropped where they leave the image now), and its XPM file reader copied
// overlapping memory on strings longer than the text before them.
TEST_F(LoadTest, HostileFilesThatAreWellFormedLoad)
{
    struct Case {
        const char *file;
        int width, height;
        unsigned char red;  // of the top left pixel
    };
    const Case cases[] = {
        {"bmp-rle8-overlong-runs.bmp", 8, 8, 7},  // grey palette entry 7
        {"bmp-32-bit-alpha.bmp", 4, 4, 255},
        {"xpm-strings-longer-than-their-gaps.xpm", 4, 1, 255},  // "red"
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        wxImage image;
        std::string why;
        ASSERT_TRUE(loadImageFile(dataFile(std::string("hostile/") + c.file), image, why)) << why;
        EXPECT_EQ(image.GetWidth(), c.width);
        EXPECT_EQ(image.GetHeight(), c.height);
        EXPECT_EQ(image.GetRed(0, 0), c.red);
    }
}

TEST_F(LoadTest, HostileFilesAreRefusedWithTheirReason)
{
    for (const HostileCase &c : kHostile) {
        SCOPED_TRACE(c.file);
        wxImage image;
        std::string why;
        EXPECT_FALSE(loadImageFile(dataFile(std::string("hostile/") + c.file), image, why));
        EXPECT_FALSE(image.IsOk());
        const std::string reason = c.reason;
        if (reason.back() == '(')
            EXPECT_EQ(why.compare(0, reason.size(), reason), 0) << why;
        else
            EXPECT_EQ(why, reason);
    }
}

// The checks read no byte beyond the buffer: every prefix of a few good
// files is refused or read, each from a buffer of exactly its length
// (under AddressSanitizer a read past it is a failure).
TEST_F(LoadTest, EveryPrefixOfAFileIsReadWithinItsBytes)
{
    for (const char *file : {"wellformed/plain.gif", "wellformed/rle8.bmp",
                             "wellformed/source.png", "hostile/bmp-32-bit-alpha.bmp"}) {
        SCOPED_TRACE(file);
        const std::vector<unsigned char> whole = bytesOf(dataFile(file));
        ASSERT_FALSE(whole.empty());
        for (size_t n = 1; n < whole.size(); ++n) {
            std::vector<unsigned char> prefix(whole.begin(), whole.begin() + long(n));
            prefix.shrink_to_fit();
            wxImage image;
            std::string why;
            EXPECT_FALSE(loadImageBytes(prefix.data(), prefix.size(), image, why)) << n;
            EXPECT_FALSE(why.empty());
        }
    }
}

// A grey progressive JPEG of scans without data, as make_hostile.py writes.
std::vector<unsigned char> progressiveJpeg(unsigned width, unsigned height, int scans)
{
    std::vector<unsigned char> out = {0xFF, 0xD8};
    const auto segment = [&out](unsigned char marker, std::vector<unsigned char> body) {
        const size_t length = body.size() + 2;
        out.insert(out.end(), {0xFF, marker, (unsigned char)(length >> 8), (unsigned char)length});
        out.insert(out.end(), body.begin(), body.end());
    };
    std::vector<unsigned char> table(65, 1);
    table[0] = 0;
    segment(0xDB, table);
    segment(0xC2, {8, (unsigned char)(height >> 8), (unsigned char)height,
                   (unsigned char)(width >> 8), (unsigned char)width, 1, 1, 0x11, 0});
    std::vector<unsigned char> huffman(18, 0);
    huffman[1] = 1;
    segment(0xC4, huffman);
    huffman[0] = 0x10;
    segment(0xC4, huffman);
    for (int i = 0; i < scans; ++i) {
        segment(0xDA, i == 0 ? std::vector<unsigned char>{1, 1, 0, 0, 0, 0}
                             : std::vector<unsigned char>{1, 1, 0, 1, 63, 0});
        out.push_back(0);
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// Scans times pixels is bounded, and the number of scans alone; the bound
// counts the scans of the image, not the markers in its metadata (a
// thumbnail's scan inside an APP1 segment).
TEST_F(LoadTest, JpegScansAreBoundedByThePixelsTheyGoOver)
{
    struct Case {
        unsigned width, height;
        int scans;
        bool whole;
    };
    const Case cases[] = {
        {3000, 1000, 1000, true},   // 3 000 000 000 scanned pixels: the limit
        {3001, 1000, 1000, false},  // past it
        {30000, 1000, 100, true},
        {30000, 1000, 101, false},
        {10, 10, 1000, true},
        {10, 10, 1001, false},      // more scans than any file has
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                     std::to_string(c.scans) + " scans");
        const std::vector<unsigned char> file = progressiveJpeg(c.width, c.height, c.scans);
        std::string why;
        EXPECT_EQ(imageDataIsWhole(wxBITMAP_TYPE_JPEG, file.data(), file.size(), why), c.whole)
            << why;
    }
    // The scans at the limit, and a thumbnail's scan marker in an APP1
    // segment before them, which the decoder never reads as a scan.
    std::vector<unsigned char> file = progressiveJpeg(30000, 1000, 100);
    const std::vector<unsigned char> app1 = {0xFF, 0xE1, 0, 8, 0xFF, 0xDA, 0, 4, 0, 0};
    file.insert(file.begin() + 2, app1.begin(), app1.end());
    std::string why;
    EXPECT_TRUE(imageDataIsWhole(wxBITMAP_TYPE_JPEG, file.data(), file.size(), why)) << why;
    uint64_t width = 0, height = 0;
    EXPECT_TRUE(imageDeclaredSize(wxBITMAP_TYPE_JPEG, file.data(), file.size(), width, height, why));
    EXPECT_EQ(width, 30000u);
}

// XPM files as writers make them and the toolkit's reader takes them (or
// their writers meant them): a tab between a key and its colour (GIMP and
// ImageMagick write one), no space after a two-character key, several
// contexts on a line, "none" in small letters, three hex digits, a
// symbolic name of any letters, bytes of anything after the image's
// strings. Each is a 3 x 1 image whose pixels are checked (colour where
// they are not clear).
TEST_F(LoadTest, XpmFilesAsWritersWriteThemLoad)
{
    struct Case {
        const char *name;
        std::string text;
        unsigned char rgba[3][4];
    };
    const auto xpm = [](const std::string &size, const std::string &colours,
                        const std::string &row) {
        return "/* XPM */\nstatic char *x[] = {\n\"" + size + "\",\n" + colours + "\"" + row +
               "\"};\n";
    };
    const Case cases[] = {
        {"a tab after one-character keys, and none in small letters",
         xpm("3 1 2 1", "\"a\tc #FF0000\",\n\" \tc none\",\n", "a a"),
         {{255, 0, 0, 255}, {0, 0, 0, 0}, {255, 0, 0, 255}}},
        {"a tab after two-character keys",
         xpm("3 1 2 2", "\"ab\tc #00FF00\",\n\"  \tc #0000FF\",\n", "ab  ab"),
         {{0, 255, 0, 255}, {0, 0, 255, 255}, {0, 255, 0, 255}}},
        {"no space after a two-character key",
         xpm("3 1 2 2", "\"& c #5E8A75\",\n\"..\tc #000000\",\n", "& ..& "),
         {{0x5E, 0x8A, 0x75, 255}, {0, 0, 0, 255}, {0x5E, 0x8A, 0x75, 255}}},
        {"several contexts on a line",
         xpm("3 1 3 1",
             "\"  c None s None\",\n\". s sky c #0000FF\",\n\"X m black c #FFFFFF s s_#fff\",\n",
             " .X"),
         {{0, 0, 0, 0}, {0, 0, 255, 255}, {255, 255, 255, 255}}},
        {"three hex digits",
         xpm("3 1 2 1", "\"a c #000\",\n\"b c #f8A\",\n", "abb"),
         {{0, 0, 0, 255}, {0xF0, 0x80, 0xA0, 255}, {0xF0, 0x80, 0xA0, 255}}},
        {"bytes of anything after the image",
         xpm("3 1 1 1", "\"a c #102030\",\n", "aaa") + "\"\x01\x02\xFE\"\n",
         {{0x10, 0x20, 0x30, 255}, {0x10, 0x20, 0x30, 255}, {0x10, 0x20, 0x30, 255}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto *bytes = reinterpret_cast<const unsigned char *>(c.text.data());
        wxImage image;
        std::string why;
        ASSERT_TRUE(loadImageBytes(bytes, c.text.size(), image, why)) << why;
        ASSERT_EQ(image.GetWidth(), 3);
        ASSERT_EQ(image.GetHeight(), 1);
        for (int x = 0; x < 3; ++x) {
            SCOPED_TRACE(x);
            const unsigned char alpha = image.HasAlpha() ? image.GetAlpha(x, 0) : 255;
            EXPECT_EQ(alpha, c.rgba[x][3]);
            if (alpha != 0) {
                EXPECT_EQ(image.GetRed(x, 0), c.rgba[x][0]);
                EXPECT_EQ(image.GetGreen(x, 0), c.rgba[x][1]);
                EXPECT_EQ(image.GetBlue(x, 0), c.rgba[x][2]);
            }
        }
    }
    // Other control characters inside the image's strings stay refused.
    const std::string control = xpm("3 1 1 1", "\"a c #102030\",\n", "a\x01a");
    wxImage image;
    std::string why;
    EXPECT_FALSE(loadImageBytes(reinterpret_cast<const unsigned char *>(control.data()),
                                control.size(), image, why));
    EXPECT_EQ(why, "the XPM data is damaged (a control character in a string)");
}

TEST_F(LoadTest, TheBudgetIsTheCallersAndCountsEveryPixel)
{
    const std::string png = dataFile("wellformed/source.png");  // 13 x 7 = 91 pixels
    wxImage image;
    std::string why;
    EXPECT_TRUE(loadImageFile(png, image, why, 91)) << why;
    EXPECT_FALSE(loadImageFile(png, image, why, 90));
    EXPECT_EQ(why, "the image is too large (13 \u00D7 7 pixels; the limit is 90)");
    // A budget raised past a large file lets it decode.
    EXPECT_TRUE(loadImageFile(dataFile("hostile/png-16000x16000.png"), image, why, 256000000))
        << why;
    EXPECT_EQ(image.GetWidth(), 16000);
}

// Our GIF and BMP decoders, and XPM read from our own strings, give the
// pixels the toolkit's decoders give on well-formed files of every depth,
// compression and layout.
TEST_F(LoadTest, DecodersAgreeWithTheToolkitOnWellFormedFiles)
{
    const char *files[] = {"plain.gif", "interlaced.gif", "transparent.gif", "two-frames.gif",
                           "rgb24.bmp", "topdown24.bmp",  "palette4.bmp",    "bilevel.bmp",
                           "rle8.bmp",  "os2.bmp",        "plain.xpm",       "transparent.xpm",
                           "two-chars.xpm"};
    for (const char *file : files) {
        SCOPED_TRACE(file);
        const std::string path = dataFile(std::string("wellformed/") + file);
        wxImage ours, theirs;
        std::string why;
        ASSERT_TRUE(loadImageFile(path, ours, why)) << why;
        ASSERT_TRUE(theirs.LoadFile(path));
        if (theirs.HasMask())
            theirs.InitAlpha();
        ASSERT_EQ(ours.GetWidth(), theirs.GetWidth());
        ASSERT_EQ(ours.GetHeight(), theirs.GetHeight());
        const size_t pixels = size_t(ours.GetWidth()) * size_t(ours.GetHeight());
        EXPECT_EQ(0, memcmp(ours.GetData(), theirs.GetData(), pixels * 3));
        ASSERT_EQ(ours.HasAlpha(), theirs.HasAlpha());
        if (ours.HasAlpha()) {
            EXPECT_EQ(0, memcmp(ours.GetAlpha(), theirs.GetAlpha(), pixels));
        }
    }
}

// 5-6-5 pixels widen to the full range (the toolkit shifts them, which
// leaves white at 248, 252, 248): within one 5-bit step of the source.
TEST_F(LoadTest, SixteenBitFieldsWidenToTheFullRange)
{
    wxImage ours, source;
    std::string why;
    ASSERT_TRUE(loadImageFile(dataFile("wellformed/rgb565.bmp"), ours, why)) << why;
    ASSERT_TRUE(source.LoadFile(dataFile("wellformed/source.png")));
    ASSERT_EQ(ours.GetSize(), source.GetSize());
    const size_t bytes = size_t(source.GetWidth()) * size_t(source.GetHeight()) * 3;
    for (size_t i = 0; i < bytes; ++i)
        ASSERT_LE(std::abs(int(ours.GetData()[i]) - int(source.GetData()[i])), 9) << i;
    EXPECT_EQ(ours.GetRed(0, 0), 255);  // white stays white
    EXPECT_EQ(ours.GetGreen(0, 0), 255);
}

// A 4-bit BMP of RLE4 runs: each byte holds two pixels, the high half
// first, in a run of one byte and in a literal run alike. Rows bottom up:
// the top row a run of five pixels of 0x12 then a literal 3, 4, 5; the
// bottom row a literal 7, 8, 9 then a run of 0xAB to the end.
TEST_F(LoadTest, Rle4BytesHoldTheirHighPixelFirst)
{
    const std::vector<unsigned char> runs = {
        0x00, 0x03, 0x78, 0x90,              // bottom: literal 7 8 9
        0x05, 0xAB, 0x00, 0x00,              // run of 0xAB to the row's end; end of line
        0x05, 0x12,                          // top: run of 1 2 1 2 1
        0x00, 0x03, 0x34, 0x50,              // literal 3 4 5
        0x00, 0x01};                         // end of image
    std::vector<unsigned char> palette;  // 16 entries B, G, R, 0: entry i is (i*16, 255-i*16, i)
    for (int i = 0; i < 16; ++i)
        palette.insert(palette.end(), {(unsigned char)i, (unsigned char)(255 - i * 16),
                                       (unsigned char)(i * 16), 0});
    const uint32_t offset = 14 + 40 + uint32_t(palette.size());
    std::vector<unsigned char> file = {'B', 'M'};
    const auto le = [&file](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file.push_back((unsigned char)(v >> (8 * i)));
    };
    le(offset + uint32_t(runs.size()), 4), le(0, 4), le(offset, 4);
    le(40, 4), le(8, 4), le(2, 4), le(1, 2), le(4, 2), le(2, 4);  // 8 x 2, 4 bits, RLE4
    le(uint32_t(runs.size()), 4), le(2835, 4), le(2835, 4), le(16, 4), le(0, 4);
    file.insert(file.end(), palette.begin(), palette.end());
    file.insert(file.end(), runs.begin(), runs.end());

    wxImage image;
    std::string why;
    ASSERT_TRUE(loadImageBytes(file.data(), file.size(), image, why)) << why;
    ASSERT_EQ(image.GetWidth(), 8);
    const int top[8] = {1, 2, 1, 2, 1, 3, 4, 5}, bottom[8] = {7, 8, 9, 10, 11, 10, 11, 10};
    for (int x = 0; x < 8; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(image.GetRed(x, 0), top[x] * 16);
        EXPECT_EQ(image.GetRed(x, 1), bottom[x] * 16);
    }
    // And the toolkit's decoder, on this well-formed file, agrees.
    wxMemoryInputStream stream(file.data(), file.size());
    wxImage theirs;
    ASSERT_TRUE(theirs.LoadFile(stream, wxBITMAP_TYPE_BMP));
    EXPECT_EQ(0, memcmp(image.GetData(), theirs.GetData(), 8 * 2 * 3));
}

TEST_F(LoadTest, OnlyTheFirstGifFrameIsRead)
{
    wxImage first, reference;
    std::string why;
    ASSERT_TRUE(loadImageFile(dataFile("wellformed/two-frames.gif"), first, why)) << why;
    ASSERT_TRUE(reference.LoadFile(dataFile("wellformed/source.png")));
    EXPECT_EQ(0, memcmp(first.GetData(), reference.GetData(),
                        size_t(reference.GetWidth()) * size_t(reference.GetHeight()) * 3));
}

// 32-bit BMP keeps its alpha, from bit fields with an alpha mask and from
// the fourth byte of uncompressed pixels.
TEST_F(LoadTest, ThirtyTwoBitBmpKeepsItsAlpha)
{
    wxImage v5, source;
    std::string why;
    ASSERT_TRUE(loadImageFile(dataFile("wellformed/argb32-v5.bmp"), v5, why)) << why;
    ASSERT_TRUE(source.LoadFile(dataFile("wellformed/source-alpha.png")));
    ASSERT_TRUE(v5.HasAlpha());
    ASSERT_TRUE(source.HasAlpha());
    const size_t pixels = size_t(source.GetWidth()) * size_t(source.GetHeight());
    EXPECT_EQ(0, memcmp(v5.GetAlpha(), source.GetAlpha(), pixels));
    for (size_t i = 0; i < pixels; ++i)
        if (source.GetAlpha()[i] != 0) {  // colours under alpha 0 are the writer's
            ASSERT_EQ(0, memcmp(v5.GetData() + i * 3, source.GetData() + i * 3, 3)) << i;
        }

    wxImage plain;
    ASSERT_TRUE(loadImageFile(dataFile("hostile/bmp-32-bit-alpha.bmp"), plain, why)) << why;
    ASSERT_TRUE(plain.HasAlpha());
    // Top row clear; then opaque red on the left, half-clear green right.
    EXPECT_EQ(plain.GetAlpha(0, 0), 0);
    EXPECT_EQ(plain.GetAlpha(0, 1), 255);
    EXPECT_EQ(plain.GetAlpha(3, 1), 128);
    EXPECT_EQ(plain.GetRed(0, 1), 255);
    EXPECT_EQ(plain.GetGreen(3, 1), 255);

    // Without alpha in the file, no alpha channel.
    wxImage opaque;
    ASSERT_TRUE(loadImageFile(dataFile("wellformed/rgb24.bmp"), opaque, why)) << why;
    EXPECT_FALSE(opaque.HasAlpha());
}

}  // namespace

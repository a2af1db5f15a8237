// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG decoded by libjpeg-turbo straight into the caller's buffer, against
// the toolkit's own JPEG handler, on files written here by libjpeg's
// compressor: baseline and progressive, grey, RGB, CMYK and YCCK, every
// usual subsampling, restart markers, arithmetic coding, odd sizes, and
// data the library decodes past with warnings. Damaged files are refused
// with the handler's reason, by both loaders.
#include "imageio/ImageDecode.h"
#include "imageio/ImageLoad.h"
#include "imageio/ImageProcessHelper.h"

#include <wx/image.h>
#include <wx/init.h>
#include <wx/mstream.h>

#include <cstdio>  // jpeglib.h needs size_t and FILE first

#include <jpeglib.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

class JpegTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        wxInitialize();
        registerImageHandlers();
    }
    static void TearDownTestSuite() { wxUninitialize(); }
};

// How a file is written: its samples (components bytes a pixel, in the
// input colour space) and the compressor's settings.
struct JpegSpec {
    int width = 0, height = 0;
    J_COLOR_SPACE input = JCS_RGB;  // JCS_RGB, JCS_GRAYSCALE or JCS_CMYK
    J_COLOR_SPACE stored = JCS_YCbCr;
    int hSample = 2, vSample = 2;  // of the first component; the others 1
    bool progressive = false;
    int scans = 0;           // of a progressive file, when not all of them
    bool arithmetic = false;
    int restartRows = 0;     // a restart marker every so many MCU rows
    int restartBlocks = 0;   // or every so many MCUs
    int quality = 85;
    std::vector<unsigned char> samples;
};

int componentsOf(J_COLOR_SPACE space)
{
    return space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
}

// Smooth gradients with seeded noise: edges for the upsampling to blend,
// detail for the DCT to keep.
JpegSpec randomJpeg(int width, int height, J_COLOR_SPACE input, unsigned seed)
{
    JpegSpec spec;
    spec.width = width;
    spec.height = height;
    spec.input = input;
    spec.stored = input == JCS_GRAYSCALE ? JCS_GRAYSCALE : input == JCS_CMYK ? JCS_CMYK : JCS_YCbCr;
    const int n = componentsOf(input);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-40, 40);
    spec.samples.resize(size_t(width) * height * n);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < n; ++c) {
                const int v = (x * (60 + 50 * c)) / (width + 1) + (y * (200 - 40 * c)) / (height + 1) +
                              ((x / 5 + y / 3 + c) % 4 == 0 ? 90 : 0) + noise(random);
                spec.samples[(size_t(y) * width + x) * n + c] =
                    (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return spec;
}

struct CompressError {
    jpeg_error_mgr manager;
    jmp_buf exit;
};

[[noreturn]] void leaveCompressor(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<CompressError *>(cinfo->err)->exit, 1);
}

// The file libjpeg's compressor writes for spec; empty when it fails.
// Only plain data lives in this frame: the compressor jumps back into it.
// (On that failure the destination's buffer is left: the test fails.)
std::string jpegBytes(const JpegSpec &spec)
{
    jpeg_compress_struct cinfo;
    CompressError error;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = leaveCompressor;
    if (setjmp(error.exit)) {
        jpeg_destroy_compress(&cinfo);
        return std::string();
    }
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(spec.width);
    cinfo.image_height = JDIMENSION(spec.height);
    cinfo.in_color_space = spec.input;
    cinfo.input_components = componentsOf(spec.input);
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, spec.stored);
    jpeg_set_quality(&cinfo, spec.quality, TRUE);
    cinfo.comp_info[0].h_samp_factor = spec.stored == JCS_GRAYSCALE ? 1 : spec.hSample;
    cinfo.comp_info[0].v_samp_factor = spec.stored == JCS_GRAYSCALE ? 1 : spec.vSample;
    for (int c = 1; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    if (spec.stored == JCS_CMYK || spec.stored == JCS_YCCK)  // black at full size too
        cinfo.comp_info[3].h_samp_factor = cinfo.comp_info[3].v_samp_factor =
            spec.hSample == 1 && spec.vSample == 1 ? 1 : 2;
    if (spec.progressive)
        jpeg_simple_progression(&cinfo);
    if (spec.progressive && spec.scans > 0 && spec.scans < cinfo.num_scans)
        cinfo.num_scans = spec.scans;
    cinfo.arith_code = spec.arithmetic ? TRUE : FALSE;
    cinfo.restart_in_rows = spec.restartRows;
    cinfo.restart_interval = (unsigned)spec.restartBlocks;
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = size_t(spec.width) * cinfo.input_components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(spec.samples.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string file(reinterpret_cast<const char *>(out), size);
    jpeg_destroy_compress(&cinfo);
    free(out);
    return file;
}

const unsigned char *bytesOf(const std::string &file)
{
    return reinterpret_cast<const unsigned char *>(file.data());
}

// The toolkit's handler on the bytes, as the loader called it before.
bool toolkitImage(const std::string &file, wxImage &image)
{
    wxMemoryInputStream stream(file.data(), file.size());
    return wxImage::FindHandler(wxBITMAP_TYPE_JPEG)->LoadFile(&image, stream, false) &&
           image.IsOk();
}

// A file of ours on disk, for loadTraceImage; removed with the object.
struct TempFile {
    explicit TempFile(const std::string &bytes)
    {
        char name[] = "/tmp/qm-jpeg-test-XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        if (fd >= 0) {
            if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
                path.clear();
            close(fd);
        }
    }
    ~TempFile() { unlink(path.c_str()); }
    std::string path;
};

// Every way the loader reads a JPEG gives the handler's pixels: the one
// decoder into the toolkit's layout and into the record, and both loaders.
void expectToolkitPixels(const std::string &file)
{
    wxImage theirs;
    ASSERT_TRUE(toolkitImage(file, theirs));
    const size_t pixels = size_t(theirs.GetWidth()) * size_t(theirs.GetHeight());
    const TraceImage converted = ConvertWxImageToTraceImage(theirs);
    ASSERT_NE(converted.pImage, nullptr);

    std::string why;
    wxImage ours;
    ASSERT_TRUE(decodeJpegDirect(bytesOf(file), file.size(), ours, why)) << why;
    wxImage loaded;
    ASSERT_TRUE(loadImageBytes(bytesOf(file), file.size(), loaded, why)) << why;
    for (const wxImage *image : {&ours, &loaded}) {
        ASSERT_EQ(image->GetWidth(), theirs.GetWidth());
        ASSERT_EQ(image->GetHeight(), theirs.GetHeight());
        EXPECT_FALSE(image->HasAlpha());
        EXPECT_FALSE(image->HasMask());
        EXPECT_EQ(0, memcmp(image->GetData(), theirs.GetData(), pixels * 3));
    }

    TraceImage rgba;
    ASSERT_TRUE(decodeJpegRgba(bytesOf(file), file.size(), rgba, why)) << why;
    const TempFile onDisk(file);
    TraceImage traced;
    ASSERT_TRUE(loadTraceImage(onDisk.path, traced, why)) << why;
    for (const TraceImage *image : {&rgba, &traced}) {
        ASSERT_EQ(image->width, converted.width);
        ASSERT_EQ(image->height, converted.height);
        EXPECT_EQ(0, memcmp(image->pImage, converted.pImage, pixels * 4));
    }
    delete[] rgba.pImage;
    delete[] traced.pImage;
    delete[] converted.pImage;
}

// Where the first segment with this marker starts (its FF), or npos.
size_t segmentAt(const std::string &file, unsigned char marker, int which = 0)
{
    for (size_t at = 2; at + 4 <= file.size();) {
        if (uint8_t(file[at]) != 0xFF)
            return std::string::npos;
        if (uint8_t(file[at + 1]) == marker && which-- == 0)
            return at;
        if (uint8_t(file[at + 1]) == 0xDA) {  // past the scan data to the next marker
            size_t next = at + 2;
            while (next + 1 < file.size() &&
                   !(uint8_t(file[next]) == 0xFF && uint8_t(file[next + 1]) != 0 &&
                     (uint8_t(file[next + 1]) < 0xD0 || uint8_t(file[next + 1]) > 0xD7)))
                ++next;
            at = next;
            continue;
        }
        at += 2 + (size_t(uint8_t(file[at + 2])) << 8 | uint8_t(file[at + 3]));
    }
    return std::string::npos;
}

TEST_F(JpegTest, EveryKindOfFileDecodesAsTheToolkitsHandlerDecodesIt)
{
    struct Case {
        const char *name;
        JpegSpec spec;
    };
    std::vector<Case> cases;
    unsigned seed = 1;
    const auto add = [&cases](const char *name, JpegSpec spec) { cases.push_back({name, spec}); };
    const auto sampled = [&seed](int h, int v) {
        JpegSpec spec = randomJpeg(203, 157, JCS_RGB, seed++);
        spec.hSample = h, spec.vSample = v;
        return spec;
    };
    add("4:2:0", sampled(2, 2));
    add("4:2:2", sampled(2, 1));
    add("4:4:0", sampled(1, 2));
    add("4:4:4", sampled(1, 1));
    add("4:1:1", sampled(4, 1));
    {
        JpegSpec spec = sampled(2, 2);
        spec.progressive = true;
        add("progressive 4:2:0", spec);
        spec.arithmetic = true;
        add("progressive arithmetic 4:2:0", spec);
        spec = sampled(1, 1);
        spec.progressive = true;
        add("progressive 4:4:4", spec);
        // Coefficients that no scan gives: the decoder smooths the blocks.
        spec = sampled(2, 2);
        spec.progressive = true;
        spec.scans = 4;
        add("progressive, its last scans left out", spec);
        spec = sampled(2, 2);
        spec.arithmetic = true;
        add("arithmetic 4:2:0", spec);
        spec = sampled(2, 2);
        spec.restartRows = 1;
        add("a restart marker every MCU row", spec);
        spec = sampled(2, 1);
        spec.restartBlocks = 3;
        add("a restart marker every 3 MCUs", spec);
        spec.progressive = true;
        add("progressive with restart markers", spec);
        spec = sampled(1, 1);
        spec.quality = 100;
        add("quality 100", spec);
        spec.quality = 5;
        add("quality 5", spec);
    }
    {
        JpegSpec spec = randomJpeg(203, 157, JCS_RGB, seed++);
        spec.stored = JCS_RGB;  // no colour transform
        spec.hSample = spec.vSample = 1;
        add("stored as RGB", spec);
    }
    for (bool progressive : {false, true}) {
        JpegSpec grey = randomJpeg(97, 61, JCS_GRAYSCALE, seed++);
        grey.progressive = progressive;
        add(progressive ? "progressive grey" : "grey", grey);
        JpegSpec cmyk = randomJpeg(97, 61, JCS_CMYK, seed++);
        cmyk.progressive = progressive;
        cmyk.hSample = cmyk.vSample = 1;
        add(progressive ? "progressive CMYK" : "CMYK", cmyk);
        cmyk.stored = JCS_YCCK;
        cmyk.hSample = cmyk.vSample = 2;
        add(progressive ? "progressive YCCK 4:2:0" : "YCCK 4:2:0", cmyk);
    }
    for (int w : {1, 2, 7, 8, 9, 15, 16, 17, 33})
        for (int h : {1, 8, 13}) {
            add("a small odd size", randomJpeg(w, h, JCS_RGB, seed++));
            JpegSpec spec = randomJpeg(h, w, JCS_RGB, seed++);
            spec.hSample = 2, spec.vSample = 1;
            add("a small odd size 4:2:2", spec);
        }
    {
        // Every pair of a colour sample and black: blocks of one colour,
        // which quality 100 keeps exact, one column of blocks per colour
        // value (cyan, magenta and yellow a third of the range apart) and
        // one row per black value. The handler's conversion must be met
        // on every pair, not only on the ones a photo holds.
        JpegSpec spec;
        spec.width = 86 * 8, spec.height = 256 * 8;
        spec.input = spec.stored = JCS_CMYK;
        spec.hSample = spec.vSample = 1;
        spec.quality = 100;
        spec.samples.resize(size_t(spec.width) * spec.height * 4);
        for (int y = 0; y < spec.height; ++y)
            for (int x = 0; x < spec.width; ++x) {
                unsigned char *p = &spec.samples[(size_t(y) * spec.width + x) * 4];
                for (int c = 0; c < 3; ++c)
                    p[c] = (unsigned char)(x / 8 + 86 * c);
                p[3] = (unsigned char)(y / 8);
            }
        add("every CMYK sample with every black", spec);
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.spec.width) + "x" +
                     std::to_string(c.spec.height));
        const std::string file = jpegBytes(c.spec);
        ASSERT_FALSE(file.empty());
        expectToolkitPixels(file);
    }
}

// Data the library decodes past, with a warning each: the handler decodes
// such a file, and so must we, to the same pixels.
TEST_F(JpegTest, DataTheLibraryWarnsAboutDecodesAsTheHandlerDecodesIt)
{
    JpegSpec spec = randomJpeg(120, 80, JCS_RGB, 99);
    const std::string good = jpegBytes(spec);
    const size_t scan = segmentAt(good, 0xDA);
    ASSERT_NE(scan, std::string::npos);
    // Bytes of the entropy-coded data flipped (never into or out of FF).
    std::string flipped = good;
    for (size_t at = scan + 40; at + 4 < flipped.size() && at < scan + 600; at += 7) {
        const uint8_t b = uint8_t(flipped[at]), x = uint8_t(b ^ 0x5A);
        if (b != 0xFF && x != 0xFF && uint8_t(flipped[at - 1]) != 0xFF)
            flipped[at] = char(x);
    }
    expectToolkitPixels(flipped);
    // Stray bytes between two segments.
    std::string stray = good;
    stray.insert(segmentAt(good, 0xC4), "\x01\x02\x03", 3);
    expectToolkitPixels(stray);
}

// Files the library stops on: refused by the handler, and by both loaders
// with the handler's words, never half decoded.
TEST_F(JpegTest, FilesTheLibraryStopsOnAreRefusedWithTheHandlersReason)
{
    JpegSpec spec = randomJpeg(64, 48, JCS_RGB, 7);
    spec.hSample = spec.vSample = 1;
    const std::string baseline = jpegBytes(spec);
    spec.progressive = true;
    const std::string progressive = jpegBytes(spec);
    const size_t frame = segmentAt(baseline, 0xC0), table = segmentAt(baseline, 0xC4);
    ASSERT_NE(frame, std::string::npos);
    ASSERT_NE(table, std::string::npos);

    struct Case {
        const char *name;
        std::string file;
    };
    std::vector<Case> cases;
    std::string file = baseline;
    file[frame + 4] = 12;  // the library is built for 8-bit samples
    cases.push_back({"12-bit samples", file});
    // The frame header: length, precision, height, width, the number of
    // components at frame + 9, then three bytes each (id, sampling, table).
    file = baseline;
    file[frame + 10 + 3 + 2] = 3;  // the second component's table
    cases.push_back({"a quantisation table never defined", file});
    file = baseline;
    file[frame + 9] = 2;  // the scan then names a component the frame has not
    file.erase(frame + 10 + 2 * 3, 3);
    file[frame + 3] = char(uint8_t(file[frame + 3]) - 3);
    cases.push_back({"a frame of two components under a scan of three", file});
    file = baseline;
    file[table + 5] = char(0xFF), file[table + 6] = char(0xFF);  // more codes than 256
    cases.push_back({"a Huffman table of too many codes", file});
    // A table after the scan data: the library reads it, and stops on it,
    // only once every row is decoded into the image's buffer.
    file = baseline;
    std::string badTable("\xFF\xDB\x00\x43\x07", 5);
    badTable.append(64, '\x01');
    file.insert(file.size() - 2, badTable);
    cases.push_back({"a table of a number past the last after the scan", file});
    file = progressive;
    // The third scan's spectral selection ends before it starts.
    const size_t third = segmentAt(progressive, 0xDA, 2);
    ASSERT_NE(third, std::string::npos);
    const size_t selection = third + 5 + 2 * size_t(uint8_t(progressive[third + 4]));
    file[selection] = 40, file[selection + 1] = 3;
    cases.push_back({"a progressive scan of a backward band", file});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        wxImage theirs;
        ASSERT_FALSE(toolkitImage(c.file, theirs));
        std::string why;
        wxImage image;
        EXPECT_FALSE(decodeJpegDirect(bytesOf(c.file), c.file.size(), image, why));
        EXPECT_FALSE(image.IsOk());
        EXPECT_EQ(why, "the JPEG data cannot be decoded");
        EXPECT_FALSE(loadImageBytes(bytesOf(c.file), c.file.size(), image, why));
        EXPECT_FALSE(image.IsOk());
        EXPECT_EQ(why, "the JPEG data cannot be decoded");
        const TempFile onDisk(c.file);
        TraceImage traced;
        EXPECT_FALSE(loadTraceImage(onDisk.path, traced, why));
        EXPECT_EQ(traced.pImage, nullptr);
        EXPECT_EQ(why, "the JPEG data cannot be decoded");
    }
}

// The committed photos, from a package every machine may not have.
TEST_F(JpegTest, RealPhotosDecodeAsTheHandlerDecodesThem)
{
    for (const char *name : {"opencv-scenetext_word01.jpg", "opencv-scenetext_word02.jpg"}) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(QM_TEST_DATA_DIR) + "/real/" + name, std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(file.empty());
        expectToolkitPixels(file);
    }
}

}  // namespace

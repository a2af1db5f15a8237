// SPDX-License-Identifier: GPL-3.0-or-later
// quillmark-trace on hostile image files (the loader tests' reproducers):
// each one ends in one line and status 1, or in a trace; the pixel budget
// is the command line's to set; a 32-bit BMP keeps its transparency.
#include "cli_test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <regex>
#include <set>
#include <vector>

using namespace clitest;

namespace {

// Runs the tool on a folder of damaged images and on pictures made on the spot, and judges it by
// exit status, standard error and the files it writes. The folder goes through in a single run,
// after which each name must have either an SVG or an error line, with kTraceable saying which.
// The other tests build their input in a scratch folder: a flat picture for the pixel limit and a
// hand-assembled BMP for transparency.
const std::string kHostileDir = std::string(QM_TEST_DATA_DIR) + "/../../imageio/data/hostile";

// Hostile files that are well-formed enough to trace.
const std::set<std::string> kTraceable = {"bmp-rle8-overlong-runs.bmp", "bmp-32-bit-alpha.bmp",
                                          "xpm-strings-longer-than-their-gaps.xpm"};

// Sorted because readdir promises no order. A folder that cannot be opened gives an empty list,
// which the caller must reject or its loop would pass without checking a file.
std::vector<std::string> hostileFiles()
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(kHostileDir.c_str())) {
        while (const dirent *e = readdir(dir))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CliHostile, EveryHostileFileEndsInOneLineOrATrace)
{
    const std::vector<std::string> names = hostileFiles();
    ASSERT_FALSE(names.empty()) << kHostileDir;
    ScratchDir dir;
    std::vector<std::string> args;
    for (const std::string &n : names)
        args.push_back(kHostileDir + "/" + n);
    args.insert(args.end(), {"-o", dir.file("out") + "/", "-j", "2"});
    const ToolRun r = runTool(args);
    // One refused file is enough for status 1, even though others in the same run are traced.
    EXPECT_EQ(r.status, 1) << r.err;
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        // Outputs are named by stem, so two files in the folder must not differ in their extension
        // alone.
        const std::string stem = n.substr(0, n.rfind('.'));
        const bool written = fileExists(dir.file("out/" + stem + ".svg"));
        // Puts each dot in brackets so that it matches literally: "a.bmp" becomes "a[.]bmp".
        const std::string escaped = std::regex_replace(n, std::regex("[.]"), "[.]");
        const std::regex line("quillmark-trace: cannot read '[^'\n]*/" + escaped + "': [^\n]+\n");
        std::smatch m;
        const bool refused = std::regex_search(r.err, m, line);
        // Exactly one of the two must hold; a file that is both written and refused fails, as does
        // one that vanishes silently.
        EXPECT_NE(written, refused) << r.err;
        EXPECT_EQ(written, kTraceable.count(n) == 1) << r.err;
    }
    // Together with the matches above this leaves one line per refused file and no room for extra
    // warnings. It relies on every name in kTraceable being present in the folder.
    EXPECT_EQ(size_t(std::count(r.err.begin(), r.err.end(), '\n')),
              names.size() - kTraceable.size())
        << r.err;
}

TEST(CliHostile, MaxPixelsSetsTheBudget)
{
    ScratchDir dir;
    ASSERT_TRUE(saveFlat(dir.file("in.png"), 100, 100, "grey50"));
    // The picture has 10000 pixels, so 9999 is one too few and 10000, tried next, just fits: the
    // limit is inclusive. The two runs also cover both spellings, with a space and with an equals
    // sign.
    ToolRun r = runTool({dir.file("in.png"), "-o", dir.file("out.svg"), "--max-pixels", "9999"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the image is too large (100 \u00D7 100 pixels; the limit is 9999)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fileExists(dir.file("out.svg")));
    r = runTool({dir.file("in.png"), "-o", dir.file("out.svg"), "--max-pixels=10000"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fileExists(dir.file("out.svg")));
    // A bad value is a usage error with status 2, unlike the 1 for a refused image. The output
    // file is not checked here, as the successful run above has already written it.
    for (const char *bad : {"0", "-5", "12x", ""}) {
        r = runTool(
            {dir.file("in.png"), "-o", dir.file("out.svg"), std::string("--max-pixels=") + bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--max-pixels must be a whole number"), std::string::npos) << r.err;
    }
}

// An uncompressed 32-bit BMP with alpha in its fourth byte: clear, with an
// opaque red square in the middle.
std::string redSquareBmp(int side)
{
    std::string pixels;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const bool inside =
                x >= side / 4 && x < side * 3 / 4 && y >= side / 4 && y < side * 3 / 4;
            // Bytes are in the order blue, green, red, alpha. The explicit length keeps the
            // leading zero bytes, which would otherwise end the string. With side 64 the square
            // covers 16 to 47 both ways, so it looks the same whether rows are stored top-down or
            // bottom-up.
            pixels += inside ? std::string("\x00\x00\xff\xff", 4) : std::string(4, '\0');
        }
    // Low byte first, whatever the host's byte order: 54 becomes 36 00 00 00 in hex.
    const auto le32 = [](uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i)
            s[size_t(i)] = char(v >> (8 * i));
        return s;
    };
    const auto le16 = [](uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    // These fields must add up to the 40 bytes that the first one declares. Four-byte pixels need
    // no row padding, so the pixel string's size is the image size.
    std::string header = le32(40) + le32(uint32_t(side)) + le32(uint32_t(side)) + le16(1) +
                         le16(32) + le32(0) + le32(uint32_t(pixels.size())) + le32(2835) +
                         le32(2835) + le32(0) + le32(0);
    // Pixels start at 54, the 14 bytes of file header plus 40. For side 64 the total is 54 + 16384
    // = 16438.
    return "BM" + le32(uint32_t(14 + header.size() + pixels.size())) + le32(0) + le32(54) +
           header + pixels;
}

TEST(CliHostile, ThirtyTwoBitBmpTracesWithoutItsClearBackground)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("square.bmp"), redSquareBmp(64)));
    const ToolRun r = runTool({dir.file("square.bmp"), "-o", dir.file("out.svg")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string svg;
    ASSERT_TRUE(readFile(dir.file("out.svg"), svg));
    // Every layer is the red of the square; the clear background, which
    // loaded as black without its alpha, gives none.
    const std::regex fill("fill=\"#([0-9A-Fa-f]{6})\"");
    size_t layers = 0;
    for (std::sregex_iterator it(svg.begin(), svg.end(), fill), end; it != end; ++it, ++layers) {
        std::string colour = (*it)[1].str();
        std::transform(colour.begin(), colour.end(), colour.begin(), ::toupper);
        EXPECT_EQ(colour, "FF0000");
    }
    // Without this, an SVG that has no coloured fill would pass, since the loop would have nothing
    // to compare.
    EXPECT_GE(layers, 1u) << svg.substr(0, 400);
}

}  // namespace

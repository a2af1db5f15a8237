// SPDX-License-Identifier: GPL-3.0-or-later
// quillmark-trace's --clear-background, --speckle, --corner-angle,
// --curve-tolerance and --stats: what each does to the files, that each
// at its default writes the file written without it, and their ranges.
#include "cli_test_util.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace clitest;

namespace {

const std::string kData = QM_TEST_DATA_DIR;

std::string contents(const std::string &path)
{
    std::string s;
    EXPECT_TRUE(readFile(path, s)) << path;
    return s;
}

// The fill colours of an SVG's layers, as written ("#rrggbb").
std::vector<std::string> fills(const std::string &svg)
{
    std::vector<std::string> out;
    static const std::regex fill("<path fill=\"(#[0-9a-f]{6})\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), fill); it != std::sregex_iterator();
         ++it)
        out.push_back((*it)[1]);
    return out;
}

bool isLight(const std::string &hex)
{
    const long v = strtol(hex.c_str() + 1, nullptr, 16);
    return (v >> 16) > 0xf0 && ((v >> 8) & 0xff) > 0xf0 && (v & 0xff) > 0xf0;
}

}  // namespace

// A scene on white: its white gives no layer in the SVG and no layer name
// in the DXF, and rendered over black the background stays black while
// the blocks keep their colours.
TEST(CliOutlineOptions, ClearBackgroundLeavesOutTheWhite)
{
    ScratchDir dir;
    const std::string in = dir.file("scene.png");
    const Scene scene;
    ASSERT_TRUE(saveScene(scene, in));
    for (const char *ext : {"svg", "dxf"}) {
        const std::string kept = dir.file(std::string("kept.") + ext);
        const std::string cleared = dir.file(std::string("cleared.") + ext);
        ASSERT_EQ(runTool({in, "-o", kept}).status, 0);
        const ToolRun r = runTool({in, "-o", cleared, "--clear-background"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.err.empty()) << r.err;
        if (std::string(ext) == "svg") {
            const std::vector<std::string> before = fills(contents(kept));
            const std::vector<std::string> after = fills(contents(cleared));
            ASSERT_EQ(before.size(), 3u);
            EXPECT_TRUE(isLight(before.back()));  // written last: on top
            ASSERT_EQ(after.size(), 2u);
            for (const std::string &f : after)
                EXPECT_FALSE(isLight(f)) << f;
        } else {
            // Layer names carry the colour: QM_RRGGBB.
            const std::regex layer("\nQM_([0-9A-F]{6})\r?\n");
            std::set<std::string> named[2];
            int k = 0;
            for (const std::string &path : {kept, cleared}) {
                const std::string dxf = contents(path);
                for (auto it = std::sregex_iterator(dxf.begin(), dxf.end(), layer);
                     it != std::sregex_iterator(); ++it)
                    named[k].insert((*it)[1]);
                k++;
            }
            EXPECT_EQ(named[0].size(), 3u);
            EXPECT_EQ(named[1].size(), 2u);
            for (const std::string &n : named[1])
                EXPECT_FALSE(isLight("#" + n)) << n;
        }
    }
    const std::string png = dir.file("over-black.png");
    ASSERT_EQ(runCommand(shellQuote(QM_RSVG_CONVERT) + " -w " + std::to_string(scene.width) +
                         " -h " + std::to_string(scene.height) + " " +
                         shellQuote(dir.file("cleared.svg")) + " -o " + shellQuote(png)),
              0);
    Picture over;
    ASSERT_TRUE(over.load(png, 0));
    ASSERT_EQ(over.width, scene.width);
    const uint8_t *corner = over.at(2, 2), *gap = over.at(48, 32);
    const uint8_t *orange = over.at(20, 30), *blue = over.at(70, 30);
    for (int c = 0; c < 3; c++) {
        EXPECT_EQ(corner[c], 0);
        EXPECT_EQ(gap[c], 0);
    }
    EXPECT_GT(orange[0], 200);
    EXPECT_LT(orange[2], 60);
    EXPECT_GT(blue[2], 150);
    EXPECT_LT(blue[0], 60);
}

// An image whose border is transparent has no background to clear: the
// file is the one written without the option, and the tool says why.
TEST(CliOutlineOptions, ClearBackgroundWithNothingToClearSaysWhy)
{
    ScratchDir dir;
    const std::string in = kData + "/disc.png";
    ASSERT_EQ(runTool({in, "-o", dir.file("a.svg")}).status, 0);
    const ToolRun r = runTool({in, "-o", dir.file("b.svg"), "--clear-background"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("disc.png': Clear background: the image's border is transparent"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(contents(dir.file("a.svg")), contents(dir.file("b.svg")));
}

// An image of one colour is all background: nothing is written, and the
// tool says so rather than that tracing failed.
TEST(CliOutlineOptions, ClearBackgroundOfAFlatImageSaysThereIsNothingLeft)
{
    ScratchDir dir;
    const std::string in = dir.file("flat.png");
    ASSERT_TRUE(saveFlat(in, 40, 30, "grey50"));
    ASSERT_EQ(runTool({in, "-o", dir.file("kept.svg")}).status, 0);
    const ToolRun r = runTool({in, "-o", dir.file("cleared.svg"), "--clear-background"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the whole image is the background"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir.file("cleared.svg")));
}

// Each outline option at its default writes the very file written
// without it; away from it the file changes.
TEST(CliOutlineOptions, DefaultsWriteTheSameFileAndOtherValuesChangeIt)
{
    ScratchDir dir;
    const std::string in = dir.file("photo.jpg");
    ASSERT_TRUE(savePhoto(in, 160, 120, 11));
    ASSERT_EQ(runTool({in, "-o", dir.file("plain.svg")}).status, 0);
    const std::string plain = contents(dir.file("plain.svg"));
    const struct {
        const char *option, *byDefault, *other;
    } cases[] = {
        {"--speckle", "2", "40"},
        {"--corner-angle", "113.6", "150"},
        {"--curve-tolerance", "0.2", "1.5"},
    };
    for (const auto &c : cases) {
        const std::string same = dir.file(std::string("same") + c.option + ".svg");
        const std::string changed = dir.file(std::string("changed") + c.option + ".svg");
        ASSERT_EQ(runTool({in, "-o", same, c.option, c.byDefault}).status, 0) << c.option;
        ASSERT_EQ(runTool({in, "-o", changed, "--mode", "area", std::string(c.option) + "=" + c.other})
                      .status,
                  0)
            << c.option;
        EXPECT_EQ(contents(same), plain) << c.option;
        ASSERT_EQ(runTool({in, "-o", same, "--mode", "area"}).status, 0);
        EXPECT_NE(contents(changed), contents(same)) << c.option;
    }
}

TEST(CliOutlineOptions, RangesAndModes)
{
    ScratchDir dir;
    const std::string in = dir.file("in.png");
    ASSERT_TRUE(saveScene(Scene(), in));
    const std::string out = dir.file("out.svg");
    const struct {
        std::vector<std::string> args;
        const char *says;  // null: accepted
    } cases[] = {
        {{"--speckle", "-1"}, "--speckle must be a whole number from 0 to 500"},
        {{"--speckle", "501"}, "from 0 to 500"},
        {{"--speckle", "0"}, nullptr},
        {{"--speckle", "500"}, nullptr},
        {{"--corner-angle", "180.1"}, "--corner-angle must be a number with at most 1 decimals from 0.0 to 180.0"},
        {{"--corner-angle", "-5"}, "from 0.0 to 180.0"},
        {{"--corner-angle", "90.25"}, "at most 1 decimals"},
        {{"--corner-angle", "right"}, "not 'right'"},
        {{"--corner-angle", "0"}, nullptr},
        {{"--corner-angle", "90.5"}, nullptr},
        {{"--corner-angle=180"}, nullptr},
        {{"--curve-tolerance", "2.01"}, "--curve-tolerance must be a number with at most 2 decimals from 0.00 to 2.00"},
        {{"--curve-tolerance", "nan"}, "from 0.00 to 2.00"},
        {{"--curve-tolerance", ".75"}, nullptr},
        {{"--clear-background=yes"}, "--clear-background takes no value"},
        {{"--mode", "line", "--clear-background"}, "--clear-background applies to --mode color or area"},
        {{"--mode", "line", "--speckle", "5"}, "applies to --mode color or area"},
        {{"--stats=1"}, "--stats takes no value"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{dir.file(c.says ? "in.png" : "absent.png"), "-o", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = runTool(args);
        const std::string joined = c.args.front() + " " + c.args.back();
        if (c.says == nullptr) {
            // Accepted: the tool goes on to the input, which does not exist.
            EXPECT_EQ(r.status, 1) << joined << "\n" << r.err;
            EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.status, 2) << joined;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << joined << "\n" << r.err;
        }
    }
    const ToolRun help = runTool({"--help"});
    for (const char *d : {"--clear-background", "--speckle N", "0-500 (default 2)",
                          "--corner-angle N", "0.0-180.0 (default 113.6)", "--curve-tolerance N",
                          "0.00-2.00 (default 0.20)", "--stats"})
        EXPECT_NE(help.out.find(d), std::string::npos) << d;
}

// --stats prints one line per input on standard output, in input order
// whatever order they finish in; its counts are the file's.
TEST(CliOutlineOptions, StatsDescribeEachResult)
{
    ScratchDir dir;
    const std::string scene = dir.file("scene.png"), photo = dir.file("photo.jpg");
    ASSERT_TRUE(saveScene(Scene(), scene));
    ASSERT_TRUE(savePhoto(photo, 200, 150, 5));
    const ToolRun r = runTool({photo, scene, "-o", dir.file("out"), "--stats", "-j", "2",
                               "--precision", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::regex line("(.*): (\\d+) layers?, ([\\d,]+) paths?, ([\\d,]+) nodes?, SVG "
                          "([\\d.]+) (B|kB|MB)\n");
    std::vector<std::string> inputs;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line);
         it != std::sregex_iterator(); ++it) {
        inputs.push_back((*it)[1]);
        const std::string svg = contents(dir.file("out/" +
                                                  std::string(inputs.size() == 1 ? "photo" : "scene") +
                                                  ".svg"));
        EXPECT_EQ(std::stoi((*it)[2]), int(fills(svg).size()));
        const std::string paths = std::regex_replace(std::string((*it)[3]), std::regex(","), "");
        size_t moves = 0;  // a path's data starts each subpath on a line of its own
        for (size_t at = svg.find("\nM"); at != std::string::npos; at = svg.find("\nM", at + 1))
            moves++;
        EXPECT_EQ(std::stoul(paths), moves);
        const double kb = std::stod((*it)[5]) * ((*it)[6] == "kB" ? 1000.0 : (*it)[6] == "MB" ? 1e6 : 1.0);
        EXPECT_NEAR(kb, double(svg.size()), (*it)[6] == "B" ? 0.0 : 50.0);
    }
    EXPECT_EQ(inputs, (std::vector<std::string>{photo, scene})) << r.out;
    // Without the option nothing is printed.
    const ToolRun quiet = runTool({scene, "-o", dir.file("q.svg")});
    EXPECT_TRUE(quiet.out.empty()) << quiet.out;
}

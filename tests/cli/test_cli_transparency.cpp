// SPDX-License-Identifier: GPL-3.0-or-later
// Images with transparency traced as they look: fixtures on transparent
// backgrounds are traced to SVG, rendered back over black, mid grey and
// white, and compared with the input composited over the same background;
// opaque images give the same files as before translucency was traced;
// a trace that finds nothing in a visible image says so.
#include "cli_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace clitest;

namespace {

const std::string kData = QM_TEST_DATA_DIR;

}  // namespace

TEST(CliTransparency, RenderedBackOverAnyBackgroundTheTraceLooksLikeTheInput)
{
    struct Case {
        const char *name;
        double maxMeanError;  // per channel, 0..255
        int reach;            // pixels around each one that count as "nearby"
        int maxRims;          // channel values allowed outside the nearby range
    };
    // The soft shadow's faint fringe is background and the rest one flat
    // translucent layer: over white the missing fringe costs most of its
    // bound, the layer's edge may lie anywhere within the blur, and where the
    // visible crescent narrows its flat alpha is a little darker than the
    // gradient it stands for (a few dozen values; lightened halos gave
    // thousands).
    const Case cases[] = {{"disc", 3.0, 2, 0}, {"white70", 6.0, 2, 0}, {"shadow", 14.0, 8, 60}};
    const int backgrounds[] = {0, 128, 255};
    ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = kData + "/" + c.name + ".png";
        const std::string svg = dir.file(std::string(c.name) + ".svg");
        const ToolRun r = runTool({input, "-o", svg});
        ASSERT_EQ(r.status, 0) << r.err;
        for (int bg : backgrounds) {
            SCOPED_TRACE(bg);
            Picture expected;
            ASSERT_TRUE(expected.load(input, bg));
            const int w = expected.width, h = expected.height;
            const std::string png = dir.file("back.png");
            char colour[16];
            snprintf(colour, sizeof colour, "#%02x%02x%02x", bg, bg, bg);
            ASSERT_EQ(runCommand(std::string(QM_RSVG_CONVERT) + " -w " + std::to_string(w) +
                                 " -h " + std::to_string(h) + " -b '" + colour + "' -o " +
                                 shellQuote(png) + " " + shellQuote(svg)),
                      0);
            Picture rendered;
            ASSERT_TRUE(rendered.load(png, bg));
            ASSERT_EQ(rendered.width, w);
            ASSERT_EQ(rendered.height, h);
            double error = 0;
            int rims = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int k = 0; k < 3; ++k) {
                        const int got = rendered.at(x, y)[k];
                        error += std::abs(got - expected.at(x, y)[k]);
                        // A rim: lighter or darker than everything the input
                        // shows nearby, background included.
                        int lo = bg, hi = bg;
                        for (int dy = -c.reach; dy <= c.reach; ++dy)
                            for (int dx = -c.reach; dx <= c.reach; ++dx) {
                                const int v = expected.at(std::clamp(x + dx, 0, w - 1),
                                                          std::clamp(y + dy, 0, h - 1))[k];
                                lo = std::min(lo, v);
                                hi = std::max(hi, v);
                            }
                        if (got < lo - 16 || got > hi + 16)
                            ++rims;
                    }
            EXPECT_LE(rims, c.maxRims);
            EXPECT_LT(error / (double(w) * h * 3), c.maxMeanError);
        }
    }
}

TEST(CliTransparency, TranslucentLayersAreWrittenWithTheirOpacity)
{
    ScratchDir dir;
    const std::string input = kData + "/white70.png";
    ASSERT_EQ(runTool({input, "-o", dir.file("w.svg")}).status, 0);
    ASSERT_EQ(runTool({input, "-o", dir.file("c.svg"), "--contour"}).status, 0);
    std::string filled, contour;
    ASSERT_TRUE(readFile(dir.file("w.svg"), filled));
    ASSERT_TRUE(readFile(dir.file("c.svg"), contour));
    // 179 / 255 of the shape, once: no opaque copy stacked under it.
    EXPECT_NE(filled.find("<path fill=\"#ffffff\" fill-opacity=\"0.702\" stroke=\"none\""),
              std::string::npos);
    EXPECT_EQ(filled.find("<path fill=\"#ffffff\" stroke=\"none\" d=\"\r\nM"), std::string::npos);
    EXPECT_NE(contour.find("<path stroke=\"#000000\" stroke-opacity=\"0.702\" fill=\"none\""),
              std::string::npos);
}

TEST(CliTransparency, OpaqueImagesGiveTheFilesTheyAlwaysGave)
{
    // Golden files of the tool without the tracing of translucency (remade
    // only when the clustering itself changed).
    ScratchDir dir;
    for (const char *mode : {"color", "area", "line"})
        for (const char *format : {"svg", "dxf", "pdf"}) {
            const std::string name = std::string("opaque-") + mode + "." + format;
            SCOPED_TRACE(name);
            const ToolRun r = runTool({kData + "/opaque.png", "-o", dir.file(name), "--mode", mode});
            ASSERT_EQ(r.status, 0) << r.err;
            std::string got, want;
            ASSERT_TRUE(readFile(dir.file(name), got));
            ASSERT_TRUE(readFile(kData + "/golden/" + name, want));
            EXPECT_TRUE(got == want) << "differs from the golden file";
        }
}

TEST(CliTransparency, TranslucentImagesWithManyColoursGiveTheFilesTheyAlwaysGave)
{
    // Many levels of a shadow over opaque colours: layers whose ink is
    // several runs of palette entries, not one (golden files of the tool
    // before layers were read a byte a pixel).
    struct Case {
        const char *name, *mode, *colours;
    };
    const Case cases[] = {{"shadow-color-32.svg", "color", "32"},
                          {"shadow-area-20.svg", "area", "20"}};
    ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = runTool({kData + "/shadow.png", "-o", dir.file(c.name), "--mode", c.mode,
                                   "--colors", c.colours});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string got, want;
        ASSERT_TRUE(readFile(dir.file(c.name), got));
        ASSERT_TRUE(readFile(kData + "/golden/" + c.name, want));
        EXPECT_TRUE(got == want) << "differs from the golden file";
    }
}

TEST(CliTransparency, ATraceThatFindsNothingInAVisibleImageSaysSo)
{
    // Line Mode finds no edge in a flat image: grey is visible and worth a
    // line, white paper and full transparency are not.
    struct Case {
        const char *name;
        const char *colour;  // of the whole image
        bool reported;
    };
    const Case cases[] = {
        {"grey", "grey50", true}, {"white", "white", false}, {"clear", "none", false}};
    ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = dir.file(std::string(c.name) + ".png");
        const std::string output = dir.file(std::string(c.name) + ".svg");
        ASSERT_TRUE(saveFlat(input, 40, 30, c.colour));
        const ToolRun r = runTool({input, "-o", output, "--mode", "line"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(fileExists(output));
        if (c.reported) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_NE(r.err.find(input), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("no paths"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
    // A trace that finds something says nothing.
    const ToolRun r = runTool({kData + "/disc.png", "-o", dir.file("disc.svg"), "--mode", "line"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

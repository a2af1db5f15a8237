// Images with transparency traced as they look: fixtures on transparent
// backgrounds are traced to SVG, rendered back over black, mid grey and
// white, and compared with the input composited over the same background;
// opaque images give the same files as before translucency was traced;
// a trace that finds nothing in a visible image says so.
#include "cli_test_util.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace clitest;

namespace {

const std::string kData = QM_TEST_DATA_DIR;

// The PNG at path painted over the background grey level bg, as RGB bytes.
bool loadOver(const std::string &path, int bg, int &w, int &h, std::vector<int> &rgb)
{
    cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    w = cairo_image_surface_get_width(s);
    h = cairo_image_surface_get_height(s);
    cairo_surface_t *flat = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t *cr = cairo_create(flat);
    cairo_set_source_rgb(cr, bg / 255.0, bg / 255.0, bg / 255.0);
    cairo_paint(cr);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(flat);
    const unsigned char *data = cairo_image_surface_get_data(flat);
    const int stride = cairo_image_surface_get_stride(flat);
    rgb.assign(size_t(w) * h * 3, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t px = *reinterpret_cast<const uint32_t *>(data + y * stride + x * 4);
            int *d = &rgb[(size_t(y) * w + x) * 3];
            d[0] = int((px >> 16) & 0xFF);
            d[1] = int((px >> 8) & 0xFF);
            d[2] = int(px & 0xFF);
        }
    cairo_surface_destroy(flat);
    cairo_surface_destroy(s);
    return true;
}

std::string withoutCreationDate(const std::string &pdf)
{
    std::string out;
    size_t start = 0;
    while (start < pdf.size()) {
        size_t end = pdf.find('\n', start);
        end = end == std::string::npos ? pdf.size() : end + 1;
        const std::string line = pdf.substr(start, end - start);
        if (line.find("/CreationDate") == std::string::npos)
            out += line;
        start = end;
    }
    return out;
}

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
            int w = 0, h = 0;
            std::vector<int> expected;
            ASSERT_TRUE(loadOver(input, bg, w, h, expected));
            const std::string png = dir.file("back.png");
            char colour[16];
            snprintf(colour, sizeof colour, "#%02x%02x%02x", bg, bg, bg);
            ASSERT_EQ(runCommand(std::string(QM_RSVG_CONVERT) + " -w " + std::to_string(w) +
                                 " -h " + std::to_string(h) + " -b '" + colour + "' -o " +
                                 shellQuote(png) + " " + shellQuote(svg)),
                      0);
            int rw = 0, rh = 0;
            std::vector<int> rendered;
            ASSERT_TRUE(loadOver(png, bg, rw, rh, rendered));
            ASSERT_EQ(rw, w);
            ASSERT_EQ(rh, h);
            double error = 0;
            int rims = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int k = 0; k < 3; ++k) {
                        const int got = rendered[(size_t(y) * w + x) * 3 + k];
                        error += std::abs(got - expected[(size_t(y) * w + x) * 3 + k]);
                        // A rim: lighter or darker than everything the input
                        // shows nearby, background included.
                        int lo = bg, hi = bg;
                        for (int dy = -c.reach; dy <= c.reach; ++dy)
                            for (int dx = -c.reach; dx <= c.reach; ++dx) {
                                const int nx = std::clamp(x + dx, 0, w - 1);
                                const int ny = std::clamp(y + dy, 0, h - 1);
                                const int v = expected[(size_t(ny) * w + nx) * 3 + k];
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
            if (std::string(format) == "pdf") {
                got = withoutCreationDate(got);
                want = withoutCreationDate(want);
            }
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

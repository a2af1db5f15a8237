// SPDX-License-Identifier: GPL-3.0-or-later
// What real traces become in the files: the DXF's polylines follow the
// SVG's paths of the same trace (centre lines of a framed drawing, a photo
// in colour and in contour lines), on one layer per colour; the SVG with
// --precision carries decimals, one line per command and no empty element.
#include "cli_test_util.h"
#include "tests/support/vector_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

using namespace clitest;
using qmtest::compareOutlines;
using qmtest::DxfDrawing;
using qmtest::OutlineComparison;
using qmtest::readDxf;
using qmtest::SvgSubpath;
using qmtest::svgSubpaths;

namespace {

const std::string kData = QM_TEST_DATA_DIR;

// The SVG's fill and stroke colours, as "#rrggbb".
std::set<std::string> svgColours(const std::string &svg)
{
    std::set<std::string> out;
    for (const char *attribute : {"fill=\"#", "stroke=\"#"}) {
        size_t at = 0;
        while ((at = svg.find(attribute, at)) != std::string::npos) {
            at += strlen(attribute) - 1;
            out.insert(svg.substr(at, 7));
        }
    }
    return out;
}

struct TraceCase {
    const char *name;
    std::string input;
    std::vector<std::string> options;
    int width, height;
};

// Traces the input to SVG (three decimals) and to DXF and holds the two
// side by side; the DXF must also stay within the picture.
void expectDxfFollowsSvg(const TraceCase &c, const ScratchDir &dir, DxfDrawing &dxf,
                         std::string &svgText)
{
    const std::string svg = dir.file(std::string(c.name) + ".svg");
    const std::string dxfPath = dir.file(std::string(c.name) + ".dxf");
    std::vector<std::string> args = {c.input, "-o", svg, "--precision", "3"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolRun r = runTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    args = {c.input, "-o", dxfPath};
    args.insert(args.end(), c.options.begin(), c.options.end());
    r = runTool(args);
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<SvgSubpath> subpaths;
    std::string why, log;
    ASSERT_TRUE(readFile(svg, svgText));
    ASSERT_TRUE(svgSubpaths(svgText, subpaths, why)) << why;
    ASSERT_TRUE(readDxf(QM_SYSTEM_PYTHON, dxfPath, dxf, log)) << log.substr(0, 2000);
    EXPECT_EQ(dxf.auditErrors, 0);
    ASSERT_FALSE(dxf.polylines.empty());

    const OutlineComparison cmp = compareOutlines(subpaths, dxf, c.height, 0.001);
    EXPECT_EQ(cmp.polylines, cmp.subpaths);
    // Arcs within 0.05 of the cubics, the rest rounding and flattening.
    EXPECT_LT(cmp.worstDistance, 0.1) << cmp.firstProblem;
    EXPECT_EQ(cmp.endsWithoutVertex, 0u) << cmp.firstProblem;
    EXPECT_EQ(cmp.duplicateVertices, 0u);
    EXPECT_EQ(cmp.flatBulges, 0u);
    EXPECT_GT(cmp.ends, 10u);

    // Nothing bows out of the picture (the frame's edges once did by tens
    // of units).
    for (const auto &pl : dxf.polylines)
        for (const qmtest::Pt &p : pl.outline) {
            ASSERT_TRUE(p.x > -1 && p.x < c.width + 1 && p.y > -1 && p.y < c.height + 1)
                << "(" << p.x << ", " << p.y << ") on layer " << pl.layer;
        }
    // Every polyline on a layer of the table, colour BYLAYER; no layer BYBLOCK.
    for (const auto &pl : dxf.polylines) {
        EXPECT_EQ(pl.color, 256) << pl.layer;
        ASSERT_EQ(dxf.layerColors.count(pl.layer), 1u) << pl.layer;
    }
    for (const auto &layer : dxf.layerColors)
        EXPECT_TRUE(layer.second >= 1 && layer.second <= 255) << layer.first << " " << layer.second;
}

TEST(CliExport, DxfFollowsTheSvgOnCentreLinesOfAFramedDrawing)
{
    ScratchDir dir;
    ASSERT_TRUE(saveFramedDrawing(dir.file("framed.png")));
    for (const bool skeleton : {false, true}) {
        TraceCase c{skeleton ? "skeleton" : "edges", dir.file("framed.png"),
                    {"--mode", "line", "--centerlines"}, 320, 240};
        if (skeleton)
            c.options.push_back("--skeleton");
        SCOPED_TRACE(c.name);
        DxfDrawing dxf;
        std::string svg;
        expectDxfFollowsSvg(c, dir, dxf, svg);
        // Black lines on the foreground colour's layer.
        EXPECT_EQ(dxf.layerColors["QM_000000"], 7);
    }
}

TEST(CliExport, DxfFollowsTheSvgOnAPhotoInColourAndInContours)
{
    ScratchDir dir;
    ASSERT_TRUE(savePhoto(dir.file("photo.jpg"), 240, 160, 5));
    struct Case {
        const char *name;
        std::vector<std::string> options;
    };
    for (const Case &k : {Case{"colour", {"--colors", "6"}},
                          Case{"contour", {"--colors", "6", "--contour"}}}) {
        SCOPED_TRACE(k.name);
        const TraceCase c{k.name, dir.file("photo.jpg"), k.options, 240, 160};
        DxfDrawing dxf;
        std::string svg;
        expectDxfFollowsSvg(c, dir, dxf, svg);
        // One layer per colour of the trace, named after it, whether the SVG
        // fills the layers in their colours or outlines them in black.
        std::set<std::string> layers;
        for (const auto &pl : dxf.polylines)
            layers.insert(pl.layer);
        EXPECT_GE(layers.size(), 3u);
        size_t ours = 0;
        for (const auto &l : dxf.layerColors)
            ours += l.first.rfind("QM_", 0) == 0;
        EXPECT_EQ(ours, layers.size()) << "a layer in the table with nothing on it";
        if (std::string(k.name) == "colour") {
            std::set<std::string> fromSvg;
            for (const std::string &colour : svgColours(svg)) {
                std::string name = "QM_" + colour.substr(1);
                for (char &ch : name)
                    ch = char(toupper(static_cast<unsigned char>(ch)));
                fromSvg.insert(name);
            }
            EXPECT_EQ(layers, fromSvg);
        }
    }
}

// The number after each coordinate's decimal point, or -1 when it has none.
std::vector<std::string> coordinates(const std::string &svg)
{
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = svg.find(" d=\"", at)) != std::string::npos) {
        const size_t end = svg.find('"', at + 4);
        std::string token;
        for (size_t i = at + 4; i <= end; ++i) {
            const char ch = svg[i];
            if ((ch >= '0' && ch <= '9') || ch == '.' || ch == '-') {
                token += ch;
            } else if (!token.empty()) {
                out.push_back(token);
                token.clear();
            }
        }
        at = end;
    }
    return out;
}

TEST(CliExport, PrecisionWritesDecimalsOneLinePerCommandAndNoEmptyElement)
{
    ScratchDir dir;
    const std::string input = kData + "/opaque.png";
    std::string golden, zero;
    ASSERT_EQ(runTool({input, "-o", dir.file("p0.svg"), "--precision", "0"}).status, 0);
    ASSERT_TRUE(readFile(dir.file("p0.svg"), zero));
    ASSERT_TRUE(readFile(kData + "/golden/opaque-color.svg", golden));
    EXPECT_TRUE(zero == golden) << "--precision 0 writes what the tool always wrote";

    std::vector<std::vector<std::string>> coords(4);
    std::string texts[4];
    texts[0] = zero;
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const std::string out = dir.file("p" + std::to_string(n) + ".svg");
        const ToolRun r = runTool({input, "-o", out, "--precision", std::to_string(n)});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(readFile(out, texts[n]));
        const std::string &svg = texts[n];
        EXPECT_EQ(svg.find("\r\n\r\n"), std::string::npos) << "a blank line";
        EXPECT_EQ(svg.find("d=\"\r\n\"/>"), std::string::npos) << "an empty path element";
        EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" standalone=\"no\"?>\r\n<!DOCTYPE", 0), 0u);
        // One command per line.
        for (const char *command : {"\r\nM", "\r\nL", "\r\nC", "\r\nZ\r\n"})
            EXPECT_NE(svg.find(command), std::string::npos) << command;
        coords[n] = coordinates(svg);
        size_t withAllDecimals = 0;
        for (const std::string &c : coords[n]) {
            const size_t dot = c.find('.');
            const size_t decimals = dot == std::string::npos ? 0 : c.size() - dot - 1;
            EXPECT_LE(decimals, size_t(n)) << c;
            EXPECT_TRUE(dot == std::string::npos || c.back() != '0') << c << ": a trailing zero";
            withAllDecimals += decimals == size_t(n);
        }
        EXPECT_GT(withAllDecimals, coords[n].size() / 4);
        // The same picture with or without the decimals: rsvg reads it.
        std::string log;
        EXPECT_EQ(runCommand(std::string(QM_RSVG_CONVERT) + " -o " +
                                 shellQuote(dir.file("p" + std::to_string(n) + ".png")) + " " +
                                 shellQuote(out) + " 2>&1",
                             &log),
                  0)
            << log;
    }
    // Each coordinate is the finer one rounded: within half a step of it.
    coords[0] = coordinates(zero);
    for (int n = 0; n < 3; ++n) {
        ASSERT_EQ(coords[n].size(), coords[3].size()) << n;
        const double step = std::pow(10.0, -n);
        for (size_t i = 0; i < coords[3].size(); ++i)
            ASSERT_LE(std::fabs(atof(coords[n][i].c_str()) - atof(coords[3][i].c_str())),
                      step / 2 + 0.0005 + 1e-9)
                << n << ": " << coords[n][i] << " against " << coords[3][i];
    }
}

TEST(CliExport, FewColoursGiveOneElementPerColourAtEveryPrecision)
{
    // One translucent white shape traced to 8 colours: the palette holds
    // the one colour once, so there is one element and no empty one (the
    // writer's handling of empty layers is held by the writer tests).
    ScratchDir dir;
    const std::string input = kData + "/white70.png";
    std::string zero, two;
    ASSERT_EQ(runTool({input, "-o", dir.file("0.svg")}).status, 0);
    ASSERT_EQ(runTool({input, "-o", dir.file("2.svg"), "--precision", "2"}).status, 0);
    ASSERT_TRUE(readFile(dir.file("0.svg"), zero));
    ASSERT_TRUE(readFile(dir.file("2.svg"), two));
    const auto count = [](const std::string &s, const std::string &what) {
        size_t n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
            ++n;
        return n;
    };
    for (const std::string *svg : {&zero, &two}) {
        EXPECT_EQ(count(*svg, "<path"), 1u);
        EXPECT_EQ(count(*svg, "d=\"\r\n\"/>"), 0u);
    }
}

}  // namespace

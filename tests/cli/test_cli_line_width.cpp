// SPDX-License-Identifier: GPL-3.0-or-later
// Centre lines drawn at the width of the pen: every format carries it and
// real readers show it; with --hairline the files are the ones the tool
// wrote before pen widths existed (golden files of that revision).
#include "cli_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

using namespace clitest;

namespace {

const std::string kData = QM_TEST_DATA_DIR;
const std::string kDrawing = kData + "/drawing.png";  // 160 x 120, strokes 1 to 5 wide, a dot

int darkPixels(const qmtest::Picture &pic)
{
    int n = 0;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x)
            n += pic.at(x, y)[0] < 128;
    return n;
}

TEST(CliLineWidth, HairlineCentreLinesAreWhatTheyWere)
{
    ScratchDir dir;
    for (const char *branch : {"edges", "skeleton"})
        for (const char *format : {"svg", "dxf", "pdf"}) {
            const std::string name = std::string("drawing-centre-") + branch + "." + format;
            SCOPED_TRACE(name);
            std::vector<std::string> args = {kDrawing, "-o", dir.file(name), "--mode", "line",
                                             "--centerlines", "--hairline"};
            if (std::string(branch) == "skeleton")
                args.push_back("--skeleton");
            const ToolRun r = runTool(args);
            ASSERT_EQ(r.status, 0) << r.err;
            std::string got, want;
            ASSERT_TRUE(readFile(dir.file(name), got));
            ASSERT_TRUE(readFile(kData + "/golden/" + name, want));
            EXPECT_TRUE(got == want) << "differs from the golden file";
        }
}

TEST(CliLineWidth, CentreLinesCarryThePenWidthInEveryFormat)
{
    ScratchDir dir;
    for (const char *format : {"svg", "dxf", "pdf"})
        for (const bool hairline : {false, true}) {
            std::vector<std::string> args = {kDrawing, "-o",
                                             dir.file(std::string(hairline ? "thin." : "wide.") +
                                                      format),
                                             "--mode", "line", "--skeleton", "--centerlines",
                                             "--format", format};
            if (hairline)
                args.push_back("--hairline");
            const ToolRun r = runTool(args);
            ASSERT_EQ(r.status, 0) << r.err;
        }

    // SVG: widths from the thinnest stroke's to the widest's, round ends;
    // the dot is one filled element.
    std::string svg;
    ASSERT_TRUE(readFile(dir.file("wide.svg"), svg));
    std::set<double> widths;
    size_t elements = 0, filled = 0;
    for (size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) {
        const std::string tag = svg.substr(at, svg.find(" d=", at) - at);
        if (tag.rfind("<path fill=\"#000000\" stroke=\"none\"", 0) == 0) {
            ++filled;
            continue;
        }
        ++elements;
        const size_t w = tag.find("stroke-width=\"");
        ASSERT_NE(w, std::string::npos) << tag;
        widths.insert(std::stod(tag.substr(w + 14)));
        EXPECT_NE(tag.find("stroke-linecap=\"round\""), std::string::npos) << tag;
        EXPECT_NE(tag.find("stroke-linejoin=\"round\""), std::string::npos) << tag;
    }
    ASSERT_GE(elements, 2u);
    EXPECT_EQ(filled, 1u);
    EXPECT_LE(*widths.begin(), 2.5);
    EXPECT_GE(*widths.rbegin(), 4.5);
    EXPECT_LE(*widths.rbegin(), 9.0);  // a short piece between two crossings of the 5-wide curve

    // Rendered, the wide lines cover about as much as the drawing's ink;
    // hairlines far less. The PDF shows what the SVG shows.
    qmtest::Picture drawing, wide, thin, widePdf;
    ASSERT_TRUE(drawing.load(kDrawing));
    std::string log;
    for (const char *name : {"wide", "thin"}) {
        ASSERT_EQ(runCommand(std::string(QM_RSVG_CONVERT) + " -w 160 -h 120 -o " +
                                 shellQuote(dir.file(std::string(name) + "-svg.png")) + " " +
                                 shellQuote(dir.file(std::string(name) + ".svg")) + " 2>&1",
                             &log),
                  0)
            << log;
    }
    ASSERT_EQ(runCommand(std::string(QM_PDFTOPPM) + " -r 72 -png -singlefile " +
                             shellQuote(dir.file("wide.pdf")) + " " +
                             shellQuote(dir.file("wide-pdf")) + " 2>&1",
                         &log),
              0)
        << log;
    ASSERT_TRUE(wide.load(dir.file("wide-svg.png")));
    ASSERT_TRUE(thin.load(dir.file("thin-svg.png")));
    ASSERT_TRUE(widePdf.load(dir.file("wide-pdf.png")));
    const int ink = darkPixels(drawing);
    EXPECT_NEAR(darkPixels(wide), ink, ink * 0.25);
    EXPECT_LT(darkPixels(thin), ink * 0.6);
    EXPECT_NEAR(darkPixels(widePdf), darkPixels(wide), darkPixels(wide) * 0.05);

    // DXF through ezdxf: every centre line with its width, the same at
    // start and end, the widest near the widest stroke's; the dot's outline
    // and every line without widths have none.
    for (const char *name : {"wide", "thin"}) {
        std::string out;
        ASSERT_EQ(runCommand(std::string(QM_SYSTEM_PYTHON) +
                                 " -c 'import sys, ezdxf\n"
                                 "d = ezdxf.readfile(sys.argv[1])\n"
                                 "print(len(d.audit().errors))\n"
                                 "for p in d.modelspace().query(\"POLYLINE\"):\n"
                                 "    print(p.dxf.default_start_width, p.dxf.default_end_width)' " +
                                 shellQuote(dir.file(std::string(name) + ".dxf")) + " 2>&1",
                             &out),
                  0)
            << out;
        std::istringstream lines(out);
        int errors = -1;
        lines >> errors;
        EXPECT_EQ(errors, 0) << name;
        double start = 0, end = 0, widest = 0;
        int polylines = 0, without = 0;
        while (lines >> start >> end) {
            ++polylines;
            EXPECT_EQ(start, end);
            EXPECT_TRUE(start == 0.0 || start >= 1.0) << start;
            without += start == 0.0;
            widest = std::max(widest, start);
        }
        EXPECT_GE(polylines, 2) << name;
        EXPECT_EQ(without, std::string(name) == "thin" ? polylines : 1) << name;
        if (std::string(name) == "wide")
            EXPECT_NEAR(widest, *widths.rbegin(), 0.01);
    }
}

}  // namespace

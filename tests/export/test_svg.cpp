// SPDX-License-Identifier: GPL-3.0-or-later
// SVG writer: the exact bytes of the header and path pieces, rounding,
// layer order, the contour and open-path cases, and the precision.
#include "export/OutputSVG.h"
#include "export_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace qmtest;

namespace {

// Writes at the writer's default precision. The checks are EXPECT, not ASSERT, because a fatal
// gtest assertion needs a function that returns void; after a failure the caller goes on with
// whatever was read. Repeated calls reuse out.svg, so the bytes are read back before the next call
// replaces them.
std::string writeSvg(const ScratchDir &dir, const std::vector<TraceResult> &result, int w = 40,
                     int h = 30)
{
    const std::string path = dir.file("out.svg");
    std::string bytes;
    EXPECT_TRUE(exportSVGImp(path, result, w, h));
    EXPECT_TRUE(readFile(path, bytes));
    return bytes;
}

// The file as lines, CR LF removed.
std::vector<std::string> lines(const std::string &bytes)
{
    std::vector<std::string> out;
    size_t start = 0;
    // A CR LF at the very end adds no empty last line, because start then equals the size. Two in
    // a row do give an empty line: "a", CR LF, CR LF, "b" splits into "a", "", "b".
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos)
            end = bytes.size();
        out.push_back(bytes.substr(start, end - start));
        // For a last piece without CR LF this lands past the size, which ends the loop.
        start = end + 2;
    }
    return out;
}

// The non-empty lines after the six header lines.
std::vector<std::string> bodyLines(const std::string &bytes)
{
    // Blank lines are not counted, so skipping six works whether or not the header lines have
    // blank lines between them. The first line returned is then the first path element.
    std::vector<std::string> out;
    int seen = 0;
    for (const std::string &l : lines(bytes)) {
        if (l.empty())
            continue;
        if (++seen > 6)
            out.push_back(l);
    }
    return out;
}

TEST(SvgWriter, OrangeSquareIsWrittenByteForByte)
{
    ScratchDir dir;
    const std::string bytes = writeSvg(dir, {layer(255, 128, 0, {rectPath(0, 0, 10, 10)})}, 640, 480);
    // At the default precision a blank line follows each line except the one that opens the path
    // data, which ends in a single CR LF. The square's last line returns to 0 0 and Z still
    // follows. The colour 255, 128, 0 becomes ff8000.
    const std::string want =
        "<?xml version=\"1.0\" standalone=\"no\"?>\r\n\r\n"
        "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 20010904//EN\"\r\n\r\n"
        " \"http://www.w3.org/TR/2001/REC-SVG-20010904/DTD/svg10.dtd\">\r\n\r\n"
        "<svg version=\"1.0\" xmlns=\"http://www.w3.org/2000/svg\"\r\n\r\n"
        " width=\"640.000000pt\" height=\"480.000000pt\" viewBox=\"0 0 640.000000 480.000000\"\r\n\r\n"
        " preserveAspectRatio=\"xMidYMid meet\">\r\n\r\n"
        "<path fill=\"#ff8000\" stroke=\"none\" d=\"\r\n"
        "M0 0\r\n\r\n"
        "L10 0\r\n\r\n"
        "L10 10\r\n\r\n"
        "L0 10\r\n\r\n"
        "L0 0\r\n\r\n"
        "Z\r\n\r\n"
        "\"/>\r\n\r\n"
        "</svg>\r\n\r\n";
    EXPECT_EQ(bytes, want);
}

TEST(SvgWriter, CoordinatesRoundHalfUp)
{
    struct Case {
        float in;
        long out;
    };
    // Halves go towards plus infinity, not away from zero: 2.5 gives 3, but -2.5 gives floor(-2.0)
    // = -2. Just past the half, -0.51 gives floor(-0.01) = -1.
    const Case cases[] = {{2.5f, 3},   {-2.5f, -2},  {3.49f, 3},       {-0.5f, 0},
                          {-0.51f, -1}, {0.0f, 0},   {-3.49f, -3},     {1999.5f, 2000},
                          {7.0f, 7},   {-7.75f, -8}, {100000.5f, 100001}};
    ScratchDir dir;
    for (const Case &c : cases) {
        // The value and its negative go in as x and y of one lone move, so each row tests both
        // signs. The path element is body[0] and the move is body[1].
        const std::string bytes =
            writeSvg(dir, {layer(0, 0, 0, {makePath({moveTo(c.in, -c.in)}, true)})});
        const std::vector<std::string> body = bodyLines(bytes);
        ASSERT_GE(body.size(), 2u);
        long x = 12345, y = 12345;
        ASSERT_EQ(sscanf(body[1].c_str(), "M%ld %ld", &x, &y), 2) << body[1];
        EXPECT_EQ(x, c.out) << "x = " << c.in;
        // floor(-v + 0.5) is the half-up rounding of -v.
        const double negated = -double(c.in);
        // This cannot be written as -c.out, since rounding half up is not symmetric: for 2.5, x is
        // 3 while y is floor(-2.0) = -2.
        EXPECT_EQ(y, long(std::floor(negated + 0.5))) << "y = " << -c.in;
    }
}

// SVG paints later elements over earlier ones, so the first layer, which belongs on top, has to
// come last in the file.
TEST(SvgWriter, LayersAreWrittenLastFirstWithTheirPaintAttributes)
{
    ScratchDir dir;
    const std::string bytes = writeSvg(
        dir, {layer(1, 2, 3, {rectPath(0, 0, 5, 5)}),                        // on top
              layer(200, 100, 50, {rectPath(0, 0, 9, 9)}, true),             // contour
              layer(255, 255, 254, {makePath({moveTo(1, 1), lineTo(4, 4)}, true)})});
    const std::vector<std::string> body = bodyLines(bytes);
    std::vector<std::string> starts;
    for (const std::string &l : body)
        if (l.rfind("<path", 0) == 0)
            starts.push_back(l);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0], "<path fill=\"#fffffe\" stroke=\"none\" d=\"");
    // A contour layer is a black stroke whatever its own colour.
    EXPECT_EQ(starts[1], "<path stroke=\"#000000\" fill=\"none\" d=\"");
    EXPECT_EQ(starts[2], "<path fill=\"#010203\" stroke=\"none\" d=\"");
}

TEST(SvgWriter, OpenPathsHaveNoClosePathAndEveryCurveTypeIsWritten)
{
    ScratchDir dir;
    TracePath odd = makePath({moveTo(0, 0), lineTo(1, 1)});
    // The nines appear nowhere else in this result, so a C9 or L9 line would show that the unknown
    // type was drawn.
    odd.curves.push_back(cubic(9, 9, 9, 9, 9, 9));
    odd.curves.back().type = 7;  // unknown types write nothing
    const std::string bytes = writeSvg(
        dir, {layer(0, 0, 0,
                    {makePath({moveTo(1, 2), corner(3, 4, 5, 6), cubic(7, 8, 9, 10, 11, 12)}, true),
                     odd},
                    true)});
    // Both paths of the layer share one element. The open one ends without Z, so M0 0 follows its
    // curve directly; the second path is closed and gets its Z.
    const std::vector<std::string> want = {"<path stroke=\"#000000\" fill=\"none\" d=\"",
                                           "M1 2",
                                           "L3 4",
                                           "L5 6",
                                           "C7 8 9 10 11 12",
                                           "M0 0",
                                           "L1 1",  // a corner on its end point: one step
                                           "Z",
                                           "\"/>",
                                           "</svg>"};
    EXPECT_EQ(bodyLines(bytes), want);
}

// Uses a file name other than writeSvg's, so a test can call both in one directory.
std::string writeSvgAt(const ScratchDir &dir, const std::vector<TraceResult> &result, int precision)
{
    const std::string path = dir.file("p.svg");
    std::string bytes;
    EXPECT_TRUE(exportSVGImp(path, result, 40, 30, precision));
    EXPECT_TRUE(readFile(path, bytes));
    return bytes;
}

TEST(SvgWriter, PrecisionOneToThreeWritesThatManyDecimalsAtMost)
{
    struct Case {
        float in;
        int precision;
        const char *out;
    };
    // The precision is an upper limit: trailing zeros are dropped, and a value that rounds to zero
    // loses its minus sign, so -0.04 at 1 is "0". Rounding can carry into the whole part, as 0.996
    // at 2 gives "1". Halves differ from precision 0: -7.75 at 1 is -7.8, where rounding half up
    // would give floor(-77.5 + 0.5) = -77, that is -7.7.
    const Case cases[] = {
        {2.5f, 1, "2.5"},        {2.5f, 3, "2.5"},        {3.0f, 2, "3"},
        {-0.0001f, 3, "0"},      {-0.04f, 1, "0"},        {-0.06f, 1, "-0.1"},
        {3.14159f, 2, "3.14"},   {3.14159f, 3, "3.142"},  {0.996f, 2, "1"},
        {1999.96f, 1, "2000"},   {-7.75f, 1, "-7.8"},     {100000.25f, 2, "100000.25"},
        {12.1f, 3, "12.1"},      {0.001f, 3, "0.001"},    {0.0004f, 3, "0"},
    };
    ScratchDir dir;
    for (const Case &c : cases) {
        const std::string bytes =
            writeSvgAt(dir, {layer(0, 0, 0, {makePath({moveTo(c.in, 1)}, true)})}, c.precision);
        // The line break before M and the " 1" after the number pin down the whole number, so
        // "3.00" would not pass for "3".
        const std::string want = std::string("\r\nM") + c.out + " 1\r\n";
        EXPECT_NE(bytes.find(want), std::string::npos)
            << c.in << " at " << c.precision << ": " << bytes.substr(bytes.find("d=\""), 40);
    }
    // Out of range asks are held to 0..3.
    const std::vector<TraceResult> point = {layer(0, 0, 0, {makePath({moveTo(1.23456f, 1)}, true)})};
    // 9 is held to 3, which turns 1.23456 into 1.235; -1 is held to 0.
    EXPECT_NE(writeSvgAt(dir, point, 9).find("M1.235 1\r\n"), std::string::npos);
    EXPECT_EQ(writeSvgAt(dir, point, -1), writeSvgAt(dir, point, 0));
}

TEST(SvgWriter, PrecisionAboveZeroWritesOneLinePerPieceAndNoEmptyLayer)
{
    ScratchDir dir;
    const std::string bytes = writeSvgAt(
        dir,
        {layer(255, 128, 0, {rectPath(0.25f, 0, 10, 10.5f)}), layer(1, 2, 3, {}),
         layer(9, 9, 9, {makePath({moveTo(1, 1)})}, true), layer(4, 5, 6, {TracePath()})},
        2);
    // Above precision 0 each line ends in one CR LF with no blank line after it, in the header
    // too.
    const std::string want =
        "<?xml version=\"1.0\" standalone=\"no\"?>\r\n"
        "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 20010904//EN\"\r\n"
        " \"http://www.w3.org/TR/2001/REC-SVG-20010904/DTD/svg10.dtd\">\r\n"
        "<svg version=\"1.0\" xmlns=\"http://www.w3.org/2000/svg\"\r\n"
        " width=\"40.000000pt\" height=\"30.000000pt\" viewBox=\"0 0 40.000000 30.000000\"\r\n"
        " preserveAspectRatio=\"xMidYMid meet\">\r\n"
        // The contour layer's lone move is a drawing command; the layers
        // without paths or without commands write nothing.
        "<path stroke=\"#000000\" fill=\"none\" d=\"\r\n"
        "M1 1\r\n"
        "Z\r\n"
        "\"/>\r\n"
        "<path fill=\"#ff8000\" stroke=\"none\" d=\"\r\n"
        "M0.25 0\r\n"
        "L10 0\r\n"
        "L10 10.5\r\n"
        "L0.25 10.5\r\n"
        "L0.25 0\r\n"
        "Z\r\n"
        "\"/>\r\n"
        "</svg>\r\n";
    EXPECT_EQ(bytes, want);
    // The same result at 0: every element, the blank lines, whole pixels.
    const std::string zero = writeSvgAt(
        dir,
        {layer(255, 128, 0, {rectPath(0.25f, 0, 10, 10.5f)}), layer(1, 2, 3, {}),
         layer(9, 9, 9, {makePath({moveTo(1, 1)})}, true), layer(4, 5, 6, {TracePath()})},
        0);
    // (A path without commands still closes there.)
    EXPECT_NE(zero.find("<path fill=\"#040506\" stroke=\"none\" d=\"\r\nZ\r\n\r\n\"/>\r\n\r\n"),
              std::string::npos);
    // A layer without paths still gets its element at precision 0, with empty path data.
    EXPECT_NE(zero.find("<path fill=\"#010203\" stroke=\"none\" d=\"\r\n\"/>\r\n\r\n"),
              std::string::npos);
    // Whole-pixel rounding of the same rectangle: 0.25 becomes 0 and 10.5 becomes 11.
    EXPECT_NE(zero.find("\r\nM0 0\r\n\r\nL10 0\r\n\r\nL10 11\r\n\r\n"), std::string::npos);
    // Ties the default precision to 0, since writeSvg passes none.
    EXPECT_EQ(zero, writeSvg(dir, {layer(255, 128, 0, {rectPath(0.25f, 0, 10, 10.5f)}),
                                   layer(1, 2, 3, {}),
                                   layer(9, 9, 9, {makePath({moveTo(1, 1)})}, true),
                                   layer(4, 5, 6, {TracePath()})}));
}

TEST(SvgWriter, ZeroSizeStillWritesAHeader)
{
    ScratchDir dir;
    // The rectangle keeps the result from being empty, so the zero size is the one unusual input.
    // writeSvg itself checks that the export reports success.
    const std::string bytes = writeSvg(dir, {layer(0, 0, 0, {rectPath(0, 0, 1, 1)})}, 0, 0);
    EXPECT_NE(bytes.find(" width=\"0.000000pt\" height=\"0.000000pt\" viewBox=\"0 0 0.000000 "
                         "0.000000\"\r\n"),
              std::string::npos);
}

TEST(SvgWriter, EmitterWithoutAnOpenFileWritesNothingAndReportsFailure)
{
    ScratchDir dir;
    OutputSVG svg;
    // The directory "missing" does not exist, so the open fails. The calls after it must still be
    // harmless, and endsvg has to report the failure to a caller that ignored this first result.
    EXPECT_FALSE(svg.outputsvg(dir.file("missing/x.svg")));
    svg.beginsvg(1, 1);
    svg.moveto({1, 1});
    EXPECT_FALSE(svg.endsvg());
    // Shows that neither the file nor its missing directory was created.
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Paths holding NaN or infinite coordinates (a result no tracer of ours
// makes, but one the writers must not turn into "nan" in a file): each
// writer leaves such a path out whole and writes the rest exactly as it
// would without it.
#include "export/WriteResults.h"
#include "export_test_util.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>

using namespace qmtest;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// One non-finite value in each place a command can hold one.
std::vector<TracePath> brokenPaths()
{
    return {
        makePath({moveTo(kNaN, 3)}),
        makePath({moveTo(1, 1), corner(4, -kInf, 5, 5)}),
        makePath({moveTo(1, 1), corner(4, 4, kNaN, 5)}, true),
        makePath({moveTo(1, 1), cubic(kInf, 2, 3, 4, 5, 6)}),
        makePath({moveTo(1, 1), cubic(1, 2, 3, kNaN, 5, 6)}, true),
        makePath({moveTo(1, 1), cubic(1, 2, 3, 4, 5, -kInf), lineTo(2, 2)}),
    };
}

// Two layers of finite paths, a contour layer and a translucent one among
// them; with `broken`, every broken path slipped in between them.
TraceResults layers(bool broken)
{
    std::vector<TracePath> filled = {rectPath(2, 2, 12, 12),
                                     makePath({moveTo(3, 20), cubic(5, 28, 15, 28, 19, 20)})};
    std::vector<TracePath> contour = {makePath({moveTo(22, 30), corner(26, 18, 31, 30)}, true)};
    if (broken) {
        const std::vector<TracePath> b = brokenPaths();
        filled.insert(filled.begin() + 1, b.begin(), b.end());
        contour.insert(contour.begin(), b.begin(), b.end());
    }
    TraceResults result = {layer(255, 128, 0, filled), layer(0, 0, 0, contour, true)};
    result[0].color.a = 128;
    return result;
}

TEST(ExportNonFinite, BrokenPathsAreLeftOutAndTheRestIsUnchanged)
{
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (ExportFormat format : {ExportFormat::SVG, ExportFormat::DXF, ExportFormat::PDF}) {
        const std::string ext = exportFormatExtension(format);
        SCOPED_TRACE(ext);
        const std::string clean = dir.file("clean." + ext), broken = dir.file("broken." + ext);
        ASSERT_TRUE(writeResults(format, clean, layers(false), 32, 32));
        ASSERT_TRUE(writeResults(format, broken, layers(true), 32, 32));
        std::string want, got;
        ASSERT_TRUE(readFile(clean, want));
        ASSERT_TRUE(readFile(broken, got));
        EXPECT_TRUE(want == got) << "the broken paths left a trace in the file";
    }
}

// A result of broken paths only still makes a whole file, with the layers
// and no path data.
TEST(ExportNonFinite, OnlyBrokenPathsGiveAnEmptyPicture)
{
    ScratchDir dir;
    const TraceResults broken = {layer(10, 20, 30, brokenPaths())};
    const TraceResults empty = {layer(10, 20, 30, {})};
    for (ExportFormat format : {ExportFormat::SVG, ExportFormat::DXF, ExportFormat::PDF}) {
        const std::string ext = exportFormatExtension(format);
        SCOPED_TRACE(ext);
        ASSERT_TRUE(writeResults(format, dir.file("a." + ext), broken, 16, 16));
        ASSERT_TRUE(writeResults(format, dir.file("b." + ext), empty, 16, 16));
        std::string a, b;
        ASSERT_TRUE(readFile(dir.file("a." + ext), a));
        ASSERT_TRUE(readFile(dir.file("b." + ext), b));
        EXPECT_TRUE(a == b);
    }
}


// The ends of the float range: the SVG writer's whole-pixel rounding holds
// them at the ends of its integer range, the DXF writer prints every digit,
// and neither writes anything but a number.
TEST(ExportNonFinite, LargestFloatsAreWrittenAsNumbers)
{
    ScratchDir dir;
    const float big = FLT_MAX;
    const TraceResults result = {layer(40, 40, 40,
                                       {makePath({moveTo(big, -big), corner(-big, big, 9.3e18f, -9.3e18f),
                                                  cubic(1e30f, -1e30f, FLT_TRUE_MIN, 2.0f, 3.0f, 4.0f)})})};
    std::string svg, dxf;
    ASSERT_TRUE(writeResults(ExportFormat::SVG, dir.file("big.svg"), result, 8, 8));
    ASSERT_TRUE(readFile(dir.file("big.svg"), svg));
    EXPECT_NE(svg.find("M9223372036854775807 -9223372036854775808"), std::string::npos) << svg;
    EXPECT_NE(svg.find("L-9223372036854775808 9223372036854775807"), std::string::npos) << svg;
    EXPECT_NE(svg.find("C9223372036854775807 -9223372036854775808 0 2 3 4"), std::string::npos)
        << svg;

    ASSERT_TRUE(writeResults(ExportFormat::DXF, dir.file("big.dxf"), result, 8, 8));
    ASSERT_TRUE(readFile(dir.file("big.dxf"), dxf));
    // 3.4e38 in fixed notation: 39 digits, then the decimals.
    EXPECT_NE(dxf.find("340282346638528859811704183484516925440.000000"), std::string::npos);
    for (const char *word : {"nan", "inf", "NAN", "INF"}) {
        EXPECT_EQ(svg.find(word), std::string::npos) << word;
        EXPECT_EQ(dxf.find(word), std::string::npos) << word;
    }
}


// Points far beyond a page of absurd height, as two contour layers: cairo,
// which holds coordinates below 2^23, once failed the whole file on the
// first layer and spun for minutes on both.
TraceResults farLayers()
{
    const float far = 9.22337e18f;
    TracePath first = makePath({moveTo(FLT_TRUE_MIN, 855.5f), moveTo(-3.15905e-12f, -3.35059e37f),
                                corner(-4e-7f, 4e-7f, -299.6f, 1e-6f), corner(-0.5f, -0.5f, far, 1.37447e38f),
                                cubic(far, far, far, far, far, far), cubic(far, far, far, far, far, far)},
                               true);
    TracePath second = makePath({moveTo(-0.5f, -0.5f), corner(-0.5f, -0.5f, 382.8f, 382.8f),
                                 corner(382.8f, 382.8f, far, far), moveTo(far, far),
                                 corner(929.4f, far, far, far), cubic(far, far, far, far, FLT_TRUE_MIN, -300)},
                                true);
    return {layer(7, 7, 7, {first}, true), layer(103, 103, 103, {second}, true)};
}

TEST(ExportNonFinite, PdfOfPointsFarBeyondThePageIsWritten)
{
    ScratchDir dir;
    const TraceResults both = farLayers();
    for (const TraceResults &result : {TraceResults{both[0]}, TraceResults{both[1]}, both}) {
        SCOPED_TRACE(std::to_string(result.size()) + " layer(s)");
        const std::string path = dir.file("far.pdf");
        ASSERT_TRUE(writeResults(ExportFormat::PDF, path, result, 1494, 2147483399));
        std::string pdf;
        ASSERT_TRUE(readFile(path, pdf));
        EXPECT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
        EXPECT_NE(pdf.find("%%EOF", pdf.size() - 8), std::string::npos);
    }
}

}  // namespace

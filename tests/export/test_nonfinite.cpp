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

}  // namespace

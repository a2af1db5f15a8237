// SPDX-License-Identifier: GPL-3.0-or-later
// A result in numbers: its layers, paths, nodes and the size of the SVG it
// would make, measured without writing and equal to the file written.
#include "export/OutputSVG.h"
#include "export/ResultStats.h"
#include "export_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qmtest;

namespace {

// Two drawn layers with five paths between them, an empty layer, and a
// path the writers leave out (a point that is not a number).
TraceResults mixedResult()
{
    TracePath broken = makePath({moveTo(1, 1), corner(2, 2, NAN, 3)});
    TraceResults r;
    r.push_back(layer(250, 250, 250, {rectPath(0, 0, 40, 30), rectPath(10, 10, 20, 20, true)}));
    r.push_back(layer(20, 40, 150, {}));
    r.push_back(layer(200, 30, 30,
                      {makePath({moveTo(5, 5), cubic(6, 1, 9, 1, 10.25f, 5), corner(10, 9, 5, 9)}),
                       makePath({moveTo(30, 3), lineTo(35.5f, 3), lineTo(35.5f, 8)}), broken,
                       makePath({moveTo(1, 20), cubic(2, 21, 3, 22, 4.125f, 23)}, true)}));
    return r;
}

}  // namespace

// Nodes are the segments drawn: a corner draws two lines, a curve one,
// a plain line (a corner on its own end) one.
TEST(ResultStats, CountsWhatTheWritersDraw)
{
    const ResultStats s = resultStats(mixedResult(), 40, 30, 0);
    EXPECT_EQ(s.layers, 2);
    EXPECT_EQ(s.paths, 5);
    // Rectangles: two corners each, four lines; the red layer: 1 + 2, 2, 1.
    EXPECT_EQ(s.nodes, 4 + 4 + 3 + 2 + 1);
    const ResultStats none = resultStats(TraceResults(), 40, 30, 0);
    EXPECT_EQ(none.layers + none.paths + none.nodes, 0);
    EXPECT_EQ(none.svgBytes, 0u);
}

// The size is the size of the file the SVG writer writes, at every
// precision.
TEST(ResultStats, SvgSizeIsTheWrittenFilesSize)
{
    ScratchDir dir;
    const TraceResults result = mixedResult();
    for (int precision = 0; precision <= kSvgMaxPrecision; precision++) {
        const std::string path = dir.file("out" + std::to_string(precision) + ".svg");
        ASSERT_TRUE(exportSVGImp(path, result, 40, 30, precision));
        std::string bytes;
        ASSERT_TRUE(readFile(path, bytes));
        const uint64_t written = bytes.size();
        EXPECT_EQ(resultStats(result, 40, 30, precision).svgBytes, written) << precision;
        EXPECT_EQ(svgFileSize(result, 40, 30, precision), written) << precision;
    }
    // Measuring writes nothing.
    const size_t before = dir.entries().size();
    resultStats(result, 40, 30, 2);
    EXPECT_EQ(dir.entries().size(), before);
}

TEST(ResultStats, TextReadsAsALine)
{
    const struct {
        ResultStats stats;
        const char *text;
    } cases[] = {
        {{3, 41, 1208, 52400}, "3 layers, 41 paths, 1,208 nodes, SVG 52.4 kB"},
        {{1, 1, 1, 999}, "1 layer, 1 path, 1 node, SVG 999 B"},
        {{0, 0, 0, 0}, "0 layers, 0 paths, 0 nodes, SVG 0 B"},
        {{64, 123456, 9876543, 2549000}, "64 layers, 123,456 paths, 9,876,543 nodes, SVG 2.5 MB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(resultStatsText(c.stats), c.text);
}

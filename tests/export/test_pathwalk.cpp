// SPDX-License-Identifier: GPL-3.0-or-later
// The path walker every writer and the renderer share: the exact step
// sequence for each kind of path, and the one entry that picks a writer.
#include "export/OutputDXF.h"
#include "export/OutputSVG.h"
#include "export/WriteResults.h"
#include "export_test_util.h"
#include "records/PathWalk.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace qmtest;

namespace {

// Writes each step as one short word list: "M x y", "L x y",
// "C x1 y1 x2 y2 x3 y3", "Z".
struct RecordingSink {
    // Holds the steps in call order. The tests compare the whole vector, so an extra, missing or
    // reordered step fails a case just as a wrong number does.
    std::vector<std::string> steps;

    // Numbers go through the stream's default format, six significant digits without trailing
    // zeros: 'M' with (0.5, 1.5) becomes "M 0.5 1.5", and 5.0 becomes "5". The expected strings
    // below depend on that form.
    static std::string text(char op, std::initializer_list<TracePoint> points)
    {
        std::ostringstream out;
        out << op;
        for (const TracePoint &p : points)
            out << ' ' << p.x << ' ' << p.y;
        return out.str();
    }
    // walkPath calls these four by name on a plain struct without a base class, so names and
    // argument order must match its calls.
    void moveTo(const TracePoint &p) { steps.push_back(text('M', {p})); }
    void lineTo(const TracePoint &p) { steps.push_back(text('L', {p})); }
    void curveTo(const TracePoint &c1, const TracePoint &c2, const TracePoint &end)
    {
        steps.push_back(text('C', {c1, c2, end}));
    }
    void closePath() { steps.push_back("Z"); }
};

// Built from a valid move so that just the type is foreign. A walker that took it for a move or a
// line would leave a 50 50 in the steps.
TraceCurve unknownType(float x, float y)
{
    TraceCurve c = moveTo(x, y);
    c.type = 7;
    return c;
}

TEST(PathWalk, StepsForEachKindOfPath)
{
    struct Case {
        const char *name;
        TracePath path;
        std::vector<std::string> want;
    };
    // A corner gives a line to its corner point and one to its end: corner(3, 4, 5, 6) becomes L 3
    // 4, L 5 6. The two merge when they are equal. A corner on the current point is not merged:
    // after M 2 2, corner(2, 2, 6, 2) still gives L 2 2 before L 6 2. Z depends on the open flag,
    // not on whether the last line is already back at the start.
    const Case cases[] = {
        {"closed with corners",
         makePath({moveTo(1, 2), corner(3, 4, 5, 6), corner(7, 8, 1, 2)}),
         {"M 1 2", "L 3 4", "L 5 6", "L 7 8", "L 1 2", "Z"}},
        {"closed with cubics",
         makePath({moveTo(0, 0), cubic(1, 2, 3, 4, 5, 6), cubic(7, 8, 9, 10, 0, 0)}),
         {"M 0 0", "C 1 2 3 4 5 6", "C 7 8 9 10 0 0", "Z"}},
        {"closed, corner then cubic",
         makePath({moveTo(0.5f, 1.5f), corner(2, 3, 4, 5), cubic(6, 7, 8, 9, 0.5f, 1.5f)}),
         {"M 0.5 1.5", "L 2 3", "L 4 5", "C 6 7 8 9 0.5 1.5", "Z"}},
        {"open ending in a cubic",
         makePath({moveTo(1, 1), corner(2, 2, 3, 3), cubic(4, 4, 5, 5, 6, 6)}, true),
         {"M 1 1", "L 2 2", "L 3 3", "C 4 4 5 5 6 6"}},
        {"open ending in a corner",
         makePath({moveTo(1, 1), cubic(2, 2, 3, 3, 4, 4), corner(5, 5, 6, 6)}, true),
         {"M 1 1", "C 2 2 3 3 4 4", "L 5 5", "L 6 6"}},
        {"a single move, closed", makePath({moveTo(9, 8)}), {"M 9 8", "Z"}},
        {"a single move, open", makePath({moveTo(9, 8)}, true), {"M 9 8"}},
        {"unknown command skipped",
         makePath({moveTo(1, 2), unknownType(50, 50), corner(3, 4, 5, 6)}, true),
         {"M 1 2", "L 3 4", "L 5 6"}},
        {"no commands, closed", makePath({}), {"Z"}},
        // A centre line's straight pieces end where they turn: one step each.
        {"corners on their end points",
         makePath({moveTo(0, 0), lineTo(4, 0), lineTo(4, 3), corner(5, 3, 5, 3.5f)}, true),
         {"M 0 0", "L 4 0", "L 4 3", "L 5 3", "L 5 3.5"}},
        {"corner at the start point, closed",
         makePath({moveTo(2, 2), corner(2, 2, 6, 2), lineTo(2, 2)}),
         {"M 2 2", "L 2 2", "L 6 2", "L 2 2", "Z"}},
    };
    for (const Case &c : cases) {
        // A new sink for each case, since steps are appended and would carry over.
        RecordingSink sink;
        walkPath(c.path, sink);
        EXPECT_EQ(sink.steps, c.want) << c.name;
    }
}

TEST(WriteResults, FormatNamesAndExtensions)
{
    struct Case {
        const char *name;
        bool known;
        ExportFormat format;
    };
    // Letter case is ignored, but the whole name must match: a trailing space or a leading dot is
    // refused.
    const Case cases[] = {
        {"svg", true, ExportFormat::SVG}, {"SVG", true, ExportFormat::SVG},
        {"dxf", true, ExportFormat::DXF}, {"Dxf", true, ExportFormat::DXF},
        {"pdf", true, ExportFormat::PDF}, {"PDF", true, ExportFormat::PDF},
        {"", false, ExportFormat::PDF},   {"png", false, ExportFormat::PDF},
        {"svg ", false, ExportFormat::PDF}, {".svg", false, ExportFormat::PDF},
    };
    for (const Case &c : cases) {
        // An unknown name leaves the value as it was (PDF here).
        ExportFormat format = ExportFormat::PDF;
        EXPECT_EQ(exportFormatFromName(c.name, &format), c.known) << c.name;
        EXPECT_EQ(format, c.format) << c.name;
    }
    const std::pair<ExportFormat, std::string> extensions[] = {
        {ExportFormat::SVG, "svg"}, {ExportFormat::DXF, "dxf"}, {ExportFormat::PDF, "pdf"}};
    for (const auto &e : extensions) {
        EXPECT_EQ(exportFormatExtension(e.first), e.second);
        // Starts at SVG, so the DXF and PDF rows pass only if the call stores a value. The loop
        // above starts at PDF and cannot show that for PDF.
        ExportFormat back = ExportFormat::SVG;
        ASSERT_TRUE(exportFormatFromName(exportFormatExtension(e.first), &back));
        EXPECT_EQ(back, e.first);
    }
}

// writeResults hands the result to the format's own writer: the same bytes
// as calling it directly, and nothing for an empty result.
TEST(WriteResults, EachFormatGoesToItsWriter)
{
    ScratchDir dir;
    const std::vector<TraceResult> result = {
        layer(200, 10, 30, {makePath({moveTo(1, 1), cubic(4, 0, 8, 2, 9, 9), corner(2, 8, 1, 1)})})};

    std::string direct, viaEntry;
    // Neither this call nor the writeResults call names a precision, so equal bytes also mean that
    // both end up with the same one.
    ASSERT_TRUE(exportSVGImp(dir.file("direct.svg"), result, 12, 10));
    ASSERT_TRUE(writeResults(ExportFormat::SVG, dir.file("entry.svg"), result, 12, 10));
    ASSERT_TRUE(readFile(dir.file("direct.svg"), direct));
    ASSERT_TRUE(readFile(dir.file("entry.svg"), viaEntry));
    EXPECT_EQ(viaEntry, direct);

    ASSERT_TRUE(exportDXFImp(dir.file("direct.dxf"), result, 12, 10));
    ASSERT_TRUE(writeResults(ExportFormat::DXF, dir.file("entry.dxf"), result, 12, 10));
    ASSERT_TRUE(readFile(dir.file("direct.dxf"), direct));
    ASSERT_TRUE(readFile(dir.file("entry.dxf"), viaEntry));
    EXPECT_EQ(viaEntry, direct);

    // The PDF carries a creation time, so only its kind is compared.
    ASSERT_TRUE(writeResults(ExportFormat::PDF, dir.file("entry.pdf"), result, 12, 10));
    ASSERT_TRUE(readFile(dir.file("entry.pdf"), viaEntry));
    // With start position 0, rfind can match at the very beginning only, which makes it a prefix
    // test.
    EXPECT_EQ(viaEntry.rfind("%PDF-", 0), 0u);

    // A refused result must leave no file behind: empty.out is absent from the listing below,
    // which is compared as a whole and in name order.
    for (ExportFormat f : {ExportFormat::SVG, ExportFormat::DXF, ExportFormat::PDF})
        EXPECT_FALSE(writeResults(f, dir.file("empty.out"), {}, 12, 10));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"direct.dxf", "direct.svg", "entry.dxf",
                                                       "entry.pdf", "entry.svg"}));
}

}  // namespace

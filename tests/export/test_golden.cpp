// SPDX-License-Identifier: GPL-3.0-or-later
// Golden files of the SVG and DXF writers for a table of small hand-made
// results. QM_REGEN_GOLDEN=1 rewrites the files in data/ instead of
// comparing; every mismatch is reported, not just the first.
#include "export/OutputDXF.h"
#include "export/OutputSVG.h"
#include "export_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace qmtest;

namespace {

struct Fixture {
    const char *name;
    std::function<std::vector<TraceResult>()> build;
    int32_t width, height;
};

std::vector<TraceResult> orangeSquare()
{
    return {layer(255, 128, 0, {rectPath(0, 0, 10, 10)})};
}

// A filled square in #ff8000 on top of a contour layer that holds a closed
// path, an open line ending in a cubic and an open line ending in a corner.
std::vector<TraceResult> mixedLayers()
{
    return {
        layer(255, 128, 0, {rectPath(2, 2, 12, 12)}),
        layer(0, 0, 0,
              {rectPath(20, 4, 30, 14),
               makePath({moveTo(1, 20), cubic(5, 28, 15, 28, 19, 20)}, true),
               makePath({moveTo(22, 30), corner(26, 18, 31, 30), lineTo(28.25f, 26.75f)}, true)},
              true),
    };
}

// Half-way and near-half coordinates, negative ones and a zero-sized image.
std::vector<TraceResult> roundingCases()
{
    return {layer(18, 52, 86,
                  {makePath({moveTo(2.5f, -2.5f), corner(3.49f, -3.49f, -0.5f, 0.5f),
                             cubic(-1.5f, 1.5f, 7.75f, 0.25f, 2.5f, 2.5f)})})};
}

const Fixture kFixtures[] = {
    {"square", orangeSquare, 640, 480},
    {"mixed", mixedLayers, 32, 32},
    {"rounding", roundingCases, 0, 0},
};

struct Format {
    const char *extension;
    bool (*write)(const std::string &, const std::vector<TraceResult> &, int32_t, int32_t);
};

bool exportSVGTwoDecimals(const std::string &path, const std::vector<TraceResult> &result,
                          int32_t width, int32_t height)
{
    return exportSVGImp(path, result, width, height, 2);
}

const Format kFormats[] = {
    {"svg", exportSVGImp}, {"dxf", exportDXFImp}, {"p2.svg", exportSVGTwoDecimals}};

bool regenerating()
{
    const char *v = getenv("QM_REGEN_GOLDEN");
    return v != nullptr && *v != '\0' && std::string(v) != "0";
}

// First differing line, for a readable failure.
std::string firstDifference(const std::string &want, const std::string &got)
{
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i])
        ++i;
    const size_t lineStart = want.rfind('\n', i == 0 ? 0 : i - 1);
    const size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
    return "at byte " + std::to_string(i) + ": expected \"" + want.substr(from, 40) +
           "\", got \"" + got.substr(from, 40) + "\"";
}

TEST(ExportGolden, MatchesEveryFixtureInEveryFormat)
{
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const Fixture &fx : kFixtures) {
        for (const Format &fmt : kFormats) {
            const std::string name = std::string(fx.name) + "." + fmt.extension;
            const std::string out = dir.file(name);
            ASSERT_TRUE(fmt.write(out, fx.build(), fx.width, fx.height)) << name;
            std::string got;
            ASSERT_TRUE(readFile(out, got)) << name;
            const std::string golden = std::string(QM_TEST_DATA_DIR) + "/" + name;
            if (regenerating()) {
                ASSERT_TRUE(writeFile(golden, got)) << golden;
                continue;
            }
            std::string want;
            if (!readFile(golden, want)) {
                ADD_FAILURE() << "missing golden file " << golden
                              << " (run with QM_REGEN_GOLDEN=1 to create it)";
                continue;
            }
            EXPECT_TRUE(want == got) << name << " differs " << firstDifference(want, got);
        }
    }
}

// The line structure both text formats share: CR LF everywhere, no stray CR.
TEST(ExportGolden, EveryLineEndsInCrLf)
{
    ScratchDir dir;
    for (const Fixture &fx : kFixtures) {
        for (const Format &fmt : kFormats) {
            const std::string out = dir.file(std::string(fx.name) + "." + fmt.extension);
            ASSERT_TRUE(fmt.write(out, fx.build(), fx.width, fx.height));
            std::string bytes;
            ASSERT_TRUE(readFile(out, bytes));
            ASSERT_GE(bytes.size(), 2u);
            EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n") << out;
            for (size_t i = 0; i < bytes.size(); ++i) {
                if (bytes[i] == '\n') {
                    ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << out << " bare LF at " << i;
                }
                if (bytes[i] == '\r') {
                    ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n')
                        << out << " bare CR at " << i;
                }
            }
        }
    }
}

}  // namespace

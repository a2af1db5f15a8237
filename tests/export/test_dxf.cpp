// SPDX-License-Identifier: GPL-3.0-or-later
// DXF writer: group pairs, header, the layer table, vertices and bulges,
// the colour palette and its nearest-entry search.
#include "export/OutputDXF.h"
#include "export_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

using namespace qmtest;

namespace {

struct Pair {
    int code;
    std::string value;
};

// The file as (code, value) pairs; fails the test on a malformed code line.
std::vector<Pair> pairs(const std::string &bytes)
{
    std::vector<std::string> ls;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos)
            end = bytes.size();
        ls.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    std::vector<Pair> out;
    EXPECT_EQ(ls.size() % 2, 0u);
    for (size_t i = 0; i + 1 < ls.size(); i += 2) {
        EXPECT_EQ(ls[i].size(), 3u) << "code line \"" << ls[i] << "\" is not %3d";
        out.push_back({atoi(ls[i].c_str()), ls[i + 1]});
    }
    return out;
}

std::vector<Pair> writeDxf(const ScratchDir &dir, const std::vector<TraceResult> &result,
                           int w = 640, int h = 480)
{
    const std::string path = dir.file("out.dxf");
    std::string bytes;
    EXPECT_TRUE(exportDXFImp(path, result, w, h));
    EXPECT_TRUE(readFile(path, bytes));
    return pairs(bytes);
}

struct Vertex {
    double x, y;
    std::string bulge;
};

struct Polyline {
    bool closed;
    std::string layer;
    std::vector<Vertex> vertices;
};

// The POLYLINE entities of the file, checked for their fixed groups: on a
// layer, colour BYLAYER, every vertex on the polyline's layer.
std::vector<Polyline> polylines(const std::vector<Pair> &ps)
{
    std::vector<Polyline> out;
    for (size_t i = 0; i < ps.size(); ++i) {
        if (ps[i].code != 0 || ps[i].value != "POLYLINE")
            continue;
        EXPECT_LT(i + 4, ps.size());
        EXPECT_EQ(ps[i + 1].code, 8);
        EXPECT_EQ(ps[i + 2].code, 66);
        EXPECT_EQ(ps[i + 2].value, "1");
        EXPECT_EQ(ps[i + 3].code, 70);
        EXPECT_EQ(ps[i + 4].code, 62);
        EXPECT_EQ(ps[i + 4].value, "256");
        Polyline pl{ps[i + 3].value == "1", ps[i + 1].value, {}};
        size_t j = i + 5;
        while (j < ps.size() && ps[j].code == 0 && ps[j].value == "VERTEX") {
            EXPECT_EQ(ps[j + 1].code, 8);
            EXPECT_EQ(ps[j + 1].value, pl.layer);
            EXPECT_EQ(ps[j + 2].code, 10);
            EXPECT_EQ(ps[j + 3].code, 20);
            // A straight segment's vertex carries no bulge; an arc's a
            // nonzero one.
            const bool bulged = j + 4 < ps.size() && ps[j + 4].code == 42;
            if (bulged) {
                EXPECT_NE(atof(ps[j + 4].value.c_str()), 0.0) << ps[j + 4].value;
            }
            pl.vertices.push_back({atof(ps[j + 2].value.c_str()), atof(ps[j + 3].value.c_str()),
                                   bulged ? ps[j + 4].value : std::string("0.000000")});
            j += bulged ? 5 : 4;
        }
        EXPECT_EQ(ps[j].code, 0);
        EXPECT_EQ(ps[j].value, "SEQEND");
        out.push_back(pl);
        i = j;
    }
    return out;
}

// The LAYER table: each layer's colour index, by name, in table order.
std::vector<std::pair<std::string, int>> layerTable(const std::vector<Pair> &ps)
{
    std::vector<std::pair<std::string, int>> out;
    for (size_t i = 0; i + 4 < ps.size(); ++i) {
        if (ps[i].code != 0 || ps[i].value != "LAYER")
            continue;
        EXPECT_EQ(ps[i + 1].code, 2);
        EXPECT_EQ(ps[i + 2].code, 70);
        EXPECT_EQ(ps[i + 3].code, 62);
        EXPECT_EQ(ps[i + 4].code, 6);
        out.push_back({ps[i + 1].value, atoi(ps[i + 3].value.c_str())});
    }
    return out;
}

TEST(DxfWriter, HeaderAndSectionsAreExact)
{
    ScratchDir dir;
    const std::string path = dir.file("h.dxf");
    ASSERT_TRUE(exportDXFImp(path, {layer(0, 0, 0, {})}, 640, 480));
    std::string bytes;
    ASSERT_TRUE(readFile(path, bytes));
    const std::string want =
        "999\r\nDXF data, created by Quillmark\r\n"
        "  0\r\nSECTION\r\n  2\r\nHEADER\r\n"
        "  9\r\n$ACADVER\r\n  1\r\nAC1006\r\n"
        "  9\r\n$EXTMIN\r\n 10\r\n0.000000\r\n 20\r\n0.000000\r\n 30\r\n0.000000\r\n"
        "  9\r\n$EXTMAX\r\n 10\r\n640.000000\r\n 20\r\n480.000000\r\n 30\r\n0.000000\r\n"
        "  0\r\nENDSEC\r\n"
        "  0\r\nSECTION\r\n  2\r\nTABLES\r\n"
        "  0\r\nTABLE\r\n  2\r\nLTYPE\r\n 70\r\n1\r\n"
        "  0\r\nLTYPE\r\n  2\r\nCONTINUOUS\r\n 70\r\n0\r\n  3\r\nSolid line\r\n"
        " 72\r\n65\r\n 73\r\n0\r\n 40\r\n0.000000\r\n"
        "  0\r\nENDTAB\r\n"
        // A layer without paths has no layer of its own, only layer 0.
        "  0\r\nTABLE\r\n  2\r\nLAYER\r\n 70\r\n1\r\n"
        "  0\r\nLAYER\r\n  2\r\n0\r\n 70\r\n0\r\n 62\r\n7\r\n  6\r\nCONTINUOUS\r\n"
        "  0\r\nENDTAB\r\n"
        "  0\r\nENDSEC\r\n"
        "  0\r\nSECTION\r\n  2\r\nENTITIES\r\n"
        "  0\r\nENDSEC\r\n  0\r\nEOF\r\n";
    EXPECT_EQ(bytes, want);
}

TEST(DxfWriter, ClosedSquareHasOneVertexPerCorner)
{
    ScratchDir dir;
    const auto ps = writeDxf(dir, {layer(255, 0, 0, {rectPath(0, 0, 10, 10)})});
    const auto pls = polylines(ps);
    ASSERT_EQ(pls.size(), 1u);
    EXPECT_TRUE(pls[0].closed);
    EXPECT_EQ(pls[0].layer, "QM_FF0000");
    EXPECT_EQ(layerTable(ps), (std::vector<std::pair<std::string, int>>{{"0", 7}, {"QM_FF0000", 1}}));
    // The corners come as (p1, p2) pairs and the path returns to its start:
    // neither repeats a vertex, the closed flag draws the last side.
    const double want[][2] = {{0, 480}, {10, 480}, {10, 470}, {0, 470}};
    ASSERT_EQ(pls[0].vertices.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pls[0].vertices[i].x, want[i][0]) << i;
        // y = 0 of a 480-pixel-high image is 480 in the drawing.
        EXPECT_EQ(pls[0].vertices[i].y, want[i][1]) << i;
        EXPECT_EQ(pls[0].vertices[i].bulge, "0.000000") << i;
    }
}

TEST(DxfWriter, LayersLastFirstAndContourLayersLikeFilledOnes)
{
    ScratchDir dir;
    auto result = std::vector<TraceResult>{layer(0, 0, 255, {rectPath(0, 0, 1, 1)}),
                                           layer(0, 255, 0, {rectPath(0, 0, 2, 2)})};
    const auto ps = writeDxf(dir, result);
    const auto pls = polylines(ps);
    ASSERT_EQ(pls.size(), 2u);
    EXPECT_EQ(pls[0].layer, "QM_00FF00");  // green, the last layer, comes first
    EXPECT_EQ(pls[1].layer, "QM_0000FF");
    EXPECT_EQ(layerTable(ps), (std::vector<std::pair<std::string, int>>{
                                  {"0", 7}, {"QM_00FF00", 3}, {"QM_0000FF", 5}}));

    std::string filled, contour;
    ASSERT_TRUE(exportDXFImp(dir.file("f.dxf"), result, 5, 5));
    for (auto &l : result)
        l.contourLine = true;
    ASSERT_TRUE(exportDXFImp(dir.file("c.dxf"), result, 5, 5));
    ASSERT_TRUE(readFile(dir.file("f.dxf"), filled));
    ASSERT_TRUE(readFile(dir.file("c.dxf"), contour));
    EXPECT_EQ(filled, contour);
}

TEST(DxfWriter, StraightCubicGivesZeroBulgeVerticesToItsEnd)
{
    ScratchDir dir;
    const auto pls = polylines(writeDxf(
        dir, {layer(0, 0, 0, {makePath({moveTo(0, 100), cubic(10, 100, 20, 100, 40, 100)})})},
        100, 100));
    ASSERT_EQ(pls.size(), 1u);
    // The move, the middle point E of the two quadratics, the end.
    ASSERT_EQ(pls[0].vertices.size(), 3u);
    for (const Vertex &v : pls[0].vertices) {
        EXPECT_EQ(v.bulge, "0.000000");
        EXPECT_EQ(v.y, 0.0);
    }
    // M1 = 7.5, M2 = 25, E halfway between them.
    EXPECT_DOUBLE_EQ(pls[0].vertices[1].x, 16.25);
    EXPECT_DOUBLE_EQ(pls[0].vertices[2].x, 40.0);
}

TEST(DxfWriter, OpenLineEndingInACubicReachesItsEnd)
{
    ScratchDir dir;
    const TracePath arc = makePath({moveTo(0, 10), cubic(0, 4.5f, 4.5f, 0, 10, 0)}, true);
    TracePath closedArc = arc;
    closedArc.open = false;
    const auto pls = polylines(writeDxf(dir, {layer(0, 0, 0, {arc, closedArc})}, 20, 20));
    ASSERT_EQ(pls.size(), 2u);
    EXPECT_FALSE(pls[0].closed);
    ASSERT_FALSE(pls[0].vertices.empty());
    EXPECT_EQ(pls[0].vertices.back().x, 10.0);
    EXPECT_EQ(pls[0].vertices.back().y, 20.0);
    EXPECT_EQ(pls[0].vertices.back().bulge, "0.000000");
    // Closed, the same vertices: the closed flag adds the straight side
    // from the cubic's end back to the start.
    EXPECT_TRUE(pls[1].closed);
    ASSERT_EQ(pls[1].vertices.size(), pls[0].vertices.size());
    for (size_t i = 0; i < pls[0].vertices.size(); ++i) {
        EXPECT_EQ(pls[1].vertices[i].x, pls[0].vertices[i].x) << i;
        EXPECT_EQ(pls[1].vertices[i].y, pls[0].vertices[i].y) << i;
        EXPECT_EQ(pls[1].vertices[i].bulge, pls[0].vertices[i].bulge) << i;
    }
}

// One layer per colour of the result, named after it and carrying its
// nearest palette entry; black is the foreground colour 7, never 0
// (BYBLOCK), and white, so as not to share 7 with it, is 255.
TEST(DxfWriter, OneLayerPerColourWithItsColourIndex)
{
    struct Case {
        int r, g, b;
        const char *name;
        int index;
    };
    const Case cases[] = {
        {0, 0, 0, "QM_000000", 7},         {20, 20, 20, "QM_141414", 7},
        {255, 255, 255, "QM_FFFFFF", 255}, {250, 5, 5, "QM_FA0505", 1},
        {255, 128, 0, "QM_FF8000", 30},    {26, 43, 60, "QM_1A2B3C", 169},
        {51, 51, 51, "QM_333333", 250},    {128, 128, 128, "QM_808080", 8},
    };
    std::vector<TraceResult> result;
    for (const Case &c : cases) {
        result.push_back(layer(c.r, c.g, c.b, {rectPath(0, 0, 4, 4)}));
        EXPECT_EQ(OutputDXF::layerName(c.r, c.g, c.b), c.name);
        EXPECT_EQ(OutputDXF::layerColorIndex(c.r, c.g, c.b), c.index) << c.name;
    }
    // A second layer of a colour shares its layer; contour layers keep theirs.
    result.push_back(layer(250, 5, 5, {rectPath(1, 1, 3, 3)}, true));
    ScratchDir dir;
    const auto ps = writeDxf(dir, result, 8, 8);
    const auto table = layerTable(ps);
    ASSERT_EQ(table.size(), std::size(cases) + 1);
    EXPECT_EQ(table[0], (std::pair<std::string, int>{"0", 7}));
    std::map<std::string, int> byName(table.begin(), table.end());
    for (const Case &c : cases)
        EXPECT_EQ(byName[c.name], c.index) << c.name;
    const auto pls = polylines(ps);
    ASSERT_EQ(pls.size(), result.size());
    // Last layer first.
    EXPECT_EQ(pls[0].layer, "QM_FA0505");
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(pls[pls.size() - 1 - i].layer, cases[i].name);
    for (const auto &entry : table)
        EXPECT_NE(entry.second, 0) << entry.first;
}

// Parallel vectors give a bulge of negative zero; the vertex of such a
// straight segment is written without one, and no number anywhere is
// written as a signed zero.
TEST(DxfWriter, StraightVertexHasNoBulgeAndZeroHasNoSign)
{
    const double b = OutputDXF::bulge({1, 0}, {2, 0});
    EXPECT_EQ(b, 0.0);
    EXPECT_TRUE(std::signbit(b));

    ScratchDir dir;
    OutputDXF dxf;
    ASSERT_TRUE(dxf.output_dxf(dir.file("v.dxf")));
    dxf.ship_vertex("0", {1.5, -2.25}, b);
    dxf.ship_vertex("0", {-0.0, -1e-9}, 2e-7);
    dxf.ship_vertex("0", {-4e-7, 3}, -0.25);
    ASSERT_TRUE(dxf.ship_eof());
    std::string bytes;
    ASSERT_TRUE(readFile(dir.file("v.dxf"), bytes));
    EXPECT_EQ(bytes,
              "  0\r\nVERTEX\r\n  8\r\n0\r\n 10\r\n1.500000\r\n 20\r\n-2.250000\r\n"
              "  0\r\nVERTEX\r\n  8\r\n0\r\n 10\r\n0.000000\r\n 20\r\n0.000000\r\n"
              "  0\r\nVERTEX\r\n  8\r\n0\r\n 10\r\n0.000000\r\n 20\r\n3.000000\r\n"
              " 42\r\n-0.250000\r\n  0\r\nEOF\r\n");
}

TEST(DxfWriter, BulgeIsTheTangentOfHalfTheTurn)
{
    // (1 - cos a) / sin a = tan(a / 2) for the angle a from p to q, signed
    // by the direction of the turn.
    EXPECT_NEAR(OutputDXF::bulge({0, 1}, {1, 0}), -1.0, 1e-12);
    EXPECT_NEAR(OutputDXF::bulge({1, 0}, {0, 1}), 1.0, 1e-12);
    EXPECT_NEAR(OutputDXF::bulge({1, 0}, {1, 1}), std::tan(M_PI / 8), 1e-12);
    EXPECT_NEAR(OutputDXF::bulge({2, 0}, {-1, -1}), -std::tan(3 * M_PI / 8), 1e-12);
}

TEST(DxfWriter, LongValuesAreWrittenWhole)
{
    ScratchDir dir;
    OutputDXF dxf;
    ASSERT_TRUE(dxf.output_dxf(dir.file("long.dxf")));
    dxf.ship(42, "%f", 1e100);
    ASSERT_TRUE(dxf.ship_eof());
    std::string bytes;
    ASSERT_TRUE(readFile(dir.file("long.dxf"), bytes));
    const auto ps = pairs(bytes);
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_GT(ps[0].value.size(), 63u);
    EXPECT_DOUBLE_EQ(atof(ps[0].value.c_str()), 1e100);
}

TEST(DxfColour, NearestEntryExamples)
{
    struct Case {
        int r, g, b, index;
    };
    const Case cases[] = {
        {250, 5, 5, 1},      {0, 0, 0, 0},        {10, 10, 10, 0},     {20, 20, 20, 0},
        {255, 255, 255, 7},  {255, 0, 0, 1},      {255, 127, 0, 30},   {255, 128, 0, 30},
        {0, 0, 255, 5},      {128, 128, 128, 8},  {51, 51, 51, 250},   {204, 102, 102, 13},
        {76, 38, 38, 19},    {214, 214, 214, 254}, {193, 193, 193, 9}, {127, 63, 63, 17},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OutputDXF::colorIndex(c.r, c.g, c.b), c.index)
            << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

TEST(DxfColour, EveryEntryIsItsOwnNearestOrAnEarlierTwin)
{
    for (int i = 0; i < 256; ++i) {
        const int found =
            OutputDXF::colorIndex(g_nCadColor[i][0], g_nCadColor[i][1], g_nCadColor[i][2]);
        EXPECT_LE(found, i);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(g_nCadColor[found][k], g_nCadColor[i][k]) << i;
    }
}

// The palette rebuilt from its description: hue angle in 15 degree steps,
// channel levels by the hue's position on the colour wheel.
TEST(DxfColour, PaletteMatchesTheColorIndexDefinition)
{
    const int fixed[10][3] = {{0, 0, 0},       {255, 0, 0},     {255, 255, 0},   {0, 255, 0},
                              {0, 255, 255},   {0, 0, 255},     {255, 0, 255},   {255, 255, 255},
                              {128, 128, 128}, {192, 192, 192}};
    for (int i = 0; i < 10; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(g_nCadColor[i][k], fixed[i][k]) << i;

    const int levels[5] = {255, 204, 153, 127, 76};
    for (int hue = 0; hue < 24; ++hue) {
        const double angle = hue * 15.0;
        // Weight of each channel in [0, 1]: 1 within 60 degrees of its
        // primary, falling linearly to 0 at 120 degrees away.
        double weight[3];
        const double primaries[3] = {0, 120, 240};
        for (int k = 0; k < 3; ++k) {
            double d = std::fabs(angle - primaries[k]);
            d = std::min(d, 360 - d);
            weight[k] = d <= 60 ? 1.0 : d >= 120 ? 0.0 : (120 - d) / 60;
        }
        for (int l = 0; l < 5; ++l) {
            const int index = 10 + hue * 10 + l * 2;
            for (int k = 0; k < 3; ++k) {
                const int full = int(std::floor(levels[l] * weight[k] + 1e-9));
                const int pale = full + (levels[l] - full) / 2;
                EXPECT_EQ(g_nCadColor[index][k], full) << "entry " << index << " channel " << k;
                EXPECT_EQ(g_nCadColor[index + 1][k], pale)
                    << "entry " << index + 1 << " channel " << k;
            }
        }
    }
    const int greys[6] = {51, 91, 132, 173, 214, 255};
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(g_nCadColor[250 + i][k], greys[i]) << 250 + i;
}

TEST(DxfColour, NamedHuesSitWhereTheDefinitionPutsThem)
{
    const struct {
        int index, r, g, b;
    } named[] = {{10, 255, 0, 0},   {11, 255, 127, 127}, {12, 204, 0, 0}, {13, 204, 102, 102},
                 {50, 255, 255, 0}, {90, 0, 255, 0},     {130, 0, 255, 255}, {170, 0, 0, 255},
                 {210, 255, 0, 255}, {240, 255, 0, 63}};
    for (const auto &n : named) {
        EXPECT_EQ(g_nCadColor[n.index][0], n.r) << n.index;
        EXPECT_EQ(g_nCadColor[n.index][1], n.g) << n.index;
        EXPECT_EQ(g_nCadColor[n.index][2], n.b) << n.index;
    }
}

}  // namespace

namespace {

// printf's "%f", but a value that rounds to zero written without a sign.
std::string unsignedZeroFixed(double v)
{
    char buf[400];
    snprintf(buf, sizeof buf, "%f", v);
    return strcmp(buf, "-0.000000") == 0 ? std::string("0.000000") : std::string(buf);
}

// The writer formats its numbers without printf; the text must be printf's
// (zero unsigned, and a zero bulge not written).
TEST(DxfWriter, NumbersReadExactlyAsPrintfWritesThem)
{
    std::mt19937_64 rng(7);
    std::vector<double> values = {0.0,       -0.0,      0.5,        -0.5,       0.0000005,
                                  0.0000015, 2.5e-7,    -2.5e-7,    1e15 + 0.5, 123456.0000005,
                                  1e300,     -1e-300,   480.0,      3.4028234663852886e38};
    std::uniform_real_distribution<double> wide(-1e6, 1e6), narrow(-1, 1);
    for (int i = 0; i < 2000; ++i) {
        values.push_back(wide(rng));
        values.push_back(narrow(rng) * 1e-5);
        values.push_back(double(float(wide(rng))));
        // Exact decimal ties at the seventh place.
        values.push_back(double(int64_t(rng() % 2000000) - 1000000) / 2e6 * 1e-0);
    }
    ScratchDir dir;
    OutputDXF dxf;
    ASSERT_TRUE(dxf.output_dxf(dir.file("n.dxf")));
    std::string want;
    char buf[2048];
    for (double v : values) {
        dxf.ship_vertex("0", {v, -v}, v / 3);
        const std::string bulge = unsignedZeroFixed(v / 3);
        want += "  0\r\nVERTEX\r\n  8\r\n0\r\n 10\r\n" + unsignedZeroFixed(v) + "\r\n 20\r\n" +
                unsignedZeroFixed(-v) + "\r\n";
        if (bulge != "0.000000")
            want += " 42\r\n" + bulge + "\r\n";
    }
    const int codes[] = {0, 5, 62, 70, 999, -1, 1000, 12345};
    for (int c : codes) {
        dxf.ship_polyline("0", c % 2 == 0);
        dxf.ship(c, "%d", c);
        snprintf(buf, sizeof buf, "  0\r\nPOLYLINE\r\n  8\r\n0\r\n 66\r\n1\r\n 70\r\n%d\r\n%3d\r\n%d\r\n",
                 c % 2 == 0 ? 1 : 0, c, c);
        want += buf;
    }
    want += "  0\r\nEOF\r\n";
    ASSERT_TRUE(dxf.ship_eof());
    std::string got;
    ASSERT_TRUE(readFile(dir.file("n.dxf"), got));
    EXPECT_TRUE(got == want) << "first difference at byte "
                             << std::mismatch(want.begin(), want.end(), got.begin()).first -
                                    want.begin();
}

}  // namespace

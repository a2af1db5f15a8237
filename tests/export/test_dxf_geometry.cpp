// SPDX-License-Identifier: GPL-3.0-or-later
// The DXF's polylines against the SVG's paths of the same result: ezdxf
// flattens the DXF's arcs, our reader flattens the SVG's cubics (written
// with three decimals), and the two outlines must lie within a tenth of a
// pixel of each other everywhere. Every command's end point must be a
// vertex of its polyline, in order; no vertex repeats the one before it and
// no arc is flatter than readers draw well.
#include "export/DxfArcs.h"
#include "export/OutputDXF.h"
#include "export/OutputSVG.h"
#include "export_test_util.h"
#include "tests/support/vector_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qmtest;

namespace {

// The arcs stay within kDxfArcTolerance of a cubic, straightened arcs
// within kDxfFlatSagitta of theirs; the rest is the SVG's three decimals
// and the flattening on both sides.
const double kOutlineTolerance = 0.1;
// Three decimals of the SVG: half a thousandth in x and in y.
const double kVertexTolerance = 0.001;

struct Written {
    std::vector<SvgSubpath> svg;
    DxfDrawing dxf;
    OutlineComparison comparison;
};

// Writes the result as SVG (three decimals) and DXF and holds them side by
// side.
void writeBoth(const std::vector<TraceResult> &result, int width, int height, Written &out)
{
    ScratchDir dir;
    const std::string svgPath = dir.file("r.svg"), dxfPath = dir.file("r.dxf");
    ASSERT_TRUE(exportSVGImp(svgPath, result, width, height, 3));
    ASSERT_TRUE(exportDXFImp(dxfPath, result, width, height));
    std::string svgText, why, log;
    ASSERT_TRUE(readFile(svgPath, svgText));
    ASSERT_TRUE(svgSubpaths(svgText, out.svg, why)) << why;
    ASSERT_TRUE(readDxf(QM_SYSTEM_PYTHON, dxfPath, out.dxf, log)) << log;
    out.comparison = compareOutlines(out.svg, out.dxf, height, kVertexTolerance);
}

void expectSameGeometry(const Written &w, const std::string &name)
{
    const OutlineComparison &c = w.comparison;
    EXPECT_EQ(w.dxf.auditErrors, 0) << name;
    EXPECT_EQ(c.polylines, c.subpaths) << name;
    EXPECT_LT(c.worstDistance, kOutlineTolerance) << name << ": " << c.firstProblem;
    EXPECT_EQ(c.endsWithoutVertex, 0u) << name << ": " << c.firstProblem;
    EXPECT_EQ(c.duplicateVertices, 0u) << name;
    EXPECT_EQ(c.flatBulges, 0u) << name;
    for (const DxfPolylineRead &pl : w.dxf.polylines) {
        EXPECT_GE(pl.vertices.size(), 2u) << name;
        if (!pl.closed && !pl.vertices.empty()) {
            EXPECT_EQ(pl.vertices.back().bulge, 0.0) << name << ": nothing leaves the last point";
        }
    }
}

struct CurveCase {
    const char *name;
    TracePath path;
};

TEST(DxfGeometry, PolylinesFollowTheSvgPathsForEveryKindOfStep)
{
    const float k = 0.5522847f * 40;  // quarter circles of radius 40 around (100, 100)
    const CurveCase cases[] = {
        {"cubic then corner",
         makePath({moveTo(10, 150), cubic(40, 60, 120, 60, 150, 150), corner(150, 190, 10, 190),
                   lineTo(10, 150)})},
        {"corner then cubic",
         makePath({moveTo(10, 190), corner(10, 150, 60, 150), cubic(90, 150, 120, 100, 190, 100),
                   lineTo(190, 190), lineTo(10, 190)})},
        // The bowed frame: a long straight edge after a short curve.
        {"short curve into a long edge",
         makePath({moveTo(5, 20), cubic(5, 12, 8, 8, 16, 8), lineTo(190, 8), lineTo(190, 190)},
                  true)},
        {"open path ending in a cubic",
         makePath({moveTo(20, 20), lineTo(60, 20), cubic(100, 20, 120, 60, 120, 100)}, true)},
        {"closed circle of cubics",
         makePath({moveTo(140, 100), cubic(140, 100 + k, 100 + k, 140, 100, 140),
                   cubic(100 - k, 140, 60, 100 + k, 60, 100), cubic(60, 100 - k, 100 - k, 60, 100, 60),
                   cubic(100 + k, 60, 140, 100 - k, 140, 100)})},
        {"closed path that does not return to its start",
         makePath({moveTo(30, 30), cubic(60, 10, 90, 10, 120, 30), lineTo(120, 90)})},
        {"nearly straight cubic then corner",
         makePath({moveTo(10, 100), cubic(70, 100.05f, 130, 99.97f, 190, 100.02f),
                   corner(190, 20, 10, 20)},
                  true)},
        {"long nearly straight cubic",
         makePath({moveTo(0, 100), cubic(60, 101.5f, 140, 101.5f, 200, 100)}, true)},
        {"s-bend", makePath({moveTo(0, 0), cubic(60, 0, 40, 100, 100, 100)}, true)},
        {"cusp", makePath({moveTo(20, 150), cubic(180, 60, 20, 60, 180, 150)}, true)},
        {"sub-pixel cubics and repeated points",
         makePath({moveTo(50, 50), cubic(50.2f, 50, 50.4f, 50.1f, 50.5f, 50.3f), lineTo(50.5f, 50.3f),
                   corner(50.5f, 50.3f, 80, 50.3f), cubic(80, 50.3f, 80, 50.3f, 80, 50.3f),
                   lineTo(80, 80)},
                  true)},
    };
    for (const CurveCase &c : cases) {
        SCOPED_TRACE(c.name);
        Written w;
        writeBoth({layer(30, 60, 90, {c.path})}, 200, 200, w);
        expectSameGeometry(w, c.name);
        EXPECT_EQ(w.comparison.polylines, 1u);
    }
}

// Several layers of several paths, an empty layer and a path on one point:
// polylines in the SVG's order, each following its subpath.
// A line drawn with a pen width is split where it turns back so sharply
// that a CAD reader's mitred join would reach past 4 widths (a turn of
// more than about 151 degrees), and nowhere else; the pieces still follow
// the SVG's path. A hairline has no mitres and stays whole.
TEST(DxfGeometry, WideLinesSplitWhereTheyTurnBack)
{
    // The turn at (60, 40) from the way in along +x, by the given angle.
    const auto turning = [](double degrees) {
        const double a = degrees * M_PI / 180.0;
        return lineTo(float(60 + 40 * std::cos(a)), float(40 + 40 * std::sin(a)));
    };
    struct Case {
        const char *name;
        TracePath path;
        float width;
        size_t polylines;
        size_t joins;  // left after the split
    };
    const Case cases[] = {
        {"a right angle", makePath({moveTo(10, 40), lineTo(60, 40), turning(90)}, true), 2, 1, 1},
        {"148 degrees", makePath({moveTo(10, 40), lineTo(60, 40), turning(148)}, true), 2, 1, 1},
        {"154 degrees", makePath({moveTo(10, 40), lineTo(60, 40), turning(154)}, true), 2, 2, 0},
        {"straight back", makePath({moveTo(10, 40), lineTo(60, 40), lineTo(30, 40)}, true), 2, 2, 0},
        {"a hairline straight back", makePath({moveTo(10, 40), lineTo(60, 40), lineTo(30, 40)}, true),
         0, 1, 0},
        {"back into a curve",
         makePath({moveTo(10, 40), lineTo(60, 40), cubic(20, 41, 20, 50, 40, 70), lineTo(90, 70)},
                  true),
         2, 2, size_t(-1)},
        {"a closed spike", makePath({moveTo(10, 10), lineTo(110, 14), lineTo(10, 18)}), 3, 1, 2},
        {"a zigzag", makePath({moveTo(10, 10), lineTo(80, 12), lineTo(10, 14), lineTo(80, 16),
                               lineTo(30, 18)}, true),
         1.5f, 4, 0},
    };
    for (const Case &c : cases) {
        TracePath path = c.path;
        path.strokeWidth = c.width;
        const std::vector<TraceResult> result = {layer(0, 0, 0, {path}, true)};
        Written w;
        writeBoth(result, 120, 100, w);
        expectSameGeometry(w, c.name);
        EXPECT_EQ(w.dxf.polylines.size(), c.polylines) << c.name;

        ScratchDir dir;
        ASSERT_TRUE(exportDXFImp(dir.file("j.dxf"), result, 120, 100));
        DxfJoins joins;
        std::string log;
        ASSERT_TRUE(measureDxfJoins(QM_SYSTEM_PYTHON, dir.file("j.dxf"), kDxfMaxJoinReach, joins, log))
            << log;
        EXPECT_EQ(joins.beyond, 0u) << c.name << ": at " << joins.worstAt;
        if (c.joins != size_t(-1)) {
            EXPECT_EQ(joins.joins, c.width > 0 ? c.joins : 0u) << c.name;
        }
    }
}

TEST(DxfGeometry, LayersOfManyPathsKeepTheirOrderAndShape)
{
    std::vector<TraceResult> result = {
        layer(0, 0, 0,
              {makePath({moveTo(10, 10), cubic(30, 0, 50, 20, 70, 10), corner(90, 10, 90, 40),
                         cubic(60, 60, 40, 20, 10, 40)}),
               rectPath(100, 100, 150, 150)}),
        layer(255, 255, 255, {}),
        layer(200, 30, 30,
              {makePath({moveTo(120, 20), cubic(150, 20, 160, 40, 190, 60), lineTo(190, 90)}, true),
               makePath({moveTo(5, 190), lineTo(5, 190)}, true)},
              true),
    };
    Written w;
    writeBoth(result, 200, 200, w);
    expectSameGeometry(w, "layers");
    // The point draws nothing and has no polyline.
    EXPECT_EQ(w.comparison.polylines, 3u);
}

// The arcs of one quadratic end where it ends, and each bulge turns the
// arc the way the quadratic turns; held against circle arithmetic, without
// the writer. (A bulge drawn to some other vertex than its arc's own end
// bows a straight edge far away from the picture.)
TEST(DxfGeometry, ArcsOfAQuadraticMeetItsEnds)
{
    DxfArc arcs[2];
    ASSERT_EQ(dxfQuadArcs({0, 0}, {10, 0}, {10, 10}, arcs), 2);
    EXPECT_DOUBLE_EQ(arcs[1].end.x, 10.0);
    EXPECT_DOUBLE_EQ(arcs[1].end.y, 10.0);
    // A quarter circle of radius 10 around (0, 10), split in two: each half
    // turns 45 degrees counter-clockwise.
    EXPECT_NEAR(arcs[0].bulge, std::tan(M_PI / 16), 1e-12);
    EXPECT_NEAR(arcs[1].bulge, std::tan(M_PI / 16), 1e-12);
    EXPECT_NEAR(arcs[0].end.x, 10 * std::sin(M_PI / 4), 1e-12);
    EXPECT_NEAR(arcs[0].end.y, 10 - 10 * std::cos(M_PI / 4), 1e-12);
    // 12 from the centre, 60 degrees into the first arc; past its end the
    // nearest point is the end.
    EXPECT_NEAR(dxfDistanceToArc({12 * std::cos(-M_PI / 3), 10 + 12 * std::sin(-M_PI / 3)}, {0, 0},
                                 arcs[0].end, arcs[0].bulge),
                2.0, 1e-9);
    EXPECT_NEAR(dxfDistanceToArc({0, 22}, {0, 0}, arcs[0].end, arcs[0].bulge),
                std::hypot(arcs[0].end.x, 22 - arcs[0].end.y), 1e-9);

    // Straight: one segment to the end.
    ASSERT_EQ(dxfQuadArcs({0, 0}, {5, 0}, {10, 0}, arcs), 1);
    EXPECT_EQ(arcs[0].bulge, 0.0);
    EXPECT_EQ(arcs[0].end.x, 10.0);
}

TEST(DxfGeometry, FlatArcsAreStraightAndCloseVerticesAreOne)
{
    struct Case {
        const char *name;
        double bulge, chord;
        size_t vertices;  // after the start
        bool straight;
    };
    const Case cases[] = {
        {"sagitta below the tolerance", 0.003, 10, 1, true},
        // Sagitta 0.5: eight chords, each within 0.5 / 64 of the arc.
        {"flat bulge over a long chord", 0.005, 200, 8, true},
        {"a bulge readers draw well", 0.05, 10, 1, false},
        {"a half circle", 1.0, 10, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DxfVertexList list;
        list.start({0, 0});
        list.arcTo({c.chord, 0}, c.bulge);
        list.finish(false);
        const auto &v = list.vertices();
        ASSERT_EQ(v.size(), c.vertices + 1);
        EXPECT_EQ(v.back().p.x, c.chord);
        EXPECT_EQ(v.back().bulge, 0.0);
        for (size_t i = 0; i + 1 < v.size(); ++i) {
            if (c.straight)
                EXPECT_EQ(v[i].bulge, 0.0);
            else
                EXPECT_EQ(v[i].bulge, c.bulge);
            // The vertices of a flat arc's chords lie on it.
            EXPECT_LT(dxfDistanceToArc(v[i + 1].p, {0, 0}, {c.chord, 0}, c.bulge), 1e-9);
        }
    }

    DxfVertexList list;
    list.start({1, 1});
    list.lineTo({1, 1});
    list.lineTo({1.00001, 1});
    list.arcTo({1, 1}, 0.5);
    list.lineTo({5, 1});
    list.lineTo({5, 5});
    list.arcTo({1, 1.00002}, 0.4);
    list.finish(true);
    const auto &v = list.vertices();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].p.x, 1.0);
    EXPECT_EQ(v[1].p.x, 5.0);
    // The closing arc back to the first vertex keeps its bulge.
    EXPECT_EQ(v[2].bulge, 0.4);
}

}  // namespace

namespace {

// Cubics far beyond any image, with loops, cusps and flat stretches: the
// arcs are held to the cubic relative to its size there, so they take a
// few dozen vertices, as a loop or a cusp of image size does, however large
// the numbers. (Held to a twentieth of a pixel they took 100000 to 260000
// vertices each.)
TEST(DxfGeometry, HugeCubicsGiveFewVertices)
{
    const float big = 3e38f;
    const struct {
        const char *name;
        TracePath path;
    } cases[] = {
        {"largest floats", makePath({moveTo(-big, 5), cubic(big, 1e9f, -1e30f, 2e20f, 7, -big)})},
        {"huge cusp", makePath({moveTo(0, 0), cubic(1e30f, 5e29f, 0, 5e29f, 1e30f, 0)})},
        {"huge and nearly flat", makePath({moveTo(0, 0), cubic(1e12f, 1e8f, 2e12f, -1e8f, 3e12f, 0)})},
        {"huge loop", makePath({moveTo(0, 0), cubic(2e20f, 1e20f, -1e20f, 1e20f, 1e20f, 0)})},
        {"tiny against huge", makePath({moveTo(1, 1), cubic(1, 2, 3e30f, -3e30f, 2, 1)})},
        {"cusp", makePath({moveTo(20, 150), cubic(180, 60, 20, 60, 180, 150)})},
        {"loop", makePath({moveTo(0, 0), cubic(200, 100, -100, 100, 100, 0)})},
    };
    for (const auto &c : cases) {
        DxfVertexList list;
        list.start({c.path.curves[0].p1.x, c.path.curves[0].p1.y});
        const TraceCurve &k = c.path.curves[1];
        list.cubicTo({c.path.curves[0].p1.x, c.path.curves[0].p1.y}, {k.p1.x, k.p1.y},
                     {k.p2.x, k.p2.y}, {k.p3.x, k.p3.y});
        list.finish(true);
        EXPECT_LE(list.vertices().size(), 100u) << c.name;
        EXPECT_GE(list.vertices().size(), 2u) << c.name;
        for (const DxfVertex &v : list.vertices())
            EXPECT_TRUE(std::isfinite(v.p.x) && std::isfinite(v.p.y) && std::isfinite(v.bulge))
                << c.name;
    }
}

}  // namespace

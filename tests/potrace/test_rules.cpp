// SPDX-License-Identifier: GPL-3.0-or-later
// The corner rule, the polygon and curve optimisation on hand-made cases,
// which the libpotrace oracle cannot check (its corners go by alpha).
#include "tests/support/bitmaps.h"
#include "vectorize/potrace/decompose.h"
#include "vectorize/potrace/potracelib.h"
#include "vectorize/potrace/trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const double PI = 3.14159265358979323846;

struct Curve {
    qm::privcurve c;
    explicit Curve(const std::vector<qm::potrace_dpoint> &vertices)
    {
        EXPECT_EQ(qm::privcurve_init(&c, (int32_t)vertices.size()), 0);
        for (size_t i = 0; i < vertices.size(); ++i)
            c.vertex[i] = vertices[i];
        qm::smooth(&c);
    }
    ~Curve()
    {
        // A path owns the arrays; borrow path_free's release by attaching them.
        qm::path *p = qm::path_new();
        p->priv->curve = c;
        qm::path_free(p);
    }
};

// Three vertices a, b, c with the polygon angle `degrees` at b (vertex 1)
// and legs of the given lengths.
std::vector<qm::potrace_dpoint> angleAt(double degrees, double legA, double legC)
{
    const double t = degrees * PI / 180.0;
    const qm::potrace_dpoint b = {50, 50};
    return {{b.x + legA, b.y}, b, {b.x + legC * std::cos(t), b.y + legC * std::sin(t)}};
}

qm::potrace_dpoint mid(qm::potrace_dpoint a, qm::potrace_dpoint b)
{
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

TEST(CornerRule, CosineOfThePolygonAngle)
{
    EXPECT_NEAR(qm::getCosin({1, 0}, {0, 0}, {0, 1}), 0.0, 1e-15);
    EXPECT_NEAR(qm::getCosin({1, 0}, {0, 0}, {-1, 0}), -1.0, 1e-15);
    EXPECT_NEAR(qm::getCosin({2, 0}, {0, 0}, {1, std::sqrt(3.0)}), 0.5, 1e-15);
    EXPECT_TRUE(std::isnan(qm::getCosin({0, 0}, {0, 0}, {1, 1})));
}

TEST(CornerRule, RightAngleIsACorner)
{
    Curve square({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(square.c.tag[j], qm::SEG_CORNER) << j;
        EXPECT_EQ(square.c.ctrl[j][1].x, square.c.vertex[j].x);
        EXPECT_EQ(square.c.ctrl[j][1].y, square.c.vertex[j].y);
        const qm::potrace_dpoint end = mid(square.c.vertex[j], square.c.vertex[(j + 1) % 4]);
        EXPECT_DOUBLE_EQ(square.c.ctrl[j][2].x, end.x);
        EXPECT_DOUBLE_EQ(square.c.ctrl[j][2].y, end.y);
    }
    EXPECT_EQ(square.c.has_alpha, 1);
}

TEST(CornerRule, ThresholdLiesBetween113And114Degrees)
{
    // Short and long legs: the decision goes by the angle, not by alpha.
    for (double leg : {1.5, 40.0}) {
        Curve at113(angleAt(113.0, leg, leg));
        EXPECT_EQ(at113.c.tag[1], qm::SEG_CORNER) << "leg " << leg;
        Curve at114(angleAt(114.0, leg, leg));
        EXPECT_EQ(at114.c.tag[1], qm::SEG_CURVE) << "leg " << leg;
    }
    const double threshold = std::acos(-0.4) * 180.0 / PI;  // 113.578...
    EXPECT_EQ(Curve(angleAt(threshold - 1e-6, 10, 10)).c.tag[1], qm::SEG_CORNER);
    EXPECT_EQ(Curve(angleAt(threshold + 1e-6, 10, 10)).c.tag[1], qm::SEG_CURVE);
}

TEST(CornerRule, WideAnglesAreCurvesWhateverTheirAlpha)
{
    for (double leg : {0.6, 3.0, 100.0}) {
        Curve c(angleAt(120.0, leg, leg));
        EXPECT_EQ(c.c.tag[1], qm::SEG_CURVE) << "leg " << leg;
        EXPECT_GE(c.c.alpha[1], 0.55);
        EXPECT_LE(c.c.alpha[1], 1.0);
    }
}

TEST(CornerRule, LowAlphaClampsTo055)
{
    // 150 degrees with short legs: dd <= 1, alpha 0, clamped to 0.55, so the
    // control points sit 0.775 of the way from each neighbour to the vertex.
    Curve c(angleAt(150.0, 1.0, 1.0));
    ASSERT_EQ(c.c.tag[1], qm::SEG_CURVE);
    EXPECT_EQ(c.c.alpha0[1], 0.0);
    EXPECT_EQ(c.c.alpha[1], 0.55);
    const qm::potrace_dpoint *v = c.c.vertex;
    EXPECT_NEAR(c.c.ctrl[1][0].x, v[0].x + 0.775 * (v[1].x - v[0].x), 1e-12);
    EXPECT_NEAR(c.c.ctrl[1][0].y, v[0].y + 0.775 * (v[1].y - v[0].y), 1e-12);
    EXPECT_NEAR(c.c.ctrl[1][1].x, v[2].x + 0.775 * (v[1].x - v[2].x), 1e-12);
    EXPECT_NEAR(c.c.ctrl[1][1].y, v[2].y + 0.775 * (v[1].y - v[2].y), 1e-12);
    EXPECT_NEAR(c.c.ctrl[1][2].x, (v[1].x + v[2].x) / 2, 1e-12);
    EXPECT_NEAR(c.c.ctrl[1][2].y, (v[1].y + v[2].y) / 2, 1e-12);
    EXPECT_EQ(c.c.beta[1], 0.5);
}

TEST(CornerRule, HighAlphaClampsTo1)
{
    // 150 degrees with long legs: alpha above 1, control points at the vertex.
    Curve c(angleAt(150.0, 100.0, 100.0));
    ASSERT_EQ(c.c.tag[1], qm::SEG_CURVE);
    EXPECT_GT(c.c.alpha0[1], 1.0);
    EXPECT_EQ(c.c.alpha[1], 1.0);
    EXPECT_EQ(c.c.ctrl[1][0].x, c.c.vertex[1].x);
    EXPECT_EQ(c.c.ctrl[1][0].y, c.c.vertex[1].y);
    EXPECT_EQ(c.c.ctrl[1][1].x, c.c.vertex[1].x);
    EXPECT_EQ(c.c.ctrl[1][1].y, c.c.vertex[1].y);
}

TEST(CornerRule, CornerKeepsItsAlphaUnclamped)
{
    Curve c(angleAt(90.0, 100.0, 100.0));
    ASSERT_EQ(c.c.tag[1], qm::SEG_CORNER);
    EXPECT_GT(c.c.alpha[1], 1.0);
    EXPECT_EQ(c.c.alpha[1], c.c.alpha0[1]);
}

TEST(CornerRule, DegenerateVertices)
{
    // Neighbours on the same point: denominator 0, a corner with alpha 4/3.
    Curve same({{0, 0}, {5, 5}, {0, 0}});
    EXPECT_EQ(same.c.tag[1], qm::SEG_CORNER);
    EXPECT_EQ(same.c.alpha[1], 4 / 3.0);
    EXPECT_EQ(same.c.alpha0[1], 4 / 3.0);
    // A leg of zero length: the cosine is not a number and the vertex a curve.
    Curve zeroLeg({{5, 5}, {5, 5}, {0, 9}});
    EXPECT_EQ(zeroLeg.c.tag[1], qm::SEG_CURVE);
}

TEST(Tangent, ParallelPoints)
{
    // Control legs rising 2, 1, -3: y'(t) is proportional to 2 - 2t - 3t^2.
    EXPECT_NEAR(qm::tangent({0, 0}, {0, 2}, {3, 3}, {4, 0}, {0, 0}, {1, 0}),
                (-2 + std::sqrt(28.0)) / 6, 1e-15);
    // Where y' is linear in t, the quadratic has no leading term: no answer.
    EXPECT_EQ(qm::tangent({0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}, {1, 0}), -1.0);
    // A straight Bezier is never parallel to a crossing line.
    EXPECT_EQ(qm::tangent({0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 0}, {0, 1}), -1.0);
}

// ---------------------------------------------------------------------------
// Whole traces

struct StateDeleter {
    void operator()(qm::potrace_state *st) const { qm::potrace_state_free(st); }
};
using State = std::unique_ptr<qm::potrace_state, StateDeleter>;

State trace(const testbm::Grid &g, const qm::potrace_param &param)
{
    testbm::Bitmap bm = testbm::toBitmap(g);
    State st(qm::potrace_trace(&param, bm.get()));
    EXPECT_NE(st, nullptr);
    if (st) {
        EXPECT_EQ(st->status, qm::STATUS_OK);
    }
    return st;
}

int countPaths(const qm::path *p)
{
    int n = 0;
    for (; p != nullptr; p = p->next)
        ++n;
    return n;
}

TEST(Trace, SinglePixelWithSpeckAreaZero)
{
    testbm::Grid g(3, 3);
    g.set(1, 1);
    qm::potrace_param param;
    param.speck_area = 0;
    State st = trace(g, param);
    ASSERT_EQ(countPaths(st->plist), 1);
    const qm::path *p = st->plist;
    EXPECT_EQ(p->area, 1);
    EXPECT_EQ(p->priv->len, 4);
    ASSERT_EQ(p->priv->poly_len, 4);
    // The polygon's vertices lie exactly on the pixel's corners.
    for (int i = 0; i < 4; ++i) {
        const qm::potrace_dpoint v = p->priv->curve.vertex[i];
        EXPECT_TRUE((v.x == 1 || v.x == 2) && (v.y == 1 || v.y == 2)) << v.x << ", " << v.y;
    }
    // Four corners ending at the midpoints of the square's sides.
    ASSERT_EQ(p->curve.n, 4);
    int seen = 0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p->curve.tag[i], qm::SEG_CORNER);
        const qm::potrace_dpoint e = p->curve.ctrl[i][2];
        if (e.x == 1.5 && e.y == 1) seen |= 1;
        if (e.x == 2 && e.y == 1.5) seen |= 2;
        if (e.x == 1.5 && e.y == 2) seen |= 4;
        if (e.x == 1 && e.y == 1.5) seen |= 8;
    }
    EXPECT_EQ(seen, 15);
}

TEST(Trace, BarOfThreePixels)
{
    testbm::Grid g(5, 3);
    g.rect(1, 1, 4, 2);
    State st = trace(g, qm::potrace_param());
    ASSERT_EQ(countPaths(st->plist), 1);
    const qm::privpath *pp = st->plist->priv;
    EXPECT_EQ(pp->len, 8);
    ASSERT_EQ(pp->poly_len, 3);
    for (int i = 0; i < 3; ++i) {
        const qm::potrace_ipoint s = pp->points[pp->poly[i]];
        EXPECT_LE(std::fabs(pp->curve.vertex[i].x - s.x), 0.5);
        EXPECT_LE(std::fabs(pp->curve.vertex[i].y - s.y), 0.5);
    }
}

double signedArea(const qm::privcurve &c)
{
    double a = 0;
    for (int32_t i = 0; i < c.n; ++i) {
        const qm::potrace_dpoint p = c.vertex[i], q = c.vertex[(i + 1) % c.n];
        a += p.x * q.y - q.x * p.y;
    }
    return a / 2;
}

TEST(Trace, HoleRunsOppositeToItsOutline)
{
    testbm::Grid g(20, 20);
    g.rect(2, 2, 18, 18);
    g.rect(6, 6, 14, 14, 0);
    State st = trace(g, qm::potrace_param());
    ASSERT_EQ(countPaths(st->plist), 2);
    const qm::path *outline = st->plist, *hole = outline->next;
    EXPECT_EQ(outline->sign, '+');
    EXPECT_EQ(hole->sign, '-');
    EXPECT_EQ(outline->children, hole);
    EXPECT_EQ(hole->area, 64);
    // Traced the same way round, the hole's polygon is reversed: opposite sense.
    EXPECT_LT(signedArea(outline->priv->curve) * signedArea(hole->priv->curve), 0);
    // Its points, straight from decomposition, run the outline's way.
    qm::privpath *hp = hole->priv;
    qm::privcurve unreversed;
    ASSERT_EQ(qm::privcurve_init(&unreversed, hp->poly_len), 0);
    for (int32_t i = 0; i < hp->poly_len; ++i)
        unreversed.vertex[i] = {(double)hp->points[hp->poly[i]].x, (double)hp->points[hp->poly[i]].y};
    EXPECT_GT(signedArea(outline->priv->curve) * signedArea(unreversed), 0);
    qm::path *holder = qm::path_new();
    holder->priv->curve = unreversed;
    qm::path_free(holder);
}

TEST(Trace, AlphaMaxHasNoEffect)
{
    const testbm::Grid g = testbm::blobs(80, 60, 20, 10.0, 5);
    qm::potrace_param a, b;
    a.alpha_max = 0.0;
    b.alpha_max = 1.3;
    State sa = trace(g, a), sb = trace(g, b);
    const qm::path *p = sa->plist, *q = sb->plist;
    for (; p != nullptr && q != nullptr; p = p->next, q = q->next) {
        ASSERT_EQ(p->curve.n, q->curve.n);
        for (int32_t i = 0; i < p->curve.n; ++i) {
            EXPECT_EQ(p->curve.tag[i], q->curve.tag[i]);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(p->curve.ctrl[i][k].x, q->curve.ctrl[i][k].x);
                EXPECT_EQ(p->curve.ctrl[i][k].y, q->curve.ctrl[i][k].y);
            }
        }
    }
    EXPECT_TRUE(p == nullptr && q == nullptr);
}

// The area a closed curve encloses, by the shoelace formula over its
// segments sampled finely (a corner is two straight lines).
double curveArea(const qm::potrace_curve &c)
{
    std::vector<qm::potrace_dpoint> pts;
    qm::potrace_dpoint start = c.ctrl[c.n - 1][2];
    for (int32_t i = 0; i < c.n; ++i) {
        const qm::potrace_dpoint *k = c.ctrl[i];
        if (c.tag[i] == qm::SEG_CORNER) {
            pts.push_back(k[1]);
        } else {
            for (int step = 1; step < 64; ++step) {
                const double t = step / 64.0, u = 1 - t;
                const double a = u * u * u, b = 3 * u * u * t, d = 3 * u * t * t, e = t * t * t;
                pts.push_back({a * start.x + b * k[0].x + d * k[1].x + e * k[2].x,
                               a * start.y + b * k[0].y + d * k[1].y + e * k[2].y});
            }
        }
        pts.push_back(k[2]);
        start = k[2];
    }
    double twice = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const qm::potrace_dpoint p = pts[i], q = pts[(i + 1) % pts.size()];
        twice += p.x * q.y - q.x * p.y;
    }
    return std::fabs(twice) / 2;
}

// A disc: curve optimisation merges its curve segments, keeps its corners.
TEST(CurveOptimisation, MergesCurvesWithinTolerance)
{
    testbm::Grid g(80, 80);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x)
            if ((x - 39.5) * (x - 39.5) + (y - 39.5) * (y - 39.5) <= 35 * 35)
                g.set(x, y);
    qm::potrace_param off, on;
    off.curve_opt = 0;
    State plain = trace(g, off), merged = trace(g, on);
    ASSERT_EQ(countPaths(plain->plist), 1);
    const qm::path *p = plain->plist, *q = merged->plist;
    EXPECT_EQ(p->priv->final_curve, &p->priv->curve);
    EXPECT_EQ(q->priv->final_curve, &q->priv->opt_curve);
    EXPECT_EQ(p->curve.n, p->priv->poly_len);
    EXPECT_LT(q->curve.n, p->curve.n);
    EXPECT_GE(q->curve.n, 2);
    // The merged curve keeps the disc's area within a few percent.
    const double before = curveArea(p->curve), after = curveArea(q->curve);
    EXPECT_NEAR(before, PI * 35 * 35, 0.02 * PI * 35 * 35);
    EXPECT_NEAR(after, before, 0.02 * before);
    EXPECT_EQ(q->priv->opt_curve.has_alpha, 1);
    for (int32_t i = 0; i < q->curve.n; ++i)
        EXPECT_TRUE(q->priv->opt_curve.beta[i] > 0 && q->priv->opt_curve.beta[i] < 1);
}

TEST(CurveOptimisation, CornersAreNeverMerged)
{
    // A square with rounded-off noise: its four corners survive optimisation.
    testbm::Grid g(60, 60);
    g.rect(5, 5, 55, 55);
    qm::potrace_param param;
    param.curve_opt_tolerance = 5.0;  // generous: only the corner rule stops merging
    State st = trace(g, param);
    ASSERT_EQ(countPaths(st->plist), 1);
    const qm::potrace_curve &c = st->plist->curve;
    ASSERT_EQ(c.n, 4);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(c.tag[i], qm::SEG_CORNER);
}

TEST(Trace, EmptyBitmapIsOkAndEmpty)
{
    for (const testbm::Grid &g : {testbm::Grid(0, 0), testbm::Grid(0, 5), testbm::Grid(5, 0),
                                  testbm::Grid(9, 9)}) {
        State st = trace(g, qm::potrace_param());
        EXPECT_EQ(st->plist, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Decomposition on its own

TEST(Decompose, SpecksAndOrder)
{
    qm::potrace_param param;
    auto paths = [&](const testbm::Grid &g) {
        testbm::Bitmap bm = testbm::toBitmap(g);
        qm::path *plist = nullptr;
        EXPECT_EQ(qm::bm_to_pathlist(bm.get(), &plist, &param, nullptr), 0);
        std::vector<std::pair<int, int>> out;  // (sign, area)
        for (qm::path *p = plist; p != nullptr; p = p->next)
            out.push_back({p->sign, p->area});
        qm::pathlist_free(plist);
        return out;
    };
    using V = std::vector<std::pair<int, int>>;
    testbm::Grid g(10, 10);
    g.set(4, 4);
    EXPECT_EQ(paths(g), V{});  // one pixel: area 1
    g.set(5, 4);
    EXPECT_EQ(paths(g), V{});  // two: area 2
    g.set(6, 4);
    EXPECT_EQ(paths(g), (V{{'+', 3}}));

    testbm::Grid diagonal(10, 10);
    diagonal.set(3, 3);
    diagonal.set(4, 4);
    EXPECT_EQ(paths(diagonal), V{});  // joined into one path of area 2, a speck

    // A blob with a one-pixel hole: the hole is dropped, the blob kept.
    testbm::Grid pierced(10, 10);
    pierced.rect(1, 1, 9, 9);
    pierced.set(4, 4, 0);
    EXPECT_EQ(paths(pierced), (V{{'+', 64}}));

    // Ring, hole, island, its hole; then the blob nearer row 0.
    testbm::Grid nest(30, 40);
    nest.rect(0, 20, 3, 23);   // found last: lower row indices
    nest.rect(2, 25, 28, 39);  // ring
    nest.rect(4, 27, 26, 37, 0);
    nest.rect(6, 29, 24, 35);  // island
    nest.rect(8, 31, 22, 33, 0);
    EXPECT_EQ(paths(nest), (V{{'+', 26 * 14}, {'-', 22 * 10}, {'+', 9}, {'+', 18 * 6}, {'-', 14 * 2}}));
}

TEST(Decompose, MajorityAndXorPath)
{
    testbm::Grid g(12, 12);
    g.rect(0, 0, 12, 6);  // the lower half of the rows is ink
    testbm::Bitmap bm = testbm::toBitmap(g);
    EXPECT_EQ(qm::majority(bm.get(), 6, 2), 1);
    EXPECT_EQ(qm::majority(bm.get(), 6, 10), 0);

    // xor_path inverts exactly the enclosed pixels.
    testbm::Grid ring(40, 10);
    ring.rect(3, 2, 37, 9);
    testbm::Bitmap rb = testbm::toBitmap(ring);
    qm::path *plist = nullptr;
    qm::potrace_param param;
    ASSERT_EQ(qm::bm_to_pathlist(rb.get(), &plist, &param, nullptr), 0);
    testbm::Bitmap blank = testbm::toBitmap(testbm::Grid(40, 10));
    qm::xor_path(blank.get(), plist);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 40; ++x)
            EXPECT_EQ(qm::bm_get(blank.get(), x, y), ring.get(x, y)) << x << ", " << y;
    qm::pathlist_free(plist);
}

}  // namespace

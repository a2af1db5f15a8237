// SPDX-License-Identifier: GPL-3.0-or-later
// Differential tests against libpotrace: the same paths, in the same order,
// with the same sign and area; and with libpotrace's corners forced at every
// vertex (alphamax 0, no curve optimisation), its corner points equal our
// adjusted polygon vertices. On shapes without corners, where our angle rule
// and libpotrace's default alpha rule agree, curve optimisation is compared
// too: the same merged segments and control points.
#include "tests/support/bitmaps.h"
#include "oracle_compare.h"
#include "potrace_oracle.h"
#include "vectorize/potrace/potracelib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

struct StateDeleter {
    void operator()(qm::potrace_state *st) const { qm::potrace_state_free(st); }
};
using State = std::unique_ptr<qm::potrace_state, StateDeleter>;

State traceOurs(const testbm::Grid &g, bool garbage = false)
{
    qm::potrace_param param;
    testbm::Bitmap bm = testbm::toBitmap(g, garbage);
    return State(qm::potrace_trace(&param, bm.get()));
}

std::vector<oracle::Path> traceOracle(const testbm::Grid &g, bool optimised = false)
{
    oracle::BitmapPtr bm(oracle::bitmapNew(g.px.data(), g.w, g.h));
    // Optimised: the defaults, alphamax 1 and curve optimisation at 0.2.
    // Otherwise every vertex a corner whose middle point is the vertex.
    const oracle::Options options = optimised ? oracle::Options() : oracle::cornersOnly();
    std::vector<oracle::Path> paths;
    EXPECT_TRUE(oracle::trace(bm.get(), options, paths));
    return paths;
}

class OracleTable : public ::testing::TestWithParam<testbm::Case> {};

TEST_P(OracleTable, SamePathsAndVertices)
{
    const testbm::Grid &g = GetParam().grid;
    const std::vector<oracle::Path> expected = traceOracle(g);
    for (bool garbage : {false, true}) {
        SCOPED_TRACE(garbage ? "garbage beyond the width" : "clean bitmap");
        State st = traceOurs(g, garbage);
        ASSERT_NE(st, nullptr);
        ASSERT_EQ(st->status, qm::STATUS_OK);
        EXPECT_EQ(oracle::firstCornerDifference(st->plist, expected), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Bitmaps, OracleTable, ::testing::ValuesIn(testbm::differentialTable()),
                         [](const ::testing::TestParamInfo<testbm::Case> &info) {
                             return info.param.name;
                         });

// Many small random bitmaps of every density, the same comparison.
TEST(OracleRandom, SmallBitmapsAgree)
{
    std::mt19937 rng(20240601);
    for (int trial = 0; trial < 300; ++trial) {
        const int w = 1 + (int)(rng() % 70), h = 1 + (int)(rng() % 40);
        const double density = (rng() % 100) / 100.0;
        const testbm::Grid g = trial % 2 ? testbm::noise(w, h, density, rng())
                                         : testbm::blobs(w, h, 1 + (int)(rng() % 20), 6.0, rng());
        const std::vector<oracle::Path> expected = traceOracle(g);
        State st = traceOurs(g);
        ASSERT_NE(st, nullptr);
        ASSERT_EQ(oracle::firstCornerDifference(st->plist, expected), "") << "trial " << trial;
    }
}

// Ink where the polar radius about (cx, cy), scaled by the ellipse's axes
// and turned by `turn` radians, is at most `wobble`(angle).
template <typename Wobble>
testbm::Grid smoothShape(int w, int h, double cx, double cy, double rx, double ry, double turn,
                         Wobble wobble)
{
    testbm::Grid g(w, h);
    const double c = std::cos(turn), s = std::sin(turn);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double u = (c * dx + s * dy) / rx, v = (-s * dx + c * dy) / ry;
            if (std::hypot(u, v) <= wobble(std::atan2(v, u)))
                g.set(x, y);
        }
    return g;
}

std::vector<testbm::Case> smoothTable()
{
    const auto round = [](double) { return 1.0; };
    std::vector<testbm::Case> t;
    for (double r : {6.0, 11.5, 20.0, 35.0})
        t.push_back({"disc_r" + std::to_string((int)r), smoothShape(80, 80, 40, 40, r, r, 0, round)});
    t.push_back({"ellipse_30x12", smoothShape(80, 40, 40, 20, 30, 12, 0, round)});
    t.push_back({"ellipse_30x14_turned", smoothShape(80, 80, 40, 40, 30, 14, 0.5, round)});
    t.push_back({"ellipse_40x22_turned", smoothShape(100, 100, 50, 50, 40, 22, 1.1, round)});
    t.push_back({"blob", smoothShape(100, 100, 50, 50, 38, 38, 0.3, [](double a) {
                     return 1.0 + 0.12 * std::sin(3 * a) + 0.05 * std::cos(5 * a);
                 })});
    // A ring: its hole is traced in the opposite sense.
    testbm::Grid ring = smoothShape(90, 90, 45, 45, 40, 30, 0.2, round);
    const testbm::Grid hole = smoothShape(90, 90, 45, 45, 22, 14, 0.2, round);
    for (size_t i = 0; i < ring.px.size(); ++i)
        ring.px[i] &= (uint8_t)!hole.px[i];
    t.push_back({"elliptic_ring", ring});
    return t;
}

class OracleSmooth : public ::testing::TestWithParam<testbm::Case> {};

TEST_P(OracleSmooth, SameOptimisedCurves)
{
    const testbm::Grid &g = GetParam().grid;
    const std::vector<oracle::Path> expected = traceOracle(g, true);
    ASSERT_FALSE(expected.empty());
    State st = traceOurs(g);  // our defaults: curve optimisation at 0.2
    ASSERT_NE(st, nullptr);
    ASSERT_EQ(st->status, qm::STATUS_OK);

    size_t index = 0;
    for (const qm::path *p = st->plist; p != nullptr; p = p->next, ++index) {
        ASSERT_LT(index, expected.size()) << "more paths than libpotrace";
        const oracle::Path &e = expected[index];
        SCOPED_TRACE("path " + std::to_string(index));
        EXPECT_EQ(p->sign, e.sign);
        const qm::potrace_curve &c = p->curve;
        // The shape must be one where the two corner rules agree: no corner.
        const qm::privcurve &smoothed = p->priv->curve;
        for (int32_t i = 0; i < smoothed.n; ++i)
            ASSERT_EQ(smoothed.tag[i], qm::SEG_CURVE) << "not a shape without corners, vertex " << i;
        ASSERT_EQ(c.n, (int32_t)e.tag.size()) << "segments after curve optimisation";
        for (int32_t i = 0; i < c.n; ++i) {
            ASSERT_EQ(c.tag[i], e.tag[i]) << "segment " << i;
            // A corner's first control point is unused (libpotrace leaves it unset).
            for (int k = c.tag[i] == qm::SEG_CORNER ? 1 : 0; k < 3; ++k) {
                EXPECT_NEAR(c.ctrl[i][k].x, e.ctrl[6 * i + 2 * k], 1e-9) << "segment " << i << " point " << k;
                EXPECT_NEAR(c.ctrl[i][k].y, e.ctrl[6 * i + 2 * k + 1], 1e-9) << "segment " << i << " point " << k;
            }
        }
    }
    EXPECT_EQ(index, expected.size()) << "fewer paths than libpotrace";
}

INSTANTIATE_TEST_SUITE_P(Shapes, OracleSmooth, ::testing::ValuesIn(smoothTable()),
                         [](const ::testing::TestParamInfo<testbm::Case> &info) {
                             return info.param.name;
                         });

}  // namespace

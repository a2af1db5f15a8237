// Differential tests against libpotrace: the same paths, in the same order,
// with the same sign and area; and with libpotrace's corners forced at every
// vertex (alphamax 0, no curve optimisation), its corner points equal our
// adjusted polygon vertices.
#include "tests/support/bitmaps.h"
#include "potrace_oracle.h"
#include "vectorize/potrace/potracelib.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct StateDeleter {
    void operator()(qm::potrace_state *st) const { qm::potrace_state_free(st); }
};
using State = std::unique_ptr<qm::potrace_state, StateDeleter>;

struct OracleBitmapDeleter {
    void operator()(oracle::Bitmap *bm) const { oracle::bitmapFree(bm); }
};

State traceOurs(const testbm::Grid &g, bool garbage = false)
{
    qm::potrace_param param;
    testbm::Bitmap bm = testbm::toBitmap(g, garbage);
    return State(qm::potrace_trace(&param, bm.get()));
}

std::vector<oracle::Path> traceOracle(const testbm::Grid &g)
{
    std::unique_ptr<oracle::Bitmap, OracleBitmapDeleter> bm(oracle::bitmapNew(g.px.data(), g.w, g.h));
    oracle::Options options;
    options.alphamax = 0.0;  // every vertex a corner whose middle point is the vertex
    options.opticurve = 0;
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

        size_t index = 0;
        for (const qm::path *p = st->plist; p != nullptr; p = p->next, ++index) {
            ASSERT_LT(index, expected.size()) << "more paths than libpotrace";
            const oracle::Path &e = expected[index];
            SCOPED_TRACE("path " + std::to_string(index));
            EXPECT_EQ(p->sign, e.sign);
            EXPECT_EQ(p->area, e.area);
            const qm::privcurve &c = p->priv->curve;  // holes already reversed
            ASSERT_EQ(c.n, (int32_t)e.tag.size());
            for (int32_t i = 0; i < c.n; ++i) {
                ASSERT_EQ(e.tag[i], qm::SEG_CORNER);
                EXPECT_NEAR(c.vertex[i].x, e.ctrl[6 * i + 2], 1e-9) << "vertex " << i;
                EXPECT_NEAR(c.vertex[i].y, e.ctrl[6 * i + 3], 1e-9) << "vertex " << i;
            }
        }
        EXPECT_EQ(index, expected.size()) << "fewer paths than libpotrace";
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
        size_t index = 0;
        for (const qm::path *p = st->plist; p != nullptr; p = p->next, ++index) {
            ASSERT_LT(index, expected.size()) << "trial " << trial;
            ASSERT_EQ(p->sign, expected[index].sign) << "trial " << trial;
            ASSERT_EQ(p->area, expected[index].area) << "trial " << trial;
            const qm::privcurve &c = p->priv->curve;
            ASSERT_EQ(c.n, (int32_t)expected[index].tag.size()) << "trial " << trial;
            for (int32_t i = 0; i < c.n; ++i) {
                ASSERT_NEAR(c.vertex[i].x, expected[index].ctrl[6 * i + 2], 1e-9) << "trial " << trial;
                ASSERT_NEAR(c.vertex[i].y, expected[index].ctrl[6 * i + 3], 1e-9) << "trial " << trial;
            }
        }
        ASSERT_EQ(index, expected.size()) << "trial " << trial;
    }
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The library's own stages: thinning and the spline fitter, on exact input.
#include <autotrace/autotrace.h>

#ifdef QM_CENTERLINE_LIBRARY

#include "vectorize/centerline/skeleton_grid.h"
#include "vectorize/centerline/spline_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace centerline;

namespace {

Point at(const Spline &s, double t)
{
    const double u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * s.v[0].x + b * s.v[1].x + c * s.v[2].x + d * s.v[3].x,
            a * s.v[0].y + b * s.v[1].y + c * s.v[2].y + d * s.v[3].y};
}

double distanceToSplines(Point p, const std::vector<Spline> &splines)
{
    double best = 1e300;
    for (const Spline &s : splines)
        for (int i = 0; i <= 400; ++i) {
            const Point q = at(s, i / 400.0);
            best = std::min(best, std::hypot(p.x - q.x, p.y - q.y));
        }
    return best;
}

// A wavy open line sampled about a pixel apart, with seeded jitter.
std::vector<Point> wavyLine(unsigned seed, double jitter)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-jitter, jitter);
    std::vector<Point> pts;
    for (int i = 0; i <= 120; ++i)
        pts.push_back({double(i), 20.0 * std::sin(i / 15.0) + noise(rng)});
    return pts;
}

TEST(Fitter, EveryPointWithinTheErrorThreshold)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        const std::vector<Point> pts = wavyLine(seed, 0.4);
        for (double error : {2.0, 1.0, 0.5, 0.25}) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " error " << error);
            FitOptions o;
            o.filterIterations = 0;  // fit the points as given
            o.errorThreshold = error;
            // Straight pieces answer to line_threshold instead; align it.
            o.lineThreshold = error;
            o.lineReversionThreshold = 0.0;
            o.cornerThreshold = 0.0;
            o.cornerAlwaysThreshold = 0.0;
            const std::vector<Spline> s = fitLine(pts, false, o);
            ASSERT_FALSE(s.empty());
            EXPECT_DOUBLE_EQ(s.front().v[0].x, pts.front().x);
            EXPECT_DOUBLE_EQ(s.back().v[3].y, pts.back().y);
            for (size_t i = 1; i < s.size(); ++i) {
                EXPECT_DOUBLE_EQ(s[i].v[0].x, s[i - 1].v[3].x);
                EXPECT_DOUBLE_EQ(s[i].v[0].y, s[i - 1].v[3].y);
            }
            for (const Point &p : pts)
                EXPECT_LE(distanceToSplines(p, s), error + 0.01);
        }
    }
}

TEST(Fitter, TighterThresholdNeedsMoreSplines)
{
    const std::vector<Point> pts = wavyLine(5, 0.0);
    FitOptions loose, tight;
    loose.errorThreshold = 2.0;
    tight.errorThreshold = 0.1;
    loose.cornerThreshold = tight.cornerThreshold = 0.0;
    EXPECT_LT(fitLine(pts, false, loose).size(), fitLine(pts, false, tight).size());
}

struct StraightCase {
    const char *name;
    double bulge;        // largest distance of the points from the chord
    bool straight;       // expected: one straight spline
};

class Straightness : public ::testing::TestWithParam<StraightCase> {};

// line_threshold: a run whose points stay within it of the chord is one
// straight segment; anything further is a curve.
TEST_P(Straightness, LineThresholdDecides)
{
    const StraightCase &c = GetParam();
    std::vector<Point> pts;
    for (int i = 0; i <= 40; ++i)
        pts.push_back({double(i), c.bulge * std::sin(M_PI * i / 40.0)});
    FitOptions o;
    o.filterIterations = 0;
    o.lineReversionThreshold = 0.0;
    o.cornerThreshold = 0.0;
    const std::vector<Spline> s = fitLine(pts, false, o);
    if (c.straight) {
        ASSERT_EQ(s.size(), 1u);
        EXPECT_TRUE(s[0].straight);
        EXPECT_NEAR(s[0].linearity, c.bulge / 40.0, 1e-9);
    } else {
        for (const Spline &sp : s)
            EXPECT_FALSE(sp.straight);
    }
}

INSTANTIATE_TEST_SUITE_P(Fitter, Straightness,
                         ::testing::Values(StraightCase{"Flat", 0.0, true},
                                           StraightCase{"WithinThreshold", 0.9, true},
                                           StraightCase{"Curved", 3.0, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Fitter, LineReversionStraightensNearlyStraightCurves)
{
    std::vector<Point> pts;
    for (int i = 0; i <= 200; ++i)
        pts.push_back({double(i), 1.5 * std::sin(M_PI * i / 200.0)});  // 1.5 / 200 = 0.0075
    FitOptions o;
    o.filterIterations = 0;
    o.cornerThreshold = 0.0;
    o.lineReversionThreshold = 0.01;
    std::vector<Spline> s = fitLine(pts, false, o);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(s[0].straight);
    o.lineReversionThreshold = 0.005;
    s = fitLine(pts, false, o);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_FALSE(s[0].straight);
}

// Digital curves: pixel steps with a seeded random turn now and then.
std::vector<Point> pixelWalk(unsigned seed, size_t n)
{
    static const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    std::mt19937 rng(seed);
    std::vector<Point> pts{{0.5, 0.5}};
    int dir = 0;
    for (size_t i = 1; i < n; ++i) {
        const unsigned r = rng() % 10;
        if (r == 0)
            dir = (dir + 1) % 8;
        else if (r == 1)
            dir = (dir + 7) % 8;
        else if (r == 2)
            dir = (dir + 2) % 8;
        pts.push_back({pts.back().x + dx[dir], pts.back().y + dy[dir]});
    }
    return pts;
}

TEST(Corners, LowerThresholdGivesASubset)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const std::vector<Point> pts = pixelWalk(seed, 200);
        for (unsigned surround : {1u, 2u, 4u}) {
            for (bool closed : {false, true}) {
                std::vector<size_t> previous;
                bool firstRound = true;
                for (double threshold = 260; threshold >= 0; threshold -= 20) {
                    FitOptions o;
                    o.cornerSurround = surround;
                    o.cornerThreshold = threshold;
                    const std::vector<size_t> c = findCorners(pts, closed, o);
                    if (!firstRound) {
                        EXPECT_TRUE(std::includes(previous.begin(), previous.end(), c.begin(), c.end()))
                            << "seed " << seed << " surround " << surround << " threshold " << threshold;
                    }
                    previous = c;
                    firstRound = false;
                }
            }
        }
    }
}

TEST(Corners, RuleOnAPolyline)
{
    // Straight, then a right angle at index 5, straight again, then an
    // acute turn at index 10, two points from the last corner... and a
    // straight stretch to the end.
    std::vector<Point> pts;
    for (int i = 0; i <= 5; ++i)
        pts.push_back({double(i), 0});
    for (int i = 1; i <= 5; ++i)
        pts.push_back({5, double(i)});
    for (int i = 1; i <= 5; ++i)
        pts.push_back({5 + i * 0.2, 5 - double(i)});  // about 11 degrees at index 10
    FitOptions o;
    o.cornerSurround = 2;
    o.cornerAlwaysThreshold = 60;
    o.cornerThreshold = 100;
    EXPECT_EQ(findCorners(pts, false, o), (std::vector<size_t>{5, 10}));
    o.cornerThreshold = 80;  // the right angle no longer counts; the acute one always does
    EXPECT_EQ(findCorners(pts, false, o), (std::vector<size_t>{10}));
    o.cornerAlwaysThreshold = 0;
    o.cornerThreshold = 260;  // everything qualifies, but straight runs hold no corner
    EXPECT_EQ(findCorners(pts, false, o), (std::vector<size_t>{5, 10}));
    const std::vector<double> angles = pointAngles(pts, false, 2);
    EXPECT_NEAR(angles[5], 90.0, 1e-9);
    EXPECT_NEAR(angles[2], 180.0, 1e-9);
    EXPECT_EQ(angles[0], 180.0);
}

// The neighbourhood rule over surround 1: a point below the threshold is a
// corner only when strictly sharper than both neighbours.
struct CornerCase {
    const char *name;
    std::vector<Point> points;
    bool closed;
    double threshold;
    std::vector<size_t> corners;
    int tiedAt;  // this point and the next have the same angle; -1: no tie
};

void PrintTo(const CornerCase &c, std::ostream *os) { *os << c.name; }

std::vector<Point> alongThen(std::vector<Point> head, std::vector<Point> tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

std::vector<Point> xRun(int n)
{
    std::vector<Point> pts;
    for (int i = 0; i <= n; ++i)
        pts.push_back({double(i), 0});
    return pts;
}

std::vector<Point> yRun(double x, int from, int to)
{
    std::vector<Point> pts;
    for (int i = from; i <= to; ++i)
        pts.push_back({x, double(i)});
    return pts;
}

class CornerTable : public ::testing::TestWithParam<CornerCase> {};

TEST_P(CornerTable, SharpestOfItsNeighbours)
{
    const CornerCase &c = GetParam();
    FitOptions o;
    o.cornerSurround = 1;
    o.cornerAlwaysThreshold = 0;
    o.cornerThreshold = c.threshold;
    if (c.tiedAt >= 0) {
        const std::vector<double> a = pointAngles(c.points, c.closed, 1);
        const size_t i = size_t(c.tiedAt), j = (i + 1) % a.size();
        ASSERT_EQ(a[i], a[j]) << "the row must hold an exact tie";
        ASSERT_LT(a[i], c.threshold);
    }
    EXPECT_EQ(findCorners(c.points, c.closed, o), c.corners);
}

INSTANTIATE_TEST_SUITE_P(
    Corners, CornerTable,
    ::testing::Values(
        // A right angle at point 5.
        CornerCase{"right_angle", alongThen(xRun(5), yRun(5, 1, 5)), false, 100, {5}, -1},
        // The turn bevelled over two points of 135 degrees each: neither is
        // sharper than the other, so neither is a corner.
        CornerCase{"bevel_tie", alongThen(xRun(5), yRun(6, 1, 6)), false, 140, {}, 5},
        // Bevelled unevenly (153 then 117 degrees): the sharper one is.
        CornerCase{"bevel_uneven", alongThen(xRun(5), {{6, 0.5}, {6, 1.5}, {6, 2.5}, {6, 3.5}}),
                   false, 160, {6}, -1},
        // A closed octagon: every point ties with both neighbours.
        CornerCase{"octagon",
                   {{2, 0}, {4, 0}, {6, 2}, {6, 4}, {4, 6}, {2, 6}, {0, 4}, {0, 2}},
                   true, 140, {}, 0}),
    [](const ::testing::TestParamInfo<CornerCase> &info) { return std::string(info.param.name); });

TEST(Corners, CornersSplitTheFit)
{
    // An L: one straight segment per arm, meeting at the corner.
    std::vector<Point> pts;
    for (int i = 0; i <= 20; ++i)
        pts.push_back({double(i), 0});
    for (int i = 1; i <= 20; ++i)
        pts.push_back({20, double(i)});
    FitOptions o;
    o.cornerSurround = 1;
    o.cornerThreshold = 100;
    const std::vector<Spline> s = fitLine(pts, false, o);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_TRUE(s[0].straight && s[1].straight);
    EXPECT_DOUBLE_EQ(s[0].v[3].x, 20.0);
    EXPECT_DOUBLE_EQ(s[0].v[3].y, 0.0);
}

TEST(Thinning, ZhangSuenGivesOnePixelWideConnectedSkeletons)
{
    // Filled shapes: a disc, a thick ring and a fat L.
    SkeletonGrid grid;
    const size_t w = 90, h = 60;
    grid.reset(w, h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const double dx = x - 20.0, dy = y - 30.0, r = std::hypot(dx, dy);
            const bool disc = r < 12;
            const double ex = x - 55.0, ey = y - 30.0, q = std::hypot(ex, ey);
            const bool ring = q > 10 && q < 18;
            const bool ell = (x >= 76 && x < 86 && y >= 5 && y < 55) || (x >= 66 && x < 86 && y >= 45 && y < 55);
            grid.cells[grid.index(x, y)] = (disc || ring || ell) ? 1 : 0;
        }
    ASSERT_TRUE(thinStrokes(grid, nullptr));
    size_t pixels = 0;
    for (size_t y = 0; y + 1 < h; ++y)
        for (size_t x = 0; x + 1 < w; ++x) {
            const auto on = [&](size_t a, size_t b) { return grid.cells[grid.index(a, b)] != 0; };
            pixels += on(x, y);
            EXPECT_FALSE(on(x, y) && on(x + 1, y) && on(x, y + 1) && on(x + 1, y + 1));
            // No pixel that could go without breaking the skeleton is left.
            if (on(x, y)) {
                const uint8_t mask = neighbourMask(grid, grid.index(x, y));
                if (__builtin_popcount(mask) >= 2 && (mask & 0x55) != 0x55) {
                    EXPECT_NE(ringGroups(mask), 1) << x << "," << y;
                }
            }
        }
    EXPECT_GT(pixels, 60u);
    // The ring is still a loop: its skeleton surrounds the centre.
    bool left = false, right = false, above = false, below = false;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            if (grid.cells[grid.index(x, y)] && std::hypot(x - 55.0, y - 30.0) < 19) {
                left |= x < 45 && y == 30;
                right |= x > 65 && y == 30;
                above |= y < 20 && x == 55;
                below |= y > 40 && x == 55;
            }
    EXPECT_TRUE(left && right && above && below);
}

TEST(Thinning, RingGroupsCountsEightConnectedNeighbourGroups)
{
    // Bits: 0 N, 1 NE, 2 E, 3 SE, 4 S, 5 SW, 6 W, 7 NW.
    EXPECT_EQ(ringGroups(0), 0);
    EXPECT_EQ(ringGroups(0x01 | 0x10), 2);  // N and S: a line through
    EXPECT_EQ(ringGroups(0x01 | 0x04), 1);  // N and E touch diagonally
    EXPECT_EQ(ringGroups(0x02 | 0x08), 2);  // NE and SE do not
    EXPECT_EQ(ringGroups(0x02 | 0x08 | 0x20 | 0x80), 4);
    EXPECT_EQ(ringGroups(0xff), 1);
}

}  // namespace

#endif

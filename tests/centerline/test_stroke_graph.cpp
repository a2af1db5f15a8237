// SPDX-License-Identifier: GPL-3.0-or-later
// The stroke graph on small hand-made line sets (spurs, a slanted crossing
// with its bridge, a T, a loop closed by a spur), and on drawings traced
// through the bridge: one path per drawn stroke with pen widths, the
// skeleton's pieces as before without.
#include "vectorize/autotracelib.h"
#include "vectorize/centerline/stroke_graph.h"

#include "tests/centerline/drawing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using centerline::joinStrokes;
using centerline::Point;
using centerline::SkeletonLine;

// A straight line from a to b, points a pixel apart.
SkeletonLine straight(Point a, Point b)
{
    SkeletonLine line;
    const int n = std::max(1, int(std::hypot(b.x - a.x, b.y - a.y)));
    for (int i = 0; i <= n; ++i)
        line.points.push_back({a.x + (b.x - a.x) * i / n, a.y + (b.y - a.y) * i / n});
    return line;
}

bool near(Point a, Point b, double d = 0.01)
{
    return std::hypot(a.x - b.x, a.y - b.y) <= d;
}

// Whether a stroke runs from p to q, either way round.
bool joins(const SkeletonLine &s, Point p, Point q)
{
    return (near(s.points.front(), p) && near(s.points.back(), q)) ||
           (near(s.points.front(), q) && near(s.points.back(), p));
}

TEST(StrokeGraph, ASpurGoesAndTheLineItLeftRunsOn)
{
    const Point j{50, 50};
    const std::vector<SkeletonLine> lines = {straight({10, 50}, j), straight(j, {90, 52}),
                                             straight(j, {51, 47})};  // a stub 3 long
    const std::vector<SkeletonLine> strokes = joinStrokes(lines, {4.0, 4.0, 4.0});
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_TRUE(joins(strokes[0], {10, 50}, {90, 52}));
    EXPECT_FALSE(strokes[0].closed);
    // A branch as long as the stroke is wide is no spur.
    const std::vector<SkeletonLine> kept = joinStrokes(
        {straight({10, 50}, j), straight(j, {90, 52}), straight(j, {50, 40})}, {4.0, 4.0, 4.0});
    EXPECT_EQ(kept.size(), 2u);
}

TEST(StrokeGraph, SlantedCrossingGivesTwoStraightStrokes)
{
    // Two strokes crossing at about 53 degrees: thinning gives two
    // junctions 4 pixels apart and a bridge between them.
    const Point a{48, 50}, b{52, 50};
    const std::vector<SkeletonLine> lines = {straight({10, 31}, a), straight({10, 69}, a),
                                             straight(a, b), straight(b, {90, 31}),
                                             straight(b, {90, 69})};
    const std::vector<SkeletonLine> strokes = joinStrokes(lines, {3, 3, 3, 3, 3});
    ASSERT_EQ(strokes.size(), 2u);
    EXPECT_TRUE(joins(strokes[0], {10, 31}, {90, 69}) || joins(strokes[1], {10, 31}, {90, 69}));
    EXPECT_TRUE(joins(strokes[0], {10, 69}, {90, 31}) || joins(strokes[1], {10, 69}, {90, 31}));
}

TEST(StrokeGraph, TJunctionKeepsTheBarWholeAndTheStemMeetsIt)
{
    const Point j{50, 20};
    const std::vector<SkeletonLine> lines = {straight(j, {50, 80}), straight({10, 20}, j),
                                             straight(j, {90, 20})};
    const std::vector<SkeletonLine> strokes = joinStrokes(lines, {4, 4, 4});
    ASSERT_EQ(strokes.size(), 2u);
    // In the order of their first line: the stem, then the bar.
    EXPECT_TRUE(joins(strokes[0], j, {50, 80}));
    EXPECT_TRUE(joins(strokes[1], {10, 20}, {90, 20}));
    bool throughJunction = false;
    for (const Point &p : strokes[1].points)
        throughJunction |= near(p, j);
    EXPECT_TRUE(throughJunction) << "the stem ends on the bar";
}

// A stroke runs on through a node only within 45 degrees of straight on:
// at 42 degrees the two ends join, at 48 they do not. A third line
// leaving the node upward pairs with neither, so the node keeps three
// ends and the angle alone decides.
TEST(StrokeGraph, AStrokeRunsOnWithinFortyFiveDegreesOfStraight)
{
    const Point j{60, 60};
    const auto leaving = [&](double degrees) {
        const double a = degrees * M_PI / 180.0;
        return straight(j, {j.x + 40 * std::cos(a), j.y - 40 * std::sin(a)});
    };
    struct Case {
        double bend;  // degrees from straight on
        size_t strokes;
    };
    for (const Case c : {Case{42, 2}, Case{48, 3}}) {
        const std::vector<SkeletonLine> lines = {straight({20, 60}, j), leaving(c.bend),
                                                 leaving(90)};
        const std::vector<SkeletonLine> strokes = joinStrokes(lines, {4, 4, 4});
        ASSERT_EQ(strokes.size(), c.strokes) << c.bend << " degrees";
        if (c.strokes == 2) {
            EXPECT_TRUE(joins(strokes[0], {20, 60}, lines[1].points.back())) << c.bend;
        }
    }
}

TEST(StrokeGraph, ALoopWithAStubAtItsSeamIsClosed)
{
    // A square drawn round to where it began, where thinning left a stub.
    const Point j{20, 20};
    SkeletonLine square = straight(j, {60, 20});
    for (const Point &p : {Point{60, 60}, Point{20, 60}, j}) {
        const SkeletonLine side = straight(square.points.back(), p);
        square.points.insert(square.points.end(), side.points.begin() + 1, side.points.end());
    }
    const std::vector<SkeletonLine> strokes =
        joinStrokes({square, straight(j, {18, 18})}, {3.0, 3.0});
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_TRUE(strokes[0].closed);
    EXPECT_FALSE(near(strokes[0].points.front(), strokes[0].points.back()))
        << "a closed stroke does not repeat its first point";
}

TEST(StrokeGraph, LoopsAndLoneLinesPassThrough)
{
    SkeletonLine ring;
    ring.closed = true;
    for (int k = 0; k < 40; ++k)
        ring.points.push_back({50 + 20 * std::cos(k * M_PI / 20), 50 + 20 * std::sin(k * M_PI / 20)});
    const SkeletonLine lone = straight({5, 5}, {30, 9});
    const std::vector<SkeletonLine> strokes = joinStrokes({lone, ring}, {2.0, 2.0});
    ASSERT_EQ(strokes.size(), 2u);
    EXPECT_TRUE(joins(strokes[0], {5, 5}, {30, 9}));
    EXPECT_TRUE(strokes[1].closed);
    EXPECT_EQ(strokes[1].points.size(), ring.points.size());
}

// Through the bridge: an X, a T and a line crossing a ring, each drawn
// stroke one path with pen widths; without, the skeleton's pieces.
TEST(StrokeGraph, EveryDrawnStrokeIsOnePathWithPenWidths)
{
    drawing::Canvas canvas(200, 140, 4);
    canvas.stroke({{20, 20}, {90, 60}}, 3.0);  // X
    canvas.stroke({{20, 60}, {90, 20}}, 3.0);
    canvas.stroke({{110, 20}, {180, 20}}, 4.0);  // T
    canvas.stroke({{145, 20}, {145, 70}}, 4.0);
    canvas.stroke(drawing::circle({60, 105}, 22), 3.0);  // a ring crossed by a line
    canvas.stroke({{20, 130}, {110, 85}}, 3.0);
    std::vector<unsigned char> preview(size_t(200) * 140 * 4, 0);
    const TraceImage image{canvas.px.data(), 200, 140};
    CancelFlag cancel(false);
    TraceResult strokes, pieces;
    ASSERT_EQ(imageToPath_autotrace(image, strokes, cancel, preview.data(), 250.0f, true), 0);
    ASSERT_EQ(imageToPath_autotrace(image, pieces, cancel, preview.data(), 250.0f, false), 0);
    EXPECT_EQ(strokes.paths.size(), 6u);
    EXPECT_GT(pieces.paths.size(), 10u);
    int closed = 0;
    for (const TracePath &p : strokes.paths)
        closed += !p.open;
    EXPECT_EQ(closed, 1) << "the ring";
}

}  // namespace

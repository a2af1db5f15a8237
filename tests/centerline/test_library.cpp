// SPDX-License-Identifier: GPL-3.0-or-later
// The centre-line library on drawn strokes: where its lines run, how they
// are fitted, and what it leaves in the bitmap.
#include "tests/centerline/trace_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

using drawing::Canvas;
using drawing::P;
using namespace tracing;

namespace {

double dist(P a, P b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// ---------------------------------------------------------------------------
// Straight bars

struct BarCase {
    const char *name;
    // The end points double as the expected answer: the test draws the bar between them and then
    // measures the trace against the same segment.
    P from, to;  // centre line, on pixel centres
};

class Bars : public ::testing::TestWithParam<BarCase> {};

TEST_P(Bars, OneStraightOpenLineAlongTheCentre)
{
    // Every bar lies well inside the 80 x 80 canvas, so no stroke end is cut off by the image edge
    // and the end distances below mean what they say.
    const BarCase &c = GetParam();
    Canvas canvas(80, 80);
    canvas.stroke({c.from, c.to}, 5.0);
    // A straight bar has no corner to find, so the result must be the same single straight curve
    // at each corner threshold.
    for (float threshold : {210.0f, 100.0f, 60.0f}) {
        SCOPED_TRACE(threshold);
        Traced t = trace(canvas, Options{threshold});
        // The size checks are ASSERTs because the code after them indexes element 0; on an empty
        // list an EXPECT would run on into an invalid access.
        ASSERT_EQ(t.lines.size(), 1u);
        const Line &line = t.lines[0];
        EXPECT_TRUE(line.open);
        ASSERT_EQ(line.curves.size(), 1u);
        EXPECT_TRUE(line.curves[0].straight);
        for (const P &p : samples(line))
            EXPECT_LE(drawing::distanceToSegment(p, c.from, c.to), 0.5);
        // The skeleton loses about half the width at each end, no more.
        const P a = line.curves[0].v[0], b = line.curves[0].v[3];
        // The trace may run in either direction, so each end is measured against whichever tip is
        // nearer.
        EXPECT_LE(std::min(dist(a, c.from), dist(a, c.to)), 3.5);
        EXPECT_LE(std::min(dist(b, c.from), dist(b, c.to)), 3.5);
        // The two checks above would also pass if both ends sat at the same tip, so the length is
        // checked too. The horizontal bar is 60 long and its line must span at least 53, which is
        // 3.5 lost at each end.
        EXPECT_GE(dist(a, b), dist(c.from, c.to) - 7.0);
    }
}

// The last argument builds the test names from the name field, so the names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Library, Bars,
                         ::testing::Values(BarCase{"Horizontal", {10.5, 40.5}, {70.5, 40.5}},
                                           BarCase{"Vertical", {30.5, 8.5}, {30.5, 71.5}},
                                           BarCase{"Diagonal", {10.5, 10.5}, {65.5, 65.5}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Library, TiltedBarStaysNearItsCentre)
{
    Canvas canvas(100, 60);
    const P a{10, 45}, b{90, 12};
    canvas.stroke({a, b}, 6.0);
    Traced t = trace(canvas);
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_TRUE(t.lines[0].open);
    // A slanted bar thins to a staircase of pixels, so the bound is 1.0 here against 0.5 for the
    // bars above, and the number of curves is left open.
    for (const P &p : samples(t.lines[0]))
        EXPECT_LE(drawing::distanceToSegment(p, a, b), 1.0);
}

// ---------------------------------------------------------------------------
// Loops, junctions, curves

TEST(Library, RingGivesOneClosedList)
{
    Canvas canvas(80, 80);
    const P centre{40, 40};
    canvas.stroke(drawing::circle(centre, 25), 5.0);
    Traced t = trace(canvas);
    ASSERT_EQ(t.lines.size(), 1u);
    const Line &ring = t.lines[0];
    EXPECT_FALSE(ring.open);
    // A closed list must end where it began. The loop after this starts at 1 because the join from
    // the last curve back to the first is covered here.
    EXPECT_LE(dist(ring.curves.front().v[0], ring.curves.back().v[3]), 1e-4);
    for (size_t i = 1; i < ring.curves.size(); ++i)
        EXPECT_LE(dist(ring.curves[i - 1].v[3], ring.curves[i].v[0]), 1e-4);
    for (const P &p : samples(ring))
        EXPECT_NEAR(dist(p, centre), 25.0, 2.0);
    // The clockwise flag matches the way round the samples go (y up, as
    // the library counts it; in image coordinates the sign turns).
    double area = 0.0;
    // The sum that follows is the shoelace formula without the final halving. It leaves out the
    // segment from the last sample to the first, which adds next to nothing because the ring ends
    // where it starts.
    const std::vector<P> round = samples(ring);
    for (size_t i = 0; i + 1 < round.size(); ++i)
        area += round[i].x * round[i + 1].y - round[i + 1].x * round[i].y;
    // A full circle of radius 25 gives about 2 * pi * 625 = 3927. Requiring more than 1000 makes
    // sure the sign compared next comes from a real turn and not from rounding.
    EXPECT_GT(std::fabs(area), 1000.0);
    EXPECT_EQ(ring.clockwise, area > 0.0);
    // And it goes all the way round.
    std::set<int> octants;
    // Adding pi moves the angle to 0..2 pi, and dividing by pi / 4 gives octants 0 to 7. An angle
    // of exactly pi gives 8, which the remainder folds back to 0. A sample straight right of the
    // centre has angle 0 and lands in octant 4.
    for (const P &p : samples(ring))
        octants.insert(int(std::floor((std::atan2(p.y - centre.y, p.x - centre.x) + M_PI) / (M_PI / 4))) % 8);
    EXPECT_EQ(octants.size(), 8u);
}

TEST(Library, PlusSignLinesMeetAtTheJunction)
{
    Canvas canvas(70, 70);
    const P centre{35.5, 35.5};
    canvas.stroke({{8.5, 35.5}, {62.5, 35.5}}, 5.0);
    canvas.stroke({{35.5, 8.5}, {35.5, 62.5}}, 5.0);
    const P tips[4] = {{8.5, 35.5}, {62.5, 35.5}, {35.5, 8.5}, {35.5, 62.5}};
    for (float threshold : {210.0f, 100.0f}) {
        Traced t = trace(canvas, Options{threshold});
        ASSERT_EQ(t.lines.size(), 4u);
        std::vector<P> junctionEnds;
        std::set<int> tipsReached;
        for (const Line &line : t.lines) {
            EXPECT_TRUE(line.open);
            P ends[2] = {line.curves.front().v[0], line.curves.back().v[3]};
            // Lines may run towards the junction or away from it, so the end nearer the centre is
            // taken as the inner one and 1 - inner picks the other.
            const int inner = dist(ends[0], centre) < dist(ends[1], centre) ? 0 : 1;
            junctionEnds.push_back(ends[inner]);
            for (int k = 0; k < 4; ++k)
                if (dist(ends[1 - inner], tips[k]) <= 3.5)
                    tipsReached.insert(k);
        }
        // The set holds each tip once, so two lines ending at the same tip leave it short of four
        // even though there are four lines.
        EXPECT_EQ(tipsReached.size(), 4u);
        // Ends within 1.0 of the centre could still be 2.0 apart on opposite sides, so every pair
        // is compared as well. The pairs include each end with itself, which gives zero.
        for (const P &e : junctionEnds) {
            EXPECT_LE(dist(e, centre), 1.0);
            for (const P &f : junctionEnds)
                EXPECT_LE(dist(e, f), 1.0);
        }
    }
}

// The fit stays within error_threshold of the skeleton (allowing for the
// smoothing passes, which move points by under a pixel; the exact bound on
// the fitted points is tested on the fitter itself), and within
// error_threshold of the drawn curve plus the skeleton's own pixel error.
TEST(Library, SmoothCurveFitsWithinErrorThreshold)
{
    Canvas canvas(90, 120);
    const std::vector<P> s = drawing::sCurve({45, 60}, 25);
    canvas.stroke(s, 5.0);
    for (float error : {2.0f, 1.0f}) {
        for (float threshold : {210.0f, 100.0f, 60.0f}) {
            SCOPED_TRACE(::testing::Message() << "error " << error << " corner " << threshold);
            Traced t = trace(canvas, Options{threshold, 1, error});
            ASSERT_EQ(t.lines.size(), 1u);
            // The fit is checked in both directions. Skeleton to fit catches a line that misses
            // part of the stroke; fit to drawn curve catches one that bulges away between skeleton
            // pixels.
            const std::vector<P> fitted = samples(t.lines[0], 256);
            for (int y = 0; y < t.height; ++y)
                for (int x = 0; x < t.width; ++x)
                    if (t.skeleton(x, y)) {
                        // Half a pixel is added because the drawing's coordinates put pixel
                        // centres at .5. The limit comes to 2.75 for an error of 2 and 1.75 for an
                        // error of 1.
                        EXPECT_LE(nearest(P{x + 0.5, y + 0.5}, fitted), error + 0.75)
                            << "skeleton pixel " << x << "," << y;
                    }
            for (const P &p : fitted)
                EXPECT_LE(drawing::distanceToPolyline(p, s), error + 1.0);
        }
    }
}

TEST(Library, CurvesComeOutAsCubics)
{
    Canvas canvas(80, 80);
    canvas.stroke(drawing::circle({40, 40}, 30), 4.0);
    Traced t = trace(canvas, Options{60.0f});
    ASSERT_EQ(t.lines.size(), 1u);
    int cubics = 0;
    for (const Curve &c : t.lines[0].curves)
        cubics += c.straight ? 0 : 1;
    // The lower bound fails if the circle comes out as a polygon of straight pieces, the upper one
    // if the fitter splits it into many tiny curves.
    EXPECT_GE(cubics, 2);
    EXPECT_LE(t.lines[0].curves.size(), 12u);
}

// Joins between consecutive curves where the direction turns by more than
// 20 degrees: what a corner looks like from outside.
int sharpJoins(const Traced &t)
{
    int count = 0;
    for (const Line &line : t.lines) {
        const size_t n = line.curves.size();
        for (size_t i = 0; i < n; ++i) {
            // An open line has no join after its last curve. A closed one goes on, and the
            // remainder below pairs the last curve with the first.
            if (line.open && i + 1 == n)
                break;
            const Curve &a = line.curves[i], &b = line.curves[(i + 1) % n];
            // Directions come from short chords over the last and first thousandth of the two
            // curves, so they do not depend on the control handles, which can coincide with an end
            // point and then give no direction.
            const P ta = pointAt(a, 1.0 - 1e-3), tb = pointAt(b, 1e-3);
            const double ax = a.v[3].x - ta.x, ay = a.v[3].y - ta.y;
            const double bx = tb.x - b.v[0].x, by = tb.y - b.v[0].y;
            // The cosine of the turn, from the dot product of the two chords: 1 when the line runs
            // straight on, 0 for a right angle.
            const double c = (ax * bx + ay * by) / (std::hypot(ax, ay) * std::hypot(bx, by));
            // Rounding can push the cosine just past 1, where acos gives NaN; a NaN compares
            // false, so the clamp keeps the result defined.
            if (std::acos(std::clamp(c, -1.0, 1.0)) * 180 / M_PI > 20.0)
                ++count;
        }
    }
    return count;
}

TEST(Library, LowerCornerThresholdNeverAddsCorners)
{
    Canvas canvas(160, 120);
    canvas.stroke(drawing::sCurve({40, 60}, 22), 4.0);
    canvas.stroke({{80, 100}, {100, 20}, {120, 100}, {140, 20}, {155, 60}}, 3.0);
    canvas.stroke(drawing::circle({120, 60}, 8), 3.0);
    // The large start value lets the first step pass, and -1 marks that no count has been stored
    // in first yet.
    int previous = 1 << 30, first = -1;
    // The bridge's corner threshold is 360 - "Smooth Lines": raising the
    // slider lowers it.
    for (float smoothing = 100; smoothing <= 300; smoothing += 25) {
        // Smoothing 100 to 300 in steps of 25 gives nine traces, with corner thresholds from 260
        // down to 60.
        const int joins = sharpJoins(trace(canvas, Options{360.0f - smoothing}));
        EXPECT_LE(joins, previous) << "smoothing " << smoothing;
        previous = joins;
        if (first < 0)
            first = joins;
    }
    // The setting does take corners away.
    EXPECT_GT(first, previous);
}

// A smooth stroke stays smooth at every "Smooth Lines" position: its
// skeleton has runs of points of the same angle, and a tie is no corner.
// (Some sizes do get corners below 225, where the threshold passes 135
// degrees: a lone pixel step between straight runs is then the sharpest
// point around. These two have none.)
TEST(Library, SmoothStrokesHaveNoSharpJoinsAtAnySmoothing)
{
    const struct {
        const char *name;
        std::vector<P> points;
    } strokes[] = {{"circle", drawing::circle({60, 60}, 20)}, {"S", drawing::sCurve({60, 60}, 20)}};
    for (const auto &s : strokes) {
        Canvas canvas(120, 120);
        canvas.stroke(s.points, 4.0);
        std::string sharp;  // every failing position at once
        // Steps of one over 150 to 300 give thresholds 210 down to 60, so a corner that appears at
        // a single position is found too.
        for (int smoothing = 150; smoothing <= 300; ++smoothing) {
            const Traced t = trace(canvas, Options{360.0f - float(smoothing)});
            // Guards lines[0] in the message below, and keeps an empty trace from passing as one
            // without sharp joins.
            ASSERT_FALSE(t.lines.empty()) << s.name;
            const int joins = sharpJoins(t);
            if (joins > 0)
                sharp += " " + std::to_string(smoothing) + " (" + std::to_string(joins) + " of " +
                         std::to_string(t.lines[0].curves.size()) + " joins)";
        }
        EXPECT_EQ(sharp, "") << s.name << ": sharp joins at smoothing";
    }
}

// ---------------------------------------------------------------------------
// The bitmap left behind

TEST(Library, BitmapHoldsAOnePixelSkeletonInTheStrokeColour)
{
    Canvas canvas(120, 90);
    // Red is well below 255, which lets the test further down tell drawn pixels from white ones by
    // their first channel alone.
    const unsigned char r = 120, g = 30, b = 40;
    canvas.stroke({{10, 10}, {110, 30}}, 7.0, r, g, b);
    canvas.stroke(drawing::circle({40, 55}, 20), 6.0, r, g, b);
    canvas.stroke({{80, 40}, {80, 85}, {110, 85}}, 9.0, r, g, b);
    Traced t = trace(canvas);

    int onSkeleton = 0;
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
            // The bitmap holds three bytes per pixel, row after row with no padding.
            const unsigned char *p = &t.bitmap[(size_t(y) * t.width + x) * 3];
            const bool white = p[0] == 255 && p[1] == 255 && p[2] == 255;
            const bool ink = p[0] == r && p[1] == g && p[2] == b;
            ASSERT_TRUE(white || ink) << x << "," << y;
            if (ink) {
                ++onSkeleton;
                // The canvas still holds the drawing while t.bitmap holds the result, so this
                // shows that thinning only removes ink and never adds any.
                EXPECT_NE(canvas.at(x, y)[0], 255) << "skeleton outside the strokes at " << x << "," << y;
            }
            // One pixel wide: no 2 x 2 block of skeleton.
            if (x + 1 < t.width && y + 1 < t.height) {
                // Each pixel is tried as the top left of a block; the last row and column have
                // none, which is why the bounds are tested first.
                EXPECT_FALSE(t.skeleton(x, y) && t.skeleton(x + 1, y) && t.skeleton(x, y + 1) &&
                             t.skeleton(x + 1, y + 1))
                    << x << "," << y;
            }
        }
    // An all-white bitmap would pass every check in the loop. The three centre lines are about
    // 102, 126 and 75 long, so more than 200 pixels must remain.
    EXPECT_GT(onSkeleton, 200);
    for (const Line &line : t.lines) {
        EXPECT_EQ(line.color.r, r);
        EXPECT_EQ(line.color.g, g);
        EXPECT_EQ(line.color.b, b);
    }
}

// Thinning keeps every stroke in one piece: each drawn stroke leaves one
// 8-connected skeleton.
TEST(Library, ThinningKeepsStrokesConnected)
{
    Canvas canvas(200, 120);
    canvas.stroke({{10, 10}, {60, 100}}, 2.0);  // thin diagonal
    canvas.stroke({{80, 15}, {190, 20}}, 12.0);  // thick
    canvas.stroke(drawing::sCurve({110, 75}, 18), 3.0);
    canvas.stroke({{150, 50}, {190, 110}, {150, 110}, {190, 50}}, 5.0);
    Traced t = trace(canvas);
    // Zero means not visited yet; a flood fill writes the number of the component into each
    // skeleton pixel it reaches.
    std::vector<int> label(size_t(t.width) * t.height, 0);
    int components = 0;
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
            if (!t.skeleton(x, y) || label[size_t(y) * t.width + x])
                continue;
            ++components;
            std::vector<std::pair<int, int>> stack{{x, y}};
            // Pixels are labelled when they are pushed, not when they are popped, so each enters
            // the stack once at most.
            label[size_t(y) * t.width + x] = components;
            while (!stack.empty()) {
                // The pair is copied out; a reference into the stack would dangle after pop_back.
                auto [cx, cy] = stack.back();
                stack.pop_back();
                // The offsets include the diagonals, which makes the fill 8-connected. The centre
                // offset is harmless because that pixel already has a label.
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = cx + dx, ny = cy + dy;
                        if (nx < 0 || ny < 0 || nx >= t.width || ny >= t.height)
                            continue;
                        int &l = label[size_t(ny) * t.width + nx];
                        if (t.skeleton(nx, ny) && !l) {
                            l = components;
                            stack.push_back({nx, ny});
                        }
                    }
            }
        }
    // A stroke broken by thinning raises the count and a stroke lost altogether lowers it. The
    // last stroke crosses itself but is still one piece.
    EXPECT_EQ(components, 4);
}

TEST(Library, WhiteImageGivesNoLines)
{
    Canvas canvas(40, 30);
    // Only the first channel drops, to 200, and the loop below expects this pixel to come back as
    // pure white like the rest.
    canvas.at(5, 5)[0] = 200;  // light grey stays background
    Traced t = trace(canvas);
    EXPECT_TRUE(t.lines.empty());
    for (unsigned char v : t.bitmap)
        EXPECT_EQ(v, 255);
}

// Bitmap dimensions are 32-bit: a 70,000-pixel-wide image traces whole.
TEST(Library, ImageWiderThanSixteenBits)
{
    Canvas canvas(70000, 7);
    // Ink fills columns 2 to 69997 and rows 2 to 4, so the centre line lies at y 3.5. A width cut
    // to 16 bits would be 70000 - 65536 = 4464, far short of the right end asked for below.
    for (int x = 2; x < 69998; ++x)
        for (int y = 2; y < 5; ++y)
            canvas.at(x, y)[0] = canvas.at(x, y)[1] = canvas.at(x, y)[2] = 0;
    Traced t = trace(canvas);
    ASSERT_EQ(t.lines.size(), 1u);
    const Line &line = t.lines[0];
    // The extremes over all curve ends are used, so neither the direction of the line nor the
    // number of curves matters.
    double lo = 1e300, hi = -1e300;
    for (const Curve &c : line.curves)
        for (const P &p : {c.v[0], c.v[3]}) {
            lo = std::min(lo, p.x);
            hi = std::max(hi, p.x);
            EXPECT_NEAR(p.y, 3.5, 0.5);
        }
    EXPECT_LE(lo, 5.0);
    EXPECT_GE(hi, 69995.0);
}

// ---------------------------------------------------------------------------
// Calls, options and messages

TEST(Library, DefaultOptions)
{
    // Callers that set only a few fields rely on the rest, so a changed default changes their
    // traces. Centre-line mode is off by default, which is why other tests here switch it on
    // themselves.
    at_fitting_opts_type *o = at_fitting_opts_new();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->background_color, nullptr);
    EXPECT_EQ(o->color_count, 0u);
    EXPECT_FLOAT_EQ(o->corner_always_threshold, 60.0f);
    EXPECT_EQ(o->corner_surround, 4u);
    EXPECT_FLOAT_EQ(o->corner_threshold, 100.0f);
    EXPECT_FLOAT_EQ(o->error_threshold, 2.0f);
    EXPECT_EQ(o->filter_iterations, 4u);
    EXPECT_FLOAT_EQ(o->line_reversion_threshold, 0.01f);
    EXPECT_FLOAT_EQ(o->line_threshold, 1.0f);
    EXPECT_EQ(o->remove_adjacent_corners, 0);
    EXPECT_EQ(o->tangent_surround, 3u);
    EXPECT_EQ(o->despeckle_level, 0u);
    EXPECT_FLOAT_EQ(o->despeckle_tightness, 2.0f);
    EXPECT_EQ(o->centerline, 0);
    EXPECT_EQ(o->preserve_width, 0);
    EXPECT_FLOAT_EQ(o->width_weight_factor, 6.0f);
    at_fitting_opts_free(o);
}

TEST(Library, BitmapTooLargeForMemoryIsRefused)
{
    // The byte count, about 5.5e19, does not fit in 64 bits, and in 32-bit arithmetic it would
    // wrap to 3. The call must return null instead of a buffer that is too small.
    EXPECT_EQ(at_bitmap_new(0xffffffffu, 0xffffffffu, 3), nullptr);
    at_bitmap *b = at_bitmap_new(3, 2, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 3u);
    EXPECT_EQ(b->height, 2u);
    EXPECT_EQ(b->np, 3u);
    // 3 x 2 pixels of 3 channels make 18 bytes. A new bitmap is zeroed, which is black, so a test
    // that wants a white page has to fill it.
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(b->bitmap[i], 0);
    at_bitmap_free(b);
}

struct Messages {
    std::vector<std::pair<std::string, at_msg_type>> seen;
    // A static member can be passed as a plain function pointer; the object travels in data. The
    // text is copied into a std::string, so it does not depend on the library keeping msg alive.
    static void collect(const char *msg, at_msg_type type, at_address data)
    {
        static_cast<Messages *>(data)->seen.emplace_back(msg, type);
    }
};

// The caller owns the returned list and releases it with at_splines_free. The Messages object must
// live until the call returns.
at_spline_list_array_type *traceWith(at_bitmap *b, at_fitting_opts_type *o, Messages *m,
                                     at_testcancel_func cancel = nullptr, void *cancelData = nullptr)
{
    return at_splines_new_full(b, o, &Messages::collect, m, nullptr, nullptr, cancel, cancelData);
}

TEST(Library, ReportsThroughTheCallbackAndNeverPrints)
{
    at_fitting_opts_type *o = at_fitting_opts_new();
    at_bitmap *b = at_bitmap_new(20, 10, 3);
    memset(b->bitmap, 255, 20 * 10 * 3);
    // A black bar one pixel high in row 5, columns 3 to 16, which should trace to a single line.
    for (int x = 3; x < 17; ++x)
        memset(&b->bitmap[(5 * 20 + x) * 3], 0, 3);

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Messages m;
    // Outline mode is not offered: a warning, then centre lines.
    o->centerline = 0;
    at_spline_list_array_type *s = traceWith(b, o, &m);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->length, 1u);
    at_splines_free(s);
    // The warning must be the only message, and it does not stop the trace: the line is still
    // returned.
    ASSERT_EQ(m.seen.size(), 1u);
    EXPECT_EQ(m.seen[0].second, AT_MSG_WARNING);

    // A bitmap the library cannot read is fatal.
    m.seen.clear();
    // With centre-line mode on, the outline warning cannot appear, so the fatal message is the
    // only one expected.
    o->centerline = 1;
    at_bitmap *two = at_bitmap_new(4, 4, 2);
    EXPECT_EQ(traceWith(two, o, &m), nullptr);
    ASSERT_EQ(m.seen.size(), 1u);
    EXPECT_EQ(m.seen[0].second, AT_MSG_FATAL);
    at_bitmap_free(two);

    // Without a callback nothing is reported, and nothing printed.
    EXPECT_EQ(at_splines_new_full(nullptr, o, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    // The captured output covers all three calls above: the one that warns, the one that fails and
    // the one without a callback.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    at_bitmap_free(b);
    at_fitting_opts_free(o);
}

TEST(Library, CancelCallbackGivesAnEmptyResult)
{
    Canvas canvas(50, 50);
    canvas.stroke(drawing::circle({25, 25}, 15), 4.0);
    at_fitting_opts_type *o = at_fitting_opts_new();
    o->centerline = 1;
    at_bitmap *b = at_bitmap_new(50, 50, 3);
    // The canvas and the bitmap must have the same size and channel count, since the copy length
    // is taken from the canvas: 50 * 50 * 3 bytes.
    memcpy(b->bitmap, canvas.px.data(), canvas.px.size());
    int polls = 0;
    // The counter is raised before the comparison, so the very first poll already answers yes. The
    // lambda captures nothing, as it must to become a function pointer, and reaches polls through
    // data.
    auto cancelNow = [](at_address data) -> int { return ++*static_cast<int *>(data) > 0; };
    Messages m;
    at_spline_list_array_type *s = traceWith(b, o, &m, cancelNow, &polls);
    // A cancelled trace gives an empty list, not null, and sends no message; null goes with the
    // fatal case.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->length, 0u);
    EXPECT_GE(polls, 1);
    EXPECT_TRUE(m.seen.empty());
    at_splines_free(s);
    at_bitmap_free(b);
    at_fitting_opts_free(o);
}

// A cancel at any one of the library's polls (thinning, following,
// fitting) ends the trace with fewer lines than an uncancelled run.
TEST(Library, CancelAtEveryPollStopsTheTraceEarly)
{
    Canvas canvas(80, 60);
    canvas.stroke(drawing::circle({25, 30}, 15), 4.0);
    canvas.stroke({{45, 10}, {75, 50}}, 3.0);
    canvas.stroke({{45, 50}, {75, 10}}, 3.0);
    struct Counter {
        int polls = 0;
        int cancelAt = 0;  // 0: never
    };
    auto poll = [](at_address data) -> int {
        Counter *c = static_cast<Counter *>(data);
        // Answers yes at poll number cancelAt and at each later one. With cancelAt 3 the answers
        // run 0, 0, 1, 1. With 0 it stays no, as polls is at least 1 here.
        return ++c->polls == c->cancelAt ? 1 : (c->cancelAt != 0 && c->polls > c->cancelAt);
    };
    auto run = [&](Counter &c) {
        at_fitting_opts_type *o = at_fitting_opts_new();
        o->centerline = 1;
        // The library leaves its skeleton in the bitmap, so each run starts from a fresh copy of
        // the drawing.
        at_bitmap *b = at_bitmap_new(80, 60, 3);
        memcpy(b->bitmap, canvas.px.data(), canvas.px.size());
        Messages m;
        at_spline_list_array_type *s = traceWith(b, o, &m, poll, &c);
        // The length is read before the list is freed. A null result becomes the largest unsigned
        // value, which then fails the comparison with the full count.
        const unsigned length = s == nullptr ? ~0u : s->length;
        at_splines_free(s);
        at_bitmap_free(b);
        at_fitting_opts_free(o);
        return length;
    };
    Counter full;
    // The uncancelled run gives both the line count to compare with and the number of polls to go
    // through.
    const unsigned lines = run(full);
    ASSERT_GE(lines, 3u);
    ASSERT_GT(full.polls, int(lines));
    for (int at = 1; at <= full.polls; ++at) {
        Counter c;
        c.cancelAt = at;
        // This holds even for a cancel at the last poll, so there must be no poll left once the
        // final line is complete.
        EXPECT_LT(run(c), lines) << "cancelled at poll " << at << " of " << full.polls;
        // The counter goes on counting after a cancel, so a single further poll would make it at +
        // 1 and show that the library had kept working.
        EXPECT_EQ(c.polls, at) << "no poll after the cancel was seen";
    }
}

}  // namespace

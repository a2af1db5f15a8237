// SPDX-License-Identifier: GPL-3.0-or-later
// bitmapToPath: ink classification, path records, and failures that leave
// the result untouched.
#include "tests/support/bitmaps.h"
#include "vectorize/potrace/potracelib.h"
#include "vectorize/potracelib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An RGBA layer image, white and opaque until painted.
struct Layer {
    int w, h;
    std::vector<unsigned char> rgba;
    // Every byte is 255, which makes each pixel both white and opaque. The cast comes first so
    // that the product is worked out in size_t.
    Layer(int w_, int h_) : w(w_), h(h_), rgba((size_t)w_ * h_ * 4, 255) {}
    // There is no bounds check: x and y must lie inside the layer.
    void paint(int x, int y, unsigned char r, unsigned char g, unsigned char b, unsigned char a = 255)
    {
        unsigned char *p = &rgba[((size_t)y * w + x) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
    // Paints a grey rectangle that includes x0, y0 and excludes x1, y1: rect(2, 2, 7, 7, v) covers
    // 5 x 5 = 25 pixels.
    void rect(int x0, int y0, int x1, int y1, unsigned char v, unsigned char a = 255)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                paint(x, y, v, v, v, a);
    }
    // Passes a pointer into rgba, so the layer must outlive the use of the image.
    TraceImage image() { return TraceImage{rgba.data(), w, h}; }
};

// Traces opaque black ink with a cancel flag that is never set, so a false result here means a
// failure and not a cancellation.
bool trace(Layer &layer, TraceResult &result)
{
    CancelFlag cancel(false);
    return bitmapToPath(layer.image(), 0, 0, 0, 255, result, cancel);
}

// Uses EXPECT_TRUE because the fatal ASSERT macros work only in functions that return void. After
// a failure the caller still gets the result as it stands.
TraceResult traced(Layer &layer)
{
    TraceResult result;
    EXPECT_TRUE(trace(layer, result));
    return result;
}

// A cubic ends at p3. A corner keeps its vertex in p1 and ends at p2, with p3 left at zero.
TracePoint endPoint(const TraceCurve &c)
{
    return c.type == CURVE_CUBIC ? c.p3 : c.p2;
}

// Signed area of the closed polygon through the end points of a path.
double endPointArea(const TracePath &p)
{
    // The shoelace formula: the sign tells the direction of travel, and the bulge of cubics
    // between end points is left out.
    double a = 0;
    const size_t n = p.curves.size();
    for (size_t k = 1; k < n; ++k) {
        // Entry 0 is the move, which repeats the last end point, so the polygon starts at entry 1
        // and wraps back to it: with n = 5, k = 4 pairs with 1.
        const TracePoint u = endPoint(p.curves[k]), v = endPoint(p.curves[k + 1 < n ? k + 1 : 1]);
        a += (double)u.x * v.y - (double)v.x * u.y;
    }
    return a / 2;
}

TEST(BitmapToPath, NoInkGivesNoPaths)
{
    Layer white(20, 10);
    EXPECT_TRUE(traced(white).paths.empty());
    Layer transparentBlack(20, 10);
    transparentBlack.rect(0, 0, 20, 10, 0, 0);  // black but fully transparent
    EXPECT_TRUE(traced(transparentBlack).paths.empty());
}

TEST(BitmapToPath, InkDistanceRule)
{
    // A 5 x 5 square in the tested colour: traced only when it counts as ink.
    auto squareOf = [](unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
        Layer layer(9, 9);
        for (int y = 2; y < 7; ++y)
            for (int x = 2; x < 7; ++x)
                layer.paint(x, y, r, g, b, a);
        return traced(layer).paths.size();
    };
    // The distance is the sum of the channel differences from opaque black, and 128 is the last
    // value that counts as ink: 60 + 60 + 8 = 128 is traced, one more is not.
    EXPECT_EQ(squareOf(60, 60, 0, 255), 1u);   // distance 120
    EXPECT_EQ(squareOf(60, 60, 8, 255), 1u);   // distance 128
    EXPECT_EQ(squareOf(60, 60, 9, 255), 0u);   // distance 129
    EXPECT_EQ(squareOf(60, 60, 10, 255), 0u);  // distance 130
    // Alpha counts as a fourth channel: 255 - 127 = 128 is still ink, 255 - 126 = 129 is not.
    EXPECT_EQ(squareOf(0, 0, 0, 127), 1u);     // alpha distance 128
    EXPECT_EQ(squareOf(0, 0, 0, 126), 0u);
    EXPECT_EQ(squareOf(0, 0, 0, 0), 0u);       // transparent is never ink
}

TEST(BitmapToPath, InkColourIsAnArgument)
{
    Layer layer(9, 9);
    // The white surroundings differ from grey 200 by 3 * 55 = 165, above the limit of 128, so only
    // the square is ink.
    layer.rect(2, 2, 7, 7, 200);
    TraceResult result;
    CancelFlag cancel(false);
    ASSERT_TRUE(bitmapToPath(layer.image(), 200, 200, 200, 255, result, cancel));
    EXPECT_EQ(result.paths.size(), 1u);
    // Transparent pixels are not ink even when the ink colour is transparent.
    Layer clear(9, 9);
    // These pixels match the ink colour exactly, at distance 0, so only the rule on transparency
    // can keep them out.
    clear.rect(2, 2, 7, 7, 0, 0);
    TraceResult none;
    ASSERT_TRUE(bitmapToPath(clear.image(), 0, 0, 0, 0, none, cancel));
    EXPECT_TRUE(none.paths.empty());
}

TEST(BitmapToPath, SpecksAreDropped)
{
    Layer one(10, 10);
    // The same speck grows by one pixel at a time: areas of 1 and 2 are dropped, and 3 is the
    // smallest that is kept.
    one.paint(4, 4, 0, 0, 0);
    EXPECT_TRUE(traced(one).paths.empty());
    one.paint(5, 4, 0, 0, 0);
    EXPECT_TRUE(traced(one).paths.empty());
    one.paint(6, 4, 0, 0, 0);
    EXPECT_EQ(traced(one).paths.size(), 1u);
}

TEST(BitmapToPath, RingGivesOutlineThenHole)
{
    Layer ring(30, 30);
    ring.rect(3, 3, 27, 27, 0);
    // White paint over the black square cuts the hole, leaving a band 6 pixels wide on each side.
    ring.rect(9, 9, 21, 21, 255);
    const TraceResult result = traced(ring);
    ASSERT_EQ(result.paths.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const TracePath &p = result.paths[i];
        // Path and curve indexes both count from 1, so the move has index 1 and curve k has index
        // k + 1.
        EXPECT_EQ(p.index, (int32_t)i + 1);
        EXPECT_FALSE(p.open);
        EXPECT_FALSE(p.ownColor);
        EXPECT_EQ(p.color.r + p.color.g + p.color.b + p.color.a, 0);
        ASSERT_GE(p.curves.size(), 2u);
        EXPECT_EQ(p.curves[0].type, CURVE_MOVETO);
        EXPECT_EQ(p.curves[0].index, 1);
        // A move uses only p1; its other points stay zero.
        EXPECT_EQ(p.curves[0].p2.x, 0.0f);
        EXPECT_EQ(p.curves[0].p3.y, 0.0f);
        // The path is closed by its coordinates: the move starts exactly where the last segment
        // ends.
        const TracePoint end = endPoint(p.curves.back());
        EXPECT_EQ(p.curves[0].p1.x, end.x);
        EXPECT_EQ(p.curves[0].p1.y, end.y);
        for (size_t k = 1; k < p.curves.size(); ++k) {
            EXPECT_EQ(p.curves[k].index, (int32_t)k + 1);
            EXPECT_NE(p.curves[k].type, CURVE_MOVETO);
            if (p.curves[k].type == CURVE_CORNER) {
                EXPECT_EQ(p.curves[k].p3.x, 0.0f);
                EXPECT_EQ(p.curves[k].p3.y, 0.0f);
            }
        }
    }
    // The outline encloses the hole, and the hole runs the other way round.
    const double outer = endPointArea(result.paths[0]), inner = endPointArea(result.paths[1]);
    EXPECT_GT(std::fabs(outer), std::fabs(inner));
    // Opposite directions give areas of opposite sign, so the product is negative whichever way
    // the outline itself runs.
    EXPECT_LT(outer * inner, 0);
}

TEST(BitmapToPath, AppendsToExistingPaths)
{
    Layer square(10, 10);
    square.rect(2, 2, 8, 8, 0);
    TraceResult result;
    // Three blank paths stand for earlier results. The new one must land at position 3 without
    // disturbing the count.
    result.paths.resize(3);
    ASSERT_TRUE(trace(square, result));
    ASSERT_EQ(result.paths.size(), 4u);
    EXPECT_EQ(result.paths[3].index, 1);  // counts this call's paths
}

TEST(BitmapToPath, SquareCornersInImageCoordinates)
{
    Layer square(10, 8);
    // Vertices lie on pixel edges, not centres, so columns 2..7 span x = 2 to 8 and rows 1..4 span
    // y = 1 to 5, with y growing downwards as in the image.
    square.rect(2, 1, 8, 5, 0);  // columns 2..7, rows 1..4
    const TraceResult result = traced(square);
    ASSERT_EQ(result.paths.size(), 1u);
    std::vector<std::pair<float, float>> corners;
    for (const TraceCurve &c : result.paths[0].curves)
        if (c.type == CURVE_CORNER)
            corners.push_back({c.p1.x, c.p1.y});
    // Sorted because the test does not depend on which corner the path starts from or which way it
    // runs.
    std::sort(corners.begin(), corners.end());
    using V = std::vector<std::pair<float, float>>;
    EXPECT_EQ(corners, (V{{2, 1}, {2, 5}, {8, 1}, {8, 5}}));
}

TEST(BitmapToPath, Width33UsesTwoWordsPerRow)
{
    // Ink in column 32, the first pixel of the second word, traces like ink
    // in column 0.
    Layer right(33, 6), left(33, 6);
    // Columns 30 to 32 straddle the word boundary: two pixels end the first word and one begins
    // the second. The square on the left lies within one word, so a mistake at the boundary would
    // show as a difference in shape.
    right.rect(30, 1, 33, 4, 0);
    left.rect(0, 1, 3, 4, 0);
    const TraceResult r = traced(right), l = traced(left);
    ASSERT_EQ(r.paths.size(), 1u);
    ASSERT_EQ(l.paths.size(), 1u);
    ASSERT_EQ(r.paths[0].curves.size(), l.paths[0].curves.size());
    for (size_t k = 0; k < r.paths[0].curves.size(); ++k) {
        EXPECT_EQ(r.paths[0].curves[k].type, l.paths[0].curves[k].type);
        // The squares differ only by a shift of 30 columns, so x moves by 30 while y and the types
        // stay the same.
        EXPECT_FLOAT_EQ(r.paths[0].curves[k].p1.x, l.paths[0].curves[k].p1.x + 30);
        EXPECT_FLOAT_EQ(r.paths[0].curves[k].p1.y, l.paths[0].curves[k].p1.y);
    }
    // A single column of ink at x = 32.
    Layer column(33, 6);
    // The ink lies wholly in the second word, with its edges at x = 32 and 33; the bounds below
    // allow half a pixel on either side.
    column.rect(32, 0, 33, 6, 0);
    const TraceResult c = traced(column);
    ASSERT_EQ(c.paths.size(), 1u);
    for (const TraceCurve &cv : c.paths[0].curves) {
        EXPECT_GE(cv.p1.x, 31.5f);
        EXPECT_LE(cv.p1.x, 33.5f);
    }
}

// Several threads fit the paths of one bitmap: the same records at every
// count, and a set cancel flag still appends nothing.
TEST(BitmapToPath, TheSamePathsAtEveryThreadCount)
{
    // Rings, bars and dots of many sizes: a few hundred paths.
    Layer layer(300, 200);
    for (int k = 0; k < 60; ++k) {
        // Fixed multipliers scatter the shapes the same way on every run. For k = 10, x = 370 %
        // 280 = 90, y = 530 % 180 = 170 and s = 13, giving a black bar over columns 90..102 and
        // rows 170..177, with a white inset over columns 92..100 and rows 171..175.
        const int x = (k * 37) % 280, y = (k * 53) % 180, s = 3 + k % 17;
        layer.rect(x, y, std::min(300, x + s), std::min(200, y + s / 2 + 2), 0);
        if (s > 8)
            layer.rect(x + 2, y + 1, std::min(300, x + s - 2), std::min(200, y + s / 2), 255);
    }
    std::vector<TraceResult> results;
    for (int threads : {1, 2, 3, 8}) {
        CancelFlag cancel(false);
        TraceResult r;
        ASSERT_TRUE(bitmapToPath(layer.image(), 0, 0, 0, 255, r, cancel, threads)) << threads;
        results.push_back(r);
    }
    // Guards the test itself: with few paths there would be little work to share between threads.
    ASSERT_GT(results[0].paths.size(), 50u);
    // The single-threaded result is the reference. Paths are compared by position, so a change of
    // order fails as well as a change of shape.
    for (size_t t = 1; t < results.size(); ++t) {
        SCOPED_TRACE(t);
        ASSERT_EQ(results[t].paths.size(), results[0].paths.size());
        for (size_t i = 0; i < results[0].paths.size(); ++i) {
            const TracePath &a = results[0].paths[i], &b = results[t].paths[i];
            ASSERT_EQ(a.curves.size(), b.curves.size()) << i;
            // Compares bytes and not values, which is stricter than ==: 0.0f and -0.0f would count
            // as different.
            for (size_t k = 0; k < a.curves.size(); ++k)
                EXPECT_EQ(0, memcmp(&a.curves[k], &b.curves[k], sizeof(TraceCurve))) << i << " " << k;
        }
    }
    // The flag is set before the call, so even with four threads the call must return false and
    // leave the result empty.
    CancelFlag cancel(true);
    TraceResult none;
    EXPECT_FALSE(bitmapToPath(layer.image(), 0, 0, 0, 255, none, cancel, 4));
    EXPECT_TRUE(none.paths.empty());
}

TEST(BitmapToPath, DegenerateSizes)
{
    // A side of 0 gives an image without pixels, which must succeed with no paths and not be
    // reported as an error.
    for (auto size : std::vector<std::pair<int, int>>{{0, 0}, {0, 7}, {7, 0}, {1, 1}, {1, 50}, {50, 1}}) {
        Layer layer(size.first, size.second);
        layer.rect(0, 0, size.first, size.second, 0);  // all ink
        TraceResult result;
        EXPECT_TRUE(trace(layer, result)) << size.first << " x " << size.second;
        // The speck rule decides here too: 1 x 1 has area 1 and is dropped, while 1 x 50 has area
        // 50 and gives one path.
        const size_t expected = (long)size.first * size.second > 2 ? 1 : 0;
        EXPECT_EQ(result.paths.size(), expected) << size.first << " x " << size.second;
    }
    // At width 64 the rows fill whole words, and ink touches all four borders, so no blank margin
    // separates the outline from the edge of the bitmap.
    Layer all(64, 40);
    all.rect(0, 0, 64, 40, 0);
    const TraceResult result = traced(all);
    ASSERT_EQ(result.paths.size(), 1u);
    EXPECT_EQ(result.paths[0].curves.size(), 5u);  // a move and four corners
}

// ---------------------------------------------------------------------------
// Allocation failures: every allocation of the tracer in turn fails, and each
// time the documented failure comes back, nothing leaks and nothing crashes.

struct FailureScope {
    // Lets count allocations succeed and makes the next one fail. The destructor switches this off
    // with -1, so the scope must close before later code needs the tracer's allocations to work.
    explicit FailureScope(long count) { qm::potrace_fail_allocation_after(count); }
    ~FailureScope() { qm::potrace_fail_allocation_after(-1); }
};

TEST(AllocationFailure, TraceReturnsNullOrIncomplete)
{
    const testbm::Grid g = testbm::blobs(60, 40, 12, 8.0, 3);
    // Built before any failure is armed, so n counts only the allocations made inside
    // potrace_trace.
    testbm::Bitmap bm = testbm::toBitmap(g);
    qm::potrace_param param;
    bool sawNull = false, sawIncomplete = false;
    // Each round lets one more allocation through, so the failure point moves step by step through
    // the whole trace until a run succeeds.
    for (long n = 0;; ++n) {
        qm::potrace_state *st;
        {
            FailureScope fail(n);
            st = qm::potrace_trace(&param, bm.get());
        }
        // Null means there is no state to free or inspect; a larger n gets further.
        if (st == nullptr) {
            sawNull = true;
            continue;
        }
        // Kept in a variable because the state is freed before the loop decides whether to stop.
        const bool ok = st->status == qm::STATUS_OK;
        if (!ok) {
            EXPECT_EQ(st->status, qm::STATUS_INCOMPLETE);
            sawIncomplete = true;
        }
        // An incomplete state is still owned by the caller and must be freed like a finished one.
        qm::potrace_state_free(st);
        if (ok)
            break;  // n allocations were enough
        // A bound, so that a state that stays incomplete fails the test and does not loop for
        // ever.
        ASSERT_LT(n, 100000);
    }
    // Proves that the sweep met both kinds of failure; without this, a run that succeeded at once
    // would pass.
    EXPECT_TRUE(sawNull);
    EXPECT_TRUE(sawIncomplete);
}

TEST(AllocationFailure, DriverPrintsOneLineAndAppendsNothing)
{
    Layer layer(40, 30);
    layer.rect(3, 3, 37, 27, 0);
    layer.rect(10, 10, 20, 20, 255);
    std::vector<std::string> lines;
    for (long n = 0;; ++n) {
        TraceResult result;
        // One earlier path makes an unwanted append visible: the size stays 1 on failure and
        // becomes 1 + 2 = 3 on success, for the outline and its hole.
        result.paths.resize(1);
        bool ok;
        // The capture begins outside the failure scope and is read after it closes, so the
        // injected failure covers the traced call alone.
        testing::internal::CaptureStderr();
        {
            FailureScope fail(n);
            ok = trace(layer, result);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        if (ok) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(result.paths.size(), 3u);
            break;
        }
        EXPECT_EQ(result.paths.size(), 1u) << "allocation " << n;
        ASSERT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        // Each failing round adds one entry, so lines[n] is the message given when n allocations
        // succeeded first.
        lines.push_back(err);
        ASSERT_LT(n, 100000);
    }
    ASSERT_GE(lines.size(), 3u);
    // The position shows the stage: with no allocation allowed the bitmap fails, with two the
    // parameters fail, and the last failure before success falls within the tracing. The text
    // after the colon is the system's message for ENOMEM.
    EXPECT_EQ(lines[0], "Error allocating bitmap: Cannot allocate memory\n");
    EXPECT_EQ(lines[2], "Error allocating parameters: Cannot allocate memory\n");
    EXPECT_EQ(lines.back(), "Error tracing bitmap: Cannot allocate memory\n");
}

}  // namespace

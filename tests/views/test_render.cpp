// SPDX-License-Identifier: GPL-3.0-or-later
// The off-screen vector render, read back pixel by pixel. Runs without a
// display: the render thread draws into a plain buffer.
#include "tests/views/trace_builders.h"
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "app/views/VectorRenderThread.h"

namespace {

struct Rgba {
    int r, g, b, a;
};

// Counts completion callbacks; the callback runs on the render thread.
struct DoneWaiter {
    std::mutex mutex;  // protects count
    std::condition_variable cv;
    int count = 0;
    int lastState = 0;

    static void callback(int state, void *data)
    {
        auto *self = static_cast<DoneWaiter *>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        ++self->count;
        self->lastState = state;
        self->cv.notify_all();
    }
    // Bounded wait so a lost callback fails the test instead of hanging it.
    bool waitFor(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return count >= n; });
    }
};

using viewtest::layer;
using viewtest::line;
using viewtest::move;
using viewtest::rect;

// One render through the thread, waited for; pixels read back unpremultiplied.
class Render {
public:
    Render(const std::vector<TraceResult> &result, int32_t imageW, int32_t imageH, int32_t w,
           int32_t h, CZoomInfo zoom = {})
    {
        started = thread.StartThread(result, imageW, imageH, w, h, &zoom, &DoneWaiter::callback,
                                     &waiter);
        if (started == 0)
            completed = waiter.waitFor(1);
    }
    Rgba at(int x, int y) const
    {
        const uint32_t p = reinterpret_cast<const uint32_t *>(thread.renderedPixels() +
                                                              y * thread.renderedStride())[x];
        const int a = p >> 24;
        if (a == 0)
            return {0, 0, 0, 0};
        return {int((p >> 16) & 0xff) * 255 / a, int((p >> 8) & 0xff) * 255 / a,
                int(p & 0xff) * 255 / a, a};
    }

    VectorRenderThread thread;
    DoneWaiter waiter;
    int started = -1;
    bool completed = false;
};

void expectPixel(const Render &r, int x, int y, Rgba want, const char *what)
{
    const Rgba got = r.at(x, y);
    EXPECT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b && got.a == want.a)
        << what << " at (" << x << ", " << y << "): got " << got.r << "," << got.g << ","
        << got.b << "," << got.a << " want " << want.r << "," << want.g << "," << want.b << ","
        << want.a;
}

constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kBlack{0, 0, 0, 255};

TEST(VectorRender, FirstLayerEndsOnTop)
{
    // Two overlapping squares; the overlap shows whichever layer is first.
    struct Case {
        bool redFirst;
        Rgba overlap;
    };
    for (const Case c : {Case{true, kRed}, Case{false, kBlue}}) {
        const TraceResult red = layer({rect(10, 10, 30, 30)}, 255, 0, 0);
        const TraceResult blue = layer({rect(20, 20, 40, 40)}, 0, 0, 255);
        const std::vector<TraceResult> result =
            c.redFirst ? std::vector<TraceResult>{red, blue} : std::vector<TraceResult>{blue, red};
        Render r(result, 50, 50, 50, 50);
        ASSERT_EQ(r.started, 0);
        ASSERT_TRUE(r.completed);
        EXPECT_EQ(r.waiter.lastState, kRenderStateDone);
        EXPECT_TRUE(r.thread.isDone());
        expectPixel(r, 25, 25, c.overlap, "overlap");
        expectPixel(r, 15, 15, kRed, "red only");
        expectPixel(r, 35, 35, kBlue, "blue only");
        expectPixel(r, 5, 5, kClear, "outside");
        expectPixel(r, 45, 15, kClear, "outside");
    }
}

// A path with a NaN or infinite point has no shape; the rest of its layer
// is drawn as if it were not there.
TEST(VectorRender, PathsWithNonFinitePointsAreLeftOut)
{
    for (const float bad : {std::nanf(""), INFINITY, -INFINITY}) {
        TraceResult red = layer({rect(10, 10, 30, 30), rect(35, 35, 45, 45)}, 255, 0, 0);
        red.paths[1].curves[1].p1.x = bad;
        Render r({red}, 50, 50, 50, 50);
        ASSERT_TRUE(r.completed);
        expectPixel(r, 20, 20, kRed, "the finite square");
        expectPixel(r, 5, 5, kClear, "outside");
        expectPixel(r, 40, 40, kClear, "the square with a non-finite point");
    }
}

// Deep in, points land far beyond the view, past the range cairo holds a
// coordinate in; held within it, a shape still covers the view where it
// should, and one wholly outside it leaves the view empty.
TEST(VectorRender, FarPointsAtADeepZoomStayInPlace)
{
    struct Case {
        const char *name;
        TracePath path;
        Rgba centre;  // the view's middle and corners
    };
    const Case cases[] = {
        {"a square around the view", rect(-1e6f, -1e6f, 1e6f, 1e6f), kRed},
        {"a square far to the right", rect(2e5f, 0, 3e5f, 100), kClear},
        {"a square far above", rect(0, -3e5f, 100, -2e5f), kClear},
        {"a band across it, ends far out", rect(-3e5f, -3e5f, 3e5f, 3e5f), kRed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const double ratio : {kZoomRatioMax, 1e3}) {
            SCOPED_TRACE(ratio);
            Render r({layer({c.path}, 255, 0, 0)}, 100, 100, 60, 40, CZoomInfo{ratio, 0.0, 0.0});
            ASSERT_TRUE(r.completed);
            for (const auto &xy : {std::pair<int, int>{30, 20}, {0, 0}, {59, 0}, {0, 39}, {59, 39}})
                expectPixel(r, xy.first, xy.second, c.centre, "view");
        }
    }
}

// Far beyond any zoom the view allows, the render still places and clamps
// (the origin saturates): a picture made of one square shows as a speck
// far out and fills the view far in, whatever its size.
TEST(VectorRender, ExtremeRatiosShowThePicture)
{
    for (const double ratio : {1e-6, 1e-3, 1e6, 1e10})
        for (const int32_t w : {1, 256, 65536}) {
            SCOPED_TRACE(::testing::Message() << "ratio " << ratio << " width " << w);
            Render r({layer({rect(0, 0, float(w), float(w))}, 255, 0, 0)}, w, w, 50, 40,
                     CZoomInfo{ratio, 3.0, -2.0});
            ASSERT_TRUE(r.completed);
            if (w * ratio > 10.0 && w * ratio < 1000.0)
                continue;  // neither a speck nor covering the view
            const Rgba edge = w * ratio > 1.0 ? kRed : kClear;
            for (const auto &xy : {std::pair<int, int>{0, 0}, {49, 0}, {0, 39}, {49, 39}})
                expectPixel(r, xy.first, xy.second, edge, "view corner");
        }
}

TEST(VectorRender, ContourLayerIsBlackOutlineWithoutFill)
{
    // Half-pixel coordinates put the 1-pixel stroke on whole pixels.
    Render r({layer({rect(10.5f, 10.5f, 30.5f, 30.5f)}, 255, 0, 0, true)}, 50, 50, 50, 50);
    ASSERT_TRUE(r.completed);
    for (int i = 10; i <= 30; i += 5) {
        expectPixel(r, i, 10, kBlack, "top edge");
        expectPixel(r, i, 30, kBlack, "bottom edge");
        expectPixel(r, 10, i, kBlack, "left edge");
        expectPixel(r, 30, i, kBlack, "right edge");
    }
    expectPixel(r, 20, 20, kClear, "inside, no fill");
    expectPixel(r, 12, 12, kClear, "inside, no fill");
    expectPixel(r, 5, 5, kClear, "outside");
}

TEST(VectorRender, OpenPathIsNotClosed)
{
    // A U shape: left side, bottom, right side. Closing it would draw the
    // top side from (30.5, 10.5) back to the start.
    struct Case {
        bool open;
        Rgba top;
    };
    for (const Case c : {Case{true, kClear}, Case{false, kBlack}}) {
        TracePath u;
        u.curves = {move(10.5f, 10.5f), line(10.5f, 30.5f), line(30.5f, 30.5f),
                    line(30.5f, 10.5f)};
        u.open = c.open;
        Render r({layer({u}, 0, 0, 0, true)}, 50, 50, 50, 50);
        ASSERT_TRUE(r.completed);
        expectPixel(r, 10, 20, kBlack, "left side");
        expectPixel(r, 20, 30, kBlack, "bottom");
        expectPixel(r, 30, 20, kBlack, "right side");
        expectPixel(r, 20, 10, c.top, c.open ? "top of an open path" : "top of a closed path");
    }
}

// Centre lines with pen widths: each path at its own width, scaled with
// the view, with round ends; a hairline path among them stays 1 pixel.
TEST(VectorRender, CentreLinesTakeTheirPenWidth)
{
    TracePath thick, thin;
    thick.curves = {move(10.0f, 10.0f), line(40.0f, 10.0f)};
    thick.open = true;
    thick.strokeWidth = 6.0f;
    thin.curves = {move(10.5f, 30.5f), line(40.5f, 30.5f)};
    thin.open = true;
    for (const double zoom : {1.0, 2.0}) {
        CZoomInfo info;
        info.ratio = zoom;
        const int size = int(50 * zoom);
        Render r({layer({thick, thin}, 0, 0, 0, true)}, 50, 50, size, size, info);
        ASSERT_TRUE(r.completed);
        const auto at = [&](double x, double y) {
            return r.at(int(x * zoom), int(y * zoom));
        };
        const auto black = [](Rgba p) { return p.a == 255 && p.r == 0; };
        SCOPED_TRACE(zoom);
        // 6 wide: from y 7 to 13, nothing at 14.
        EXPECT_TRUE(black(at(25, 7.2)));
        EXPECT_TRUE(black(at(25, 12.8)));
        EXPECT_EQ(at(25, 14.2).a, 0);
        // Round end: past the end point on the axis (a butt end stops at
        // x 40), but not in the corner a square end would fill.
        EXPECT_TRUE(black(at(41.5, 10)));
        EXPECT_LT(at(42.5, 7.5).a, 255);
        // The hairline is one screen pixel whatever the zoom.
        EXPECT_TRUE(black(at(25, 30.5)));
        EXPECT_EQ(r.at(int(25 * zoom), int(30.5 * zoom) - 2).a, 0);
    }
}

TEST(VectorRender, HolesOfALayerStayEmpty)
{
    // Outline and hole are separate paths of one layer; odd-even over the
    // layer's whole path leaves the hole unpainted.
    Render r({layer({rect(10, 10, 40, 40), rect(20, 20, 30, 30)}, 255, 0, 0)}, 50, 50, 50, 50);
    ASSERT_TRUE(r.completed);
    expectPixel(r, 15, 15, kRed, "ring");
    expectPixel(r, 35, 25, kRed, "ring");
    expectPixel(r, 25, 25, kClear, "hole");
}

TEST(VectorRender, CurveCommandsAndPlacement)
{
    // A corner whose vertex p1 differs from its end p2 draws two lines; a
    // cubic ends at p3; an unknown command adds nothing.
    TracePath p;
    TraceCurve corner;
    corner.type = CURVE_CORNER;
    corner.p1 = {20, 0};
    corner.p2 = {20, 10};
    TraceCurve cubic;
    cubic.type = CURVE_CUBIC;
    cubic.p1 = {20, 10};
    cubic.p2 = {0, 10};
    cubic.p3 = {0, 10};
    TraceCurve unknown;
    unknown.type = 7;
    unknown.p1 = {10, 30};  // taken as a line, it would add a big triangle below
    p.curves = {move(0, 0), unknown, corner, cubic, line(0, 0)};

    // Image 40 x 20 at ratio 2 in a 100 x 60 target, panned by (5, -3):
    // origin x = (100 - 80) / 2 + 5 = 15, y = (60 - 40) / 2 - 3 = 7.
    Render r({layer({p}, 0, 0, 255)}, 40, 20, 100, 60, CZoomInfo{2.0, 5.0, -3.0});
    ASSERT_TRUE(r.completed);
    expectPixel(r, 16, 8, kBlue, "just inside the top-left corner");
    expectPixel(r, 54, 8, kBlue, "just inside the top-right corner");
    expectPixel(r, 14, 8, kClear, "left of the origin");
    expectPixel(r, 16, 6, kClear, "above the origin");
    expectPixel(r, 56, 8, kClear, "right of the corner vertex");
    expectPixel(r, 16, 26, kBlue, "along the straight bottom of the cubic");
    expectPixel(r, 35, 47, kClear, "inside the triangle of the unknown command");
}

TEST(VectorRender, EmptyResultCompletesWithATransparentPicture)
{
    Render r({}, 10, 10, 20, 20);
    ASSERT_EQ(r.started, 0);
    ASSERT_TRUE(r.completed);
    for (int y = 0; y < 20; y += 3)
        for (int x = 0; x < 20; x += 3)
            expectPixel(r, x, y, kClear, "empty result");
}

// Many small paths: long enough to render that a restart lands mid-render
// (the renderer sleeps 1 ms per hundred paths).
std::vector<TraceResult> manyPaths(int count, int r, int g, int b)
{
    std::vector<TracePath> paths;
    paths.reserve(count);
    for (int i = 0; i < count; ++i) {
        const float x = float(i % 40), y = float((i / 40) % 40);
        paths.push_back(rect(x, y, x + 0.5f, y + 0.5f));
    }
    return {layer(std::move(paths), r, g, b)};
}

TEST(VectorRenderThread, RestartCancelsTheRunningRender)
{
    VectorRenderThread thread;
    DoneWaiter waiter;
    const CZoomInfo zoom;
    // 200 000 paths take at least two seconds of sleeps alone.
    ASSERT_EQ(thread.StartThread(manyPaths(200000, 255, 0, 0), 40, 40, 40, 40, &zoom,
                                 &DoneWaiter::callback, &waiter),
              0);
    EXPECT_FALSE(thread.isDone());
    EXPECT_EQ(thread.GetRenderedBmp(), nullptr);

    const std::vector<TraceResult> second = {layer({rect(0, 0, 40, 40)}, 0, 0, 255)};
    ASSERT_EQ(
        thread.StartThread(second, 40, 40, 40, 40, &zoom, &DoneWaiter::callback, &waiter), 0);
    ASSERT_TRUE(waiter.waitFor(1));
    thread.StopThread();  // joins; a late callback of the first would count now
    EXPECT_EQ(waiter.count, 1) << "the cancelled render must not report completion";
    const uint32_t p = *reinterpret_cast<const uint32_t *>(thread.renderedPixels());
    EXPECT_EQ(p, 0xff0000ffu) << "the picture is the second render's";
}

TEST(VectorRenderThread, RapidRestartsReportOnlyTheLast)
{
    // A drag restarts on every mouse move: a chain of cancelled renders,
    // each handed to the next, then the final one.
    VectorRenderThread thread;
    DoneWaiter waiter;
    const auto big = std::make_shared<const std::vector<TraceResult>>(manyPaths(20000, 255, 0, 0));
    for (int i = 0; i < 12; ++i) {
        const CZoomInfo zoom{1.0, double(i), 0.0};
        ASSERT_EQ(thread.StartThread(big, 40, 40, 40, 40, &zoom, &DoneWaiter::callback, &waiter),
                  0);
    }
    const CZoomInfo last{1.0, 0.0, 0.0};
    ASSERT_EQ(thread.StartThread({layer({rect(0, 0, 40, 40)}, 0, 255, 0)}, 40, 40, 40, 40, &last,
                                 &DoneWaiter::callback, &waiter),
              0);
    ASSERT_TRUE(waiter.waitFor(1));
    thread.StopThread();
    EXPECT_EQ(waiter.count, 1);
    ASSERT_TRUE(thread.isDone());
    EXPECT_EQ(*reinterpret_cast<const uint32_t *>(thread.renderedPixels()), 0xff00ff00u);
}

TEST(VectorRenderThread, DestroyingWhileRenderingEndsTheRender)
{
    DoneWaiter waiter;
    {
        VectorRenderThread thread;
        const CZoomInfo zoom;
        ASSERT_EQ(thread.StartThread(manyPaths(200000, 0, 255, 0), 40, 40, 40, 40, &zoom,
                                     &DoneWaiter::callback, &waiter),
                  0);
    }
    // The destructor joined: no callback can arrive after it returned.
    std::lock_guard<std::mutex> lock(waiter.mutex);
    EXPECT_EQ(waiter.count, 0);
}

TEST(VectorRenderThread, ZeroSizedTargetGivesNoPicture)
{
    // A page that was never laid out has no client area.
    VectorRenderThread thread;
    DoneWaiter waiter;
    const CZoomInfo zoom;
    ASSERT_EQ(thread.StartThread({layer({rect(0, 0, 10, 10)}, 255, 0, 0)}, 10, 10, 0, 0, &zoom,
                                 &DoneWaiter::callback, &waiter),
              0);
    thread.StopThread();
    // Nothing to draw on: not done, so the panel keeps its raster bitmap.
    EXPECT_FALSE(thread.isDone());
    EXPECT_EQ(waiter.count, 0);
}

}  // namespace

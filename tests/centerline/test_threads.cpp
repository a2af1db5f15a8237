// SPDX-License-Identifier: GPL-3.0-or-later
// The centre lines at several thread counts: the lines, their pen widths
// (binarised and read from the grey), and the bitmap left behind are the
// same bytes whatever the count; a cancel during the trace still ends it
// without a result; progress is heard on the calling thread only. Inside
// the library, the pieces of ink are grouped whole, and thinned and
// followed a group at a time they give what the whole grid thinned and
// followed in one go gives.
#include "records/Workers.h"
#include "vectorize/autotracelib.h"
#include "vectorize/centerline/skeleton_grid.h"
#include "vectorize/centerline/skeleton_lines.h"
#include "vectorize/centerline/skeleton_pieces.h"
#include "vectorize/ink_width.h"

#include "tests/centerline/drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using drawing::P;

// Many separate strokes of several widths and shapes (more lines than a
// task of the pool takes, over several strips and bands of the image),
// drawn in a grey of their own so that the grey page has something to
// say of their widths; seeded.
struct ManyStrokes {
    static constexpr int kW = 720, kH = 540;
    drawing::Canvas canvas{kW, kH, 4};
    std::vector<unsigned char> tone = std::vector<unsigned char>(size_t(kW) * kH, 255);

    ManyStrokes()
    {
        std::mt19937 random(20240611u);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int cy = 0; cy < kH / 30; ++cy)
            for (int cx = 0; cx < kW / 30; ++cx) {
                const P c{cx * 30.0 + 15.0, cy * 30.0 + 15.0};
                const double width = 1.0 + 6.0 * unit(random);
                const double a = 6.2831853 * unit(random);
                std::vector<P> line;
                switch ((cx + cy) % 3) {
                case 0:
                    line = {{c.x - 9 * std::cos(a), c.y - 9 * std::sin(a)},
                            {c.x + 9 * std::cos(a), c.y + 9 * std::sin(a)}};
                    break;
                case 1:
                    line = drawing::circle(c, 5.0 + 3.0 * unit(random), 64);
                    break;
                default:
                    line = {{c.x - 9, c.y + 8}, {c.x, c.y - 9 * unit(random)}, {c.x + 9, c.y + 8}};
                    break;
                }
                canvas.stroke(line, width);
                paintTone(c, line, width, (unsigned char)(40 + 60 * unit(random)));
            }
    }

    // The stroke's pixels in its cell around c.
    void paintTone(P c, const std::vector<P> &line, double width, unsigned char grey)
    {
        for (int y = int(c.y) - 15; y < int(c.y) + 15; ++y)
            for (int x = int(c.x) - 15; x < int(c.x) + 15; ++x)
                if (drawing::distanceToPolyline(P{x + 0.5, y + 0.5}, line) < width / 2.0)
                    tone[size_t(y) * kW + x] = grey;
    }

    TraceImage image() { return TraceImage{canvas.px.data(), kW, kH}; }
};

ManyStrokes &strokes()
{
    static ManyStrokes drawing;
    return drawing;
}

struct Trace {
    int rc = 0;
    TraceResult lines;
    std::vector<unsigned char> preview;
};

// With penWidths the widths are then read from the grey, unless told not.
Trace traceAt(int threads, bool penWidths, const StepProgress &progress = StepProgress(),
              CancelFlag *cancel = nullptr, bool greyWidths = true)
{
    ManyStrokes &s = strokes();
    CancelFlag never(false);
    Trace run;
    run.preview.assign(size_t(s.kW) * s.kH * 4, 0x5a);
    setWorkerThreads(threads);
    run.rc = imageToPath_autotrace(s.image(), run.lines, cancel != nullptr ? *cancel : never,
                                   run.preview.data(), 140.0f, penWidths, progress);
    if (run.rc == 0 && penWidths && greyWidths)
        inkWidths(s.tone.data(), s.kW, s.kH, size_t(s.kW), run.lines);
    setWorkerThreads(0);
    return run;
}

// Every field of every path, floats compared as bits.
void expectSameLines(const TraceResult &a, const TraceResult &b)
{
    ASSERT_EQ(a.paths.size(), b.paths.size());
    for (size_t i = 0; i < a.paths.size(); ++i) {
        SCOPED_TRACE(i);
        const TracePath &p = a.paths[i], &q = b.paths[i];
        EXPECT_EQ(p.index, q.index);
        EXPECT_EQ(p.open, q.open);
        EXPECT_EQ(std::memcmp(&p.strokeWidth, &q.strokeWidth, sizeof(float)), 0)
            << p.strokeWidth << " against " << q.strokeWidth;
        ASSERT_EQ(p.curves.size(), q.curves.size());
        for (size_t k = 0; k < p.curves.size(); ++k) {
            const TraceCurve &c = p.curves[k], &d = q.curves[k];
            EXPECT_EQ(c.type, d.type);
            const float u[6] = {c.p1.x, c.p1.y, c.p2.x, c.p2.y, c.p3.x, c.p3.y};
            const float v[6] = {d.p1.x, d.p1.y, d.p2.x, d.p2.y, d.p3.x, d.p3.y};
            EXPECT_EQ(std::memcmp(u, v, sizeof u), 0) << "curve " << k;
        }
    }
}

class CentreLineThreads : public ::testing::TestWithParam<bool> {};

TEST_P(CentreLineThreads, SameLinesAtEveryThreadCount)
{
    const bool penWidths = GetParam();
    const Trace one = traceAt(1, penWidths);
    ASSERT_EQ(one.rc, 0);
    // Enough lines that every pool takes several tasks of them.
    ASSERT_GT(one.lines.paths.size(), 300u);
    if (penWidths) {
        // The grey's widths differ from the binarised ones somewhere, or
        // the ink widths were not compared.
        const Trace bare = traceAt(1, true, StepProgress(), nullptr, false);
        ASSERT_EQ(bare.lines.paths.size(), one.lines.paths.size());
        size_t changed = 0;
        for (size_t i = 0; i < one.lines.paths.size(); ++i)
            changed += one.lines.paths[i].strokeWidth != bare.lines.paths[i].strokeWidth;
        EXPECT_GT(changed, one.lines.paths.size() / 4);
    }
    for (int threads : {2, 3, 8}) {
        SCOPED_TRACE(threads);
        const Trace many = traceAt(threads, penWidths);
        ASSERT_EQ(many.rc, 0);
        expectSameLines(one.lines, many.lines);
        EXPECT_TRUE(one.preview == many.preview);
    }
}

INSTANTIATE_TEST_SUITE_P(PenWidthsAndHairlines, CentreLineThreads, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "PenWidths" : "Hairlines");
                         });

// A cancel at any point of the trace, heard through its progress (the
// widths, the fitting, its very end), ends it without lines at every
// thread count; the progress calls all come on the calling thread.
TEST(CentreLineThreadsCancel, CancelDuringTheTraceLeavesNoResult)
{
    for (int threads : {1, 8})
        for (int at : {400, 420, 500, 700, 1000}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, cancel at " << at);
            CancelFlag cancel(false);
            const std::thread::id caller = std::this_thread::get_id();
            int calls = 0, elsewhere = 0, after = 0;
            const StepProgress progress = [&](int32_t done, int32_t) {
                ++calls;
                elsewhere += std::this_thread::get_id() != caller;
                after += cancel.load();
                if (done >= at)
                    cancel = true;
            };
            const Trace run = traceAt(threads, true, progress, &cancel);
            EXPECT_EQ(run.rc, kCentrelineCancelled);
            EXPECT_TRUE(run.lines.paths.empty());
            EXPECT_GT(calls, 0);
            EXPECT_EQ(elsewhere, 0);
            // Once the flag is set, at most the closing report follows.
            EXPECT_LE(after, 1);
        }
}

// Drawings of many pieces of ink, straight onto a skeleton grid. The
// groups are labelled in bands of 32 rows, so the drawings put pieces on
// and across rows 31 and 32, 63 and 64.
namespace pieces {

using centerline::SkeletonGrid;

constexpr size_t kW = 230, kH = 170;

void set(SkeletonGrid &g, long x, long y)
{
    if (x >= 0 && y >= 0 && size_t(x) < g.width && size_t(y) < g.height)
        g.cells[g.index(size_t(x), size_t(y))] = 1;
}

void disc(SkeletonGrid &g, double cx, double cy, double r0, double r1)
{
    for (long y = long(cy - r1) - 1; y <= long(cy + r1) + 1; ++y)
        for (long x = long(cx - r1) - 1; x <= long(cx + r1) + 1; ++x) {
            const double r = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            if (r >= r0 && r < r1)
                set(g, x, y);
        }
}

void box(SkeletonGrid &g, long x0, long y0, long x1, long y1)
{
    for (long y = y0; y < y1; ++y)
        for (long x = x0; x < x1; ++x)
            set(g, x, y);
}

// Bars and blobs on the band borders, pixels touching only at a corner
// across one, an arch whose legs meet two bands below their tops, and a
// comb whose teeth join in its back, on the image's edges too.
void bandBorders(SkeletonGrid &g)
{
    box(g, 5, 30, 60, 34);
    box(g, 70, 62, 120, 63);
    box(g, 70, 64, 120, 66);  // a row apart from the bar above
    set(g, 130, 31), set(g, 131, 32), set(g, 132, 33), set(g, 133, 32);
    set(g, 140, 63), set(g, 141, 64);
    box(g, 150, 20, 156, 100), box(g, 180, 20, 186, 100), box(g, 150, 95, 186, 102);
    for (long x = 0; x < 60; x += 4)
        box(g, x, 100, x + 2, 140);
    box(g, 0, 138, 62, 142);
    box(g, 200, 0, 230, 3), box(g, 226, 0, 230, 170), box(g, 0, 167, 230, 170);
    disc(g, 100, 32, 0, 9), disc(g, 100, 64, 0, 6);
}

// Rings with pieces in their holes: a dot, a smaller ring, and a ring in
// that ring's hole.
void holes(SkeletonGrid &g)
{
    for (int k = 0; k < 6; ++k) {
        const double cx = 38 + 76 * (k % 3), cy = 42 + 80 * (k / 3) - 10 * (k % 2);
        disc(g, cx, cy, 28, 34);
        disc(g, cx, cy, 16, 20 + k % 3);
        if (k % 2)
            disc(g, cx, cy, 6, 9);
        disc(g, cx, cy, 0, 1.5 + k % 2);
    }
}

// Single pixels, pairs and short bars scattered at random; seeded.
void specks(SkeletonGrid &g)
{
    std::mt19937 random(77031u);
    for (int i = 0; i < 1500; ++i) {
        const long x = long(random() % kW), y = long(random() % kH);
        switch (random() % 4) {
        case 0:
            set(g, x, y);
            break;
        case 1:
            set(g, x, y), set(g, x + 1, y + 1);
            break;
        case 2:
            box(g, x, y, x + 4, y + 2);
            break;
        default:
            disc(g, x, y, 0, 2.5);
            break;
        }
    }
}

// Thick random strokes crossing each other: a few large pieces with
// junctions and loops among small ones; seeded.
void strokes(SkeletonGrid &g)
{
    std::mt19937 random(5151u);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 60; ++i) {
        const double x0 = u(random) * kW, y0 = u(random) * kH;
        const double x1 = x0 + (u(random) - 0.5) * 90, y1 = y0 + (u(random) - 0.5) * 90;
        const double r = 0.6 + 4 * u(random);
        for (int t = 0; t <= 200; ++t)
            disc(g, x0 + (x1 - x0) * t / 200.0, y0 + (y1 - y0) * t / 200.0, 0, r);
    }
}

struct Drawing {
    const char *name;
    void (*draw)(SkeletonGrid &);
};

const Drawing kDrawings[] = {
    {"BandBorders", bandBorders},
    {"Holes", holes},
    {"Specks", specks},
    {"Strokes", strokes},
    {"All", [](SkeletonGrid &g) { bandBorders(g), holes(g), specks(g), strokes(g); }},
};

SkeletonGrid drawn(const Drawing &d)
{
    SkeletonGrid g;
    g.reset(kW, kH);
    d.draw(g);
    return g;
}

// Every stroke cell in one group: the whole grid worked on in one go.
std::vector<centerline::PieceGroup> oneGroup(const SkeletonGrid &g)
{
    centerline::PieceGroup all;
    for (size_t i = 0; i < g.cells.size(); ++i)
        if (g.cells[i]) {
            all.runs.push_back(centerline::InkRun{i, i + 1});
            ++all.cells;
        }
    return {all};
}

// The 8-connected pieces by flood fill: per cell, its piece's first cell
// in raster order (0 for the background).
std::vector<size_t> floodPieces(const SkeletonGrid &g)
{
    std::vector<size_t> piece(g.cells.size(), 0);
    const long s = long(g.stride());
    for (size_t i = 0; i < g.cells.size(); ++i) {
        if (!g.cells[i] || piece[i])
            continue;
        std::vector<size_t> stack{i};
        piece[i] = i;
        while (!stack.empty()) {
            const size_t j = stack.back();
            stack.pop_back();
            for (long d : {-s - 1, -s, -s + 1, -1L, 1L, s - 1, s, s + 1}) {
                const size_t m = size_t(long(j) + d);
                if (g.cells[m] && !piece[m]) {
                    piece[m] = i;
                    stack.push_back(m);
                }
            }
        }
    }
    return piece;
}

void expectSameLines(const std::vector<centerline::SkeletonLine> &a,
                     const std::vector<centerline::SkeletonLine> &b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "line " << i);
        EXPECT_EQ(a[i].closed, b[i].closed);
        EXPECT_EQ(a[i].loopsBack, b[i].loopsBack);
        ASSERT_EQ(a[i].points.size(), b[i].points.size());
        EXPECT_EQ(std::memcmp(a[i].points.data(), b[i].points.data(),
                              a[i].points.size() * sizeof(centerline::Point)),
                  0);
    }
}

class PiecesAtThreadCounts : public ::testing::TestWithParam<Drawing> {
protected:
    void TearDown() override { setWorkerThreads(0); }
};

// Each group holds whole pieces, and together they hold every stroke cell
// once, each group's in raster order.
TEST_P(PiecesAtThreadCounts, GroupsHoldWholePieces)
{
    const SkeletonGrid g = drawn(GetParam());
    const std::vector<size_t> piece = floodPieces(g);
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        setWorkerThreads(threads);
        const std::vector<centerline::PieceGroup> groups = centerline::groupPieces(g);
        EXPECT_GT(groups.size(), 2u);
        std::vector<int> groupOf(g.cells.size(), -1), groupOfPiece(g.cells.size(), -1);
        for (size_t k = 0; k < groups.size(); ++k) {
            size_t cells = 0, last = 0;
            for (const centerline::InkRun &run : groups[k].runs)
                for (size_t i = run.begin; i < run.end; ++i, ++cells) {
                    ASSERT_TRUE(g.cells[i]) << i;
                    ASSERT_EQ(groupOf[i], -1) << "cell " << i << " twice";
                    ASSERT_TRUE(cells == 0 || i > last) << "out of order at " << i;
                    last = i;
                    groupOf[i] = int(k);
                    int &p = groupOfPiece[piece[i]];
                    ASSERT_TRUE(p == -1 || p == int(k)) << "piece " << piece[i] << " split";
                    p = int(k);
                }
            EXPECT_EQ(cells, groups[k].cells);
        }
        for (size_t i = 0; i < g.cells.size(); ++i)
            ASSERT_EQ(g.cells[i] != 0, groupOf[i] >= 0) << i;
    }
}

// Thinned and followed a group at a time on 1, 2, 3 and 8 threads, the
// skeleton and its lines are those of the whole grid in one group.
TEST_P(PiecesAtThreadCounts, SameSkeletonAndLinesAsTheWholeGrid)
{
    const SkeletonGrid ink = drawn(GetParam());
    setWorkerThreads(1);
    SkeletonGrid whole = ink;
    ASSERT_TRUE(centerline::thinStrokes(whole, oneGroup(ink), nullptr));
    const std::vector<centerline::SkeletonLine> wholeLines =
        centerline::followSkeleton(whole, oneGroup(whole), nullptr);
    ASSERT_GT(wholeLines.size(), 10u);
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        setWorkerThreads(threads);
        SkeletonGrid thinned = ink;
        const std::vector<centerline::PieceGroup> groups = centerline::groupPieces(ink);
        ASSERT_TRUE(centerline::thinStrokes(thinned, groups, nullptr));
        EXPECT_TRUE(thinned.cells == whole.cells);
        // Followed by the ink's groups, as a trace does, and by the
        // skeleton's own.
        expectSameLines(wholeLines, centerline::followSkeleton(thinned, groups, nullptr));
        expectSameLines(wholeLines, centerline::followSkeleton(thinned));
        SkeletonGrid again = ink;
        ASSERT_TRUE(centerline::thinStrokes(again, nullptr));
        EXPECT_TRUE(again.cells == whole.cells);
    }
}

INSTANTIATE_TEST_SUITE_P(Drawings, PiecesAtThreadCounts, ::testing::ValuesIn(kDrawings),
                         [](const ::testing::TestParamInfo<Drawing> &info) {
                             return std::string(info.param.name);
                         });

// A cancel test that answers yes from its n-th call on, and counts the
// calls made off the calling thread.
struct CancelAt {
    int n, calls = 0, elsewhere = 0;
    std::thread::id caller = std::this_thread::get_id();
    bool operator()()
    {
        elsewhere += std::this_thread::get_id() != caller;
        return ++calls >= n;
    }
};

// Heard before the first group, between groups or after the last, a
// cancel ends the thinning and the following without a result; the test
// is called on the calling thread only. Calls 1 to 3 of the thinning and
// 1 to 2 of the following come whichever thread takes which group.
TEST(PiecesCancel, ACancelEndsThinningAndFollowingWithoutAResult)
{
    const SkeletonGrid ink = drawn(kDrawings[4]);
    SkeletonGrid skeleton = ink;
    ASSERT_TRUE(centerline::thinStrokes(skeleton, nullptr));
    for (int threads : {1, 8}) {
        setWorkerThreads(threads);
        for (int n : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, cancelled at call " << n);
            CancelAt cancel{n};
            SkeletonGrid g = ink;
            EXPECT_FALSE(centerline::thinStrokes(g, std::ref(cancel)));
            EXPECT_EQ(cancel.elsewhere, 0);
            if (n > 2)
                continue;
            CancelAt again{n};
            EXPECT_TRUE(centerline::followSkeleton(skeleton, centerline::groupPieces(skeleton),
                                                   std::ref(again))
                            .empty());
            EXPECT_EQ(again.elsewhere, 0);
        }
        // Never cancelled, the test is still heard on the calling thread only.
        CancelAt never{1 << 30};
        SkeletonGrid g = ink;
        EXPECT_TRUE(centerline::thinStrokes(g, std::ref(never)));
        EXPECT_FALSE(centerline::followSkeleton(g, std::ref(never)).empty());
        EXPECT_EQ(never.elsewhere, 0);
        EXPECT_GE(never.calls, 6);
    }
    setWorkerThreads(0);
}

}  // namespace pieces

}  // namespace

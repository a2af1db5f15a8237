// SPDX-License-Identifier: GPL-3.0-or-later
// The centre lines at several thread counts: the lines, their pen widths
// (binarised and read from the grey), and the bitmap left behind are the
// same bytes whatever the count; a cancel during the trace still ends it
// without a result; progress is heard on the calling thread only.
#include "records/Workers.h"
#include "vectorize/autotracelib.h"
#include "vectorize/ink_width.h"

#include "tests/centerline/drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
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

}  // namespace

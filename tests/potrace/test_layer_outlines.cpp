// SPDX-License-Identifier: GPL-3.0-or-later
// Layers traced in steps: each layer's paths found on its own, the paths of
// all the layers fitted on one set of threads, each layer handed out once
// its paths are fitted. The layers must come out as inkRowsToPath traces
// each alone, at any thread count, and a cancel while the paths are fitted
// must stop the fitting.
#include "vectorize/potrace/curve.h"
#include "vectorize/potracelib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

// Ink (nonzero) on a w x h grid, traced row by row.
struct InkGrid {
    int w, h;
    std::vector<uint8_t> ink;
    InkGrid(int w_, int h_) : w(w_), h(h_), ink(size_t(w_) * size_t(h_), 0) {}
    void rect(int x0, int y0, int x1, int y1, uint8_t value = 1)
    {
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                ink[size_t(y) * size_t(w) + size_t(x)] = value;
    }
    static void row(int32_t y, uint8_t *out, void *context)
    {
        const InkGrid &g = *static_cast<const InkGrid *>(context);
        std::copy_n(g.ink.begin() + ptrdiff_t(y) * g.w, g.w, out);
    }
};

// Layers of very uneven size: one with a single outline and a hole, one of
// hundreds of specks and blobs (a few of them large, with holes), one
// without ink, one of a single pixel (a speck, so no path) and a long
// ragged band.
std::vector<InkGrid> unevenLayers()
{
    const int W = 180, H = 140;
    std::vector<InkGrid> layers(5, InkGrid(W, H));
    layers[0].rect(10, 10, 170, 130);
    layers[0].rect(40, 40, 100, 90, 0);
    std::mt19937 gen(5);
    for (int i = 0; i < 400; i++) {
        const int x = int(gen() % (W - 12)), y = int(gen() % (H - 12));
        const int s = 1 + int(gen() % (i % 40 == 0 ? 12 : 4));
        layers[1].rect(x, y, x + s, y + s);
        if (s > 8)
            layers[1].rect(x + 3, y + 3, x + s - 3, y + s - 3, 0);
    }
    layers[3].rect(90, 70, 91, 71);
    for (int x = 0; x < W; x++) {
        const int top = 100 + int(gen() % 9);
        layers[4].rect(x, top, x + 1, top + 6 + int(gen() % 5));
    }
    return layers;
}

void expectSameCurves(const TraceResult &a, const TraceResult &b)
{
    ASSERT_EQ(a.paths.size(), b.paths.size());
    for (size_t i = 0; i < a.paths.size(); i++) {
        const std::vector<TraceCurve> &x = a.paths[i].curves, &y = b.paths[i].curves;
        EXPECT_EQ(a.paths[i].index, b.paths[i].index);
        ASSERT_EQ(x.size(), y.size()) << "path " << i;
        for (size_t k = 0; k < x.size(); k++) {
            ASSERT_EQ(x[k].index, y[k].index);
            ASSERT_EQ(x[k].type, y[k].type) << "path " << i << " curve " << k;
            ASSERT_EQ(x[k].p1.x, y[k].p1.x);
            ASSERT_EQ(x[k].p1.y, y[k].p1.y);
            ASSERT_EQ(x[k].p2.x, y[k].p2.x);
            ASSERT_EQ(x[k].p2.y, y[k].p2.y);
            ASSERT_EQ(x[k].p3.x, y[k].p3.x);
            ASSERT_EQ(x[k].p3.y, y[k].p3.y);
        }
    }
}

TEST(LayerOutlines, PooledLayersAreEachLayerTracedAloneAtEveryThreadCount)
{
    std::vector<InkGrid> grids = unevenLayers();
    const OutlineFit fits[] = {{2, -0.4, 0.2}, {0, 0.3, 1.0}};
    for (const OutlineFit &fit : fits) {
        SCOPED_TRACE(testing::Message() << "speck " << fit.speckArea);
        CancelFlag cancel(false);
        std::vector<TraceResult> alone(grids.size());
        for (size_t k = 0; k < grids.size(); k++)
            ASSERT_TRUE(inkRowsToPath(grids[k].w, grids[k].h, &InkGrid::row, &grids[k], alone[k],
                                      cancel, 1, &fit));
        ASSERT_GT(alone[1].paths.size(), 100u);
        ASSERT_TRUE(alone[2].paths.empty());
        for (int threads : {1, 2, 3, 8})
            for (const bool together : {false, true}) {
                SCOPED_TRACE(testing::Message() << threads << " threads, "
                                                << (together ? "found and fitted together" : "found, then fitted"));
                std::vector<LayerOutlines> outlines(grids.size());
                const auto find = [&](int k) {
                    return outlines[size_t(k)].find(grids[size_t(k)].w, grids[size_t(k)].h, &InkGrid::row,
                                                    &grids[size_t(k)], cancel, &fit);
                };
                std::vector<TraceResult> pooled(grids.size());
                std::vector<int> calls(grids.size(), 0);
                std::mutex mutex;
                const auto handOut = [&](int k) {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++calls[size_t(k)];
                    return outlines[size_t(k)].handOut(pooled[size_t(k)]);
                };
                if (together) {
                    ASSERT_TRUE(findAndFitOutlines(outlines.data(), int(outlines.size()), threads, cancel,
                                                   find, handOut));
                } else {
                    for (size_t k = 0; k < grids.size(); k++)
                        ASSERT_TRUE(find(int(k)));
                    EXPECT_EQ(outlines[1].pathCount(), int32_t(alone[1].paths.size()));
                    ASSERT_TRUE(fitOutlines(outlines.data(), int(outlines.size()), threads, cancel, handOut));
                }
                for (size_t k = 0; k < grids.size(); k++) {
                    SCOPED_TRACE(testing::Message() << "layer " << k);
                    EXPECT_EQ(calls[k], 1);
                    expectSameCurves(alone[k], pooled[k]);
                }
            }
    }
}

// The tracer's own parameters apply without a fit, as for inkRowsToPath.
TEST(LayerOutlines, WithoutAFitTheTracersOwnParametersApply)
{
    std::vector<InkGrid> grids = unevenLayers();
    CancelFlag cancel(false);
    TraceResult alone, pooled;
    ASSERT_TRUE(inkRowsToPath(grids[1].w, grids[1].h, &InkGrid::row, &grids[1], alone, cancel));
    LayerOutlines outlines;
    ASSERT_TRUE(outlines.find(grids[1].w, grids[1].h, &InkGrid::row, &grids[1], cancel));
    ASSERT_TRUE(fitOutlines(&outlines, 1, 4, cancel,
                            [&](int) { return outlines.handOut(pooled); }));
    expectSameCurves(alone, pooled);
}

// A cancel once the first layer is fitted: no further path starts, so on
// one thread the layers of hundreds of paths after it are never done, and
// the fitting reports false. A layer whose handing out fails stops it the
// same way.
TEST(LayerOutlines, ACancelOrAFailedLayerStopsThePooledFitting)
{
    std::vector<InkGrid> grids = unevenLayers();
    for (const bool together : {false, true})
        for (const bool byCancel : {true, false}) {
            for (int threads : {1, 3}) {
                SCOPED_TRACE(testing::Message() << (byCancel ? "cancel, " : "layer fails, ")
                                                << threads << " threads"
                                                << (together ? ", found and fitted together" : ""));
                CancelFlag cancel(false);
                // The single outline first, then the specks twice.
                std::vector<LayerOutlines> outlines(3);
                const auto find = [&](int k) {
                    InkGrid &grid = grids[k == 0 ? 0 : 1];
                    return outlines[size_t(k)].find(grid.w, grid.h, &InkGrid::row, &grid, cancel);
                };
                if (!together) {
                    for (int k = 0; k < 3; k++)
                        ASSERT_TRUE(find(k));
                }
                std::atomic<int> done{0};
                const auto layerFitted = [&](int k) {
                    ++done;
                    if (k != 0)
                        return true;
                    if (byCancel)
                        cancel = true;
                    return byCancel;
                };
                const bool fitted = together ? findAndFitOutlines(outlines.data(), 3, threads, cancel, find, layerFitted)
                                             : fitOutlines(outlines.data(), 3, threads, cancel, layerFitted);
                EXPECT_FALSE(fitted);
                EXPECT_GE(done.load(), 1);
                // One thread stops right after the first layer; other threads
                // may finish the layers they are in when the flag is set (on a
                // busy machine all of them), but the fitting still reports it.
                if (threads == 1) {
                    EXPECT_EQ(done.load(), 1);
                }
            }
        }
    // Cancelled while its paths are found: nothing is found, and found and
    // fitted together no layer is done.
    CancelFlag cancelled(true);
    LayerOutlines outlines;
    EXPECT_FALSE(outlines.find(grids[1].w, grids[1].h, &InkGrid::row, &grids[1], cancelled));
    EXPECT_EQ(outlines.pathCount(), 0);
    for (int threads : {1, 4}) {
        std::vector<LayerOutlines> layers(4);
        std::atomic<int> done{0};
        EXPECT_FALSE(findAndFitOutlines(
            layers.data(), 4, threads, cancelled,
            [&](int k) {
                return layers[size_t(k)].find(grids[1].w, grids[1].h, &InkGrid::row, &grids[1], cancelled);
            },
            [&](int) { return ++done, true; }));
        EXPECT_EQ(done.load(), 0) << threads << " threads";
    }
}

// Every allocation of the tracer in turn fails, on one thread: each time
// the trace is false with one line on standard error, until it succeeds
// with the layer inkRowsToPath gives.
TEST(LayerOutlines, RunningOutOfMemoryGivesOneLineAndFalse)
{
    std::vector<InkGrid> grids = unevenLayers();
    CancelFlag cancel(false);
    TraceResult alone;
    ASSERT_TRUE(inkRowsToPath(grids[0].w, grids[0].h, &InkGrid::row, &grids[0], alone, cancel));
    int failures = 0;
    for (long n = 0;; ++n) {
        ASSERT_LT(n, 100000);
        LayerOutlines outlines;
        TraceResult pooled;
        testing::internal::CaptureStderr();
        qm::potrace_fail_allocation_after(n);
        const bool ok = outlines.find(grids[0].w, grids[0].h, &InkGrid::row, &grids[0], cancel) &&
                        fitOutlines(&outlines, 1, 1, cancel,
                                    [&](int) { return outlines.handOut(pooled); });
        qm::potrace_fail_allocation_after(-1);
        const std::string err = testing::internal::GetCapturedStderr();
        if (ok) {
            EXPECT_EQ(err, "");
            expectSameCurves(alone, pooled);
            break;
        }
        ++failures;
        EXPECT_TRUE(pooled.paths.empty());
        ASSERT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "allocation " << n << ": " << err;
        EXPECT_NE(err.find("Cannot allocate memory"), std::string::npos) << err;
    }
    EXPECT_GT(failures, 10);
}

}  // namespace

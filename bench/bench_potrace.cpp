// SPDX-License-Identifier: GPL-3.0-or-later
// The outline tracer against libpotrace on the same bitmaps, in one run:
// 0 random blobs 4000 x 4000, 1 a scanned-text-like page (A4 at 300 dpi),
// 2 a 4000 x 4000 checkerboard of 8-pixel cells, 3 a 4000 x 4000 grid of
// 2 x 2 dots (the most paths). Both trace with speck area 2, the minority
// policy and curve optimisation at 0.2; libpotrace decides corners by its
// default alphamax 1, ours by the vertex angle, so the curve stages do
// different work. The *Polygon benchmarks do the same work in both:
// decomposition, polygon and vertices, every vertex a corner for libpotrace
// (alphamax 0), no curve optimisation.
//
// With the minority policy a checkerboard's cells join diagonally into long
// staircase bands whose fitting grows with band length times straight-run
// length, in both tracers: one-pixel cells at 4000 x 4000 take tens of
// minutes each, hence 8-pixel cells here and the dots for the path count.
//
// Each tracer runs first in its own process for a fair heap: e.g.
//   bench_potrace --benchmark_filter='^Ours/0/' --benchmark_repetitions=5
// Peak memory: the same filter under /usr/bin/time -v. Both bitmaps are
// built in every run, so the difference in peak resident size between
// Ours/x and Libpotrace/x is the tracers' own.
#include "tests/support/bitmaps.h"
#include "vectorize/potrace/potracelib.h"
#ifdef QM_HAVE_POTRACE_ORACLE
#include "potrace_oracle.h"
#endif

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace {

struct Input {
    testbm::Grid grid;
    testbm::Bitmap ours;
#ifdef QM_HAVE_POTRACE_ORACLE
    oracle::Bitmap *theirs = nullptr;
#endif
};

testbm::Grid makeGrid(int which)
{
    switch (which) {
    case 0: return testbm::blobs(4000, 4000, 6000, 40.0, 1);
    case 1: return testbm::textPage(2480, 3508, 2);
    case 2: return testbm::checkerboard(4000, 4000, 8);
    default: return testbm::dots(4000, 4000);
    }
}

const char *const NAMES[] = {"blobs_4000", "text_page", "checker_4000_cell8", "dots_4000"};

// Inputs are built once and kept for the whole run.
Input &input(int which)
{
    static std::map<int, Input> inputs;
    auto it = inputs.find(which);
    if (it == inputs.end()) {
        Input in;
        in.grid = makeGrid(which);
        in.ours = testbm::toBitmap(in.grid);
#ifdef QM_HAVE_POTRACE_ORACLE
        in.theirs = oracle::bitmapNew(in.grid.px.data(), in.grid.w, in.grid.h);
#endif
        in.grid.px.clear();
        in.grid.px.shrink_to_fit();
        it = inputs.emplace(which, std::move(in)).first;
    }
    return it->second;
}

void traceOurs(benchmark::State &state, const qm::potrace_param &param)
{
    const Input &in = input((int)state.range(0));
    state.SetLabel(NAMES[state.range(0)]);
    long paths = 0;
    for (auto _ : state) {
        qm::potrace_state *st = qm::potrace_trace(&param, in.ours.get());
        if (st == nullptr || st->status != qm::STATUS_OK) {
            state.SkipWithError("trace failed");
            break;
        }
        paths = 0;
        for (const qm::path *p = st->plist; p != nullptr; p = p->next)
            ++paths;
        qm::potrace_state_free(st);
    }
    state.counters["paths"] = (double)paths;
}

void BM_Ours(benchmark::State &state)
{
    traceOurs(state, qm::potrace_param());
}

void BM_OursPolygon(benchmark::State &state)
{
    qm::potrace_param param;
    param.curve_opt = 0;
    traceOurs(state, param);
}

#ifdef QM_HAVE_POTRACE_ORACLE
void traceTheirs(benchmark::State &state, const oracle::Options &options)
{
    const Input &in = input((int)state.range(0));
    state.SetLabel(NAMES[state.range(0)]);
    long paths = 0;
    for (auto _ : state) {
        paths = oracle::traceCount(in.theirs, options);
        if (paths < 0) {
            state.SkipWithError("trace failed");
            break;
        }
    }
    state.counters["paths"] = (double)paths;
}

void BM_Libpotrace(benchmark::State &state)
{
    traceTheirs(state, oracle::Options());  // libpotrace's defaults
}

void BM_LibpotracePolygon(benchmark::State &state)
{
    oracle::Options options;
    options.alphamax = 0.0;
    options.opticurve = 0;
    traceTheirs(state, options);
}
#endif

void inputs(benchmark::internal::Benchmark *b)
{
    b->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1);
}

}  // namespace

// Named by input so that a filter picks one tracer on one bitmap.
BENCHMARK(BM_Ours)->Apply(inputs)->Name("Ours");
BENCHMARK(BM_OursPolygon)->Apply(inputs)->Name("OursPolygon");
#ifdef QM_HAVE_POTRACE_ORACLE
BENCHMARK(BM_Libpotrace)->Apply(inputs)->Name("Libpotrace");
BENCHMARK(BM_LibpotracePolygon)->Apply(inputs)->Name("LibpotracePolygon");
#endif

BENCHMARK_MAIN();

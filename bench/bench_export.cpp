// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a 100,000-path result in each format: eight layers of closed
// traced outlines, each path a move, corners and cubics like the tracer's;
// and measuring it for the status bar.
#include "export/AtomicFile.h"
#include "export/OutputDXF.h"
#include "export/OutputPDF.h"
#include "export/OutputSVG.h"
#include "export/ResultStats.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Paths are dealt round-robin over the eight layers, so 100,000 paths put 12,500 in each. The
// generator is seeded with a constant, so repeated calls build the same geometry and the formats
// are timed on equal input.
std::vector<TraceResult> makeResult(int paths)
{
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<float> pos(0.0f, 4000.0f), step(-6.0f, 6.0f);
    std::vector<TraceResult> result(8);
    for (int l = 0; l < 8; ++l) {
        result[l].layerIndex = l;
        // Layer 7 gives 210, 45 and 490 % 256 = 234. The third factor needs the modulo to stay
        // within 0 to 255; the first two stay in range for eight layers.
        result[l].color = {l * 30, 255 - l * 30, (l * 70) % 256, 255};
    }
    for (int i = 0; i < paths; ++i) {
        TracePath p;
        // Numbers paths from 1 within their layer: i = 0 to 7 are the first of each, and i = 8 is
        // the second of layer 0.
        p.index = i / 8 + 1;
        const TracePoint start{pos(rng), pos(rng)};
        TracePoint cur = start;
        TraceCurve c;
        c.index = 1;
        c.type = CURVE_MOVETO;
        c.p1 = start;
        p.curves.push_back(c);
        for (int s = 0; s < 6; ++s) {
            TraceCurve seg;
            seg.index = s + 2;
            // Braces evaluate left to right, so x is drawn before y and the random sequence maps
            // to the same points.
            const TracePoint a{cur.x + step(rng), cur.y + step(rng)};
            const TracePoint b{a.x + step(rng), a.y + step(rng)};
            // The sixth segment ends exactly on the start point, which closes the outline without
            // rounding error. As s = 5 is odd, that closing segment is a cubic.
            const TracePoint e = s == 5 ? start : TracePoint{b.x + step(rng), b.y + step(rng)};
            if (s % 2 == 0) {
                seg.type = CURVE_CORNER;
                seg.p1 = a;
                seg.p2 = e;
            } else {
                seg.type = CURVE_CUBIC;
                seg.p1 = a;
                seg.p2 = b;
                seg.p3 = e;
            }
            p.curves.push_back(seg);
            cur = e;
        }
        result[i % 8].paths.push_back(p);
    }
    return result;
}

// The writer is a template argument, so the formats share one timing loop; a new one must match
// this signature and return false on failure.
template <bool (*Write)(const std::string &, const std::vector<TraceResult> &, int32_t, int32_t)>
void BM_Export(benchmark::State &state)
{
    const std::vector<TraceResult> result = makeResult(int(state.range(0)));
    char dir[] = "/tmp/qm-bench-export-XXXXXX";
    // mkdtemp overwrites the X characters in place, so dir has to be a writable array.
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string path = std::string(dir) + "/out";
    for (auto _ : state) {
        if (!Write(path, result, 4000, 4000)) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("write failed");
            break;
        }
    }
    FILE *f = fopen(path.c_str(), "rb");
    if (f != nullptr) {
        fseek(f, 0, SEEK_END);
        // Size of the last file written, in units of 1,000,000 bytes.
        state.counters["MB"] = double(ftell(f)) / 1e6;
        fclose(f);
    }
    // kIsRate divides by the elapsed time: 10 iterations of 100,000 paths in 2 s show as 500,000
    // paths/s.
    state.counters["paths/s"] =
        benchmark::Counter(double(state.range(0)) * state.iterations(), benchmark::Counter::kIsRate);
    // rmdir removes only an empty folder, so the file goes first.
    unlink(path.c_str());
    rmdir(dir);
}

// Reference: the same number of bytes as a writer's output, written through
// the same temporary-file path with no formatting at all.
void BM_RawWrite(benchmark::State &state)
{
    // One block is 1,048,576 bytes, so an argument of 20 writes 20,971,520 bytes, slightly more
    // than 20 on the MB counter of BM_Export.
    const std::string block(1 << 20, 'x');
    char dir[] = "/tmp/qm-bench-export-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string path = std::string(dir) + "/out";
    for (auto _ : state) {
        AtomicFile file;
        if (!file.open(path)) {
            state.SkipWithError("open failed");
            break;
        }
        for (int64_t n = 0; n < state.range(0); ++n)
            file.write(block);
        // The commit is inside the timed loop, so its cost counts along with the opening and the
        // writes.
        if (!file.commit()) {
            state.SkipWithError("write failed");
            break;
        }
    }
    unlink(path.c_str());
    rmdir(dir);
}

// The numbers the status bar shows for a result: its counts and the size
// of its SVG at a precision, measured without writing.
void BM_ResultStats(benchmark::State &state)
{
    const std::vector<TraceResult> result = makeResult(100000);
    for (auto _ : state)
        benchmark::DoNotOptimize(resultStats(result, 4000, 4000, int(state.range(0))));
}

// The argument here is the precision, not a size; the path count is fixed inside the function.
BENCHMARK(BM_ResultStats)->Name("ResultStats_precision")->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawWrite)->Name("RawWrite_MB")->Arg(20)->Arg(142)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Export, exportSVGImp)->Name("SVG")->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Export, exportDXFImp)->Name("DXF")->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Export, exportPDFImp)->Name("PDF")->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

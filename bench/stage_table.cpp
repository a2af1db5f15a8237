// SPDX-License-Identifier: GPL-3.0-or-later
// The stage table: times every stage of a whole command-line run (decode,
// clean-up, each step the pipeline reports, writing) on one photo, in
// Color Mode at 8 and 32 colours, Area Mode and both branches of Line
// Mode, on 1 and 2 threads and on every core. Prints one line per case, thread count and
// stage with the median wall and processor milliseconds of RUNS runs (the
// processor time of all threads); the layers are timed one by one on 1
// thread, where they are traced in turn.
//
//   stage_table PHOTO [RUNS] [OUT.svg] [CASE]
//
// With CASE ("color 8", "color 32", "area 8", "line edges" or "line
// skeleton") only that case runs.
//
// bench/stage-table.sh builds it at an older revision too and prints both
// side by side.
#include "export/WriteResults.h"
#include "imageio/ImageLoad.h"
#include "pipeline/trace_pipeline.h"

#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time of every thread of the process so far, in milliseconds:
// on a busy machine the one measure that does not count other programs.
double cpuMs()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

void setThreads(int threads)
{
#if __has_include("records/Workers.h")
    setWorkerThreads(threads);
#else
    setPipelineThreads(threads);
#endif
}

// Times each step from its first report to the next step's first report
// (or the end of its stage); "Tracing layers" also between its reports,
// one per layer done.
class StageClock : public TraceSink {
public:
    StageClock(Clock::time_point start, double startCpu) : last(start), lastCpu(startCpu) {}

    struct Step {
        std::string name;
        double wall, cpu;  // milliseconds
    };
    std::vector<Step> steps;  // in order, repeats summed later
    std::vector<double> layers;
    TraceResults delivered;

    void stageStarting(int stage, TraceType) override
    {
        close(stage == 0 ? "clean-up" : "preview to trace");
    }
    void progress(const char *step, int32_t done, int32_t) override
    {
        if (current != step) {
            close(current.empty() ? "before the first step" : current);
            current = step;
            layerMark = last;
        }
        if (current == "Tracing layers" && done > 0) {
            const Clock::time_point now = Clock::now();
            layers.push_back(std::chrono::duration<double, std::milli>(now - layerMark).count());
            layerMark = now;
        }
    }
    void state(RunState state) override
    {
        if (state == RunState::Preprocessed || state == RunState::Vectorized) {
            close(current.empty() ? "before the first step" : current);
            current.clear();
        }
    }
    void result(const TraceResults &layers) override { delivered = layers; }
    void finish() { close(current.empty() ? "stage end" : current); }

private:
    void close(const std::string &name)
    {
        const Clock::time_point now = Clock::now();
        const double cpu = cpuMs();
        steps.push_back(Step{name, std::chrono::duration<double, std::milli>(now - last).count(),
                             cpu - lastCpu});
        last = now;
        lastCpu = cpu;
    }
    Clock::time_point last;
    double lastCpu;
    Clock::time_point layerMark;
    std::string current;
};

struct Case {
    const char *name;
    TraceSettings settings;
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    TraceSettings color;
    color.traceType = TRACE_COLOR;
    color.nrColors = 8;
    all.push_back({"color 8", color});
    color.nrColors = 32;
    all.push_back({"color 32", color});
    TraceSettings area;
    area.traceType = TRACE_COLOR;
    area.segmentation = true;
    all.push_back({"area 8", area});
    TraceSettings line;
    line.traceType = TRACE_EDGE;
    all.push_back({"line edges", line});
    line.lineSkeleton = true;
    all.push_back({"line skeleton", line});
    return all;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s PHOTO [RUNS] [OUT.svg] [CASE]\n", argv[0]);
        return 2;
    }
    const std::string photo = argv[1];
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const std::string out = argc > 3 ? argv[3] : "/tmp/stage_table.svg";
    const std::string only = argc > 4 ? argv[4] : "";
    wxInitializer toolkit;
    registerImageHandlers();

    for (const Case &c : cases()) {
        if (!only.empty() && only != c.name)
            continue;
        // 0: every core.
        for (int threads : {1, 2, 0}) {
            setThreads(threads);
            // Stage name -> one time per run; the order of first appearance.
            std::map<std::string, std::vector<double>> times, cpuTimes;
            std::vector<std::string> order;
            std::vector<std::vector<double>> layers;
            auto add = [&](const std::string &name, double ms, double cpu, int run) {
                if (std::find(order.begin(), order.end(), name) == order.end())
                    order.push_back(name);
                for (auto *m : {&times, &cpuTimes}) {
                    std::vector<double> &v = (*m)[name];
                    if (int(v.size()) <= run)
                        v.resize(size_t(run) + 1, 0.0);
                    v[size_t(run)] += m == &times ? ms : cpu;
                }
            };
            for (int run = 0; run < runs; run++) {
                const Clock::time_point start = Clock::now();
                const double startCpu = cpuMs();
                TraceImage image;
                std::string why;
                if (!loadTraceImage(photo, image, why)) {
                    fprintf(stderr, "%s: %s\n", photo.c_str(), why.c_str());
                    return 1;
                }
                const int32_t width = image.width, height = image.height;
                add("decode", msSince(start), cpuMs() - startCpu, run);
                const Clock::time_point traced = Clock::now();
                StageClock clock(traced, cpuMs());
                traceOwnedImageSync(image, c.settings, clock);
                clock.finish();
                for (const StageClock::Step &step : clock.steps)
                    add(step.name, step.wall, step.cpu, run);
                const Clock::time_point written = Clock::now();
                const double writtenCpu = cpuMs();
                writeResults(ExportFormat::SVG, out, clock.delivered, width, height);
                add("writing", msSince(written), cpuMs() - writtenCpu, run);
                add("whole", msSince(start), cpuMs() - startCpu, run);
                if (threads == 1)
                    layers.push_back(clock.layers);
            }
            for (const std::string &name : order)
                printf("%-14s %-2s %-22s %9.1f %9.1f\n", c.name,
                       threads ? std::to_string(threads).c_str() : "*", name.c_str(),
                       median(times[name]), median(cpuTimes[name]));
            if (threads == 1 && !layers.empty()) {
                printf("%-14s %-2d %-22s", c.name, threads, "each layer");
                for (size_t l = 0; l < layers[0].size(); l++) {
                    std::vector<double> v;
                    for (const std::vector<double> &run : layers)
                        if (l < run.size())
                            v.push_back(run[l]);
                    printf(" %.0f", median(v));
                }
                printf("\n");
            }
            fflush(stdout);
        }
    }
    setThreads(0);
    return 0;
}

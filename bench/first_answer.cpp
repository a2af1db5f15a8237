// SPDX-License-Identifier: GPL-3.0-or-later
// The first answer outside the window: the run on a photo's reduced copy
// (pipeline/proxy_run.h), as the engine makes and traces it, for each
// setting the window's measurement changes, and how soon a full-size run
// stops when it is cancelled at points across its length. Prints per case
// the median wall and processor milliseconds of the copy's run, the
// longest time between two of its reports (the read-out standing still)
// and each step's processor time; then per case the longest and median time a
// cancelled full-size run took to return, with the step it was in.
//
//   first_answer PHOTO [RUNS] [LONGEST_SIDE] [CANCELS] [CASE...]
//
// LONGEST_SIDE sets the copy's longest side (0 or none: ProxyLimits'),
// CANCELS how many cancel points each full-size case is tried at (0: the
// full-size runs are only timed; none or -1: no full-size runs); CASE
// names limit the cases to those named. QM_BENCH_THREADS=N runs N threads;
// QM_BENCH_SVG=FOLDER writes each case's copy result, in the image's
// coordinates, and its full-size result there as SVG, to set side by side
// as the window shows them.
// Instructions of the copy's runs alone, for one case:
//   QM_BENCH_THREADS=1 valgrind --tool=callgrind --collect-atstart=no
//       --toggle-collect='*timeRun*' first_answer PHOTO 1 0 -1 'color 48'  bench/photo-12mp.sh makes a 12-megapixel photo.
#include "export/WriteResults.h"
#include "imageio/ImageLoad.h"
#include "pipeline/proxy_run.h"
#include "pipeline/trace_pipeline.h"

#include <wx/init.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double cpuMs()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Every report a run makes, timed: the longest stretch without one, each
// step's share, and the step under way now (for the cancel measurement).
class ReportClock : public TraceSink {
public:
    explicit ReportClock(Clock::time_point start)
        : m_last(start), m_stepStart(start), m_stepCpu(cpuMs())
    {
    }

    void preview(unsigned char *, int32_t, int32_t, bool) override { mark(nullptr); }
    void result(const TraceResults &layers) override
    {
        paths = countPaths(layers);
        delivered = layers;
        mark(nullptr);
    }
    void state(RunState) override { mark(nullptr); }
    void progress(const char *step, int32_t, int32_t) override { mark(step); }
    void finish() { mark(""); }

    std::string step() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_step;
    }

    double longestStill = 0.0;
    std::string stillBefore;  // the step whose report ended the longest stretch
    // Each step's processor time (all threads) in order.
    std::vector<std::pair<std::string, double>> steps;
    size_t paths = 0;
    TraceResults delivered;  // the last result

private:
    void mark(const char *step)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Clock::time_point now = Clock::now();
        const double still = msBetween(m_last, now);
        if (still > longestStill) {
            longestStill = still;
            stillBefore = m_step;
        }
        m_last = now;
        if (step != nullptr && m_step != step) {
            const double cpu = cpuMs();
            if (!m_step.empty())
                steps.emplace_back(m_step, cpu - m_stepCpu);
            m_step = step;
            m_stepStart = now;
            m_stepCpu = cpu;
        }
    }
    mutable std::mutex m_mutex;  // protects everything above: reports come from pool threads too
    Clock::time_point m_last, m_stepStart;
    double m_stepCpu;
    std::string m_step;
};

struct Case {
    const char *name;
    TraceSettings settings;
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    const TraceSettings start;
    for (int colours : {8, 48, 64}) {
        TraceSettings s = start;
        s.nrColors = colours;
        all.push_back({colours == 8 ? "color 8" : colours == 48 ? "color 48" : "color 64", s});
    }
    for (int colours : {8, 48}) {
        TraceSettings s = start;
        s.nrColors = colours;
        s.bilateralPara = 10;
        all.push_back({colours == 8 ? "smooth 10, 8" : "smooth 10, 48", s});
        s = start;
        s.nrColors = colours;
        s.sharpValue = 0.60f;
        all.push_back({colours == 8 ? "edge 0.60, 8" : "edge 0.60, 48", s});
        s = start;
        s.nrColors = colours;
        s.segmentation = true;
        all.push_back({colours == 8 ? "area 8" : "area 48", s});
    }
    TraceSettings line = start;
    line.traceType = TRACE_EDGE;
    all.push_back({"line outlines", line});
    line.cannyLowThreshold = 20;
    all.push_back({"line threshold 20", line});
    line = start;
    line.traceType = TRACE_EDGE;
    line.lineSkeleton = true;
    line.lineCentreLines = true;
    all.push_back({"line centre lines", line});
    return all;
}

// One run of settings over run, timed; returns its wall milliseconds.
double timeRun(const RunImage &run, const TraceSettings &settings, ReportClock &clock,
               double *cpu)
{
    StageHandoff handoff;
    CancelFlag never(false);
    const double cpu0 = cpuMs();
    const Clock::time_point t0 = Clock::now();
    runStages(run, settings, &never, clock, handoff);
    clock.finish();
    *cpu = cpuMs() - cpu0;
    return msBetween(t0, Clock::now());
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s PHOTO [RUNS] [LONGEST_SIDE] [CANCELS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    ProxyLimits limits;
    if (argc > 3 && atoi(argv[3]) > 0)
        limits.longestSide = atoi(argv[3]);
    const int cancels = argc > 4 ? std::max(-1, atoi(argv[4])) : -1;
    std::vector<Case> chosen;
    for (const Case &c : cases())
        if (argc <= 5 || std::find_if(argv + 5, argv + argc, [&](const char *name) {
                             return name == std::string(c.name);
                         }) != argv + argc)
            chosen.push_back(c);
    // QM_BENCH_THREADS sets the thread count (as for a count of
    // instructions under callgrind, which runs one thread at a time).
    if (const char *threads = getenv("QM_BENCH_THREADS"))
        setWorkerThreads(atoi(threads));
    wxInitializer toolkit;
    registerImageHandlers();
    TraceImage image;
    std::string why;
    if (!loadTraceImage(argv[1], image, why)) {
        fprintf(stderr, "%s: %s\n", argv[1], why.c_str());
        return 1;
    }
    RunImage full, proxy;
    if (!adoptRunImage(image, full) || !makeProxyRunImage(full, limits, proxy, nullptr)) {
        fprintf(stderr, "%s: no reduced copy at a longest side of %d\n", argv[1],
                limits.longestSide);
        return 1;
    }
    const double scale = double(proxy.image.width) / full.image.width;
    printf("photo %dx%d, copy %dx%d, %d threads, medians of %d\n", full.image.width,
           full.image.height, proxy.image.width, proxy.image.height, workerThreads(), runs);
    printf("%-18s %8s %8s %8s %7s  steps (processor ms)\n", "copy's run", "wall", "cpu", "still",
           "paths");
    for (const Case &c : chosen) {
        const TraceSettings s = proxySettings(c.settings, scale);
        std::vector<double> wall, cpu, still;
        std::map<std::string, std::vector<double>> stepTimes;
        std::vector<std::string> order;
        size_t paths = 0;
        std::string stillAt;
        for (int r = 0; r < runs; r++) {
            ReportClock clock(Clock::now());
            double runCpu = 0;
            wall.push_back(timeRun(proxy, s, clock, &runCpu));
            cpu.push_back(runCpu);
            still.push_back(clock.longestStill);
            if (clock.longestStill >= median(still))
                stillAt = clock.stillBefore;
            paths = clock.paths;
            if (r == 0 && getenv("QM_BENCH_SVG") != nullptr) {
                scaleResults(clock.delivered, double(full.image.width) / proxy.image.width,
                             double(full.image.height) / proxy.image.height);
                writeResults(ExportFormat::SVG,
                             std::string(getenv("QM_BENCH_SVG")) + "/copy-" + c.name + ".svg",
                             clock.delivered, full.image.width, full.image.height);
            }
            for (const auto &step : clock.steps) {
                if (stepTimes.find(step.first) == stepTimes.end())
                    order.push_back(step.first);
                stepTimes[step.first].push_back(step.second);
            }
        }
        printf("%-18s %8.1f %8.1f %8.1f %7zu ", c.name, median(wall), median(cpu), median(still),
               paths);
        for (const std::string &name : order)
            printf(" %s %.0f", name.c_str(), median(stepTimes[name]));
        printf("  (still before: %s)\n", stillAt.c_str());
        fflush(stdout);
    }
    if (cancels < 0)
        return 0;

    // The full-size run: its longest time without a report, and how soon
    // it returns when cancelled at evenly spread points of its length.
    printf("\n%-18s %8s %8s %8s  %-22s %8s %8s  %s\n", "full-size run", "wall", "cpu", "still",
           "still before", "cancel", "max", "longest in");
    for (const Case &c : chosen) {
        ReportClock whole(Clock::now());
        double wholeCpu = 0;
        const double length = timeRun(full, c.settings, whole, &wholeCpu);
        if (getenv("QM_BENCH_SVG") != nullptr)
            writeResults(ExportFormat::SVG,
                         std::string(getenv("QM_BENCH_SVG")) + "/full-" + c.name + ".svg",
                         whole.delivered, full.image.width, full.image.height);
        std::vector<double> latency;
        double worst = 0;
        std::string worstStep;
        for (int i = 0; i < cancels; i++) {
            const double at = length * (i + 0.5) / cancels;
            StageHandoff handoff;
            CancelFlag cancel(false);
            ReportClock clock(Clock::now());
            std::thread worker([&] { runStages(full, c.settings, &cancel, clock, handoff); });
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(at));
            const std::string step = clock.step();
            const Clock::time_point t0 = Clock::now();
            cancel = true;
            worker.join();
            const double ms = msBetween(t0, Clock::now());
            latency.push_back(ms);
            if (ms > worst) {
                worst = ms;
                worstStep = step;
            }
        }
        printf("%-18s %8.0f %8.0f %8.0f  %-22s %8.1f %8.1f  %s\n", c.name, length, wholeCpu,
               whole.longestStill, whole.stillBefore.c_str(), median(latency), worst,
               worstStep.c_str());
        for (const auto &step : whole.steps)
            printf("    %s %.0f", step.first.c_str(), step.second);
        printf("\n");
        fflush(stdout);
    }
    freeRunImage(full);
    freeRunImage(proxy);
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The colour pipeline on synthetic photos of 1 and 12 megapixels.
//
// BM_ColorRun: one whole run on the calling thread (preview stage and trace
// stage), with the time of each phase taken from what the run delivers,
// and the peak resident memory of the run.
// BM_Step*: the steps alone, on the same photos.
// BM_RestartLatency: a setter call during a 12-megapixel run, inside a
// chosen phase, until state 1 of the new run.
//
// Run sparingly: one 12-megapixel run takes tens of seconds. Select with
// --benchmark_filter, e.g. 'BM_ColorRun/1/'.
#include "engine/trace.h"
#include "pipeline/trace_pipeline.h"
#include "preprocess/imageprocess_ext.h"
#include "preprocess/segment.h"
#include "quantize/imagemap-io.h"
#include "quantize/quantize.h"
#include "tests/support/process_memory.h"
#include "vectorize/potracelib.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A photo-like RGBA image: a lit gradient, soft-edged shapes of many
// colours, fine texture and sensor noise; seeded, so every run sees the
// same pixels.
cv::Mat makePhoto(int width, int height)
{
    cv::Mat rgb(height, width, CV_8UC3);
    for (int y = 0; y < height; y++) {
        cv::Vec3b *row = rgb.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; x++)
            row[x] = cv::Vec3b(uchar(60 + 120 * x / width), uchar(90 + 100 * y / height),
                               uchar(180 - 80 * (x + y) / (width + height)));
    }
    std::mt19937 gen(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    const double scale = width / 1000.0;
    for (int i = 0; i < 120; i++) {
        const cv::Point centre(int(gen() % unsigned(width)), int(gen() % unsigned(height)));
        const cv::Size axes(int((10 + gen() % 160) * scale), int((10 + gen() % 160) * scale));
        cv::ellipse(rgb, centre, axes, double(gen() % 180), 0, 360,
                    cv::Scalar(byte(gen), byte(gen), byte(gen)), cv::FILLED, cv::LINE_AA);
    }
    for (int i = 0; i < 400; i++) {
        const cv::Point a(int(gen() % unsigned(width)), int(gen() % unsigned(height)));
        const cv::Point b(a.x + int(gen() % 200) - 100, a.y + int(gen() % 200) - 100);
        cv::line(rgb, a, b, cv::Scalar(byte(gen), byte(gen), byte(gen)),
                 1 + int(gen() % 3), cv::LINE_AA);
    }
    cv::GaussianBlur(rgb, rgb, cv::Size(3, 3), 0.8);
    cv::Mat noise(height, width, CV_16SC3);
    cv::theRNG().state = 99;
    cv::randn(noise, 0, 6);
    cv::Mat noisy;
    rgb.convertTo(noisy, CV_16SC3);
    noisy += noise;
    noisy.convertTo(rgb, CV_8UC3);
    cv::Mat rgba;
    cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
    return rgba;
}

const cv::Mat &photo(int megapixels)
{
    static std::map<int, cv::Mat> cache;
    auto it = cache.find(megapixels);
    if (it != cache.end())
        return it->second;
    const cv::Mat img = megapixels == 12 ? makePhoto(4000, 3000) : makePhoto(1152, 864);
    return cache.emplace(megapixels, img).first->second;
}

TraceImage traceImageOf(const cv::Mat &rgba)
{
    return TraceImage{const_cast<uchar *>(rgba.data), rgba.cols, rgba.rows};
}

// ---------------------------------------------------------------------------
// Whole runs, timed through what they deliver.

struct RunClock : TraceSink {
    std::mutex mutex;  // protects everything below
    std::condition_variable changed;
    Clock::time_point start, hook[2], intermediate, final, end, restartAsked, nextStart;
    int stateOnes = 0;
    int fours = 0;
    int layers = 0;
    size_t paths = 0;
    // Restart test: the phase whose start triggers a setter call (-1 none).
    // Events of the first run seen: stage hooks 0 and 1, intermediate and
    // final preview.
    bool seen[4] = {false, false, false, false};

    void preview(unsigned char *, int32_t, int32_t, bool isFinal) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            (isFinal ? final : intermediate) = Clock::now();
            seen[isFinal ? 3 : 2] = true;
        }
        changed.notify_all();
    }
    void result(const TraceResults &result) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        layers = int(result.size());
        for (const TraceResult &l : result)
            paths += l.paths.size();
    }
    void state(RunState runState) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (runState == RunState::Preprocessing && ++stateOnes == 2)
                nextStart = Clock::now();
            if (runState == RunState::Vectorized) {
                end = Clock::now();
                fours++;
            }
        }
        changed.notify_all();
    }
    void stageStarting(int stage, TraceType) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            hook[stage] = Clock::now();
            seen[stage] = true;
        }
        changed.notify_all();
    }

    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        stateOnes = fours = layers = 0;
        paths = 0;
        for (bool &b : seen)
            b = false;
    }
};
// Moments of a run at which the restart test calls a setter: inside the
// bilateral filter (it starts about a second into the preview stage); in
// the quantizer before its first clustering attempt (200 ms after the
// intermediate preview) and inside an attempt (2.5 s after it); inside the
// first layer's trace.
enum Phase { kPhaseSmoothing = 0, kPhaseQuantizer = 1, kPhaseTracing = 2, kPhaseKMeans = 3 };
const int kEventOfPhase[4] = {0, 2, 1, 2};  // index into RunClock::seen
const int kDelayOfPhaseMs[4] = {3000, 200, 200, 2500};

double ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

TraceSettings colorSettings(int colors, bool segmentation)
{
    TraceSettings settings;
    settings.nrColors = colors;
    settings.segmentation = segmentation;
    return settings;
}

// Args: megapixels, colours, segmentation.
void BM_ColorRun(benchmark::State &state)
{
    const cv::Mat &img = photo(int(state.range(0)));
    const int colors = int(state.range(1));
    const bool segmentation = state.range(2) != 0;
    std::map<std::string, double> totals;
    double peak = 0;
    RunClock clock;
    for (auto _ : state) {
        clock.reset();
        qmtest::resetPeakResident();
        clock.start = Clock::now();
        traceImageSync(traceImageOf(img), colorSettings(colors, segmentation), clock);
        state.SetIterationTime(ms(clock.start, clock.end) / 1000.0);
        peak = std::max(peak, qmtest::peakResidentMB());
        totals["handover_ms"] += ms(clock.start, clock.hook[0]);
        totals["smooth_edge_seg_ms"] += ms(clock.hook[0], clock.intermediate);
        totals["kmeans_palette_ms"] += ms(clock.intermediate, clock.final);
        totals["paint_trace_ms"] += ms(clock.hook[1], clock.end);
    }
    for (auto &t : totals)
        state.counters[t.first] = t.second / double(state.iterations());
    state.counters["peak_MB"] = peak;
    state.counters["layers"] = clock.layers;
    state.counters["paths"] = double(clock.paths);
}
BENCHMARK(BM_ColorRun)
    ->Args({1, 8, 0})
    ->Args({1, 32, 0})
    ->Args({1, 8, 1})
    ->Args({12, 8, 0})
    ->Args({12, 32, 0})
    ->Args({12, 8, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Arg: phase at whose start the setter is called (see Phase).
void BM_RestartLatency(benchmark::State &state)
{
    const cv::Mat &img = photo(12);
    for (auto _ : state) {
        const int event = kEventOfPhase[state.range(0)];
        RunClock clock;
        auto *engine = new TraceImageEngine(colorSettings(8, false), &clock);
        engine->setOriginalImage(traceImageOf(img));
        {
            std::unique_lock<std::mutex> lock(clock.mutex);
            clock.changed.wait(lock, [&] { return clock.seen[event]; });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kDelayOfPhaseMs[state.range(0)]));
        {
            std::lock_guard<std::mutex> lock(clock.mutex);
            clock.restartAsked = Clock::now();
        }
        engine->setContourLine(true);
        {
            std::unique_lock<std::mutex> lock(clock.mutex);
            clock.changed.wait(lock, [&] { return clock.stateOnes >= 2; });
        }
        state.SetIterationTime(ms(clock.restartAsked, clock.nextStart) / 1000.0);
        delete engine;
    }
}
BENCHMARK(BM_RestartLatency)
    ->Arg(kPhaseSmoothing)
    ->Arg(kPhaseQuantizer)
    ->Arg(kPhaseKMeans)
    ->Arg(kPhaseTracing)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A restart at evenly spread moments of a 12-megapixel run, in Color,
// Area and Line Mode: the setter is called, and the time until the new
// run's state 1 is taken, with the step the old run was in at that moment.
// Counters: the longest wait per step. Arg: 0 Color, 1 Area, 2 Line.
void BM_RestartSweep(benchmark::State &state)
{
    const cv::Mat &img = photo(12);
    const int mode = int(state.range(0));
    TraceSettings settings = colorSettings(8, mode == 1);
    if (mode == 2)
        settings.traceType = TRACE_EDGE;
    // Line Mode's only preview comes after edge detection, before the
    // centre lines; the colour previews end smoothing and clustering.
    const char *steps[3] = {mode == 2 ? "smooth_edges" : mode == 1 ? "smooth_segment" : "smooth",
                            mode == 2 ? "centre_lines" : "cluster", "trace"};
    std::map<std::string, double> longest;
    for (auto _ : state) {
        // One whole run first, for its length.
        RunClock whole;
        traceImageSync(traceImageOf(img), settings, whole);
        const double runMs = ms(whole.hook[0], whole.end);
        constexpr int kMoments = 12;
        for (int m = 0; m < kMoments; m++) {
            RunClock clock;
            auto *engine = new TraceImageEngine(settings, &clock);
            engine->setOriginalImage(traceImageOf(img));
            {
                std::unique_lock<std::mutex> lock(clock.mutex);
                clock.changed.wait(lock, [&] { return clock.seen[0]; });
            }
            std::this_thread::sleep_for(
                std::chrono::microseconds(int64_t(runMs * 1000.0 * (m + 0.5) / kMoments)));
            std::string step;
            {
                std::lock_guard<std::mutex> lock(clock.mutex);
                if (clock.fours > 0) {
                    delete engine;
                    continue;  // the run had ended
                }
                const bool preview = mode == 2 ? clock.seen[3] : clock.seen[2];
                step = clock.seen[1] ? steps[2] : preview ? steps[1] : steps[0];
                clock.restartAsked = Clock::now();
            }
            engine->setMultiScanNrColors(m % 2 == 0 ? 9 : 7);
            {
                std::unique_lock<std::mutex> lock(clock.mutex);
                clock.changed.wait(lock, [&] { return clock.stateOnes >= 2; });
            }
            double &worst = longest[step + "_ms"];
            worst = std::max(worst, ms(clock.restartAsked, clock.nextStart));
            delete engine;
        }
    }
    for (const auto &l : longest)
        state.counters[l.first] = l.second;
}
BENCHMARK(BM_RestartSweep)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---------------------------------------------------------------------------
// Steps alone, as the preview stage runs them (colour type, defaults).

struct Prepared {
    cv::Mat base, smoothed, rgba;
};

void blurAndSmooth(const cv::Mat &src, Prepared &p)
{
    cv::Mat rgb;
    cv::cvtColor(src, rgb, cv::COLOR_RGBA2RGB);
    const bool large = int64_t(src.cols) * src.rows > 0xC0000;
    cv::GaussianBlur(rgb, p.base, cv::Size(large ? 5 : 3, large ? 5 : 3), 1.0, 0.0, cv::BORDER_REFLECT_101);
    if (large)
        separableBilateralFilter(p.base, p.smoothed, 15.0, 10.0);
    else
        fastBilateralFilter(p.base, p.smoothed, -1, 15.0, 10.0);
}

void BM_StepBlurBilateral(benchmark::State &state)
{
    const cv::Mat &img = photo(int(state.range(0)));
    for (auto _ : state) {
        Prepared p;
        blurAndSmooth(img, p);
        benchmark::DoNotOptimize(p.smoothed.data);
    }
}
BENCHMARK(BM_StepBlurBilateral)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StepEdgeEnhance(benchmark::State &state)
{
    Prepared p;
    blurAndSmooth(photo(int(state.range(0))), p);
    const float strength = float(state.range(1)) / 100.0f;
    for (auto _ : state) {
        cv::Mat dst = p.base.clone();
        removeEdgeAdvance3(p.smoothed, dst, strength);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_StepEdgeEnhance)
    ->Args({1, 45})
    ->Args({1, 100})
    ->Args({12, 45})
    ->Args({12, 100})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_StepSegment(benchmark::State &state)
{
    Prepared p;
    blurAndSmooth(photo(int(state.range(0))), p);
    CancelFlag cancel(false);
    for (auto _ : state) {
        cv::Mat image = p.smoothed.clone();
        qmtest::resetPeakResident();
        cv_performSegment(image, 0.5f, 150.0f, 5.0f, &cancel);
        state.counters["peak_MB"] = qmtest::peakResidentMB();
    }
}
BENCHMARK(BM_StepSegment)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);

// Args: megapixels, colours.
void BM_StepKMeans(benchmark::State &state)
{
    Prepared p;
    blurAndSmooth(photo(int(state.range(0))), p);
    cv::cvtColor(p.smoothed, p.rgba, cv::COLOR_RGB2RGBA);
    CancelFlag cancel(false);
    const TraceType type = TRACE_COLOR;
    for (auto _ : state) {
        qmtest::resetPeakResident();
        IndexedMap_def *map = filterIndexed(traceImageOf(p.rgba), type, int32_t(state.range(1)),
                                            &cancel, QUANTIZE_KMEANS);
        state.counters["peak_MB"] = qmtest::peakResidentMB();
        if (map != nullptr)
            map->destroy(map);
    }
}
BENCHMARK(BM_StepKMeans)
    ->Args({1, 8})
    ->Args({1, 32})
    ->Args({12, 8})
    ->Args({12, 32})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Args: megapixels, colours. The trace stage split into its two parts:
// painting each layer (the same loop as the engine's, stacking on) and
// tracing it.
void BM_StepLayers(benchmark::State &state)
{
    Prepared p;
    const cv::Mat &img = photo(int(state.range(0)));
    blurAndSmooth(img, p);
    cv::cvtColor(p.smoothed, p.rgba, cv::COLOR_RGB2RGBA);
    CancelFlag cancel(false);
    const TraceType type = TRACE_COLOR;
    IndexedMap_def *map = filterIndexed(traceImageOf(p.rgba), type, int32_t(state.range(1)),
                                        &cancel, QUANTIZE_KMEANS);
    std::vector<unsigned char> preview(size_t(img.cols) * img.rows * 4);
    const TraceImage layerImage{preview.data(), img.cols, img.rows};
    double paintMs = 0, traceMs = 0;
    for (auto _ : state) {
        memset(preview.data(), 255, preview.size());
        for (int i = map->colorCount - 1; i >= 0; i--) {
            const Clock::time_point t0 = Clock::now();
            for (int y = 0; y < map->height; y++) {
                const uint32_t *index = map->rows[y];
                const uchar *src = img.ptr<uchar>(y);
                uchar *out = preview.data() + size_t(y) * map->width * 4;
                for (int x = 0; x < map->width; x++)
                    if (src[x * 4 + 3] > 5 && index[x] == uint32_t(i))
                        out[x * 4] = out[x * 4 + 1] = out[x * 4 + 2] = 0;
            }
            const Clock::time_point t1 = Clock::now();
            TraceResult layer;
            bitmapToPath(layerImage, 0, 0, 0, 255, layer, cancel);
            traceMs += ms(t1, Clock::now());
            paintMs += ms(t0, t1);
        }
    }
    state.counters["paint_ms"] = paintMs / double(state.iterations());
    state.counters["trace_ms"] = traceMs / double(state.iterations());
    map->destroy(map);
}
BENCHMARK(BM_StepLayers)
    ->Args({1, 8})
    ->Args({1, 32})
    ->Args({12, 8})
    ->Args({12, 32})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Arg: megapixels. The quantizer's own work around the library's kmeans:
// the RGBA to RGB map conversion, and the brightness resort of an
// 8-colour map of the same size (region counts and index rewrite).
void BM_StepQuantizerOwnWork(benchmark::State &state)
{
    const cv::Mat &img = photo(int(state.range(0)));
    double convertMs = 0, resortMs = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        RgbMap_def *rgb = gdkPixbufToRgbMap(traceImageOf(img));
        convertMs += ms(t0, Clock::now());
        IndexedMap_def *map = IndexedMapCreate(img.cols, img.rows);
        map->colorCount = 8;
        for (int i = 0; i < 8; i++)
            map->palette[i] = RGB{255 - 30 * i, 20 * i, 100};
        for (int y = 0; y < img.rows; y++)
            for (int x = 0; x < img.cols; x++)
                map->rows[y][x] = uint32_t(rgb->rows[y][x].r >> 5);
        t0 = Clock::now();
        IndexedMapResort(map);
        resortMs += ms(t0, Clock::now());
        map->destroy(map);
        rgb->destroy(rgb);
    }
    state.counters["convert_ms"] = convertMs / double(state.iterations());
    state.counters["resort_ms"] = resortMs / double(state.iterations());
}
BENCHMARK(BM_StepQuantizerOwnWork)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

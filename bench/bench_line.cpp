// SPDX-License-Identifier: GPL-3.0-or-later
// Line Mode: one whole run and each of its steps, on a
// synthetic 12-megapixel scanned pen drawing and a 1-megapixel photo.
//
// Peak memory: the counter peak_MB is the process's peak resident size
// during a measured case above what it held before it (free heap is handed
// back with malloc_trim and the kernel's peak reset through
// /proc/self/clear_refs first); the largest of the repetitions is kept.
// CPU time is the better figure on a shared machine: real time includes
// waiting for a core.
#include "pipeline/trace_pipeline.h"
#include "preprocess/skeleton.h"
#include "vectorize/autotracelib.h"
#include "vectorize/centerline/skeleton_grid.h"
#include "vectorize/centerline/skeleton_lines.h"
#include "vectorize/centerline/spline_fit.h"
#include "vectorize/centerline/stroke_width.h"
#include "vectorize/potracelib.h"
#include "tests/support/process_memory.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <random>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Test images, made once and seeded.

// Grey paper with noise and pen strokes 2 to 7 pixels wide: lines, arcs,
// circles and hatching, slightly blurred as a scanner would.
cv::Mat makeScan(int w, int h)
{
    cv::Mat img(h, w, CV_8UC3, cv::Scalar(232, 230, 226));
    cv::RNG rng(20240612);
    cv::Mat noise(h, w, CV_8UC3);
    rng.fill(noise, cv::RNG::NORMAL, cv::Scalar(0, 0, 0), cv::Scalar(6, 6, 6));
    // The noise image is unsigned, so negative draws saturate to 0 and the sum can only brighten
    // the paper, stopping at 255.
    img += noise;
    // The upper bound of uniform is exclusive, so v is 10 to 59 and the third channel 20 to 69.
    // Each call advances the shared generator, so adding or moving one changes everything drawn
    // after it.
    const auto ink = [&] { const int v = rng.uniform(10, 60); return cv::Scalar(v, v, v + 10); };
    for (int i = 0; i < 900; ++i) {
        const cv::Point a(rng.uniform(0, w), rng.uniform(0, h));
        // The end may lie up to 600 pixels away on either axis and outside the image; cv::line
        // clips it.
        const cv::Point b(a.x + rng.uniform(-600, 600), a.y + rng.uniform(-600, 600));
        cv::line(img, a, b, ink(), rng.uniform(2, 8), cv::LINE_AA);
    }
    for (int i = 0; i < 300; ++i) {
        const cv::Point c(rng.uniform(0, w), rng.uniform(0, h));
        const cv::Size axes(rng.uniform(20, 300), rng.uniform(20, 300));
        // The sweep starts at 0 and ends between 90 and 359 degrees, so these are arcs that stop
        // short of a full turn.
        cv::ellipse(img, c, axes, rng.uniform(0, 180), 0, rng.uniform(90, 360), ink(),
                    rng.uniform(2, 7), cv::LINE_AA);
    }
    for (int i = 0; i < 40; ++i) {  // hatched patches
        // The margin of 200 does not quite hold a patch: the stroke for k = 19 ends 250 pixels
        // right of o and 180 below it, so a patch near the right edge is clipped there.
        const cv::Point o(rng.uniform(0, w - 200), rng.uniform(0, h - 200));
        for (int k = 0; k < 20; ++k)
            cv::line(img, o + cv::Point(k * 10, 0), o + cv::Point(k * 10 + 60, 180), ink(), 2,
                     cv::LINE_AA);
    }
    // Blurring last softens strokes and paper noise together.
    cv::GaussianBlur(img, img, cv::Size(3, 3), 0.8);
    return img;
}

// Smooth colour gradients, overlapping shapes and sensor noise.
cv::Mat makePhoto(int w, int h)
{
    cv::Mat img(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(
                uchar(128 + 100 * std::sin(x * 0.005 + y * 0.002)),
                uchar(128 + 90 * std::cos(x * 0.003 - y * 0.006)),
                uchar(128 + 80 * std::sin((x + y) * 0.004)));
    cv::RNG rng(7);
    for (int i = 0; i < 120; ++i)
        cv::ellipse(img, cv::Point(rng.uniform(0, w), rng.uniform(0, h)),
                    cv::Size(rng.uniform(10, 200), rng.uniform(10, 200)), rng.uniform(0, 180), 0,
                    360, cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255)),
                    cv::FILLED, cv::LINE_AA);
    cv::GaussianBlur(img, img, cv::Size(7, 7), 2.0);
    cv::Mat noise(h, w, CV_8UC3);
    rng.fill(noise, cv::RNG::NORMAL, cv::Scalar(0, 0, 0), cv::Scalar(8, 8, 8));
    // Added after the blur, unlike in makeScan, so the grain stays sharp from pixel to pixel.
    // Negative draws are again cut to 0.
    img += noise;
    return img;
}

// The first call builds both images, whichever is asked for, and they live until the process ends.
// Benchmarks therefore call this before their timed loop. 0 selects the scan and other values the
// photo; the scan takes 4000 x 3000 x 4 = 48,000,000 bytes.
const cv::Mat &rgbaImage(int which)
{
    static const cv::Mat scan = [] {
        cv::Mat m;
        cv::cvtColor(makeScan(4000, 3000), m, cv::COLOR_RGB2RGBA);
        return m;
    }();
    static const cv::Mat photo = [] {
        cv::Mat m;
        cv::cvtColor(makePhoto(1200, 850), m, cv::COLOR_RGB2RGBA);
        return m;
    }();
    return which == 0 ? scan : photo;
}

const char *imageName(int which)
{
    return which == 0 ? "scan12MP" : "photo1MP";
}

// ---------------------------------------------------------------------------
// Peak memory

struct PeakMeter {
    double base;  // MB resident when the meter started
    PeakMeter()
    {
        malloc_trim(0);
        qmtest::resetPeakResident();
        // Read last, so that memory just given back by malloc_trim is not counted in the base.
        base = qmtest::residentMB();
    }
    // The peak belongs to the whole process, so whatever is allocated after construction counts,
    // on any thread. Make the meter after the inputs are ready.
    double megabytes() const { return qmtest::peakResidentMB() - base; }
};

// Largest peak seen per benchmark name, so repetitions report the worst.
double worstPeak(const std::string &name, double mb)
{
    static std::mutex mutex;
    // The map outlives a single benchmark call, so the repetitions share it. Peaks of 310, 295 and
    // 330 are returned as 310, 310 and 330: a running maximum, whose mean is then what the
    // aggregates show. A new name starts at 0, so a negative reading is reported as 0.
    static std::map<std::string, double> worst;
    std::lock_guard<std::mutex> lock(mutex);
    double &w = worst[name];
    w = std::max(w, mb);
    return w;
}

// ---------------------------------------------------------------------------
// One whole run, on the calling thread

void BM_LineRun(benchmark::State &state)
{
    const cv::Mat &img = rgbaImage(int(state.range(0)));
    const bool skeleton = state.range(1) != 0;
    state.SetLabel(std::string(imageName(int(state.range(0)))) + (skeleton ? " skeleton" : " edges"));
    // Started after rgbaImage, or building the test images would count towards the first case's
    // peak.
    PeakMeter peak;
    TraceSettings settings;
    settings.traceType = TRACE_EDGE;
    settings.lineSkeleton = skeleton;
    for (auto _ : state) {
        const std::vector<TraceResults> results =
            traceImageSync(TraceImage{img.data, img.cols, img.rows}, settings);
        benchmark::DoNotOptimize(results.data());
    }
    state.counters["peak_MB"] =
        worstPeak("run" + std::to_string(state.range(0)) + std::to_string(state.range(1)),
                  peak.megabytes());
}

// ---------------------------------------------------------------------------
// The steps, each on the output of the ones before

struct Steps {
    cv::Mat grey, smoothed, lines, skeletonLines;
    std::vector<unsigned char> preview;
};

// Runs the chain once per image and keeps each intermediate, so a step can be timed alone on
// realistic input. The index must be 0 or 1, as it addresses two-element arrays. There is no lock
// around the cache, so calls must not overlap. Callers fetch the result before their loop to keep
// this work out of the timing.
const Steps &stepsFor(int which)
{
    static Steps cache[2];
    static bool made[2] = {false, false};
    Steps &s = cache[which];
    if (made[which])
        return s;
    const cv::Mat &src = rgbaImage(which);
    cv::Mat base, smooth;
    cv::cvtColor(src, s.grey, cv::COLOR_RGBA2GRAY);
    cv::cvtColor(s.grey, base, cv::COLOR_GRAY2RGB);
    // A diameter of -1 makes OpenCV derive the window from the spatial sigma, here 7; 30 is the
    // colour sigma.
    cv::bilateralFilter(base, smooth, -1, 30.0, 7.0, cv::BORDER_REFLECT_101);
    cv::cvtColor(smooth, s.smoothed, cv::COLOR_RGB2GRAY);
    cv::Mat edges;
    cv::Canny(s.smoothed, edges, 60, 180, 3, false);
    // Canny marks edges as 255 on 0. Inverting gives dark lines on white, which BM_LibraryStages
    // relies on when it takes values below 128 as ink.
    edges = 255 - edges;
    cv::cvtColor(edges, s.lines, cv::COLOR_GRAY2RGBA);
    // The preparation works on bin in place, so it gets a copy and smoothed stays intact for the
    // Canny and skeleton benchmarks.
    cv::Mat bin = s.smoothed.clone();
    preprocessForSkeleton(src, bin, src.cols, src.rows, 60.0f);
    cv::cvtColor(bin, s.skeletonLines, cv::COLOR_GRAY2RGBA);
    // Four bytes per pixel. The cast comes first so that the product is computed in size_t rather
    // than int.
    s.preview.resize(size_t(src.cols) * src.rows * 4);
    TraceResult r;
    CancelFlag cancel(false);
    // Run for its preview, which BM_StepOutlines traces later; the paths in r are dropped.
    imageToPath_autotrace(TraceImage{s.lines.data, src.cols, src.rows}, r, cancel, s.preview.data(),
                          100.0f);
    // Set last, so an entry counts as made only once every field is filled.
    made[which] = true;
    return s;
}

// Repeats the first conversions of stepsFor with the same parameters. Change both together, or the
// later steps will be timed on input that this one no longer produces. The images are declared
// inside the loop, so their allocation is timed too.
void BM_StepGreyAndBilateral(benchmark::State &state)
{
    const cv::Mat &src = rgbaImage(int(state.range(0)));
    state.SetLabel(imageName(int(state.range(0))));
    for (auto _ : state) {
        cv::Mat grey, base, smooth;
        cv::cvtColor(src, grey, cv::COLOR_RGBA2GRAY);
        cv::cvtColor(grey, base, cv::COLOR_GRAY2RGB);
        cv::bilateralFilter(base, smooth, -1, 30.0, 7.0, cv::BORDER_REFLECT_101);
        cv::cvtColor(smooth, grey, cv::COLOR_RGB2GRAY);
        benchmark::DoNotOptimize(grey.data);
    }
}

void BM_StepCannyAndInvert(benchmark::State &state)
{
    const Steps &s = stepsFor(int(state.range(0)));
    state.SetLabel(imageName(int(state.range(0))));
    for (auto _ : state) {
        cv::Mat edges, lines;
        cv::Canny(s.smoothed, edges, 60, 180, 3, false);
        unsigned char *e = edges.data;
        // Walking the pixels as one flat array needs rows without gaps, which holds for an image
        // that Canny has just allocated.
        for (size_t i = 0, n = edges.total(); i < n; ++i)
            e[i] = (unsigned char)(255 - e[i]);
        cv::cvtColor(edges, lines, cv::COLOR_GRAY2RGBA);
        benchmark::DoNotOptimize(lines.data);
    }
}

void BM_StepSkeletonPreparation(benchmark::State &state)
{
    const int which = int(state.range(0));
    const Steps &s = stepsFor(which);
    const cv::Mat &src = rgbaImage(which);
    state.SetLabel(imageName(which));
    for (auto _ : state) {
        // A fresh copy is needed each time, because a second pass over the same bin would start
        // from its own output. The copying is part of the measured time.
        cv::Mat bin = s.smoothed.clone();
        preprocessForSkeleton(src, bin, src.cols, src.rows, 60.0f);
        benchmark::DoNotOptimize(bin.data);
    }
}

// The bridge and the library: range(1) 0 edge image, 1 skeleton image.
void BM_StepCentreLines(benchmark::State &state)
{
    const int which = int(state.range(0));
    const Steps &s = stepsFor(which);
    const cv::Mat &lines = state.range(1) ? s.skeletonLines : s.lines;
    state.SetLabel(std::string(imageName(which)) + (state.range(1) ? " skeleton" : " edges"));
    // Allocated and zeroed before the meter starts, so its bytes (48,000,000 for the scan) belong
    // to the base and not to the reported peak.
    std::vector<unsigned char> preview(lines.total() * 4);
    PeakMeter peak;
    size_t paths = 0;
    for (auto _ : state) {
        TraceResult r;
        CancelFlag cancel(false);
        imageToPath_autotrace(TraceImage{lines.data, lines.cols, lines.rows}, r, cancel,
                              preview.data(), 100.0f);
        // Overwritten on each pass, so the counter shows the paths of one run, not a sum.
        paths = r.paths.size();
    }
    state.counters["paths"] = double(paths);
    state.counters["peak_MB"] =
        worstPeak("centre" + std::to_string(state.range(0)) + std::to_string(state.range(1)),
                  peak.megabytes());
}

void BM_StepOutlines(benchmark::State &state)
{
    const int which = int(state.range(0));
    const Steps &s = stepsFor(which);
    const cv::Mat &src = rgbaImage(which);
    state.SetLabel(imageName(which));
    for (auto _ : state) {
        TraceResult r;
        CancelFlag cancel(false);
        // TraceImage takes a mutable pointer while stepsFor hands out const data, hence the cast.
        // The buffer belongs to the cache and is read again by the next iteration.
        bitmapToPath(TraceImage{const_cast<unsigned char *>(s.preview.data()), src.cols, src.rows}, 0,
                     0, 0, 255, r, cancel);
        benchmark::DoNotOptimize(r.paths.data());
    }
}

// Inside the library, on the edge image: thinning, following, fitting.
void BM_LibraryStages(benchmark::State &state)
{
    const int which = int(state.range(0));
    const Steps &s = stepsFor(which);
    const int stage = int(state.range(1));
    static const char *names[3] = {"reduce+thin", "follow", "fit"};
    state.SetLabel(std::string(imageName(which)) + " " + names[stage]);
    // The inputs of all three stages are prepared before the loop whichever one is timed, so a
    // case takes longer to start than its figure suggests.
    centerline::SkeletonGrid thinned;
    thinned.reset(size_t(s.lines.cols), size_t(s.lines.rows));
    for (int y = 0; y < s.lines.rows; ++y)
        for (int x = 0; x < s.lines.cols; ++x)
            thinned.cells[thinned.index(size_t(x), size_t(y))] = s.lines.at<cv::Vec4b>(y, x)[0] < 128;
    // Copied before thinning, which changes the grid in place; stage 0 needs the strokes at full
    // width.
    const centerline::SkeletonGrid strokes = thinned;
    centerline::thinStrokes(thinned, nullptr);
    const std::vector<centerline::SkeletonLine> lines = centerline::followSkeleton(thinned);
    centerline::FitOptions fit;
    fit.cornerSurround = 1;
    fit.cornerThreshold = 260.0;
    for (auto _ : state) {
        if (stage == 0) {
            // Each pass must thin an unthinned grid, so this copy is included in the figure for
            // stage 0.
            centerline::SkeletonGrid g = strokes;
            centerline::thinStrokes(g, nullptr);
            benchmark::DoNotOptimize(g.cells.data());
        } else if (stage == 1) {
            benchmark::DoNotOptimize(centerline::followSkeleton(thinned).size());
        } else {
            size_t n = 0;
            for (const auto &l : lines)
                n += centerline::fitLine(l.points, l.closed, fit).size();
            benchmark::DoNotOptimize(n);
        }
    }
    // Comes from the preparation, so it is the same for the three stages of an image.
    state.counters["lines"] = double(lines.size());
}

// The depth of every ink pixel (the distance to the nearest paper pixel):
// the centre-line library's own exact transform against the image
// library's, exact (DIST_MASK_PRECISE) and 5 x 5 chamfer, on the same ink.
// The library does not link the image library; this says what that costs.
void BM_InkDepth(benchmark::State &state)
{
    const int which = int(state.range(0));
    const int how = int(state.range(1));
    static const char *names[3] = {"ours exact", "library exact", "library 5x5"};
    const cv::Mat &src = rgbaImage(which);
    state.SetLabel(std::string(imageName(which)) + " " + names[how]);
    centerline::SkeletonGrid grid;
    grid.reset(size_t(src.cols), size_t(src.rows));
    // The transform measures the distance to the nearest zero pixel. A border of zeros one pixel
    // wide makes the outside count as paper, so ink in the image's corner gets depth 1 even when
    // its neighbours are all ink.
    cv::Mat ink(src.rows + 2, src.cols + 2, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < src.rows; ++y)
        for (int x = 0; x < src.cols; ++x) {
            // Ink is judged on the source image's second channel, not on the edge image, so whole
            // strokes and dark areas are measured. One test fills both inputs; pixel (0, 0) goes
            // to (1, 1) in the bordered one.
            const bool on = src.at<cv::Vec4b>(y, x)[1] < 128;
            grid.cells[grid.index(size_t(x), size_t(y))] = on;
            ink.at<uint8_t>(y + 1, x + 1) = on ? 255 : 0;
        }
    for (auto _ : state) {
        if (how == 0) {
            benchmark::DoNotOptimize(centerline::inkDepth(grid).data());
        } else {
            // Declared inside the loop, so allocating the result is timed here.
            cv::Mat depth;
            cv::distanceTransform(ink, depth, cv::DIST_L2,
                                  how == 1 ? cv::DIST_MASK_PRECISE : cv::DIST_MASK_5, CV_32F);
            benchmark::DoNotOptimize(depth.data);
        }
    }
}

}  // namespace

// The product gives four cases, each image with edges and with skeleton. One iteration per
// repetition suits a long run, and process CPU time also includes worker threads.
BENCHMARK(BM_LineRun)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_StepGreyAndBilateral)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
// No iteration count is set, so the benchmark library chooses how often to repeat this step.
BENCHMARK(BM_StepCannyAndInvert)->Arg(0)->Arg(1)->Repetitions(3)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepSkeletonPreparation)->Arg(0)->Arg(1)->Repetitions(3)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepCentreLines)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepOutlines)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
// Six cases: two images by three stages, the second argument being the index into the stage names.
BENCHMARK(BM_LibraryStages)->ArgsProduct({{0, 1}, {0, 1, 2}})->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The second argument picks the transform, 0 to 2 in the order of the names; a larger value would
// read past that array.
BENCHMARK(BM_InkDepth)->ArgsProduct({{0, 1}, {0, 1, 2}})->Repetitions(5)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// SPDX-License-Identifier: GPL-3.0-or-later
// Preprocessing costs on synthetic photographs of 1 and 12 megapixels:
// the bilateral smoothing, edge enhancement and region segmentation the
// colour pipeline runs, each next to a reference in the same run (a plain
// image copy, and a per-pixel enhancement that copies whole images between
// passes) so that the ratios can be quoted.
#include "preprocess/imageprocess_ext.h"
#include "preprocess/segment.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <map>
#include <random>

namespace {

// Soft blobs of colour over a gradient, with sensor-like noise, blurred as
// the pipeline's pre-blur would: many regions of varied size and soft edges.
const cv::Mat &photo(int megapixels)
{
    // An entry is created empty on first request and filled once, so an empty image means not yet
    // built. Map nodes never move, so a returned reference stays valid when the other size is
    // added.
    static std::map<int, cv::Mat> cache;
    cv::Mat &img = cache[megapixels];
    if (!img.empty())
        return img;
    // 1152 x 864 is 995,328 pixels. Any argument other than 1 gets 4000 x 3000, while the blob
    // count below still scales with the argument.
    const int cols = megapixels == 1 ? 1152 : 4000;
    const int rows = megapixels == 1 ? 864 : 3000;
    img.create(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 255 / cols), uchar(y * 255 / rows), 128);
    // Both generators are put in a fixed state, this one for the blobs and OpenCV's own for the
    // noise, so that every run measures the same picture.
    std::mt19937 rng(42);
    const int blobs = 60 * megapixels;
    for (int i = 0; i < blobs; ++i) {
        const cv::Point c(int(rng() % unsigned(cols)), int(rng() % unsigned(rows)));
        // Radii run from 5 to 100 at 1152 columns and from 5 to 337 at 4000; circles reaching over
        // the edge are clipped.
        const int r = 5 + int(rng() % unsigned(cols / 12));
        cv::circle(img, c, r, cv::Scalar(rng() % 256, rng() % 256, rng() % 256), cv::FILLED, cv::LINE_AA);
    }
    cv::Mat noise(rows, cols, CV_8UC3);
    cv::theRNG().state = 7;
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
    cv::add(img, noise, img, cv::noArray(), CV_8UC3);
    cv::GaussianBlur(img, img, cv::Size(5, 5), 1.0, 0, cv::BORDER_REFLECT_101);
    return img;
}

// ---- reference enhancement: the passes written per pixel, whole copies ----

int lum(const cv::Vec3b &p) { return (3 * p[0] + 6 * p[1] + p[2]) / 10; }
// The bytes promote to int before subtracting, so differences may be negative; the sum runs from 0
// to 765.
int dist(const cv::Vec3b &a, const cv::Vec3b &b)
{
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// Replaces each pixel by enhanceEdge's answer for its 3 x 3 neighbourhood. src and dst must not
// share pixels, or later neighbourhoods would read results already written.
void referenceSnap(const cv::Mat &src, cv::Mat &dst)
{
    for (int r = 2; r < src.rows - 2; ++r)
        for (int q = 2; q < src.cols - 2; ++q) {
            RGB s[9];
            for (int k = 0; k < 9; ++k) {
                // k walks the neighbourhood row by row: 0 is the top left, 4 the pixel itself, 5
                // its right neighbour.
                const cv::Vec3b &p = src.at<cv::Vec3b>(r + k / 3 - 1, q + k % 3 - 1);
                s[k] = RGB{p[0], p[1], p[2]};
            }
            const RGB o = enhanceEdge(s, 1.0f);
            dst.at<cv::Vec3b>(r, q) = cv::Vec3b(uchar(o.r), uchar(o.g), uchar(o.b));
        }
}

// Moves each pixel towards the brightest or darkest of nine samples, whichever is nearer in
// colour, then snaps the result. The outer two rows and columns are never written, so dst must
// come in with its size, type and border already set.
void referenceAdvance3(const cv::Mat &src, cv::Mat &dst, float strength)
{
    // Strength 0.5 gives 0 and leaves the pixel alone; 1.0 gives 1 and takes the sample whole. At
    // 0.75 a centre of 100 and a sample of 200 give 150.
    const float J = 2 * (strength - 0.5f);
    for (int r = 2; r < src.rows - 2; ++r)
        for (int q = 2; q < src.cols - 2; ++q) {
            cv::Vec3b s[9];
            int L[9];
            for (int k = 0; k < 9; ++k) {
                // Samples lie two pixels apart, which is why the loops keep two pixels from the
                // edge.
                s[k] = src.at<cv::Vec3b>(r + (k / 3 - 1) * 2, q + (k % 3 - 1) * 2);
                L[k] = lum(s[k]);
            }
            int hi = 0, lo = 0;
            for (int k = 1; k < 9; ++k) {
                if (L[k] > L[hi])
                    hi = k;
                if (L[k] < L[lo])
                    lo = k;
            }
            // Equal distances choose the darkest sample.
            const cv::Vec3b &t = dist(s[4], s[hi]) < dist(s[4], s[lo]) ? s[hi] : s[lo];
            cv::Vec3b &o = dst.at<cv::Vec3b>(r, q);
            for (int c = 0; c < 3; ++c)
                o[c] = uchar(int(float(t[c] - s[4][c]) * J + float(s[4][c])));
        }
    // The snap needs an unchanging source while it overwrites dst.
    cv::Mat copy = dst.clone();
    referenceSnap(copy, dst);
}

// ---- benchmarks -------------------------------------------------------------

void BM_Copy(benchmark::State &state)
{
    const cv::Mat &src = photo(int(state.range(0)));
    cv::Mat dst;
    for (auto _ : state) {
        src.copyTo(dst);
        benchmark::DoNotOptimize(dst.data);
    }
}

void BM_Bilateral(benchmark::State &state)
{
    // Copies only the matrix header: src shares its pixels with the cached photo.
    cv::Mat src = photo(int(state.range(0)));
    const int b = int(state.range(1));
    cv::Mat dst;
    for (auto _ : state)
        fastBilateralFilter(src, dst, -1, b, double(2 * b / 3));
}

void BM_EnhanceEdge(benchmark::State &state)
{
    cv::Mat src = photo(int(state.range(0)));
    // Benchmark arguments are integers, so strength comes in hundredths: 45 means 0.45.
    const float strength = float(state.range(1)) / 100.0f;
    cv::Mat dst = src.clone();
    for (auto _ : state) {
        removeEdgeAdvance3(src, dst, strength);
        benchmark::DoNotOptimize(dst.data);
    }
}

void BM_EnhanceEdgeReference(benchmark::State &state)
{
    cv::Mat src = photo(int(state.range(0)));
    const float strength = float(state.range(1)) / 100.0f;
    cv::Mat dst = src.clone();
    for (auto _ : state) {
        referenceAdvance3(src, dst, strength);
        benchmark::DoNotOptimize(dst.data);
    }
}

void BM_Segment(benchmark::State &state)
{
    const cv::Mat &src = photo(int(state.range(0)));
    const float similarity = float(state.range(1));
    cv::Mat img;
    for (auto _ : state) {
        // Each iteration starts from the unsegmented photo, and the copy stays out of the measured
        // time.
        state.PauseTiming();
        src.copyTo(img);
        state.ResumeTiming();
        cv_performSegment(img, 0.5f, similarity, 5.0f, nullptr);
    }
}

}  // namespace

BENCHMARK(BM_Copy)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilateral)->Args({1, 15})->Args({12, 15})->Args({1, 24})->Args({12, 24})
    ->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_EnhanceEdge)->Args({1, 45})->Args({1, 100})->Args({12, 45})->Args({12, 100})
    ->Unit(benchmark::kMillisecond);
// Runs at strength 1.00 only, so compare it with the 100 rows of BM_EnhanceEdge.
BENCHMARK(BM_EnhanceEdgeReference)->Args({1, 100})->Args({12, 100})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Segment)->Args({1, 150})->Args({12, 150})->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(3)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();

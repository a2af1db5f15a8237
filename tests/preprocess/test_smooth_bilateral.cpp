// SPDX-License-Identifier: GPL-3.0-or-later
// fastBilateralFilter: the plain filter up to sigmaSpace 15, the half-
// resolution recipe above, and images too small to halve; the separable
// filter against its definition and the full filter.
#include "preprocess/imageprocess_ext.h"

#include "records/Workers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <xmmintrin.h>
#include <random>

namespace {

cv::Mat noisyImage(int rows, int cols, unsigned seed)
{
    std::mt19937 rng(seed);
    cv::Mat img(rows, cols, CV_8UC3);
    for (auto it = img.begin<cv::Vec3b>(); it != img.end<cv::Vec3b>(); ++it) {
        const cv::Point p = it.pos();
        const int base = p.x < cols / 2 ? 60 : 190;
        for (int c = 0; c < 3; ++c)
            (*it)[c] = cv::saturate_cast<uchar>(base + c * 10 + int(rng() % 41) - 20);
    }
    return img;
}

// Ink strokes on paper: stripes of ink (every channel `ink`) across paper
// (`paper`), each pixel off by up to +-noise, in `channels` channels.
cv::Mat contrastImage(int rows, int cols, int channels, int ink, int paper, int noise,
                      unsigned seed)
{
    std::mt19937 rng(seed);
    cv::Mat img(rows, cols, CV_8UC(channels));
    for (int y = 0; y < rows; ++y) {
        uchar *p = img.ptr<uchar>(y);
        for (int x = 0; x < cols; ++x) {
            const int base = (x / 7 + y / 11) % 3 == 0 ? ink : paper;
            for (int c = 0; c < channels; ++c)
                p[x * channels + c] =
                    cv::saturate_cast<uchar>(base + int(rng() % unsigned(2 * noise + 1)) - noise);
        }
    }
    return img;
}

bool sameImage(const cv::Mat &a, const cv::Mat &b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The half-resolution recipe written out with the library's calls.
cv::Mat halfResolution(const cv::Mat &src, int d, double sigmaColor, double sigmaSpace)
{
    cv::Mat small, tmp, out;
    cv::resize(src, small, cv::Size(src.cols / 2, src.rows / 2), 0, 0, cv::INTER_LINEAR);
    cv::bilateralFilter(small, tmp, d, sigmaColor * 2 / 3, sigmaSpace * 2 / 3, cv::BORDER_REFLECT_101);
    cv::resize(tmp, small, src.size(), 0, 0, cv::INTER_LINEAR);
    cv::addWeighted(small, 0.5, src, 0.5, 0, tmp);
    cv::bilateralFilter(tmp, out, d, sigmaColor * 0.5, sigmaSpace * 0.5, cv::BORDER_REFLECT_101);
    return out;
}

TEST(FastBilateralFilter, SwitchesToHalfResolutionAboveSigmaSpace15)
{
    cv::Mat src = noisyImage(40, 52, 3);
    const double sigmaColor = 24;

    cv::Mat dst, plain;
    fastBilateralFilter(src, dst, -1, sigmaColor, 15.0);
    cv::bilateralFilter(src, plain, -1, sigmaColor, 15.0, cv::BORDER_REFLECT_101);
    EXPECT_TRUE(sameImage(dst, plain)) << "15.0 takes the plain path";

    fastBilateralFilter(src, dst, -1, sigmaColor, 15.01);
    cv::bilateralFilter(src, plain, -1, sigmaColor, 15.01, cv::BORDER_REFLECT_101);
    EXPECT_TRUE(sameImage(dst, halfResolution(src, -1, sigmaColor, 15.01))) << "15.01 works at half size";
    EXPECT_FALSE(sameImage(dst, plain));
}

TEST(FastBilateralFilter, EngineArgumentsAroundTheSwitch)
{
    // The engine passes sigmaColor b and sigmaSpace 2b/3 (integer division):
    // b = 23 gives 15, the plain path; b = 24 gives 16, half resolution.
    cv::Mat src = noisyImage(33, 30, 4);
    cv::Mat dst, expected;
    fastBilateralFilter(src, dst, -1, 23, double(2 * 23 / 3));
    cv::bilateralFilter(src, expected, -1, 23, 15, cv::BORDER_REFLECT_101);
    EXPECT_TRUE(sameImage(dst, expected));
    fastBilateralFilter(src, dst, -1, 24, double(2 * 24 / 3));
    EXPECT_TRUE(sameImage(dst, halfResolution(src, -1, 24, 16)));
}

TEST(FastBilateralFilter, ImagesTooThinToHalveAreFiltered)
{
    // One pixel wide or high has no half-size image; the filter must still
    // produce an image of the source's size rather than fail.
    const cv::Size sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {3, 1}};
    for (const cv::Size &size : sizes) {
        cv::Mat src = noisyImage(size.height, size.width, 5);
        for (double sigmaSpace : {10.0, 16.0, 40.0}) {
            cv::Mat dst;
            ASSERT_NO_THROW(fastBilateralFilter(src, dst, -1, 30, sigmaSpace)) << size << " " << sigmaSpace;
            EXPECT_EQ(dst.size(), src.size());
            EXPECT_EQ(dst.type(), src.type());
        }
    }
    // A uniform thin image stays uniform through either path.
    cv::Mat flat(1, 7, CV_8UC3, cv::Scalar(10, 120, 240)), dst;
    fastBilateralFilter(flat, dst, -1, 30, 20.0);
    EXPECT_TRUE(sameImage(dst, flat));
}

}  // namespace

namespace {

// Large images are filtered in bands of rows: the bands must join without a
// seam, on both paths, and a set cancel flag stops before the first band.
TEST(FastBilateralFilter, BandsGiveTheSameImageAsOneCall)
{
    cv::Mat src = noisyImage(600, 1000, 11);  // 262 rows per band: three bands
    CancelFlag cancel(false);
    for (double sigmaSpace : {4.0, 15.5}) {
        cv::Mat banded, whole;
        fastBilateralFilter(src, banded, -1, 15.0, sigmaSpace, &cancel);
        if (sigmaSpace <= 15)
            cv::bilateralFilter(src, whole, -1, 15.0, sigmaSpace, cv::BORDER_REFLECT_101);
        else
            whole = halfResolution(src, -1, 15.0, sigmaSpace);
        EXPECT_TRUE(sameImage(banded, whole)) << "sigmaSpace " << sigmaSpace;
    }

    cv::Mat dst(src.size(), src.type(), cv::Scalar(7, 7, 7));
    cancel = true;
    EXPECT_FALSE(bilateralFilterInBands(src, dst, -1, 15.0, 4.0, &cancel));
    EXPECT_EQ(cv::countNonZero(dst.reshape(1) != 7), 0) << "no band was written";
}

}  // namespace

namespace {

// The separable filter written out pixel by pixel in numbers of type Real:
// a pass along the rows, rounded, then one down the columns of its result.
// weight(t, d) weighs the tap t pixels from the centre at L1 colour
// distance d.
template <typename Real, typename Weight>
cv::Mat writtenOut(const cv::Mat &src, int radius, const Weight &weight)
{
    auto pass = [&](const cv::Mat &in, bool down) {
        cv::Mat out(in.size(), in.type());
        for (int y = 0; y < in.rows; ++y)
            for (int x = 0; x < in.cols; ++x) {
                const cv::Vec3b c = in.at<cv::Vec3b>(y, x);
                Real sum[3] = {0, 0, 0}, weights = 0;
                for (int t = -radius; t <= radius; ++t) {
                    const cv::Vec3b n =
                        down ? in.at<cv::Vec3b>(cv::borderInterpolate(y + t, in.rows, cv::BORDER_REFLECT_101), x)
                             : in.at<cv::Vec3b>(y, cv::borderInterpolate(x + t, in.cols, cv::BORDER_REFLECT_101));
                    const int d = std::abs(n[0] - c[0]) + std::abs(n[1] - c[1]) + std::abs(n[2] - c[2]);
                    const Real w = weight(t, d);
                    for (int k = 0; k < 3; ++k)
                        sum[k] += w * Real(n[k]);
                    weights += w;
                }
                for (int k = 0; k < 3; ++k)
                    out.at<cv::Vec3b>(y, x)[k] = cv::saturate_cast<uchar>(sum[k] / weights);
            }
        return out;
    };
    return pass(pass(src, false), true);
}

// In double precision, each weight computed afresh.
cv::Mat separableReference(const cv::Mat &src, double sigmaColor, double sigmaSpace)
{
    const double sc = sigmaColor / std::sqrt(2.0);
    return writtenOut<double>(src, int(std::lround(sigmaSpace * 1.5)), [&](int t, int d) {
        return std::exp(-0.5 * t * t / (sigmaSpace * sigmaSpace)) * std::exp(-0.5 * d * d / (sc * sc));
    });
}

TEST(SeparableBilateralFilter, MatchesTheFilterWrittenOutOverBandsAndBorders)
{
    // 2000 rows of 700 pixels run in two bands of rows; thin images have
    // borders that reflect onto themselves.
    const cv::Size sizes[] = {{700, 2000}, {1, 1}, {1, 9}, {9, 1}, {5, 3}};
    for (const cv::Size &size : sizes) {
        const cv::Mat src = noisyImage(size.height, size.width, 12);
        cv::Mat dst;
        ASSERT_TRUE(separableBilateralFilter(src, dst, 15.0, 4.0)) << size;
        const cv::Mat expected = separableReference(src, 15.0, 4.0);
        ASSERT_EQ(dst.size(), src.size());
        // Single against double precision may round a value the other way.
        EXPECT_LE(cv::norm(dst, expected, cv::NORM_INF), 1.0) << size;
        EXPECT_LT(cv::mean(cv::abs(dst - expected) + cv::abs(expected - dst))[0], 0.01) << size;
    }
}

// In single precision from the filter's own tables, its operations in the
// filter's order: the filter's rows, read sixteen pixels a step, must give
// these very bytes, the pixels of a step and those after the last step
// alike.
cv::Mat separableSingle(const cv::Mat &src, double sigmaColor, double sigmaSpace)
{
    const int radius = std::max(1, int(std::lround(sigmaSpace * 1.5)));
    const double sc = sigmaColor * M_SQRT1_2;
    std::vector<float> space(size_t(2 * radius + 1)), colour(766);
    for (int t = -radius; t <= radius; ++t)
        space[size_t(t + radius)] = float(std::exp(double(t * t) * (-0.5 / (sigmaSpace * sigmaSpace))));
    for (size_t d = 0; d < colour.size(); ++d)
        colour[d] = float(std::exp(double(d * d) * (-0.5 / (sc * sc))));
    return writtenOut<float>(src, radius, [&](int t, int d) {
        return space[size_t(t + radius)] * colour[size_t(d)];
    });
}

TEST(SeparableBilateralFilter, EveryPixelHasTheBytesOfTheFilterDoneOneByOne)
{
    // Widths of whole steps, of steps and a remainder, and narrower than a
    // step; strong contrasts so that many weights are tiny.
    for (const int width : {16, 37, 15, 250}) {
        const cv::Mat src = noisyImage(41, width, 60);
        cv::Mat dst;
        ASSERT_TRUE(separableBilateralFilter(src, dst, 15.0, 4.0)) << width;
        EXPECT_EQ(cv::norm(dst, separableSingle(src, 15.0, 4.0), cv::NORM_INF), 0.0) << width;
    }
    // Halves 48 apart in each channel: distances about 144, whose weights
    // are too small to be normal numbers, which the filter takes as zero.
    // The test's own filter keeps them.
    const cv::Mat src = contrastImage(60, 250, 3, 100, 148, 4, 61);
    cv::Mat dst;
    ASSERT_TRUE(separableBilateralFilter(src, dst, 15.0, 4.0));
    EXPECT_EQ(cv::norm(dst, separableSingle(src, 15.0, 4.0), cv::NORM_INF), 0.0);
}

// Every kernel of the separable filter's rows, against the plain one and
// the filter done one pixel at a time: the same bytes on random photos,
// on ink and paper whose weights are too small to be normal numbers, at
// widths narrower than one vector step, of whole steps and of steps and a
// remainder, of one chunk and of several, and at radii from one tap each
// way to many.
TEST(SeparableBilateralFilter, EveryKernelGivesTheBytesOfThePlainOne)
{
    const std::vector<SmoothingKernel> kernels = smoothingKernels();
    ASSERT_EQ(kernels.front(), SmoothingKernel::Plain);
    struct Case {
        int rows, cols;
        double sigmaColor, sigmaSpace;
        bool contrast;
    };
    const Case cases[] = {{23, 7, 15.0, 4.0, false},   {9, 16, 15.0, 4.0, false},   {17, 33, 30.0, 10.0, true},
                          {41, 250, 15.0, 4.0, true},  {5, 301, 4.0, 0.5, false},   {64, 97, 2.0, 20.0, false},
                          {31, 129, 45.0, 13.0, true}, {3, 1, 15.0, 10.0, false},   {1, 48, 15.0, 10.0, true},
                          // Rows of one chunk of pixels and more, the last chunk overlapping the one before.
                          {9, 256, 15.0, 4.0, false},  {37, 700, 15.0, 10.0, true}, {20, 517, 30.0, 20.0, false},
                          {12, 1000, 8.0, 3.0, true},  {6, 300, 15.0, 10.0, false}};
    unsigned seed = 70;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cols << "x" << c.rows << " sigma " << c.sigmaColor << "/"
                                          << c.sigmaSpace);
        cv::Mat src;
        if (c.contrast) {
            src = contrastImage(c.rows, c.cols, 3, 40, 210, 6, ++seed);
        } else {
            std::mt19937 rng(++seed);
            src.create(c.rows, c.cols, CV_8UC3);
            for (auto it = src.begin<uchar>(); it != src.end<uchar>(); ++it)
                *it = uchar(rng());
        }
        cv::Mat plain;
        ASSERT_TRUE(separableBilateralFilter(src, plain, c.sigmaColor, c.sigmaSpace, SmoothingKernel::Plain));
        EXPECT_EQ(cv::norm(plain, separableSingle(src, c.sigmaColor, c.sigmaSpace), cv::NORM_INF), 0.0);
        for (const SmoothingKernel kernel : kernels) {
            cv::Mat dst;
            ASSERT_TRUE(separableBilateralFilter(src, dst, c.sigmaColor, c.sigmaSpace, kernel));
            EXPECT_TRUE(sameImage(dst, plain)) << "kernel " << int(kernel);
        }
        cv::Mat chosen;
        ASSERT_TRUE(separableBilateralFilter(src, chosen, c.sigmaColor, c.sigmaSpace));
        EXPECT_TRUE(sameImage(chosen, plain));
    }
}

// The library's filter run on bands, whose weights too small to be normal
// numbers count as zero, against the same filter run plainly, on ink and
// paper whose difference gives such weights: the same bytes, and the
// calling thread's floating-point mode left as it was.
TEST(FastBilateralFilter, TinyWeightsTakenAsZeroChangeNoByte)
{
    // The control bits; the six lowest record what happened, such as an
    // underflow in the plain filter below.
    const auto mode = [] { return _mm_getcsr() & ~0x3Fu; };
    const unsigned before = mode();
    struct Case {
        int channels, ink, paper;
        double sigmaColor, sigmaSpace;
    };
    const Case cases[] = {{1, 40, 178, 10.0, 7.0},   // Line Mode: distances about 138
                          {3, 60, 128, 15.0, 4.0}};  // three channels, about 204 in all
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channels);
        const cv::Mat src = contrastImage(300, 400, c.channels, c.ink, c.paper, 5, 62);
        cv::Mat banded, plain;
        ASSERT_TRUE(bilateralFilterInBands(src, banded, -1, c.sigmaColor, c.sigmaSpace, nullptr));
        EXPECT_EQ(mode(), before);
        cv::bilateralFilter(src, plain, -1, c.sigmaColor, c.sigmaSpace, cv::BORDER_REFLECT_101);
        EXPECT_TRUE(sameImage(banded, plain));
    }
}

TEST(SeparableBilateralFilter, FlattensNoiseKeepsEdgesAndStaysNearTheFullFilter)
{
    // Halves of 60 and 190 (plus a little per channel) with noise of +-20.
    const cv::Mat src = noisyImage(300, 400, 13);
    cv::Mat dst, full;
    ASSERT_TRUE(separableBilateralFilter(src, dst, 15.0, 10.0));
    cv::bilateralFilter(src, full, -1, 15.0, 10.0, cv::BORDER_REFLECT_101);

    for (const cv::Rect &half : {cv::Rect(0, 0, 200, 300), cv::Rect(200, 0, 200, 300)}) {
        cv::Scalar meanIn, devIn, meanOut, devOut, meanFull, devFull;
        cv::meanStdDev(src(half), meanIn, devIn);
        cv::meanStdDev(dst(half), meanOut, devOut);
        cv::meanStdDev(full(half), meanFull, devFull);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(meanOut[c], meanIn[c], 1.5);
            EXPECT_LT(devOut[c], devIn[c] * 0.85) << "noise must flatten";
            EXPECT_LT(devOut[c], devFull[c] * 1.3) << "about as much as under the full filter";
        }
    }
    // No bleeding across the edge: the columns beside it keep their side.
    for (int y = 0; y < 300; ++y) {
        EXPECT_LT(dst.at<cv::Vec3b>(y, 199)[0], 90) << y;
        EXPECT_GT(dst.at<cv::Vec3b>(y, 200)[0], 160) << y;
    }
    cv::Mat diff;
    cv::absdiff(dst, full, diff);
    EXPECT_LT(cv::mean(diff.reshape(1))[0], 2.0) << "near the full filter";
}

TEST(SeparableBilateralFilter, SameBytesAtEveryThreadCount)
{
    const cv::Mat src = noisyImage(1500, 700, 15);  // three bands of rows
    cv::Mat first;
    for (int threads : {1, 4, 3}) {
        setWorkerThreads(threads);
        cv::Mat dst;
        const bool done = separableBilateralFilter(src, dst, 15.0, 10.0);
        setWorkerThreads(0);
        ASSERT_TRUE(done);
        if (first.empty())
            first = dst;
        else
            EXPECT_EQ(cv::norm(dst, first, cv::NORM_INF), 0.0) << threads << " threads";
    }
}

TEST(SeparableBilateralFilter, StopsWhenCancelled)
{
    const cv::Mat src = noisyImage(100, 100, 14);
    CancelFlag cancel(true);
    cv::Mat dst;
    EXPECT_FALSE(separableBilateralFilter(src, dst, 15.0, 10.0, &cancel));
}

}  // namespace

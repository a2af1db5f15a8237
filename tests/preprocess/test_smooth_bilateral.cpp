// fastBilateralFilter: the plain filter up to sigmaSpace 15, the half-
// resolution recipe above, and images too small to halve.
#include "preprocess/imageprocess_ext.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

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

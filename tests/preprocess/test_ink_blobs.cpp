// SPDX-License-Identifier: GPL-3.0-or-later
// findInkBlobs: dots, pupils and ovals much wider than the drawing's strokes
// are found whole; strokes, thick ones and crossings among them, are not,
// and a stroke that runs into a dot keeps its ink. usualStrokeWidth on a
// page taller than its bands of rows.
#include "preprocess/ink_blobs.h"
#include "records/Workers.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// OpenCV's own thread pool is not instrumented for the sanitizers.
class SerialOpenCv : public ::testing::Environment {
    void SetUp() override { cv::setNumThreads(0); }
};
::testing::Environment *const kSerialOpenCv = ::testing::AddGlobalTestEnvironment(new SerialOpenCv);

constexpr int kW = 400, kH = 300;

cv::Mat paper()
{
    return cv::Mat(kH, kW, CV_8UC1, cv::Scalar(255));
}

// Ink pixels of `part` (0 ink) that the mask leaves out.
int missed(const cv::Mat &blobs, const cv::Mat &part)
{
    const cv::Mat ink = part == 0;
    if (blobs.empty())
        return cv::countNonZero(ink);
    return cv::countNonZero(ink & ~blobs);
}

// Ink pixels of `part` that the mask takes.
int taken(const cv::Mat &blobs, const cv::Mat &part)
{
    return blobs.empty() ? 0 : cv::countNonZero((part == 0) & blobs);
}

void strokes(cv::Mat &m)
{
    cv::line(m, {20, 40}, {380, 40}, 0, 3);
    cv::ellipse(m, {120, 160}, {70, 70}, 0, 0, 360, 0, 3);
    cv::line(m, {200, 280}, {380, 90}, 0, 3);
    cv::line(m, {220, 100}, {380, 260}, 0, 3);  // crosses the one above
    cv::line(m, {30, 280}, {180, 250}, 0, 8);   // a thick pen stroke
}

TEST(InkBlobs, DotsAndOvalsAreFoundWholeStrokesAreNot)
{
    cv::Mat lines = paper(), dots = paper(), drawnStrokes = paper();
    strokes(drawnStrokes);
    cv::circle(dots, {120, 160}, 12, 0, cv::FILLED);             // a pupil in the eye
    cv::circle(dots, {330, 40 + 20}, 6, 0, cv::FILLED);          // a small dot
    cv::ellipse(dots, {30, 200}, {14, 26}, 0, 0, 360, 0, cv::FILLED);  // an upright oval
    lines = drawnStrokes & dots;
    const cv::Mat blobs = findInkBlobs(lines);
    ASSERT_FALSE(blobs.empty());
    EXPECT_EQ(missed(blobs, dots), 0);
    EXPECT_EQ(taken(blobs, drawnStrokes), 0);
}

TEST(InkBlobs, ADrawingOfStrokesHasNone)
{
    cv::Mat lines = paper();
    strokes(lines);
    EXPECT_TRUE(findInkBlobs(lines).empty());
    EXPECT_TRUE(findInkBlobs(paper()).empty());
    EXPECT_TRUE(findInkBlobs(cv::Mat(10, 10, CV_8UC3, cv::Scalar(0, 0, 0))).empty());
}

TEST(InkBlobs, AStrokeIntoADotKeepsItsInk)
{
    cv::Mat dot = paper(), stroke = paper();
    cv::line(stroke, {40, 150}, {200, 150}, 0, 3);
    cv::line(stroke, {20, 60}, {380, 60}, 0, 3);
    cv::circle(dot, {215, 150}, 16, 0, cv::FILLED);
    const cv::Mat blobs = findInkBlobs(stroke & dot);
    ASSERT_FALSE(blobs.empty());
    EXPECT_EQ(missed(blobs, dot), 0);
    // Only where the stroke enters the dot does the mask reach its ink.
    cv::Mat away = stroke.clone();
    cv::circle(away, {215, 150}, 16 + 2, 255, cv::FILLED);
    EXPECT_EQ(taken(blobs, away), 0);
    EXPECT_GT(cv::countNonZero((away == 0)), 400);
}

// Among hairlines, where three times the usual width is small, a filled
// part must still be wider than 9 pixels: a dot of radius 5 (9.4 pixels
// across its ridge) is one, a bar 10 pixels wide (9 across) stays a
// stroke.
TEST(InkBlobs, AFilledPartIsWiderThanNinePixels)
{
    cv::Mat hairlines = paper(), dot = paper(), bar = paper();
    for (int y = 20; y < 280; y += 20)
        if (y < 120 || y > 170)  // clear of the dot and the bar
            cv::line(hairlines, {20, y}, {380, y + 10}, 0, 1);
    cv::circle(dot, {100, 150}, 5, 0, cv::FILLED);
    cv::rectangle(bar, {250, 145}, {289, 154}, 0, cv::FILLED);  // 40 x 10
    const cv::Mat blobs = findInkBlobs(hairlines & dot & bar);
    ASSERT_FALSE(blobs.empty()) << "the dot is no filled part";
    EXPECT_EQ(missed(blobs, dot), 0);
    EXPECT_EQ(taken(blobs, bar), 0) << "the bar is taken for a filled part";
}

// The mask read the plain way, on the whole page at once: the chamfer
// distance map, its ridge, a disc drawn by cv::circle for each ridge pixel
// in ink wider than the limit, kept on the ink, and the crumbs that touch
// it taken in. An independent reading for the one of findInkBlobs, which
// works in bands of rows.
cv::Mat blobsOfWholePage(const cv::Mat &lines)
{
    const cv::Mat ink = lines == 0;
    cv::Mat depth;
    cv::distanceTransform(ink, depth, cv::DIST_L2, cv::DIST_MASK_5);
    const auto at = [&](int x, int y) {
        return x < 0 || y < 0 || x >= depth.cols || y >= depth.rows ? 0.0f : depth.at<float>(y, x);
    };
    std::vector<cv::Point3f> ridge;
    std::vector<float> widths;
    for (int y = 0; y < depth.rows; ++y)
        for (int x = 0; x < depth.cols; ++x) {
            const float d = depth.at<float>(y, x);
            const auto peak = [d](float a, float b) { return a <= d && b <= d && (a < d || b < d); };
            if (d > 0.0f && (peak(at(x - 1, y), at(x + 1, y)) || peak(at(x, y - 1), at(x, y + 1)) ||
                             peak(at(x - 1, y - 1), at(x + 1, y + 1)) ||
                             peak(at(x + 1, y - 1), at(x - 1, y + 1)))) {
                ridge.push_back({float(x), float(y), d});
                widths.push_back(2.0f * d - 1.0f);
            }
        }
    if (ridge.empty())
        return cv::Mat();
    std::nth_element(widths.begin(), widths.begin() + ptrdiff_t(widths.size() / 2), widths.end());
    const double limit = std::max(9.0, kInkBlobRatio * double(widths[widths.size() / 2]));
    cv::Mat blobs = cv::Mat::zeros(lines.size(), CV_8UC1);
    bool any = false;
    for (const cv::Point3f &r : ridge)
        if (2.0 * r.z - 1.0 > limit) {
            cv::circle(blobs, cv::Point(int(r.x), int(r.y)), int(std::ceil(r.z)), 255, cv::FILLED,
                       cv::LINE_8);
            any = true;
        }
    if (!any)
        return cv::Mat();
    blobs &= ink;
    cv::Mat rest = ink & ~blobs, labels, stats, centroids, near;
    cv::connectedComponentsWithStats(rest, labels, stats, centroids, 8, CV_32S);
    cv::dilate(blobs, near, cv::Mat());
    cv::Mat take = cv::Mat::zeros(1, stats.rows, CV_8UC1);
    for (int y = 0; y < lines.rows; ++y)
        for (int x = 0; x < lines.cols; ++x) {
            const int l = labels.at<int>(y, x);
            if (near.at<uint8_t>(y, x) && l > 0 &&
                double(stats.at<int>(l, cv::CC_STAT_AREA)) < limit * limit / 2.0)
                take.at<uint8_t>(l) = 1;
        }
    for (int y = 0; y < lines.rows; ++y)
        for (int x = 0; x < lines.cols; ++x) {
            const int l = labels.at<int>(y, x);
            if (l > 0 && take.at<uint8_t>(l))
                blobs.at<uint8_t>(y, x) = 255;
        }
    return blobs;
}

// A binarised photograph: filled parts of every radius from 5 to 180
// pixels (deeper than a band of rows is tall), some cut by the page's
// edges, an oval with a hole, strokes across the bands' edges and specks
// of noise. The mask is the whole page's reading, pixel for pixel, at any
// thread count.
TEST(InkBlobs, TheMaskIsTheWholePagesAtAnyThreadCount)
{
    cv::Mat lines(1100, 700, CV_8UC1, cv::Scalar(255));
    cv::RNG rng(23);
    for (int i = 0; i < 60; ++i)
        cv::line(lines, {rng.uniform(0, 700), rng.uniform(0, 1100)},
                 {rng.uniform(0, 700), rng.uniform(0, 1100)}, 0, rng.uniform(1, 6));
    for (int r = 5; r <= 180; r += 7)
        cv::circle(lines, {rng.uniform(-20, 720), rng.uniform(-20, 1120)}, r, 0, cv::FILLED);
    cv::ellipse(lines, {350, 540}, {200, 90}, 30, 0, 360, 0, cv::FILLED);
    cv::circle(lines, {350, 540}, 40, 255, cv::FILLED);
    for (int i = 0; i < 3000; ++i)
        lines.at<uint8_t>(rng.uniform(0, 1100), rng.uniform(0, 700)) = 0;
    const cv::Mat want = blobsOfWholePage(lines);
    ASSERT_FALSE(want.empty());
    ASSERT_GT(cv::countNonZero(want), 50000);
    for (int threads : {1, 2, 3, 8}) {
        setWorkerThreads(threads);
        const cv::Mat blobs = findInkBlobs(lines);
        ASSERT_FALSE(blobs.empty()) << threads << " threads";
        EXPECT_EQ(cv::countNonZero(blobs != want), 0) << threads << " threads";
    }
    setWorkerThreads(0);
}

// A page several bands of rows tall: strokes 5 pixels wide run across the
// bands' edges, and a disc far wider than the reach beyond a band adds a
// little ridge of its own. The width is the strokes', read at a level on a
// grey page as on a black and white one, the same at any thread count.
TEST(InkBlobs, TheUsualWidthIsMeasuredAcrossBandsOfRows)
{
    cv::Mat lines(900, 200, CV_8UC1, cv::Scalar(255));
    for (int x = 20; x < 200; x += 30)
        cv::rectangle(lines, {x, 5}, {x + 4, 894}, 0, cv::FILLED);
    cv::circle(lines, {100, 520}, 70, 0, cv::FILLED);
    cv::Mat grey = lines / 2 + 100;  // ink 100 on paper 227
    for (int threads : {1, 2, 5}) {
        setWorkerThreads(threads);
        EXPECT_EQ(usualStrokeWidth(lines), 5.0) << threads << " threads";
        EXPECT_EQ(usualStrokeWidth(grey, nullptr, 127), 5.0) << threads << " threads";
        EXPECT_EQ(usualStrokeWidth(grey), 0.0) << threads << " threads";
    }
    setWorkerThreads(0);
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// findInkBlobs: dots, pupils and ovals much wider than the drawing's strokes
// are found whole; strokes, thick ones and crossings among them, are not,
// and a stroke that runs into a dot keeps its ink. usualStrokeWidth on a
// page taller than its bands of rows.
#include "preprocess/ink_blobs.h"
#include "records/Workers.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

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

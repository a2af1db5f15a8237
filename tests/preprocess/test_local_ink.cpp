// SPDX-License-Identifier: GPL-3.0-or-later
// inkAgainstPaper on flattened pages: ink found under a hard shadow, on dim
// grey paper and along faint thin lines beside heavy ones; paper texture
// and noise stay paper; heavy strokes and filled parts keep their width;
// a higher level only ever adds ink.
#include "preprocess/local_ink.h"
#include "preprocess/paper_flatten.h"
#include "records/Workers.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace {

class SerialOpenCv : public ::testing::Environment {
    void SetUp() override { cv::setNumThreads(0); }
};
::testing::Environment *const kSerialOpenCv = ::testing::AddGlobalTestEnvironment(new SerialOpenCv);

constexpr int kW = 360, kH = 270;
constexpr float kLevel = 144.0f;  // the default "Threshold", 60, times 2.4

// The drawing: black strokes of 2 to 6 pixels, a filled disc, and faint
// 1-pixel lines (ink at `faint` of the paper) beside the heavy ones.
struct Drawing {
    cv::Mat ink;    // 255 on the strokes drawn black
    cv::Mat faint;  // 255 on the faint lines
};

Drawing drawing()
{
    Drawing d{cv::Mat::zeros(kH, kW, CV_8UC1), cv::Mat::zeros(kH, kW, CV_8UC1)};
    cv::line(d.ink, {20, 30}, {340, 40}, 255, 3, cv::LINE_8);
    cv::line(d.ink, {30, 240}, {330, 120}, 255, 6, cv::LINE_8);
    cv::circle(d.ink, {170, 130}, 55, 255, 2, cv::LINE_8);
    cv::circle(d.ink, {290, 215}, 24, 255, cv::FILLED, cv::LINE_8);
    cv::line(d.faint, {20, 70}, {340, 70}, 255, 1, cv::LINE_8);
    cv::line(d.faint, {60, 80}, {60, 200}, 255, 1, cv::LINE_8);
    return d;
}

// The page photographed: paper(x, y) gives the light, a soft texture of a
// few per cent varies it, ink keeps a fifth of it, the faint lines `faint`;
// slight blur and noise.
cv::Mat photograph(const Drawing &d, const std::function<double(int, int)> &paper, unsigned seed,
                   double faint = 0.6)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 3.0);
    cv::Mat coarse(9, 12, CV_32F), texture;
    cv::RNG(seed).fill(coarse, cv::RNG::NORMAL, 1.0, 0.03);
    cv::resize(coarse, texture, cv::Size(kW, kH), 0, 0, cv::INTER_CUBIC);
    cv::Mat page(kH, kW, CV_32F);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double p = paper(x, y) * texture.at<float>(y, x);
            const double share = d.ink.at<unsigned char>(y, x) ? 0.2 : d.faint.at<unsigned char>(y, x) ? faint : 1.0;
            page.at<float>(y, x) = float(p * share);
        }
    cv::GaussianBlur(page, page, cv::Size(0, 0), 0.7);
    cv::Mat grey(kH, kW, CV_8UC1);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            grey.at<unsigned char>(y, x) =
                (unsigned char)std::clamp(std::lround(page.at<float>(y, x) + noise(rng)), 0L, 255L);
    return grey;
}

// Away from the drawing by more than `by` pixels.
cv::Mat farFrom(const cv::Mat &mask, int by)
{
    cv::Mat near;
    cv::dilate(mask, near, cv::Mat(), cv::Point(-1, -1), by);
    return near == 0;
}

int countIn(const cv::Mat &lines, const cv::Mat &where, bool ink)
{
    return cv::countNonZero(((lines == 0) == (ink ? 255 : 0)) & where);
}

struct Light {
    const char *name;
    std::function<double(int, int)> paper;
};

class ShadedPage : public ::testing::TestWithParam<Light> {};

TEST_P(ShadedPage, InkIsFoundAgainstThePaperAroundIt)
{
    const Drawing d = drawing();
    cv::Mat grey = photograph(d, GetParam().paper, 5);
    ASSERT_TRUE(flattenPaper(grey));
    ASSERT_TRUE(inkAgainstPaper(grey, kLevel));
    const cv::Mat all = d.ink | d.faint;
    // Paper away from the drawing stays paper, shadow, texture and noise
    // included, but for a few pixels where a shadow's edge or a dark
    // corner meets the border (one global cut leaves thousands).
    const cv::Mat clear = farFrom(all, 2);
    EXPECT_LE(countIn(grey, clear, true), cv::countNonZero(clear) / 200);
    // The black strokes and the disc keep their width: all but their
    // blurred rims (eroded by one pixel) are ink.
    cv::Mat core;
    cv::erode(d.ink, core, cv::Mat());
    EXPECT_LE(countIn(grey, core, false), cv::countNonZero(core) / 200);
    // The faint lines are found along nearly all their length, where no
    // black stroke is near enough to outweigh them.
    const cv::Mat alone = d.faint & farFrom(d.ink, 12);
    EXPECT_LE(countIn(grey, alone, false), cv::countNonZero(alone) / 10);
}

INSTANTIATE_TEST_SUITE_P(
    Lights, ShadedPage,
    ::testing::Values(
        // A hard shadow over the lower right: 230 against 100.
        Light{"HardShadow", [](int x, int y) { return x + 1.3 * y > 400 ? 100.0 : 230.0; }},
        // Dim grey paper, darker still towards the right.
        Light{"GreyPaper", [](int x, int) { return 150.0 - 60.0 * x / kW; }},
        // Bright in the middle, a third of it in the corners.
        Light{"Vignette",
              [](int x, int y) {
                  const double u = double(x) / kW - 0.5, v = double(y) / kH - 0.5;
                  return 235.0 * (1.0 - 1.3 * (u * u + v * v));
              }}),
    [](const auto &info) { return std::string(info.param.name); });

// Ruled paper lit from one side: the rules take 15 % of the light, less
// once smoothed, so that they stand out from the flattened paper by less
// than kMinInkContrast, no more than broad patches of shaded paper do;
// they are found by their narrowness, beside the heavy strokes as well as
// alone. The seam between a dark
// margin and the lit page, narrower than any line seen through a lens,
// stays paper, and so does the rest of the paper.
TEST(InkAgainstPaper, FaintRulesAreFoundAcrossDimPaper)
{
    Drawing d = drawing();
    d.faint.setTo(0);
    for (int y = 16; y < kH; y += 24)
        cv::line(d.faint, {0, y}, {kW - 1, y}, 255, 2, cv::LINE_8);
    const auto light = [](int x, int) { return x < 30 ? 35.0 : 230.0 - 130.0 * x / kW; };
    // Smoothed first, as Line Mode does.
    cv::Mat grey;
    cv::bilateralFilter(photograph(d, light, 11, 0.85), grey, -1, 10.0, 7.0);
    ASSERT_TRUE(flattenPaper(grey));
    ASSERT_TRUE(inkAgainstPaper(grey, kLevel));
    cv::Mat page = cv::Mat::zeros(kH, kW, CV_8UC1);
    page.colRange(34, kW - 4).setTo(255);
    // Along the rules, in the page and away from the heavy strokes, ink
    // within a pixel of every drawn pixel.
    const cv::Mat rules = d.faint & farFrom(d.ink, 6) & page;
    cv::Mat found;
    cv::dilate(grey == 0, found, cv::Mat());
    EXPECT_LE(cv::countNonZero(rules & ~found), cv::countNonZero(rules) / 20);
    const cv::Mat clear = farFrom(d.ink | d.faint, 2) & page;
    EXPECT_LE(countIn(grey, clear, true), cv::countNonZero(clear) / 500);
    cv::Mat seam = cv::Mat::zeros(kH, kW, CV_8UC1);
    seam.colRange(24, 36).setTo(255);
    seam &= farFrom(d.faint | d.ink, 2);
    EXPECT_EQ(countIn(grey, seam, true), 0);
}

TEST(InkAgainstPaper, RaisingTheLevelOnlyAddsInk)
{
    const Drawing d = drawing();
    const cv::Mat flattened = [&] {
        cv::Mat g = photograph(d, [](int x, int y) { return x + 1.3 * y > 400 ? 100.0 : 230.0; }, 7);
        flattenPaper(g);
        return g;
    }();
    // A window's width from the drawing nothing is near enough to count.
    const cv::Mat clear = farFrom(d.ink | d.faint, 16);
    cv::Mat before;
    for (int t = 1; t <= 100; ++t) {
        cv::Mat lines = flattened.clone();
        ASSERT_TRUE(inkAgainstPaper(lines, float(t * 2.4)));
        // Paper well away from the strokes never turns to ink, at any level
        // (but for the few pixels where the shadow's edge meets the border).
        ASSERT_LE(countIn(lines, clear, true), cv::countNonZero(clear) / 300) << "at " << t;
        if (!before.empty()) {
            ASSERT_EQ(cv::countNonZero((before == 0) & (lines != 0)), 0) << "ink lost at " << t;
        }
        before = lines;
    }
    // The range does something: the lowest level takes less ink than the
    // default, the highest more.
    cv::Mat low = flattened.clone(), mid = flattened.clone();
    inkAgainstPaper(low, 2.4f);
    inkAgainstPaper(mid, kLevel);
    EXPECT_LT(cv::countNonZero(low == 0), cv::countNonZero(mid == 0));
    EXPECT_LT(cv::countNonZero(mid == 0), cv::countNonZero(before == 0));
}

TEST(InkAgainstPaper, TheSameInkAtAnyThreadCount)
{
    Drawing d = drawing();
    for (int y = 16; y < kH; y += 24)
        cv::line(d.faint, {0, y}, {kW - 1, y}, 255, 2, cv::LINE_8);
    cv::Mat page = photograph(d, [](int x, int y) { return x + 1.3 * y > 400 ? 100.0 : 230.0; }, 3, 0.85);
    ASSERT_TRUE(flattenPaper(page));
    cv::Mat first;
    for (int threads : {1, 2, 5}) {
        setWorkerThreads(threads);
        cv::Mat lines = page.clone();
        ASSERT_TRUE(inkAgainstPaper(lines, kLevel));
        if (first.empty())
            first = lines;
        EXPECT_EQ(cv::norm(lines, first, cv::NORM_L1), 0.0) << threads << " threads";
    }
    setWorkerThreads(0);
}

TEST(InkAgainstPaper, BlackOnWhiteIsThePlainCut)
{
    // Clean ink on white paper: the ink around every stroke is black, so
    // the decision is the plain one at the level, anti-aliased rims
    // included; away from the ink there is none.
    cv::Mat grey(kH, kW, CV_8UC1, cv::Scalar(255));
    cv::line(grey, {20, 30}, {340, 200}, 0, 5, cv::LINE_AA);
    cv::circle(grey, {120, 150}, 40, 0, 3, cv::LINE_AA);
    cv::Mat lines = grey.clone();
    ASSERT_TRUE(inkAgainstPaper(lines, kLevel));
    cv::Mat plain;
    cv::threshold(grey, plain, kLevel, 255, cv::THRESH_BINARY);
    EXPECT_EQ(cv::norm(lines, plain, cv::NORM_L1), 0.0);
}

TEST(InkAgainstPaper, OtherImagesAreRefused)
{
    cv::Mat colour(40, 40, CV_8UC3, cv::Scalar(0, 0, 0));
    EXPECT_FALSE(inkAgainstPaper(colour, kLevel));
    cv::Mat empty;
    EXPECT_FALSE(inkAgainstPaper(empty, kLevel));
}

}  // namespace

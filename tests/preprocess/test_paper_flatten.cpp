// SPDX-License-Identifier: GPL-3.0-or-later
// flattenPaper: flat paper untouched byte for byte; shaded paper, a dark
// margin and light lines on shaded dark paper evened out so that one
// threshold separates ink from paper; blobs inside the page stay ink.
#include "preprocess/paper_flatten.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

namespace {

// OpenCV's own thread pool is not instrumented for the sanitizers.
class SerialOpenCv : public ::testing::Environment {
    void SetUp() override { cv::setNumThreads(0); }
};
::testing::Environment *const kSerialOpenCv = ::testing::AddGlobalTestEnvironment(new SerialOpenCv);

constexpr int kW = 320, kH = 240;
constexpr int kThreshold = 144;  // the skeleton branch's at the default "Threshold"

// Strokes of a few widths, a filled disc and a ring: ink at `ink` times
// the paper under it. paper(x, y) gives the paper's brightness.
template <class Paper>
cv::Mat page(Paper paper, double ink, unsigned seed, int noise)
{
    cv::Mat mask(kH, kW, CV_8UC1, cv::Scalar(0));
    cv::line(mask, {20, 30}, {300, 40}, 255, 3, cv::LINE_8);
    cv::line(mask, {30, 200}, {290, 120}, 255, 5, cv::LINE_8);
    cv::circle(mask, {160, 120}, 50, 255, 2, cv::LINE_8);
    cv::circle(mask, {250, 190}, 22, 255, cv::FILLED, cv::LINE_8);
    cv::line(mask, {60, 60}, {60, 220}, 255, 2, cv::LINE_8);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> jitter(-noise, noise);
    cv::Mat grey(kH, kW, CV_8UC1);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double p = paper(x, y);
            const double v = (mask.at<unsigned char>(y, x) ? p * ink : p) + jitter(rng);
            grey.at<unsigned char>(y, x) = (unsigned char)std::clamp(std::lround(v), 0L, 255L);
        }
    return grey;
}

cv::Mat inkMask()
{
    return page([](int, int) { return 255.0; }, 0.0, 1, 0) < 128;
}

// Pixels of `where` on the wrong side of the threshold.
int wrongSide(const cv::Mat &grey, const cv::Mat &where, bool shouldBeInk)
{
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (where.at<unsigned char>(y, x) &&
                (grey.at<unsigned char>(y, x) <= kThreshold) != shouldBeInk)
                ++wrong;
    return wrong;
}

// Paper well away from any ink (the ink's outline blurs into it).
cv::Mat clearPaper()
{
    cv::Mat near;
    cv::dilate(inkMask(), near, cv::Mat(), cv::Point(-1, -1), 3);
    return near == 0;
}

struct FlatCase {
    const char *name;
    double paper;
    double ink;
    int noise;
};

class FlatPaper : public ::testing::TestWithParam<FlatCase> {};

TEST_P(FlatPaper, IsLeftByteForByte)
{
    const FlatCase &c = GetParam();
    const cv::Mat grey = page([&](int, int) { return c.paper; }, c.ink, 3, c.noise);
    cv::Mat work = grey.clone();
    EXPECT_FALSE(flattenPaper(work));
    EXPECT_EQ(cv::norm(work, grey, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlatPaper,
    ::testing::Values(FlatCase{"WhitePaper", 255, 0.0, 0}, FlatCase{"GreyPaper", 200, 0.2, 0},
                      FlatCase{"NoisyPaper", 230, 0.25, 12},
                      // Mostly dark: light lines on black, the tones swapped.
                      FlatCase{"LightOnBlack", 20, 10.0, 4}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FlattenPaper, PhotographIsLeftByteForByte)
{
    // A smooth field of tones from dark to light, as a photograph has: the
    // estimate is far from flat, but there is no paper with ink on it.
    cv::Mat coarse(6, 8, CV_8UC1), grey;
    cv::RNG rng(21);
    rng.fill(coarse, cv::RNG::UNIFORM, 30, 230);
    cv::resize(coarse, grey, cv::Size(kW, kH), 0, 0, cv::INTER_CUBIC);
    cv::Mat work = grey.clone();
    EXPECT_FALSE(flattenPaper(work));
    EXPECT_EQ(cv::norm(work, grey, cv::NORM_INF), 0.0);
}

TEST(FlattenPaper, ShadedPaperIsSeparatedByOneThreshold)
{
    // Light falls off from 235 on the left to 70 on the right: the dark
    // side's paper is darker than the bright side's ink.
    const auto paper = [](int x, int) { return 235.0 - 165.0 * x / (kW - 1); };
    const cv::Mat original = page(paper, 0.4, 5, 6);
    const cv::Mat ink = inkMask(), clear = clearPaper();
    // One global threshold cannot do it: either the right side's paper
    // turns to ink, or the left side's ink to paper.
    ASSERT_GT(wrongSide(original, clear, false), 5000);

    cv::Mat grey = original.clone();
    ASSERT_TRUE(flattenPaper(grey));
    EXPECT_EQ(wrongSide(grey, clear, false), 0);
    EXPECT_LE(wrongSide(grey, ink, true), cv::countNonZero(ink) / 100);
    // The filled disc stays ink through and through.
    EXPECT_LT(grey.at<unsigned char>(190, 250), kThreshold);
}

TEST(FlattenPaper, DarkMarginBecomesPaper)
{
    // A scan with a dark band along the left edge and a shadow along the top.
    const auto paper = [](int x, int y) { return x < 24 ? 50.0 : y < 14 ? 120.0 : 225.0; };
    cv::Mat grey = page(paper, 0.3, 7, 5);
    const cv::Mat ink = inkMask(), clear = clearPaper();
    ASSERT_TRUE(flattenPaper(grey));
    cv::Mat margin = cv::Mat::zeros(kH, kW, CV_8UC1);
    margin(cv::Rect(0, 0, 24, kH)).setTo(255);
    margin(cv::Rect(0, 0, kW, 14)).setTo(255);
    EXPECT_EQ(wrongSide(grey, margin & clear, false), 0);
    cv::Mat inside = ink.clone();
    inside(cv::Rect(0, 0, 24, kH)).setTo(0);
    EXPECT_LE(wrongSide(grey, inside, true), cv::countNonZero(inside) / 100);
}

TEST(FlattenPaper, LightLinesOnShadedDarkPaperStayLight)
{
    // Chalk on a board lit from the left: the board runs from 90 down to 15,
    // the lines lighter than it by 0.6 of its distance from white.
    const auto darkness = [](int x, int) { return 165.0 + 75.0 * x / (kW - 1); };
    cv::Mat grey = 255 - page(darkness, 0.4, 9, 3);
    ASSERT_TRUE(flattenPaper(grey));
    // Swapped back: the board dark, the lines light everywhere.
    const cv::Mat inverted = 255 - grey;
    EXPECT_EQ(wrongSide(inverted, clearPaper(), false), 0);
    EXPECT_LE(wrongSide(inverted, inkMask(), true), cv::countNonZero(inkMask()) / 100);
}

TEST(FlattenPaper, PageMostlyInShadeIsDarkInkOnPaper)
{
    // A page photographed in poor light: the paper runs from 190 on the
    // left to 40 on the right, so most pixels are darker than middle grey,
    // yet the ink is still darker than the paper around it.
    const auto paper = [](int x, int) { return 190.0 - 150.0 * x / (kW - 1); };
    const cv::Mat original = page(paper, 0.3, 11, 4);
    ASSERT_LT(cv::mean(original)[0], 128.0);
    cv::Mat grey = original.clone();
    bool lightInk = true;
    ASSERT_TRUE(flattenPaper(grey, nullptr, &lightInk));
    EXPECT_FALSE(lightInk);
    EXPECT_EQ(wrongSide(grey, clearPaper(), false), 0);
    EXPECT_LE(wrongSide(grey, inkMask(), true), cv::countNonZero(inkMask()) / 100);
}

TEST(FlattenPaper, FineLinesOnShadedPaperAreADrawing)
{
    // A drawing of 1-pixel lines photographed: blurred, they never get as
    // dark as 0.4 of the paper, yet they are thin, which a photograph's
    // tones are not.
    cv::Mat lines(kH, kW, CV_32F, cv::Scalar(1.0));
    for (int i = 0; i < 8; ++i)
        cv::line(lines, {10 + 37 * i, 10}, {40 + 30 * i, 230}, 0.0, 1, cv::LINE_AA);
    cv::circle(lines, {160, 120}, 60, 0.0, 1, cv::LINE_AA);
    cv::GaussianBlur(lines, lines, cv::Size(0, 0), 0.8);
    cv::Mat grey(kH, kW, CV_8UC1);
    cv::RNG rng(13);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double paper = 230.0 - 120.0 * x / (kW - 1);
            const double v = paper * (0.45 + 0.55 * lines.at<float>(y, x)) + rng.gaussian(2.0);
            grey.at<unsigned char>(y, x) = (unsigned char)std::clamp(std::lround(v), 0L, 255L);
        }
    const cv::Mat drawn = lines < 0.75f;
    cv::Mat work = grey.clone();
    ASSERT_TRUE(flattenPaper(work));
    // Flattened, the lines are darker than the paper far from them
    // everywhere, on the shaded side as on the lit one.
    cv::Mat near;
    cv::dilate(drawn, near, cv::Mat(), cv::Point(-1, -1), 4);
    const double lineLevel = cv::mean(work, drawn)[0], paperLevel = cv::mean(work, near == 0)[0];
    EXPECT_LT(lineLevel, paperLevel - 40.0);
    double darkest = 0.0, lightest = 0.0;
    cv::minMaxLoc(work, &darkest, &lightest, nullptr, nullptr, near == 0);
    EXPECT_GT(darkest, 200.0);
}

TEST(FlattenPaper, LightLinesAreReported)
{
    const auto darkness = [](int x, int) { return 165.0 + 75.0 * x / (kW - 1); };
    cv::Mat grey = 255 - page(darkness, 0.4, 9, 3);
    bool lightInk = false;
    ASSERT_TRUE(flattenPaper(grey, nullptr, &lightInk));
    EXPECT_TRUE(lightInk);
}

TEST(FlattenPaper, SmallOrOtherImagesAreRefused)
{
    cv::Mat tiny(20, 400, CV_8UC1, cv::Scalar(10));
    tiny(cv::Rect(0, 0, 200, 20)).setTo(250);
    const cv::Mat before = tiny.clone();
    EXPECT_FALSE(flattenPaper(tiny));
    EXPECT_EQ(cv::norm(tiny, before, cv::NORM_INF), 0.0);
    cv::Mat colour(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
    EXPECT_FALSE(flattenPaper(colour));
    int cell = -1;
    EXPECT_TRUE(paperEstimate(colour, cell).empty());
    EXPECT_EQ(cell, 0);
}

}  // namespace

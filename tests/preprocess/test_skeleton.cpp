// SPDX-License-Identifier: GPL-3.0-or-later
// preprocessForSkeleton: two levels, the majority tone as white background,
// transparent pixels white whatever else happens.
#include "preprocess/skeleton.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

struct Case {
    const char *name;
    int darkOpaque;    // opaque pixels with grey 0 (these become black)
    int darkClear;     // transparent pixels with grey 0
    int lightClear;    // transparent pixels with grey 255
    bool inverted;     // expected: the opaque dark pixels end up white
};

// 10 x 10 = 100 pixels; the rest is opaque grey 255.
const Case kCases[] = {
    {"MoreThanHalfBlackInverts", 51, 0, 0, true},
    {"ExactlyHalfBlackKept", 50, 0, 0, false},
    {"MinorityBlackKept", 20, 5, 5, false},
    // Transparent pixels are whitened before counting: 50 opaque black plus
    // 10 dark transparent ones is still exactly half.
    {"TransparentDarkNotCounted", 50, 10, 0, false},
    {"DarkDrawingWithTransparency", 70, 10, 10, true},
};

class SkeletonCases : public ::testing::TestWithParam<Case> {};

TEST_P(SkeletonCases, MajorityToneBecomesWhiteBackground)
{
    const Case &c = GetParam();
    const int w = 10, h = 10;
    cv::Mat src(h, w, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    cv::Mat grey(h, w, CV_8UC1, cv::Scalar(255));

    // Scatter the kinds of pixels with a seeded shuffle so that no row or
    // order pattern can hide a fault.
    std::vector<int> order(w * h);
    for (int i = 0; i < w * h; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    enum Kind { LightOpaque, DarkOpaque, DarkClear, LightClear };
    std::vector<Kind> kind(w * h, LightOpaque);
    int k = 0;
    for (int i = 0; i < c.darkOpaque; ++i)
        kind[order[k++]] = DarkOpaque;
    for (int i = 0; i < c.darkClear; ++i)
        kind[order[k++]] = DarkClear;
    for (int i = 0; i < c.lightClear; ++i)
        kind[order[k++]] = LightClear;
    for (int i = 0; i < w * h; ++i) {
        const bool dark = kind[i] == DarkOpaque || kind[i] == DarkClear;
        const bool clear = kind[i] == DarkClear || kind[i] == LightClear;
        grey.ptr<unsigned char>()[i] = dark ? 0 : 255;
        src.ptr<unsigned char>()[i * 4 + 3] = clear ? 0 : 255;
    }

    preprocessForSkeleton(src, grey, w, h, 60.0f);

    for (int i = 0; i < w * h; ++i) {
        const unsigned char v = grey.ptr<unsigned char>()[i];
        switch (kind[i]) {
        case DarkOpaque: EXPECT_EQ(v, c.inverted ? 255 : 0) << "pixel " << i; break;
        case LightOpaque: EXPECT_EQ(v, c.inverted ? 0 : 255) << "pixel " << i; break;
        case DarkClear:
        case LightClear: EXPECT_EQ(v, 255) << "transparent pixel " << i; break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Skeleton, SkeletonCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

TEST(Skeleton, ThresholdIsLevelTimesTwoPointFour)
{
    // level 50 gives 120: 120 and below are black, 121 and above white.
    const unsigned char levels[] = {0, 119, 120, 121, 200, 255};
    const unsigned char expected[] = {0, 0, 0, 255, 255, 255};
    const int n = 6;
    // Pad with white so the black ones stay the minority.
    cv::Mat src(1, 20, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    cv::Mat grey(1, 20, CV_8UC1, cv::Scalar(255));
    for (int i = 0; i < n; ++i)
        grey.at<unsigned char>(0, i) = levels[i];
    preprocessForSkeleton(src, grey, 20, 1, 50.0f);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(grey.at<unsigned char>(0, i), expected[i]) << "grey " << int(levels[i]);
    for (int i = n; i < 20; ++i)
        EXPECT_EQ(grey.at<unsigned char>(0, i), 255);
}

TEST(Skeleton, MismatchedImagesLeftUntouched)
{
    cv::Mat src(4, 4, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    cv::Mat grey(4, 5, CV_8UC1, cv::Scalar(100));
    preprocessForSkeleton(src, grey, 4, 4, 60.0f);
    EXPECT_EQ(cv::countNonZero(grey != 100), 0);
}

}  // namespace

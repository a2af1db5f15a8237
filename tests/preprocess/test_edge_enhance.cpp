// SPDX-License-Identifier: GPL-3.0-or-later
// Edge enhancement: removeEdgeAdvance3, removeEdgeAdvance2 and enhanceEdge,
// checked against hand-worked cases and a plain per-pixel reference that
// copies whole images between passes.
#include "preprocess/imageprocess_ext.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// ---- reference ------------------------------------------------------------

RGB pixelAt(const cv::Mat &m, int r, int q)
{
    const cv::Vec3b &p = m.at<cv::Vec3b>(r, q);
    return RGB{p[0], p[1], p[2]};
}

// Sum of the absolute channel differences. It works on plain ints, so it also ranks samples
// against a target below 0 or above 255.
int refL1(const RGB &a, const RGB &b)
{
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// Reference for enhanceEdge on a 3 x 3 block stored row by row, centre at index 4. It pushes the
// centre away from its surroundings and returns the outer sample closest to that target, so the
// result is always a colour already present around the centre.
RGB refEnhance(const RGB s[9], float x)
{
    const double factor = 2.0 * x;
    int sum[3] = {0, 0, 0};
    for (int k = 0; k < 9; ++k) {
        if (k == 4)
            continue;
        sum[0] += s[k].r, sum[1] += s[k].g, sum[2] += s[k].b;
    }
    // The target is used only for comparison and is left unclamped: clamping could change which
    // sample is nearest. The int casts drop the fraction toward zero.
    const RGB t{int((8 * s[4].r - sum[0]) * factor + s[4].r), int((8 * s[4].g - sum[1]) * factor + s[4].g),
                int((8 * s[4].b - sum[2]) * factor + s[4].b)};
    int best = 0;
    // Index 4 is left out and the comparison is strict, so the centre cannot win and the lowest
    // index keeps a tie.
    for (int k : {1, 2, 3, 5, 6, 7, 8})
        if (refL1(t, s[k]) < refL1(t, s[best]))
            best = k;
    return s[best];
}

// The Mats come by value but share their pixels with the caller, so writes to dst reach the
// caller's image. src must not share pixels with dst, or later pixels would read samples already
// replaced.
void refAdvance2(cv::Mat src, cv::Mat dst, float strength)
{
    if (strength < 0.001)
        return;
    // Strength is spent in passes of at most 1, and a pass that leaves more than 1 to spend or
    // started above 1 samples two pixels away. 2.7 gives two passes at distance 2 with full
    // weight, then one at distance 1 with weight of about 0.7.
    const int step = strength > 1 ? 2 : 1;
    const float pass = strength > 1 ? 1.0f : strength;
    // The margin is 2 for either step, so r - 2 and r + 2 stay inside the image. Below five rows
    // or columns the loops do not run and dst keeps its content.
    for (int r = 2; r < src.rows - 2; ++r)
        for (int q = 2; q < src.cols - 2; ++q) {
            RGB s[9];
            for (int k = 0; k < 9; ++k)
                s[k] = pixelAt(src, r + (k / 3 - 1) * step, q + (k % 3 - 1) * step);
            const RGB o = refEnhance(s, 2 * pass);
            dst.at<cv::Vec3b>(r, q) = cv::Vec3b(uchar(o.r), uchar(o.g), uchar(o.b));
        }
    // The next pass reads a copy of the whole dst, including its two-pixel frame. No pass writes
    // that frame, so what dst held there beforehand influences the pixels next to it.
    if (strength > 1)
        refAdvance2(dst.clone(), dst, strength - 1);
}

// Reference for removeEdgeAdvance3: moves each interior pixel toward the brightest or darkest
// sample around it, then sharpens once if the strength is above 0.5. dst must already have the
// size and type of src, except at strengths that merely copy.
void refAdvance3(const cv::Mat &src, cv::Mat &dst, float strength)
{
    if (double(strength) < 0.001) {
        dst = src.clone();
        return;
    }
    const int f = strength > 0.5 ? 2 : 1;
    // J is the share of the way to the chosen extreme: 0 up to strength 0.5, 0.5 at 0.75 and 1 at
    // 1.0. With J at 0 the loop writes each centre back unchanged.
    const float J = strength > 0.5 ? 2 * (strength - 0.5f) : 0.0f;
    for (int r = 2; r < src.rows - 2; ++r)
        for (int q = 2; q < src.cols - 2; ++q) {
            RGB s[9];
            int L[9];
            for (int k = 0; k < 9; ++k) {
                s[k] = pixelAt(src, r + (k / 3 - 1) * f, q + (k % 3 - 1) * f);
                L[k] = (3 * s[k].r + 6 * s[k].g + s[k].b) / 10;
            }
            // The centre takes part here, unlike in refEnhance. A pixel that is itself an extreme
            // can therefore be its own target and stay as it is.
            int hi = 0, lo = 0;
            for (int k = 1; k < 9; ++k) {
                if (L[k] > L[hi])
                    hi = k;
                if (L[k] < L[lo])
                    lo = k;
            }
            const RGB &c = s[4];
            // Brightness picks the two candidates, but colour distance decides between them; an
            // equal distance goes to the darker one.
            const RGB &t = refL1(c, s[hi]) < refL1(c, s[lo]) ? s[hi] : s[lo];
            // With J between 0 and 1 the value lies between c and t, so it fits a byte. Fractions
            // are cut off: c = 100, t = 201, J = 0.5 gives 150.5, stored as 150.
            const float v[3] = {float(t.r - c.r) * J + float(c.r), float(t.g - c.g) * J + float(c.g),
                                float(t.b - c.b) * J + float(c.b)};
            dst.at<cv::Vec3b>(r, q) = cv::Vec3b(uchar(int(v[0])), uchar(int(v[1])), uchar(int(v[2])));
        }
    if (f == 2)
        refAdvance2(dst.clone(), dst, 0.5f);
}

// ---- fixtures ---------------------------------------------------------------

// Flat rectangles of random colours, softened so that the borders carry the
// intermediate colours edge enhancement is meant to remove, plus noise.
cv::Mat blockyImage(int rows, int cols, unsigned seed)
{
    // The generator is seeded per call, so one seed and size give the same image on each run of a
    // build.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    cv::Mat img(rows, cols, CV_8UC3, cv::Scalar(byte(rng), byte(rng), byte(rng)));
    for (int i = 0; i < 6; ++i) {
        const int x = int(rng() % unsigned(cols)), y = int(rng() % unsigned(rows));
        const int w = 1 + int(rng() % unsigned(cols)), h = 1 + int(rng() % unsigned(rows));
        // The rectangle may reach past the right or bottom edge; OpenCV clips it to the image.
        cv::rectangle(img, cv::Rect(x, y, w, h), cv::Scalar(byte(rng), byte(rng), byte(rng)), cv::FILLED);
    }
    cv::GaussianBlur(img, img, cv::Size(3, 3), 1.0);
    // Adds -3 to 3 to each channel. The sum is made in int and saturated, so values near 0 or 255
    // do not wrap around.
    for (auto it = img.begin<cv::Vec3b>(); it != img.end<cv::Vec3b>(); ++it)
        for (int c = 0; c < 3; ++c)
            (*it)[c] = cv::saturate_cast<uchar>((*it)[c] + int(rng() % 7) - 3);
    return img;
}

// A dst whose previous content is recognisable: a gradient nobody computes.
cv::Mat sentinel(int rows, int cols)
{
    cv::Mat m(rows, cols, CV_8UC3);
    for (int r = 0; r < rows; ++r)
        for (int q = 0; q < cols; ++q)
            m.at<cv::Vec3b>(r, q) = cv::Vec3b(uchar(7 * r + q), uchar(200 - r), uchar(31 * q));
    return m;
}

bool sameImage(const cv::Mat &a, const cv::Mat &b)
{
    // Size and type are tested first because cv::norm throws on images that differ in either. A
    // maximum difference of 0 means every channel is equal.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Needs at least five rows and columns to be non-empty; a 37 x 29 image gives 33 x 25 starting at
// (2, 2).
cv::Rect interiorOf(const cv::Mat &m) { return cv::Rect(2, 2, m.cols - 4, m.rows - 4); }

// True when every pixel outside the interior equals `frame`.
bool frameEquals(const cv::Mat &m, const cv::Mat &frame)
{
    for (int r = 0; r < m.rows; ++r)
        for (int q = 0; q < m.cols; ++q) {
            const bool inside = r >= 2 && r < m.rows - 2 && q >= 2 && q < m.cols - 2;
            if (!inside && m.at<cv::Vec3b>(r, q) != frame.at<cv::Vec3b>(r, q))
                return false;
        }
    return true;
}

// ---- enhanceEdge --------------------------------------------------------------

RGB grey(int v) { return RGB{v, v, v}; }

TEST(EnhanceEdge, PicksOuterSampleNearestTheSharpenedCentre)
{
    // Left column 100, right column 200, top and bottom 150, centre 160:
    // S = 1200, 8c - S = 80, the target is 160 + 80 * 2x.
    const RGB s[9] = {grey(100), grey(150), grey(200), grey(100), grey(160),
                      grey(200), grey(100), grey(150), grey(200)};
    struct Case {
        float x;
        // Index of a sample with the expected colour. Colours are compared, and samples 2, 5 and 8
        // share the value 200.
        int expected;
    } cases[] = {
        {1.0f, 2},   // target 320: the first 200
        {0.1f, 2},   // target 176: 200 is 24 away, 150 is 26
        {0.05f, 1},  // target 168: 150 is 18 away, 200 is 32
        {0.0f, 1},   // target 160, the centre itself is never returned
    };
    for (const Case &c : cases) {
        const RGB got = enhanceEdge(s, c.x);
        EXPECT_EQ(got.r, s[c.expected].r) << "x = " << c.x;
        EXPECT_EQ(got.g, s[c.expected].g) << "x = " << c.x;
        EXPECT_EQ(got.b, s[c.expected].b) << "x = " << c.x;
    }
}

TEST(EnhanceEdge, EarliestSampleWinsTiesAndCentreIsNeverChosen)
{
    // All outer samples but the first equal the centre: the target is the
    // centre colour, and sample 1 is the earliest at distance 0.
    RGB s[9];
    for (RGB &v : s)
        v = RGB{10, 20, 30};
    s[0] = RGB{0, 0, 0};
    s[8] = RGB{20, 40, 60};  // S = 0 + 6 * c + 2 * c = 8 * c
    const RGB got = enhanceEdge(s, 1.0f);
    EXPECT_EQ(got.r, 10);
    EXPECT_EQ(got.g, 20);
    EXPECT_EQ(got.b, 30);
}

TEST(EnhanceEdge, TargetTruncatesTowardZero)
{
    // x = 0.25, factor 0.5: (80 - 101) * 0.5 + 10 = -0.5, truncated to 0.
    // Flooring would give -1 and choose sample 0.
    RGB s[9];
    for (RGB &v : s)
        v = grey(0);
    // A sample below zero is needed here: among samples of 0 or more, targets 0 and -1 rank them
    // alike, so the rounding would not show.
    s[0] = grey(-1);
    s[4] = grey(10);
    s[8] = grey(102);
    const RGB got = enhanceEdge(s, 0.25f);
    EXPECT_EQ(got.r, 0);
    EXPECT_EQ(got.g, 0);
    EXPECT_EQ(got.b, 0);
}

// ---- removeEdgeAdvance3 -----------------------------------------------------

struct StrengthCase {
    float strength;
    // Copy covers the frame too, InteriorCopy leaves the frame of dst alone, and Enhanced also
    // demands that the interior differs from src.
    enum { Copy, InteriorCopy, Enhanced } expect;
};

// GoogleTest finds this by argument type, so it must stay in the namespace of StrengthCase.
void PrintTo(const StrengthCase &c, std::ostream *os) { *os << "strength " << c.strength; }

class RemoveEdgeAdvance3Strength : public ::testing::TestWithParam<StrengthCase> {};

TEST_P(RemoveEdgeAdvance3Strength, MatchesReferenceAndKeepsFrame)
{
    const StrengthCase c = GetParam();
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        cv::Mat src = blockyImage(29, 37, seed);
        const cv::Mat before = sentinel(src.rows, src.cols);
        cv::Mat dst = before.clone();
        const cv::Mat srcCopy = src.clone();
        removeEdgeAdvance3(src, dst, c.strength);
        EXPECT_TRUE(sameImage(src, srcCopy)) << "src modified";

        // Starts from the same sentinel as dst, since the reference leaves the frame unwritten.
        cv::Mat expected = before.clone();
        refAdvance3(src, expected, c.strength);
        EXPECT_TRUE(sameImage(dst, expected));

        // These checks do not depend on the reference, so a mistake shared by both implementations
        // can still show.
        switch (c.expect) {
        case StrengthCase::Copy:
            EXPECT_TRUE(sameImage(dst, src));
            break;
        case StrengthCase::InteriorCopy:
            EXPECT_TRUE(frameEquals(dst, before));
            EXPECT_TRUE(sameImage(dst(interiorOf(dst)), src(interiorOf(src))));
            break;
        case StrengthCase::Enhanced:
            EXPECT_TRUE(frameEquals(dst, before));
            EXPECT_FALSE(sameImage(dst(interiorOf(dst)), src(interiorOf(src))));
            break;
        }
    }
}

// The values sit around both thresholds. 0.001f widened to double is slightly above 0.001, so it
// is no longer a plain copy; 0.5f is exact and not above 0.5.
INSTANTIATE_TEST_SUITE_P(Strengths, RemoveEdgeAdvance3Strength,
                         ::testing::Values(StrengthCase{0.0f, StrengthCase::Copy},
                                           StrengthCase{0.0009f, StrengthCase::Copy},
                                           StrengthCase{0.001f, StrengthCase::InteriorCopy},
                                           StrengthCase{0.45f, StrengthCase::InteriorCopy},
                                           StrengthCase{0.5f, StrengthCase::InteriorCopy},
                                           StrengthCase{0.51f, StrengthCase::Enhanced},
                                           StrengthCase{0.75f, StrengthCase::Enhanced},
                                           StrengthCase{1.0f, StrengthCase::Enhanced}));

TEST(RemoveEdgeAdvance3, FlatRegionStaysUnchanged)
{
    // In a flat area both extremes equal the centre and the sharpening term is 0, so each stage
    // must return the same colour.
    cv::Mat src(12, 9, CV_8UC3, cv::Scalar(37, 190, 4));
    for (float strength : {0.45f, 0.51f, 0.8f, 1.0f}) {
        cv::Mat dst = src.clone();
        removeEdgeAdvance3(src, dst, strength);
        EXPECT_TRUE(sameImage(dst, src)) << "strength " << strength;
    }
}

TEST(RemoveEdgeAdvance3, ImagesWithoutInteriorKeepDst)
{
    // cv::Size is width first, while the helpers take rows first.
    const cv::Size sizes[] = {{4, 9}, {9, 4}, {4, 4}, {1, 1}, {3, 12}, {12, 2}};
    for (const cv::Size &size : sizes) {
        cv::Mat src = blockyImage(size.height, size.width, 5);
        const cv::Mat before = sentinel(size.height, size.width);
        for (float strength : {0.45f, 0.51f, 1.0f}) {
            cv::Mat dst = before.clone();
            removeEdgeAdvance3(src, dst, strength);
            EXPECT_TRUE(sameImage(dst, before)) << size << " strength " << strength;
        }
        cv::Mat dst = before.clone();
        removeEdgeAdvance3(src, dst, 0.0f);
        EXPECT_TRUE(sameImage(dst, src)) << size << " strength 0";
    }
    // Five rows and columns: exactly one interior pixel, the rest is frame.
    cv::Mat src = blockyImage(5, 5, 6);
    // The closing sharpening pass samples one pixel away, where all eight neighbours are frame.
    // The single interior pixel thus ends up with a sentinel colour, which makes the old content
    // of dst part of the expected result.
    const cv::Mat before = sentinel(5, 5);
    cv::Mat dst = before.clone(), expected = before.clone();
    removeEdgeAdvance3(src, dst, 1.0f);
    refAdvance3(src, expected, 1.0f);
    EXPECT_TRUE(sameImage(dst, expected));
    EXPECT_TRUE(frameEquals(dst, before));
}

TEST(RemoveEdgeAdvance3, SoftBordersSnapOntoNeighbouringColours)
{
    // Black | grey | white columns: at full strength no grey survives in the
    // interior, and the clean black and white columns stay as they are.
    cv::Mat src(10, 9, CV_8UC3, cv::Scalar(0, 0, 0));
    // 128 is 127 from white and 128 from black per channel, so column 4 turns white at full
    // strength.
    src.colRange(4, 5).setTo(cv::Scalar(128, 128, 128));
    src.colRange(5, 9).setTo(cv::Scalar(255, 255, 255));
    cv::Mat dst = src.clone();
    removeEdgeAdvance3(src, dst, 1.0f);
    for (int r = 2; r < src.rows - 2; ++r)
        for (int q = 2; q < src.cols - 2; ++q) {
            const cv::Vec3b p = dst.at<cv::Vec3b>(r, q);
            EXPECT_TRUE(p == cv::Vec3b(0, 0, 0) || p == cv::Vec3b(255, 255, 255)) << r << "," << q;
            if (q != 4) {
                EXPECT_EQ(p, src.at<cv::Vec3b>(r, q)) << r << "," << q;
            }
        }
}

TEST(RemoveEdgeAdvance3, NonContinuousViewsAndMismatchedDst)
{
    // A view into a larger image has a row stride wider than its pixels.
    cv::Mat big = blockyImage(40, 50, 8);
    cv::Mat src = big(cv::Rect(3, 4, 31, 27));
    // Without a row gap the test would not exercise stride handling.
    ASSERT_FALSE(src.isContinuous());
    cv::Mat bigDst = sentinel(40, 50);
    cv::Mat dst = bigDst(cv::Rect(5, 2, 31, 27));
    cv::Mat expected = dst.clone();
    removeEdgeAdvance3(src, dst, 0.9f);
    refAdvance3(src, expected, 0.9f);
    EXPECT_TRUE(sameImage(dst, expected));

    // An empty or wrongly sized dst starts as a copy of src.
    for (cv::Mat wrong : {cv::Mat(), cv::Mat(3, 3, CV_8UC3, cv::Scalar::all(9)), cv::Mat(27, 31, CV_8UC1)}) {
        // The reference does not allocate dst at this strength, so the copy of src is made here
        // and supplies the expected frame.
        cv::Mat ref = src.clone();
        refAdvance3(src, ref, 0.9f);
        removeEdgeAdvance3(src, wrong, 0.9f);
        EXPECT_TRUE(sameImage(wrong, ref));
    }
}

// ---- removeEdgeAdvance2 -----------------------------------------------------

TEST(RemoveEdgeAdvance2, MatchesReferenceIncludingChainedPasses)
{
    // 0 and 0.0005 leave dst untouched, where removeEdgeAdvance3 would copy src. 1.0005 runs one
    // pass at distance 2, and its remainder of about 0.0005 is too small for a second.
    for (float strength : {0.0f, 0.0005f, 0.3f, 1.0f, 1.0005f, 1.5f, 2.7f}) {
        cv::Mat src = blockyImage(23, 31, 11);
        const cv::Mat before = sentinel(23, 31);
        cv::Mat dst = before.clone(), expected = before.clone();
        removeEdgeAdvance2(src, dst, strength);
        refAdvance2(src, expected, strength);
        EXPECT_TRUE(sameImage(dst, expected)) << "strength " << strength;
        EXPECT_TRUE(frameEquals(dst, before)) << "strength " << strength;
    }
}

// Covers a wrong size and a wrong channel count. Here dst must keep its content, whereas
// removeEdgeAdvance3 replaces a dst that does not match.
TEST(RemoveEdgeAdvance2, MismatchedImagesAreNotWritten)
{
    cv::Mat src = blockyImage(20, 20, 12);
    cv::Mat small = sentinel(10, 10), before = small.clone();
    removeEdgeAdvance2(src, small, 1.0f);
    EXPECT_TRUE(sameImage(small, before));
    cv::Mat grey(20, 20, CV_8UC1, cv::Scalar(3));
    cv::Mat dst = sentinel(20, 20);
    before = dst.clone();
    removeEdgeAdvance2(grey, dst, 1.0f);
    EXPECT_TRUE(sameImage(dst, before));
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// processTransparentData: stray partial transparency cleared only when a
// few alpha levels dominate.
#include "preprocess/transparency.h"
#include "records/Workers.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

struct Rgba {
    std::vector<unsigned char> bytes;
    int w, h;
    Rgba(int w_, int h_, unsigned char r, unsigned char g, unsigned char b, unsigned char a)
        : bytes(size_t(w_) * h_ * 4), w(w_), h(h_)
    {
        for (size_t i = 0; i < bytes.size(); i += 4) {
            bytes[i] = r;
            bytes[i + 1] = g;
            bytes[i + 2] = b;
            bytes[i + 3] = a;
        }
    }
    unsigned char *px(int i) { return &bytes[size_t(i) * 4]; }
    void set(int i, unsigned char r, unsigned char g, unsigned char b, unsigned char a)
    {
        unsigned char *p = px(i);
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
};

TEST(TransparentData, OpaqueImageUntouched)
{
    Rgba img(7, 5, 10, 20, 30, 255);
    std::mt19937 rng(1);
    for (auto &b : img.bytes)
        if ((&b - img.bytes.data()) % 4 != 3)
            b = (unsigned char)rng();
    const auto before = img.bytes;
    processTransparentData(img.bytes.data(), img.w, img.h);
    EXPECT_EQ(before, img.bytes);
}

TEST(TransparentData, OnlyZeroAndFullAlphaUntouched)
{
    Rgba img(10, 10, 200, 100, 50, 255);
    for (int i = 0; i < 40; ++i)
        img.set(i, 9, 8, 7, 0);
    const auto before = img.bytes;
    processTransparentData(img.bytes.data(), img.w, img.h);
    EXPECT_EQ(before, img.bytes);
}

// A logo: opaque body, transparent background, a fringe spread over many
// alpha levels. The body dominates, so every fringe pixel at alpha <= 200
// outside the five chosen levels is cleared; fringe above 200 stays.
TEST(TransparentData, FringeClearedWhenFiveLevelsDominate)
{
    const int w = 100, h = 100;
    Rgba img(w, h, 0, 0, 0, 0);
    for (int i = 0; i < 5000; ++i)
        img.set(i, 200, 10, 10, 255);
    // Fringe: 30 pixels at each of levels 20..180 step 20, at 199, 200 and
    // 201 on either side of the clearing bound, and at 210..250 step 10.
    int i = 5000;
    std::vector<int> levels;
    for (int a = 20; a <= 180; a += 20)
        levels.push_back(a);
    for (int a : {199, 200, 201})
        levels.push_back(a);
    for (int a = 210; a <= 250; a += 10)
        levels.push_back(a);
    std::vector<int> fringeStart;
    for (int a : levels) {
        fringeStart.push_back(i);
        for (int k = 0; k < 30; ++k)
            img.set(i++, 100, 100, 100, (unsigned char)a);
    }
    // Background (alpha 0) pixels carry a colour to see whether they change.
    for (int j = i; j < w * h; ++j)
        img.set(j, 1, 2, 3, 0);

    processTransparentData(img.bytes.data(), w, h);

    // Level 20 leads first and is dropped when 255 takes the lead; 40, 60,
    // 80 and 100 fill slots 1..4, and later equal counts never replace them.
    for (size_t k = 0; k < levels.size(); ++k) {
        const int a = levels[k];
        const unsigned char *p = img.px(fringeStart[k]);
        const bool kept = a > 200 || a == 40 || a == 60 || a == 80 || a == 100;
        if (kept)
            EXPECT_EQ(p[3], a) << "level " << a;
        else
            EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0) << "level " << a;
    }
    EXPECT_EQ(img.px(0)[3], 255);
    // All five slots hold levels other than 0: transparent pixels are cleared too.
    const unsigned char *bg = img.px(w * h - 1);
    EXPECT_EQ(bg[0] | bg[1] | bg[2] | bg[3], 0);
}

TEST(TransparentData, SpreadTransparencyLeftAlone)
{
    // 200 semi-transparent levels with equal counts: five levels cover far
    // less than 80% of the visible pixels, so nothing changes.
    Rgba img(200, 10, 50, 60, 70, 0);
    for (int i = 0; i < 2000; ++i)
        img.px(i)[3] = (unsigned char)(1 + i % 200);
    const auto before = img.bytes;
    processTransparentData(img.bytes.data(), img.w, img.h);
    EXPECT_EQ(before, img.bytes);
}

TEST(TransparentData, LeaderDroppedAndTiesKeepTheirSlot)
{
    // Levels in ascending order: 10 (3 px) leads, then 100 (60 px) takes the
    // lead and 10 is dropped; 120, 140, 160, 170 (10 px each) fill slots
    // 1..4; 180 (10 px) ties every slot and gets none. 100 of 113 visible
    // pixels are covered (>= 80%), so levels 10 and 180 are cleared.
    Rgba img(113, 1, 9, 9, 9, 0);
    const int counts[][2] = {{10, 3}, {100, 60}, {120, 10}, {140, 10}, {160, 10}, {170, 10}, {180, 10}};
    int i = 0;
    for (const auto &c : counts)
        for (int k = 0; k < c[1]; ++k)
            img.px(i++)[3] = (unsigned char)c[0];
    processTransparentData(img.bytes.data(), img.w, img.h);
    i = 0;
    for (const auto &c : counts) {
        const bool cleared = c[0] == 10 || c[0] == 180;
        const unsigned char *p = img.px(i);
        EXPECT_EQ(p[3], cleared ? 0 : c[0]) << "level " << c[0];
        EXPECT_EQ(p[0], cleared ? 0 : 9) << "level " << c[0];
        i += c[1];
    }
}

// The test reads whole pixels a run at a time: a single translucent pixel
// is found wherever it lies, on either side of a run's end and at the last
// pixel, and colour bytes never count as alpha.
TEST(TranslucentPixels, OneTranslucentPixelIsFoundWhereverItLies)
{
    const int64_t count = 3 * 4096 + 17;
    std::vector<unsigned char> rgba(size_t(count) * 4, 0);  // black, alpha 0 below
    for (int64_t i = 0; i < count; ++i)
        rgba[size_t(i) * 4 + 3] = 255;
    EXPECT_FALSE(hasTranslucentPixels(rgba.data(), count)) << "black opaque pixels";
    for (const int64_t at : {int64_t(0), int64_t(4095), int64_t(4096), int64_t(2 * 4096 + 1),
                             count - 1}) {
        for (const unsigned char alpha : {0, 1, 254}) {
            rgba[size_t(at) * 4 + 3] = alpha;
            EXPECT_TRUE(hasTranslucentPixels(rgba.data(), count)) << at << ", " << int(alpha);
            EXPECT_EQ(hasTranslucentPixels(rgba.data(), at), false) << "before " << at;
            rgba[size_t(at) * 4 + 3] = 255;
        }
    }
    EXPECT_FALSE(hasTranslucentPixels(rgba.data(), 0));
    EXPECT_FALSE(hasTranslucentPixels(nullptr, count));
}

// A large image is scanned in shares of a megapixel on several threads: a
// single translucent pixel is found in any share, on either side of a
// share's end, at any thread count.
TEST(TranslucentPixels, LargeImagesAreScannedInSharesAtEveryThreadCount)
{
    constexpr int64_t kShare = int64_t(1) << 20;
    const int64_t count = 5 * kShare + 333;
    std::vector<unsigned char> rgba(size_t(count) * 4, 255);
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        setWorkerThreads(threads);
        EXPECT_FALSE(hasTranslucentPixels(rgba.data(), count));
        for (const int64_t at : {int64_t(0), kShare - 1, kShare, 3 * kShare + 5, count - 1}) {
            rgba[size_t(at) * 4 + 3] = 200;
            EXPECT_TRUE(hasTranslucentPixels(rgba.data(), count)) << at;
            rgba[size_t(at) * 4 + 3] = 255;
        }
        setWorkerThreads(0);
    }
}

}  // namespace

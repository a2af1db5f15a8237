// SPDX-License-Identifier: GPL-3.0-or-later
// The off-thread shrinker: the bitmap it hands over is the picture a
// bilinear wxImage::Scale gives, and of a burst of requests only the last
// one becomes a bitmap.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include <wx/bitmap.h>
#include <wx/image.h>

#include "app/views/ImageShrinker.h"

namespace {

wxImage seededImage(int width, int height, unsigned seed)
{
    wxImage image(width, height);
    std::mt19937 rng(seed);
    unsigned char *rgb = image.GetData();
    for (int i = 0; i < width * height * 3; ++i)
        rgb[i] = static_cast<unsigned char>(rng());
    return image;
}

// Steps the shrinker until it has no work; false after a generous bound.
bool finish(ImageShrinker &shrinker, int *readySteps)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (shrinker.busy()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (shrinker.step(0.0))
            ++*readySteps;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int differingPixels(const wxImage &got, const wxImage &want)
{
    if (got.GetSize() != want.GetSize())
        return -1;
    int n = 0;
    for (int y = 0; y < want.GetHeight(); ++y)
        for (int x = 0; x < want.GetWidth(); ++x)
            n += got.GetRed(x, y) != want.GetRed(x, y) ||
                 got.GetGreen(x, y) != want.GetGreen(x, y) ||
                 got.GetBlue(x, y) != want.GetBlue(x, y);
    return n;
}

}  // namespace

TEST(ImageShrinker, BitmapIsTheBilinearScaleOfTheSource)
{
    const wxImage source = seededImage(900, 700, 3);
    ImageShrinker shrinker;
    shrinker.request(source, 310, 241);
    EXPECT_TRUE(shrinker.busy());
    EXPECT_FALSE(shrinker.bitmap().IsOk());
    int ready = 0;
    ASSERT_TRUE(finish(shrinker, &ready));
    EXPECT_EQ(ready, 1);
    ASSERT_TRUE(shrinker.holds(source, 310, 241));
    EXPECT_FALSE(shrinker.holds(source, 310, 240));
    EXPECT_EQ(differingPixels(shrinker.bitmap().ConvertToImage(),
                              source.Scale(310, 241, wxIMAGE_QUALITY_BILINEAR)),
              0);

    // The same request again is already done.
    shrinker.request(source, 310, 241);
    EXPECT_FALSE(shrinker.busy());
}

TEST(ImageShrinker, OnlyTheLastOfABurstBecomesABitmap)
{
    const wxImage first = seededImage(1200, 800, 1);
    const wxImage second = seededImage(1200, 800, 2);
    ImageShrinker shrinker;
    shrinker.request(first, 300, 200);
    shrinker.request(second, 300, 200);
    shrinker.request(second, 150, 100);
    int ready = 0;
    ASSERT_TRUE(finish(shrinker, &ready));
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(shrinker.holds(second, 150, 100));
    EXPECT_FALSE(shrinker.holds(first, 300, 200));
    EXPECT_EQ(differingPixels(shrinker.bitmap().ConvertToImage(),
                              second.Scale(150, 100, wxIMAGE_QUALITY_BILINEAR)),
              0);

    // A newer request keeps the older bitmap until its own is ready.
    shrinker.request(first, 150, 100);
    EXPECT_TRUE(shrinker.holds(second, 150, 100));
    ASSERT_TRUE(finish(shrinker, &ready));
    EXPECT_TRUE(shrinker.holds(first, 150, 100));

    shrinker.clear();
    EXPECT_FALSE(shrinker.bitmap().IsOk());
    EXPECT_FALSE(shrinker.busy());
}

// The caller may drop its image while the worker still reads it: the
// shrinker's reference keeps the pixels alive.
TEST(ImageShrinker, SourceDroppedByTheCallerStaysReadable)
{
    ImageShrinker shrinker;
    wxImage want;
    {
        wxImage source = seededImage(1000, 1000, 9);
        want = source.Scale(200, 200, wxIMAGE_QUALITY_BILINEAR);
        shrinker.request(source, 200, 200);
    }
    int ready = 0;
    ASSERT_TRUE(finish(shrinker, &ready));
    EXPECT_EQ(differingPixels(shrinker.bitmap().ConvertToImage(), want), 0);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// A bitmap built a band at a time matches the image it came from, alpha
// included (or left out for an opaque image), however the work is split.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include <wx/bitmap.h>
#include <wx/image.h>

#include "app/views/BitmapBuilder.h"

namespace {

wxImage seededImage(int width, int height, bool withAlpha, unsigned seed)
{
    wxImage image(width, height);
    std::mt19937 rng(seed);
    unsigned char *rgb = image.GetData();
    for (int i = 0; i < width * height * 3; ++i)
        rgb[i] = static_cast<unsigned char>(rng());
    if (withAlpha) {
        image.InitAlpha();
        unsigned char *alpha = image.GetAlpha();
        for (int i = 0; i < width * height; ++i)
            alpha[i] = i % 3 == 0 ? 255 : static_cast<unsigned char>(rng());
    }
    return image;
}

// Colour of fully transparent pixels carries no meaning; elsewhere the
// stored colour may differ by rounding where the toolkit keeps it
// premultiplied.
void expectSamePixels(const wxImage &got, const wxImage &want)
{
    ASSERT_EQ(got.GetSize(), want.GetSize());
    // An opaque image gives an opaque bitmap.
    ASSERT_EQ(got.HasAlpha(), want.HasAlpha());
    int mismatches = 0;
    for (int y = 0; y < want.GetHeight(); ++y) {
        for (int x = 0; x < want.GetWidth(); ++x) {
            const int a = want.HasAlpha() ? want.GetAlpha(x, y) : 255;
            if (got.HasAlpha() && got.GetAlpha(x, y) != a) {
                ++mismatches;
                continue;
            }
            if (a == 0)
                continue;
            const int tolerance = a == 255 ? 0 : 255 / a + 1;
            if (std::abs(got.GetRed(x, y) - want.GetRed(x, y)) > tolerance ||
                std::abs(got.GetGreen(x, y) - want.GetGreen(x, y)) > tolerance ||
                std::abs(got.GetBlue(x, y) - want.GetBlue(x, y)) > tolerance)
                ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace

TEST(BitmapBuilder, BandsAddUpToTheImage)
{
    for (bool withAlpha : {true, false}) {
        SCOPED_TRACE(withAlpha ? "alpha" : "opaque");
        const wxImage image = seededImage(77, 101, withAlpha, 5);
        BitmapBuilder builder;
        builder.start(image);
        EXPECT_TRUE(builder.busy());
        int steps = 1;
        // A zero budget converts one band of rows per step.
        while (!builder.step(0.0))
            ++steps;
        EXPECT_EQ(steps, 4);  // 101 rows in bands of 32
        EXPECT_FALSE(builder.busy());
        expectSamePixels(builder.bitmap().ConvertToImage(), image);
    }
}

TEST(BitmapBuilder, ANewImageRestartsTheWork)
{
    const wxImage first = seededImage(40, 90, true, 1);
    const wxImage second = seededImage(30, 20, true, 2);
    BitmapBuilder builder;
    builder.start(first);
    EXPECT_FALSE(builder.step(0.0));
    builder.start(second);
    EXPECT_TRUE(builder.step(1000.0));
    EXPECT_EQ(builder.image().GetSize(), wxSize(30, 20));
    expectSamePixels(builder.bitmap().ConvertToImage(), second);

    builder.start(wxImage());
    EXPECT_FALSE(builder.busy());
    EXPECT_TRUE(builder.step(1.0));
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Conversions between wxImage and TraceImage.
#include "imageio/ImageProcessHelper.h"

#include <wx/image.h>
#include <wx/init.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// The toolkit is started once for the whole suite, so the tests share it and each makes its own
// images.
class ImageHelperTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wxInitialize(); }
    static void TearDownTestSuite() { wxUninitialize(); }
};

// The same seed gives the same bytes on every run. Colour is drawn before alpha, so size and seed
// alone fix the colours, with or without alpha.
wxImage randomImage(int w, int h, bool withAlpha, unsigned seed)
{
    wxImage img(w, h);
    std::mt19937 rng(seed);
    unsigned char *rgb = img.GetData();
    for (int i = 0; i < w * h * 3; ++i)
        rgb[i] = (unsigned char)rng();
    if (withAlpha) {
        img.InitAlpha();
        for (int i = 0; i < w * h; ++i)
            img.GetAlpha()[i] = (unsigned char)rng();
    }
    return img;
}

TEST_F(ImageHelperTest, NoAlphaBecomesOpaque)
{
    wxImage img = randomImage(5, 3, false, 1);
    TraceImage t = ConvertWxImageToTraceImage(img);
    ASSERT_NE(t.pImage, nullptr);
    EXPECT_EQ(t.width, 5);
    EXPECT_EQ(t.height, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            // Four bytes a pixel, rows top down without padding: pixel (2, 1) starts at (1 * 5 +
            // 2) * 4 = 28.
            const unsigned char *p = t.pImage + (y * 5 + x) * 4;
            EXPECT_EQ(p[0], img.GetRed(x, y));
            EXPECT_EQ(p[1], img.GetGreen(x, y));
            EXPECT_EQ(p[2], img.GetBlue(x, y));
            EXPECT_EQ(p[3], 255);
        }
    // The caller owns the converted pixels and frees them as an array.
    delete[] t.pImage;
}

TEST_F(ImageHelperTest, InvalidImageGivesNoImage)
{
    TraceImage t = ConvertWxImageToTraceImage(wxImage());
    EXPECT_EQ(t.pImage, nullptr);
    EXPECT_EQ(t.width, 0);
    EXPECT_EQ(t.height, 0);
}

// GIF and XPM transparency arrives as a mask colour: it must become alpha 0
// rather than an opaque layer of the mask colour.
TEST_F(ImageHelperTest, MaskColourBecomesTransparent)
{
    wxImage img(4, 2);
    unsigned char *rgb = img.GetData();
    // Odd pixels get the mask colour; in rows of four that is columns 1 and 3.
    for (int i = 0; i < 8; ++i) {
        rgb[i * 3] = i % 2 ? 255 : 10;
        rgb[i * 3 + 1] = i % 2 ? 0 : 20;
        rgb[i * 3 + 2] = i % 2 ? 255 : 30;
    }
    img.SetMaskColour(255, 0, 255);
    // With no alpha channel in the source, the zeros below can come only from the mask.
    ASSERT_FALSE(img.HasAlpha());
    TraceImage t = ConvertWxImageToTraceImage(img);
    ASSERT_NE(t.pImage, nullptr);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(t.pImage[i * 4 + 3], i % 2 ? 0 : 255) << i;
    delete[] t.pImage;
}

TEST_F(ImageHelperTest, RoundTripKeepsEveryByte)
{
    for (bool alpha : {true, false}) {
        wxImage img = randomImage(17, 9, alpha, 7);
        TraceImage t = ConvertWxImageToTraceImage(img);
        // The way back leaves t's pixels in place: they are compared and freed below.
        std::unique_ptr<wxImage> back(ConvertTraceImageToWxImage(t));
        ASSERT_TRUE(back->IsOk());
        ASSERT_TRUE(back->HasAlpha());
        // Records are compared, not images, because a source without alpha comes back with an
        // opaque channel.
        TraceImage again = ConvertWxImageToTraceImage(*back);
        ASSERT_EQ(again.width, 17);
        ASSERT_EQ(again.height, 9);
        EXPECT_EQ(0, memcmp(t.pImage, again.pImage, 17 * 9 * 4)) << "alpha " << alpha;
        delete[] t.pImage;
        delete[] again.pImage;
    }
}

}  // namespace

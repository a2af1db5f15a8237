// SPDX-License-Identifier: GPL-3.0-or-later
// Zoom and placement maths of the view panels, without a window.
#include <gtest/gtest.h>

#include "app/views/ZoomInfo.h"

namespace {

struct FitCase {
    const char *name;
    int32_t bmpW, bmpH, boxW, boxH;
    double ratio;
    ZoomPlacement placed;  // at the fit ratio, no pan
};

class ZoomFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(ZoomFit, RatioAndPlacement)
{
    const FitCase &c = GetParam();
    CZoomInfo zoom;
    zoom.ratio = zoomFitRatio(c.bmpW, c.bmpH, c.boxW, c.boxH);
    EXPECT_NEAR(zoom.ratio, c.ratio, 1e-6);
    const ZoomPlacement p = zoomPlaceBitmap(c.bmpW, c.bmpH, c.boxW, c.boxH, zoom);
    EXPECT_EQ(p.x, c.placed.x);
    EXPECT_EQ(p.y, c.placed.y);
    EXPECT_EQ(p.w, c.placed.w);
    EXPECT_EQ(p.h, c.placed.h);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZoomFit,
    ::testing::Values(
        // Width-limited: the bitmap spans the width, centred vertically.
        FitCase{"wide", 1000, 500, 400, 400, 0.4, {0, 100, 400, 200}},
        // Height-limited.
        FitCase{"tall", 500, 1000, 400, 400, 0.4, {100, 0, 200, 400}},
        // Same aspect as the box: height rule, fills it exactly.
        FitCase{"square", 800, 800, 400, 400, 0.5, {0, 0, 400, 400}},
        // A small bitmap is enlarged to fit.
        FitCase{"small", 100, 50, 400, 400, 4.0, {0, 100, 400, 200}},
        // No bitmap: 1:1 instead of a division by zero.
        FitCase{"no bitmap", 0, 0, 400, 400, 1.0, {200, 200, 0, 0}},
        // A line of pixels fits at 3 %, not 0 %; one pixel at 2000 %.
        FitCase{"one row", 65536, 1, 400, 400, 0.03, {-783, 200, 1966, 0}},
        FitCase{"one pixel", 1, 1, 400, 400, 20.0, {190, 190, 20, 20}}),
    [](const ::testing::TestParamInfo<FitCase> &i) {
        std::string n = i.param.name;
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(ZoomFitRatio, ProductsBeyond32BitsPickTheRightSide)
{
    // 50000 * 40000 fits an int, 55000 * 40000 does not; wrapped, the
    // comparison would flip and pick the height rule (0.8).
    EXPECT_NEAR(zoomFitRatio(55000, 50000, 40000, 40000), 40000.0 / 55000.0, 1e-6);
}

TEST(ZoomPlacement, OffsetsShiftAfterIntegerCentring)
{
    // (cw - dw) / 2 is halved as an integer before the pan is added, then
    // the sum is truncated: (401 - 200) / 2 = 100, + 10.7 = 110.7 -> 110.
    CZoomInfo zoom{0.4, 10.7, -3.2};
    const ZoomPlacement p = zoomPlaceBitmap(500, 250, 401, 301, zoom);
    EXPECT_EQ(p.w, 200);
    EXPECT_EQ(p.h, 100);
    EXPECT_EQ(p.x, 110);
    EXPECT_EQ(p.y, 96);  // (301 - 100) / 2 = 100, - 3.2 = 96.8 -> 96
}

TEST(ZoomWheel, TowardUserZoomsInAndScalesOffsets)
{
    CZoomInfo zoom{1.0, 10.0, 0.0};
    zoomWheel(zoom, -120);
    zoomWheel(zoom, -120);
    EXPECT_NEAR(zoom.ratio, 1.44, 1e-12);
    EXPECT_NEAR(zoom.offsetX, 14.4, 1e-12);
    EXPECT_DOUBLE_EQ(zoom.offsetY, 0.0);
}

TEST(ZoomWheel, AwayFromUserZoomsOutAndScalesOffsets)
{
    CZoomInfo zoom{1.44, 14.4, -7.2};
    zoomWheel(zoom, 120);
    EXPECT_NEAR(zoom.ratio, 1.2, 1e-12);
    EXPECT_NEAR(zoom.offsetX, 12.0, 1e-12);
    EXPECT_NEAR(zoom.offsetY, -6.0, 1e-12);
    // A zero rotation counts as "away".
    zoomWheel(zoom, 0);
    EXPECT_NEAR(zoom.ratio, 1.0, 1e-12);
}

TEST(ZoomSteps, ButtonsChangeRatioOnlyAndHaveNoLimit)
{
    CZoomInfo zoom{1.0, 30.0, -10.0};
    zoomStepIn(zoom);
    EXPECT_NEAR(zoom.ratio, 1.2, 1e-12);
    EXPECT_DOUBLE_EQ(zoom.offsetX, 30.0);
    EXPECT_DOUBLE_EQ(zoom.offsetY, -10.0);
    zoomStepOut(zoom);
    zoomStepOut(zoom);
    EXPECT_NEAR(zoom.ratio, 1.0 / 1.2, 1e-12);
    EXPECT_DOUBLE_EQ(zoom.offsetX, 30.0);

    // No clamping: far past the slider's 3 % .. 2000 %.
    for (int i = 0; i < 30; ++i)
        zoomStepIn(zoom);
    EXPECT_GT(zoom.ratio, 20.0);
}

TEST(ZoomDrag, OffsetsFollowTheMouseFromTheStart)
{
    CZoomInfo zoom{2.0, 0.0, 0.0};
    zoomDrag(zoom, 0.0, 0.0, 100, 100, 130, 90);
    EXPECT_DOUBLE_EQ(zoom.offsetX, 30.0);
    EXPECT_DOUBLE_EQ(zoom.offsetY, -10.0);
    // Later moves are measured from the drag's start, not the last move.
    zoomDrag(zoom, 5.0, 7.0, 100, 100, 90, 100);
    EXPECT_DOUBLE_EQ(zoom.offsetX, -5.0);
    EXPECT_DOUBLE_EQ(zoom.offsetY, 7.0);
    EXPECT_DOUBLE_EQ(zoom.ratio, 2.0);
}

TEST(ZoomVectorOrigin, MatchesRasterPlacement)
{
    // The vector picture lands where the raster bitmap of the same size
    // does, so the Result page lines up with the PreProcess page.
    const CZoomInfo zooms[] = {{0.4, 0, 0}, {1.44, 14.4, -3.0}, {2.0, -30.0, 12.5}};
    for (const CZoomInfo &zoom : zooms) {
        double ox = 0, oy = 0;
        zoomVectorOrigin(1000, 500, 400, 300, zoom, &ox, &oy);
        const ZoomPlacement p = zoomPlaceBitmap(1000, 500, 400, 300, zoom);
        EXPECT_EQ(int32_t(ox), p.x) << zoom.ratio;
        EXPECT_EQ(int32_t(oy), p.y) << zoom.ratio;
    }
    double ox = 0, oy = 0;
    zoomVectorOrigin(100, 50, 300, 200, CZoomInfo{2.0, 5.0, -3.0}, &ox, &oy);
    EXPECT_DOUBLE_EQ(ox, 55.0);  // (300 - 200) / 2 + 5
    EXPECT_DOUBLE_EQ(oy, 47.0);  // (200 - 100) / 2 - 3
}

}  // namespace

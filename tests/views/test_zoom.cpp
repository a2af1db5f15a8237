// SPDX-License-Identifier: GPL-3.0-or-later
// Zoom and placement maths of the view panels, without a window.
#include <gtest/gtest.h>

#include "app/views/ZoomInfo.h"

#include <climits>
#include <cmath>
#include <limits>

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

TEST(ZoomSteps, ButtonsChangeRatioOnly)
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

    // Past the slider's 3 % .. 2000 %: the read-out shows what the slider
    // cannot.
    for (int i = 0; i < 20; ++i)
        zoomStepIn(zoom);
    EXPECT_GT(zoom.ratio, 20.0);
    EXPECT_LT(zoom.ratio, kZoomRatioMax);
}

// Buttons (and the keys, which press them) and the wheel stop at 1 % and
// 6400 %, however often they are pressed, and come back from either end in
// the same number of steps as from anywhere else.
TEST(ZoomSteps, ButtonsAndWheelStopAtTheEnds)
{
    struct Way {
        const char *name;
        void (*in)(CZoomInfo &);
        void (*out)(CZoomInfo &);
    };
    const Way ways[] = {
        {"buttons", zoomStepIn, zoomStepOut},
        {"wheel", [](CZoomInfo &z) { zoomWheel(z, -120); }, [](CZoomInfo &z) { zoomWheel(z, 120); }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        CZoomInfo zoom{1.0, 0.0, 0.0};
        for (int i = 0; i < 200; ++i)
            way.in(zoom);
        EXPECT_EQ(zoom.ratio, kZoomRatioMax);
        way.out(zoom);
        EXPECT_NEAR(zoom.ratio, kZoomRatioMax / kZoomStep, 1e-12);
        for (int i = 0; i < 5000; ++i)
            way.out(zoom);
        EXPECT_EQ(zoom.ratio, kZoomRatioMin);
        // Zooming in again works from the bottom: 1 % * 1.2^26 is 1.14.
        for (int i = 0; i < 26; ++i)
            way.in(zoom);
        EXPECT_NEAR(zoom.ratio, kZoomRatioMin * std::pow(kZoomStep, 26), 1e-9);
    }
}

TEST(ZoomWheel, OffsetsScaleOnlyAsFarAsTheRatioDid)
{
    // 60 -> 64 (not 72): the pan grows by 64 / 60, then stays at the end,
    // so the point under the centre does not run off.
    CZoomInfo zoom{60.0, 30.0, -6.0};
    zoomWheel(zoom, -120);
    EXPECT_EQ(zoom.ratio, kZoomRatioMax);
    EXPECT_NEAR(zoom.offsetX, 32.0, 1e-9);
    EXPECT_NEAR(zoom.offsetY, -6.4, 1e-9);
    for (int i = 0; i < 10; ++i)
        zoomWheel(zoom, -120);
    EXPECT_NEAR(zoom.offsetX, 32.0, 1e-9);
    // And at the bottom end, toward it.
    zoom = {0.011, 110.0, 0.0};
    zoomWheel(zoom, 120);
    EXPECT_EQ(zoom.ratio, kZoomRatioMin);
    EXPECT_NEAR(zoom.offsetX, 100.0, 1e-9);
    zoomWheel(zoom, 120);
    EXPECT_NEAR(zoom.offsetX, 100.0, 1e-9);
}

TEST(ZoomRatio, ClampAndReadout)
{
    struct Case {
        double ratio;
        double clamped;
        int percent;  // of the ratio as given
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {1.0, 1.0, 100},
        {0.29, 0.29, 28},  // 28.999999999999996: truncated, as always shown
        {0.01, 0.01, 1},
        {64.0, 64.0, 6400},
        {0.004, 0.01, 0},
        {2e-323, 0.01, 0},
        {100.0, 64.0, 10000},
        {2.2e7, 64.0, INT_MAX},   // 100 times it leaves int
        {1e300, 64.0, INT_MAX},
        {-1e300, 0.01, INT_MIN},
        {inf, 64.0, INT_MAX},
        {-inf, 0.01, INT_MIN},
        {nan, 1.0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ratio);
        EXPECT_EQ(zoomClampRatio(c.ratio), c.clamped);
        EXPECT_EQ(zoomPercent(c.ratio), c.percent);
    }
}

// Placement at the extremes of ratio and size, far beyond what the zoom
// allows: every field saturates instead of wrapping, the drawn size grows
// with the ratio, and the vector origin agrees with the raster placement.
TEST(ZoomPlacement, ExtremeRatiosAndWidthsSaturate)
{
    const double ratios[] = {1e-6, 1e-4, 0.01, 0.3, 1.0, 64.0, 1e3, 1e5, 1e7, 1e8, 1e10};
    const int32_t widths[] = {1, 256, 65536};
    const double pans[] = {0.0, -37.5, 1e12, -1e12};
    for (const int32_t w : widths) {
        for (const double pan : pans) {
            int32_t lastW = 0;
            for (const double r : ratios) {
                SCOPED_TRACE(::testing::Message() << "width " << w << " ratio " << r << " pan " << pan);
                const CZoomInfo zoom{r, pan, -pan};
                const ZoomPlacement p = zoomPlaceBitmap(w, w / 2 + 1, 1600, 1200, zoom);
                const double exactW = std::trunc(w * r);
                EXPECT_EQ(p.w, exactW < kZoomPlaceLimit ? int32_t(exactW) : kZoomPlaceLimit);
                EXPECT_GE(p.w, lastW);
                lastW = p.w;
                for (const int32_t v : {p.x, p.y, p.w, p.h}) {
                    EXPECT_LE(v, kZoomPlaceLimit);
                    EXPECT_GE(v, -kZoomPlaceLimit);
                }
                if (pan == 0.0) {  // centred: the middle of the picture is the panel's
                    EXPECT_NEAR(p.x + p.w / 2.0, 800.0, 1.0);
                } else if (pan >= 1e12) {
                    EXPECT_EQ(p.x, kZoomPlaceLimit);
                    EXPECT_EQ(p.y, -kZoomPlaceLimit);
                } else if (pan <= -1e12) {
                    EXPECT_EQ(p.x, -kZoomPlaceLimit);
                    EXPECT_EQ(p.y, kZoomPlaceLimit);
                }

                double ox = 0, oy = 0;
                zoomVectorOrigin(w, w / 2 + 1, 1600, 1200, zoom, &ox, &oy);
                ASSERT_TRUE(std::isfinite(ox) && std::isfinite(oy));
                if (std::fabs(ox) < kZoomPlaceLimit) {
                    EXPECT_EQ(int32_t(ox), p.x);
                }
                if (std::fabs(oy) < kZoomPlaceLimit) {
                    EXPECT_EQ(int32_t(oy), p.y);
                }
            }
        }
    }
}

// A NaN in the zoom (a ratio from a division by zero, say) places nothing
// outside the panel's reach.
TEST(ZoomPlacement, NotANumberCountsAsNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ZoomPlacement p = zoomPlaceBitmap(256, 256, 400, 400, CZoomInfo{nan, nan, 0.0});
    EXPECT_EQ(p.w, 0);
    EXPECT_EQ(p.x, 200);
    EXPECT_EQ(p.y, 200);
    double ox = 1, oy = 1;
    zoomVectorOrigin(256, 256, 400, 400, CZoomInfo{1.0, nan, nan}, &ox, &oy);
    EXPECT_EQ(ox, 72.0);
    EXPECT_EQ(oy, 72.0);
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

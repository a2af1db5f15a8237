// SPDX-License-Identifier: GPL-3.0-or-later
// Zoom and pan shared by the three view pages, and the placement maths the
// panels use. The maths is free of window code so it can be checked alone.
#pragma once

#include <cstdint>

// One instance lives in the main window; every view panel keeps a pointer.
// GUI thread only. Starts at 1:1, centred.
struct CZoomInfo {
    double ratio = 1.0;    // 1.0 shows one bitmap pixel per screen pixel
    double offsetX = 0.0;  // pan in screen pixels, added to the centred place
    double offsetY = 0.0;
};

// Factor of one zoom step (buttons and wheel).
constexpr double kZoomStep = 1.2;
// The zoom ratios the slider offers, 3 % to 2000 %; fitting stays within.
constexpr float kZoomMin = 0.03f, kZoomMax = 20.0f;
// The zoom the views allow, 1 % to 6400 %: steps, the wheel and ZoomTo stop
// at these ends. At the top a picture 65 536 pixels wide spans 2^22 screen
// pixels, still within what cairo can place.
constexpr double kZoomRatioMin = 0.01, kZoomRatioMax = 64.0;
// Placement coordinates and sizes saturate at this magnitude, whatever the
// ratio and pan, so that the sum of two (a right edge, a visible span) still
// fits an int32_t.
constexpr int32_t kZoomPlaceLimit = int32_t(1) << 29;

// ratio held within kZoomRatioMin to kZoomRatioMax; a NaN gives 1.0.
double zoomClampRatio(double ratio);

// The read-out's whole percentage of ratio: 100 * ratio truncated, held
// within int's range (a NaN reads 0).
int zoomPercent(double ratio);

// Screen rectangle of a bitmap drawn at the current zoom.
struct ZoomPlacement {
    int32_t x = 0, y = 0;  // top-left corner in the panel
    int32_t w = 0, h = 0;  // drawn size
};

// Largest ratio at which a bmpW x bmpH bitmap fits a boxW x boxH box,
// kept within kZoomMin to kZoomMax. Without a bitmap (either size 0) the
// ratio is 1.0.
float zoomFitRatio(int32_t bmpW, int32_t bmpH, int32_t boxW, int32_t boxH);

// Where a raster bitmap lands: the drawn size truncated, centred with
// integer halving, then shifted by the pan offsets and truncated. Every
// field saturates at +-kZoomPlaceLimit (a NaN ratio or offset counts as 0),
// so no ratio or pan overflows it.
ZoomPlacement zoomPlaceBitmap(int32_t bmpW, int32_t bmpH, int32_t clientW, int32_t clientH,
                              const CZoomInfo &zoom);

// Screen position of image point (0, 0) for the vector picture; a point
// (x, y) of a curve is drawn at (originX + x * ratio, originY + y * ratio).
// Centred on the same saturated drawn size as zoomPlaceBitmap, in double.
void zoomVectorOrigin(int32_t imageW, int32_t imageH, int32_t targetW, int32_t targetH,
                      const CZoomInfo &zoom, double *originX, double *originY);

// Button steps: the ratio changes by kZoomStep within the allowed zoom
// (the last step stops at the end), the offsets stay.
void zoomStepIn(CZoomInfo &zoom);
void zoomStepOut(CZoomInfo &zoom);

// Wheel step: a negative rotation (toward the user) zooms in. Ratio and
// offsets scale together so the picture stays centred where it was; at an
// end of the allowed zoom neither changes.
void zoomWheel(CZoomInfo &zoom, int rotation);

// Drag panning: offsets follow the mouse from where the drag began.
void zoomDrag(CZoomInfo &zoom, double startOffsetX, double startOffsetY, int32_t startX,
              int32_t startY, int32_t mouseX, int32_t mouseY);

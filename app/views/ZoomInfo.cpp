// SPDX-License-Identifier: GPL-3.0-or-later
// Zoom and placement maths of the view panels; see ZoomInfo.h.
#include "app/views/ZoomInfo.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// v truncated toward zero and held within +-kZoomPlaceLimit; NaN is 0.
// The comparisons come before the conversion: converting a double beyond
// int's range is undefined.
int32_t placeSaturated(double v)
{
    if (std::isnan(v))
        return 0;
    if (v <= -double(kZoomPlaceLimit))
        return -kZoomPlaceLimit;
    if (v >= double(kZoomPlaceLimit))
        return kZoomPlaceLimit;
    return int32_t(v);
}

// An offset as placement adds it: a NaN pan counts as none.
double panOf(double offset) { return std::isnan(offset) ? 0.0 : offset; }

}  // namespace

double zoomClampRatio(double ratio)
{
    if (std::isnan(ratio))
        return 1.0;
    return std::min(kZoomRatioMax, std::max(kZoomRatioMin, ratio));
}

int zoomPercent(double ratio)
{
    const double percent = 100.0 * ratio;
    if (std::isnan(percent))
        return 0;
    if (percent <= double(INT_MIN))
        return INT_MIN;
    if (percent >= double(INT_MAX))
        return INT_MAX;
    return static_cast<int>(percent);
}

float zoomFitRatio(int32_t bmpW, int32_t bmpH, int32_t boxW, int32_t boxH)
{
    // No bitmap: nothing to fit, show 1:1 rather than divide by zero.
    if (bmpW <= 0 || bmpH <= 0)
        return 1.0f;
    // Products in 64 bits: a large bitmap in a large box overflows int.
    const float fit = int64_t(bmpH) * boxW < int64_t(bmpW) * boxH ? float(boxW) / float(bmpW)
                                                                    : float(boxH) / float(bmpH);
    // Within the zoom the slider offers: a line of pixels or a single one
    // would otherwise fit at 0 % or at hundreds of times.
    return std::min(kZoomMax, std::max(kZoomMin, fit));
}

ZoomPlacement zoomPlaceBitmap(int32_t bmpW, int32_t bmpH, int32_t clientW, int32_t clientH,
                              const CZoomInfo &zoom)
{
    ZoomPlacement p;
    p.w = placeSaturated(bmpW * zoom.ratio);
    p.h = placeSaturated(bmpH * zoom.ratio);
    // Halved in 64 bits: a client size minus a saturated size may leave int.
    p.x = placeSaturated(double((int64_t(clientW) - p.w) / 2) + panOf(zoom.offsetX));
    p.y = placeSaturated(double((int64_t(clientH) - p.h) / 2) + panOf(zoom.offsetY));
    return p;
}

void zoomVectorOrigin(int32_t imageW, int32_t imageH, int32_t targetW, int32_t targetH,
                      const CZoomInfo &zoom, double *originX, double *originY)
{
    const int64_t drawnW = placeSaturated(imageW * zoom.ratio);
    const int64_t drawnH = placeSaturated(imageH * zoom.ratio);
    *originX = double((targetW - drawnW) / 2) + panOf(zoom.offsetX);
    *originY = double((targetH - drawnH) / 2) + panOf(zoom.offsetY);
}

void zoomStepIn(CZoomInfo &zoom) { zoom.ratio = zoomClampRatio(zoom.ratio * kZoomStep); }

void zoomStepOut(CZoomInfo &zoom) { zoom.ratio = zoomClampRatio(zoom.ratio / kZoomStep); }

void zoomWheel(CZoomInfo &zoom, int rotation)
{
    const bool in = rotation < 0;
    const double before = zoomClampRatio(zoom.ratio);
    const double stepped = in ? before * kZoomStep : before / kZoomStep;
    zoom.ratio = zoomClampRatio(stepped);
    if (zoom.ratio == stepped) {
        zoom.offsetX = in ? zoom.offsetX * kZoomStep : zoom.offsetX / kZoomStep;
        zoom.offsetY = in ? zoom.offsetY * kZoomStep : zoom.offsetY / kZoomStep;
    } else {
        // The step stopped at an end: the offsets scale by what was left of
        // it, and not at all once there, so the picture stays put.
        zoom.offsetX *= zoom.ratio / before;
        zoom.offsetY *= zoom.ratio / before;
    }
}

void zoomDrag(CZoomInfo &zoom, double startOffsetX, double startOffsetY, int32_t startX,
              int32_t startY, int32_t mouseX, int32_t mouseY)
{
    zoom.offsetX = startOffsetX + (double(mouseX) - startX);
    zoom.offsetY = startOffsetY + (double(mouseY) - startY);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Zoom and placement maths of the view panels; see ZoomInfo.h.
#include "app/views/ZoomInfo.h"

#include <algorithm>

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
    p.w = int32_t(bmpW * zoom.ratio);
    p.h = int32_t(bmpH * zoom.ratio);
    p.x = int32_t((clientW - p.w) / 2 + zoom.offsetX);
    p.y = int32_t((clientH - p.h) / 2 + zoom.offsetY);
    return p;
}

void zoomVectorOrigin(int32_t imageW, int32_t imageH, int32_t targetW, int32_t targetH,
                      const CZoomInfo &zoom, double *originX, double *originY)
{
    *originX = (targetW - int32_t(imageW * zoom.ratio)) / 2 + zoom.offsetX;
    *originY = (targetH - int32_t(imageH * zoom.ratio)) / 2 + zoom.offsetY;
}

void zoomStepIn(CZoomInfo &zoom) { zoom.ratio *= kZoomStep; }

void zoomStepOut(CZoomInfo &zoom) { zoom.ratio /= kZoomStep; }

void zoomWheel(CZoomInfo &zoom, int rotation)
{
    if (rotation < 0) {
        zoom.ratio *= kZoomStep;
        zoom.offsetX *= kZoomStep;
        zoom.offsetY *= kZoomStep;
    } else {
        zoom.ratio /= kZoomStep;
        zoom.offsetX /= kZoomStep;
        zoom.offsetY /= kZoomStep;
    }
}

void zoomDrag(CZoomInfo &zoom, double startOffsetX, double startOffsetY, int32_t startX,
              int32_t startY, int32_t mouseX, int32_t mouseY)
{
    zoom.offsetX = startOffsetX + (mouseX - startX);
    zoom.offsetY = startOffsetY + (mouseY - startY);
}

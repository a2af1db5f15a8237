// SPDX-License-Identifier: GPL-3.0-or-later
#include "pipeline/proxy_run.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <new>

void proxySize(int32_t width, int32_t height, const ProxyLimits &limits, int32_t *proxyWidth,
               int32_t *proxyHeight)
{
    *proxyWidth = *proxyHeight = 0;
    if (width <= 0 || height <= 0 || limits.longestSide <= 0 ||
        int64_t(width) * height <= limits.minPixels)
        return;
    const double scale = double(limits.longestSide) / std::max(width, height);
    if (scale >= 1.0)
        return;
    *proxyWidth = std::max(1, int32_t(std::lround(width * scale)));
    *proxyHeight = std::max(1, int32_t(std::lround(height * scale)));
}

namespace {

// How far the copy's stacked layers reach under the layers over them, in
// pixels of the copy.
constexpr int32_t kCopyStackReach = 2;
// The bits per colour channel the copy's clustering sees: 32 levels, far
// finer than the steps between the colours of a palette.
constexpr int32_t kCopyClusterBits = 5;

bool alphaIsBinary(const cv::Mat &rgba, const CancelFlag *cancel)
{
    for (int y = 0; y < rgba.rows; y++) {
        const unsigned char *p = rgba.ptr<unsigned char>(y) + 3;
        for (int x = 0; x < rgba.cols; x++, p += 4)
            if (*p != 0 && *p != 255)
                return false;
        if ((y & 63) == 0 && isCancelled(cancel))
            return false;
    }
    return true;
}

}  // namespace

bool makeProxyRunImage(const RunImage &run, const ProxyLimits &limits, RunImage &proxy,
                       const CancelFlag *cancel)
{
    const TraceImage &image = run.image;
    int32_t w, h;
    proxySize(image.width, image.height, limits, &w, &h);
    if (image.pImage == nullptr || w == 0 || isCancelled(cancel))
        return false;
    const size_t bytes = size_t(w) * size_t(h) * 4;
    unsigned char *pixels = new (std::nothrow) unsigned char[bytes];
    unsigned char *preview = new (std::nothrow) unsigned char[bytes];
    if (pixels == nullptr || preview == nullptr) {
        delete[] pixels;
        delete[] preview;
        return false;
    }
    const cv::Mat src(image.height, image.width, CV_8UC4, image.pImage);
    cv::Mat dst(h, w, CV_8UC4, pixels);
    cv::resize(src, dst, dst.size(), 0.0, 0.0, cv::INTER_AREA);
    // Averaging makes every hard edge of a cut-out half transparent, which
    // the colour pipeline would trace as translucent levels of their own.
    if (alphaIsBinary(src, cancel)) {
        for (size_t i = 3; i < bytes; i += 4)
            pixels[i] = pixels[i] >= 128 ? 255 : 0;
    }
    if (isCancelled(cancel)) {
        delete[] pixels;
        delete[] preview;
        return false;
    }
    freeRunImage(proxy);
    proxy.image = TraceImage{pixels, w, h};
    proxy.preview = TraceImage{preview, w, h};
    return true;
}

TraceSettings proxySettings(const TraceSettings &settings, double scale)
{
    TraceSettings s = settings;
    // The smoothing keeps its radius, which also sets how different two
    // colours must be to keep their edge; its reach in pixels shrinks.
    s.pixelScale = float(double(settings.pixelScale) * scale);
    // Region sizes are areas. Below 5 nothing is removed (the segmentation
    // removes regions under minimum - 5 pixels), so only the part above it
    // scales.
    const double area = scale * scale;
    if (settings.segMinsize > 5.0f)
        s.segMinsize = float(5.0 + (double(settings.segMinsize) - 5.0) * area);
    // So is the speck area; the tracer's own 2 pixels stay, as the
    // segmentation's 5 do.
    const int32_t speck = TraceSettings().speckle;
    if (settings.speckle > speck)
        s.speckle = speck + int32_t(std::lround(double(settings.speckle - speck) * area));
    // The copy answers first, so it must answer fast at any colour count.
    // Its layers stack only a few pixels under each other, which hides the
    // seams between neighbours as well as stacking all the way does, at a
    // fraction of the outline when the colours are many; its clustering
    // sees fewer distinct colours and makes one attempt. A first look, not
    // the same palette.
    s.stackReach = kCopyStackReach;
    s.clusterBits = kCopyClusterBits;
    s.clusterAttempts = 1;
    return s;
}

namespace {

void scalePoint(TracePoint &p, double sx, double sy)
{
    p.x = float(p.x * sx);
    p.y = float(p.y * sy);
}

}  // namespace

void scaleResults(TraceResults &layers, double sx, double sy)
{
    const double pen = 0.5 * (sx + sy);
    for (TraceResult &layer : layers)
        for (TracePath &path : layer.paths) {
            path.strokeWidth = float(path.strokeWidth * pen);
            for (TraceCurve &c : path.curves) {
                scalePoint(c.p1, sx, sy);
                scalePoint(c.p2, sx, sy);
                scalePoint(c.p3, sx, sy);
            }
        }
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The reduced copy of a large image that a window traces first: a change
// shows its effect on the small copy within a fraction of a second, and the
// full-size run that follows replaces it. Nothing made from the copy is
// ever written to a file.
#pragma once

#include "pipeline/trace_pipeline.h"

#include <cstdint>

// Which images get a copy, and how large it is.
struct ProxyLimits {
    // The copy's longest side, in pixels.
    int32_t longestSide = 1100;
    // Images of more pixels than this are traced on a copy first: below it
    // a full run answers about as fast as the copy would.
    int64_t minPixels = 1440000;
};

// The size of the reduced copy of a width x height image, or 0 x 0 when
// the image is small enough to be traced as it is.
void proxySize(int32_t width, int32_t height, const ProxyLimits &limits, int32_t *proxyWidth,
               int32_t *proxyHeight);

// Makes proxy from run's working image: area-averaged down to proxySize,
// with a preview buffer of its own. An image whose alpha is only ever 0
// or 255 keeps it that way (edges are not made translucent by the
// averaging). False, proxy untouched, when run needs no copy, the
// buffers cannot be allocated or cancel is set.
bool makeProxyRunImage(const RunImage &run, const ProxyLimits &limits, RunImage &proxy,
                       const CancelFlag *cancel);

// settings for a copy scale times the size of the image: what is measured
// in pixels (the smoothing's reach, the smallest regions) scaled with it,
// the rest as it is.
TraceSettings proxySettings(const TraceSettings &settings, double scale);

// Moves a result traced on a copy into the image's coordinates: x times
// sx, y times sy, pen widths times their mean.
void scaleResults(TraceResults &layers, double sx, double sy);

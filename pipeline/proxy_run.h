// The reduced copy of a large image that a window traces first: a change
// shows its effect on the small copy within a fraction of a second, and the
// full-size run that follows replaces it. Nothing made from the copy is
// ever written to a file.
#pragma once

#include "pipeline/trace_pipeline.h"

#include <cstdint>

namespace proxy {
// The copy's longest side, in pixels.
inline constexpr int32_t kLongestSide = 1100;
// Images of more pixels than this are traced on a copy first: below it a
// full run answers about as fast as the copy would.
inline constexpr int64_t kMinPixels = 1440000;
}  // namespace proxy

// The size of image's reduced copy, or 0 x 0 when image is small enough
// to be traced as it is.
void proxySize(int32_t width, int32_t height, int32_t *proxyWidth, int32_t *proxyHeight);

// Makes proxy from run's working image: area-averaged down to proxySize,
// with a preview buffer of its own. An image whose alpha is only ever 0
// or 255 keeps it that way (edges are not made translucent by the
// averaging). False, proxy untouched, when run needs no copy, the
// buffers cannot be allocated or cancel is set.
bool makeProxyRunImage(const RunImage &run, RunImage &proxy, const CancelFlag *cancel);

// settings for a copy scale times the size of the image: what is measured
// in pixels (the smoothing's reach, the smallest regions) scaled with it,
// the rest as it is.
TraceSettings proxySettings(const TraceSettings &settings, double scale);

// Moves a result traced on a copy into the image's coordinates: x times
// sx, y times sy, pen widths times their mean.
void scaleResults(TraceResults &layers, double sx, double sy);

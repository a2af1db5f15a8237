// SPDX-License-Identifier: GPL-3.0-or-later
// The centre-line library through the bridge the line pipeline calls, on
// small two-colour or grey images the bytes draw: no crash, and every point
// it returns finite and inside the image.
//
// Byte 0: width, byte 1: height (1 to 96 each); byte 2: the smoothing (the
// corner threshold is 360 minus it; the slider's range is 150 to 300, the
// bytes go 0 to 355); byte 3 bit 0: one grey byte per pixel instead of one
// bit per pixel, bit 1: pen widths (the lines joined into strokes and each
// given its width, which must be finite, at least 1 and no wider than the
// image); then the pixels, row by row, missing ones white.
#include "vectorize/autotracelib.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Skeleton points are pixel centres, 0.5 to width - 0.5, and the fit's
// smoothing only averages them, so every end point lies within the image;
// the slack covers float rounding of y = height - y' at 96 pixels.
constexpr float kEdgeSlack = 1e-3f;
// A fitted cubic passes within the fit's error threshold (2 pixels, set by
// the bridge) of the points it fits, which lie half a pixel inside the
// border; control points need not lie near the curve at all, so they are
// only required to be finite.
constexpr float kCurveSlack = 2.0f + kEdgeSlack;

[[noreturn]] void fail(const char *what, int w, int h, size_t path, size_t curve, TracePoint p)
{
    fprintf(stderr, "%dx%d image, path %zu command %zu: %s (%g, %g)\n", w, h, path, curve, what,
            double(p.x), double(p.y));
    abort();
}

bool finite(TracePoint p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

bool inside(TracePoint p, int w, int h, float slack)
{
    return p.x >= -slack && p.y >= -slack && p.x <= float(w) + slack && p.y <= float(h) + slack;
}

TracePoint bezier(TracePoint a, TracePoint b, TracePoint c, TracePoint d, float t)
{
    const float s = 1.0f - t;
    const float ka = s * s * s, kb = 3 * s * s * t, kc = 3 * s * t * t, kd = t * t * t;
    return TracePoint{ka * a.x + kb * b.x + kc * c.x + kd * d.x,
                      ka * a.y + kb * b.y + kc * c.y + kd * d.y};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const int w = 1 + data[0] % 96, h = 1 + data[1] % 96;
    const float smoothing = float(data[2]) * 355.0f / 255.0f;
    const bool grey = (data[3] & 1) != 0;
    const bool penWidths = (data[3] & 2) != 0;
    const uint8_t *px = data + 4;
    const size_t n = size - 4;

    std::vector<unsigned char> rgba(size_t(w) * size_t(h) * 4, 255);
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        unsigned char v = 255;
        if (grey && i < n)
            v = px[i];
        else if (!grey && i / 8 < n)
            v = ((px[i / 8] >> (7 - i % 8)) & 1) ? 0 : 255;
        rgba[i * 4 + 0] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = v;
    }
    TraceImage image{rgba.data(), w, h};
    std::vector<unsigned char> preview(rgba.size());
    TraceResult result;
    CancelFlag cancel(false);
    std::string why;
    const int rc = imageToPath_autotrace(image, result, cancel, preview.data(), smoothing, penWidths,
                                         StepProgress(), &why);
    if (rc == kCentrelineFailed) {
        // A small image never runs the library out of memory.
        fprintf(stderr, "the library gave up: %s\n", why.c_str());
        abort();
    }
    if (rc != 0) {
        fprintf(stderr, "the bridge reported a cancel that never happened\n");
        abort();
    }

    for (size_t i = 0; i < result.paths.size(); ++i) {
        const std::vector<TraceCurve> &curves = result.paths[i].curves;
        if (curves.empty() || curves[0].type != CURVE_MOVETO)
            fail("path does not open with a move", w, h, i, 0, TracePoint{});
        const float width = result.paths[i].strokeWidth;
        if (penWidths ? !(width >= 1.0f && width <= float(w + h)) : width != 0.0f)
            fail("stroke width out of range", w, h, i, 0, TracePoint{width, 0.0f});
        TracePoint pen = curves[0].p1;
        for (size_t j = 0; j < curves.size(); ++j) {
            const TraceCurve &c = curves[j];
            const TracePoint end = c.type == CURVE_CUBIC ? c.p3 : c.p1;
            for (TracePoint p : {c.p1, c.p2, c.p3})
                if (!finite(p))
                    fail("point not finite", w, h, i, j, p);
            if (!inside(end, w, h, kEdgeSlack))
                fail("end point outside the image", w, h, i, j, end);
            if (c.type == CURVE_CUBIC)
                for (int k = 1; k < 8; ++k) {
                    const TracePoint q = bezier(pen, c.p1, c.p2, c.p3, float(k) / 8.0f);
                    if (!inside(q, w, h, kCurveSlack))
                        fail("curve strays outside the image", w, h, i, j, q);
                }
            pen = end;
        }
    }
    return 0;
}

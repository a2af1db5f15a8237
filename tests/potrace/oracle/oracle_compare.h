// SPDX-License-Identifier: GPL-3.0-or-later
// The comparison of our outline tracer with libpotrace that the oracle tests
// and the tracer's fuzz target share: with libpotrace's corners forced at
// every vertex (alphamax 0, no curve optimisation) its corner points are our
// adjusted polygon vertices, and both give the same paths in the same order,
// with the same sign and area.
#pragma once

#include "potrace_oracle.h"
#include "vectorize/potrace/potracelib.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oracle {

struct BitmapDeleter {
    void operator()(Bitmap *bm) const { bitmapFree(bm); }
};
using BitmapPtr = std::unique_ptr<Bitmap, BitmapDeleter>;

// Options under which libpotrace's corner points are our polygon vertices.
inline Options cornersOnly()
{
    Options options;  // turdsize 2, as our speck area
    options.alphamax = 0.0;
    options.opticurve = 0;
    return options;
}

// The first difference between our path list (holes already reversed, as
// potrace_trace leaves them) and libpotrace's corner-only trace, in words;
// empty when they agree, vertices within tolerance.
inline std::string firstCornerDifference(const qm::path *plist, const std::vector<Path> &expected,
                                         double tolerance = 1e-9)
{
    size_t index = 0;
    for (const qm::path *p = plist; p != nullptr; p = p->next, ++index) {
        const std::string at = "path " + std::to_string(index) + ": ";
        if (index >= expected.size())
            return at + "more paths than libpotrace (" + std::to_string(expected.size()) + ")";
        const Path &e = expected[index];
        if (p->sign != e.sign)
            return at + "sign " + std::to_string(p->sign) + ", libpotrace " + std::to_string(e.sign);
        if (p->area != e.area)
            return at + "area " + std::to_string(p->area) + ", libpotrace " + std::to_string(e.area);
        const qm::privcurve &c = p->priv->curve;
        if (c.n != (int32_t)e.tag.size())
            return at + std::to_string(c.n) + " vertices, libpotrace " +
                   std::to_string(e.tag.size());
        for (int32_t i = 0; i < c.n; ++i) {
            if (e.tag[i] != qm::SEG_CORNER)
                return at + "libpotrace made vertex " + std::to_string(i) + " no corner";
            const double dx = c.vertex[i].x - e.ctrl[6 * i + 2];
            const double dy = c.vertex[i].y - e.ctrl[6 * i + 3];
            // Written so that a NaN on either side counts as a difference.
            if (!(std::fabs(dx) <= tolerance && std::fabs(dy) <= tolerance))
                return at + "vertex " + std::to_string(i) + " at (" +
                       std::to_string(c.vertex[i].x) + ", " + std::to_string(c.vertex[i].y) +
                       "), libpotrace (" + std::to_string(e.ctrl[6 * i + 2]) + ", " +
                       std::to_string(e.ctrl[6 * i + 3]) + ")";
        }
    }
    if (index != expected.size())
        return "fewer paths (" + std::to_string(index) + ") than libpotrace (" +
               std::to_string(expected.size()) + ")";
    return std::string();
}

}  // namespace oracle

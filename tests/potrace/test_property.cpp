// SPDX-License-Identifier: GPL-3.0-or-later
// Seeded random bitmaps: every traced result keeps the tracer's invariants.
//
// Bounds: a polygon vertex lies within half a pixel of its staircase corner,
// so vertices and segment end points stay inside [-0.5, w + 0.5] x
// [-0.5, h + 0.5], not [0, w] x [0, h] (libpotrace places them the same).
// Bezier control points are not on the outline and may lie a few pixels
// beyond it; they are only required to be finite.
#include "tests/support/bitmaps.h"
#include "vectorize/potrace/potracelib.h"
#include "vectorize/potracelib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Checks one traced bitmap; returns an empty string or the first violation.
std::string violation(const qm::potrace_state *st, int w, int h)
{
    if (st == nullptr || st->status != qm::STATUS_OK)
        return "trace failed";
    auto inside = [w, h](const qm::potrace_dpoint &p) {
        return p.x >= -0.5 && p.x <= w + 0.5 && p.y >= -0.5 && p.y <= h + 0.5;
    };
    auto finite = [](const qm::potrace_dpoint &p) { return std::isfinite(p.x) && std::isfinite(p.y); };
    int index = 0;
    for (const qm::path *p = st->plist; p != nullptr; p = p->next, ++index) {
        const std::string where = "path " + std::to_string(index) + ": ";
        const qm::potrace_curve &c = p->curve;
        const qm::privpath *pp = p->priv;
        if (c.n <= 0)
            return where + "no segments";
        if (c.n > pp->poly_len)
            return where + "more segments than polygon vertices";
        if (c.tag != pp->final_curve->tag || c.ctrl != pp->final_curve->ctrl)
            return where + "public curve does not show the final curve";
        int corners = 0, smoothedCorners = 0;
        for (int32_t i = 0; i < c.n; ++i) {
            if (c.tag[i] != qm::SEG_CORNER && c.tag[i] != qm::SEG_CURVE)
                return where + "bad tag";
            corners += c.tag[i] == qm::SEG_CORNER;
            const bool corner = c.tag[i] == qm::SEG_CORNER;
            if (!inside(c.ctrl[i][2]) || (corner && !inside(c.ctrl[i][1])))
                return where + "point outside the bitmap at segment " + std::to_string(i);
            if (!corner && !(finite(c.ctrl[i][0]) && finite(c.ctrl[i][1])))
                return where + "control point not finite at segment " + std::to_string(i);
        }
        for (int32_t i = 0; i < pp->curve.n; ++i)
            smoothedCorners += pp->curve.tag[i] == qm::SEG_CORNER;
        if (corners != smoothedCorners)
            return where + "a corner was merged into a curve";
        if (p->sign == '+' && p->area <= 2)
            return where + "speck kept";
    }
    return "";
}

// The driver's paths: numbered, each a move then one command per segment,
// closed on the move's point.
std::string driverViolation(const TraceResult &result, const qm::potrace_state *st)
{
    size_t index = 0;
    for (const qm::path *p = st->plist; p != nullptr; p = p->next, ++index) {
        if (index >= result.paths.size())
            return "driver lost a path";
        const TracePath &tp = result.paths[index];
        const std::string where = "driver path " + std::to_string(index) + ": ";
        if (tp.index != (int32_t)index + 1 || tp.open || tp.ownColor)
            return where + "bad path fields";
        if (tp.curves.size() != (size_t)p->curve.n + 1 || tp.curves[0].type != CURVE_MOVETO)
            return where + "not a move followed by the segments";
        for (size_t k = 0; k < tp.curves.size(); ++k)
            if (tp.curves[k].index != (int32_t)k + 1)
                return where + "bad command index";
        const TraceCurve &last = tp.curves.back();
        const TracePoint end = last.type == CURVE_CUBIC ? last.p3 : last.p2;
        if (end.x != tp.curves[0].p1.x || end.y != tp.curves[0].p1.y)
            return where + "not closed";
    }
    return index == result.paths.size() ? "" : "driver added a path";
}

// Black ink on white, the way the pipelines paint a layer.
std::vector<unsigned char> toRgba(const testbm::Grid &g)
{
    std::vector<unsigned char> rgba(g.px.size() * 4, 255);
    for (size_t i = 0; i < g.px.size(); ++i)
        if (g.px[i])
            rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = 0;
    return rgba;
}

TEST(TraceProperty, RandomBitmapsKeepInvariants)
{
    std::mt19937 rng(7);
    qm::potrace_param param;
    for (int trial = 0; trial < 3000; ++trial) {
        const int w = 1 + (int)(rng() % 48), h = 1 + (int)(rng() % 48);
        const uint32_t seed = rng();
        const testbm::Grid g = (trial % 3 == 0)
                                   ? testbm::noise(w, h, (rng() % 101) / 100.0, seed)
                                   : testbm::blobs(w, h, 1 + (int)(rng() % 12), 1.0 + (rng() % 12), seed);
        testbm::Bitmap bm = testbm::toBitmap(g, trial % 2 == 1);
        qm::potrace_state *st = qm::potrace_trace(&param, bm.get());
        std::string error = violation(st, w, h);
        if (error.empty()) {
            std::vector<unsigned char> rgba = toRgba(g);
            TraceResult result;
            CancelFlag cancel(false);
            error = bitmapToPath(TraceImage{rgba.data(), w, h}, 0, 0, 0, 255, result, cancel)
                        ? driverViolation(result, st)
                        : "driver failed";
        }
        qm::potrace_state_free(st);
        ASSERT_EQ(error, "") << "trial " << trial << ", " << w << " x " << h << ", seed " << seed;
    }
}

}  // namespace

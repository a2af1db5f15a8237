// SPDX-License-Identifier: GPL-3.0-or-later
// The writers make a large result's text on several threads, in runs of
// paths joined in the file's order. The files must be the same bytes at
// any thread count, and the SVG the same as the one the writer's calls
// give step by step, with the joins landing in every awkward place: an
// empty layer, a one-path layer, a layer that draws nothing, a pen-width
// layer whose runs of one width cross the joins, and paths with NaN points
// that a run starts or ends on.
#include "export/OutputDXF.h"
#include "export/OutputSVG.h"
#include "export_test_util.h"
#include "records/PathWalk.h"
#include "records/Workers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace qmtest;

namespace {

TracePath wobble(std::mt19937 &rng, float x, float y, int steps, bool open)
{
    std::uniform_real_distribution<float> d(-7.0f, 7.0f);
    std::vector<TraceCurve> curves{moveTo(x, y)};
    for (int s = 0; s < steps; ++s) {
        const float ax = x + d(rng), ay = y + d(rng), bx = ax + d(rng), by = ay + d(rng);
        if (s % 3 == 1)
            curves.push_back(lineTo(bx, by));
        else if (s % 3 == 2)
            curves.push_back(corner(ax, ay, bx, by));
        else
            curves.push_back(cubic(ax, ay, ax + 0.37f, by - 0.25f, bx, by));
        x = bx;
        y = by;
    }
    return makePath(curves, open);
}

std::vector<TraceResult> manyLayers()
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-20.0f, 3020.0f);
    const float nan = std::nanf("");
    std::vector<TraceResult> result;
    for (int l = 0; l < 6; ++l) {  // large filled layers, one translucent
        std::vector<TracePath> paths;
        for (int i = 0; i < 2500 + 700 * l; ++i)
            paths.push_back(wobble(rng, pos(rng), pos(rng), 2 + i % 9, false));
        result.push_back(layer(40 * l, 255 - 30 * l, 17 * l, paths));
    }
    result[2].color.a = 128;
    result.push_back(layer(9, 9, 9, {}));                                     // empty
    result.push_back(layer(1, 2, 3, {wobble(rng, 50, 60, 5, false)}));        // one path
    result.push_back(layer(4, 5, 6, {makePath({}), makePath({}, true)}));      // draws nothing
    // A contour layer with pen widths: runs of a width, a hairline, widths
    // that print alike (2.001 and 2.004 are both "2"), NaN paths between.
    std::vector<TracePath> lines;
    for (int i = 0; i < 6000; ++i) {
        TracePath p = wobble(rng, pos(rng), pos(rng), 1 + i % 4, true);
        p.strokeWidth = (i / 7) % 5 == 0 ? 0.0f : (i / 7) % 5 == 1 ? 2.001f + 0.003f * (i % 2)
                                                                   : 1.5f * float((i / 7) % 5);
        if (i % 97 == 0)
            p.curves.back().p1.x = nan;
        lines.push_back(p);
    }
    result.push_back(layer(0, 0, 0, lines, true));
    result.back().color.a = 200;
    std::vector<TracePath> outlines;  // a contour layer without widths
    for (int i = 0; i < 3000; ++i)
        outlines.push_back(wobble(rng, pos(rng), pos(rng), 3, i % 2 == 0));
    outlines[0].curves[0].p1.y = nan;
    result.push_back(layer(0, 0, 0, outlines, true));
    result.push_back(layer(1, 2, 3, {}));  // an empty layer written first
    return result;
}

// The document through the writer's own calls, one step at a time: the
// text every join must reproduce.
std::string svgStepByStep(ScratchDir &dir, const std::vector<TraceResult> &result, int precision)
{
    struct Sink {
        OutputSVG &svg;
        static svg_dpoint at(const TracePoint &p) { return {double(p.x), double(p.y)}; }
        void moveTo(const TracePoint &p) { svg.moveto(at(p)); }
        void lineTo(const TracePoint &p) { svg.lineto(at(p)); }
        void curveTo(const TracePoint &a, const TracePoint &b, const TracePoint &c)
        {
            svg.curveto(at(a), at(b), at(c));
        }
        void closePath() { svg.closepath(); }
    };
    const std::string path = dir.file("steps.svg");
    OutputSVG svg;
    EXPECT_TRUE(svg.outputsvg(path));
    svg.setPrecision(precision);
    svg.beginsvg(3000, 3000);
    Sink sink{svg};
    for (auto l = result.rbegin(); l != result.rend(); ++l) {
        bool draws = false;
        for (const TracePath &p : l->paths)
            draws = draws || !p.curves.empty();
        if (precision > 0 && !draws)
            continue;
        if (l->contourLine && hasPenWidths(*l)) {
            char last[48] = "", now[48];
            for (const TracePath &p : l->paths) {
                if (!pathIsFinite(p))
                    continue;
                snprintf(now, sizeof now, "%.2f", strokeWidthOf(p));
                if (strcmp(now, last) != 0) {
                    if (last[0] != '\0')
                        svg.endstroke();
                    svg.beginwidestroke(0, 0, 0, l->color.a, strokeWidthOf(p));
                    strcpy(last, now);
                }
                walkPath(p, sink);
            }
            if (last[0] != '\0')
                svg.endstroke();
            continue;
        }
        if (l->contourLine)
            svg.beginstrokefill(0, 0, 0, false, l->color.a);
        else
            svg.beginstroke(l->color.r, l->color.g, l->color.b, l->color.a);
        for (const TracePath &p : l->paths)
            if (pathIsFinite(p))
                walkPath(p, sink);
        svg.endstroke();
    }
    EXPECT_TRUE(svg.endsvg());
    std::string bytes;
    EXPECT_TRUE(readFile(path, bytes));
    return bytes;
}

class ThreadCounts : public ::testing::Test {
protected:
    void TearDown() override { setWorkerThreads(0); }
    ScratchDir dir;
    const std::vector<TraceResult> result = manyLayers();
};

TEST_F(ThreadCounts, SvgIsTheSameAtAnyThreadCountAndAsStepByStep)
{
    for (int precision : {0, 2}) {
        setWorkerThreads(1);
        const std::string want = svgStepByStep(dir, result, precision);
        ASSERT_GT(want.size(), 1000000u) << "large enough to be cut into many runs";
        for (int threads : {1, 2, 8}) {
            setWorkerThreads(threads);
            const std::string path = dir.file("t.svg");
            ASSERT_TRUE(exportSVGImp(path, result, 3000, 3000, precision));
            std::string got;
            ASSERT_TRUE(readFile(path, got));
            EXPECT_TRUE(got == want) << "precision " << precision << ", " << threads
                                     << " threads: " << got.size() << " bytes, want "
                                     << want.size();
            EXPECT_EQ(svgFileSize(result, 3000, 3000, precision), want.size())
                << "precision " << precision << ", " << threads << " threads";
        }
    }
}

TEST_F(ThreadCounts, DxfIsTheSameAtAnyThreadCount)
{
    // Fewer filled paths: their arcs take long to fit, and a few hundred
    // per layer already make many runs.
    std::vector<TraceResult> result = this->result;
    for (int l = 0; l < 6; ++l)
        result[size_t(l)].paths.resize(700);
    std::string want;
    for (int threads : {1, 2, 8}) {
        setWorkerThreads(threads);
        const std::string path = dir.file("t.dxf");
        ASSERT_TRUE(exportDXFImp(path, result, 3000, 3000));
        std::string got;
        ASSERT_TRUE(readFile(path, got));
        if (threads == 1) {
            want = got;
            ASSERT_GT(want.size(), 1000000u) << "large enough to be cut into many runs";
            continue;
        }
        EXPECT_TRUE(got == want) << threads << " threads: " << got.size() << " bytes, want "
                                 << want.size();
    }
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Line Mode: what the preview and trace stages deliver for edge detection
// and for the skeleton branch, run on the calling thread, and a restart
// through the engine.
#include "engine/trace.h"
#include "pipeline/trace_pipeline.h"
#include "records/Workers.h"
#include "tests/support/trace_recorder.h"
#include "vectorize/autotracelib.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

using qmtest::Preview;

// What the newest run delivered; each test resets it.
qmtest::TraceRecorder g_rec;

struct Image {
    std::vector<unsigned char> bytes;
    int width, height;
    Image(int w, int h, unsigned char v) : bytes(size_t(w) * h * 4, v), width(w), height(h)
    {
        for (size_t i = 3; i < bytes.size(); i += 4)
            bytes[i] = 255;
    }
    unsigned char *at(int x, int y) { return &bytes[(size_t(y) * width + x) * 4]; }
    void fill(int x0, int y0, int x1, int y1, unsigned char v, unsigned char a = 255)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                unsigned char *p = at(x, y);
                p[0] = p[1] = p[2] = v;
                p[3] = a;
            }
    }
    TraceImage trace() { return TraceImage{bytes.data(), width, height}; }
};

struct LineSettings {
    int32_t threshold = 60;
    int32_t reduceNoise = 15;
    bool skeleton = false;
    float smooth = 100.0f;
    bool hairline = false;
    bool centreLines = false;
};

class LinePipeline : public ::testing::Test {
protected:
    void SetUp() override
    {
        // OpenCV's own thread pool is not instrumented for the sanitizers.
        cv::setNumThreads(0);
        g_rec.reset();
    }

    // One complete run on the calling thread.
    bool run(Image &image, const LineSettings &s = LineSettings())
    {
        TraceSettings settings;
        settings.traceType = TRACE_EDGE;
        settings.cannyLowThreshold = s.threshold;
        settings.bilateralPara = s.reduceNoise;
        settings.lineSkeleton = s.skeleton;
        settings.lineSmooth = s.smooth;
        settings.lineHairline = s.hairline;
        settings.lineCentreLines = s.centreLines;
        return traceImageSync(image.trace(), settings, g_rec);
    }

    // The two results of a run: centre lines, then outlines.
    void expectTwoBlackLayers()
    {
        ASSERT_EQ(g_rec.results.size(), 2u);
        for (size_t k = 0; k < 2; ++k) {
            ASSERT_EQ(g_rec.results[k].size(), 1u);
            const TraceResult &layer = g_rec.results[k][0];
            EXPECT_EQ(layer.layerIndex, 0);
            EXPECT_EQ(layer.color.r, 0);
            EXPECT_EQ(layer.color.g, 0);
            EXPECT_EQ(layer.color.b, 0);
            EXPECT_EQ(layer.color.a, 255);
            EXPECT_EQ(layer.contourLine, k == 0);
        }
    }
};

// Line drawing: two bars and a ring outline, black on white.
Image drawing()
{
    Image img(120, 90, 255);
    img.fill(10, 10, 110, 16, 0);
    img.fill(20, 30, 26, 80, 0);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x) {
            const double d = std::hypot(x + 0.5 - 75, y + 0.5 - 55);
            if (d > 15 && d < 20)
                img.fill(x, y, x + 1, y + 1, 0);
        }
    return img;
}

TEST_F(LinePipeline, EdgeBranchPreviewsEdgesThenDeliversCentreLinesAndOutlines)
{
    Image img = drawing();
    ASSERT_TRUE(run(img));
    EXPECT_EQ(g_rec.states, (std::vector<int>{1, 2, 3, 4}));
    ASSERT_EQ(g_rec.previews.size(), 1u);
    const Preview &p = g_rec.previews[0];
    EXPECT_TRUE(p.isFinal);
    EXPECT_EQ(p.width, img.width);
    EXPECT_EQ(p.height, img.height);
    int black = 0;
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        const unsigned char v = p.rgba[i];
        ASSERT_TRUE(v == 0 || v == 255) << "pixel " << i / 4;
        EXPECT_EQ(p.rgba[i + 1], v);
        EXPECT_EQ(p.rgba[i + 2], v);
        EXPECT_EQ(p.rgba[i + 3], 255);
        black += v == 0;
    }
    EXPECT_GT(black, 300);  // the edges of the bars and the ring
    EXPECT_EQ(g_rec.events, (std::vector<char>{'p', 'r', 'r'}));

    expectTwoBlackLayers();
    const TraceResult &centre = g_rec.results[0][0];
    EXPECT_GE(centre.paths.size(), 4u);
    for (const TracePath &path : centre.paths) {
        EXPECT_EQ(path.color.a, 255);
        ASSERT_FALSE(path.curves.empty());
        EXPECT_EQ(path.curves[0].type, CURVE_MOVETO);
    }
    EXPECT_FALSE(g_rec.results[1][0].paths.empty());
}

// The preview is exactly the edge image of the smoothed grey image:
// Canny with thresholds t and 3t, L1 gradient, inverted.
TEST_F(LinePipeline, EdgeImageFollowsThresholdAndNoiseSettings)
{
    Image img(96, 64, 230);
    cv::RNG rng(12345);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            unsigned char *px = img.at(x, y);
            const int base = (x / 16 + y / 16) % 2 ? 40 : 200;
            const int v = std::clamp(base + int(rng.uniform(-30, 30)), 0, 255);
            px[0] = (unsigned char)v;
            px[1] = (unsigned char)std::clamp(v + 20, 0, 255);
            px[2] = (unsigned char)std::clamp(v - 20, 0, 255);
        }
    struct Case {
        int32_t t, r;
    };
    for (const Case c : {Case{60, 15}, Case{20, 3}, Case{100, 30}, Case{5, 1}}) {
        SCOPED_TRACE(::testing::Message() << "t " << c.t << " r " << c.r);
        g_rec.reset();
        LineSettings s;
        s.threshold = c.t;
        s.reduceNoise = c.r;
        ASSERT_TRUE(run(img, s));
        ASSERT_EQ(g_rec.previews.size(), 1u);

        cv::Mat src(64, 96, CV_8UC4, img.bytes.data()), grey, base, smooth, edges;
        cv::cvtColor(src, grey, cv::COLOR_RGBA2GRAY);
        cv::cvtColor(grey, base, cv::COLOR_GRAY2RGB);
        cv::bilateralFilter(base, smooth, -1, 2.0 * c.r, double(c.r / 2), cv::BORDER_REFLECT_101);
        cv::cvtColor(smooth, grey, cv::COLOR_RGB2GRAY);
        cv::Canny(grey, edges, c.t, 3.0 * c.t, 3, false);
        int differing = 0;
        for (int i = 0; i < 96 * 64; ++i)
            differing += g_rec.previews[0].rgba[size_t(i) * 4] != 255 - edges.ptr<unsigned char>()[i];
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(LinePipeline, SkeletonBranchMakesNoPreviewButBothResults)
{
    Image img = drawing();
    LineSettings s;
    s.skeleton = true;
    ASSERT_TRUE(run(img, s));
    EXPECT_TRUE(g_rec.previews.empty());
    EXPECT_EQ(g_rec.events, (std::vector<char>{'r', 'r'}));
    expectTwoBlackLayers();

    // Centre lines of the two bars and the ring: two open lines along the
    // bars' middles and one closed loop.
    const TraceResult &centre = g_rec.results[0][0];
    int open = 0, closed = 0;
    for (const TracePath &path : centre.paths)
        (path.open ? open : closed)++;
    EXPECT_EQ(open, 2);
    EXPECT_EQ(closed, 1);
    for (const TracePath &path : centre.paths) {
        if (!path.open)
            continue;
        const TracePoint a = path.curves.front().p1;
        const bool horizontal = std::fabs(a.y - 13.0f) < 1.0f;
        const bool vertical = std::fabs(a.x - 23.0f) < 1.0f;
        EXPECT_TRUE(horizontal || vertical) << a.x << "," << a.y;
    }
    // The outlines enclose the skeleton pixels only: thin shapes, all
    // within the strokes' area.
    const TraceResult &outlines = g_rec.results[1][0];
    ASSERT_FALSE(outlines.paths.empty());
    for (const TracePath &path : outlines.paths)
        for (const TraceCurve &c : path.curves) {
            const TracePoint q = c.type == CURVE_CUBIC ? c.p3 : (c.type == CURVE_CORNER ? c.p2 : c.p1);
            const int x = std::clamp(int(q.x), 0, img.width - 1), y = std::clamp(int(q.y), 0, img.height - 1);
            bool nearInk = false;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int xx = std::clamp(x + dx, 0, img.width - 1), yy = std::clamp(y + dy, 0, img.height - 1);
                    nearInk |= img.at(xx, yy)[0] == 0;
                }
            EXPECT_TRUE(nearInk) << q.x << "," << q.y;
        }
}

// A line 3 wide and a dot 24 across at (60, 55).
Image lineAndDot()
{
    Image img(120, 80, 255);
    img.fill(10, 19, 110, 22, 0);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            if ((x - 60) * (x - 60) + (y - 55) * (y - 55) <= 144)
                img.fill(x, y, x + 1, y + 1, 0);
    return img;
}

// A dot beside a line: with pen widths the dot stays filled (a second,
// filled layer of the centre-line result, also in the outlines of the
// trace stage) and no centre line is left inside it; with "Hairline" (and
// centre lines as the result) the result is one layer of lines, as always.
TEST_F(LinePipeline, FilledPartsStayFilledWithPenWidths)
{
    Image img = lineAndDot();
    for (const bool hairline : {false, true}) {
        SCOPED_TRACE(hairline ? "hairline" : "pen widths");
        g_rec.reset();
        LineSettings s;
        s.skeleton = true;
        s.hairline = hairline;
        s.centreLines = hairline;
        ASSERT_TRUE(run(img, s));
        ASSERT_EQ(g_rec.results.size(), hairline ? 1u : 2u);
        const TraceResults &first = g_rec.results[0];
        ASSERT_EQ(first.size(), hairline ? 1u : 2u);
        EXPECT_TRUE(first[0].contourLine);
        const auto inDot = [](const TracePoint &p) {
            return std::hypot(p.x - 60.0f, p.y - 55.0f) < 11.0f;
        };
        int linesInDot = 0;
        for (const TracePath &path : first[0].paths)
            for (const TraceCurve &c : path.curves)
                linesInDot += inDot(c.p1);
        EXPECT_EQ(linesInDot, 0);
        if (hairline)
            continue;  // the dot thinned to a point, which makes no line
        const TraceResult &filled = first[1];
        EXPECT_FALSE(filled.contourLine);
        EXPECT_EQ(filled.color.a, 255);
        ASSERT_EQ(filled.paths.size(), 1u);
        // The outline runs round the dot's edge.
        for (const TraceCurve &c : filled.paths[0].curves) {
            const TracePoint q = c.type == CURVE_CUBIC ? c.p3 : c.type == CURVE_CORNER ? c.p2 : c.p1;
            EXPECT_NEAR(std::hypot(q.x - 60.0f, q.y - 55.0f), 12.5f, 2.0f);
        }
        // The trace stage outlines the dot too: a path around its edge.
        bool dotOutlined = false;
        for (const TracePath &path : g_rec.results[1][0].paths) {
            const TracePoint q = path.curves.front().p1;
            dotOutlined |= std::fabs(std::hypot(q.x - 60.0f, q.y - 55.0f) - 12.5f) < 2.0f;
        }
        EXPECT_TRUE(dotOutlined);
    }
}

// "Hairline" is greyed out while the result is the outlines, and then it
// changes nothing: on either branch the run delivers the same centre
// lines (at the pen's width) and the same outlines, the dot outlined as a
// filled part, whether it is on or off.
TEST_F(LinePipeline, HairlineChangesNothingWithOutlines)
{
    Image img = lineAndDot();
    for (const bool skeleton : {false, true}) {
        SCOPED_TRACE(skeleton ? "skeleton" : "edges");
        std::vector<TraceResults> runs[2];
        for (const bool hairline : {false, true}) {
            g_rec.reset();
            LineSettings s;
            s.skeleton = skeleton;
            s.hairline = hairline;
            ASSERT_TRUE(run(img, s));
            runs[hairline] = g_rec.results;
        }
        ASSERT_EQ(runs[0].size(), 2u);
        ASSERT_EQ(runs[1].size(), runs[0].size());
        for (size_t r = 0; r < runs[0].size(); ++r) {
            ASSERT_EQ(runs[1][r].size(), runs[0][r].size()) << "result " << r;
            for (size_t l = 0; l < runs[0][r].size(); ++l) {
                const std::vector<TracePath> &off = runs[0][r][l].paths, &on = runs[1][r][l].paths;
                ASSERT_EQ(on.size(), off.size()) << "result " << r << ", layer " << l;
                for (size_t p = 0; p < on.size(); ++p) {
                    EXPECT_EQ(on[p].strokeWidth, off[p].strokeWidth);
                    ASSERT_EQ(on[p].curves.size(), off[p].curves.size());
                    for (size_t c = 0; c < on[p].curves.size(); ++c) {
                        EXPECT_EQ(on[p].curves[c].p1.x, off[p].curves[c].p1.x);
                        EXPECT_EQ(on[p].curves[c].p1.y, off[p].curves[c].p1.y);
                        EXPECT_EQ(on[p].curves[c].p3.x, off[p].curves[c].p3.x);
                        EXPECT_EQ(on[p].curves[c].p3.y, off[p].curves[c].p3.y);
                    }
                }
            }
        }
    }
}

// Fine lines, 1 and 2 pixels wide and anti-aliased (drawn four times as
// large and averaged down), binarise wider than drawn; the centre lines
// come out one per stroke at the width each was drawn with.
TEST_F(LinePipeline, FineLinesComeOutAtTheirDrawnWidth)
{
    const int w = 320, h = 240, k = 4;
    struct Drawn {
        cv::Point2d a, b;  // a straight stroke, or
        cv::Point2d centre;
        double radius;     // a circle when above 0
        double width;
    };
    const Drawn strokes[] = {
        {{20, 20}, {300, 42}, {}, 0, 1},
        {{40, 225}, {280, 170}, {}, 0, 2},
        {{}, {}, {110, 120}, 45, 1},
        {{}, {}, {230, 105}, 40, 2},
    };
    cv::Mat big(h * k, w * k, CV_8UC1, cv::Scalar(255));
    for (const Drawn &d : strokes) {
        const int thickness = int(d.width * k);
        if (d.radius > 0)
            cv::circle(big, cv::Point(int(d.centre.x * k), int(d.centre.y * k)), int(d.radius * k), 0,
                       thickness, cv::LINE_8);
        else
            cv::line(big, cv::Point(int(d.a.x * k), int(d.a.y * k)),
                     cv::Point(int(d.b.x * k), int(d.b.y * k)), 0, thickness, cv::LINE_8);
    }
    cv::Mat small;
    cv::resize(big, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    Image img(w, h, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.fill(x, y, x + 1, y + 1, small.at<unsigned char>(y, x));

    LineSettings s;
    s.skeleton = true;
    s.centreLines = true;
    ASSERT_TRUE(run(img, s));
    ASSERT_EQ(g_rec.results.size(), 1u);
    const TraceResult &lines = g_rec.results[0][0];
    ASSERT_EQ(lines.paths.size(), 4u);
    // Each line's width is that of the stroke its start lies on.
    for (const TracePath &path : lines.paths) {
        const TracePoint p = path.curves.front().p1;
        double best = 1e9, width = 0;
        for (const Drawn &d : strokes) {
            double dist;
            if (d.radius > 0) {
                dist = std::fabs(std::hypot(p.x - d.centre.x, p.y - d.centre.y) - d.radius);
            } else {
                const cv::Point2d ab = d.b - d.a, ap = cv::Point2d(p.x, p.y) - d.a;
                const double t = std::clamp(ap.dot(ab) / ab.dot(ab), 0.0, 1.0);
                dist = cv::norm(ap - ab * t);
            }
            if (dist < best)
                best = dist, width = d.width;
        }
        EXPECT_LT(best, 2.0);
        EXPECT_NEAR(path.strokeWidth, width, 0.25) << "line from " << p.x << ", " << p.y;
    }
}

// A dark drawing with transparent parts: the skeleton branch inverts it and
// whitens the transparent pixels, which therefore give no lines.
TEST_F(LinePipeline, SkeletonBranchIgnoresTransparentPixels)
{
    Image img(80, 60, 20);
    img.fill(10, 27, 70, 33, 240);  // a light bar on dark: inverted, it is the line
    img.fill(40, 0, 80, 20, 0, 0);  // transparent corner
    LineSettings s;
    s.skeleton = true;
    ASSERT_TRUE(run(img, s));
    ASSERT_EQ(g_rec.results.size(), 2u);
    const TraceResult &centre = g_rec.results[0][0];
    ASSERT_EQ(centre.paths.size(), 1u);
    EXPECT_TRUE(centre.paths[0].open);
    for (const TraceCurve &c : centre.paths[0].curves) {
        const TracePoint q = c.type == CURVE_CUBIC ? c.p3 : (c.type == CURVE_CORNER ? c.p2 : c.p1);
        EXPECT_NEAR(q.y, 30.0f, 1.0f);
    }
}

TEST_F(LinePipeline, UniformImageGivesResultsWithoutPaths)
{
    for (bool skeleton : {false, true}) {
        SCOPED_TRACE(skeleton);
        g_rec.reset();
        Image img(64, 48, 128);
        LineSettings s;
        s.skeleton = skeleton;
        ASSERT_TRUE(run(img, s));
        expectTwoBlackLayers();
        EXPECT_TRUE(g_rec.results[0][0].paths.empty());
        EXPECT_TRUE(g_rec.results[1][0].paths.empty());
        if (!skeleton) {
            ASSERT_EQ(g_rec.previews.size(), 1u);
            for (unsigned char v : g_rec.previews[0].rgba)
                ASSERT_EQ(v, 255);
        }
    }
}

// A restart while the preview stage is starting: the cancelled run
// delivers nothing, the new one delivers its preview and both results.
std::atomic<int> g_hookCalls{0};
TraceImageEngine *g_engine = nullptr;

void restartOnFirstPreviewStage(TraceImageEngine *engine, int stage, TraceType)
{
    if (stage != 0 || g_hookCalls.fetch_add(1) != 0)
        return;
    g_engine->setCannyLowThreshold(40);
    while (!engine->isCancelRequested())
        std::this_thread::yield();
}

// The centre-line library gives up as it does when memory runs out: a
// fatal message, then no result.
at_spline_list_array_type *giveUp(at_bitmap *, at_fitting_opts_type *, at_msg_func say,
                                  at_address data, at_progress_func, at_address,
                                  at_testcancel_func, at_address)
{
    say("out of memory", AT_MSG_FATAL, data);
    return nullptr;
}

// The run fails, saying why, and delivers nothing; the program goes on,
// and so does the engine: its next run traces.
TEST_F(LinePipeline, LibraryGivingUpFailsTheRunWithItsMessage)
{
    Image img = drawing();
    const std::string why = "the centre-line tracer gave up: out of memory";
    g_centrelineTraceCall = giveUp;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(run(img));
    EXPECT_EQ(g_rec.failures, std::vector<std::string>{why});
    EXPECT_EQ(g_rec.states, (std::vector<int>{1, 2}));
    EXPECT_EQ(g_rec.events, (std::vector<char>{'p', 'f'}));  // the edge image, then why

    g_rec.reset();
    TraceSettings settings;
    settings.traceType = TRACE_EDGE;
    g_engine = new TraceImageEngine(settings, &g_rec);
    g_engine->setOriginalImage(img.trace());
    ASSERT_TRUE(g_rec.waitForState(2, 1, 5min));
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard<std::mutex> lock(g_rec.mutex);
        EXPECT_EQ(g_rec.failures, std::vector<std::string>{why});
        EXPECT_EQ(g_rec.states, (std::vector<int>{9, 1, 2}));
    }
    g_centrelineTraceCall = &at_splines_new_full;
    g_engine->retrace();
    const bool traced = g_rec.waitForState(4, 1, 5min);
    delete g_engine;
    g_engine = nullptr;
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(traced);
    EXPECT_EQ(g_rec.failures.size(), 1u);
    EXPECT_EQ(g_rec.results.size(), 2u);
    EXPECT_NE(err.find("Preprocessing failed: " + why), std::string::npos) << err;
}

TEST_F(LinePipeline, CancelledRunDeliversNothing)
{
    Image img = drawing();
    g_hookCalls = 0;
    TraceSettings settings;
    settings.traceType = TRACE_EDGE;
    g_engine = new TraceImageEngine(settings, &g_rec);
    g_engine->setStageHook(restartOnFirstPreviewStage);
    g_engine->setOriginalImage(img.trace());
    const bool ended = g_rec.waitForState(4, 1, 5min);
    delete g_engine;
    g_engine = nullptr;
    ASSERT_TRUE(ended);
    EXPECT_EQ(g_hookCalls.load(), 2);
    // 9, 1, (restart) 9, 2 from the old run, then the new run.
    EXPECT_EQ(g_rec.states, (std::vector<int>{9, 1, 9, 2, 1, 2, 3, 4}));
    EXPECT_EQ(g_rec.events, (std::vector<char>{'p', 'r', 'r'}));
}

}  // namespace

// Transparency is paper: the drawing in black on a transparent background
// (stored as transparent black, so its colour alone shows nothing) traces
// exactly as the same drawing in black on white, in both branches.
TEST_F(LinePipeline, BlackDrawingOnTransparencyTracesAsOnWhite)
{
    for (bool skeleton : {false, true}) {
        SCOPED_TRACE(skeleton);
        Image onWhite = drawing();
        Image onClear = drawing();
        for (size_t i = 0; i < onClear.bytes.size(); i += 4)
            if (onClear.bytes[i] == 255) {
                onClear.bytes[i] = onClear.bytes[i + 1] = onClear.bytes[i + 2] = 0;
                onClear.bytes[i + 3] = 0;
            }
        LineSettings s;
        s.skeleton = skeleton;
        g_rec.reset();
        ASSERT_TRUE(run(onWhite, s));
        const std::vector<TraceResults> white = g_rec.results;
        g_rec.reset();
        ASSERT_TRUE(run(onClear, s));
        expectTwoBlackLayers();
        ASSERT_EQ(white.size(), 2u);
        for (size_t k = 0; k < 2; ++k) {
            const std::vector<TracePath> &want = white[k][0].paths;
            const std::vector<TracePath> &got = g_rec.results[k][0].paths;
            EXPECT_FALSE(got.empty()) << "result " << k;
            ASSERT_EQ(got.size(), want.size()) << "result " << k;
            for (size_t p = 0; p < got.size(); ++p) {
                ASSERT_EQ(got[p].curves.size(), want[p].curves.size());
                for (size_t c = 0; c < got[p].curves.size(); ++c) {
                    EXPECT_EQ(got[p].curves[c].p1.x, want[p].curves[c].p1.x);
                    EXPECT_EQ(got[p].curves[c].p3.y, want[p].curves[c].p3.y);
                }
            }
        }
    }
}

namespace {

// Points along the centre lines of a result, about a pixel apart.
std::vector<cv::Point2f> pointsAlong(const TraceResult &layer)
{
    std::vector<cv::Point2f> out;
    for (const TracePath &path : layer.paths) {
        cv::Point2f pen;
        for (const TraceCurve &c : path.curves) {
            if (c.type == CURVE_MOVETO) {
                pen = {c.p1.x, c.p1.y};
                out.push_back(pen);
                continue;
            }
            const cv::Point2f a(c.p1.x, c.p1.y), b(c.p2.x, c.p2.y), e(c.p3.x, c.p3.y);
            const cv::Point2f end = c.type == CURVE_CUBIC ? e : b;
            const int n = std::max(1, int(cv::norm(end - pen) + cv::norm(a - pen)));
            for (int i = 1; i <= n; ++i) {
                const float t = float(i) / float(n), u = 1.0f - t;
                out.push_back(c.type == CURVE_CUBIC
                                  ? pen * (u * u * u) + a * (3 * u * u * t) + b * (3 * u * t * t) +
                                        e * (t * t * t)
                                  : pen + (end - pen) * t);
            }
            pen = end;
        }
    }
    return out;
}

}  // namespace

// A page photographed in poor light: the paper falls from 190 on the left
// to 45 on the right, so most of it is darker than middle grey, and a
// shadow's edge crosses it. The centre lines follow the drawn strokes and
// nothing else, at the default threshold and across the slider's range.
TEST_F(LinePipeline, ShadedPageGivesTheDrawnLinesAtEveryThreshold)
{
    const int w = 320, h = 240;
    cv::Mat strokes(h, w, CV_8UC1, cv::Scalar(0));
    cv::line(strokes, {20, 30}, {300, 30}, 255, 3, cv::LINE_8);
    cv::line(strokes, {40, 210}, {280, 90}, 255, 4, cv::LINE_8);
    cv::circle(strokes, {150, 120}, 50, 255, 3, cv::LINE_8);
    cv::line(strokes, {250, 60}, {250, 200}, 255, 3, cv::LINE_8);
    cv::Mat centres(h, w, CV_8UC1, cv::Scalar(0));
    cv::line(centres, {20, 30}, {300, 30}, 255, 1, cv::LINE_8);
    cv::line(centres, {40, 210}, {280, 90}, 255, 1, cv::LINE_8);
    cv::circle(centres, {150, 120}, 50, 255, 1, cv::LINE_8);
    cv::line(centres, {250, 60}, {250, 200}, 255, 1, cv::LINE_8);
    cv::Mat toCentre;
    cv::distanceTransform(centres == 0, toCentre, cv::DIST_L2, cv::DIST_MASK_5);

    Image img(w, h, 255);
    cv::RNG rng(17);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double paper = 190.0 - 145.0 * x / (w - 1);
            if (x + y < 150)
                paper *= 0.7;  // a shadow over the top left corner
            const double v = (strokes.at<unsigned char>(y, x) ? paper * 0.3 : paper) + rng.gaussian(3.0);
            img.fill(x, y, x + 1, y + 1, (unsigned char)std::clamp(std::lround(v), 0L, 255L));
        }

    for (const int threshold : {30, 45, 60, 75, 90, 100}) {
        // Up to the default the lines are as clean as on white paper; above
        // it the darkest paper's grain and the shadow's edge at the border
        // add a few short pieces, but the page never turns to ink.
        const double least = threshold <= 60 ? 0.95 : 0.9;
        g_rec.reset();
        LineSettings s;
        s.skeleton = true;
        s.threshold = threshold;
        ASSERT_TRUE(run(img, s));
        ASSERT_EQ(g_rec.results.size(), 2u);
        const std::vector<cv::Point2f> along = pointsAlong(g_rec.results[0][0]);
        ASSERT_FALSE(along.empty()) << "at " << threshold;
        // Precision: the lines lie on the strokes' middles (where two
        // strokes cross, the skeleton bends off a little).
        int onStroke = 0;
        cv::Mat traced(h, w, CV_8UC1, cv::Scalar(255));
        for (const cv::Point2f &p : along) {
            const int x = std::clamp(int(p.x), 0, w - 1), y = std::clamp(int(p.y), 0, h - 1);
            onStroke += toCentre.at<float>(y, x) <= 2.0f;
            traced.at<unsigned char>(y, x) = 0;
        }
        EXPECT_GE(onStroke, int(along.size() * least)) << "at " << threshold;
        // Recall: every drawn stroke is there, nearly all its length.
        cv::Mat toTraced;
        cv::distanceTransform(traced, toTraced, cv::DIST_L2, cv::DIST_MASK_5);
        int drawn = 0, found = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (centres.at<unsigned char>(y, x)) {
                    ++drawn;
                    found += toTraced.at<float>(y, x) <= 2.0f;
                }
        EXPECT_GE(found, int(drawn * least)) << "at " << threshold;
    }
}

// With "Result: Centre lines" the centre lines are the run's only result,
// on either branch: nothing is outlined after them, so a receiver that keeps
// the newest keeps them. The run still reports all its states.
TEST_F(LinePipeline, CentreLinesResultEndsTheRun)
{
    for (const bool skeleton : {false, true}) {
        g_rec.reset();
        Image img = drawing();
        LineSettings s;
        s.skeleton = skeleton;
        s.centreLines = true;
        ASSERT_TRUE(run(img, s));
        ASSERT_EQ(g_rec.results.size(), 1u) << skeleton;
        ASSERT_FALSE(g_rec.results[0].empty());
        EXPECT_TRUE(g_rec.results[0][0].contourLine);
        EXPECT_FALSE(g_rec.results[0][0].paths.empty());
        EXPECT_EQ(g_rec.states, (std::vector<int>{1, 2, 3, 4})) << skeleton;
    }
}

namespace {

// A photographed page, 900 rows tall (several bands of rows): paper lit
// from the top left, strokes 2 to 5 pixels wide, filled discs and an oval
// deeper than a band, some cut by the page's edges, grain and noise.
Image photographedPage()
{
    const int w = 520, h = 900;
    cv::Mat ink(h, w, CV_8UC1, cv::Scalar(0));
    cv::RNG rng(31);
    for (int i = 0; i < 40; ++i)
        cv::line(ink, {rng.uniform(0, w), rng.uniform(0, h)}, {rng.uniform(0, w), rng.uniform(0, h)},
                 255, rng.uniform(2, 6));
    for (int r = 8; r <= 110; r += 17)
        cv::circle(ink, {rng.uniform(-10, w + 10), rng.uniform(-10, h + 10)}, r, 255, cv::FILLED);
    cv::ellipse(ink, {260, 450}, {150, 80}, 20, 0, 360, 255, cv::FILLED);
    Image img(w, h, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double paper = 230.0 - 50.0 * (x + y) / (w + h);
            const double v = (ink.at<unsigned char>(y, x) ? paper * 0.25 : paper) + rng.gaussian(4.0);
            img.fill(x, y, x + 1, y + 1, (unsigned char)std::clamp(std::lround(v), 0L, 255L));
        }
    return img;
}

// Layers equal in order, colour, widths and every curve point.
void expectSameLayers(const TraceResults &a, const TraceResults &b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].contourLine, b[k].contourLine);
        ASSERT_EQ(a[k].paths.size(), b[k].paths.size()) << "layer " << k;
        for (size_t p = 0; p < a[k].paths.size(); ++p) {
            const TracePath &x = a[k].paths[p], &y = b[k].paths[p];
            ASSERT_EQ(x.strokeWidth, y.strokeWidth) << "layer " << k << " path " << p;
            ASSERT_EQ(x.open, y.open);
            ASSERT_EQ(x.curves.size(), y.curves.size()) << "layer " << k << " path " << p;
            for (size_t c = 0; c < x.curves.size(); ++c) {
                const TraceCurve &u = x.curves[c], &v = y.curves[c];
                ASSERT_EQ(u.type, v.type);
                for (const auto &[s, t] : {std::pair(u.p1, v.p1), std::pair(u.p2, v.p2),
                                           std::pair(u.p3, v.p3)}) {
                    ASSERT_EQ(s.x, t.x) << "layer " << k << " path " << p << " curve " << c;
                    ASSERT_EQ(s.y, t.y) << "layer " << k << " path " << p << " curve " << c;
                }
            }
        }
    }
}

// A sink that sets the run's cancel flag halfway through "Finding the
// lines": the line image is binarised, the filled parts not yet found.
struct CancelWhileFindingTheLines : qmtest::TraceRecorder {
    CancelFlag *cancel = nullptr;
    std::atomic<bool> reached{false};
    void progress(const char *step, int32_t done, int32_t total) override
    {
        if (std::string(step) == "Finding the lines" && done == 1 && total == 2) {
            reached = true;
            *cancel = true;
        }
    }
};

}  // namespace

// "Finding the lines" shares its bands out among the threads: the filled
// parts, the centre lines with their widths and the outlines of a
// photographed page are the same at any thread count.
TEST_F(LinePipeline, PhotographedPageIsTheSameAtEveryThreadCount)
{
    Image img = photographedPage();
    LineSettings s;
    s.skeleton = true;
    std::vector<std::vector<TraceResults>> runs;
    for (int threads : {1, 2, 3, 8}) {
        g_rec.reset();
        setWorkerThreads(threads);
        const bool ran = run(img, s);
        setWorkerThreads(0);
        ASSERT_TRUE(ran);
        ASSERT_EQ(g_rec.results.size(), 2u) << threads << " threads";
        runs.push_back(g_rec.results);
    }
    // Centre lines and a filled layer, then the outlines.
    ASSERT_EQ(runs[0][0].size(), 2u) << "no filled parts";
    EXPECT_GT(runs[0][0][0].paths.size(), 20u);
    EXPECT_GE(runs[0][0][1].paths.size(), 4u);
    for (size_t r = 1; r < runs.size(); ++r)
        for (size_t k = 0; k < 2; ++k) {
            SCOPED_TRACE(testing::Message() << "run " << r << ", result " << k);
            expectSameLayers(runs[0][k], runs[r][k]);
        }
}

// A cancel while the step looks for the filled parts ends the run without
// a result, on one thread and on several.
TEST_F(LinePipeline, ACancelWhileFindingTheLinesDeliversNothing)
{
    Image img = photographedPage();
    for (int threads : {1, 3}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        TraceSettings settings;
        settings.traceType = TRACE_EDGE;
        settings.lineSkeleton = true;
        CancelFlag cancel(false);
        CancelWhileFindingTheLines sink;
        sink.cancel = &cancel;
        setWorkerThreads(threads);
        traceImageSync(img.trace(), settings, sink, &cancel);
        setWorkerThreads(0);
        EXPECT_TRUE(sink.reached.load());
        std::lock_guard<std::mutex> lock(sink.mutex);
        EXPECT_TRUE(sink.results.empty());
        EXPECT_TRUE(sink.failures.empty());
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge: spline lists into TracePaths, the preview it writes, its
// cancellation points and the library's message callback.
#include "vectorize/autotracelib.h"

#include "tests/centerline/drawing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

at_spline_type spline(at_polynomial_degree degree, std::vector<at_real_coord> v)
{
    at_spline_type s{};
    for (int k = 0; k < 4; ++k)
        s.v[k] = v[size_t(k)];
    s.degree = degree;
    return s;
}

TEST(Bridge, ConvertsListsIntoPathsWithYFlipped)
{
    const float H = 50.0f;
    std::vector<at_spline_type> first = {
        spline(LINEARTYPE, {{1, 0, 7}, {2, 3, 0}, {4, 5, 0}, {10, 50, 0}}),
        spline(CUBICTYPE, {{10, 50, 0}, {11, 40, 0}, {12, 30, 0}, {13, 20, 0}}),
        spline(CUBICTYPE, {{13, 20, 0}, {14, 10, 0}, {15, 5, 0}, {1, 0, 0}}),
    };
    std::vector<at_spline_type> second = {
        spline(LINEARTYPE, {{30, 25, 0}, {0, 0, 0}, {0, 0, 0}, {31.5f, 24.5f, 0}}),
    };
    at_spline_list_type lists[2] = {};
    lists[0].data = first.data();
    lists[0].length = unsigned(first.size());
    lists[0].color = at_color{10, 20, 30};
    lists[0].open = 0;
    lists[1].data = second.data();
    lists[1].length = 1;
    lists[1].color = at_color{0, 0, 0};
    lists[1].open = 1;
    at_spline_list_array_type array{};
    array.data = lists;
    array.length = 2;

    TraceResult result;
    result.paths.push_back(TracePath());  // appended after what is there
    ASSERT_EQ(convertSplineToTraceResult(&array, result, H), 2);
    ASSERT_EQ(result.paths.size(), 3u);

    const TracePath &a = result.paths[1];
    EXPECT_EQ(a.index, 1);
    EXPECT_EQ(a.color.r, 10);
    EXPECT_EQ(a.color.g, 20);
    EXPECT_EQ(a.color.b, 30);
    EXPECT_EQ(a.color.a, 255);
    EXPECT_FALSE(a.ownColor);
    EXPECT_FALSE(a.open);
    ASSERT_EQ(a.curves.size(), 4u);  // n splines, n + 1 records

    struct Expected {
        int32_t index, type;
        TracePoint p1, p2, p3;
    };
    const Expected want[4] = {
        {1, CURVE_MOVETO, {1, 50}, {0, 0}, {0, 0}},          // y = 0 lands at H
        {2, CURVE_CORNER, {10, 0}, {10, 0}, {0, 0}},         // y = H lands at 0
        {3, CURVE_CUBIC, {11, 10}, {12, 20}, {13, 30}},
        {4, CURVE_CUBIC, {14, 40}, {15, 45}, {1, 50}},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const TraceCurve &c = a.curves[size_t(i)];
        EXPECT_EQ(c.index, want[i].index);
        EXPECT_EQ(c.type, want[i].type);
        EXPECT_FLOAT_EQ(c.p1.x, want[i].p1.x);
        EXPECT_FLOAT_EQ(c.p1.y, want[i].p1.y);
        EXPECT_FLOAT_EQ(c.p2.x, want[i].p2.x);
        EXPECT_FLOAT_EQ(c.p2.y, want[i].p2.y);
        EXPECT_FLOAT_EQ(c.p3.x, want[i].p3.x);
        EXPECT_FLOAT_EQ(c.p3.y, want[i].p3.y);
    }

    const TracePath &b = result.paths[2];
    EXPECT_EQ(b.index, 2);
    EXPECT_TRUE(b.open);
    EXPECT_EQ(b.color.a, 255);
    ASSERT_EQ(b.curves.size(), 2u);
    EXPECT_FLOAT_EQ(b.curves[0].p1.y, 25.0f);
    EXPECT_FLOAT_EQ(b.curves[1].p1.x, 31.5f);
    EXPECT_FLOAT_EQ(b.curves[1].p1.y, 25.5f);
    EXPECT_FLOAT_EQ(b.curves[1].p2.y, 25.5f);
}

TEST(Bridge, NullArrayConvertsNothing)
{
    TraceResult result;
    EXPECT_EQ(convertSplineToTraceResult(nullptr, result, 10.0f), 0);
    EXPECT_TRUE(result.paths.empty());
}

// An RGBA image from a canvas, and a preview buffer full of a sentinel.
struct Job {
    drawing::Canvas canvas;
    std::vector<unsigned char> preview;
    explicit Job(int w, int h) : canvas(w, h, 4), preview(size_t(w) * h * 4, 0x5a) {}
    TraceImage image() { return TraceImage{canvas.px.data(), canvas.width, canvas.height}; }
};

TEST(Bridge, CancelOnEntryLeavesEverythingUntouched)
{
    Job job(60, 40);
    job.canvas.stroke({{10, 20}, {50, 20}}, 5.0);
    const std::vector<unsigned char> before = job.preview;
    TraceResult result;
    result.layerIndex = 7;
    CancelFlag cancel(true);
    EXPECT_EQ(imageToPath_autotrace(job.image(), result, cancel, job.preview.data(), 100.0f), -1);
    EXPECT_TRUE(result.paths.empty());
    EXPECT_EQ(result.layerIndex, 7);
    EXPECT_EQ(job.preview, before);
}

// The bridge's cancel callback reads the flag, and the library given it
// returns an empty trace once the flag is set.
TEST(Bridge, CancelCallbackFollowsTheFlag)
{
    CancelFlag cancel(false);
    EXPECT_EQ(testCancelFlag(&cancel), 0);
    cancel = true;
    EXPECT_NE(testCancelFlag(&cancel), 0);

    Job job(60, 40);
    job.canvas.stroke({{10, 20}, {50, 20}}, 5.0);
    at_fitting_opts_type *o = at_fitting_opts_new();
    o->centerline = 1;
    at_bitmap *b = at_bitmap_new(60, 40, 3);
    for (size_t i = 0; i < size_t(60 * 40); ++i)
        for (int c = 0; c < 3; ++c)
            b->bitmap[i * 3 + c] = job.canvas.px[i * 4 + c];
    for (bool set : {false, true}) {
        cancel = set;
        at_spline_list_array_type *s =
            at_splines_new_full(b, o, nullptr, nullptr, nullptr, nullptr, &testCancelFlag, &cancel);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->length, set ? 0u : 1u) << "flag " << set;
        at_splines_free(s);
    }
    at_bitmap_free(b);
    at_fitting_opts_free(o);
}

TEST(Bridge, TracesCentreLinesInImageCoordinates)
{
    Job job(80, 50);
    job.canvas.stroke({{10.5, 12.5}, {70.5, 12.5}}, 5.0);  // near the top
    TraceResult result;
    CancelFlag cancel(false);
    ASSERT_EQ(imageToPath_autotrace(job.image(), result, cancel, job.preview.data(), 100.0f), 0);
    ASSERT_EQ(result.paths.size(), 1u);
    const TracePath &p = result.paths[0];
    EXPECT_TRUE(p.open);
    EXPECT_EQ(p.index, 1);
    ASSERT_EQ(p.curves.size(), 2u);
    EXPECT_EQ(p.curves[0].type, CURVE_MOVETO);
    EXPECT_EQ(p.curves[1].type, CURVE_CORNER);
    EXPECT_NEAR(p.curves[0].p1.y, 12.5f, 0.5f);
    EXPECT_NEAR(p.curves[1].p2.y, 12.5f, 0.5f);
    EXPECT_NEAR(std::fabs(p.curves[1].p2.x - p.curves[0].p1.x), 60.0f, 7.0f);
    EXPECT_EQ(p.color.r, 0);
    EXPECT_EQ(p.color.a, 255);
}

// The preview is the thinned bitmap: R, G, B copied, A = 0 exactly where R
// is 255, also for strokes whose colour has R = 255.
TEST(Bridge, PreviewIsTransparentWhereRedIsFull)
{
    struct Case {
        unsigned char r, g, b;
        bool visible;
    };
    for (const Case c : {Case{40, 40, 40, true}, Case{255, 0, 0, false}, Case{0, 0, 120, true}}) {
        SCOPED_TRACE(int(c.r));
        Job job(60, 60);
        job.canvas.stroke(drawing::circle({30, 30}, 18), 5.0, c.r, c.g, c.b);
        job.canvas.stroke({{5, 55}, {55, 55}}, 3.0, c.r, c.g, c.b);
        TraceResult result;
        CancelFlag cancel(false);
        ASSERT_EQ(imageToPath_autotrace(job.image(), result, cancel, job.preview.data(), 150.0f), 0);
        int opaque = 0, strokeColoured = 0;
        for (size_t i = 0; i < job.preview.size(); i += 4) {
            const unsigned char *px = &job.preview[i];
            EXPECT_EQ(px[3], px[0] == 255 ? 0 : 255) << "pixel " << i / 4;
            const bool white = px[0] == 255 && px[1] == 255 && px[2] == 255;
            if (!white) {
                EXPECT_EQ(px[0], c.r);
                EXPECT_EQ(px[1], c.g);
                EXPECT_EQ(px[2], c.b);
                ++strokeColoured;
                // Skeleton pixels lie on the strokes.
                EXPECT_NE(job.canvas.px[i + 1], 255);
            }
            opaque += px[3] == 255;
        }
        EXPECT_GT(strokeColoured, 100);
        EXPECT_EQ(opaque, c.visible ? strokeColoured : 0);
        EXPECT_EQ(result.paths.size(), 2u);
    }
}

// A grey image, as the line images are, goes into the library as one
// plane; a single pixel that is not grey sends it in as RGB. Both give the
// same paths, widths and colour, and the same preview.
TEST(Bridge, GreyImagesTraceAsTheirRgbDoes)
{
    // The pixel that is not grey: among the first pixels of a row, in its
    // last few, and on the last row; with and without pen widths.
    struct Case {
        int x, y;
        bool penWidths;
    };
    const Case cases[] = {{3, 0, false}, {89, 0, false}, {40, 69, false},
                          {3, 0, true},  {89, 0, true},  {40, 69, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << (c.penWidths ? " widths" : ""));
        const bool penWidths = c.penWidths;
        Job grey(90, 70), rgb(90, 70);
        for (Job *job : {&grey, &rgb}) {
            job->canvas.stroke(drawing::circle({40, 35}, 22), 6.0, 40, 40, 40);
            job->canvas.stroke({{5, 64}, {85, 60}, {86, 8}}, 3.0, 90, 90, 90);
        }
        rgb.canvas.at(c.x, c.y)[2] = 254;  // white still, but not grey
        TraceResult a, b;
        CancelFlag cancel(false);
        ASSERT_EQ(imageToPath_autotrace(grey.image(), a, cancel, grey.preview.data(), 200.0f,
                                        penWidths),
                  0);
        ASSERT_EQ(imageToPath_autotrace(rgb.image(), b, cancel, rgb.preview.data(), 200.0f,
                                        penWidths),
                  0);
        ASSERT_FALSE(a.paths.empty());
        ASSERT_EQ(a.paths.size(), b.paths.size());
        for (size_t i = 0; i < a.paths.size(); ++i) {
            const TracePath &p = a.paths[i], &q = b.paths[i];
            EXPECT_EQ(p.open, q.open);
            EXPECT_EQ(p.strokeWidth, q.strokeWidth);
            EXPECT_EQ(0, memcmp(&p.color, &q.color, sizeof p.color));
            ASSERT_EQ(p.curves.size(), q.curves.size());
            for (size_t k = 0; k < p.curves.size(); ++k)
                EXPECT_EQ(0, memcmp(&p.curves[k], &q.curves[k], sizeof(TraceCurve))) << i << " " << k;
        }
        EXPECT_EQ(grey.preview, rgb.preview);
    }
}

// Smoothing 260 asks for the library's own default corner threshold.
TEST(Bridge, SmoothingSetsTheCornerThreshold)
{
    Job job(120, 120);
    job.canvas.stroke(drawing::sCurve({60, 60}, 25), 4.0);
    job.canvas.stroke({{10, 110}, {40, 20}, {60, 110}}, 3.0);

    std::vector<at_real> viaBridge, viaDefault, viaSmoother;
    auto flatten = [](const TraceResult &r) {
        std::vector<at_real> out;
        for (const TracePath &p : r.paths)
            for (const TraceCurve &c : p.curves)
                out.insert(out.end(), {float(c.type), c.p1.x, c.p1.y, c.p2.x, c.p2.y, c.p3.x, c.p3.y});
        return out;
    };
    CancelFlag cancel(false);
    TraceResult a, b;
    ASSERT_EQ(imageToPath_autotrace(job.image(), a, cancel, job.preview.data(), 260.0f), 0);
    ASSERT_EQ(imageToPath_autotrace(job.image(), b, cancel, job.preview.data(), 150.0f), 0);
    viaBridge = flatten(a);
    viaSmoother = flatten(b);

    // The same trace straight through the library with the bridge's
    // settings but the default corner threshold.
    at_fitting_opts_type *o = at_fitting_opts_new();
    const float defaultThreshold = o->corner_threshold;
    o->color_count = 2;
    o->corner_surround = 1;
    o->centerline = 1;
    o->preserve_width = 0;  // as the bridge without pen widths
    at_bitmap *bm = at_bitmap_new(120, 120, 3);
    for (size_t i = 0; i < 120 * 120; ++i)
        memcpy(&bm->bitmap[i * 3], &job.canvas.px[i * 4], 3);
    at_spline_list_array_type *s =
        at_splines_new_full(bm, o, exception_handler, nullptr, nullptr, nullptr, nullptr, nullptr);
    TraceResult c;
    convertSplineToTraceResult(s, c, 120.0f);
    viaDefault = flatten(c);
    at_splines_free(s);
    at_bitmap_free(bm);
    at_fitting_opts_free(o);

    EXPECT_FLOAT_EQ(defaultThreshold, 100.0f);
    EXPECT_EQ(viaBridge, viaDefault);
    EXPECT_NE(viaBridge, viaSmoother);  // the value does reach the library
}

// ---------------------------------------------------------------------------
// exception_handler and the library giving up

// A fatal message (or one of no known type) goes to the caller's text,
// the first one only, and the program goes on; without a text it is
// written to stderr. A warning is written and tracing goes on.
TEST(Handler, FatalMessagesGoToTheCallerAndTheProgramLives)
{
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, at_msg_type>> messages;
        const char *kept;
        const char *printed;  // with no text to keep them in
    };
    const Case cases[] = {
        {"fatal", {{"out of memory", AT_MSG_FATAL}}, "out of memory", "out of memory\n"},
        {"unknown type", {{"whatever", AT_MSG_NOT_SET}}, "Wrong type of msg", "Wrong type of msg\n"},
        {"the first of two", {{"bitmap has no pixels", AT_MSG_FATAL}, {"out of memory", AT_MSG_FATAL}},
         "bitmap has no pixels", "bitmap has no pixels\nout of memory\n"},
        {"a warning is no failure", {{"odd pixel", AT_MSG_WARNING}}, "", "odd pixel\n"},
    };
    for (const Case &c : cases) {
        std::string kept;
        ::testing::internal::CaptureStderr();
        for (const auto &m : c.messages)
            exception_handler(m.first, m.second, &kept);
        const std::string keptErr = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(kept, c.kept) << c.name;
        EXPECT_EQ(keptErr, c.messages[0].second == AT_MSG_WARNING ? c.printed : "") << c.name;

        ::testing::internal::CaptureStderr();
        for (const auto &m : c.messages)
            exception_handler(m.first, m.second, nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed) << c.name;
    }
}

// Stand-ins for the library's trace call that give up as it does: a fatal
// message through the callback, then no result.
at_spline_list_array_type *giveUpOutOfMemory(at_bitmap *, at_fitting_opts_type *, at_msg_func say,
                                             at_address data, at_progress_func, at_address,
                                             at_testcancel_func, at_address)
{
    say("out of memory", AT_MSG_FATAL, data);
    return nullptr;
}

at_spline_list_array_type *giveUpSilently(at_bitmap *, at_fitting_opts_type *, at_msg_func,
                                          at_address, at_progress_func, at_address,
                                          at_testcancel_func, at_address)
{
    return nullptr;
}

// Puts a stand-in in place of the library's call for one scope.
struct TraceCallStandIn {
    explicit TraceCallStandIn(CentrelineTraceCall call) { g_centrelineTraceCall = call; }
    ~TraceCallStandIn() { g_centrelineTraceCall = &at_splines_new_full; }
};

TEST(Bridge, LibraryGivingUpFailsTheTraceWithItsMessage)
{
    const std::pair<CentrelineTraceCall, const char *> cases[] = {
        {giveUpOutOfMemory, "out of memory"},
        {giveUpSilently, "the library returned no result"},
    };
    for (const auto &c : cases) {
        TraceCallStandIn standIn(c.first);
        Job job(60, 40);
        job.canvas.stroke({{10, 20}, {50, 20}}, 5.0);
        const std::vector<unsigned char> before = job.preview;
        TraceResult result;
        CancelFlag cancel(false);
        std::string why;
        EXPECT_EQ(imageToPath_autotrace(job.image(), result, cancel, job.preview.data(), 100.0f,
                                        true, StepProgress(), &why),
                  kCentrelineFailed)
            << c.second;
        EXPECT_EQ(why, c.second);
        EXPECT_TRUE(result.paths.empty()) << c.second;
        EXPECT_EQ(job.preview, before) << c.second;
    }
    // The real library again: the same image traces.
    Job job(60, 40);
    job.canvas.stroke({{10, 20}, {50, 20}}, 5.0);
    TraceResult result;
    CancelFlag cancel(false);
    std::string why;
    EXPECT_EQ(imageToPath_autotrace(job.image(), result, cancel, job.preview.data(), 100.0f, true,
                                    StepProgress(), &why),
              0);
    EXPECT_TRUE(why.empty()) << why;
    EXPECT_FALSE(result.paths.empty());
}

}  // namespace

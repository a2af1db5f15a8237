// SPDX-License-Identifier: GPL-3.0-or-later
// The library's C entry points: options, bitmaps, and at_splines_new_full,
// which runs the stages reduce -> thin -> follow -> fit. The thinning and
// following are shared out among the worker threads (records/Workers.h) a
// group of pieces of ink at a time, the lines' widths and fits each line
// into its own slot, so the result is the same at any count.
#include <autotrace/autotrace.h>

#include "records/Workers.h"

#include "vectorize/centerline/skeleton_grid.h"
#include "vectorize/centerline/skeleton_lines.h"
#include "vectorize/centerline/skeleton_pieces.h"
#include "vectorize/centerline/spline_fit.h"
#include "vectorize/centerline/stroke_graph.h"
#include "vectorize/centerline/stroke_width.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace centerline;

namespace {

// Carries the caller's message callback with its data pointer. A null func is allowed, and
// messages are then dropped.
struct Messenger {
    at_msg_func func;
    at_address data;
    void send(const char *text, at_msg_type type) const
    {
        if (func != nullptr)
            func(text, type, data);
    }
};

// Both callbacks are called on the thread that called at_splines_new_full
// only, however many threads share the work.
struct Progress {
    at_progress_func notify;
    at_address notifyData;
    at_testcancel_func test;
    at_address testData;
    void report(at_real fraction) const
    {
        if (notify != nullptr)
            notify(fraction, notifyData);
    }
    bool cancelled() const { return test != nullptr && test(testData) != 0; }
};

// Zero-filled storage from calloc, so that at_splines_free can release it with std::free; T must
// therefore be a plain C type. A null return means count was 0, not failure: running out of memory
// throws, and at_splines_new_full turns that into a fatal message.
template <typename T>
T *allocateArray(size_t count)
{
    if (count == 0)
        return nullptr;
    void *p = std::calloc(count, sizeof(T));
    if (p == nullptr)
        throw std::bad_alloc();
    return static_cast<T *>(p);
}

// A grey bitmap's stroke pixels, those below the middle grey (for one
// plane the luminance is the grey itself), into the grid's rows; their
// count and the sum of their greys are added up. Sixteen pixels a step.
void darkGreyPixels(const at_bitmap &bitmap, SkeletonGrid &grid, uint64_t &sum, size_t &strokes)
{
    const size_t w = bitmap.width;
    for (size_t y = 0; y < bitmap.height; ++y) {
        const unsigned char *px = bitmap.bitmap + y * w;
        // The row start comes from grid.index, so the grid's row stride may differ from the
        // bitmap's width. Only cells within a row are taken as adjacent.
        uint8_t *cells = grid.cells.data() + grid.index(0, y);
        size_t x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
        __m128i sums = zero;
        for (; x + 16 <= w; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px + x));
            // The comparison is signed, so bytes 128 to 255 read as -128 to -1 and count as light,
            // while 127 is still a stroke pixel.
            const __m128i light = _mm_cmplt_epi8(v, zero);  // 128 and above
            _mm_storeu_si128(reinterpret_cast<__m128i *>(cells + x), _mm_andnot_si128(light, one));
            // Light pixels are zeroed first, so only stroke greys are summed. Each of the two
            // 64-bit lanes grows by at most 8 * 127 = 1016 a step, so it cannot overflow on a row.
            sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_andnot_si128(light, v), zero));
            // The mask has one bit per light pixel: with 5 light pixels among the 16, strokes
            // grows by 11.
            strokes += 16 - size_t(__builtin_popcount(unsigned(_mm_movemask_epi8(light))));
        }
        alignas(16) uint64_t lanes[2];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), sums);
        sum += lanes[0] + lanes[1];
#endif
        // Handles the last w % 16 pixels, or the whole row without SSE2. Unlike the vector loop it
        // writes only ones, so the cells must be zero on entry.
        for (; x < w; ++x)
            if (px[x] < 128) {
                cells[x] = 1;
                sum += px[x];
                ++strokes;
            }
    }
}

// Stroke pixels (luminance below the middle grey) go into the grid; the
// mean stroke colour is returned.
at_color reduceToTwoColours(const at_bitmap &bitmap, SkeletonGrid &grid)
{
    grid.reset(bitmap.width, bitmap.height);
    const unsigned np = bitmap.np;
    // The sums of whole numbers are exact either way (far below 2^53).
    double sum[3] = {0.0, 0.0, 0.0};
    size_t strokes = 0;
    if (np == 1) {
        uint64_t grey = 0;
        darkGreyPixels(bitmap, grid, grey, strokes);
        sum[0] = sum[1] = sum[2] = double(grey);
    } else {
        // px runs on from row to row without a jump, so the bitmap's rows must be packed with no
        // padding.
        const unsigned char *px = bitmap.bitmap;
        for (size_t y = 0; y < bitmap.height; ++y)
            for (size_t x = 0; x < bitmap.width; ++x, px += np) {
                const unsigned r = px[0], g = np == 3 ? px[1] : r, b = np == 3 ? px[2] : r;
                // Integer luminance, 0.299 R + 0.587 G + 0.114 B, scaled by 1000.
                if (299 * r + 587 * g + 114 * b < 128000) {
                    // Pure red gives 299 * 255 = 76245 and is a stroke; pure green gives 587 * 255
                    // = 149685 and is paper. A grey of 128 gives exactly 128000 and is paper,
                    // which agrees with the one-plane branch.
                    grid.cells[grid.index(x, y)] = 1;
                    sum[0] += r;
                    sum[1] += g;
                    sum[2] += b;
                    ++strokes;
                }
            }
    }
    at_color c{0, 0, 0};
    // With no stroke pixels the colour stays black and the division by zero is avoided. Otherwise
    // adding 0.5 rounds the mean: a sum of 302 over 3 pixels gives 101.
    if (strokes > 0) {
        c.r = (unsigned char)(sum[0] / double(strokes) + 0.5);
        c.g = (unsigned char)(sum[1] / double(strokes) + 0.5);
        c.b = (unsigned char)(sum[2] / double(strokes) + 0.5);
    }
    return c;
}

// Overwrites the caller's bitmap in place; the bridge later reads its preview from these pixels.
// The grid must hold the thinned strokes and still own its cells.
void writeSkeleton(at_bitmap &bitmap, const SkeletonGrid &grid, at_color stroke)
{
    const unsigned np = bitmap.np;
    // The weights add up to 1000, so a grey stroke colour keeps its value: 40 in all three
    // channels gives 40000 / 1000 = 40.
    if (np == 1) {
        // The stroke's grey on the skeleton, white elsewhere.
        const unsigned char grey =
            (unsigned char)((299u * stroke.r + 587u * stroke.g + 114u * stroke.b) / 1000u);
        const size_t w = bitmap.width;
        for (size_t y = 0; y < bitmap.height; ++y) {
            const uint8_t *cells = grid.cells.data() + grid.index(0, y);
            unsigned char *px = bitmap.bitmap + y * w;
            size_t x = 0;
#if defined(__SSE2__)
            const __m128i zero = _mm_setzero_si128(), ink = _mm_set1_epi8(char(grey));
            for (; x + 16 <= w; x += 16) {
                const __m128i paper = _mm_cmpeq_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(cells + x)), zero);
                // paper is 0xFF where the cell is 0, so the OR gives white there and leaves the
                // stroke's grey in the other bytes.
                _mm_storeu_si128(reinterpret_cast<__m128i *>(px + x),
                                 _mm_or_si128(paper, _mm_andnot_si128(paper, ink)));
            }
#endif
            for (; x < w; ++x)
                px[x] = cells[x] != 0 ? grey : 255;
        }
        return;
    }
    unsigned char *px = bitmap.bitmap;
    for (size_t y = 0; y < bitmap.height; ++y)
        for (size_t x = 0; x < bitmap.width; ++x, px += np) {
            const bool on = grid.cells[grid.index(x, y)] != 0;
            if (np == 3) {
                px[0] = on ? stroke.r : 255;
                px[1] = on ? stroke.g : 255;
                px[2] = on ? stroke.b : 255;
            } else {
                const unsigned grey = (299u * stroke.r + 587u * stroke.g + 114u * stroke.b) / 1000u;
                px[0] = on ? (unsigned char)grey : 255;
            }
        }
}

// Only the settings for fitting cross over. centerline and preserve_width are read directly from
// the caller's options.
FitOptions fitOptionsFrom(const at_fitting_opts_type &o)
{
    FitOptions f;
    f.cornerAlwaysThreshold = o.corner_always_threshold;
    f.cornerSurround = o.corner_surround;
    f.cornerThreshold = o.corner_threshold;
    f.errorThreshold = o.error_threshold;
    f.filterIterations = o.filter_iterations;
    f.lineReversionThreshold = o.line_reversion_threshold;
    f.lineThreshold = o.line_threshold;
    f.removeAdjacentCorners = o.remove_adjacent_corners != 0;
    f.tangentSurround = o.tangent_surround;
    return f;
}

// Image coordinates (y down) to the library's (y up).
at_real_coord flip(Point p, double height)
{
    // The bridge undoes this with the same height: in an image 100 high, y = 30 becomes 70 here
    // and 30 again there. The z of 0 is a placeholder that fillList overwrites.
    return at_real_coord{at_real(p.x), at_real(height - p.y), 0.0f};
}

// width goes into z of every point: the pen's width along the line, or 0.
void fillList(at_spline_list_type &list, const std::vector<Spline> &splines, bool open,
              at_color colour, double height, double width)
{
    // The only step here that can throw. If it does, the list is not yet counted in the array's
    // length, so at_splines_free never looks at it.
    list.data = allocateArray<at_spline_type>(splines.size());
    list.length = unsigned(splines.size());
    list.open = open ? 1 : 0;
    list.color = colour;
    double area = 0.0;  // shoelace over the control polygons, y up
    for (size_t k = 0; k < splines.size(); ++k) {
        at_spline_type &out = list.data[k];
        for (int j = 0; j < 4; ++j) {
            out.v[j] = flip(splines[k].v[j], height);
            out.v[j].z = at_real(width);
        }
        out.degree = splines[k].straight ? LINEARTYPE : CUBICTYPE;
        out.linearity = at_real(splines[k].linearity);
        // Adds up twice the signed area, which is negative for a clockwise path with y up. For
        // (0,0), (0,10), (10,10), (10,0) and back, the edges add 0, -100, -100 and 0, so the list
        // is marked clockwise. An open list is never marked.
        for (int j = 0; j < 3; ++j)
            area += double(out.v[j].x) * out.v[j + 1].y - double(out.v[j + 1].x) * out.v[j].y;
    }
    list.clockwise = (!open && area < 0.0) ? 1 : 0;
}

// Runs each(i) for every line i below count, kLinesATask lines a task,
// on the worker threads; each(i) writes line i's slot only. The callbacks
// stay on the calling thread: between its tasks it polls for a cancel,
// which stops every thread before its next task, and reports the share
// done, mapped onto [from, to]. False when cancelled.
template <class Each>
bool forEachLine(size_t count, const Progress &progress, double from, double to, const Each &each)
{
    constexpr size_t kLinesATask = 64;
    const int tasks = int((count + kLinesATask - 1) / kLinesATask);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<size_t> done{0};
    CancelFlag stop{false};
    const bool finished = runTasks(tasks, workerThreads(), &stop, [&](int t) {
        const bool onCaller = std::this_thread::get_id() == caller;
        if (onCaller && progress.cancelled()) {
            stop = true;
            return false;
        }
        const size_t first = size_t(t) * kLinesATask;
        const size_t end = std::min(count, first + kLinesATask);
        for (size_t i = first; i < end; ++i)
            each(i);
        const size_t now = done += end - first;
        if (onCaller)
            progress.report(at_real(from + (to - from) * double(now) / double(count)));
        return true;
    });
    return finished && !stop;
}

// Empty when cancelled.
std::vector<double> lineWidths(const std::vector<SkeletonLine> &lines, const SkeletonGrid &grid,
                               const std::vector<uint16_t> &depth, const Progress &progress)
{
    std::vector<double> widths(lines.size());
    if (!forEachLine(lines.size(), progress, 0.4, 0.45, [&](size_t i) {
            widths[i] = penWidth(lines[i], grid, depth);
        }))
        return {};
    return widths;
}

// One line fitted: its splines (none when it gave none) and pen width.
struct FittedLine {
    std::vector<Spline> splines;
    double width = 0.0;
};

// Zeroed storage leaves data null and length 0, so the array can be passed to at_splines_free from
// the start.
at_spline_list_array_type *newArray(const at_fitting_opts_type &opts)
{
    auto *array = allocateArray<at_spline_list_array_type>(1);
    array->centerline = opts.centerline;
    array->preserve_width = opts.preserve_width;
    array->width_weight_factor = opts.width_weight_factor;
    array->background_color = nullptr;
    return array;
}

at_spline_list_array_type *traceCentreLines(at_bitmap &bitmap, const at_fitting_opts_type &opts,
                                            const Progress &progress)
{
    at_spline_list_array_type *array = newArray(opts);
    try {
        SkeletonGrid grid;
        const at_color stroke = reduceToTwoColours(bitmap, grid);
        progress.report(0.1f);
        if (progress.cancelled())
            return array;
        // Measured on the strokes before they are thinned.
        const std::vector<uint16_t> depth =
            opts.preserve_width ? inkDepth(grid) : std::vector<uint16_t>();
        if (progress.cancelled())
            return array;
        // The pieces of ink are thinned and followed each on its own.
        const CancelTest cancelled = [&progress] { return progress.cancelled(); };
        const std::vector<PieceGroup> pieces = groupPieces(grid);
        if (!thinStrokes(grid, pieces, cancelled))
            return array;
        writeSkeleton(bitmap, grid, stroke);
        progress.report(0.4f);

        // Cancelled, this gives no lines. With widths, the lines are joined
        // into the strokes that drew them.
        std::vector<SkeletonLine> lines = followSkeleton(grid, pieces, cancelled);
        if (!depth.empty()) {
            const std::vector<double> widths = lineWidths(lines, grid, depth, progress);
            if (progress.cancelled())
                return array;
            lines = joinStrokes(lines, widths);
        }
        grid.cells = std::vector<uint8_t>();
        progress.report(0.5f);

        // Every line fitted and measured on its own, then the lists filled
        // in the lines' order.
        const FitOptions fit = fitOptionsFrom(opts);
        std::vector<FittedLine> fitted(lines.size());
        if (!forEachLine(lines.size(), progress, 0.5, 1.0, [&](size_t i) {
                fitted[i].splines = fitLine(lines[i].points, lines[i].closed, fit);
                if (!depth.empty() && !fitted[i].splines.empty())
                    fitted[i].width = penWidth(lines[i], grid, depth);
            }))
            return array;
        array->data = allocateArray<at_spline_list_type>(lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            if (fitted[i].splines.empty())
                continue;
            const bool open = !lines[i].closed && !lines[i].loopsBack;
            fillList(array->data[array->length], fitted[i].splines, open, stroke,
                     double(bitmap.height), fitted[i].width);
            ++array->length;
        }
        progress.report(1.0f);
        return array;
    } catch (...) {
        at_splines_free(array);
        throw;
    }
}

}  // namespace

extern "C" {

// Returns null when out of memory. The default centerline of 0 makes at_splines_new_full send a
// warning, yet it traces centre lines all the same.
at_fitting_opts_type *at_fitting_opts_new(void)
{
    auto *o = static_cast<at_fitting_opts_type *>(std::calloc(1, sizeof(at_fitting_opts_type)));
    if (o == nullptr)
        return nullptr;
    o->background_color = nullptr;
    o->color_count = 0;
    o->corner_always_threshold = 60.0f;
    o->corner_surround = 4;
    o->corner_threshold = 100.0f;
    o->error_threshold = 2.0f;
    o->filter_iterations = 4;
    o->line_reversion_threshold = 0.01f;
    o->line_threshold = 1.0f;
    o->remove_adjacent_corners = 0;
    o->tangent_surround = 3;
    o->despeckle_level = 0;
    o->despeckle_tightness = 2.0f;
    o->centerline = 0;
    o->preserve_width = 0;
    o->width_weight_factor = 6.0f;
    return o;
}

void at_fitting_opts_free(at_fitting_opts_type *opts)
{
    std::free(opts);
}

// The pixels start at zero, which is black and would count as stroke, so the caller must fill
// every one before tracing. Returns null on overflow or when out of memory.
at_bitmap *at_bitmap_new(unsigned int width, unsigned int height, unsigned int planes)
{
    const size_t bytes = size_t(width) * size_t(height) * size_t(planes);
    // Dividing back exposes a product that wrapped: with a 64-bit size_t, 2^31 by 2^31 with 8
    // planes wraps to 0, which does not give the width back.
    if (height != 0 && planes != 0 && bytes / size_t(height) / size_t(planes) != width)
        return nullptr;
    auto *b = static_cast<at_bitmap *>(std::calloc(1, sizeof(at_bitmap)));
    if (b == nullptr)
        return nullptr;
    b->width = width;
    b->height = height;
    b->np = planes;
    // An empty image keeps a null pixel pointer and is still a valid bitmap; at_splines_new_full
    // accepts it because it rejects null pixels only when both dimensions are nonzero.
    if (bytes > 0) {
        b->bitmap = static_cast<unsigned char *>(std::calloc(bytes, 1));
        if (b->bitmap == nullptr) {
            std::free(b);
            return nullptr;
        }
    }
    return b;
}

void at_bitmap_free(at_bitmap *bitmap)
{
    if (bitmap == nullptr)
        return;
    std::free(bitmap->bitmap);
    std::free(bitmap);
}

// Null comes back only after a fatal message, never for a cancelled run. The options are only
// read, but the bitmap's pixels are replaced by the skeleton.
at_spline_list_array_type *at_splines_new_full(at_bitmap *bitmap, at_fitting_opts_type *opts,
                                               at_msg_func msg_func, at_address msg_data,
                                               at_progress_func notify_progress,
                                               at_address progress_data,
                                               at_testcancel_func test_cancel,
                                               at_address testcancel_data)
{
    const Messenger messenger{msg_func, msg_data};
    if (bitmap == nullptr || opts == nullptr) {
        messenger.send("no bitmap or no options to trace", AT_MSG_FATAL);
        return nullptr;
    }
    if (bitmap->np != 1 && bitmap->np != 3) {
        messenger.send("bitmap must have 1 or 3 planes", AT_MSG_FATAL);
        return nullptr;
    }
    if (bitmap->bitmap == nullptr && bitmap->width != 0 && bitmap->height != 0) {
        messenger.send("bitmap has no pixels", AT_MSG_FATAL);
        return nullptr;
    }
    if (!opts->centerline)
        messenger.send("only centre-line tracing is available; tracing centre lines",
                       AT_MSG_WARNING);
    const Progress progress{notify_progress, progress_data, test_cancel, testcancel_data};
    // No exception may leave this function, since its callers use a C interface. traceCentreLines
    // has already freed its array by the time one arrives here.
    try {
        return traceCentreLines(*bitmap, *opts, progress);
    } catch (const std::bad_alloc &) {
        messenger.send("out of memory", AT_MSG_FATAL);
    } catch (...) {
        messenger.send("centre-line tracing failed", AT_MSG_FATAL);
    }
    return nullptr;
}

// Accepts null, which the bridge passes after a failed trace. Frees the point data of the first
// length lists, then the list array, then the header, as each is reached through the next.
void at_splines_free(at_spline_list_array_type *splines)
{
    if (splines == nullptr)
        return;
    for (unsigned i = 0; i < splines->length; ++i)
        std::free(splines->data[i].data);
    std::free(splines->data);
    std::free(splines);
}

}  // extern "C"

// SPDX-License-Identifier: GPL-3.0-or-later
// bitmapToPath: the layer tracing driver over the outline tracer.
#include "vectorize/potracelib.h"

#include "records/Workers.h"
#include "vectorize/potrace/decompose.h"
#include "vectorize/potrace/potracelib.h"
#include "vectorize/potrace/trace.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const int INK_DISTANCE = 128;  // city-block distance over R, G, B, A

inline bool is_ink(const unsigned char *px, int r, int g, int b, int a)
{
    if (px[3] == 0)
        return false;
    return abs(px[0] - r) + abs(px[1] - g) + abs(px[2] - b) + abs(px[3] - a) <= INK_DISTANCE;
}

// Sets the bit of every ink pixel and clears every other; row y of the
// bitmap is row y of the image.
void classify_pixels(const TraceImage &image, int r, int g, int b, int a, qm::potrace_bitmap *bm)
{
    if (image.pImage == nullptr)
        return;  // no pixels: no ink
    for (int32_t y = 0; y < bm->h; ++y) {
        const unsigned char *px = image.pImage + (size_t)y * (size_t)image.width * 4;
        qm::potrace_word *row = bm->map + (ptrdiff_t)y * bm->dy;
        for (int32_t x0 = 0; x0 < bm->w; x0 += qm::POTRACE_WORDBITS) {
            const int32_t count = bm->w - x0 < qm::POTRACE_WORDBITS ? bm->w - x0 : qm::POTRACE_WORDBITS;
            qm::potrace_word word = 0;
            for (int32_t i = 0; i < count; ++i, px += 4)
                word |= (qm::potrace_word)is_ink(px, r, g, b, a) << (31 - i);
            row[x0 / qm::POTRACE_WORDBITS] = word;
        }
    }
}

TracePoint to_point(const qm::potrace_dpoint &p)
{
    return TracePoint{(float)p.x, (float)p.y};
}

TraceCurve make_curve(int32_t index, int32_t type, TracePoint p1, TracePoint p2, TracePoint p3)
{
    TraceCurve c;
    c.index = index;
    c.type = type;
    c.p1 = p1;
    c.p2 = p2;
    c.p3 = p3;
    return c;
}

// One tracer path as a move to its start point, then one command per segment.
TracePath convert_path(const qm::potrace_curve &curve, int32_t index)
{
    TracePath out;
    out.index = index;
    const int32_t n = curve.n;
    out.curves.reserve((size_t)n + 1);
    const TracePoint none;
    if (n > 0)
        out.curves.push_back(make_curve(1, CURVE_MOVETO, to_point(curve.ctrl[n - 1][2]), none, none));
    for (int32_t j = 0; j < n; ++j) {
        const qm::potrace_dpoint *c = curve.ctrl[j];
        if (curve.tag[j] == qm::SEG_CURVE)
            out.curves.push_back(make_curve(j + 2, CURVE_CUBIC, to_point(c[0]), to_point(c[1]), to_point(c[2])));
        else
            out.curves.push_back(make_curve(j + 2, CURVE_CORNER, to_point(c[1]), to_point(c[2]), none));
    }
    return out;
}

// Appends the converted paths to `paths`, or nothing when memory runs out.
bool append_paths(const qm::path *plist, std::vector<TracePath> &paths)
{
    const size_t before = paths.size();
    try {
        int32_t index = 0;
        for (const qm::path *p = plist; p != nullptr; p = p->next)
            paths.push_back(convert_path(p->curve, ++index));
    } catch (const std::bad_alloc &) {
        paths.resize(before);
        errno = ENOMEM;
        return false;
    }
    return true;
}

}  // namespace

namespace {

// Traces bm (taking it) into result.paths. False, after one line on
// stderr, when memory runs out; false without a word, appending nothing,
// when cancel is found set.
bool trace_bitmap(qm::potrace_bitmap *bm, TraceResult &result, const CancelFlag &cancel,
                  int threads, const OutlineFit *fit)
{
    qm::potrace_param *param = nullptr;
    qm::potrace_state *st = nullptr;
    const char *error = nullptr;

    if (bm == nullptr) {
        error = "Error allocating bitmap";
    } else {
        param = qm::potrace_param_default();
        if (param == nullptr)
            error = "Error allocating parameters";
    }
    bool cancelled = false;
    if (error == nullptr) {
        param->cancel = &cancel;
        param->threads = threads;
        if (fit != nullptr) {
            param->speck_area = fit->speckArea;
            param->corner_cosine = fit->cornerCosine;
            param->curve_opt_tolerance = fit->curveTolerance;
        }
        st = qm::potrace_trace(param, bm);
        qm::bm_free(bm);  // the paths no longer need it
        bm = nullptr;
        cancelled = st != nullptr && st->status == qm::STATUS_CANCELLED;
        if (!cancelled &&
            (st == nullptr || st->status != qm::STATUS_OK || !append_paths(st->plist, result.paths)))
            error = "Error tracing bitmap";
    }

    if (error != nullptr)
        fprintf(stderr, "%s: %s\n", error, strerror(errno));
    qm::bm_free(bm);
    qm::potrace_state_free(st);
    qm::potrace_param_free(param);
    return error == nullptr && !cancelled;
}

}  // namespace

bool bitmapToPath(const TraceImage &image, int r, int g, int b, int a, TraceResult &result,
                  const CancelFlag &cancel, int threads, const OutlineFit *fit)
{
    qm::potrace_bitmap *bm = qm::bm_new(image.width, image.height);
    if (bm != nullptr)
        classify_pixels(image, r, g, b, a, bm);
    return trace_bitmap(bm, result, cancel, threads, fit);
}

namespace {

// The bits of a word, last to first.
inline uint32_t reversedBits(uint32_t v)
{
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

// One row of ink bytes (nonzero: ink) into the bitmap's words, the first
// pixel in a word's top bit.
void packInkRow(const uint8_t *ink, int32_t width, qm::potrace_word *row)
{
    static_assert(qm::POTRACE_WORDBITS == 32, "a word is 32 pixels");
    int32_t x0 = 0;
#if defined(__SSE2__)
    // Whole words from two byte masks: pixel i lands on bit i, and the
    // word wants it on bit 31 - i.
    const __m128i zero = _mm_setzero_si128();
    for (; x0 + 32 <= width; x0 += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ink + x0));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ink + x0 + 16));
        const uint32_t blank = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero))) |
                               uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero))) << 16;
        row[x0 / 32] = reversedBits(~blank);
    }
#endif
    for (; x0 < width; x0 += 32) {
        const int32_t count = width - x0 < 32 ? width - x0 : 32;
        qm::potrace_word word = 0;
        for (int32_t i = 0; i < count; ++i)
            word |= (qm::potrace_word)(ink[x0 + i] != 0) << (31 - i);
        row[x0 / 32] = word;
    }
}

}  // namespace

namespace {

// A new bitmap of the rows inkRow gives. Null, errno ENOMEM, when memory
// runs out; null with errno untouched once cancel is found set.
qm::potrace_bitmap *ink_bitmap(int32_t width, int32_t height, InkRowFn inkRow, void *context,
                               const CancelFlag &cancel, bool &cancelled)
{
    cancelled = false;
    qm::potrace_bitmap *bm = qm::bm_new(width, height);
    if (bm == nullptr)
        return nullptr;
    std::vector<uint8_t> ink;
    try {
        ink.resize(size_t(width > 0 ? width : 0));
    } catch (const std::bad_alloc &) {
        qm::bm_free(bm);
        errno = ENOMEM;
        return nullptr;
    }
    for (int32_t y = 0; y < bm->h; ++y) {
        if ((y & 63) == 0 && isCancelled(&cancel)) {
            qm::bm_free(bm);
            cancelled = true;
            return nullptr;
        }
        inkRow(y, ink.data(), context);
        packInkRow(ink.data(), bm->w, bm->map + (ptrdiff_t)y * bm->dy);
    }
    return bm;
}

}  // namespace

bool inkRowsToPath(int32_t width, int32_t height, InkRowFn inkRow, void *context,
                   TraceResult &result, const CancelFlag &cancel, int threads,
                   const OutlineFit *fit)
{
    bool cancelled;
    qm::potrace_bitmap *bm = ink_bitmap(width, height, inkRow, context, cancel, cancelled);
    if (cancelled)
        return false;
    return trace_bitmap(bm, result, cancel, threads, fit);
}

LayerOutlines::~LayerOutlines()
{
    release();
}

LayerOutlines::LayerOutlines(LayerOutlines &&other) noexcept
    : plist_(other.plist_), paths_(std::move(other.paths_)), fit_(other.fit_)
{
    other.plist_ = nullptr;
    other.paths_.clear();
}

LayerOutlines &LayerOutlines::operator=(LayerOutlines &&other) noexcept
{
    if (this != &other) {
        release();
        plist_ = other.plist_;
        paths_ = std::move(other.paths_);
        fit_ = other.fit_;
        other.plist_ = nullptr;
        other.paths_.clear();
    }
    return *this;
}

void LayerOutlines::release()
{
    qm::pathlist_free(plist_);
    plist_ = nullptr;
    paths_.clear();
}

bool LayerOutlines::find(int32_t width, int32_t height, InkRowFn inkRow, void *context,
                         const CancelFlag &cancel, const OutlineFit *fit)
{
    release();
    qm::potrace_param param;
    fit_ = fit != nullptr ? *fit
                          : OutlineFit{param.speck_area, param.corner_cosine, param.curve_opt_tolerance};
    param.speck_area = fit_.speckArea;
    param.cancel = &cancel;
    bool cancelled;
    qm::potrace_bitmap *bm = ink_bitmap(width, height, inkRow, context, cancel, cancelled);
    if (cancelled)
        return false;
    if (bm == nullptr) {
        fprintf(stderr, "Error allocating bitmap: %s\n", strerror(errno));
        return false;
    }
    const int found = qm::bm_to_pathlist(bm, &plist_, &param, &param.progress);
    qm::bm_free(bm);  // the paths no longer need it
    if (found > 0)
        return false;
    bool listed = found == 0;
    if (listed) {
        try {
            for (qm::path *p = plist_; p != nullptr; p = p->next)
                paths_.push_back(p);
        } catch (const std::bad_alloc &) {
            errno = ENOMEM;
            listed = false;
        }
    }
    if (!listed) {
        fprintf(stderr, "Error tracing bitmap: %s\n", strerror(errno));
        release();
    }
    return listed;
}

bool LayerOutlines::handOut(TraceResult &result)
{
    const bool converted = append_paths(plist_, result.paths);
    if (!converted)
        fprintf(stderr, "Error tracing bitmap: %s\n", strerror(errno));
    release();
    return converted;
}

bool fitOutlines(LayerOutlines *layers, int count, int threads, const CancelFlag &cancel,
                 const std::function<bool(int)> &layerFitted)
{
    // Every path of every layer, layer by layer, numbered in that order.
    std::vector<int32_t> layerOf;
    std::vector<qm::potrace_param> params;
    std::unique_ptr<std::atomic<int32_t>[]> unfitted;
    try {
        size_t total = 0;
        for (int k = 0; k < count; ++k)
            total += layers[k].paths_.size();
        layerOf.reserve(total);
        params.resize(size_t(count > 0 ? count : 0));
        unfitted.reset(new std::atomic<int32_t>[size_t(count > 0 ? count : 0)]);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "Error tracing bitmap: %s\n", strerror(ENOMEM));
        return false;
    }
    for (int k = 0; k < count; ++k) {
        const OutlineFit &fit = layers[k].fit_;
        params[size_t(k)].speck_area = fit.speckArea;
        params[size_t(k)].corner_cosine = fit.cornerCosine;
        params[size_t(k)].curve_opt_tolerance = fit.curveTolerance;
        unfitted[size_t(k)] = layers[k].pathCount();
        layerOf.insert(layerOf.end(), layers[k].paths_.size(), k);
    }
    for (int k = 0; k < count; ++k)
        if (layers[k].paths_.empty() && !layerFitted(k))
            return false;

    std::vector<size_t> first(size_t(count > 0 ? count : 0));  // a layer's first number
    for (int k = 1; k < count; ++k)
        first[size_t(k)] = first[size_t(k - 1)] + layers[k - 1].paths_.size();
    std::atomic<bool> failed{false};
    const bool done = runTasks(int(layerOf.size()), threads, &cancel, [&](int i) {
        const int k = layerOf[size_t(i)];
        qm::path *p = layers[k].paths_[size_t(i) - first[size_t(k)]];
        if (qm::fit_path(p, &params[size_t(k)])) {
            failed = true;
            return false;
        }
        // Its working tables go back to this thread's heap, for its next path.
        qm::path_free_fit_tables(p);
        // The thread that fits a layer's last path finds it done.
        if (unfitted[size_t(k)].fetch_sub(1, std::memory_order_acq_rel) == 1)
            return layerFitted(k);
        return true;
    });
    if (failed)
        fprintf(stderr, "Error tracing bitmap: %s\n", strerror(ENOMEM));
    return done;
}

bool findAndFitOutlines(LayerOutlines *layers, int count, int threads, const CancelFlag &cancel,
                        const std::function<bool(int)> &findLayer,
                        const std::function<bool(int)> &layerFitted)
{
    // Paths handed to a thread at a time: a path is fitted in microseconds.
    constexpr size_t kPathsAtOnce = 8;
    std::vector<qm::potrace_param> params;
    std::unique_ptr<std::atomic<int32_t>[]> unfitted;
    std::vector<size_t> handed;  // of each layer's paths, those handed out
    try {
        params.resize(size_t(count > 0 ? count : 0));
        unfitted.reset(new std::atomic<int32_t>[size_t(count > 0 ? count : 0)]);
        handed.assign(size_t(count > 0 ? count : 0), 0);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "Error tracing bitmap: %s\n", strerror(ENOMEM));
        return false;
    }
    std::mutex mutex;  // protects what follows, and the layers' finding and handing out
    std::condition_variable changed;
    int nextFind = 0, findsLeft = count;
    std::deque<int> open;  // found layers with paths not yet handed out, in the order found
    bool stop = false, outOfMemory = false;
    const auto halt = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        changed.notify_all();
    };
    const auto work = [&](int) {
        for (;;) {
            int k = -1;
            bool finding = false;
            size_t from = 0, to = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                for (;;) {
                    if (stop)
                        return true;
                    if (isCancelled(&cancel)) {
                        stop = true;
                        changed.notify_all();
                        return true;
                    }
                    if (nextFind < count) {
                        k = nextFind++;
                        finding = true;
                        break;
                    }
                    if (!open.empty()) {
                        k = open.front();
                        from = handed[size_t(k)];
                        to = std::min(layers[k].paths_.size(), from + kPathsAtOnce);
                        handed[size_t(k)] = to;
                        if (to == layers[k].paths_.size())
                            open.pop_front();
                        break;
                    }
                    if (findsLeft == 0)
                        return true;
                    changed.wait(lock);
                }
            }
            if (finding) {
                const bool found = findLayer(k);
                std::unique_lock<std::mutex> lock(mutex);
                --findsLeft;
                if (!found) {
                    stop = true;
                    changed.notify_all();
                    return true;
                }
                const OutlineFit &fit = layers[k].fit_;
                params[size_t(k)].speck_area = fit.speckArea;
                params[size_t(k)].corner_cosine = fit.cornerCosine;
                params[size_t(k)].curve_opt_tolerance = fit.curveTolerance;
                unfitted[size_t(k)] = layers[k].pathCount();
                if (layers[k].paths_.empty()) {
                    changed.notify_all();  // the last find may leave nothing to wait for
                    lock.unlock();
                    if (!layerFitted(k))
                        halt();
                    continue;
                }
                open.push_back(k);
                changed.notify_all();
                continue;
            }
            for (size_t i = from; i < to; ++i) {
                qm::path *p = layers[k].paths_[i];
                if (qm::fit_path(p, &params[size_t(k)])) {
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        outOfMemory = true;
                    }
                    halt();
                    return true;
                }
                // Its working tables go back to this thread's heap, for its next path.
                qm::path_free_fit_tables(p);
                // The thread that fits a layer's last path finds it done.
                if (unfitted[size_t(k)].fetch_sub(1, std::memory_order_acq_rel) == 1 && !layerFitted(k)) {
                    halt();
                    return true;
                }
            }
        }
    };
    // A thread that throws stops the others, which may be waiting for it.
    const auto guarded = [&](int t) {
        try {
            return work(t);
        } catch (...) {
            halt();
            throw;
        }
    };
    const int helpers = std::max(1, threads);
    runTasks(helpers, helpers, nullptr, guarded);
    if (outOfMemory)
        fprintf(stderr, "Error tracing bitmap: %s\n", strerror(ENOMEM));
    return !stop && !isCancelled(&cancel);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "vectorize/autotracelib.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Fails to compile if the handler does not match the library's callback type.
const at_msg_func kMessageCallback = &exception_handler;
const at_testcancel_func kCancelCallback = &testCancelFlag;
const at_progress_func kProgressCallback = &reportProgress;
constexpr int32_t kProgressUnits = 1000;

TracePoint flipped(const at_real_coord &p, float height)
{
    return TracePoint{p.x, height - p.y};
}

void writePreview(const at_bitmap &bitmap, unsigned char *preview)
{
    const size_t count = size_t(bitmap.width) * size_t(bitmap.height);
    // Distinct buffers: said so, the loops run many pixels a step.
    const unsigned char *__restrict src = bitmap.bitmap;
    unsigned char *__restrict out = preview;
    if (bitmap.np == 1) {
        size_t i = 0;
#if defined(__SSE2__)
        // Sixteen pixels a step: each grey byte spread to R, G and B, and
        // A beside it.
        const __m128i white = _mm_set1_epi8(char(0xFF));
        for (; i + 16 <= count; i += 16) {
            const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
            const __m128i a = _mm_andnot_si128(_mm_cmpeq_epi8(g, white), white);
            const __m128i gg[2] = {_mm_unpacklo_epi8(g, g), _mm_unpackhi_epi8(g, g)};
            const __m128i ga[2] = {_mm_unpacklo_epi8(g, a), _mm_unpackhi_epi8(g, a)};
            __m128i *o = reinterpret_cast<__m128i *>(out + i * 4);
            for (int h = 0; h < 2; ++h) {
                _mm_storeu_si128(o + 2 * h, _mm_unpacklo_epi16(gg[h], ga[h]));
                _mm_storeu_si128(o + 2 * h + 1, _mm_unpackhi_epi16(gg[h], ga[h]));
            }
        }
#endif
        for (; i < count; ++i) {
            out[i * 4 + 0] = out[i * 4 + 1] = out[i * 4 + 2] = src[i];
            out[i * 4 + 3] = src[i] == 255 ? 0 : 255;
        }
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        out[i * 4 + 0] = src[i * 3 + 0];
        out[i * 4 + 1] = src[i * 3 + 1];
        out[i * 4 + 2] = src[i * 3 + 2];
        out[i * 4 + 3] = src[i * 3] == 255 ? 0 : 255;
    }
}

// Row y of the image into a bitmap of `planes` planes (1: its red only).
// False when a one-plane row is not grey.
bool copyRow(const TraceImage &image, int y, at_bitmap &bitmap)
{
    const size_t first = size_t(y) * size_t(image.width);
    const unsigned char *__restrict in = image.pImage + first * 4;
    unsigned char *__restrict out = bitmap.bitmap + first * bitmap.np;
    if (bitmap.np == 1) {
        unsigned differ = 0;
        int x = 0;
#if defined(__SSE2__)
        // Sixteen pixels a step: red kept, green and blue compared with it.
        const __m128i low = _mm_set1_epi32(0xFF);
        __m128i differs = _mm_setzero_si128();
        for (; x + 16 <= image.width; x += 16) {
            __m128i red[4];
            for (int q = 0; q < 4; ++q) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x * 4) + q);
                red[q] = _mm_and_si128(v, low);
                const __m128i green = _mm_and_si128(_mm_srli_epi32(v, 8), low);
                const __m128i blue = _mm_and_si128(_mm_srli_epi32(v, 16), low);
                differs = _mm_or_si128(differs, _mm_or_si128(_mm_xor_si128(red[q], green),
                                                             _mm_xor_si128(red[q], blue)));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x),
                             _mm_packus_epi16(_mm_packs_epi32(red[0], red[1]),
                                              _mm_packs_epi32(red[2], red[3])));
        }
        differ = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(differs, _mm_setzero_si128()))) ^ 0xFFFFu;
#endif
        for (; x < image.width; ++x) {
            const unsigned char r = in[x * 4 + 0];
            out[x] = r;
            differ |= unsigned(r ^ in[x * 4 + 1]) | unsigned(r ^ in[x * 4 + 2]);
        }
        return differ == 0;
    }
    for (int x = 0; x < image.width; ++x) {
        out[x * 3 + 0] = in[x * 4 + 0];
        out[x * 3 + 1] = in[x * 4 + 1];
        out[x * 3 + 2] = in[x * 4 + 2];
    }
    return true;
}

// The image as the library's bitmap, or null when out of memory or
// cancelled (cancelled says which). Our library takes a grey image, as
// the line images are, as one plane: a third of the copying, and the same
// lines, stroke colour and skeleton as from three equal planes. Anything
// else goes in as RGB.
at_bitmap *bitmapOf(const TraceImage &image, const CancelFlag &cancel, bool &cancelled)
{
    cancelled = false;
#ifdef QM_CENTERLINE_LIBRARY
    const unsigned tries[] = {1, 3};
#else
    const unsigned tries[] = {3};
#endif
    for (unsigned planes : tries) {
        at_bitmap *bitmap = at_bitmap_new(unsigned(image.width), unsigned(image.height), planes);
        if (bitmap == nullptr)
            return nullptr;
        bool whole = true;
        for (int y = 0; y < image.height && whole; ++y) {
            whole = copyRow(image, y, *bitmap);
            if ((y & 63) == 0 && isCancelled(&cancel)) {
                cancelled = true;
                at_bitmap_free(bitmap);
                return nullptr;
            }
        }
        if (whole)
            return bitmap;
        at_bitmap_free(bitmap);
    }
    return nullptr;
}

}  // namespace

void reportProgress(at_real fraction, at_address progress)
{
    const double clamped = std::min(1.0, std::max(0.0, double(fraction)));
    reportStep(*static_cast<const StepProgress *>(progress),
               int32_t(std::lround(clamped * kProgressUnits)), kProgressUnits);
}

int testCancelFlag(at_address cancelFlag)
{
    return isCancelled(static_cast<const CancelFlag *>(cancelFlag)) ? 1 : 0;
}

CentrelineTraceCall g_centrelineTraceCall = &at_splines_new_full;

void exception_handler(const char *msg, at_msg_type msg_type, at_address client_data)
{
    const char *text = msg != nullptr ? msg : "";
    if (msg_type == AT_MSG_WARNING) {
        fprintf(stderr, "%s\n", text);
        return;
    }
    if (msg_type != AT_MSG_FATAL)
        text = "Wrong type of msg";
    std::string *failure = static_cast<std::string *>(client_data);
    if (failure == nullptr) {
        fprintf(stderr, "%s\n", text);
        return;
    }
    // The first message says why; what follows it is its consequence.
    if (failure->empty())
        *failure = *text != '\0' ? text : "the library gave up";
}

int convertSplineToTraceResult(at_spline_list_array_type *splines, TraceResult &result,
                               float height)
{
    if (splines == nullptr)
        return 0;
    int converted = 0;
    for (unsigned i = 0; i < splines->length; ++i) {
        const at_spline_list_type &list = splines->data[i];
        // Centre-line mode never yields an empty list; one would have no
        // start point to move to.
        if (list.length == 0)
            continue;
        TracePath path;
        path.index = int32_t(i + 1);
        path.color = TraceColor{list.color.r, list.color.g, list.color.b, 255};
        path.ownColor = false;
        path.open = list.open != 0;
        // The pen's width rides in z (the same at every point); 0 without.
        const float width = list.data[0].v[0].z;
        path.strokeWidth = width > 0.0f && std::isfinite(width) ? width : 0.0f;
        path.curves.reserve(list.length + 1);

        TraceCurve move;
        move.index = 1;
        move.type = CURVE_MOVETO;
        move.p1 = flipped(list.data[0].v[0], height);
        path.curves.push_back(move);
        for (unsigned j = 0; j < list.length; ++j) {
            const at_spline_type &s = list.data[j];
            TraceCurve c;
            c.index = int32_t(j + 2);
            if (s.degree == LINEARTYPE) {
                c.type = CURVE_CORNER;
                c.p1 = c.p2 = flipped(s.v[3], height);
            } else {
                c.type = CURVE_CUBIC;
                c.p1 = flipped(s.v[1], height);
                c.p2 = flipped(s.v[2], height);
                c.p3 = flipped(s.v[3], height);
            }
            path.curves.push_back(c);
        }
        result.paths.push_back(std::move(path));
        ++converted;
    }
    return converted;
}

int imageToPath_autotrace(const TraceImage &image, TraceResult &result, const CancelFlag &cancel,
                          unsigned char *preview, float smoothing, bool penWidths,
                          const StepProgress &progress, std::string *failure)
{
    if (image.pImage == nullptr || image.width <= 0 || image.height <= 0 || preview == nullptr)
        return isCancelled(&cancel) ? kCentrelineCancelled : 0;

    // The first fatal message, ours or the library's.
    std::string fatal;
    const auto failed = [&](const char *why) {
        exception_handler(why, AT_MSG_FATAL, &fatal);
        if (failure != nullptr)
            *failure = fatal;
        return kCentrelineFailed;
    };
    at_fitting_opts_type *opts = at_fitting_opts_new();
    if (opts == nullptr)
        return isCancelled(&cancel) ? kCentrelineCancelled : failed("out of memory");
    opts->color_count = 2;
    opts->corner_always_threshold = 60.0f;
    opts->corner_surround = 1;
    opts->corner_threshold = 360.0f - smoothing;
    opts->error_threshold = 2.0f;
    opts->filter_iterations = 4;
    opts->line_reversion_threshold = 0.01f;
    opts->line_threshold = 1.0f;
    opts->remove_adjacent_corners = 0;
    opts->tangent_surround = 3;
    opts->despeckle_level = 0;
    opts->centerline = 1;
    opts->preserve_width = penWidths ? 1 : 0;

#ifndef QM_CENTERLINE_LIBRARY
    // AutoTrace's bitmap dimensions are 16-bit (ours are not). Such an image
    // gets no centre lines; the preview is the untraced image, so the
    // outlines of its strokes can still be traced.
    if (image.width > 65535 || image.height > 65535) {
        at_fitting_opts_free(opts);
        if (isCancelled(&cancel))
            return kCentrelineCancelled;
        const size_t n = size_t(image.width) * size_t(image.height);
        for (size_t i = 0; i < n; ++i) {
            const unsigned char *src = image.pImage + i * 4;
            unsigned char *dst = preview + i * 4;
            dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
            dst[3] = src[0] == 255 ? 0 : 255;
        }
        return 0;
    }
#endif

    bool cancelled = false;
    at_bitmap *bitmap = bitmapOf(image, cancel, cancelled);
    if (bitmap == nullptr || isCancelled(&cancel)) {
        if (bitmap != nullptr)
            at_bitmap_free(bitmap);
        at_fitting_opts_free(opts);
        if (!cancelled && !isCancelled(&cancel))
            return failed("out of memory");
        return kCentrelineCancelled;
    }

    // The library polls the flag inside its long loops; a cancelled trace
    // returns early and the flag is seen set just below. A fatal message
    // comes to `fatal`, and the library then returns no result.
    at_spline_list_array_type *splines = g_centrelineTraceCall(
        bitmap, opts, kMessageCallback, &fatal, progress ? kProgressCallback : nullptr,
        const_cast<StepProgress *>(&progress), kCancelCallback, const_cast<CancelFlag *>(&cancel));

    int rc = kCentrelineCancelled;
    if (!isCancelled(&cancel) && (splines == nullptr || !fatal.empty())) {
        at_splines_free(splines);
        at_bitmap_free(bitmap);
        at_fitting_opts_free(opts);
        return failed(fatal.empty() ? "the library returned no result" : fatal.c_str());
    }
    if (!isCancelled(&cancel)) {
        writePreview(*bitmap, preview);
        if (!isCancelled(&cancel)) {
            convertSplineToTraceResult(splines, result, float(image.height));
            rc = 0;
        }
    }
    at_splines_free(splines);
    at_bitmap_free(bitmap);
    at_fitting_opts_free(opts);
    return rc;
}

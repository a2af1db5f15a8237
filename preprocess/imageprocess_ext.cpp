// SPDX-License-Identifier: GPL-3.0-or-later
// Smoothing and edge enhancement. See imageprocess_ext.h for the contract.
//
// The enhancement passes run row by row on channel planes. The chained
// passes of removeEdgeAdvance3 keep only three rows of the first pass's
// output instead of copying the whole image between them.
#include "preprocess/imageprocess_ext.h"

#include "records/Workers.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE__)
#include <xmmintrin.h>
#endif
// The smoothing's rows have kernels for wider vector units too, chosen
// when the processor has them.
#if defined(__x86_64__) && defined(__GNUC__)
#define QM_X86_DISPATCH 1
#include <immintrin.h>
#else
#define QM_X86_DISPATCH 0
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

typedef unsigned char uchar;

// Interior of the enhancement passes: two pixels in from every border.
const int kFrame = 2;

// Index (0..8, never 4) of the outer sample nearest to the sharpened centre.
// s[k] are the nine samples of a 3 x 3 grid, row-major.
inline int nearestOuter(const int s[9][3], double factor)
{
    int t[3];
    for (int c = 0; c < 3; ++c) {
        const int centre = s[4][c];
        const int sum = s[0][c] + s[1][c] + s[2][c] + s[3][c] + s[5][c] + s[6][c] + s[7][c] + s[8][c];
        t[c] = int(double(8 * centre - sum) * factor + double(centre));
    }
    int best = 0;
    int bestDist = std::abs(t[0] - s[0][0]) + std::abs(t[1] - s[0][1]) + std::abs(t[2] - s[0][2]);
    for (int k = 1; k < 9; ++k) {
        if (k == 4)
            continue;
        const int dist = std::abs(t[0] - s[k][0]) + std::abs(t[1] - s[k][1]) + std::abs(t[2] - s[k][2]);
        if (dist < bestDist) {
            bestDist = dist;
            best = k;
        }
    }
    return best;
}

// The passes work on rows split into channel planes of 16-bit ints, so the
// per-pixel choices compile to branch-free vector code. 16 bits suffice:
// with factors up to 4 the sharpened values stay within +-8415 and their
// L1 distances below 27000.
struct PlanarRow {
    int16_t *c[3];  // channel planes, cols entries each
    int16_t *lum;   // (3 c0 + 6 c1 + c2) / 10, when the pass needs it
};

// A ring of planar rows: slot r % slots holds row r.
class RowRing {
public:
    RowRing(int slots, int cols, bool withLum)
        : n(slots), width(cols), planes(withLum ? 4 : 3),
          buf(size_t(slots) * size_t(planes) * size_t(cols))
    {
    }
    PlanarRow row(int r)
    {
        int16_t *base = buf.data() + size_t(r % n) * size_t(planes) * size_t(width);
        return PlanarRow{{base, base + width, base + 2 * width}, planes == 4 ? base + 3 * width : nullptr};
    }
    // Splits an interleaved 8-bit row into row r's planes.
    PlanarRow load(int r, const uchar *src)
    {
        PlanarRow p = row(r);
        for (int q = 0; q < width; ++q) {
            p.c[0][q] = src[3 * q];
            p.c[1][q] = src[3 * q + 1];
            p.c[2][q] = src[3 * q + 2];
        }
        if (p.lum)
            for (int q = 0; q < width; ++q)
                p.lum[q] = int16_t((3 * p.c[0][q] + 6 * p.c[1][q] + p.c[2][q]) / 10);
        return p;
    }

private:
    int n, width, planes;
    std::vector<int16_t> buf;
};

// One snap pass over a row (see enhanceEdge): for the interior columns,
// out receives the colour of the neighbour at distance `step` nearest the
// sharpened centre. factor is 2 * x of enhanceEdge; integral factors (the
// usual 2 and 4) are computed exactly in integers, others in double as
// enhanceEdge does. t is scratch space of 3 * cols entries.
void snapRow(const PlanarRow &above, const PlanarRow &at, const PlanarRow &below, int cols, int step,
             double factor, int16_t *t, uchar *out)
{
    const int q0 = kFrame, q1 = cols - kFrame;
    const int s = step;
    const int intFactor = int(factor);
    const bool exact = double(intFactor) == factor;
    for (int ch = 0; ch < 3; ++ch) {
        const int16_t *a = above.c[ch], *m = at.c[ch], *b = below.c[ch];
        int16_t *tc = t + size_t(ch) * size_t(cols);
        if (exact) {
            int q = q0;
#if CV_SIMD128
            const cv::v_int16x8 vf = cv::v_setall_s16(int16_t(intFactor));
            for (; q + 8 <= q1; q += 8) {
                const cv::v_int16x8 centre = cv::v_load(m + q);
                const cv::v_int16x8 sum = cv::v_load(a + q - s) + cv::v_load(a + q) + cv::v_load(a + q + s) +
                                          cv::v_load(m + q - s) + cv::v_load(m + q + s) + cv::v_load(b + q - s) +
                                          cv::v_load(b + q) + cv::v_load(b + q + s);
                const cv::v_int16x8 lap = (centre << 3) - sum;
                cv::v_store(tc + q, cv::v_mul_wrap(lap, vf) + centre);
            }
#endif
            for (; q < q1; ++q) {
                const int sum = a[q - s] + a[q] + a[q + s] + m[q - s] + m[q + s] + b[q - s] + b[q] + b[q + s];
                tc[q] = int16_t((8 * m[q] - sum) * intFactor + m[q]);
            }
        } else {
            for (int q = q0; q < q1; ++q) {
                const int sum = a[q - s] + a[q] + a[q + s] + m[q - s] + m[q + s] + b[q - s] + b[q] + b[q + s];
                tc[q] = int16_t(int(double(8 * m[q] - sum) * factor + double(m[q])));
            }
        }
    }
    const int16_t *t0 = t, *t1 = t + cols, *t2 = t + 2 * size_t(cols);
    const int16_t *const rows[3][3] = {{above.c[0], above.c[1], above.c[2]},
                                       {at.c[0], at.c[1], at.c[2]},
                                       {below.c[0], below.c[1], below.c[2]}};
    int q = q0;
#if CV_SIMD128
    for (; q + 8 <= q1; q += 8) {
        using cv::v_int16x8;
        const v_int16x8 vt0 = cv::v_load(t0 + q), vt1 = cv::v_load(t1 + q), vt2 = cv::v_load(t2 + q);
        auto dist = [&](const v_int16x8 &v0, const v_int16x8 &v1, const v_int16x8 &v2) {
            return cv::v_reinterpret_as_s16(cv::v_absdiff(vt0, v0) + cv::v_absdiff(vt1, v1) +
                                            cv::v_absdiff(vt2, v2));
        };
        v_int16x8 c0 = cv::v_load(rows[0][0] + q - s), c1 = cv::v_load(rows[0][1] + q - s),
                  c2 = cv::v_load(rows[0][2] + q - s);
        v_int16x8 best = dist(c0, c1, c2);
        auto consider = [&](int i, int off) {
            const v_int16x8 v0 = cv::v_load(rows[i][0] + q + off), v1 = cv::v_load(rows[i][1] + q + off),
                            v2 = cv::v_load(rows[i][2] + q + off);
            const v_int16x8 d = dist(v0, v1, v2);
            const v_int16x8 nearer = d < best;
            best = cv::v_select(nearer, d, best);
            c0 = cv::v_select(nearer, v0, c0);
            c1 = cv::v_select(nearer, v1, c1);
            c2 = cv::v_select(nearer, v2, c2);
        };
        consider(0, 0);
        consider(0, s);
        consider(1, -s);
        consider(1, s);
        consider(2, -s);
        consider(2, 0);
        consider(2, s);
        const cv::v_uint8x16 p0 = cv::v_pack_u(c0, c0), p1 = cv::v_pack_u(c1, c1), p2 = cv::v_pack_u(c2, c2);
        uchar b0[16], b1[16], b2[16];
        cv::v_store(b0, p0);
        cv::v_store(b1, p1);
        cv::v_store(b2, p2);
        uchar *o = out + 3 * q;
        for (int i = 0; i < 8; ++i) {
            o[3 * i] = b0[i];
            o[3 * i + 1] = b1[i];
            o[3 * i + 2] = b2[i];
        }
    }
#endif
    for (; q < q1; ++q) {
        // Sample 0 first; a later sample replaces it only when strictly nearer.
        int16_t c0 = rows[0][0][q - s], c1 = rows[0][1][q - s], c2 = rows[0][2][q - s];
        int16_t best = int16_t(std::abs(t0[q] - c0) + std::abs(t1[q] - c1) + std::abs(t2[q] - c2));
#define QM_SNAP_CONSIDER(i, off)                                                                      \
    {                                                                                                 \
        const int16_t v0 = rows[i][0][q + (off)], v1 = rows[i][1][q + (off)], v2 = rows[i][2][q + (off)]; \
        const int16_t d = int16_t(std::abs(t0[q] - v0) + std::abs(t1[q] - v1) + std::abs(t2[q] - v2)); \
        const bool nearer = d < best;                                                                 \
        best = nearer ? d : best;                                                                     \
        c0 = nearer ? v0 : c0;                                                                        \
        c1 = nearer ? v1 : c1;                                                                        \
        c2 = nearer ? v2 : c2;                                                                        \
    }
        QM_SNAP_CONSIDER(0, 0)
        QM_SNAP_CONSIDER(0, s)
        QM_SNAP_CONSIDER(1, -s)
        QM_SNAP_CONSIDER(1, s)
        QM_SNAP_CONSIDER(2, -s)
        QM_SNAP_CONSIDER(2, 0)
        QM_SNAP_CONSIDER(2, s)
#undef QM_SNAP_CONSIDER
        out[3 * q] = uchar(c0);
        out[3 * q + 1] = uchar(c1);
        out[3 * q + 2] = uchar(c2);
    }
}

// The first pass of removeEdgeAdvance3 (step 2) over one row: every interior
// pixel moves by J towards the nearer of the brightest and the darkest of
// its nine samples. Writes the interior columns of out.
void extremeRow(const PlanarRow &above, const PlanarRow &at, const PlanarRow &below, int cols, float J,
                PlanarRow &out)
{
    const int f = 2;
    const int16_t *const rows[3][4] = {{above.c[0], above.c[1], above.c[2], above.lum},
                                       {at.c[0], at.c[1], at.c[2], at.lum},
                                       {below.c[0], below.c[1], below.c[2], below.lum}};
    const int q1 = cols - kFrame;
    int q = kFrame;
#if CV_SIMD128
    const cv::v_float32x4 vJ = cv::v_setall_f32(J), zero = cv::v_setzero_f32(), top = cv::v_setall_f32(255.0f);
    for (; q + 8 <= q1; q += 8) {
        using cv::v_int16x8;
        const v_int16x8 m0 = cv::v_load(at.c[0] + q), m1 = cv::v_load(at.c[1] + q), m2 = cv::v_load(at.c[2] + q);
        auto dist = [&](const v_int16x8 &v0, const v_int16x8 &v1, const v_int16x8 &v2) {
            return cv::v_reinterpret_as_s16(cv::v_absdiff(v0, m0) + cv::v_absdiff(v1, m1) + cv::v_absdiff(v2, m2));
        };
        v_int16x8 hiL = cv::v_load(rows[0][3] + q - f), loL = hiL;
        v_int16x8 hi0 = cv::v_load(rows[0][0] + q - f), hi1 = cv::v_load(rows[0][1] + q - f),
                  hi2 = cv::v_load(rows[0][2] + q - f);
        v_int16x8 lo0 = hi0, lo1 = hi1, lo2 = hi2;
        v_int16x8 hiD = dist(hi0, hi1, hi2), loD = hiD;
        auto consider = [&](int i, int off) {
            const v_int16x8 L = cv::v_load(rows[i][3] + q + off);
            const v_int16x8 v0 = cv::v_load(rows[i][0] + q + off), v1 = cv::v_load(rows[i][1] + q + off),
                            v2 = cv::v_load(rows[i][2] + q + off);
            const v_int16x8 d = dist(v0, v1, v2);
            const v_int16x8 up = L > hiL, down = L < loL;
            hiL = cv::v_select(up, L, hiL);
            hiD = cv::v_select(up, d, hiD);
            hi0 = cv::v_select(up, v0, hi0);
            hi1 = cv::v_select(up, v1, hi1);
            hi2 = cv::v_select(up, v2, hi2);
            loL = cv::v_select(down, L, loL);
            loD = cv::v_select(down, d, loD);
            lo0 = cv::v_select(down, v0, lo0);
            lo1 = cv::v_select(down, v1, lo1);
            lo2 = cv::v_select(down, v2, lo2);
        };
        consider(0, 0);
        consider(0, f);
        consider(1, -f);
        consider(1, 0);
        consider(1, f);
        consider(2, -f);
        consider(2, 0);
        consider(2, f);
        const v_int16x8 toBright = hiD < loD;
        const v_int16x8 t[3] = {cv::v_select(toBright, hi0, lo0), cv::v_select(toBright, hi1, lo1),
                                cv::v_select(toBright, hi2, lo2)};
        const v_int16x8 m[3] = {m0, m1, m2};
        for (int ch = 0; ch < 3; ++ch) {
            cv::v_int32x4 dLo, dHi, mLo, mHi;
            cv::v_expand(t[ch] - m[ch], dLo, dHi);
            cv::v_expand(m[ch], mLo, mHi);
            // Product and sum rounded separately, as in the scalar code.
            const cv::v_float32x4 lo = cv::v_min(cv::v_max(cv::v_cvt_f32(dLo) * vJ + cv::v_cvt_f32(mLo), zero), top);
            const cv::v_float32x4 hi = cv::v_min(cv::v_max(cv::v_cvt_f32(dHi) * vJ + cv::v_cvt_f32(mHi), zero), top);
            cv::v_store(out.c[ch] + q, cv::v_pack(cv::v_trunc(lo), cv::v_trunc(hi)));
        }
    }
#endif
    for (; q < q1; ++q) {
        const int16_t m0 = at.c[0][q], m1 = at.c[1][q], m2 = at.c[2][q];
        // Brightest and darkest so far, with their colour and distance to
        // the centre; ties keep the earlier sample.
        int16_t hiL = rows[0][3][q - f], loL = hiL;
        int16_t hi0 = rows[0][0][q - f], hi1 = rows[0][1][q - f], hi2 = rows[0][2][q - f];
        int16_t lo0 = hi0, lo1 = hi1, lo2 = hi2;
        int16_t hiD = int16_t(std::abs(hi0 - m0) + std::abs(hi1 - m1) + std::abs(hi2 - m2)), loD = hiD;
#define QM_EXTREME_CONSIDER(i, off)                                                                   \
    {                                                                                                 \
        const int16_t L = rows[i][3][q + (off)];                                                      \
        const int16_t v0 = rows[i][0][q + (off)], v1 = rows[i][1][q + (off)], v2 = rows[i][2][q + (off)]; \
        const int16_t d = int16_t(std::abs(v0 - m0) + std::abs(v1 - m1) + std::abs(v2 - m2));         \
        const bool up = L > hiL, down = L < loL;                                                      \
        hiL = up ? L : hiL;                                                                           \
        hiD = up ? d : hiD;                                                                           \
        hi0 = up ? v0 : hi0;                                                                          \
        hi1 = up ? v1 : hi1;                                                                          \
        hi2 = up ? v2 : hi2;                                                                          \
        loL = down ? L : loL;                                                                         \
        loD = down ? d : loD;                                                                         \
        lo0 = down ? v0 : lo0;                                                                        \
        lo1 = down ? v1 : lo1;                                                                        \
        lo2 = down ? v2 : lo2;                                                                        \
    }
        QM_EXTREME_CONSIDER(0, 0)
        QM_EXTREME_CONSIDER(0, f)
        QM_EXTREME_CONSIDER(1, -f)
        QM_EXTREME_CONSIDER(1, 0)
        QM_EXTREME_CONSIDER(1, f)
        QM_EXTREME_CONSIDER(2, -f)
        QM_EXTREME_CONSIDER(2, 0)
        QM_EXTREME_CONSIDER(2, f)
#undef QM_EXTREME_CONSIDER
        const bool toBright = hiD < loD;
        const int16_t t[3] = {toBright ? hi0 : lo0, toBright ? hi1 : lo1, toBright ? hi2 : lo2};
        const int16_t m[3] = {m0, m1, m2};
        for (int ch = 0; ch < 3; ++ch) {
            // (target - centre) * J + centre in single precision, truncated.
            // Clamped so that a strength above 1 cannot wrap.
            float v = float(t[ch] - m[ch]) * J + float(m[ch]);
            v = std::min(std::max(v, 0.0f), 255.0f);
            out.c[ch][q] = int16_t(v);
        }
    }
}

bool isRgb8(const cv::Mat &m) { return m.type() == CV_8UC3 && m.dims == 2; }

bool hasInterior(const cv::Mat &m) { return m.rows > 2 * kFrame && m.cols > 2 * kFrame; }

// One snap pass of removeEdgeAdvance2 from src into dst (distinct buffers).
void snapPass(const cv::Mat &src, cv::Mat &dst, int step, float passStrength)
{
    const int rows = src.rows, cols = src.cols;
    const double factor = 2.0 * double(2.0f * passStrength);
    RowRing ring(2 * step + 1, cols, false);
    std::vector<int16_t> t(size_t(cols) * 3);
    for (int r = kFrame - step; r < kFrame + step; ++r)
        ring.load(r, src.ptr<uchar>(r));
    for (int r = kFrame; r < rows - kFrame; ++r) {
        ring.load(r + step, src.ptr<uchar>(r + step));
        snapRow(ring.row(r - step), ring.row(r), ring.row(r + step), cols, step, factor, t.data(),
                dst.ptr<uchar>(r));
    }
}

// The two chained passes of removeEdgeAdvance3 for strength > 0.5: the
// step-2 extreme pass from src, then the step-1 snap pass (strength 0.5) on
// its output, which is dst's old frame around the first pass's interior.
// The first pass's rows r-1, r, r+1 are kept in a ring while dst row r is
// written; later rows of dst are still untouched when they are needed.
void extremeThenSnap(const cv::Mat &src, cv::Mat &dst, float J)
{
    const int rows = src.rows, cols = src.cols;
    RowRing srcRing(5, cols, true);   // src rows r-2 .. r+2
    RowRing passRing(3, cols, false);  // first pass rows r-1 .. r+1
    std::vector<int16_t> t(size_t(cols) * 3);

    auto produce = [&](int r) {
        PlanarRow out = passRing.load(r, dst.ptr<uchar>(r));  // keeps the frame columns
        if (r < kFrame || r >= rows - kFrame)
            return;
        srcRing.load(r + 2, src.ptr<uchar>(r + 2));
        extremeRow(srcRing.row(r - 2), srcRing.row(r), srcRing.row(r + 2), cols, J, out);
    };

    for (int r = 0; r < 4; ++r)
        srcRing.load(r, src.ptr<uchar>(r));
    produce(1);
    produce(2);
    const double factor = 2.0 * double(2.0f * 0.5f);
    for (int r = kFrame; r < rows - kFrame; ++r) {
        produce(r + 1);
        snapRow(passRing.row(r - 1), passRing.row(r), passRing.row(r + 1), cols, 1, factor, t.data(),
                dst.ptr<uchar>(r));
    }
}

// Copies the interior pixels of src into dst.
void copyInterior(const cv::Mat &src, cv::Mat &dst)
{
    const size_t bytes = size_t(src.cols - 2 * kFrame) * 3;
    for (int r = kFrame; r < src.rows - kFrame; ++r)
        std::memcpy(dst.ptr<uchar>(r) + kFrame * 3, src.ptr<uchar>(r) + kFrame * 3, bytes);
}

}  // namespace

namespace {

// Within its scope the calling thread, the threads it starts and the
// library's workers running its calls treat numbers too small to be normal
// (below about 1e-38) as zero. The smoothing filters weigh a strong
// contrast, as between ink and paper, by such a number, and a processor
// takes about a hundred times longer over each: a drawing smoothed three
// times slower than a photograph. Those weights vanish beside the centre
// pixel's weight of one in every sum, so the filters give the same bytes
// either way.
class DenormalsAsZero {
public:
#if defined(__SSE__)
    DenormalsAsZero() : m_saved(_mm_getcsr()) { _mm_setcsr(m_saved | kFlushToZero | kDenormalsAreZero); }
    ~DenormalsAsZero() { _mm_setcsr(m_saved); }
#endif
    DenormalsAsZero(const DenormalsAsZero &) = delete;
    DenormalsAsZero &operator=(const DenormalsAsZero &) = delete;

private:
#if defined(__SSE__)
    static constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;
    unsigned m_saved;
#endif
};

// The weights of one pass of the separable filter: space[t] for the tap t
// pixels before or after the centre (t = -radius .. radius, stored from
// index 0), colour[d] for an L1 colour distance d (0 .. 765).
struct RangeKernel {
    int radius;
    std::vector<float> space;
    std::vector<float> colour;

    RangeKernel(double sigmaColor, double sigmaSpace)
        : radius(std::max(1, int(std::lround(sigmaSpace * 1.5)))),
          space(size_t(2 * radius + 1)), colour(3 * 255 + 1)
    {
        const double spaceCoeff = -0.5 / (sigmaSpace * sigmaSpace);
        const double colourCoeff = -0.5 / (sigmaColor * sigmaColor);
        for (int t = -radius; t <= radius; ++t)
            space[size_t(t + radius)] = float(std::exp(double(t * t) * spaceCoeff));
        for (size_t d = 0; d < colour.size(); ++d)
            colour[d] = float(std::exp(double(d * d) * colourCoeff));
    }
};

// Rows of the separable filter are kept as three planes, r, g and b, so
// that a row is read many pixels a step.
struct Planes {
    const uchar *c[3];
};

// One pass over a row: centre pixel x of out takes the weighted mean of
// near[t].c[ch][x] over the taps t = 0 .. 2 * radius, each weighed by the
// space weight of its tap times the colour weight of its L1 distance to
// centre.c[ch][x]. Every pixel adds its taps in the order of t, each as
// w = space * colour, sum += w * value, in single precision; the kernels
// below differ only in how many pixels they carry at once, so they give
// the same bits. out[ch] receives channel ch of pixel x at out[ch][x * step].
struct RowPass {
    const RangeKernel *kernel;
    Planes centre;
    const Planes *near;  // 2 * radius + 1 taps
    uchar *out[3];
    int step;
};

// Pixels from .. cols - 1 one at a time.
void filterRowPlain(const RowPass &p, int from, int cols)
{
    const float *colour = p.kernel->colour.data();
    const float *space = p.kernel->space.data();
    const int taps = 2 * p.kernel->radius + 1;
    for (int x = from; x < cols; ++x) {
        const int c0 = p.centre.c[0][x], c1 = p.centre.c[1][x], c2 = p.centre.c[2][x];
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, sw = 0.0f;
        for (int t = 0; t < taps; ++t) {
            const int n0 = p.near[t].c[0][x], n1 = p.near[t].c[1][x], n2 = p.near[t].c[2][x];
            const int distance = std::abs(n0 - c0) + std::abs(n1 - c1) + std::abs(n2 - c2);
            const float w = space[t] * colour[distance];
            s0 += w * float(n0);
            s1 += w * float(n1);
            s2 += w * float(n2);
            sw += w;
        }
        p.out[0][x * p.step] = cv::saturate_cast<uchar>(s0 / sw);
        p.out[1][x * p.step] = cv::saturate_cast<uchar>(s1 / sw);
        p.out[2][x * p.step] = cv::saturate_cast<uchar>(s2 / sw);
    }
}

// Writes the means of `lanes` pixels from x on, already rounded and
// clamped to bytes by the kernel, channel after channel, into the row.
inline void storeMeans(const RowPass &p, int x, const uchar *means, int lanes)
{
    if (p.step == 1) {
        for (int c = 0; c < 3; ++c)
            std::memcpy(p.out[c] + x, means + c * lanes, size_t(lanes));
        return;
    }
    uchar *o = p.out[0] + size_t(x) * 3;  // interleaved: out[c] = out[0] + c
    for (int i = 0; i < lanes; ++i) {
        o[3 * i] = means[i];
        o[3 * i + 1] = means[lanes + i];
        o[3 * i + 2] = means[2 * lanes + i];
    }
}

#if defined(__SSE2__)
// Eight pixels a step, four to a register; the colour weights looked up
// one by one.
void filterRowSse2(const RowPass &p, int cols)
{
    const float *colour = p.kernel->colour.data();
    const float *space = p.kernel->space.data();
    const int taps = 2 * p.kernel->radius + 1;
    const __m128i zero = _mm_setzero_si128();
    alignas(16) uint16_t distance[8];
    alignas(16) uchar means[3 * 8 + 8];
    int x = 0;
    for (; x + 8 <= cols; x += 8) {
        const auto bytes8 = [x](const uchar *row) {
            return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + x));
        };
        const __m128i k0 = bytes8(p.centre.c[0]), k1 = bytes8(p.centre.c[1]), k2 = bytes8(p.centre.c[2]);
        __m128 s0[2] = {_mm_setzero_ps(), _mm_setzero_ps()}, s1[2] = {s0[0], s0[0]},
               s2[2] = {s0[0], s0[0]}, sw[2] = {s0[0], s0[0]};
        for (int t = 0; t < taps; ++t) {
            const __m128i v0 = bytes8(p.near[t].c[0]), v1 = bytes8(p.near[t].c[1]),
                          v2 = bytes8(p.near[t].c[2]);
            const auto absDiff = [](__m128i a, __m128i b) {
                return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
            };
            const __m128i d = _mm_add_epi16(
                _mm_add_epi16(_mm_unpacklo_epi8(absDiff(v0, k0), zero), _mm_unpacklo_epi8(absDiff(v1, k1), zero)),
                _mm_unpacklo_epi8(absDiff(v2, k2), zero));
            _mm_store_si128(reinterpret_cast<__m128i *>(distance), d);
            const __m128 space4 = _mm_set1_ps(space[t]);
            const __m128i w0 = _mm_unpacklo_epi8(v0, zero), w1 = _mm_unpacklo_epi8(v1, zero),
                          w2 = _mm_unpacklo_epi8(v2, zero);
            for (int h = 0; h < 2; ++h) {
                const uint16_t *dd = distance + 4 * h;
                const __m128 w = _mm_mul_ps(space4, _mm_setr_ps(colour[dd[0]], colour[dd[1]],
                                                                colour[dd[2]], colour[dd[3]]));
                const auto half = [h, zero](__m128i words) {
                    return _mm_cvtepi32_ps(h == 0 ? _mm_unpacklo_epi16(words, zero)
                                                  : _mm_unpackhi_epi16(words, zero));
                };
                s0[h] = _mm_add_ps(s0[h], _mm_mul_ps(w, half(w0)));
                s1[h] = _mm_add_ps(s1[h], _mm_mul_ps(w, half(w1)));
                s2[h] = _mm_add_ps(s2[h], _mm_mul_ps(w, half(w2)));
                sw[h] = _mm_add_ps(sw[h], w);
            }
        }
        // Rounded as the plain loop's conversion rounds, then saturated
        // to bytes.
        const auto bytes = [](__m128 sum0, __m128 sum1, __m128 w0, __m128 w1) {
            const __m128i words = _mm_packs_epi32(_mm_cvtps_epi32(_mm_div_ps(sum0, w0)),
                                                  _mm_cvtps_epi32(_mm_div_ps(sum1, w1)));
            return _mm_packus_epi16(words, words);
        };
        _mm_storel_epi64(reinterpret_cast<__m128i *>(means), bytes(s0[0], s0[1], sw[0], sw[1]));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(means + 8), bytes(s1[0], s1[1], sw[0], sw[1]));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(means + 16), bytes(s2[0], s2[1], sw[0], sw[1]));
        storeMeans(p, x, means, 8);
    }
    filterRowPlain(p, x, cols);
}
#endif

#if QM_X86_DISPATCH
// Eight and sixteen bytes as 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i load8(const uchar *at)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(at)));
}
// The rounded means sum / weight of eight pixels as bytes, saturated.
__attribute__((target("avx2"))) inline __m128i meanBytes8(__m256 sum, __m256 weight)
{
    const __m256i ints = _mm256_cvtps_epi32(_mm256_div_ps(sum, weight));
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(ints), _mm256_extracti128_si256(ints, 1));
    return _mm_packus_epi16(words, words);
}
__attribute__((target("avx512f"))) inline __m512i load16(const uchar *at)
{
    return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)));
}

// Eight pixels a register, the colour weights gathered eight at a time.
// No fused multiply-add: the target leaves it out and the file is built
// without contraction, so a product is rounded before its sum as in the
// plain loop.
__attribute__((target("avx2"))) void filterRowAvx2(const RowPass &p, int cols)
{
    const float *colour = p.kernel->colour.data();
    const float *space = p.kernel->space.data();
    const int taps = 2 * p.kernel->radius + 1;
    alignas(32) uchar means[3 * 8 + 8];
    if (cols < 8) {
        filterRowPlain(p, 0, cols);
        return;
    }
    // The last step may overlap the one before it: a pixel's bytes do not
    // depend on which step computes it.
    for (int x0 = 0; x0 < cols; x0 += 8) {
        const int x = std::min(x0, cols - 8);
        const __m256i k0 = load8(p.centre.c[0] + x), k1 = load8(p.centre.c[1] + x), k2 = load8(p.centre.c[2] + x);
        __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, sw = s0;
        for (int t = 0; t < taps; ++t) {
            const __m256i v0 = load8(p.near[t].c[0] + x), v1 = load8(p.near[t].c[1] + x), v2 = load8(p.near[t].c[2] + x);
            const __m256i d = _mm256_add_epi32(_mm256_add_epi32(_mm256_abs_epi32(_mm256_sub_epi32(v0, k0)),
                                                                _mm256_abs_epi32(_mm256_sub_epi32(v1, k1))),
                                               _mm256_abs_epi32(_mm256_sub_epi32(v2, k2)));
            const __m256 w = _mm256_mul_ps(_mm256_set1_ps(space[t]), _mm256_i32gather_ps(colour, d, 4));
            s0 = _mm256_add_ps(s0, _mm256_mul_ps(w, _mm256_cvtepi32_ps(v0)));
            s1 = _mm256_add_ps(s1, _mm256_mul_ps(w, _mm256_cvtepi32_ps(v1)));
            s2 = _mm256_add_ps(s2, _mm256_mul_ps(w, _mm256_cvtepi32_ps(v2)));
            sw = _mm256_add_ps(sw, w);
        }
        _mm_storel_epi64(reinterpret_cast<__m128i *>(means), meanBytes8(s0, sw));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(means + 8), meanBytes8(s1, sw));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(means + 16), meanBytes8(s2, sw));
        storeMeans(p, x, means, 8);
    }
}

// Sixteen pixels a register, as the eight-pixel kernel. (GCC 12 takes the
// undefined start of a few of its AVX-512 intrinsics for uninitialised.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f"))) void filterRowAvx512(const RowPass &p, int cols)
{
    const float *colour = p.kernel->colour.data();
    const float *space = p.kernel->space.data();
    const int taps = 2 * p.kernel->radius + 1;
    alignas(64) uchar means[3 * 16];
    if (cols < 16) {
        filterRowPlain(p, 0, cols);
        return;
    }
    for (int x0 = 0; x0 < cols; x0 += 16) {
        const int x = std::min(x0, cols - 16);
        const __m512i k0 = load16(p.centre.c[0] + x), k1 = load16(p.centre.c[1] + x), k2 = load16(p.centre.c[2] + x);
        __m512 s0 = _mm512_setzero_ps(), s1 = s0, s2 = s0, sw = s0;
        for (int t = 0; t < taps; ++t) {
            const __m512i v0 = load16(p.near[t].c[0] + x), v1 = load16(p.near[t].c[1] + x),
                          v2 = load16(p.near[t].c[2] + x);
            const __m512i d = _mm512_add_epi32(_mm512_add_epi32(_mm512_abs_epi32(_mm512_sub_epi32(v0, k0)),
                                                                _mm512_abs_epi32(_mm512_sub_epi32(v1, k1))),
                                               _mm512_abs_epi32(_mm512_sub_epi32(v2, k2)));
            const __m512 w = _mm512_mul_ps(_mm512_set1_ps(space[t]), _mm512_i32gather_ps(d, colour, 4));
            s0 = _mm512_add_ps(s0, _mm512_mul_ps(w, _mm512_cvtepi32_ps(v0)));
            s1 = _mm512_add_ps(s1, _mm512_mul_ps(w, _mm512_cvtepi32_ps(v1)));
            s2 = _mm512_add_ps(s2, _mm512_mul_ps(w, _mm512_cvtepi32_ps(v2)));
            sw = _mm512_add_ps(sw, w);
        }
        // Rounded as the plain loop's conversion rounds; the means lie
        // within 0 .. 255, so the unsigned saturation keeps every value.
        _mm_store_si128(reinterpret_cast<__m128i *>(means), _mm512_cvtusepi32_epi8(_mm512_cvtps_epi32(_mm512_div_ps(s0, sw))));
        _mm_store_si128(reinterpret_cast<__m128i *>(means + 16), _mm512_cvtusepi32_epi8(_mm512_cvtps_epi32(_mm512_div_ps(s1, sw))));
        _mm_store_si128(reinterpret_cast<__m128i *>(means + 32), _mm512_cvtusepi32_epi8(_mm512_cvtps_epi32(_mm512_div_ps(s2, sw))));
        storeMeans(p, x, means, 16);
    }
}

// A row pass along a row of padded planes (tap t of pixel x reads padded
// pixel x + t) that weighs each pair of pixels once: the pixels k apart
// weigh each other alike, the same space weight times the colour weight of
// the same distance, so the weight pixel x gives its tap at +k is the one
// pixel x + k gives its tap at -k. Chunks of kChunk pixels first gather the
// weights of every pair k = 1 .. radius apart that their pixels reach,
// then add every pixel's taps in order from those, sixteen pixels a
// register: half the gathers of filterRowAvx512 and the same bits. The
// planes hold at least 16 bytes past their padded width.
constexpr int kChunk = 256;

__attribute__((target("avx512f"))) void filterPaddedRowAvx512(const RangeKernel &kernel, const uchar *const padded[3],
                                                              int cols, float *pairs, uchar *const out[3])
{
    const float *colour = kernel.colour.data();
    const float *space = kernel.space.data();
    const int radius = kernel.radius, taps = 2 * radius + 1;
    const int span = kChunk + radius;  // pairs from each chunk's first pixel on
    const int spanStep = (span + 15) & ~15;
    const __m512 centreWeight = _mm512_set1_ps(space[radius] * colour[0]);
    alignas(64) uchar means[3 * 16];
    for (int c0 = 0; c0 < cols; c0 += kChunk) {
        const int x0 = std::min(c0, cols - kChunk);
        // pairs[(k - 1) * spanStep + j]: the pair of padded pixels x0 + j and x0 + j + k.
        for (int k = 1; k <= radius; ++k) {
            const __m512 spaceWeight = _mm512_set1_ps(space[radius + k]);
            float *row = pairs + size_t(k - 1) * size_t(spanStep);
            for (int j = 0; j < span; j += 16) {
                const int i = x0 + j;
                const __m512i a0 = load16(padded[0] + i), a1 = load16(padded[1] + i), a2 = load16(padded[2] + i);
                const __m512i b0 = load16(padded[0] + i + k), b1 = load16(padded[1] + i + k),
                              b2 = load16(padded[2] + i + k);
                const __m512i d = _mm512_add_epi32(_mm512_add_epi32(_mm512_abs_epi32(_mm512_sub_epi32(b0, a0)),
                                                                    _mm512_abs_epi32(_mm512_sub_epi32(b1, a1))),
                                                   _mm512_abs_epi32(_mm512_sub_epi32(b2, a2)));
                _mm512_storeu_ps(row + j, _mm512_mul_ps(spaceWeight, _mm512_i32gather_ps(d, colour, 4)));
            }
        }
        for (int x = x0; x < x0 + kChunk; x += 16) {
            const int j = x - x0;
            __m512 s0 = _mm512_setzero_ps(), s1 = s0, s2 = s0, sw = s0;
            for (int t = 0; t < taps; ++t) {
                const int offset = t - radius;
                const __m512 w = offset < 0   ? _mm512_loadu_ps(pairs + size_t(-offset - 1) * size_t(spanStep) + j + t)
                                 : offset > 0 ? _mm512_loadu_ps(pairs + size_t(offset - 1) * size_t(spanStep) + j + radius)
                                              : centreWeight;
                const __m512i v0 = load16(padded[0] + x + t), v1 = load16(padded[1] + x + t),
                              v2 = load16(padded[2] + x + t);
                s0 = _mm512_add_ps(s0, _mm512_mul_ps(w, _mm512_cvtepi32_ps(v0)));
                s1 = _mm512_add_ps(s1, _mm512_mul_ps(w, _mm512_cvtepi32_ps(v1)));
                s2 = _mm512_add_ps(s2, _mm512_mul_ps(w, _mm512_cvtepi32_ps(v2)));
                sw = _mm512_add_ps(sw, w);
            }
            _mm_store_si128(reinterpret_cast<__m128i *>(means), _mm512_cvtusepi32_epi8(_mm512_cvtps_epi32(_mm512_div_ps(s0, sw))));
            _mm_store_si128(reinterpret_cast<__m128i *>(means + 16), _mm512_cvtusepi32_epi8(_mm512_cvtps_epi32(_mm512_div_ps(s1, sw))));
            _mm_store_si128(reinterpret_cast<__m128i *>(means + 32), _mm512_cvtusepi32_epi8(_mm512_cvtps_epi32(_mm512_div_ps(s2, sw))));
            for (int c = 0; c < 3; ++c)
                std::memcpy(out[c] + x, means + 16 * c, 16);
        }
    }
}
#pragma GCC diagnostic pop
#endif

using RowFilter = void (*)(const RowPass &, int);

void filterRowPlainAll(const RowPass &p, int cols)
{
    filterRowPlain(p, 0, cols);
}

RowFilter rowFilter(SmoothingKernel kernel)
{
    switch (kernel) {
#if defined(__SSE2__)
    case SmoothingKernel::Sse2:
        return filterRowSse2;
#endif
#if QM_X86_DISPATCH
    case SmoothingKernel::Avx2:
        return filterRowAvx2;
    case SmoothingKernel::Avx512:
    case SmoothingKernel::Avx512Pairs:
        return filterRowAvx512;
#endif
    default:
        return filterRowPlainAll;
    }
}

}  // namespace

std::vector<SmoothingKernel> smoothingKernels()
{
    std::vector<SmoothingKernel> kernels{SmoothingKernel::Plain};
#if defined(__SSE2__)
    kernels.push_back(SmoothingKernel::Sse2);
#endif
#if QM_X86_DISPATCH
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        kernels.push_back(SmoothingKernel::Avx2);
    if (__builtin_cpu_supports("avx512f"))
        kernels.push_back(SmoothingKernel::Avx512);
    if (__builtin_cpu_supports("avx512f"))
        kernels.push_back(SmoothingKernel::Avx512Pairs);
#endif
    return kernels;
}

namespace {

// Rows of a band of the library's filter: a band of three channels takes
// a few tens of milliseconds at the largest radius, so a stop waits for
// no more than that. Each band reads its rows and radius rows around them.
int bilateralBandRows(const cv::Mat &src)
{
    constexpr int kBandPixels = 1 << 16;
    return std::max(16, kBandPixels / std::max(1, src.cols));
}

int bandCount(int rows, int bandRows)
{
    return (rows + bandRows - 1) / bandRows;
}

// bilateralFilterInBands, reporting its bands as first + done of `of`.
bool filterInBands(const cv::Mat &src, cv::Mat &dst, int d, double sigmaColor, double sigmaSpace,
                   const CancelFlag *cancel, const StepProgress &progress, int first, int of)
{
    dst.create(src.size(), src.type());
    // A band is a view into the whole image, so the filter reads the rows
    // around it as it would for the whole image.
    return runInBands(
        src.rows, bilateralBandRows(src), cancel,
        [&](int y, int end) {
            cv::Mat band = dst.rowRange(y, end);
            cv::bilateralFilter(src.rowRange(y, end), band, d, sigmaColor, sigmaSpace,
                                cv::BORDER_REFLECT_101);
        },
        progress, first, of);
}

}  // namespace

bool bilateralFilterInBands(const cv::Mat &src, cv::Mat &dst, int d, double sigmaColor,
                            double sigmaSpace, const CancelFlag *cancel, const StepProgress &progress)
{
    const DenormalsAsZero fast;
    return filterInBands(src, dst, d, sigmaColor, sigmaSpace, cancel, progress, 0, 0);
}

bool separableBilateralFilter(const cv::Mat &src, cv::Mat &dst, double sigmaColor, double sigmaSpace,
                              const CancelFlag *cancel, const StepProgress &progress)
{
    static const SmoothingKernel best = smoothingKernels().back();
    return separableBilateralFilter(src, dst, sigmaColor, sigmaSpace, best, cancel, progress);
}

bool separableBilateralFilter(const cv::Mat &src, cv::Mat &dst, double sigmaColor, double sigmaSpace,
                              SmoothingKernel rowKernel, const CancelFlag *cancel,
                              const StepProgress &progress)
{
    CV_Assert(isRgb8(src));
    const DenormalsAsZero fast;
    const RowFilter filterRow = rowFilter(rowKernel);
    // Each pass weighs colours with sigmaColor / sqrt(2): with the whole
    // sigma twice over, the second pass flattens what the first softened
    // and the image loses more detail than under the full filter.
    const RangeKernel kernel(std::max(sigmaColor * M_SQRT1_2, 0.01), std::max(sigmaSpace, 0.01));
    const int rows = src.rows, cols = src.cols, radius = kernel.radius, taps = 2 * radius + 1;
    // The first pass's result, a row of planes per image row.
    cv::Mat across(rows, 3 * cols, CV_8UC1);
    dst.create(src.size(), src.type());
    // Bands of an eighth of a million pixels: a restart waits for one at
    // most, a few tens of milliseconds.
    const int bandRows = std::max(16, (1 << 17) / std::max(1, cols));
    const int bands = bandCount(rows, bandRows);  // of each pass

    // Along the rows: each row is split into planes with its borders
    // reflected first; tap t of pixel x reads padded pixel x + t.
    const int padded = cols + 2 * radius;
    std::vector<int> column(static_cast<size_t>(padded));
    for (int i = 0; i < padded; ++i)
        column[size_t(i)] = cv::borderInterpolate(i - radius, cols, cv::BORDER_REFLECT_101);
#if QM_X86_DISPATCH
    const bool pairwise = rowKernel == SmoothingKernel::Avx512Pairs && cols >= kChunk;
#else
    const bool pairwise = false;
#endif
    const bool rowsDone = runInBands(rows, bandRows, cancel, [&](int y, int end) {
        // 16 bytes of slack past each plane for the pairwise kernel's last
        // register of pairs, whose weights no pixel reads.
        const size_t stride = size_t(padded) + 16;
        std::vector<uchar> planes(stride * 3 + 64, 0);
        std::vector<Planes> near(static_cast<size_t>(taps));
        uchar *base = planes.data();
        const uchar *p = base;
        const uchar *const padded3[3] = {p, p + stride, p + 2 * stride};
        for (int t = 0; t < taps; ++t)
            near[size_t(t)] = Planes{{p + t, p + stride + t, p + 2 * stride + t}};
        RowPass pass{&kernel, Planes{{p + radius, p + stride + radius, p + 2 * stride + radius}},
                     near.data(), {nullptr, nullptr, nullptr}, 1};
        // Pairs of the pairwise kernel: radius rows of a chunk's span.
        std::vector<float> pairs;
#if QM_X86_DISPATCH
        if (pairwise)
            pairs.resize(size_t(radius) * size_t((kChunk + radius + 15) & ~15));
#endif
        for (; y < end; ++y) {
            const uchar *in = src.ptr<uchar>(y);
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < padded; ++i)
                    base[size_t(c) * stride + size_t(i)] = in[3 * column[size_t(i)] + c];
            uchar *out = across.ptr<uchar>(y);
            pass.out[0] = out;
            pass.out[1] = out + cols;
            pass.out[2] = out + 2 * cols;
#if QM_X86_DISPATCH
            if (pairwise) {
                filterPaddedRowAvx512(kernel, padded3, cols, pairs.data(), pass.out);
                continue;
            }
#endif
            filterRow(pass, cols);
        }
    }, progress, 0, 2 * bands);
    if (!rowsDone)
        return false;

    // Down the columns, reading the rows above and below in the first
    // pass's output, reflected at the top and bottom.
    auto planesOf = [&](int y) {
        const uchar *p = across.ptr<uchar>(y);
        return Planes{{p, p + cols, p + 2 * cols}};
    };
    return runInBands(rows, bandRows, cancel, [&](int y, int end) {
        std::vector<Planes> near(static_cast<size_t>(taps));
        for (; y < end; ++y) {
            for (int t = 0; t < taps; ++t)
                near[size_t(t)] = planesOf(cv::borderInterpolate(y + t - radius, rows, cv::BORDER_REFLECT_101));
            uchar *out = dst.ptr<uchar>(y);
            const RowPass pass{&kernel, planesOf(y), near.data(), {out, out + 1, out + 2}, 3};
            filterRow(pass, cols);
        }
    }, progress, bands, 2 * bands);
}

void fastBilateralFilter(cv::Mat &src, cv::Mat &dst, int d, double sigmaColor, double sigmaSpace,
                         const CancelFlag *cancel, const StepProgress &progress)
{
    const DenormalsAsZero fast;
    if (sigmaSpace <= 15) {
        bilateralFilterInBands(src, dst, d, sigmaColor, sigmaSpace, cancel, progress);
        return;
    }
    // At least one pixel each way: an image one pixel wide or high has no
    // half-size version, and the library refuses an empty target size.
    const cv::Size half(std::max(src.cols / 2, 1), std::max(src.rows / 2, 1));
    cv::Mat small, tmp;
    cv::resize(src, small, half, 0, 0, cv::INTER_LINEAR);
    // The bands of both filters count, the half-size ones first.
    const int halfBands = bandCount(small.rows, bilateralBandRows(small));
    const int all = halfBands + bandCount(src.rows, bilateralBandRows(src));
    if (!filterInBands(small, tmp, d, sigmaColor * 2 / 3, sigmaSpace * 2 / 3, cancel, progress, 0,
                       all))
        return;
    cv::resize(tmp, small, src.size(), 0, 0, cv::INTER_LINEAR);
    cv::addWeighted(small, 0.5, src, 0.5, 0, tmp, -1);
    filterInBands(tmp, dst, d, sigmaColor * 0.5, sigmaSpace * 0.5, cancel, progress, halfBands,
                  all);
}

void removeEdgeAdvance3(cv::Mat &src, cv::Mat &dst, float strength)
{
    if (double(strength) < 0.001) {
        dst = src.clone();
        return;
    }
    CV_Assert(isRgb8(src));
    // Writing into a matrix of another size or type would run past its
    // buffer; start such a dst from the source instead.
    if (dst.size() != src.size() || dst.type() != src.type())
        dst = src.clone();
    if (!hasInterior(src))
        return;

    if (strength > 0.5f)
        extremeThenSnap(src, dst, 2.0f * (strength - 0.5f));
    else
        copyInterior(src, dst);  // the step-1 pass with J = 0 copies every pixel
}

void removeEdgeAdvance2(cv::Mat src, cv::Mat dst, float strength)
{
    if (!isRgb8(src) || !isRgb8(dst) || src.size() != dst.size())
        return;
    if (!hasInterior(src))
        return;
    // Each pass above strength 1 feeds the next one; iterate rather than
    // recurse so the stack does not grow with the strength.
    cv::Mat in = src;
    cv::Mat copy;
    while (double(strength) >= 0.001) {
        if (strength > 1.0f) {
            snapPass(in, dst, 2, 1.0f);
            strength -= 1.0f;
            dst.copyTo(copy);
            in = copy;
        } else {
            snapPass(in, dst, 1, strength);
            break;
        }
    }
}

RGB enhanceEdge(const RGB samples[9], float x)
{
    int s[9][3];
    for (int k = 0; k < 9; ++k) {
        s[k][0] = samples[k].r;
        s[k][1] = samples[k].g;
        s[k][2] = samples[k].b;
    }
    return samples[nearestOuter(s, 2.0 * double(x))];
}

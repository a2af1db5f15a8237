// Smoothing and edge enhancement. See imageprocess_ext.h for the contract.
//
// The enhancement passes run row by row over raw row pointers. The chained
// passes of removeEdgeAdvance3 keep only three rows of the first pass's
// output instead of copying the whole image between them.
#include "preprocess/imageprocess_ext.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

typedef unsigned char uchar;

// Interior of the enhancement passes: two pixels in from every border.
const int kFrame = 2;

inline int luminance(const uchar *p) { return (3 * p[0] + 6 * p[1] + p[2]) / 10; }

inline int l1(const uchar *a, const uchar *b)
{
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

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

// One snap pass over a row: out[q] for the interior columns q, from the
// rows above, at and below the pixel (each `step` apart in the source).
void snapRow(const uchar *above, const uchar *at, const uchar *below, uchar *out, int cols, int step,
             double factor)
{
    const uchar *rows[3] = {above, at, below};
    const int off = step * 3;
    for (int q = kFrame; q < cols - kFrame; ++q) {
        int s[9][3];
        const uchar *p[9];
        for (int i = 0; i < 3; ++i) {
            const uchar *centre = rows[i] + q * 3;
            p[i * 3] = centre - off;
            p[i * 3 + 1] = centre;
            p[i * 3 + 2] = centre + off;
        }
        for (int k = 0; k < 9; ++k) {
            s[k][0] = p[k][0];
            s[k][1] = p[k][1];
            s[k][2] = p[k][2];
        }
        const uchar *chosen = p[nearestOuter(s, factor)];
        uchar *o = out + q * 3;
        o[0] = chosen[0];
        o[1] = chosen[1];
        o[2] = chosen[2];
    }
}

// The first pass of removeEdgeAdvance3 with step 2 over one row: every
// interior pixel moves by J towards the nearer of the brightest and darkest
// samples. lum* hold the luminance of the same rows. delta[d + 255] is
// float(d) * J, rounded to single precision as the pass requires.
void extremeRow(const uchar *above, const uchar *at, const uchar *below, const uchar *lumAbove,
                const uchar *lumAt, const uchar *lumBelow, uchar *out, int cols, const float *delta)
{
    const int f = 2;
    const uchar *rows[3] = {above, at, below};
    const uchar *lums[3] = {lumAbove, lumAt, lumBelow};
    for (int q = kFrame; q < cols - kFrame; ++q) {
        int L[9];
        const uchar *p[9];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                const int col = q + (j - 1) * f;
                L[i * 3 + j] = lums[i][col];
                p[i * 3 + j] = rows[i] + col * 3;
            }
        }
        int bright = 0, dark = 0;
        for (int k = 1; k < 9; ++k) {
            if (L[k] > L[bright])
                bright = k;
            if (L[k] < L[dark])
                dark = k;
        }
        const uchar *centre = p[4];
        const uchar *target = l1(centre, p[bright]) < l1(centre, p[dark]) ? p[bright] : p[dark];
        uchar *o = out + q * 3;
        for (int c = 0; c < 3; ++c) {
            // (target - centre) * J + centre in single precision, truncated.
            // Clamped so that a strength above 1 cannot wrap.
            const float v = delta[target[c] - centre[c] + 255] + float(centre[c]);
            o[c] = v >= 255.0f ? uchar(255) : v <= 0.0f ? uchar(0) : uchar(int(v));
        }
    }
}

void luminanceRow(const uchar *row, uchar *lum, int cols)
{
    for (int q = 0; q < cols; ++q)
        lum[q] = uchar(luminance(row + q * 3));
}

bool isRgb8(const cv::Mat &m) { return m.type() == CV_8UC3 && m.dims == 2; }

bool hasInterior(const cv::Mat &m) { return m.rows > 2 * kFrame && m.cols > 2 * kFrame; }

// One snap pass of removeEdgeAdvance2 from src into dst (distinct buffers).
void snapPass(const cv::Mat &src, cv::Mat &dst, int step, float passStrength)
{
    const double factor = 2.0 * double(2.0f * passStrength);
    for (int r = kFrame; r < src.rows - kFrame; ++r)
        snapRow(src.ptr<uchar>(r - step), src.ptr<uchar>(r), src.ptr<uchar>(r + step), dst.ptr<uchar>(r),
                src.cols, step, factor);
}

// The two chained passes of removeEdgeAdvance3 for strength > 0.5: the
// step-2 extreme pass from src, then the step-1 snap pass (strength 0.5) on
// its output, which is dst's old frame around the first pass's interior.
// The first pass's rows r-1, r, r+1 are kept in a ring while dst row r is
// written; later rows of dst are still untouched when they are needed.
void extremeThenSnap(const cv::Mat &src, cv::Mat &dst, float J)
{
    const int rows = src.rows, cols = src.cols;
    const size_t rowBytes = size_t(cols) * 3;

    float delta[511];
    for (int d = -255; d <= 255; ++d)
        delta[d + 255] = float(d) * J;

    // Luminance of src rows r-2 .. r+2 (five slots).
    std::vector<uchar> lumRing(size_t(cols) * 5);
    auto lumRow = [&](int r) { return lumRing.data() + size_t(r % 5) * size_t(cols); };
    // First pass output, rows r-1 .. r+1 (three slots).
    std::vector<uchar> passRing(rowBytes * 3);
    auto passRow = [&](int r) { return passRing.data() + size_t(r % 3) * rowBytes; };

    auto produce = [&](int r) {
        uchar *out = passRow(r);
        const uchar *old = dst.ptr<uchar>(r);
        if (r < kFrame || r >= rows - kFrame) {
            std::memcpy(out, old, rowBytes);
            return;
        }
        const size_t frameBytes = kFrame * 3;
        std::memcpy(out, old, frameBytes);
        std::memcpy(out + rowBytes - frameBytes, old + rowBytes - frameBytes, frameBytes);
        luminanceRow(src.ptr<uchar>(r + 2), lumRow(r + 2), cols);
        extremeRow(src.ptr<uchar>(r - 2), src.ptr<uchar>(r), src.ptr<uchar>(r + 2), lumRow(r - 2), lumRow(r),
                   lumRow(r + 2), out, cols, delta);
    };

    for (int r = 0; r < 4; ++r)
        luminanceRow(src.ptr<uchar>(r), lumRow(r), cols);
    produce(1);
    produce(2);
    const double factor = 2.0 * double(2.0f * 0.5f);
    for (int r = kFrame; r < rows - kFrame; ++r) {
        produce(r + 1);
        snapRow(passRow(r - 1), passRow(r), passRow(r + 1), dst.ptr<uchar>(r), cols, 1, factor);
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

void fastBilateralFilter(cv::Mat &src, cv::Mat &dst, int d, double sigmaColor, double sigmaSpace)
{
    if (sigmaSpace <= 15) {
        cv::bilateralFilter(src, dst, d, sigmaColor, sigmaSpace, cv::BORDER_REFLECT_101);
        return;
    }
    // At least one pixel each way: an image one pixel wide or high has no
    // half-size version, and the library refuses an empty target size.
    const cv::Size half(std::max(src.cols / 2, 1), std::max(src.rows / 2, 1));
    cv::Mat small, tmp;
    cv::resize(src, small, half, 0, 0, cv::INTER_LINEAR);
    cv::bilateralFilter(small, tmp, d, sigmaColor * 2 / 3, sigmaSpace * 2 / 3, cv::BORDER_REFLECT_101);
    cv::resize(tmp, small, src.size(), 0, 0, cv::INTER_LINEAR);
    cv::addWeighted(small, 0.5, src, 0.5, 0, tmp, -1);
    cv::bilateralFilter(tmp, dst, d, sigmaColor * 0.5, sigmaSpace * 0.5, cv::BORDER_REFLECT_101);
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

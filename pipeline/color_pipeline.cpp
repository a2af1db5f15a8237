// SPDX-License-Identifier: GPL-3.0-or-later
// Colour and area pipeline (trace types 4 and 5).
//
// Preview stage: smooth, enhance edges, optionally segment, show the
// intermediate preview, quantize into the indexed map it hands to the trace
// stage and show the palette image. Trace stage: one black-on-white bitmap
// per palette colour, lightest first, each traced into one layer; all
// layers delivered at once.
//
// Every "cancelled" return below delivers nothing further. Intermediate
// matrices are cv::Mat values and are released on every path.
#include "pipeline/trace_pipeline.h"

#include "records/Workers.h"
#include "preprocess/imageprocess_ext.h"
#include "preprocess/segment.h"
#include "preprocess/transparency.h"
#include "quantize/palette_fit.h"
#include "quantize/quantize.h"
#include "quantize/quantize_translucent.h"
#include "vectorize/potracelib.h"

#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Above 1024 x 768 pixels the pre-blur uses the larger kernel and the
// edge-preserving smoothing its separable form, whose cost grows with the
// radius rather than its square.
constexpr int64_t kLargeImagePixels = 0xC0000;
// Rows per band of the whole-image passes shared out among the cores.
constexpr int kPassRows = 64;
// Pixels at or below this alpha belong to no layer: a pixel joins where it
// is at least half covered, which is where a renderer draws an anti-aliased
// edge, and fainter fringes are background.
constexpr unsigned char kLayerAlphaMin = 127;
// A layer whose alpha is at least this is drawn opaque.
constexpr int32_t kOpaqueEnough = 250;
// Translucent pixels fainter than this belong to no layer: under 3 % of a
// colour does not show over any background.
constexpr int kFaintAlpha = 8;
// Of the colours asked for, the share a translucent image's levels of
// opacity take when it has opaque parts too.
constexpr int kTranslucentShare = 2;
// Two translucent levels whose colours differ by at most this (sum over
// the channels) are one shadow or glow: the fainter one stacks under the
// denser one.
constexpr int kSameFamily = 96;
constexpr int32_t kDenser = 16;
// A pixel whose own colour is nearer another palette colour than the one
// the smoothed image gave it, by more than this RGB distance, takes that
// colour: at the default Smooth Radius a detail that stands out plainly (a
// fifth of the way from black to white or more) survives the smoothing.
// The margin grows with the radius, which is also the smoothing's colour
// range, so that a larger radius keeps fewer details, as the slider says.
constexpr double kDetailMargin = 48.0;

double detailMargin(int32_t smoothRadius)
{
    return kDetailMargin * double(smoothRadius) / double(TraceSettings().bilateralPara);
}

// Pre-blur and edge-preserving smoothing of radius r; the filters' reach
// in pixels is times pixelScale (see TraceSettings), their colour range
// is not. base receives the image the smoothing started from, smoothed
// the smoothed one. False when cancelled.
bool smoothImage(const cv::Mat &src, TraceType runType, int r, double pixelScale, cv::Mat &base,
                 cv::Mat &smoothed, const CancelFlag *cancel, const StepProgress &progress)
{
    const bool large = int64_t(src.cols) * src.rows > kLargeImagePixels;
    if (runType == TRACE_GRAY) {
        cv::Mat grey;
        cv::cvtColor(src, grey, cv::COLOR_RGBA2GRAY);
        if (isCancelled(cancel))
            return false;
        cv::cvtColor(grey, base, cv::COLOR_GRAY2RGB);
        grey.release();
        if (isCancelled(cancel))
            return false;
        const double reach = double(r / 2) * pixelScale;
        return large ? separableBilateralFilter(base, smoothed, double(2 * r), reach, cancel,
                                                progress)
                     : bilateralFilterInBands(base, smoothed, -1, double(2 * r), reach, cancel,
                                              progress);
    }
    cv::Mat rgb;
    cv::cvtColor(src, rgb, cv::COLOR_RGBA2RGB);
    if (isCancelled(cancel))
        return false;
    const int kernel = large ? 5 : 3;
    // Whole: the library blurs a view of rows by other means, with other
    // bytes, than the whole image.
    cv::GaussianBlur(rgb, base, cv::Size(kernel, kernel), pixelScale, 0.0, cv::BORDER_REFLECT_101);
    // Every full-size buffer goes as soon as it is read for the last time:
    // on a large photo the smoothing holds the most of them at once.
    rgb.release();
    if (isCancelled(cancel))
        return false;
    const double reach = double(2 * r / 3) * pixelScale;
    if (large)
        return separableBilateralFilter(base, smoothed, double(r), reach, cancel, progress);
    fastBilateralFilter(base, smoothed, -1, double(r), reach, cancel, progress);
    return !isCancelled(cancel);
}

// The opacity each pixel of a translucent image is traced at, into
// level (width * height values): 255 where it joins the opaque layers, 1..254
// where it joins a translucent level, 0 where it belongs to no layer.
// A pixel on a steep step of alpha, one that differs from a neighbour by a
// quarter or more of the densest alpha within two pixels, is the rim of a
// shape (an anti-aliased edge drops to nothing within three pixels): it
// takes the shape's opacity where it is at least half covered and is
// background elsewhere, as a renderer draws the edge. Elsewhere a pixel
// keeps its own alpha, so a soft shadow or a glow keeps its gradient, its
// fading tail included.
void measureLevels(const TraceImage &image, std::vector<uint8_t> &level)
{
    const int W = image.width, H = image.height;
    cv::Mat alpha(H, W, CV_8UC1), most;
    cv::extractChannel(cv::Mat(H, W, CV_8UC4, image.pImage), alpha, 3);
    const cv::Mat window = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5));
    cv::dilate(alpha, most, window, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    level.assign(size_t(W) * size_t(H), 0);
    for (int y = 0; y < H; y++) {
        const uint8_t *a = alpha.ptr<uint8_t>(y), *hi = most.ptr<uint8_t>(y);
        const uint8_t *up = alpha.ptr<uint8_t>(std::max(y - 1, 0));
        const uint8_t *down = alpha.ptr<uint8_t>(std::min(y + 1, H - 1));
        uint8_t *out = level.data() + size_t(y) * W;
        for (int x = 0; x < W; x++) {
            int e = a[x];
            const int step = std::max({std::abs(e - a[std::max(x - 1, 0)]),
                                       std::abs(e - a[std::min(x + 1, W - 1)]),
                                       std::abs(e - up[x]), std::abs(e - down[x])});
            if (e >= kOpaqueEnough)
                e = 255;
            else if (step * 4 >= hi[x] && step > 0)
                e = 2 * e > hi[x] ? (hi[x] >= kOpaqueEnough ? 255 : hi[x]) : 0;
            else if (e < kFaintAlpha)
                e = 0;
            out[x] = uint8_t(e);
        }
    }
}

// Copies the working image's alpha into rgba; with levels (a translucent
// image), a pixel in no layer gets alpha 0 and a translucent one its
// level, so the preview shows only what is traced. False when cancelled.
bool copyAlpha(const TraceImage &image, cv::Mat &rgba, const std::vector<uint8_t> &levels,
               const CancelFlag *cancel)
{
    const unsigned char *src = image.pImage;
    return runInBands(image.height, kPassRows, cancel, [&](int y0, int y1) {
        for (int y = y0; y < y1; y++) {
            unsigned char *dst = rgba.ptr<unsigned char>(y);
            for (int x = 0; x < image.width; x++) {
                const unsigned char a = src[(size_t(y) * image.width + x) * 4 + 3];
                if (levels.empty()) {
                    dst[x * 4 + 3] = a;
                    continue;
                }
                const uint8_t level = levels[size_t(y) * image.width + x];
                dst[x * 4 + 3] = level == 255 ? a : level;
            }
        }
    });
}

// Each colour channel of rgba keeps its highest bits, the rest set to the
// middle of the values they stood for. Alpha stays.
void keepHighBits(cv::Mat &rgba, int bits)
{
    const unsigned char high = (unsigned char)(0xFF << (8 - bits));
    const unsigned char middle = (unsigned char)(0x80 >> bits);
    for (int y = 0; y < rgba.rows; y++) {
        unsigned char *p = rgba.ptr<unsigned char>(y);
        for (int x = 0; x < rgba.cols; x++, p += 4) {
            p[0] = (unsigned char)((p[0] & high) | middle);
            p[1] = (unsigned char)((p[1] & high) | middle);
            p[2] = (unsigned char)((p[2] & high) | middle);
        }
    }
}

// The number of distinct colours among the pixels that belong to a layer,
// counted up to limit + 1. An image of a few flat colours gets no more
// clusters than it has colours: the smoothing blends its edges into
// in-between colours, which would otherwise take the spare clusters and
// come out as extra layers along every edge.
int countVisibleColours(const TraceImage &image, const std::vector<uint8_t> &levels, int limit)
{
    std::vector<uint32_t> seen;
    uint32_t last = 0xFFFFFFFFu;
    const size_t count = size_t(image.width) * size_t(image.height);
    for (size_t i = 0; i < count; i++) {
        const unsigned char *p = image.pImage + i * 4;
        if (!levels.empty() && levels[i] != 255)
            continue;
        const uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        if (key == last || std::find(seen.begin(), seen.end(), key) != seen.end()) {
            last = key;
            continue;
        }
        last = key;
        seen.push_back(key);
        if (int(seen.size()) > limit)
            break;
    }
    return int(seen.size());
}

// Translucent level `under` stacks under the denser level `over` of the
// same shadow or glow: colours within kSameFamily and an alpha at least
// kDenser below. Levels of one alpha are side by side, not stacked.
bool stacksUnder(const StageHandoff &handoff, const IndexedMap_def *map, int under, int over)
{
    const RGB &p = map->palette[under], &q = map->palette[over];
    return handoff.layerAlpha[size_t(over)] >= handoff.layerAlpha[size_t(under)] + kDenser &&
           std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) <= kSameFamily;
}

// Puts the translucent levels of a translucent image in front of the
// opaque colours of handoff.map: the pixels of level 1..254 are clustered
// on colour and opacity (rgba's colours, the levels' opacity) into at most
// `levels` entries, which become palette entries 0.. in ascending alpha;
// the opaque entries that hold an opaque pixel follow. Fills layerAlpha,
// translucentLayers and inLayer. False when cancelled or out of memory.
bool addTranslucentLevels(StageHandoff &handoff, const cv::Mat &rgba,
                          const std::vector<uint8_t> &levels, int maxLevels,
                          const CancelFlag *cancel)
{
    IndexedMap_def *map = handoff.map;
    const size_t n = size_t(map->width) * size_t(map->height);
    std::vector<uint8_t> keep(size_t(map->colorCount), 0), translucentAlpha(n, 0);
    bool anyOpaque = false;
    for (size_t i = 0; i < n; i++) {
        if (levels[i] == 255) {
            keep[map->pixels[i]] = 1;
            anyOpaque = true;
        } else {
            translucentAlpha[i] = levels[i];
        }
    }
    TranslucentClusters t;
    if (!clusterTranslucent(rgba.ptr<unsigned char>(), translucentAlpha.data(), map->width,
                            map->height, maxLevels, t, cancel))
        return false;
    IndexedMapCompact(map, keep.data());
    const int nt = t.count();
    const int opaque = anyOpaque ? map->colorCount : 0;
    if (nt > 0) {
        for (int j = opaque - 1; j >= 0; j--)
            map->palette[nt + j] = map->palette[j];
        for (int j = 0; j < nt; j++)
            map->palette[j] = t.colour[size_t(j)];
        for (size_t i = 0; i < n; i++)
            map->pixels[i] = t.label[i] != kNoCluster ? t.label[i]
                             : anyOpaque              ? map->pixels[i] + uint32_t(nt)
                                                      : 0;
        map->colorCount = nt + opaque;
    }
    handoff.translucentLayers = nt;
    handoff.layerAlpha.assign(size_t(map->colorCount), 255);
    for (int j = 0; j < nt; j++)
        handoff.layerAlpha[size_t(j)] = t.alpha[size_t(j)];
    handoff.inLayer.resize(n);
    for (size_t i = 0; i < n; i++)
        handoff.inLayer[i] = levels[i] != 0;
    return true;
}

// The alpha each layer is painted with. A translucent level stacks over
// the fainter levels of its own shadow or glow (stacksUnder), so it is painted with what it adds to them: under stacking
// its pixels show 1 - (1 - a) * (product of 1 - the painted alpha below),
// which is its level's own alpha.
std::vector<int32_t> paintedAlpha(const StageHandoff &handoff, const IndexedMap_def *map, bool stack)
{
    std::vector<int32_t> painted(handoff.layerAlpha);
    if (!stack)
        return painted;
    for (int i = 0; i < handoff.translucentLayers; i++) {
        double below = 1.0;  // share of the background that still shows
        for (int j = 0; j < i; j++)
            if (stacksUnder(handoff, map, j, i))
                below *= 1.0 - painted[size_t(j)] / 255.0;
        const double a = 1.0 - (1.0 - handoff.layerAlpha[size_t(i)] / 255.0) / below;
        painted[size_t(i)] = std::clamp(int32_t(std::lround(a * 255.0)), 1, 255);
    }
    return painted;
}

// Palette colour of every pixel into the preview buffer, with the working
// image's alpha, or with its layer's alpha (0 outside every layer) when
// layerAlpha is given. False when cancelled.
bool paintPaletteImage(const IndexedMap_def *map, const TraceImage &image,
                       const std::vector<int32_t> &layerAlpha, const std::vector<uint8_t> &inLayer,
                       unsigned char *preview, const CancelFlag *cancel)
{
    return runInBands(map->height, kPassRows, cancel, [&](int y0, int y1) {
        for (int y = y0; y < y1; y++) {
            const uint32_t *index = map->rows[y];
            const size_t rowStart = size_t(y) * size_t(map->width) * 4;
            const unsigned char *alpha = image.pImage + rowStart + 3;
            unsigned char *out = preview + rowStart;
            for (int x = 0; x < map->width; x++, out += 4) {
                const RGB &c = map->palette[index[x]];
                out[0] = (unsigned char)(c.r & 0xFF);
                out[1] = (unsigned char)(c.g & 0xFF);
                out[2] = (unsigned char)(c.b & 0xFF);
                const unsigned char a = alpha[size_t(x) * 4];
                if (layerAlpha.empty())
                    out[3] = a;
                else
                    out[3] = !inLayer[size_t(y) * map->width + x] ? 0
                             : index[x] < layerAlpha.size() ? (unsigned char)layerAlpha[index[x]]
                                                            : 255;
            }
        }
    });
}

// The entry of the pixels that belong to no layer in layerEntries.
constexpr uint8_t kNoLayer = 255;

// Every pixel's palette entry, one byte a pixel, or kNoLayer where it is
// in no layer (outside inLayer, or for an opaque image at or below
// kLayerAlphaMin). Every layer reads these rows: a quarter of the map's
// bytes, and none of the image's. Empty when the palette is too large for
// a byte.
std::vector<uint8_t> layerEntries(const IndexedMap_def *map, const TraceImage &image,
                                  const std::vector<uint8_t> &inLayer)
{
    const int count = map->colorCount;
    if (count <= 0 || count >= kNoLayer)
        return {};
    const size_t w = size_t(map->width);
    std::vector<uint8_t> entries(w * size_t(map->height));
    runInBands(map->height, kPassRows, nullptr, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint32_t *index = map->rows[y];
            uint8_t *out = entries.data() + size_t(y) * w;
            if (!inLayer.empty()) {
                const uint8_t *member = inLayer.data() + size_t(y) * w;
                for (size_t x = 0; x < w; ++x)
                    out[x] = index[x] < uint32_t(count) && member[x] ? uint8_t(index[x]) : kNoLayer;
            } else {
                const unsigned char *alpha = image.pImage + size_t(y) * w * 4 + 3;
                for (size_t x = 0; x < w; ++x)
                    out[x] = index[x] < uint32_t(count) && alpha[x * 4] > kLayerAlphaMin
                                 ? uint8_t(index[x])
                                 : kNoLayer;
            }
        }
    });
    return entries;
}

// The order the layers are painted in, bottom to top, and the background
// entry left out. Without one, the palette's: darkest at the bottom,
// translucent levels under every opaque colour. With a cleared background
// the opaque colours go from the one nearest the background's lightness
// at the bottom to the farthest on top, so that the anti-aliased rim
// between the artwork and the background, near the background's colour,
// is painted under the artwork, stacked as the whole silhouette, rather
// than traced as thin rings of its own.
struct LayerOrder {
    int cleared = -1;       // the entry in no layer, or -1
    std::vector<int> rank;  // by entry: higher is painted later, over lower
    std::vector<int> top;   // the entries traced, top first: the result's order

    LayerOrder(const IndexedMap_def *map, int translucentLayers, int background)
    {
        const int count = std::max(map->colorCount, 0);
        cleared = background;
        rank.resize(size_t(count));
        std::vector<int> bottom;  // bottom first
        for (int i = 0; i < count; i++)
            bottom.push_back(i);
        if (cleared >= 0) {
            const auto lightness = [map](int i) {
                return map->palette[i].r + map->palette[i].g + map->palette[i].b;
            };
            const int bg = lightness(cleared);
            std::stable_sort(bottom.begin() + std::min(translucentLayers, count), bottom.end(),
                             [&](int a, int b) {
                                 return std::abs(lightness(a) - bg) < std::abs(lightness(b) - bg);
                             });
        }
        for (int k = 0; k < count; k++)
            rank[size_t(bottom[size_t(k)])] = k;
        for (int k = count - 1; k >= 0; k--)
            if (bottom[size_t(k)] != cleared)
                top.push_back(bottom[size_t(k)]);
    }
};

// Which pixels lie within reach pixels, across and down (a square), of a
// pixel of one entry of layerEntries. The rows are asked for in order
// (one thread per layer); a window of 2 * reach + 1 rows, each spread
// across already, is kept.
struct NearOwn {
    int reach = 0;  // 0: not limited
    const uint8_t *entries = nullptr;
    int32_t width = 0, height = 0;
    uint8_t own = 0;
    std::vector<uint8_t> spread;  // window rows: 0xFF within reach across of an own pixel
    std::vector<uint8_t> hasOwn;  // per window row: it holds an own pixel
    std::vector<uint8_t> padded;  // one row's own pixels with reach zeros either side
    std::vector<uint8_t> within;  // the answer for one row
    int32_t next = 0;             // the next row to spread into the window

    void start(const std::vector<uint8_t> &map, int32_t w, int32_t h, uint8_t entry, int pixels)
    {
        reach = pixels;
        entries = map.data();
        width = w;
        height = h;
        own = entry;
        spread.assign(size_t(2 * reach + 1) * size_t(w), 0);
        hasOwn.assign(size_t(2 * reach + 1), 0);
        padded.assign(size_t(w) + size_t(2 * reach), 0);
        within.assign(size_t(w), 0);
        next = 0;
    }

    // Row y of the entries into its window row: 0xFF where an own pixel
    // lies within reach across.
    void spreadRow(int32_t y)
    {
        const size_t w = size_t(width);
        const uint8_t *e = entries + size_t(y) * w;
        uint8_t *p = padded.data() + reach;
        uint8_t any = 0;
        size_t i = 0;
#if defined(__SSE2__)
        const __m128i entry = _mm_set1_epi8(char(own));
        __m128i seen = _mm_setzero_si128();
        for (; i + 16 <= w; i += 16) {
            const __m128i is = _mm_cmpeq_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(e + i)), entry);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), is);
            seen = _mm_or_si128(seen, is);
        }
        any = _mm_movemask_epi8(seen) != 0 ? 0xFF : 0;
#endif
        for (; i < w; i++) {
            p[i] = e[i] == own ? 0xFF : 0;
            any |= p[i];
        }
        const size_t slot = size_t(y % (2 * reach + 1));
        hasOwn[slot] = any;
        if (any == 0)
            return;  // row() passes it over
        uint8_t *out = spread.data() + slot * w;
        const uint8_t *q = padded.data();  // q[x + k] is the own pixel x + k - reach
        size_t x = 0;
#if defined(__SSE2__)
        for (; x + 16 <= w; x += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + x));
            for (int k = 1; k <= 2 * reach; k++)
                v = _mm_or_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + x + k)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), v);
        }
#endif
        for (; x < w; x++) {
            uint8_t v = 0;
            for (int k = 0; k <= 2 * reach; k++)
                v |= q[x + size_t(k)];
            out[x] = v;
        }
    }

    // Row y's pixels within reach of an own pixel (0xFF), or null when
    // there are none.
    const uint8_t *row(int32_t y)
    {
        const int32_t last = std::min(y + reach, height - 1);
        for (; next <= last; next++)
            spreadRow(next);
        const int32_t first = std::max(0, y - reach);
        const size_t w = size_t(width);
        int found = 0;
        for (int32_t r = first; r <= last; r++) {
            const size_t slot = size_t(r % (2 * reach + 1));
            if (hasOwn[slot] == 0)
                continue;
            const uint8_t *in = spread.data() + slot * w;
            if (found++ == 0) {
                std::copy(in, in + w, within.data());
                continue;
            }
            uint8_t *out = within.data();
            size_t x = 0;
#if defined(__SSE2__)
            for (; x + 16 <= w; x += 16)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x),
                                 _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(out + x)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x))));
#endif
            for (; x < w; x++)
                out[x] |= in[x];
        }
        return found > 0 ? within.data() : nullptr;
    }

    // ink (0 or 1 a pixel) kept only where within is set.
    static void keep(uint8_t *ink, const uint8_t *within, int32_t width)
    {
        size_t x = 0;
        const size_t w = size_t(width);
#if defined(__SSE2__)
        for (; x + 16 <= w; x += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(ink + x),
                             _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ink + x)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i *>(within + x))));
#endif
        for (; x < w; x++)
            ink[x] &= within[x];
    }
};

// One layer's ink, read straight from the indexed map: the pixels of the
// palette entries whose flag in inks is set, among those in a layer
// (inLayer, or for an opaque image any pixel above kLayerAlphaMin).
struct LayerInk {
    const IndexedMap_def *map;
    const TraceImage *image;
    const std::vector<uint8_t> *inLayer;  // empty for an opaque image
    const std::vector<uint8_t> *entries;  // layerEntries, or empty
    std::vector<uint8_t> inks;            // colorCount flags
    uint8_t take[256] = {};               // inks by entry; kNoLayer takes none
    int first = 0, last = -1;             // the entries taken, when they run unbroken
    // With a reach, the pixels of the other entries taken count only
    // within reach pixels (across and down: a square) of one of the
    // layer's own entry; see NearOwn.
    NearOwn near;

    // The entries layer's ink takes. With stacking an opaque layer takes
    // every opaque one painted over it (order.rank), so that no gap opens
    // between neighbours; a translucent level takes every opaque colour,
    // hidden under the opaque layers painted over it, and the denser
    // levels of its own family. A translucent level never counts for an
    // opaque layer: a darker layer stacked under a translucent one would
    // show through it. The cleared entry is in no layer.
    void choose(const StageHandoff &handoff, int layer, bool stack, const LayerOrder &order)
    {
        const int count = map->colorCount;
        const int nt = handoff.translucentLayers;
        inks.assign(size_t(count), 0);
        for (int i = 0; i < count; i++) {
            const bool translucentEntry = size_t(i) < handoff.layerAlpha.size() &&
                                          handoff.layerAlpha[size_t(i)] < 255;
            if (i == order.cleared)
                continue;
            if (i == layer)
                inks[size_t(i)] = 1;
            else if (!stack || order.rank[size_t(i)] < order.rank[size_t(layer)])
                continue;
            else if (layer >= nt)
                inks[size_t(i)] = !translucentEntry;
            else
                inks[size_t(i)] = i >= nt || stacksUnder(handoff, map, layer, i);
        }
        // The run of entries taken: one entry, or a layer and every one
        // after it (stacked opaque colours).
        first = 0, last = -1;
        bool broken = false;
        for (int i = 0; i < count && i < kNoLayer; i++) {
            take[i] = inks[size_t(i)];
            if (!inks[size_t(i)])
                continue;
            if (last < 0)
                first = last = i;
            else if (last == i - 1)
                last = i;
            else
                broken = true;
        }
        if (broken)  // looked up one by one
            first = 0, last = -1;
    }

    // Stacking within reach pixels of the layer's own entry (layer) rather
    // than everywhere. Only an opaque layer over its own kind: a
    // translucent level is painted with what it adds to the levels under
    // it, which must lie under all of it.
    void limitReach(const StageHandoff &handoff, int layer, int pixels)
    {
        if (pixels > 0 && !entries->empty() && layer >= handoff.translucentLayers)
            near.start(*entries, map->width, map->height, uint8_t(layer), pixels);
    }

    static void row(int32_t y, uint8_t *ink, void *context)
    {
        LayerInk &l = *static_cast<LayerInk *>(context);
        if (l.near.reach == 0) {
            l.takenRow(y, ink);
            return;
        }
        const uint8_t *within = l.near.row(y);
        if (within == nullptr) {
            std::fill(ink, ink + l.map->width, uint8_t(0));
            return;
        }
        l.takenRow(y, ink);
        NearOwn::keep(ink, within, l.map->width);
    }

    // Every pixel of row y whose entry the layer takes.
    void takenRow(int32_t y, uint8_t *ink) const
    {
        const LayerInk &l = *this;
        const int w = l.map->width;
        if (!l.entries->empty()) {
            const uint8_t *e = l.entries->data() + size_t(y) * size_t(w);
            int x = 0;
#if defined(__SSE2__)
            if (l.last >= l.first) {
                // first <= e <= last, sixteen pixels a step: e - first, as
                // a byte, is at most last - first just there (kNoLayer
                // lies beyond every run).
                const __m128i first = _mm_set1_epi8(char(l.first));
                const __m128i span = _mm_set1_epi8(char(l.last - l.first));
                const __m128i one = _mm_set1_epi8(1);
                for (; x + 16 <= w; x += 16) {
                    const __m128i v = _mm_sub_epi8(
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(e + x)), first);
                    const __m128i in = _mm_cmpeq_epi8(_mm_min_epu8(v, span), v);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(ink + x), _mm_and_si128(in, one));
                }
            }
#endif
            for (; x < w; x++)
                ink[x] = l.take[e[x]];
            return;
        }
        const uint32_t *index = l.map->rows[y];
        const size_t count = l.inks.size();
        if (!l.inLayer->empty()) {
            const uint8_t *member = l.inLayer->data() + size_t(y) * size_t(w);
            for (int x = 0; x < w; x++)
                ink[x] = index[x] < count && l.inks[index[x]] && member[x];
            return;
        }
        const unsigned char *alpha = l.image->pImage + size_t(y) * size_t(l.image->width) * 4 + 3;
        for (int x = 0; x < w; x++)
            ink[x] = index[x] < count && l.inks[index[x]] && alpha[size_t(x) * 4] > kLayerAlphaMin;
    }
};

// The palette entry of a pixel of the map, or -1 where the pixel is in no
// layer or in a translucent level.
int opaqueEntryAt(const IndexedMap_def *map, const TraceImage &image, const StageHandoff &handoff,
                  int x, int y)
{
    const size_t at = size_t(y) * size_t(map->width) + size_t(x);
    const uint32_t entry = map->rows[y][x];
    if (entry >= uint32_t(map->colorCount) || int(entry) < handoff.translucentLayers)
        return -1;
    const bool inLayer = handoff.inLayer.empty() ? image.pImage[at * 4 + 3] > kLayerAlphaMin
                                                 : handoff.inLayer[at] != 0;
    return inLayer ? int(entry) : -1;
}

}  // namespace

BackgroundChoice findBackground(const IndexedMap_def *map, const TraceImage &image,
                                const StageHandoff &handoff)
{
    BackgroundChoice choice;
    const int W = map->width, H = map->height;
    if (W <= 0 || H <= 0 || map->colorCount <= 0)
        return choice;
    std::vector<int64_t> count(size_t(map->colorCount), 0);
    int64_t border = 0, clear = 0;
    const auto look = [&](int x, int y) {
        const int entry = opaqueEntryAt(map, image, handoff, x, y);
        ++border;
        if (entry < 0)
            ++clear;
        else
            ++count[size_t(entry)];
    };
    // Every pixel of the outermost rows and columns, once.
    for (int x = 0; x < W; x++) {
        look(x, 0);
        if (H > 1)
            look(x, H - 1);
    }
    for (int y = 1; y + 1 < H; y++) {
        look(0, y);
        if (W > 1)
            look(W - 1, y);
    }
    const auto most = std::max_element(count.begin(), count.end());
    if (2 * *most >= border) {
        choice.entry = int(most - count.begin());
        return choice;
    }
    choice.why = 2 * clear >= border
                     ? "Clear background: the image's border is transparent already"
                     : "Clear background: no colour covers half of the image's border, "
                       "so the background stays";
    return choice;
}

// Called on the run's thread.
void colorPreviewStage(const RunImage &run, const TraceSettings &settings, const CancelFlag *cancel,
                       TraceSink &sink, StageHandoff &handoff)
{
    handoff.release();
    const TraceImage &image = run.image;
    if (image.pImage == nullptr || run.preview.pImage == nullptr)
        return;
    const int W = image.width;
    const int H = image.height;
    const TraceType runType = settings.traceType;

    cv::Mat src(H, W, CV_8UC4, image.pImage);
    if (isCancelled(cancel))
        return;
    // A translucent image is smoothed from a copy whose invisible pixels
    // carry their visible neighbours' colours, so their stored colour never
    // bleeds into the traced edges. An opaque image is smoothed as it is.
    const bool translucent = hasTranslucentPixels(image.pImage, int64_t(W) * H);
    if (translucent) {
        src = src.clone();
        spreadVisibleColours(src.ptr<unsigned char>(), W, H, kLayerAlphaMin);
        if (isCancelled(cancel))
            return;
    }

    // Each step reports its own progress: the bands smoothed, the
    // clustering's iterations; a step without units goes from 0 to 1.
    cv::Mat base, smoothed;
    sink.progress("Smoothing", 0, 1);
    if (!smoothImage(src, runType, settings.bilateralPara, settings.pixelScale, base, smoothed,
                     cancel, stepProgress(sink, "Smoothing")))
        return;
    src.release();  // a translucent image's copy; the working image stays

    // The enhanced image replaces the one the smoothing started from.
    sink.progress("Enhancing edges", 0, 1);
    removeEdgeAdvance3(smoothed, base, settings.sharpValue);
    smoothed.release();
    if (isCancelled(cancel))
        return;
    sink.progress("Enhancing edges", 1, 1);

    if (settings.segmentation)
        sink.progress("Segmenting", 0, 1);
    if (settings.segmentation)
        cv_performSegment(base, 0.5f, settings.segSimThresh, settings.segMinsize, cancel,
                          stepProgress(sink, "Segmenting"));
    if (isCancelled(cancel))
        return;

    cv::Mat rgba;
    cv::cvtColor(base, rgba, cv::COLOR_RGB2RGBA);
    base.release();
    if (isCancelled(cancel))
        return;
    // A translucent image's opacity levels: which pixels join the opaque
    // colours, which the translucent levels and which no layer.
    std::vector<uint8_t> levels;
    if (translucent)
        measureLevels(image, levels);
    if (!copyAlpha(image, rgba, levels, cancel))
        return;
    sink.preview(rgba.data, W, H, false);
    // The opaque colours are clustered from the opaque pixels alone; the
    // translucent ones are clustered apart, on opacity as well.
    for (size_t i = 0; i < levels.size(); i++)
        if (levels[i] != 255)
            rgba.data[i * 4 + 3] = 0;

    if (isCancelled(cancel))
        return;
    sink.progress("Clustering", 0, 1);
    // A count below 1 is left for the quantizer to refuse.
    int clusters = settings.nrColors;
    bool photo = false;  // more colours than asked for
    if (clusters >= 1) {
        const int visible = countVisibleColours(image, levels, std::min(clusters, 256));
        photo = visible > clusters;
        clusters = std::max(1, std::min(clusters, visible));
    }
    // In Colour Mode an opaque image's clusters are fitted back to its own
    // pixels: the plain details are kept, and each colour is the mean of
    // the pixels it paints. A photo's colours are clustered weighing their
    // lightness, which its texture shows first. Area Mode keeps its regions
    // whole, a grey run its grey, and a translucent image its levels.
    const bool fit = !translucent && !settings.segmentation && runType != TRACE_GRAY;
    if (settings.clusterBits >= 1 && settings.clusterBits < 8)
        keepHighBits(rgba, settings.clusterBits);
    handoff.map = filterIndexed(TraceImage{rgba.data, W, H}, runType, clusters, cancel,
                                QUANTIZE_KMEANS, stepProgress(sink, "Clustering"), fit && photo,
                                settings.clusterAttempts);
    if (handoff.map == nullptr || isCancelled(cancel))
        return;
    if (fit && !fitPaletteToImage(handoff.map, image, detailMargin(settings.bilateralPara),
                                  kLayerAlphaMin, cancel))
        return;
    if (translucent) {
        // A translucent image with opaque parts gives its levels a share
        // of the colours; one without gives them all.
        const bool anyOpaque = std::find(levels.begin(), levels.end(), 255) != levels.end();
        const int maxLevels = anyOpaque ? std::max(2, settings.nrColors / kTranslucentShare)
                                        : settings.nrColors;
        if (!addTranslucentLevels(handoff, rgba, levels, maxLevels, cancel) || isCancelled(cancel))
            return;
    }
    rgba.release();
    sink.progress("Painting the palette", 0, 1);
    if (!paintPaletteImage(handoff.map, image, handoff.layerAlpha, handoff.inLayer,
                           run.preview.pImage, cancel))
        return;
    if (isCancelled(cancel))
        return;
    sink.progress("Painting the palette", 1, 1);
    sink.preview(run.preview.pImage, handoff.map->width, handoff.map->height, true);
    handoff.complete = true;
    handoff.madeWith = settings;
}

// Called on the run's thread; the layers are traced on pools of threads.
void colorTraceStage(const RunImage &run, const TraceSettings &settings, const CancelFlag *cancel,
                     TraceSink &sink, const StageHandoff &handoff)
{
    const IndexedMap_def *map = handoff.map;
    const TraceImage &image = run.image;
    // The map must be this image's.
    if (map == nullptr || image.pImage == nullptr || map->width != image.width ||
        map->height != image.height)
        return;
    const std::vector<int32_t> painted = paintedAlpha(handoff, map, settings.multiScanStack);
    // The colour of most of the border gives no layer, and is in none.
    int cleared = -1;
    if (settings.clearBackground) {
        const BackgroundChoice background = findBackground(map, image, handoff);
        cleared = background.entry;
        if (background.why != nullptr)
            sink.notice(background.why);
    }
    const OutlineFit fit{settings.speckle, settings::cornerCosine(settings.cornerAngle),
                         settings.curveTolerance};

    // Each layer's bitmap and paths are independent, and so is each path's
    // fit: on one pool of threads the layers' paths are found, one layer to
    // a thread, and the threads left without a layer to find fit the paths
    // of the layers found meanwhile. results[k] is the layer of palette index order.top[k], top
    // first (without a cleared background: lightest first), whatever
    // threads traced it.
    const LayerOrder order(map, handoff.translucentLayers, cleared);
    const int layers = int(order.top.size());
    std::vector<TraceResult> results(order.top.size());
    std::vector<LayerOutlines> outlines(order.top.size());
    const std::vector<uint8_t> entries = layerEntries(map, image, handoff.inLayer);
    if (isCancelled(cancel))
        return;
    sink.progress("Tracing layers", 0, layers);
    // Protects traced and the sink's progress: one thread at a time.
    std::mutex progressMutex;
    int32_t traced = 0;
    const auto find = [&](int k) {
        const int i = order.top[size_t(k)];
        LayerInk ink{map, &image, &handoff.inLayer, &entries, {}, {}, 0, -1, {}};
        ink.choose(handoff, i, settings.multiScanStack, order);
        ink.limitReach(handoff, i, settings.stackReach);
        return outlines[size_t(k)].find(image.width, image.height, &LayerInk::row, &ink, *cancel,
                                        &fit);
    };
    const bool done = findAndFitOutlines(outlines.data(), layers, workerThreads(), *cancel, find, [&](int k) {
        const int i = order.top[size_t(k)];
        TraceResult &layer = results[size_t(k)];
        if (!outlines[size_t(k)].handOut(layer))
            return false;
        layer.layerIndex = i;
        layer.color.r = map->palette[i].r;
        layer.color.g = map->palette[i].g;
        layer.color.b = map->palette[i].b;
        layer.color.a = size_t(i) < painted.size() ? painted[size_t(i)] : 255;
        layer.contourLine = settings.contourLine;
        std::lock_guard<std::mutex> lock(progressMutex);
        sink.progress("Tracing layers", ++traced, layers);
        return true;
    });
    if (done && !isCancelled(cancel))
        sink.result(results);
}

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

#include "preprocess/imageprocess_ext.h"
#include "preprocess/segment.h"
#include "preprocess/transparency.h"
#include "quantize/quantize.h"
#include "vectorize/potracelib.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Above 1024 x 768 pixels the pre-blur uses the larger kernel and the
// edge-preserving smoothing its separable form, whose cost grows with the
// radius rather than its square.
constexpr int64_t kLargeImagePixels = 0xC0000;
// Pixels at or below this alpha belong to no layer: a pixel joins where it
// is at least half covered, which is where a renderer draws an anti-aliased
// edge, and fainter fringes are background.
constexpr unsigned char kLayerAlphaMin = 127;
// A layer whose alpha is at least this is drawn opaque.
constexpr int32_t kOpaqueEnough = 250;

// Pre-blur and edge-preserving smoothing. base receives the image the
// smoothing started from, smoothed the smoothed one. False when cancelled.
bool smoothImage(const cv::Mat &src, TraceType runType, int r, cv::Mat &base, cv::Mat &smoothed,
                 const CancelFlag *cancel)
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
        return large ? separableBilateralFilter(base, smoothed, double(2 * r), double(r / 2), cancel)
                     : bilateralFilterInBands(base, smoothed, -1, double(2 * r), double(r / 2), cancel);
    }
    cv::Mat rgb;
    cv::cvtColor(src, rgb, cv::COLOR_RGBA2RGB);
    const int kernel = large ? 5 : 3;
    cv::GaussianBlur(rgb, base, cv::Size(kernel, kernel), 1.0, 0.0, cv::BORDER_REFLECT_101);
    // Every full-size buffer goes as soon as it is read for the last time:
    // on a large photo the smoothing holds the most of them at once.
    rgb.release();
    if (isCancelled(cancel))
        return false;
    if (large)
        return separableBilateralFilter(base, smoothed, double(r), double(2 * r / 3), cancel);
    fastBilateralFilter(base, smoothed, -1, double(r), double(2 * r / 3), cancel);
    return !isCancelled(cancel);
}

// Copies the working image's alpha into rgba; with hideOutside, pixels in
// no layer get alpha 0, so the preview and the quantizer see only what is
// traced. False when cancelled.
bool copyAlpha(const TraceImage &image, cv::Mat &rgba, bool hideOutside, const CancelFlag *cancel)
{
    const unsigned char *src = image.pImage;
    for (int y = 0; y < image.height; y++) {
        unsigned char *dst = rgba.ptr<unsigned char>(y);
        for (int x = 0; x < image.width; x++) {
            const unsigned char a = src[(size_t(y) * image.width + x) * 4 + 3];
            dst[x * 4 + 3] = hideOutside && a <= kLayerAlphaMin ? 0 : a;
        }
        // One relaxed load per row: a row is short next to the cost of the
        // stages around it, and the loop stays free of calls.
        if (isCancelled(cancel))
            return false;
    }
    return true;
}

// The alpha of each palette entry's layer, into layerAlpha (colorCount
// values): the mean alpha of its pixels that lie inside it (their four
// neighbours in the layer too), so anti-aliased rims do not make an opaque
// shape translucent; a layer too thin to have inside pixels takes its
// largest alpha. 255 for a layer without pixels or nearly opaque.
void measureLayerAlpha(const IndexedMap_def *map, const TraceImage &image,
                       std::vector<int32_t> &layerAlpha)
{
    const size_t n = size_t(map->colorCount);
    std::vector<uint64_t> sum(n, 0), inside(n, 0);
    std::vector<int32_t> most(n, -1);
    const int W = map->width, H = map->height;
    auto alphaAt = [&](int x, int y) { return image.pImage[(size_t(y) * W + x) * 4 + 3]; };
    auto member = [&](int x, int y, uint32_t index) {
        return x >= 0 && y >= 0 && x < W && y < H && map->rows[y][x] == index &&
               alphaAt(x, y) > kLayerAlphaMin;
    };
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const uint32_t index = map->rows[y][x];
            const int a = alphaAt(x, y);
            if (index >= n || a <= kLayerAlphaMin)
                continue;
            most[index] = std::max(most[index], a);
            if (member(x - 1, y, index) && member(x + 1, y, index) && member(x, y - 1, index) &&
                member(x, y + 1, index)) {
                sum[index] += uint64_t(a);
                inside[index]++;
            }
        }
    layerAlpha.assign(n, 255);
    for (size_t i = 0; i < n; i++) {
        if (inside[i] > 0)
            layerAlpha[i] = int32_t((sum[i] + inside[i] / 2) / inside[i]);
        else if (most[i] >= 0)
            layerAlpha[i] = most[i];
        // Nearly opaque is opaque: the difference does not show, and an
        // opaque layer keeps stacking under its lighter neighbours, so no
        // gap opens between them.
        if (layerAlpha[i] >= kOpaqueEnough)
            layerAlpha[i] = 255;
    }
}

// The number of distinct colours among the pixels that belong to a layer,
// counted up to limit + 1. An image of a few flat colours gets no more
// clusters than it has colours: the smoothing blends its edges into
// in-between colours, which would otherwise take the spare clusters and
// come out as extra layers along every edge.
int countVisibleColours(const TraceImage &image, bool translucent, int limit)
{
    std::vector<uint32_t> seen;
    uint32_t last = 0xFFFFFFFFu;
    const size_t count = size_t(image.width) * size_t(image.height);
    for (size_t i = 0; i < count; i++) {
        const unsigned char *p = image.pImage + i * 4;
        if (translucent && p[3] <= kLayerAlphaMin)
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

// Drops the palette entries that no pixel of any layer takes: a cluster of
// pixels too transparent to belong to a layer would otherwise trace, under
// stacking, as a copy of the layer above it.
void dropInvisibleEntries(IndexedMap_def *map, const TraceImage &image)
{
    std::vector<uint8_t> seen(size_t(map->colorCount), 0);
    for (int y = 0; y < map->height; y++) {
        const uint32_t *index = map->rows[y];
        const unsigned char *alpha = image.pImage + size_t(y) * size_t(map->width) * 4 + 3;
        for (int x = 0; x < map->width; x++)
            if (index[x] < seen.size() && alpha[size_t(x) * 4] > kLayerAlphaMin)
                seen[index[x]] = 1;
    }
    IndexedMapCompact(map, seen.data());
}

// Palette colour of every pixel into the preview buffer, with the working
// image's alpha, or with its layer's alpha (0 outside every layer) when
// layerAlpha is given. False when cancelled.
bool paintPaletteImage(const IndexedMap_def *map, const TraceImage &image,
                       const std::vector<int32_t> &layerAlpha, unsigned char *preview,
                       const CancelFlag *cancel)
{
    for (int y = 0; y < map->height; y++) {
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
                out[3] = a <= kLayerAlphaMin            ? 0
                         : index[x] < layerAlpha.size() ? (unsigned char)layerAlpha[index[x]]
                                                        : 255;
        }
        if (isCancelled(cancel))
            return false;
    }
    return true;
}

// One layer's ink, read straight from the indexed map: the pixels of the
// layer, and with stacking those of every lighter opaque layer too (the
// palette is sorted dark to light); nearly transparent pixels belong to
// none. A translucent layer's pixels never count for another layer: a
// darker layer stacked under a translucent one would show through it.
struct LayerInk {
    const IndexedMap_def *map;
    const TraceImage *image;
    uint32_t layer;
    bool stack;
    const std::vector<int32_t> *layerAlpha;  // empty for an opaque image

    bool translucent(uint32_t index) const
    {
        return index < layerAlpha->size() && (*layerAlpha)[index] < 255;
    }

    static void row(int32_t y, uint8_t *ink, void *context)
    {
        const LayerInk &l = *static_cast<const LayerInk *>(context);
        const uint32_t *index = l.map->rows[y];
        const unsigned char *alpha = l.image->pImage + size_t(y) * size_t(l.image->width) * 4 + 3;
        for (int x = 0; x < l.map->width; x++) {
            const uint32_t i = index[x];
            const bool inLayer =
                i == l.layer || (l.stack && i > l.layer && !l.translucent(i));
            ink[x] = inLayer && alpha[size_t(x) * 4] > kLayerAlphaMin;
        }
    }
};

}  // namespace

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

    // The preview stage's steps, as progress: done of kPreviewSteps.
    constexpr int32_t kPreviewSteps = 5;
    cv::Mat base, smoothed;
    sink.progress("Smoothing", 0, kPreviewSteps);
    if (!smoothImage(src, runType, settings.bilateralPara, base, smoothed, cancel))
        return;
    src.release();  // a translucent image's copy; the working image stays

    // The enhanced image replaces the one the smoothing started from.
    sink.progress("Enhancing edges", 1, kPreviewSteps);
    removeEdgeAdvance3(smoothed, base, settings.sharpValue);
    smoothed.release();
    if (isCancelled(cancel))
        return;

    if (settings.segmentation)
        sink.progress("Segmenting", 2, kPreviewSteps);
    if (settings.segmentation)
        cv_performSegment(base, 0.5f, settings.segSimThresh, settings.segMinsize, cancel);
    if (isCancelled(cancel))
        return;

    cv::Mat rgba;
    cv::cvtColor(base, rgba, cv::COLOR_RGB2RGBA);
    base.release();
    if (isCancelled(cancel))
        return;
    if (!copyAlpha(image, rgba, translucent, cancel))
        return;
    sink.preview(rgba.data, W, H, false);

    if (isCancelled(cancel))
        return;
    sink.progress("Clustering", 3, kPreviewSteps);
    // A count below 1 is left for the quantizer to refuse.
    int clusters = settings.nrColors;
    if (clusters >= 1)
        clusters = std::max(1, std::min(clusters, countVisibleColours(image, translucent,
                                                                      std::min(clusters, 256))));
    handoff.map = filterIndexed(TraceImage{rgba.data, W, H}, runType, clusters, cancel,
                                QUANTIZE_KMEANS);
    if (handoff.map == nullptr || isCancelled(cancel))
        return;
    rgba.release();

    if (translucent) {
        dropInvisibleEntries(handoff.map, image);
        measureLayerAlpha(handoff.map, image, handoff.layerAlpha);
    }
    sink.progress("Painting the palette", 4, kPreviewSteps);
    if (!paintPaletteImage(handoff.map, image, handoff.layerAlpha, run.preview.pImage, cancel))
        return;
    if (isCancelled(cancel))
        return;
    sink.preview(run.preview.pImage, handoff.map->width, handoff.map->height, true);
    handoff.complete = true;
    handoff.madeWith = settings;
}

// Called on the run's thread; the layers are traced on a pool of threads.
void colorTraceStage(const RunImage &run, const TraceSettings &settings, const CancelFlag *cancel,
                     TraceSink &sink, const StageHandoff &handoff)
{
    const IndexedMap_def *map = handoff.map;
    const TraceImage &image = run.image;
    // The map must be this image's.
    if (map == nullptr || image.pImage == nullptr || map->width != image.width ||
        map->height != image.height)
        return;
    const int count = map->colorCount;

    // Each layer's bitmap and trace are independent; results[k] is the
    // layer of palette index count - 1 - k, lightest first, whatever
    // thread traced it.
    std::vector<TraceResult> results(size_t(count > 0 ? count : 0));
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    // Protects traced and the sink's progress: one pool thread at a time.
    std::mutex progressMutex;
    int32_t traced = 0;
    sink.progress("Tracing layers", 0, count);
    const auto traceLayers = [&] {
        for (int k = next++; k < count; k = next++) {
            if (isCancelled(cancel) || failed.load())
                return;
            const int i = count - 1 - k;
            LayerInk ink{map, &image, uint32_t(i), settings.multiScanStack, &handoff.layerAlpha};
            TraceResult &layer = results[size_t(k)];
            if (!inkRowsToPath(image.width, image.height, &LayerInk::row, &ink, layer, *cancel)) {
                failed = true;
                return;
            }
            layer.layerIndex = i;
            layer.color.r = map->palette[i].r;
            layer.color.g = map->palette[i].g;
            layer.color.b = map->palette[i].b;
            layer.color.a = size_t(i) < handoff.layerAlpha.size() ? handoff.layerAlpha[size_t(i)] : 255;
            layer.contourLine = settings.contourLine;
            std::lock_guard<std::mutex> lock(progressMutex);
            sink.progress("Tracing layers", ++traced, count);
        }
    };
    runOnPool(traceLayers, count);
    if (!failed.load() && !isCancelled(cancel))
        sink.result(results);
}

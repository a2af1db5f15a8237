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
#include "quantize/quantize.h"
#include "vectorize/potracelib.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Above 1024 x 768 pixels the pre-blur uses the larger kernel.
constexpr int64_t kLargeImagePixels = 0xC0000;
// Pixels at or below this alpha belong to no layer.
constexpr unsigned char kLayerAlphaMin = 5;

// Pre-blur and edge-preserving smoothing. base receives the image the
// smoothing started from, smoothed the smoothed one. False when cancelled.
bool smoothImage(const cv::Mat &src, TraceType runType, int r, cv::Mat &base, cv::Mat &smoothed,
                 const CancelFlag *cancel)
{
    if (runType == TRACE_GRAY) {
        cv::Mat grey;
        cv::cvtColor(src, grey, cv::COLOR_RGBA2GRAY);
        if (isCancelled(cancel))
            return false;
        cv::cvtColor(grey, base, cv::COLOR_GRAY2RGB);
        if (isCancelled(cancel))
            return false;
        return bilateralFilterInBands(base, smoothed, -1, double(2 * r), double(r / 2), cancel);
    }
    cv::Mat rgb;
    cv::cvtColor(src, rgb, cv::COLOR_RGBA2RGB);
    const int kernel = int64_t(src.cols) * src.rows > kLargeImagePixels ? 5 : 3;
    cv::GaussianBlur(rgb, base, cv::Size(kernel, kernel), 1.0, 0.0, cv::BORDER_REFLECT_101);
    if (isCancelled(cancel))
        return false;
    fastBilateralFilter(base, smoothed, -1, double(r), double(2 * r / 3), cancel);
    return !isCancelled(cancel);
}

// Copies the working image's alpha into rgba. False when cancelled.
bool copyAlpha(const TraceImage &image, cv::Mat &rgba, const CancelFlag *cancel)
{
    const unsigned char *src = image.pImage;
    for (int y = 0; y < image.height; y++) {
        unsigned char *dst = rgba.ptr<unsigned char>(y);
        for (int x = 0; x < image.width; x++)
            dst[x * 4 + 3] = src[(size_t(y) * image.width + x) * 4 + 3];
        // One relaxed load per row: a row is short next to the cost of the
        // stages around it, and the loop stays free of calls.
        if (isCancelled(cancel))
            return false;
    }
    return true;
}

// Palette colour of every pixel with the working image's alpha, into the
// preview buffer. False when cancelled.
bool paintPaletteImage(const IndexedMap_def *map, const TraceImage &image, unsigned char *preview,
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
            out[3] = alpha[size_t(x) * 4];
        }
        if (isCancelled(cancel))
            return false;
    }
    return true;
}

// One layer's ink, read straight from the indexed map: the pixels of the
// layer, and with stacking those of every lighter layer too (the palette
// is sorted dark to light); nearly transparent pixels belong to none.
struct LayerInk {
    const IndexedMap_def *map;
    const TraceImage *image;
    uint32_t layer;
    bool stack;

    static void row(int32_t y, uint8_t *ink, void *context)
    {
        const LayerInk &l = *static_cast<const LayerInk *>(context);
        const uint32_t *index = l.map->rows[y];
        const unsigned char *alpha = l.image->pImage + size_t(y) * size_t(l.image->width) * 4 + 3;
        for (int x = 0; x < l.map->width; x++) {
            const bool inLayer = l.stack ? index[x] >= l.layer : index[x] == l.layer;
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

    cv::Mat base, smoothed;
    if (!smoothImage(src, runType, settings.bilateralPara, base, smoothed, cancel))
        return;

    // The enhanced image replaces the one the smoothing started from.
    removeEdgeAdvance3(smoothed, base, settings.sharpValue);
    smoothed.release();
    if (isCancelled(cancel))
        return;

    if (settings.segmentation)
        cv_performSegment(base, 0.5f, settings.segSimThresh, settings.segMinsize, cancel);
    if (isCancelled(cancel))
        return;

    cv::Mat rgba;
    cv::cvtColor(base, rgba, cv::COLOR_RGB2RGBA);
    base.release();
    if (isCancelled(cancel))
        return;
    if (!copyAlpha(image, rgba, cancel))
        return;
    sink.preview(rgba.data, W, H, false);

    if (isCancelled(cancel))
        return;
    handoff.map = filterIndexed(TraceImage{rgba.data, W, H}, runType, settings.nrColors, cancel,
                                QUANTIZE_KMEANS);
    if (handoff.map == nullptr || isCancelled(cancel))
        return;
    rgba.release();

    if (!paintPaletteImage(handoff.map, image, run.preview.pImage, cancel))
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
    const auto traceLayers = [&] {
        for (int k = next++; k < count; k = next++) {
            if (isCancelled(cancel) || failed.load())
                return;
            const int i = count - 1 - k;
            LayerInk ink{map, &image, uint32_t(i), settings.multiScanStack};
            TraceResult &layer = results[size_t(k)];
            if (!inkRowsToPath(image.width, image.height, &LayerInk::row, &ink, layer, *cancel)) {
                failed = true;
                return;
            }
            layer.layerIndex = i;
            layer.color.r = map->palette[i].r;
            layer.color.g = map->palette[i].g;
            layer.color.b = map->palette[i].b;
            layer.color.a = 255;
            layer.contourLine = settings.contourLine;
        }
    };
    runOnPool(traceLayers, count);
    if (!failed.load() && !isCancelled(cancel))
        sink.result(results);
}

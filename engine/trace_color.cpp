// Colour and area pipeline (trace types 4 and 5), run on the worker thread.
//
// Preview stage: smooth, enhance edges, optionally segment, show the
// intermediate preview, quantize into the indexed map m_iMap and show the
// palette image. Trace stage: one black-on-white bitmap per palette colour,
// lightest first, each traced into one layer; all layers delivered at once.
//
// Every "cancelled" return below delivers nothing further. Intermediate
// matrices are cv::Mat values and are released on every path.
#include "engine/trace.h"

#include "preprocess/imageprocess_ext.h"
#include "preprocess/segment.h"
#include "quantize/quantize.h"
#include "vectorize/potracelib.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>

namespace {

// The indexed map the preview stage leaves for the trace stage. Written and
// read by the worker only; the engine's destructor releases it after the
// worker was joined. Shared by the process: one engine at a time.
IndexedMap_def *m_iMap = nullptr;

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

// Paints layer `layer` black into the preview buffer. Pixels of other
// layers turn white unless stacking keeps what lighter layers painted;
// nearly transparent pixels and the alpha bytes are never touched.
void paintLayer(const IndexedMap_def *map, const TraceImage &image, unsigned char *preview,
                uint32_t layer, bool stack)
{
    for (int y = 0; y < map->height; y++) {
        const uint32_t *index = map->rows[y];
        const size_t rowStart = size_t(y) * size_t(map->width) * 4;
        const unsigned char *src = image.pImage + rowStart;
        unsigned char *out = preview + rowStart;
        for (int x = 0; x < map->width; x++) {
            if (src[x * 4 + 3] <= kLayerAlphaMin)
                continue;
            unsigned char *p = out + x * 4;
            if (index[x] == layer)
                p[0] = p[1] = p[2] = 0;
            else if (!stack)
                p[0] = p[1] = p[2] = 255;
        }
    }
}

}  // namespace

void TraceImageEngine::releaseIndexedMap()
{
    if (m_iMap != nullptr) {
        m_iMap->destroy(m_iMap);
        m_iMap = nullptr;
    }
}

// Called on the worker thread.
void TraceImageEngine::processPreviewWithColorMode(TraceType runType)
{
    if (m_traceImage.pImage == nullptr || m_preview.pImage == nullptr)
        return;
    const int W = m_traceImage.width;
    const int H = m_traceImage.height;
    const CancelFlag *cancel = &m_cancel;

    cv::Mat src(H, W, CV_8UC4, m_traceImage.pImage);
    if (isCancelled(cancel))
        return;

    cv::Mat base, smoothed;
    if (!smoothImage(src, runType, m_bilateralPara.load(), base, smoothed, cancel))
        return;

    // The enhanced image replaces the one the smoothing started from.
    removeEdgeAdvance3(smoothed, base, m_sharpValue.load());
    smoothed.release();
    if (isCancelled(cancel))
        return;

    if (m_segmentation.load())
        cv_performSegment(base, 0.5f, m_segSimThresh.load(), m_segMinsize.load(), cancel);
    if (isCancelled(cancel))
        return;

    cv::Mat rgba;
    cv::cvtColor(base, rgba, cv::COLOR_RGB2RGBA);
    base.release();
    if (isCancelled(cancel))
        return;
    if (!copyAlpha(m_traceImage, rgba, cancel))
        return;
    deliverPreview(rgba.data, W, H, false);

    if (isCancelled(cancel))
        return;
    releaseIndexedMap();
    m_iMap = filterIndexed(TraceImage{rgba.data, W, H}, runType, m_nrColors.load(), cancel,
                           QUANTIZE_KMEANS);
    if (m_iMap == nullptr || isCancelled(cancel))
        return;
    rgba.release();

    if (!paintPaletteImage(m_iMap, m_traceImage, m_preview.pImage, cancel))
        return;
    m_preview.width = m_iMap->width;
    m_preview.height = m_iMap->height;
    if (isCancelled(cancel))
        return;
    deliverPreview(m_preview.pImage, m_preview.width, m_preview.height, true);
}

// Called on the worker thread.
void TraceImageEngine::processTraceImageWithColorMode(TraceType)
{
    const IndexedMap_def *map = m_iMap;
    // The map must be this run's: the same size as the working image.
    if (map == nullptr || m_preview.pImage == nullptr || m_traceImage.pImage == nullptr ||
        map->width != m_traceImage.width || map->height != m_traceImage.height ||
        m_preview.width != map->width || m_preview.height != map->height)
        return;
    const bool stack = m_multiScanStack.load();
    const bool contourLine = m_contourLine.load();

    memset(m_preview.pImage, 255, size_t(m_preview.width) * size_t(m_preview.height) * 4);
    std::vector<TraceResult> results;
    for (int i = map->colorCount - 1; i >= 0; i--) {
        if (isCancelled(&m_cancel))
            return;
        paintLayer(map, m_traceImage, m_preview.pImage, uint32_t(i), stack);

        TraceResult layer;
        if (!bitmapToPath(m_preview, 0, 0, 0, 255, layer, m_cancel))
            return;
        layer.layerIndex = i;
        layer.color.r = map->palette[i].r;
        layer.color.g = map->palette[i].g;
        layer.color.b = map->palette[i].b;
        layer.color.a = 255;
        layer.contourLine = contourLine;
        results.push_back(std::move(layer));
    }
    if (!isCancelled(&m_cancel))
        deliverResult(results);
}

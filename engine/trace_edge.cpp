// Line pipeline (trace type 2): edge detection or binarisation, centre
// lines as a first result, then the filled outlines of the traced bitmap as
// the final one. Both stages run on the worker thread.
#include "engine/trace.h"

#include "preprocess/imageprocess_ext.h"
#include "preprocess/skeleton.h"
#include "vectorize/autotracelib.h"
#include "vectorize/potracelib.h"

#include <opencv2/imgproc.hpp>

namespace {

// Both results of the line pipeline are one black layer.
std::vector<TraceResult> blackLayer(TraceResult &&result, bool contourLine)
{
    result.layerIndex = 0;
    result.color = TraceColor{0, 0, 0, 255};
    result.contourLine = contourLine;
    std::vector<TraceResult> layers;
    layers.push_back(std::move(result));
    return layers;
}

}  // namespace

void TraceImageEngine::processPreviewWithEdgeMode()
{
    if (m_traceImage.pImage == nullptr || m_preview.pImage == nullptr)
        return;
    const int32_t W = m_traceImage.width, H = m_traceImage.height;
    const int32_t r = m_bilateralPara.load();
    const int32_t t = m_cannyLowThreshold.load();

    // The working image, wrapped without a copy; read only.
    const cv::Mat src(H, W, CV_8UC4, m_traceImage.pImage);
    if (m_cancel.load())
        return;

    cv::Mat grey;
    cv::cvtColor(src, grey, cv::COLOR_RGBA2GRAY);
    if (m_cancel.load())
        return;

    {
        cv::Mat base, smoothed;
        cv::cvtColor(grey, base, cv::COLOR_GRAY2RGB);
        // In bands, so a restart does not wait for the whole filter.
        if (!bilateralFilterInBands(base, smoothed, -1, double(2 * r), double(r / 2), &m_cancel))
            return;
        cv::cvtColor(smoothed, grey, cv::COLOR_RGB2GRAY);
    }

    cv::Mat lines;
    if (m_lineSkeleton.load()) {
        preprocessForSkeleton(src, grey, W, H, float(t));
        cv::cvtColor(grey, lines, cv::COLOR_GRAY2RGBA);
    } else {
        cv::Mat edges;
        cv::Canny(grey, edges, double(t), double(3 * t), 3, false);
        // Black edges on white.
        unsigned char *e = edges.ptr<unsigned char>();
        const size_t count = size_t(W) * size_t(H);
        for (size_t i = 0; i < count; ++i) {
            e[i] = (unsigned char)(255 - e[i]);
            if (m_cancel.load(std::memory_order_relaxed))
                return;
        }
        cv::cvtColor(edges, lines, cv::COLOR_GRAY2RGBA);
        deliverPreview(lines.ptr<unsigned char>(), W, H, true);
    }

    // The tracer only reads its input, so the line image goes in as it is.
    TraceResult result;
    const TraceImage lineImage{lines.ptr<unsigned char>(), W, H};
    const int rc = imageToPath_autotrace(lineImage, result, m_cancel, m_preview.pImage,
                                         m_lineSmooth.load());
    lines.release();
    if (m_cancel.load())
        return;

    m_preview.width = W;
    m_preview.height = H;
    if (rc == 0) {
        const std::vector<TraceResult> layers = blackLayer(std::move(result), true);
        if (!m_cancel.load())
            deliverResult(layers);
    }
}

void TraceImageEngine::processTraceImageWithEdgeMode()
{
    if (m_cancel.load() || m_preview.pImage == nullptr)
        return;
    // Opaque pixels near black become outlines; the white the centre-line
    // tracer left has A = 0 and never takes part.
    TraceResult result;
    if (!bitmapToPath(m_preview, 0, 0, 0, 255, result, m_cancel))
        return;
    const std::vector<TraceResult> layers = blackLayer(std::move(result), false);
    if (!m_cancel.load())
        deliverResult(layers);
}

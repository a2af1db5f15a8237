// SPDX-License-Identifier: GPL-3.0-or-later
// Line pipeline (trace type 2): edge detection or binarisation, centre
// lines as a first result, then the filled outlines of the traced bitmap as
// the final one. The preview stage leaves the centre-line tracer's bitmap in
// the preview buffer for the trace stage. With pen widths (not "Hairline")
// the skeleton branch keeps filled parts filled: they are outlined in a
// second, filled layer of the first result and left out of the centre lines,
// and each line's width is read from the grey across it (ink_width.h).
// With "Result: Centre lines" the first result is the run's only one;
// "Hairline" applies to it alone (drawsHairlines).
#include "pipeline/trace_pipeline.h"

#include "preprocess/imageprocess_ext.h"
#include "preprocess/ink_blobs.h"
#include "preprocess/local_ink.h"
#include "preprocess/paper_flatten.h"
#include "preprocess/skeleton.h"
#include "preprocess/transparency.h"
#include "vectorize/autotracelib.h"
#include "vectorize/ink_width.h"
#include "vectorize/potracelib.h"

#include <opencv2/imgproc.hpp>

#include <cstring>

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

// Filled parts (dots, pupils, solid areas) are taken out of the line image
// and returned as a mask, so that the centre lines leave them alone; an
// empty mask when there are none or when cancelled.
cv::Mat setFilledPartsAside(cv::Mat &lineImage, const CancelFlag *cancel)
{
    cv::Mat blobs = findInkBlobs(lineImage, kInkBlobRatio, cancel);
    if (!blobs.empty())
        lineImage.setTo(cv::Scalar(255), blobs);
    return blobs;
}

void maskRow(int32_t y, uint8_t *ink, void *mask)
{
    const cv::Mat &m = *static_cast<const cv::Mat *>(mask);
    std::memcpy(ink, m.ptr<uint8_t>(y), size_t(m.cols));
}

// The filled parts traced as outlines, one filled black layer after the
// centre lines; their pixels go into the traced bitmap (black, opaque),
// so that the trace stage outlines them too. False when the trace failed.
bool traceFilledParts(const cv::Mat &blobs, const TraceImage &preview,
                      std::vector<TraceResult> &layers, const CancelFlag &cancel)
{
    for (int y = 0; y < blobs.rows; ++y) {
        const uint8_t *in = blobs.ptr<uint8_t>(y);
        unsigned char *px = preview.pImage + size_t(y) * size_t(blobs.cols) * 4;
        for (int x = 0; x < blobs.cols; ++x, px += 4)
            if (in[x]) {
                px[0] = px[1] = px[2] = 0;
                px[3] = 255;
            }
    }
    TraceResult filled;
    if (!inkRowsToPath(blobs.cols, blobs.rows, maskRow, const_cast<cv::Mat *>(&blobs), filled,
                       cancel, workerThreads()))
        return false;
    std::vector<TraceResult> more = blackLayer(std::move(filled), false);
    layers.push_back(std::move(more.front()));
    return true;
}

// The grey image seen over white paper (transparency is paper, so black
// strokes on a transparent background stay black on white; an opaque
// image goes in as it is), smoothed by the bilateral filter of radius r,
// whose reach in pixels is times pixelScale (see TraceSettings); progress
// hears of its bands. False when cancelled.
bool smoothedGrey(const TraceImage &image, int32_t r, double pixelScale, const CancelFlag *cancel,
                  const StepProgress &progress, cv::Mat &grey)
{
    const int32_t W = image.width, H = image.height;
    if (hasTranslucentPixels(image.pImage, int64_t(W) * H)) {
        cv::Mat paper(H, W, CV_8UC4);
        compositeOverWhite(image.pImage, paper.ptr<unsigned char>(), int64_t(W) * H);
        cv::cvtColor(paper, grey, cv::COLOR_RGBA2GRAY);
    } else {
        // The working image, wrapped without a copy; read only.
        const cv::Mat src(H, W, CV_8UC4, image.pImage);
        cv::cvtColor(src, grey, cv::COLOR_RGBA2GRAY);
    }
    if (isCancelled(cancel))
        return false;
    // The grey is smoothed as it is, one channel: the colour filter on
    // three equal channels weighs each step three times (its colour
    // distance adds the channels), so a third of its colour sigma gives the
    // same weights at a third of the cost; at most a few pixels in ten
    // million round the other way. In bands, so a restart does not wait
    // for the whole filter.
    cv::Mat smoothed;
    if (!bilateralFilterInBands(grey, smoothed, -1, double(2 * r) / 3.0, double(r / 2) * pixelScale,
                                cancel, progress))
        return false;
    grey = smoothed;
    return true;
}

// What flattenPaper made of the grey image.
struct Paper {
    bool flattened = false;
    bool lightInk = false;  // light lines on dark paper
};

// Ink of a flattened page, judged against the paper and ink around each
// pixel at the threshold's level, black on white; transparent pixels are
// paper. The page's tones are known, so nothing is inverted afterwards:
// the threshold moves the decision one way only. False when cancelled.
bool inkOfFlattenedPage(const cv::Mat &src, cv::Mat &grey, bool lightInk, float level,
                        const CancelFlag *cancel)
{
    if (lightInk)
        cv::bitwise_not(grey, grey);
    if (!inkAgainstPaper(grey, level, cancel))
        return false;
    for (int y = 0; y < grey.rows; ++y) {
        const unsigned char *px = src.ptr<unsigned char>(y);
        unsigned char *g = grey.ptr<unsigned char>(y);
        for (int x = 0; x < grey.cols; ++x)
            if (px[4 * x + 3] == 0)
                g[x] = 255;
    }
    return true;
}

// Skeleton branch: grey binarised in place into black strokes on white;
// with pen widths the grey before that is kept in tone, and the filled
// parts go into blobs and out of the lines. progress hears of the two
// steps, binarising and filled parts. False when cancelled.
bool skeletonLineImage(const TraceImage &image, const TraceSettings &settings, const Paper &paper,
                       const CancelFlag *cancel, const StepProgress &progress, cv::Mat &grey,
                       cv::Mat &tone, cv::Mat &lines, cv::Mat &blobs)
{
    const cv::Mat src(image.height, image.width, CV_8UC4, image.pImage);
    const bool penWidths = !drawsHairlines(settings);
    if (penWidths)
        tone = grey.clone();
    const float level = float(double(settings.cannyLowThreshold) * kSkeletonLevelScale);
    if (paper.flattened) {
        if (!inkOfFlattenedPage(src, grey, paper.lightInk, level, cancel))
            return false;
    } else {
        preprocessForSkeleton(src, grey, image.width, image.height,
                              float(settings.cannyLowThreshold));
    }
    if (isCancelled(cancel))
        return false;
    reportStep(progress, 1, 2);
    if (penWidths)
        blobs = setFilledPartsAside(grey, cancel);
    if (isCancelled(cancel))
        return false;
    cv::cvtColor(grey, lines, cv::COLOR_GRAY2RGBA);
    return true;
}

// Edge branch: black edges on white (Canny with thresholds t and 3 t).
// False when cancelled.
bool edgeLineImage(const cv::Mat &grey, int32_t t, const CancelFlag *cancel, cv::Mat &lines)
{
    cv::Mat edges;
    cv::Canny(grey, edges, double(t), double(3 * t), 3, false);
    if (isCancelled(cancel))
        return false;
    cv::bitwise_not(edges, edges);  // 255 - e, many pixels a step
    cv::cvtColor(edges, lines, cv::COLOR_GRAY2RGBA);
    return true;
}

}  // namespace

void linePreviewStage(const RunImage &run, const TraceSettings &settings, const CancelFlag *cancel,
                      TraceSink &sink, StageHandoff &handoff)
{
    handoff.release();
    const TraceImage &image = run.image;
    if (image.pImage == nullptr || run.preview.pImage == nullptr)
        return;
    const int32_t W = image.width, H = image.height;
    if (isCancelled(cancel))
        return;

    // Each step reports its own progress: the bands smoothed, the
    // centre-line tracer's thousandths; a step without units goes from 0
    // to 1.
    cv::Mat grey, tone, lines, blobs;
    sink.progress("Smoothing", 0, 1);
    if (!smoothedGrey(image, settings.bilateralPara, settings.pixelScale, cancel,
                      stepProgress(sink, "Smoothing"), grey) ||
        isCancelled(cancel))
        return;
    // Uneven light: the threshold and the edge detector then compare the
    // ink with the paper around it. Flat paper is left as it is.
    sink.progress("Flattening the paper", 0, 1);
    Paper paper;
    paper.flattened = flattenPaper(grey, cancel, &paper.lightInk);
    if (isCancelled(cancel))
        return;
    sink.progress("Flattening the paper", 1, 1);
    sink.progress("Finding the lines", 0, 1);
    if (settings.lineSkeleton) {
        if (!skeletonLineImage(image, settings, paper, cancel,
                               stepProgress(sink, "Finding the lines"), grey, tone, lines,
                               blobs))
            return;
    } else {
        if (!edgeLineImage(grey, settings.cannyLowThreshold, cancel, lines))
            return;
        sink.preview(lines.ptr<unsigned char>(), W, H, true);
    }
    grey.release();
    sink.progress("Finding the lines", 1, 1);

    // The tracer only reads its input, so the line image goes in as it is.
    TraceResult result;
    const TraceImage lineImage{lines.ptr<unsigned char>(), W, H};
    sink.progress("Tracing centre lines", 0, 1);
    std::string why;
    const int rc = imageToPath_autotrace(lineImage, result, *cancel, run.preview.pImage,
                                         settings.lineSmooth, !drawsHairlines(settings),
                                         stepProgress(sink, "Tracing centre lines"), &why);
    lines.release();
    if (isCancelled(cancel))
        return;
    if (rc == kCentrelineFailed) {
        handoff.failure = "the centre-line tracer gave up: " + why;
        return;
    }

    handoff.lines = run.preview;
    if (rc == 0) {
        // The binarised widths overstate fine lines; the grey does not.
        if (!tone.empty())
            inkWidths(tone.ptr<unsigned char>(), W, H, tone.step, result);
        tone.release();
        std::vector<TraceResult> layers = blackLayer(std::move(result), true);
        if (!blobs.empty()) {
            sink.progress("Outlining filled parts", 0, 1);
            if (!traceFilledParts(blobs, run.preview, layers, *cancel))
                return;
            sink.progress("Outlining filled parts", 1, 1);
        }
        if (!isCancelled(cancel))
            sink.result(layers);
    }
}

void lineTraceStage(const RunImage &, const TraceSettings &settings, const CancelFlag *cancel,
                    TraceSink &sink, const StageHandoff &handoff)
{
    // With "Centre lines" the centre lines the preview stage delivered are
    // the run's result: nothing is outlined after them.
    if (isCancelled(cancel) || handoff.lines.pImage == nullptr || settings.lineCentreLines)
        return;
    // Opaque pixels near black become outlines; the white the centre-line
    // tracer left has A = 0 and never takes part.
    TraceResult result;
    sink.progress("Tracing outlines", 0, 1);
    if (!bitmapToPath(handoff.lines, 0, 0, 0, 255, result, *cancel, workerThreads()))
        return;
    sink.progress("Tracing outlines", 1, 1);
    const std::vector<TraceResult> layers = blackLayer(std::move(result), false);
    if (!isCancelled(cancel))
        sink.result(layers);
}

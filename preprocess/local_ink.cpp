// SPDX-License-Identifier: GPL-3.0-or-later
#include "preprocess/local_ink.h"

#include "preprocess/bands.h"
#include "preprocess/ink_blobs.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr double kWindowWidths = 5.0;  // the window, in stroke widths
constexpr int kMinWindow = 7, kMaxWindow = 99;
constexpr double kUnmeasuredWidth = 3.0;  // no ink in the first cut
constexpr double kWidthLevel = 127.0;     // the first cut, for the width
constexpr int kBandRows = 64;
// Noise, in median steps between neighbours: the least contrast a window
// must hold, and the least darkness a pixel must have, to be ink.
constexpr int kContrastSteps = 8, kDarknessSteps = 4;
constexpr int kGrainCap = 8;  // the largest step taken, in median steps
// Pixels: the smallest piece of ink kept, whatever the stroke width (half
// a square a stroke wide when that is more).
constexpr int kMinSpeck = 8;

int windowFor(double strokeWidth)
{
    const int w = int(std::lround(kWindowWidths * strokeWidth));
    return std::clamp(w, kMinWindow, kMaxWindow) | 1;
}

// The flattened page's paper: its median grey (most of a page is paper).
// Whole-number counts per band, the same in any order. -1 when cancelled.
int medianGrey(const cv::Mat &grey, const CancelFlag *cancel)
{
    const int bands = (grey.rows + kBandRows - 1) / kBandRows;
    std::vector<std::vector<int64_t>> tones(size_t(bands), std::vector<int64_t>(256, 0));
    if (!runInBands(grey.rows, kBandRows, cancel, [&](int y0, int y1) {
            std::vector<int64_t> &t = tones[size_t(y0 / kBandRows)];
            for (int y = y0; y < y1; ++y) {
                const unsigned char *g = grey.ptr<unsigned char>(y);
                for (int x = 0; x < grey.cols; ++x)
                    ++t[g[x]];
            }
        }))
        return -1;
    std::vector<int64_t> tone(256, 0);
    for (const std::vector<int64_t> &t : tones)
        for (size_t i = 0; i < 256; ++i)
            tone[i] += t[i];
    int64_t seen = 0;
    for (int i = 0; i < 256; ++i) {
        seen += tone[size_t(i)];
        if (2 * seen > int64_t(grey.total()))
            return i;
    }
    return 255;
}

// The grain around each pixel: the mean step between horizontal
// neighbours over a window, in sixteenths of a level. Flattening
// amplifies the noise of shaded paper, so it varies over the page. Steps
// are capped at a few times the page's median step, so that the edges of
// strokes, steps of a hundred levels, do not pass for grain beside them.
cv::Mat grainAround(const cv::Mat &grey, int window)
{
    cv::Mat steps(grey.size(), CV_16UC1, cv::Scalar(0));
    std::vector<int64_t> histogram(256, 0);
    for (int y = 0; y < grey.rows; ++y) {
        const unsigned char *g = grey.ptr<unsigned char>(y);
        uint16_t *d = steps.ptr<uint16_t>(y);
        for (int x = 1; x < grey.cols; ++x) {
            const int step = std::abs(int(g[x]) - int(g[x - 1]));
            ++histogram[size_t(step)];
            d[x] = uint16_t(step);
        }
        if (grey.cols > 1)
            d[0] = d[1];
    }
    int64_t seen = 0, all = int64_t(grey.rows) * std::max(1, grey.cols - 1);
    int median = 0;
    while (median < 255 && 2 * (seen + histogram[size_t(median)]) <= all)
        seen += histogram[size_t(median++)];
    const uint16_t cap = uint16_t(kGrainCap * median + 1);
    for (int y = 0; y < grey.rows; ++y) {
        uint16_t *d = steps.ptr<uint16_t>(y);
        for (int x = 0; x < grey.cols; ++x)
            d[x] = uint16_t(16 * std::min(d[x], cap));
    }
    cv::blur(steps, steps, cv::Size(window, window), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    return steps;
}

// Ink pieces (8-connected) of fewer than `area` pixels become paper: where
// the window reaches out of a stroke's contrast into shaded paper, grain
// may pass the test a pixel or two at a time.
void dropSpecks(cv::Mat &grey, int area)
{
    cv::Mat labels, stats, centroids;
    const int count =
        cv::connectedComponentsWithStats(grey == 0, labels, stats, centroids, 8, CV_32S);
    std::vector<uint8_t> speck(size_t(count), 0);
    bool any = false;
    for (int k = 1; k < count; ++k)
        if (stats.at<int>(k, cv::CC_STAT_AREA) < area)
            speck[size_t(k)] = 1, any = true;
    if (!any)
        return;
    for (int y = 0; y < grey.rows; ++y) {
        const int *l = labels.ptr<int>(y);
        unsigned char *g = grey.ptr<unsigned char>(y);
        for (int x = 0; x < grey.cols; ++x)
            if (speck[size_t(l[x])])
                g[x] = 255;
    }
}

}  // namespace

bool inkAgainstPaper(cv::Mat &grey, float level, const CancelFlag *cancel)
{
    if (grey.type() != CV_8UC1 || grey.empty() || !grey.isContinuous())
        return false;
    // The width comes from a cut of its own, halfway between black and
    // white, so that the window and the smallest piece kept are the same
    // at every level: raising it then only ever adds ink.
    cv::Mat first;
    cv::threshold(grey, first, kWidthLevel, 255, cv::THRESH_BINARY);
    double width = usualStrokeWidth(first, cancel);
    first.release();
    if (isCancelled(cancel))
        return false;
    if (width <= 0.0)
        width = kUnmeasuredWidth;
    const int window = windowFor(width);

    // The ink around each pixel: the darkest pixel within half a window,
    // averaged over the window, so that it varies smoothly and a pixel at
    // a stroke's edge sees the stroke's own ink.
    cv::Mat ink;
    cv::erode(grey, ink, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(window, window)),
              cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    if (isCancelled(cancel))
        return false;
    cv::blur(ink, ink, cv::Size(window, window), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    if (isCancelled(cancel))
        return false;

    // Darkness and contrast count from the page's paper. The grain around
    // a pixel sets the least of both: a window of paper alone holds a
    // pixel about three standard deviations dark, which is no ink; the
    // mean step between neighbours is about one deviation.
    const int paper = medianGrey(grey, cancel);
    if (paper < 0)
        return false;
    const cv::Mat grain = grainAround(grey, 2 * window + 1);
    if (isCancelled(cancel))
        return false;

    // Ink when 255 * darkness > (255 - level) * contrast: the pixel's
    // darkness against the share of the local contrast the level leaves.
    const float share = std::clamp(255.0f - level, 0.0f, 255.0f);
    if (!runInBands(grey.rows, kBandRows, cancel, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            unsigned char *g = grey.ptr<unsigned char>(y);
            const unsigned char *k = ink.ptr<unsigned char>(y);
            const uint16_t *n = grain.ptr<uint16_t>(y);
            for (int x = 0; x < grey.cols; ++x) {
                const int contrast = paper - k[x], dark = paper - g[x];
                // In sixteenths of a level, as the grain.
                const int contrast16 = 16 * contrast, dark16 = 16 * dark;
                const bool isInk = contrast >= kMinInkContrast &&
                                   contrast16 >= kContrastSteps * n[x] &&
                                   dark16 > kDarknessSteps * n[x] &&
                                   255.0f * float(dark) > share * float(contrast);
                g[x] = isInk ? 0 : 255;
            }
        }
        }))
        return false;
    dropSpecks(grey, std::max(kMinSpeck, int(std::lround(width * width / 2.0))));
    return !isCancelled(cancel);
}

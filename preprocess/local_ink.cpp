// SPDX-License-Identifier: GPL-3.0-or-later
#include "preprocess/local_ink.h"

#include "records/Workers.h"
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
constexpr int kWidthLevel = 127;          // the first cut, for the width
constexpr int kBandRows = 64;
// Noise, in median steps between neighbours: the least contrast a window
// must hold, and the least darkness a pixel must have, to be ink.
constexpr int kContrastSteps = 8, kDarknessSteps = 4;
constexpr int kGrainCap = 8;  // the largest step taken, in median steps
// Pixels: the smallest piece of ink kept, whatever the stroke width (half
// a square a stroke wide when that is more).
constexpr int kMinSpeck = 8;
// A thin line stands out from the paper on both sides of it within
// kLineReach pixels, along a row or a column, by at least kMinLineContrast
// levels. Paper does not: its darker patches (texture, the amplified
// grain of shaded paper) are broad, and stay within a few levels of the
// paper just beside them.
constexpr int kLineReach = 4;
constexpr int kMinLineContrast = 10;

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
// strokes, steps of a hundred levels, do not pass for grain beside them;
// on a page smoothed flat, whose median step is 0, at a few levels (a cap
// of one level would count the steps instead of weighing them, and the
// amplified grain of a dark margin would pass for a line).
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
    const uint16_t cap = uint16_t(kGrainCap * std::max(median, 1) + 1);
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
// may pass the test a pixel or two at a time. grey holds 0 (ink) and 255;
// each piece is walked from its first pixel in row order, its pixels
// marked 1 while they are looked at and kept as ink if it grows to `area`.
// Only the ink is visited; a piece is the same whichever pixel it is
// entered from.
void dropSpecks(cv::Mat &grey, int area)
{
    constexpr unsigned char kInk = 0, kSeen = 1, kPaper = 255;
    const int w = grey.cols, h = grey.rows;
    std::vector<cv::Point> piece;
    for (int y = 0; y < h; ++y) {
        unsigned char *row = grey.ptr<unsigned char>(y);
        for (int x = 0; x < w; ++x) {
            if (row[x] != kInk)
                continue;
            // Breadth first: piece holds the pixels found, in order, and
            // the ones from `next` on are still to be looked around.
            piece.clear();
            piece.push_back({x, y});
            row[x] = kSeen;
            for (size_t next = 0; next < piece.size(); ++next) {
                const cv::Point p = piece[next];
                for (int yy = std::max(0, p.y - 1); yy <= std::min(h - 1, p.y + 1); ++yy) {
                    unsigned char *r = grey.ptr<unsigned char>(yy);
                    for (int xx = std::max(0, p.x - 1); xx <= std::min(w - 1, p.x + 1); ++xx)
                        if (r[xx] == kInk) {
                            r[xx] = kSeen;
                            piece.push_back({xx, yy});
                        }
                }
            }
            if (piece.size() < size_t(area))
                for (const cv::Point &p : piece)
                    grey.at<unsigned char>(p) = kPaper;
        }
    }
    // What is left marked is ink.
    for (int y = 0; y < h; ++y) {
        unsigned char *row = grey.ptr<unsigned char>(y);
        for (int x = 0; x < w; ++x)
            row[x] = row[x] == kSeen ? kInk : row[x];
    }
}

// A faint thin line, judged against its own darkest pixel rather than
// the ink of the whole window (a heavier stroke nearby would outweigh it).
// (x, y) lies on a line when, along its row or its column, it is `least`
// levels below the paper beside it, the brightest pixel within kLineReach
// on either side (the lower of the two counting). It is ink when its
// darkness (below the page's paper) is more than share / 255 of the
// darkest pixel's within that reach along the row and the column, as in
// the window: the rim of black ink, darker pixels beside it, stays a rim.
// A line seen through a lens is more than a pixel wide: a dip whose darker
// neighbour across it lies less than a third as deep (the seam where the
// paper estimate of a dark margin meets the lit page's) is none. Never at
// the border, where a side is missing.
bool onFaintLine(const cv::Mat &grey, int x, int y, int paper, float share, int least)
{
    if (x < kLineReach || y < kLineReach || x + kLineReach >= grey.cols ||
        y + kLineReach >= grey.rows)
        return false;
    const unsigned char *p = grey.ptr<unsigned char>(y) + x;
    int darkest = p[0];
    const auto across = [p, least, &darkest](ptrdiff_t step) {
        int before = 0, after = 0;
        for (int d = 1; d <= kLineReach; ++d) {
            before = std::max(before, int(p[-d * step]));
            after = std::max(after, int(p[d * step]));
            darkest = std::min({darkest, int(p[-d * step]), int(p[d * step])});
        }
        const int sides = std::min(before, after), below = sides - int(p[0]);
        const int next = std::min(p[-step], p[step]);
        return below >= least && 3 * (sides - next) >= below;
    };
    const bool alongRow = across(1), alongColumn = across(ptrdiff_t(grey.step1()));
    return (alongRow || alongColumn) &&
           255.0f * float(paper - int(p[0])) > share * float(paper - darkest);
}

}  // namespace

bool inkAgainstPaper(cv::Mat &grey, float level, const CancelFlag *cancel)
{
    if (grey.type() != CV_8UC1 || grey.empty() || !grey.isContinuous())
        return false;
    // The width comes from a cut of its own, halfway between black and
    // white, so that the window and the smallest piece kept are the same
    // at every level: raising it then only ever adds ink.
    double width = usualStrokeWidth(grey, cancel, kWidthLevel);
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
    // Pixels that fail against the window's ink may still lie on a faint
    // thin line, judged on the page as it is: the decisions go into the
    // ink map, whose pixel each reads just before it is overwritten.
    const float share = std::clamp(255.0f - level, 0.0f, 255.0f);
    if (!runInBands(grey.rows, kBandRows, cancel, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const unsigned char *g = grey.ptr<unsigned char>(y);
            unsigned char *k = ink.ptr<unsigned char>(y);
            const uint16_t *n = grain.ptr<uint16_t>(y);
            for (int x = 0; x < grey.cols; ++x) {
                const int contrast = paper - k[x], dark = paper - g[x];
                // In sixteenths of a level, as the grain.
                const int contrast16 = 16 * contrast, dark16 = 16 * dark;
                const bool aboveGrain = dark16 > kDarknessSteps * n[x];
                bool isInk = aboveGrain && contrast >= kMinInkContrast &&
                             contrast16 >= kContrastSteps * n[x] &&
                             255.0f * float(dark) > share * float(contrast);
                // As deep as kMinLineContrast and eight steps of grain; no
                // paper beside it is brighter than 255.
                const int least = std::max(kMinLineContrast, (kContrastSteps * n[x] + 15) / 16);
                if (!isInk && aboveGrain && 255 - g[x] >= least)
                    isInk = onFaintLine(grey, x, y, paper, share, least);
                k[x] = isInk ? 0 : 255;
            }
        }
        }))
        return false;
    ink.copyTo(grey);
    dropSpecks(grey, std::max(kMinSpeck, int(std::lround(width * width / 2.0))));
    return !isCancelled(cancel);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "preprocess/ink_blobs.h"

#include "records/Workers.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Pixels: narrower ink is a stroke whatever the drawing. Photographed
// strokes binarise thinner than drawn (the usual width fell from 3 to 1.8
// on the bench's drawing), which put an 8-pixel stroke and the crossings
// of 3- and 5-pixel ones over a limit of 3 times that; dots are wider.
constexpr double kMinBlobWidth = 9.0;

// The width is measured in bands of rows, each seeing this many rows of
// the page beyond it on either side.
constexpr int kWidthBandRows = 256, kWidthReach = 32;

struct Ridge {
    int x, y;
    float depth;
};

// The ridge of the distance map in rows [y0, y1): pixels at least as deep
// as both their neighbours along one of the four directions and deeper
// than one of them (across a stroke, or across the long axis of an oval);
// outside the map counts as paper. Empty when cancelled.
std::vector<Ridge> ridgeOf(const cv::Mat &depth, int y0, int y1, const CancelFlag *cancel)
{
    std::vector<Ridge> ridge;
    const int w = depth.cols, h = depth.rows;
    const auto at = [&](int x, int y) {
        return x < 0 || y < 0 || x >= w || y >= h ? 0.0f : depth.at<float>(y, x);
    };
    for (int y = y0; y < y1; ++y) {
        if (((y - y0) & 63) == 0 && isCancelled(cancel))
            return std::vector<Ridge>();
        const float *row = depth.ptr<float>(y);
        for (int x = 0; x < w; ++x) {
            const float d = row[x];
            if (d <= 0.0f)
                continue;
            // Along a stroke the depth stays the same; across it falls on
            // at least one side.
            const auto peak = [d](float a, float b) { return a <= d && b <= d && (a < d || b < d); };
            const bool across = peak(at(x - 1, y), at(x + 1, y)) || peak(at(x, y - 1), at(x, y + 1)) ||
                                peak(at(x - 1, y - 1), at(x + 1, y + 1)) ||
                                peak(at(x + 1, y - 1), at(x - 1, y + 1));
            if (across)
                ridge.push_back({x, y, d});
        }
    }
    return ridge;
}

// The ink's distance to the paper (ink 255 on 0). The 5 x 5 chamfer is
// within 2 % of the exact distance and much faster on a large page;
// neither a limit 3 times the usual width nor a window a few widths across
// needs more.
cv::Mat depthOfInk(const cv::Mat &ink)
{
    cv::Mat depth;
    cv::distanceTransform(ink, depth, cv::DIST_L2, cv::DIST_MASK_5);
    return depth;
}

// The ridge of the whole ink. Empty when cancelled.
std::vector<Ridge> ridgeOfInk(const cv::Mat &ink, const CancelFlag *cancel)
{
    const cv::Mat depth = depthOfInk(ink);
    if (isCancelled(cancel))
        return std::vector<Ridge>();
    return ridgeOf(depth, 0, depth.rows, cancel);
}

// A ridge pixel at distance d lies in a stroke about 2 d - 1 wide; the
// median over a non-empty ridge.
double medianWidth(const std::vector<Ridge> &ridge)
{
    std::vector<float> widths;
    widths.reserve(ridge.size());
    for (const Ridge &r : ridge)
        widths.push_back(2.0f * r.depth - 1.0f);
    const size_t mid = widths.size() / 2;
    std::nth_element(widths.begin(), widths.begin() + ptrdiff_t(mid), widths.end());
    return double(widths[mid]);
}

// Where a filled part narrows (the ends of an oval) its ridge is thinner
// than the limit and its discs miss some of its ink; those crumbs would be
// thinned into short spurs. Ink outside the mask that touches it and is
// smaller than half a limit-wide square joins it; a stroke that leaves a
// filled part is longer than that.
void takeInCrumbs(cv::Mat &blobs, const cv::Mat &ink, double limit)
{
    cv::Mat rest = ink & ~blobs, labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(rest, labels, stats, centroids, 8, CV_32S);
    cv::Mat near;
    cv::dilate(blobs, near, cv::Mat());
    std::vector<uint8_t> take(size_t(count), 0);
    const double crumb = limit * limit / 2.0;
    for (int y = 0; y < rest.rows; ++y) {
        const uint8_t *n = near.ptr<uint8_t>(y);
        const int *l = labels.ptr<int>(y);
        for (int x = 0; x < rest.cols; ++x)
            if (n[x] && l[x] > 0 && double(stats.at<int>(l[x], cv::CC_STAT_AREA)) < crumb)
                take[size_t(l[x])] = 1;
    }
    for (int y = 0; y < rest.rows; ++y) {
        uint8_t *b = blobs.ptr<uint8_t>(y);
        const int *l = labels.ptr<int>(y);
        for (int x = 0; x < rest.cols; ++x)
            if (l[x] > 0 && take[size_t(l[x])])
                b[x] = 255;
    }
}

}  // namespace

double usualStrokeWidth(const cv::Mat &lines, const CancelFlag *cancel, int inkLevel)
{
    if (lines.type() != CV_8UC1 || lines.empty())
        return 0.0;
    // In bands of rows, each with kWidthReach rows of the page above and
    // below it: every depth up to that reach is the whole page's, and the
    // bands need no page-sized maps. The widths of all bands make one
    // median, the same in any order.
    const int bands = (lines.rows + kWidthBandRows - 1) / kWidthBandRows;
    std::vector<std::vector<float>> widths(static_cast<size_t>(bands));
    if (!runTasks(bands, workerThreads(), cancel, [&](int b) {
            const int y0 = b * kWidthBandRows, y1 = std::min(lines.rows, y0 + kWidthBandRows);
            const int r0 = std::max(0, y0 - kWidthReach), r1 = std::min(lines.rows, y1 + kWidthReach);
            cv::Mat ink;
            cv::compare(lines.rowRange(r0, r1), inkLevel, ink, cv::CMP_LE);
            const std::vector<Ridge> ridge = ridgeOf(depthOfInk(ink), y0 - r0, y1 - r0, cancel);
            std::vector<float> &w = widths[size_t(b)];
            w.reserve(ridge.size());
            for (const Ridge &r : ridge)
                w.push_back(2.0f * r.depth - 1.0f);
            return true;
        }))
        return 0.0;
    std::vector<float> all;
    for (const std::vector<float> &w : widths)
        all.insert(all.end(), w.begin(), w.end());
    if (all.empty())
        return 0.0;
    const size_t mid = all.size() / 2;
    std::nth_element(all.begin(), all.begin() + ptrdiff_t(mid), all.end());
    return double(all[mid]);
}

cv::Mat findInkBlobs(const cv::Mat &lines, double ratio, const CancelFlag *cancel)
{
    if (lines.type() != CV_8UC1 || lines.empty())
        return cv::Mat();
    const cv::Mat ink = lines == 0;
    const std::vector<Ridge> ridge = ridgeOfInk(ink, cancel);
    if (ridge.empty())
        return cv::Mat();
    const double limit = std::max(kMinBlobWidth, ratio * medianWidth(ridge));

    cv::Mat blobs;
    for (size_t i = 0; i < ridge.size(); ++i) {
        if ((i & 1023) == 0 && isCancelled(cancel))
            return cv::Mat();
        const Ridge &r = ridge[i];
        if (2.0 * r.depth - 1.0 <= limit)
            continue;
        if (blobs.empty())
            blobs = cv::Mat::zeros(lines.size(), CV_8UC1);
        cv::circle(blobs, cv::Point(r.x, r.y), int(std::ceil(r.depth)), cv::Scalar(255), cv::FILLED,
                   cv::LINE_8);
    }
    if (blobs.empty() || isCancelled(cancel))
        return cv::Mat();
    blobs &= ink;
    takeInCrumbs(blobs, ink, limit);
    return blobs;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "preprocess/ink_blobs.h"

#include "records/Workers.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

// The ridge of the ink of lines (pixels no brighter than inkLevel), one
// list per band of kWidthBandRows rows, in the page's row order, each band
// reading its depths off a map kWidthReach rows taller on either side.
// False when cancelled.
bool ridgeInReach(const cv::Mat &lines, int inkLevel, const CancelFlag *cancel,
                  std::vector<std::vector<Ridge>> &ridges)
{
    const int h = lines.rows;
    const int bands = (h + kWidthBandRows - 1) / kWidthBandRows;
    ridges.assign(size_t(bands), std::vector<Ridge>());
    return runTasks(bands, workerThreads(), cancel, [&](int b) {
        const int y0 = b * kWidthBandRows, y1 = std::min(h, y0 + kWidthBandRows);
        const int r0 = std::max(0, y0 - kWidthReach), r1 = std::min(h, y1 + kWidthReach);
        cv::Mat ink;
        cv::compare(lines.rowRange(r0, r1), inkLevel, ink, cv::CMP_LE);
        ridges[size_t(b)] = ridgeOf(depthOfInk(ink), y0 - r0, y1 - r0, cancel);
        return !isCancelled(cancel);
    });
}

// The ridge of the whole page's distance map, one list per band of
// kWidthBandRows rows, in the page's row order. False when cancelled.
bool ridgeOfMap(const cv::Mat &depth, const CancelFlag *cancel,
                std::vector<std::vector<Ridge>> &ridges)
{
    const int bands = (depth.rows + kWidthBandRows - 1) / kWidthBandRows;
    ridges.assign(size_t(bands), std::vector<Ridge>());
    return runTasks(bands, workerThreads(), cancel, [&](int b) {
        const int y0 = b * kWidthBandRows, y1 = std::min(depth.rows, y0 + kWidthBandRows);
        ridges[size_t(b)] = ridgeOf(depth, y0, y1, cancel);
        return !isCancelled(cancel);
    });
}

// The median of 2 d - 1 over the ridge of every band; 0 when there is none.
// The same in any order.
double medianWidth(const std::vector<std::vector<Ridge>> &ridges)
{
    std::vector<float> widths;
    for (const std::vector<Ridge> &ridge : ridges)
        for (const Ridge &r : ridge)
            widths.push_back(2.0f * r.depth - 1.0f);
    if (widths.empty())
        return 0.0;
    const size_t mid = widths.size() / 2;
    std::nth_element(widths.begin(), widths.begin() + ptrdiff_t(mid), widths.end());
    return double(widths[mid]);
}

// A disc of the mask: a ridge pixel and its depth, rounded up.
struct Disc {
    int x, y, radius;
};

// The discs of the ridge pixels in ink wider than the limit, in the page's
// row order.
std::vector<Disc> discsOf(const std::vector<std::vector<Ridge>> &ridges, double limit)
{
    std::vector<Disc> discs;
    for (const std::vector<Ridge> &ridge : ridges)
        for (const Ridge &r : ridge)
            if (2.0 * r.depth - 1.0 > limit)
                discs.push_back({r.x, r.y, int(std::ceil(r.depth))});
    return discs;
}

// The half-widths of the rows of a filled disc of radius r, as cv::circle
// draws it (eight-connected, no sub-pixel shift): row o from the centre,
// 0 <= o <= r, spans the centre's x plus or minus reach[o]. The midpoint
// walk sets four rows a step; a row set twice keeps the wider span.
std::vector<int> discRows(int r)
{
    std::vector<int> reach(size_t(r) + 1, -1);
    int err = 0, dx = r, dy = 0, plus = 1, minus = (r << 1) - 1;
    while (dx >= dy) {
        reach[size_t(dy)] = std::max(reach[size_t(dy)], dx);
        reach[size_t(dx)] = std::max(reach[size_t(dx)], dy);
        ++dy;
        err += plus;
        plus += 2;
        const int mask = (err <= 0) - 1;
        err -= minus & mask;
        dx += mask;
        minus -= mask & 2;
    }
    return reach;
}

// The union of the discs on the ink of lines, in bands of kMaskBandRows
// rows: each band fills the rows of every disc that reach it, then keeps
// the ink. False when cancelled.
constexpr int kMaskBandRows = 64;

bool drawDiscs(const std::vector<Disc> &discs, const cv::Mat &lines, cv::Mat &blobs,
               const CancelFlag *cancel)
{
    const int w = lines.cols, h = lines.rows;
    const int bands = (h + kMaskBandRows - 1) / kMaskBandRows;
    std::vector<std::vector<int>> reaching(static_cast<size_t>(bands));
    std::vector<std::vector<int>> rows;  // discRows(r) for every radius r drawn
    for (size_t i = 0; i < discs.size(); ++i) {
        const Disc &d = discs[i];
        if (size_t(d.radius) >= rows.size())
            rows.resize(size_t(d.radius) + 1);
        if (rows[size_t(d.radius)].empty())
            rows[size_t(d.radius)] = discRows(d.radius);
        const int first = std::max(0, d.y - d.radius) / kMaskBandRows;
        const int last = std::min(h - 1, d.y + d.radius) / kMaskBandRows;
        for (int b = first; b <= last; ++b)
            reaching[size_t(b)].push_back(int(i));
    }
    blobs = cv::Mat::zeros(lines.size(), CV_8UC1);
    return runInBands(h, kMaskBandRows, cancel, [&](int y0, int y1) {
        for (int i : reaching[size_t(y0 / kMaskBandRows)]) {
            const Disc &d = discs[size_t(i)];
            const std::vector<int> &reach = rows[size_t(d.radius)];
            for (int y = std::max(y0, d.y - d.radius); y < std::min(y1, d.y + d.radius + 1); ++y) {
                const int half = reach[size_t(std::abs(y - d.y))];
                const int x0 = std::max(0, d.x - half), x1 = std::min(w - 1, d.x + half);
                if (x0 <= x1)
                    std::memset(blobs.ptr<uint8_t>(y) + x0, 255, size_t(x1 - x0 + 1));
            }
        }
        for (int y = y0; y < y1; ++y) {
            const uint8_t *l = lines.ptr<uint8_t>(y);
            uint8_t *b = blobs.ptr<uint8_t>(y);
            for (int x = 0; x < w; ++x)
                b[x] = l[x] == 0 ? b[x] : 0;
        }
    });
}

// Where a filled part narrows (the ends of an oval) its ridge is thinner
// than the limit and its discs miss some of its ink; those crumbs would be
// thinned into short spurs. Ink outside the mask that touches it and is
// smaller than half a limit-wide square joins it; a stroke that leaves a
// filled part is longer than that. The pieces are labelled on the whole
// page; the rows are read and written in bands. False when cancelled.
bool takeInCrumbs(cv::Mat &blobs, const cv::Mat &lines, double limit, const CancelFlag *cancel)
{
    cv::Mat rest(lines.size(), CV_8UC1), labels, stats, centroids;
    if (!runInBands(lines.rows, kMaskBandRows, cancel, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const uint8_t *l = lines.ptr<uint8_t>(y), *b = blobs.ptr<uint8_t>(y);
                uint8_t *r = rest.ptr<uint8_t>(y);
                for (int x = 0; x < lines.cols; ++x)
                    r[x] = l[x] == 0 && b[x] == 0 ? 255 : 0;
            }
        }))
        return false;
    const int count = cv::connectedComponentsWithStats(rest, labels, stats, centroids, 8, CV_32S);
    if (isCancelled(cancel))
        return false;
    cv::Mat near;
    cv::dilate(blobs, near, cv::Mat());
    // The crumbs each band sees, gathered into one table afterwards.
    const double crumb = limit * limit / 2.0;
    const int bands = (lines.rows + kMaskBandRows - 1) / kMaskBandRows;
    std::vector<std::vector<int>> seen(static_cast<size_t>(bands));
    if (!runInBands(lines.rows, kMaskBandRows, cancel, [&](int y0, int y1) {
            std::vector<int> &found = seen[size_t(y0 / kMaskBandRows)];
            for (int y = y0; y < y1; ++y) {
                const uint8_t *n = near.ptr<uint8_t>(y);
                const int *l = labels.ptr<int>(y);
                for (int x = 0; x < lines.cols; ++x)
                    if (n[x] && l[x] > 0 && double(stats.at<int>(l[x], cv::CC_STAT_AREA)) < crumb &&
                        (found.empty() || found.back() != l[x]))
                        found.push_back(l[x]);
            }
        }))
        return false;
    std::vector<uint8_t> take(size_t(count), 0);
    for (const std::vector<int> &found : seen)
        for (int l : found)
            take[size_t(l)] = 1;
    return runInBands(lines.rows, kMaskBandRows, cancel, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t *b = blobs.ptr<uint8_t>(y);
            const int *l = labels.ptr<int>(y);
            for (int x = 0; x < lines.cols; ++x)
                if (l[x] > 0 && take[size_t(l[x])])
                    b[x] = 255;
        }
    });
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
    std::vector<std::vector<Ridge>> ridges;
    if (!ridgeInReach(lines, inkLevel, cancel, ridges))
        return 0.0;
    return medianWidth(ridges);
}

cv::Mat findInkBlobs(const cv::Mat &lines, double ratio, const CancelFlag *cancel)
{
    if (lines.type() != CV_8UC1 || lines.empty())
        return cv::Mat();
    // The whole page's distance map, on one thread: a band of rows cannot
    // be read off a taller map alone, as the width's are, since a disc's
    // radius is its depth, and the filled parts of a photographed page lie
    // hundreds of pixels deep. The two passes of the chamfer carry each
    // row's depths to the next.
    std::vector<std::vector<Ridge>> ridges;
    {
        const cv::Mat depth = depthOfInk(lines == 0);
        if (isCancelled(cancel) || !ridgeOfMap(depth, cancel, ridges))
            return cv::Mat();
    }
    const double width = medianWidth(ridges);
    if (width <= 0.0)  // no ink: ridge pixels are a pixel deep or more
        return cv::Mat();
    const double limit = std::max(kMinBlobWidth, ratio * width);
    const std::vector<Disc> discs = discsOf(ridges, limit);
    ridges.clear();
    cv::Mat blobs;
    if (discs.empty() || !drawDiscs(discs, lines, blobs, cancel))
        return cv::Mat();
    if (!takeInCrumbs(blobs, lines, limit, cancel))
        return cv::Mat();
    return blobs;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "preprocess/paper_flatten.h"

#include "records/Workers.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

namespace {

constexpr int kMinSide = 32;        // smaller images are left alone
constexpr int kMinScale = 16;       // pixels: the smallest closing
constexpr int kScaleDivisor = 48;   // closing = shorter side / this
constexpr int kCellsPerScale = 4;   // cells across one closing
constexpr int kClosingRadius = 2;   // cells: the closing spans 2r + 1
constexpr int kPollRows = 64;       // rows between two tests of the cancel flag

bool usable(const cv::Mat &grey)
{
    return grey.type() == CV_8UC1 && grey.isContinuous() && grey.cols >= kMinSide &&
           grey.rows >= kMinSide;
}

// Rows a band of the passes below takes: whole cell rows, about 64 pixels
// high, so a band writes only its own cells and a stop waits for little.
int bandRowsFor(int cell)
{
    return cell * std::max(1, kPollRows / cell);
}

// The brightest pixel of every cell x cell block; empty when cancelled.
cv::Mat cellMaxima(const cv::Mat &grey, int cell, const CancelFlag *cancel)
{
    const int cw = (grey.cols + cell - 1) / cell, ch = (grey.rows + cell - 1) / cell;
    cv::Mat cells(ch, cw, CV_8UC1, cv::Scalar(0));
    const bool done = runInBands(grey.rows, bandRowsFor(cell), cancel, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const unsigned char *row = grey.ptr<unsigned char>(y);
            unsigned char *out = cells.ptr<unsigned char>(y / cell);
            for (int x0 = 0, c = 0; x0 < grey.cols; x0 += cell, ++c) {
                const int x1 = std::min(grey.cols, x0 + cell);
                unsigned char m = out[c];
                for (int x = x0; x < x1; ++x)
                    m = std::max(m, row[x]);
                out[c] = m;
            }
        }
    });
    return done ? cells : cv::Mat();
}

// The border cells a flood of the estimate starts from: all of them but
// those of dark patches (below kDarkShare of the brightest paper) that run
// along less than half of a side. A dark margin or a shaded side of the
// page runs along most of a side and stays paper; a blob that merely
// touches the border is ink like any other.
constexpr double kDarkShare = 0.6;

// A dark patch that nowhere falls below this share of the level just
// outside it is shade (a shadow over a corner, a vignetted corner),
// however little of the border it runs along: light falling off dims
// paper by a part, ink is a fraction of the paper around it.
constexpr double kShadeShare = 0.5;

// For every patch of labels, the lowest ratio of a cell inside it to a
// neighbouring cell outside (4-neighbours): how sharply it falls at its
// rim. 1 for a patch without neighbours.
std::vector<double> rimRatios(const cv::Mat &level, const cv::Mat &labels, int count)
{
    std::vector<double> ratios(size_t(count), 1.0);
    const int w = level.cols, h = level.rows;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int k = labels.at<int>(y, x);
            if (k == 0)
                continue;
            const double v = level.at<unsigned char>(y, x);
            const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto &n : next) {
                if (n[0] < 0 || n[1] < 0 || n[0] >= w || n[1] >= h ||
                    labels.at<int>(n[1], n[0]) == k)
                    continue;
                const double out = level.at<unsigned char>(n[1], n[0]);
                if (out > v)
                    ratios[size_t(k)] = std::min(ratios[size_t(k)], v / out);
            }
        }
    return ratios;
}

cv::Mat floodSeeds(const cv::Mat &level)
{
    const int w = level.cols, h = level.rows;
    double lo = 0.0, hi = 0.0;
    cv::minMaxLoc(level, &lo, &hi);
    cv::Mat dark = level < hi * kDarkShare;
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(dark, labels, stats, centroids, 8, CV_32S);
    const std::vector<double> ratios = rimRatios(level, labels, count);
    std::vector<uint8_t> margin(size_t(count), 0);
    for (int k = 1; k < count; ++k) {
        const int x0 = stats.at<int>(k, cv::CC_STAT_LEFT), y0 = stats.at<int>(k, cv::CC_STAT_TOP);
        const int x1 = x0 + stats.at<int>(k, cv::CC_STAT_WIDTH),
                  y1 = y0 + stats.at<int>(k, cv::CC_STAT_HEIGHT);
        const bool alongSide = (x0 == 0 || x1 == w) && 2 * (y1 - y0) >= h;
        const bool alongTopOrBottom = (y0 == 0 || y1 == h) && 2 * (x1 - x0) >= w;
        const bool shade = ratios[size_t(k)] >= kShadeShare;
        margin[size_t(k)] = alongSide || alongTopOrBottom || shade;
    }
    cv::Mat seeds(h, w, CV_8UC1, cv::Scalar(0));
    bool any = false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
                const int k = labels.at<int>(y, x);
                if (k == 0 || margin[size_t(k)]) {
                    seeds.at<unsigned char>(y, x) = 1;
                    any = true;
                }
            }
    if (!any)  // dark all round the border: nothing to tell paper by
        seeds.setTo(cv::Scalar(1));
    return seeds;
}

// Raises every dip of `level` that no seed cell reaches to the lowest rim
// it would spill over (a flood from the seeds, lowest first).
void fillInnerDips(cv::Mat &level, const cv::Mat &seeds)
{
    const int w = level.cols, h = level.rows;
    std::vector<uint8_t> done(size_t(w) * h, 0);
    using Entry = std::pair<int, int>;  // (level, index): ties go by index
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    unsigned char *v = level.ptr<unsigned char>();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (seeds.at<unsigned char>(y, x)) {
                const int i = y * w + x;
                done[size_t(i)] = 1;
                queue.push({v[i], i});
            }
    while (!queue.empty()) {
        const auto [rim, i] = queue.top();
        queue.pop();
        const int x = i % w, y = i / w;
        const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto &n : next) {
            if (n[0] < 0 || n[1] < 0 || n[0] >= w || n[1] >= h)
                continue;
            const int j = n[1] * w + n[0];
            if (done[size_t(j)])
                continue;
            done[size_t(j)] = 1;
            if (v[j] < rim)
                v[j] = (unsigned char)rim;
            queue.push({v[j], j});
        }
    }
}

// Divides every pixel by the paper level around it, interpolated between
// cell centres; paper becomes 255. False when cancelled, grey part done.
bool divideByPaper(cv::Mat &grey, const cv::Mat &paper, int cell, const CancelFlag *cancel)
{
    const int pw = paper.cols, ph = paper.rows;
    return runInBands(grey.rows, kPollRows, cancel, [&](int first, int end) {
        std::vector<float> row(static_cast<size_t>(pw));
        for (int y = first; y < end; ++y) {
            const float fy =
                std::clamp((float(y) + 0.5f) / float(cell) - 0.5f, 0.0f, float(ph - 1));
            const int y0 = int(fy), y1 = std::min(y0 + 1, ph - 1);
            const float ty = fy - float(y0);
            const unsigned char *a = paper.ptr<unsigned char>(y0), *b = paper.ptr<unsigned char>(y1);
            for (int i = 0; i < pw; ++i)
                row[size_t(i)] = float(a[i]) + (float(b[i]) - float(a[i])) * ty;
            unsigned char *g = grey.ptr<unsigned char>(y);
            for (int x = 0; x < grey.cols; ++x) {
                const float fx =
                    std::clamp((float(x) + 0.5f) / float(cell) - 0.5f, 0.0f, float(pw - 1));
                const int x0 = int(fx), x1 = std::min(x0 + 1, pw - 1);
                const float p =
                    row[size_t(x0)] + (row[size_t(x1)] - row[size_t(x0)]) * (fx - float(x0));
                const float v = float(g[x]) * 255.0f / std::max(p, 1.0f);
                g[x] = (unsigned char)std::min(255.0f, v + 0.5f);
            }
        }
    });
}

// A drawing on paper, seen against the paper estimate of each pixel's
// cell: most pixels are paper (at least kPaperBand of the estimate), some
// are ink (below kInkBand), and the tones between are few, the ink's
// blurred edges. A photograph's tones spread over the whole range, or it
// has no ink at all.
constexpr int kInkBand = 4, kPaperBand = 8;  // tenths of the estimate

// Tones darker than paper that lie within kThinReach pixels of paper on
// both sides along a row or a column; false when cancelled. Whole-number
// counts per band, the same in any order.
constexpr int kThinReach = 4;
constexpr int kThinShare = 6;  // tenths of the tones that must be thin

bool countThinTones(const cv::Mat &grey, const cv::Mat &paper, int cell,
                    const CancelFlag *cancel, int64_t &thin)
{
    const int bandRows = bandRowsFor(cell);
    std::vector<int64_t> bands(size_t((grey.rows + bandRows - 1) / bandRows), 0);
    const int w = grey.cols, h = grey.rows;
    // Paper at (x, y), against the estimate of the cell of (x0, y0).
    const auto isPaper = [&](int x, int y, int p) {
        return x < 0 || y < 0 || x >= w || y >= h || 10 * grey.at<unsigned char>(y, x) >= kPaperBand * p;
    };
    if (!runInBands(h, bandRows, cancel, [&](int y0, int y1) {
            int64_t n = 0;
            for (int y = y0; y < y1; ++y) {
                const unsigned char *row = grey.ptr<unsigned char>(y);
                const unsigned char *level = paper.ptr<unsigned char>(y / cell);
                for (int x = 0; x < w; ++x) {
                    const int p = level[x / cell];
                    if (10 * row[x] >= kPaperBand * p)
                        continue;
                    bool left = false, right = false, up = false, down = false;
                    for (int d = 1; d <= kThinReach; ++d) {
                        left = left || isPaper(x - d, y, p);
                        right = right || isPaper(x + d, y, p);
                        up = up || isPaper(x, y - d, p);
                        down = down || isPaper(x, y + d, p);
                    }
                    n += (left && right) || (up && down);
                }
            }
            bands[size_t(y0 / bandRows)] = n;
        }))
        return false;
    thin = 0;
    for (int64_t n : bands)
        thin += n;
    return true;
}

// False also when cancelled. Each band counts its own pixels; the sums are
// whole numbers, the same in any order.
bool looksDrawn(const cv::Mat &grey, const cv::Mat &paper, int cell, const CancelFlag *cancel)
{
    struct Counts {
        int64_t ink = 0, between = 0, onPaper = 0;
    };
    const int bandRows = bandRowsFor(cell);
    std::vector<Counts> bands(size_t((grey.rows + bandRows - 1) / bandRows));
    if (!runInBands(grey.rows, bandRows, cancel, [&](int y0, int y1) {
            Counts &n = bands[size_t(y0 / bandRows)];
            for (int y = y0; y < y1; ++y) {
                const unsigned char *row = grey.ptr<unsigned char>(y);
                const unsigned char *level = paper.ptr<unsigned char>(y / cell);
                for (int x0 = 0, c = 0; x0 < grey.cols; x0 += cell, ++c) {
                    const int x1 = std::min(grey.cols, x0 + cell), p = level[c];
                    for (int x = x0; x < x1; ++x) {
                        const int v = 10 * row[x];
                        if (v < kInkBand * p)
                            ++n.ink;
                        else if (v < kPaperBand * p)
                            ++n.between;
                        else
                            ++n.onPaper;
                    }
                }
            }
        }))
        return false;
    Counts all;
    for (const Counts &n : bands)
        all.ink += n.ink, all.between += n.between, all.onPaper += n.onPaper;
    const int64_t pixels = int64_t(grey.cols) * grey.rows;
    if (2 * all.onPaper < pixels)
        return false;
    if (500 * all.ink >= pixels && all.between <= 2 * all.ink)
        return true;
    // Fine or faint lines (a pen drawing photographed small, pencil) never
    // come out as dark as ink, but they are thin: tones between lie within
    // a few pixels of paper on both sides, across the line. A photograph's
    // are broad.
    if (500 * (all.ink + all.between) < pixels)
        return false;
    int64_t thin = 0;
    if (!countThinTones(grey, paper, cell, cancel, thin))
        return false;
    return 10 * thin >= kThinShare * (all.between + all.ink);
}

// More than half the pixels darker than middle grey. Counted in bands, as
// whole numbers.
bool darkPaper(const cv::Mat &grey)
{
    std::vector<int64_t> below(size_t((grey.rows + kPollRows - 1) / kPollRows), 0);
    runInBands(grey.rows, kPollRows, nullptr, [&](int y0, int y1) {
        int64_t n = 0;
        for (int y = y0; y < y1; ++y) {
            const unsigned char *row = grey.ptr<unsigned char>(y);
            for (int x = 0; x < grey.cols; ++x)
                n += row[x] < 128;
        }
        below[size_t(y0 / kPollRows)] = n;
    });
    int64_t all = 0;
    for (int64_t n : below)
        all += n;
    return 2 * all > int64_t(grey.cols) * grey.rows;
}

}  // namespace

cv::Mat paperEstimate(const cv::Mat &grey, int &cell, const CancelFlag *cancel)
{
    cell = 0;
    if (!usable(grey))
        return cv::Mat();
    const int scale = std::max(kMinScale, std::min(grey.cols, grey.rows) / kScaleDivisor);
    cell = std::max(1, scale / kCellsPerScale);
    cv::Mat level = cellMaxima(grey, cell, cancel);
    if (level.empty())
        return level;
    const cv::Mat kernel = cv::getStructuringElement(
        cv::MORPH_RECT, cv::Size(2 * kClosingRadius + 1, 2 * kClosingRadius + 1));
    cv::morphologyEx(level, level, cv::MORPH_CLOSE, kernel, cv::Point(-1, -1), 1,
                     cv::BORDER_REPLICATE);
    fillInnerDips(level, floodSeeds(level));
    return level;
}

bool flattenPaper(cv::Mat &grey, const CancelFlag *cancel, bool *lightInk)
{
    if (lightInk != nullptr)
        *lightInk = false;
    if (!usable(grey))
        return false;
    // The majority's tone is the first guess at the paper. A page in shade
    // is mostly darker than middle grey and yet dark ink on paper, so a
    // guess that finds no drawing is tried the other way round.
    const bool darkFirst = darkPaper(grey);
    for (const bool swapped : {darkFirst, !darkFirst}) {
        cv::Mat work;  // grey's own pixels unless the tones are swapped
        if (swapped)
            cv::subtract(cv::Scalar::all(255), grey, work);
        else
            work = grey;
        int cell = 0;
        cv::Mat paper = paperEstimate(work, cell, cancel);
        if (paper.empty())
            return false;
        double lo = 0.0, hi = 0.0;
        cv::minMaxLoc(paper, &lo, &hi);
        if (hi - lo <= hi / 10.0)
            return false;
        // Not a drawing on paper (a photograph): nothing to flatten.
        if (!looksDrawn(work, paper, cell, cancel)) {
            if (isCancelled(cancel))
                return false;
            continue;
        }
        // One cell lower than the estimate: where the paper level steps (the
        // edge of a dark margin) the darker side's level reaches a cell into
        // the brighter one, whose paper then only saturates, rather than the
        // brighter level reaching into the margin and leaving a dark seam.
        cv::erode(paper, paper, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)),
                  cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        if (!divideByPaper(work, paper, cell, cancel))
            return false;
        if (swapped)
            cv::subtract(cv::Scalar::all(255), work, grey);  // into grey's own pixels
        if (lightInk != nullptr)
            *lightInk = swapped;
        return true;
    }
    return false;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "vectorize/centerline/stroke_width.h"

#include "records/Workers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace centerline {

namespace {

// True when the eight cells from c on are all background.
inline bool blank8(const uint8_t *c)
{
    uint64_t word;
    std::memcpy(&word, c, 8);
    return word == 0;
}

}  // namespace

namespace {

constexpr int kCap = 4095;  // column distances; a larger one never wins below

// Down each column x of [x0, x1): the distance to the nearest background
// cell above or below, capped. Row by row, for the cache: downward into
// depth, then upward through one row of runs. Background cells keep
// depth 0, so the passes step over eight of them at a time: the paper,
// most of a drawing, costs little.
void columnDepths(const SkeletonGrid &grid, size_t x0, size_t x1, uint16_t *depth)
{
    const size_t w = grid.stride(), h = grid.height + 2;
    for (size_t y = 1; y < h; ++y) {
        const uint8_t *cell = grid.cells.data() + y * w;
        const uint16_t *above = depth + (y - 1) * w;
        uint16_t *row = depth + y * w;
        for (size_t x = x0; x < x1; ++x) {
            if ((x & 7) == 0 && x + 8 <= x1 && blank8(cell + x)) {
                x += 7;
                continue;
            }
            if (cell[x])
                row[x] = uint16_t(std::min<int>(above[x] + 1, kCap));
        }
    }
    std::vector<uint16_t> below(w, 0);
    for (size_t y = h; y-- > 0;) {
        const uint8_t *cell = grid.cells.data() + y * w;
        uint16_t *row = depth + y * w;
        for (size_t x = x0; x < x1; ++x) {
            if ((x & 7) == 0 && x + 8 <= x1 && blank8(cell + x)) {
                std::fill(below.begin() + ptrdiff_t(x), below.begin() + ptrdiff_t(x + 8), 0);
                x += 7;
                continue;
            }
            below[x] = cell[x] ? uint16_t(std::min<int>(below[x] + 1, kCap)) : 0;
            row[x] = std::min(row[x], below[x]);
        }
    }
}

// Along row y, within each run of ink: the nearest background cell
// anywhere is (x - q)^2 + column(q)^2 at its smallest over the cells q of
// the run. The background at the run's ends bounds the search, so it
// stays within the stroke, and only the run's own column depths are read:
// they are kept in column (stride() values) before the run is overwritten.
void rowDepths(const SkeletonGrid &grid, size_t y, uint16_t *depth, std::vector<uint16_t> &column)
{
    const size_t w = grid.stride();
    const uint8_t *cell = grid.cells.data() + y * w;
    uint16_t *row = depth + y * w;
    for (size_t a = 1; a + 1 < w;) {
        if ((a & 7) == 0 && a + 8 <= w && blank8(cell + a)) {
            a += 8;
            continue;
        }
        if (cell[a] == 0) {
            ++a;
            continue;
        }
        size_t b = a;  // the run is [a, b)
        while (cell[b] != 0)
            ++b;
        std::copy(row + a, row + b, column.begin() + ptrdiff_t(a));
        for (size_t x = a; x < b; ++x) {
            const int64_t edge = int64_t(std::min(x - a + 1, b - x));
            int64_t best = std::min(edge * edge, int64_t(column[x]) * column[x]);
            for (int64_t k = 1; k < edge && k * k < best; ++k)
                for (const size_t q : {x - size_t(k), x + size_t(k)}) {
                    const int64_t c = int64_t(column[q]);
                    best = std::min(best, k * k + c * c);
                }
            const double d = std::sqrt(double(best)) * kDepthUnit + 0.5;
            row[x] = uint16_t(std::min(d, 65535.0));
        }
        a = b;
    }
}

}  // namespace

// The columns in strips, then the rows in bands, on the worker threads:
// each cell's value is worked out by the same steps whichever strip or
// band it falls in.
std::vector<uint16_t> inkDepth(const SkeletonGrid &grid)
{
    const size_t w = grid.stride(), h = grid.height + 2;
    std::vector<uint16_t> depth(grid.cells.size(), 0);
    if (grid.width == 0 || grid.height == 0)
        return depth;
    constexpr size_t kStripColumns = 256, kBandRows = 64;  // strips start on a multiple of 8
    runTasks(int((w + kStripColumns - 1) / kStripColumns), workerThreads(), nullptr, [&](int s) {
        const size_t x0 = size_t(s) * kStripColumns;
        columnDepths(grid, x0, std::min(w, x0 + kStripColumns), depth.data());
        return true;
    });
    runTasks(int((h - 2 + kBandRows - 1) / kBandRows), workerThreads(), nullptr, [&](int b) {
        std::vector<uint16_t> column(w);
        const size_t y0 = 1 + size_t(b) * kBandRows;
        for (size_t y = y0; y < std::min(h - 1, y0 + kBandRows); ++y)
            rowDepths(grid, y, depth.data(), column);
        return true;
    });
    return depth;
}

double penWidth(const SkeletonLine &line, const SkeletonGrid &grid,
                const std::vector<uint16_t> &depth)
{
    // The pixel of each point; SIZE_MAX for one outside the image.
    const size_t none = SIZE_MAX, n = line.points.size();
    std::vector<size_t> cell(n, none);
    for (size_t i = 0; i < n; ++i) {
        const Point &p = line.points[i];
        if (p.x >= 0.0 && p.y >= 0.0 && p.x < double(grid.width) && p.y < double(grid.height))
            cell[i] = grid.index(size_t(p.x), size_t(p.y));
    }
    ptrdiff_t off[8];
    neighbourOffsets(grid, off);
    // Across a stroke of odd width n the middle pixel lies (n + 1) / 2 from
    // the paper and its neighbours across (n - 1) / 2; of even width, the
    // line runs on one of the two middle pixels, n / 2 each. Either way the
    // depth of a pixel plus that of its deepest neighbour off the line (not
    // deeper than itself) is the width.
    std::vector<uint16_t> widths;
    widths.reserve(n);
    for (size_t i = 1; i + 1 < n; ++i) {
        const size_t c = cell[i];
        if (c == none || depth[c] == 0)
            continue;
        uint16_t across = 0;
        for (int k = 0; k < 8; ++k) {
            const size_t m = size_t(ptrdiff_t(c) + off[k]);
            if (m == cell[i - 1] || m == cell[i + 1])
                continue;
            across = std::max(across, std::min(depth[m], depth[c]));
        }
        widths.push_back(uint16_t(std::min(65535, int(depth[c]) + int(across))));
    }
    if (widths.empty()) {
        // Too short to look across: twice the depth, less the half pixel
        // either parity leaves on average.
        for (size_t i = 0; i < n; ++i)
            if (cell[i] != none && depth[cell[i]] > 0)
                widths.push_back(uint16_t(std::min(65535, 2 * int(depth[cell[i]]) - 8)));
    }
    if (widths.empty())
        return 1.0;
    const size_t mid = widths.size() / 2;
    std::nth_element(widths.begin(), widths.begin() + ptrdiff_t(mid), widths.end());
    return std::max(1.0, double(widths[mid]) / kDepthUnit);
}

}  // namespace centerline

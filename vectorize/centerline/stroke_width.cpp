#include "vectorize/centerline/stroke_width.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace centerline {

namespace {

constexpr int64_t kFar = int64_t(1) << 40;  // farther than any image

// Squared distance to the nearest zero of f along one row: the lower
// envelope of the parabolas (x - q)^2 + f(q) (Felzenszwalb and
// Huttenlocher's one-dimensional transform). f, out: n values; v, z:
// scratch of n and n + 1.
void envelope(const int64_t *f, int64_t *out, size_t n, std::vector<size_t> &v,
              std::vector<double> &z)
{
    size_t k = 0;
    v[0] = 0;
    z[0] = -std::numeric_limits<double>::infinity();
    z[1] = std::numeric_limits<double>::infinity();
    for (size_t q = 1; q < n; ++q) {
        const auto meet = [&](size_t p) {
            return (double(f[q] + int64_t(q * q)) - double(f[p] + int64_t(p * p))) /
                   (2.0 * double(q) - 2.0 * double(p));
        };
        double s = meet(v[k]);
        while (s <= z[k])  // z[0] is minus infinity: stops at k = 0
            s = meet(v[--k]);
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = std::numeric_limits<double>::infinity();
    }
    k = 0;
    for (size_t q = 0; q < n; ++q) {
        while (z[k + 1] < double(q))
            ++k;
        const int64_t d = int64_t(q) - int64_t(v[k]);
        out[q] = d * d + f[v[k]];
    }
}

}  // namespace

std::vector<uint16_t> inkDepth(const SkeletonGrid &grid)
{
    const size_t w = grid.stride(), h = grid.height + 2;
    std::vector<uint16_t> depth(grid.cells.size(), 0);
    if (grid.width == 0 || grid.height == 0)
        return depth;
    // Down each column: the distance to the nearest background cell above
    // or below, capped (a larger one never wins within the cap below).
    constexpr uint16_t kCap = 4095;
    for (size_t x = 0; x < w; ++x) {
        uint16_t run = 0;
        for (size_t y = 0; y < h; ++y) {
            const size_t i = y * w + x;
            run = grid.cells[i] ? uint16_t(std::min<int>(run + 1, kCap)) : 0;
            depth[i] = run;
        }
        run = 0;
        for (size_t y = h; y-- > 0;) {
            const size_t i = y * w + x;
            run = grid.cells[i] ? uint16_t(std::min<int>(run + 1, kCap)) : 0;
            depth[i] = std::min(depth[i], run);
        }
    }
    // Along each row: the nearest background cell anywhere.
    std::vector<int64_t> f(w), d2(w);
    std::vector<size_t> v(w);
    std::vector<double> z(w + 1);
    for (size_t y = 0; y < h; ++y) {
        uint16_t *row = depth.data() + y * w;
        bool any = false;
        for (size_t x = 0; x < w; ++x) {
            f[x] = row[x] >= kCap ? kFar : int64_t(row[x]) * row[x];
            any = any || row[x] != 0;
        }
        if (!any)
            continue;
        envelope(f.data(), d2.data(), w, v, z);
        for (size_t x = 0; x < w; ++x) {
            const double d = std::sqrt(double(d2[x])) * kDepthUnit + 0.5;
            row[x] = uint16_t(std::min(d, 65535.0));
        }
    }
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

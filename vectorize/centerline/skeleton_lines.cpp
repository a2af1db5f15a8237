// SPDX-License-Identifier: GPL-3.0-or-later
#include "vectorize/centerline/skeleton_lines.h"

#include <unordered_map>

namespace centerline {

namespace {

// The scans below go over the skeleton's pixels only, in raster order, as
// a scan of the whole grid that skips the background would.
struct Follower {
    const SkeletonGrid &grid;
    ptrdiff_t off[8];
    std::vector<size_t> skeleton;         // the skeleton's pixels, in raster order
    CellBytes degree;                     // skeleton neighbours of each cell
    CellBytes visited;                    // line pixels already on a line
    std::unordered_map<size_t, int> junctionOf;  // junction pixel -> group
    std::vector<Point> centroids;         // per junction group
    std::vector<SkeletonLine> lines;

    explicit Follower(const SkeletonGrid &g)
        : grid(g), skeleton(strokeCells(g)), degree(g.cells.size()), visited(g.cells.size())
    {
        neighbourOffsets(grid, off);
    }

    size_t at(size_t i, int k) const { return size_t(ptrdiff_t(i) + off[k]); }
    bool on(size_t i) const { return grid.cells[i] != 0; }

    Point centre(size_t i) const
    {
        const size_t s = grid.stride();
        return Point{double(i % s) - 1.0 + 0.5, double(i / s) - 1.0 + 0.5};
    }

    void countDegrees()
    {
        for (size_t i : skeleton)
            for (uint8_t m = neighbourMask(grid, i); m; m &= uint8_t(m - 1))
                ++degree[i];
    }

    void groupJunctions()
    {
        std::vector<size_t> stack;
        for (size_t i : skeleton) {
            if (degree[i] < 3 || junctionOf.count(i))
                continue;
            const int id = int(centroids.size());
            double sx = 0.0, sy = 0.0;
            size_t n = 0;
            stack.push_back(i);
            junctionOf[i] = id;
            while (!stack.empty()) {
                const size_t j = stack.back();
                stack.pop_back();
                const Point c = centre(j);
                sx += c.x;
                sy += c.y;
                ++n;
                for (int k = 0; k < 8; ++k) {
                    const size_t m = at(j, k);
                    if (on(m) && degree[m] >= 3 && !junctionOf.count(m)) {
                        junctionOf[m] = id;
                        stack.push_back(m);
                    }
                }
            }
            centroids.push_back(Point{sx / double(n), sy / double(n)});
        }
    }

    int junction(size_t i) const
    {
        auto it = junctionOf.find(i);
        return it == junctionOf.end() ? -1 : it->second;
    }

    // Where a line that reaches pixel i as its end stops.
    Point endPoint(size_t i) const
    {
        const int j = junction(i);
        return j >= 0 ? centroids[size_t(j)] : centre(i);
    }

    // Walks from node pixel `from` through the line pixel `first` until the
    // next node pixel, and records the line.
    void walk(size_t from, size_t first)
    {
        SkeletonLine line;
        line.points.push_back(endPoint(from));
        size_t prev = from, cur = first;
        for (;;) {
            visited[cur] = 1;
            line.points.push_back(centre(cur));
            size_t next = cur;
            for (int k = 0; k < 8; ++k) {
                const size_t m = at(cur, k);
                if (on(m) && m != prev && !(degree[m] == 2 && visited[m])) {
                    next = m;
                    break;
                }
            }
            if (next == cur)
                break;  // the walk ran into itself; cannot happen on a clean skeleton
            if (degree[next] != 2) {
                visited[next] = 1;
                line.points.push_back(endPoint(next));
                const int a = junction(from), b = junction(next);
                if (a >= 0 && a == b) {
                    // A hop across a junction's own pixels is no line.
                    if (line.points.size() <= 4)
                        return;
                    line.loopsBack = true;
                }
                break;
            }
            prev = cur;
            cur = next;
        }
        lines.push_back(std::move(line));
    }

    // A loop with no end or junction: start at its first pixel in raster
    // order and go round.
    void walkLoop(size_t start)
    {
        SkeletonLine line;
        line.closed = true;
        size_t prev = start, cur = start;
        for (;;) {
            visited[cur] = 1;
            line.points.push_back(centre(cur));
            size_t next = cur;
            for (int k = 0; k < 8; ++k) {
                const size_t m = at(cur, k);
                if (on(m) && m != prev && !visited[m]) {
                    next = m;
                    break;
                }
            }
            if (next == cur)
                break;
            prev = cur;
            cur = next;
        }
        if (line.points.size() >= 3)
            lines.push_back(std::move(line));
    }

    // False when cancelled; tested between the scans over the grid.
    bool run(const CancelTest &cancelled)
    {
        auto stop = [&cancelled] { return cancelled && cancelled(); };
        countDegrees();
        if (stop())
            return false;
        groupJunctions();
        if (stop())
            return false;
        // Lines that leave a junction.
        for (size_t i : skeleton) {
            if (degree[i] < 3)
                continue;
            for (int k = 0; k < 8; ++k) {
                const size_t m = at(i, k);
                if (!on(m) || junction(m) >= 0)
                    continue;
                if (degree[m] == 1 && !visited[m]) {
                    visited[m] = 1;
                    lines.push_back(SkeletonLine{{endPoint(i), centre(m)}, false, false});
                } else if (degree[m] == 2 && !visited[m])
                    walk(i, m);
            }
        }
        if (stop())
            return false;
        // Lines between two end points.
        for (size_t i : skeleton) {
            if (degree[i] != 1 || visited[i])
                continue;
            visited[i] = 1;
            for (int k = 0; k < 8; ++k) {
                const size_t m = at(i, k);
                if (!on(m))
                    continue;
                if (degree[m] == 1 && i < m)
                    lines.push_back(SkeletonLine{{centre(i), centre(m)}, false, false});
                else if (degree[m] == 2 && !visited[m])
                    walk(i, m);
            }
        }
        if (stop())
            return false;
        // What is left are loops.
        for (size_t i : skeleton)
            if (degree[i] == 2 && !visited[i])
                walkLoop(i);
        return true;
    }
};

}  // namespace

std::vector<SkeletonLine> followSkeleton(const SkeletonGrid &grid, const CancelTest &cancelled)
{
    Follower follower(grid);
    if (!follower.run(cancelled))
        return {};
    return std::move(follower.lines);
}

}  // namespace centerline

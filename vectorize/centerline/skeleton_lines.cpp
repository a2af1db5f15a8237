// SPDX-License-Identifier: GPL-3.0-or-later
#include "vectorize/centerline/skeleton_lines.h"

#include "vectorize/centerline/skeleton_pieces.h"

#include <memory>
#include <queue>
#include <unordered_map>

namespace centerline {

namespace {

// Where a line was found: the scan (0 from junctions, 1 from end points,
// 2 round loops) and the pixel the scan was at. A scan of the whole grid
// finds the lines in this order.
struct LineStart {
    int scan = 0;
    size_t cell = 0;
    bool operator<(const LineStart &o) const
    {
        return scan != o.scan ? scan < o.scan : cell < o.cell;
    }
};

// Notes on the cells shared by the groups of pieces: each group writes
// those of its own cells only.
struct FollowNotes {
    CellBytes degree;   // skeleton neighbours of each cell
    CellBytes visited;  // line pixels already on a line
    explicit FollowNotes(size_t cells) : degree(cells), visited(cells) {}
};

// Follows the skeleton of one group of pieces. The scans below go over
// its skeleton's pixels only, in raster order, as a scan of the whole grid
// that skips the background would.
struct Follower {
    const SkeletonGrid &grid;
    ptrdiff_t off[8];
    std::vector<size_t> skeleton;  // the group's skeleton pixels, in raster order
    CellBytes &degree;
    CellBytes &visited;
    std::unordered_map<size_t, int> junctionOf;  // junction pixel -> group
    std::vector<Point> centroids;                // per junction group
    std::vector<SkeletonLine> lines;
    std::vector<LineStart> starts;  // per line

    Follower(const SkeletonGrid &g, const PieceGroup &group, FollowNotes &notes)
        : grid(g), degree(notes.degree), visited(notes.visited)
    {
        neighbourOffsets(grid, off);
        for (const InkRun &run : group.runs)
            for (size_t i = run.begin; i < run.end; ++i)
                if (on(i))
                    skeleton.push_back(i);
    }

    // The lines found since the last call were found at pixel i.
    void foundAt(int scan, size_t i)
    {
        starts.resize(lines.size(), LineStart{scan, i});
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

    // False when stop() turns true; tested between the scans.
    template <class Stop>
    bool run(Stop &stop)
    {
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
            foundAt(0, i);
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
            foundAt(1, i);
        }
        if (stop())
            return false;
        // What is left are loops.
        for (size_t i : skeleton)
            if (degree[i] == 2 && !visited[i]) {
                walkLoop(i);
                foundAt(2, i);
            }
        return true;
    }
};

// Each group's lines are in the order a scan of the whole grid finds them,
// and no two groups' lines start at one pixel: merged by where they were
// found, they are the whole grid's lines in its order.
std::vector<SkeletonLine> mergeLines(std::vector<std::unique_ptr<Follower>> &followers)
{
    using Head = std::pair<LineStart, size_t>;  // a follower's next line, and the follower
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
    std::vector<size_t> taken(followers.size(), 0);
    size_t count = 0;
    for (size_t f = 0; f < followers.size(); ++f) {
        count += followers[f]->lines.size();
        if (!followers[f]->lines.empty())
            heads.push({followers[f]->starts[0], f});
    }
    std::vector<SkeletonLine> lines;
    lines.reserve(count);
    while (!heads.empty()) {
        const size_t f = heads.top().second;
        heads.pop();
        Follower &follower = *followers[f];
        const size_t i = taken[f]++;
        lines.push_back(std::move(follower.lines[i]));
        if (i + 1 < follower.lines.size())
            heads.push({follower.starts[i + 1], f});
    }
    return lines;
}

}  // namespace

std::vector<SkeletonLine> followSkeleton(const SkeletonGrid &grid,
                                         const std::vector<PieceGroup> &groups,
                                         const CancelTest &cancelled)
{
    FollowNotes notes(grid.cells.size());
    std::vector<std::unique_ptr<Follower>> followers(groups.size());
    const bool finished =
        forEachGroup(groups.size(), cancelled, [&](size_t g, SharedCancel &stop) {
            followers[g] = std::make_unique<Follower>(grid, groups[g], notes);
            return followers[g]->run(stop);
        });
    if (!finished)
        return {};
    return mergeLines(followers);
}

std::vector<SkeletonLine> followSkeleton(const SkeletonGrid &grid, const CancelTest &cancelled)
{
    if (cancelled && cancelled())
        return {};
    return followSkeleton(grid, groupPieces(grid), cancelled);
}

}  // namespace centerline

// SPDX-License-Identifier: GPL-3.0-or-later
#include "vectorize/centerline/stroke_graph.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

namespace centerline {

namespace {

constexpr double kStraightOn = 45.0;  // degrees from straight on that still continue
constexpr double kMinReach = 3.0;     // pixels over which a direction is taken
constexpr double kReachWidths = 1.5;
constexpr double kBridgeWidths = 2.0;  // a bridge between junctions shorter than this many widths

// Line i's end: 2 i its start, 2 i + 1 its end.
int endOf(int line, int which)
{
    return 2 * line + which;
}
int lineOf(int end)
{
    return end / 2;
}
int otherEnd(int end)
{
    return end ^ 1;
}

double length(const std::vector<Point> &p)
{
    double n = 0.0;
    for (size_t i = 1; i < p.size(); ++i)
        n += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
    return n;
}

struct Graph {
    const std::vector<SkeletonLine> &lines;
    const std::vector<double> &widths;
    std::vector<int> nodeOfEnd;           // per end
    std::vector<std::vector<int>> ends;   // per node: the live ends there
    std::vector<uint8_t> gone;            // per line: pruned
    std::vector<int> partner;             // per end: the end it continues into, or -1

    Graph(const std::vector<SkeletonLine> &l, const std::vector<double> &w)
        : lines(l), widths(w), nodeOfEnd(2 * l.size(), -1), gone(l.size(), 0),
          partner(2 * l.size(), -1)
    {
        // Ends at the same point share a node (a junction's centre is one
        // value for all its lines).
        std::map<std::pair<double, double>, int> nodeAt;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].closed || lines[i].points.size() < 2)
                continue;
            for (int which = 0; which < 2; ++which) {
                const Point &p = which == 0 ? lines[i].points.front() : lines[i].points.back();
                auto found = nodeAt.emplace(std::make_pair(p.x, p.y), int(ends.size()));
                if (found.second)
                    ends.emplace_back();
                const int e = endOf(int(i), which);
                nodeOfEnd[size_t(e)] = found.first->second;
                ends[size_t(found.first->second)].push_back(e);
            }
        }
    }

    bool open(size_t i) const { return !gone[i] && nodeOfEnd[2 * i] >= 0; }

    void remove(int line)
    {
        gone[size_t(line)] = 1;
        for (int which = 0; which < 2; ++which) {
            const int e = endOf(line, which);
            std::vector<int> &at = ends[size_t(nodeOfEnd[size_t(e)])];
            at.erase(std::remove(at.begin(), at.end(), e), at.end());
        }
    }

    // Spurs: from a junction to a free end, shorter than the widest other
    // line at the junction.
    void pruneSpurs()
    {
        for (bool pruned = true; pruned;) {
            pruned = false;
            for (size_t i = 0; i < lines.size(); ++i) {
                if (!open(i))
                    continue;
                const size_t a = size_t(nodeOfEnd[2 * i]), b = size_t(nodeOfEnd[2 * i + 1]);
                if (a == b || (ends[a].size() >= 3) == (ends[b].size() >= 3))
                    continue;
                const size_t junction = ends[a].size() >= 3 ? a : b, free = junction == a ? b : a;
                if (ends[free].size() != 1)
                    continue;
                if (length(lines[i].points) < widestAt(junction, i)) {
                    remove(int(i));
                    pruned = true;
                }
            }
        }
    }

    double widestAt(size_t node, size_t except) const
    {
        double widest = 0.0;
        for (int e : ends[node])
            if (size_t(lineOf(e)) != except)
                widest = std::max(widest, widths[size_t(lineOf(e))]);
        return widest;
    }

    // Where strokes cross at a slant, thinning leaves two junctions joined
    // by a short bridge; the bridge goes and the two become one node, so
    // that each stroke can run on through the crossing.
    void contractBridges()
    {
        for (bool contracted = true; contracted;) {
            contracted = false;
            for (size_t i = 0; i < lines.size(); ++i) {
                if (!open(i))
                    continue;
                const size_t a = size_t(nodeOfEnd[2 * i]), b = size_t(nodeOfEnd[2 * i + 1]);
                if (a == b || ends[a].size() < 3 || ends[b].size() < 3)
                    continue;
                const double reach = kBridgeWidths * std::max(widestAt(a, i), widestAt(b, i));
                if (length(lines[i].points) >= reach)
                    continue;
                remove(int(i));
                for (int e : ends[b]) {
                    nodeOfEnd[size_t(e)] = int(a);
                    ends[a].push_back(e);
                }
                ends[b].clear();
                contracted = true;
            }
        }
    }

    // The direction a line leaves its node by, from the given end.
    Point leaving(int end) const
    {
        const std::vector<Point> &p = lines[size_t(lineOf(end))].points;
        const double reach =
            std::max(kMinReach, kReachWidths * widths[size_t(lineOf(end))]);
        const bool fromStart = (end & 1) == 0;
        const Point &o = fromStart ? p.front() : p.back();
        Point q = o;
        for (size_t k = 1; k < p.size(); ++k) {
            q = fromStart ? p[k] : p[p.size() - 1 - k];
            if (std::hypot(q.x - o.x, q.y - o.y) >= reach)
                break;
        }
        const double n = std::hypot(q.x - o.x, q.y - o.y);
        return n > 0.0 ? Point{(q.x - o.x) / n, (q.y - o.y) / n} : Point{0.0, 0.0};
    }

    void pairAtNodes()
    {
        for (const std::vector<int> &at : ends) {
            if (at.size() == 2) {
                partner[size_t(at[0])] = at[1];
                partner[size_t(at[1])] = at[0];
                continue;
            }
            if (at.size() < 3)
                continue;
            // Deviation from straight on of every pair; straightest first,
            // ties by the ends' order so the result never varies.
            std::vector<std::tuple<double, int, int>> pairs;
            for (size_t u = 0; u < at.size(); ++u)
                for (size_t v = u + 1; v < at.size(); ++v) {
                    const Point a = leaving(at[u]), b = leaving(at[v]);
                    const double cosine = std::clamp(-(a.x * b.x + a.y * b.y), -1.0, 1.0);
                    const double deviation = std::acos(cosine) * 180.0 / M_PI;
                    if (deviation <= kStraightOn)
                        pairs.emplace_back(deviation, at[u], at[v]);
                }
            std::sort(pairs.begin(), pairs.end());
            for (const auto &[deviation, a, b] : pairs)
                if (partner[size_t(a)] < 0 && partner[size_t(b)] < 0) {
                    partner[size_t(a)] = b;
                    partner[size_t(b)] = a;
                }
        }
    }

    // Appends line's points walking in from `end` (without the first point
    // when the stroke ends on it already; across a contracted bridge the
    // two ends differ and a straight step joins them).
    static void append(std::vector<Point> &stroke, const std::vector<Point> &p, bool fromStart)
    {
        const Point &first = fromStart ? p.front() : p.back();
        const size_t skip =
            !stroke.empty() && stroke.back().x == first.x && stroke.back().y == first.y ? 1 : 0;
        if (fromStart)
            stroke.insert(stroke.end(), p.begin() + ptrdiff_t(skip), p.end());
        else
            stroke.insert(stroke.end(), p.rbegin() + ptrdiff_t(skip), p.rend());
    }

    // Follows the joins from `end` (an end the stroke enters its first line
    // by) and marks the lines used.
    SkeletonLine follow(int end, std::vector<uint8_t> &used) const
    {
        SkeletonLine stroke;
        int e = end;
        for (;;) {
            const int line = lineOf(e);
            used[size_t(line)] = 1;
            append(stroke.points, lines[size_t(line)].points, (e & 1) == 0);
            const int next = partner[size_t(otherEnd(e))];
            if (next < 0)
                break;
            if (next == end) {  // back where the stroke began
                stroke.closed = true;
                const Point &a = stroke.points.front(), &b = stroke.points.back();
                if (a.x == b.x && a.y == b.y)
                    stroke.points.pop_back();
                break;
            }
            if (used[size_t(lineOf(next))])
                break;
            e = next;
        }
        return stroke;
    }
};

}  // namespace

std::vector<SkeletonLine> joinStrokes(const std::vector<SkeletonLine> &lines,
                                      const std::vector<double> &widths)
{
    Graph graph(lines, widths);
    graph.pruneSpurs();
    graph.contractBridges();
    graph.pruneSpurs();
    graph.pairAtNodes();

    std::vector<uint8_t> used(lines.size(), 0);
    std::vector<std::pair<int, SkeletonLine>> strokes;  // (first line, stroke)
    // Strokes with an end: from an end that continues nowhere.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!graph.open(i) || used[i])
            continue;
        for (int which = 0; which < 2 && !used[i]; ++which) {
            const int e = endOf(int(i), which);
            if (graph.partner[size_t(e)] < 0)
                strokes.emplace_back(int(i), graph.follow(e, used));
        }
    }
    // What is left runs in circles: closed strokes.
    for (size_t i = 0; i < lines.size(); ++i)
        if (graph.open(i) && !used[i])
            strokes.emplace_back(int(i), graph.follow(endOf(int(i), 0), used));
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].closed || (lines[i].points.size() < 2 && !used[i]))
            strokes.emplace_back(int(i), lines[i]);
    std::stable_sort(strokes.begin(), strokes.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });

    std::vector<SkeletonLine> out;
    out.reserve(strokes.size());
    for (auto &s : strokes) {
        // A closed stroke of fewer than three points has no inside to close.
        if (s.second.closed && s.second.points.size() < 3)
            s.second.closed = false;
        // Open ends that meet at one node close the outline, as
        // followSkeleton marks such lines.
        const std::vector<Point> &p = s.second.points;
        s.second.loopsBack = !s.second.closed && p.size() > 2 && p.front().x == p.back().x &&
                             p.front().y == p.back().y;
        if (s.second.points.size() >= 2)
            out.push_back(std::move(s.second));
    }
    return out;
}

}  // namespace centerline

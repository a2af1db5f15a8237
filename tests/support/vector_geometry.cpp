// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/vector_geometry.h"

#include "tests/support/files.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <unordered_map>

namespace qmtest {

namespace {

Pt bezier(Pt p0, Pt p1, Pt p2, Pt p3, double t)
{
    const double u = 1 - t;
    // The weights sum to 1, and at t = 1 only k3 is left, so a flattened cubic ends exactly on p3.
    const double k0 = u * u * u, k1 = 3 * u * u * t, k2 = 3 * u * t * t, k3 = t * t * t;
    return {k0 * p0.x + k1 * p1.x + k2 * p2.x + k3 * p3.x,
            k0 * p0.y + k1 * p1.y + k2 * p2.y + k3 * p3.y};
}

double dist(Pt a, Pt b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

double distanceToSegment(Pt p, Pt a, Pt b)
{
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    // t is the place along a to b nearest to p, held to 0..1 so that a point past an end measures
    // to that end. A segment of no length counts as the point a instead of dividing by zero.
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    t = std::max(0.0, std::min(1.0, t));
    return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

// The segments of a polyline by the grid cells their samples fall in. A
// point's nearest segment, when nearer than half a cell, has a sample in
// the point's cell or one of its eight neighbours.
class SegmentGrid {
public:
    static constexpr double kCell = 2.0;

    explicit SegmentGrid(const std::vector<Pt> &line) : m_line(line)
    {
        for (size_t i = 0; i + 1 < line.size(); ++i) {
            const double len = dist(line[i], line[i + 1]);
            // Samples lie at most one cell apart: a length of 5 gives 3 steps of about 1.67. A
            // point of the segment is then within 1 of some sample, so a query point within 1 of
            // the segment is within 2 of a sample, which the neighbouring cells cover. Wider steps
            // would break the shortcut in distance().
            const int steps = std::max(1, int(std::ceil(len / kCell)));
            long long last = 0;
            for (int k = 0; k <= steps; ++k) {
                const double t = double(k) / steps;
                const long long key = cellOf({line[i].x + t * (line[i + 1].x - line[i].x),
                                              line[i].y + t * (line[i + 1].y - line[i].y)});
                // Neighbouring samples often share a cell, and one entry for the segment is enough
                // there. The test on k keeps the first sample from being compared with a key that
                // was never set.
                if (k > 0 && key == last)
                    continue;
                m_cells[key].push_back(int(i));
                last = key;
            }
        }
    }

    double distance(Pt p) const
    {
        // A single point makes no segment, so the grid is empty and the distance is to the point
        // itself.
        if (m_line.size() == 1)
            return dist(p, m_line[0]);
        const long long cx = cellIndex(p.x), cy = cellIndex(p.y);
        double best = INFINITY;
        for (long long dy = -1; dy <= 1; ++dy)
            for (long long dx = -1; dx <= 1; ++dx) {
                const auto it = m_cells.find(key(cx + dx, cy + dy));
                if (it == m_cells.end())
                    continue;
                for (int i : it->second)
                    best = std::min(best, distanceToSegment(p, m_line[i], m_line[i + 1]));
            }
        // Beyond half a cell the nine cells prove nothing: they may offer 1.8 while a segment with
        // no sample in them lies at 1.5. What they gave is still a real distance, so the full scan
        // can start from it.
        if (best <= kCell / 2)
            return best;
        // Far from every segment: look at all of them.
        for (size_t i = 0; i + 1 < m_line.size(); ++i)
            best = std::min(best, distanceToSegment(p, m_line[i], m_line[i + 1]));
        return best;
    }

private:
    // floor, not a plain cast, which rounds towards zero: -0.5 belongs to cell -1, and a cast
    // would put it in cell 0 and make that cell twice as wide.
    static long long cellIndex(double v) { return (long long)std::floor(v / kCell); }
    // Two distant cells may share a key. That only adds candidates, each measured by its true
    // distance, so the result does not change.
    static long long key(long long x, long long y) { return x * 4000037LL + y; }
    static long long cellOf(Pt p) { return key(cellIndex(p.x), cellIndex(p.y)); }

    // A reference, not a copy: the polyline must outlive the grid and keep its points, since the
    // cells hold indices into it.
    const std::vector<Pt> &m_line;
    std::unordered_map<long long, std::vector<int>> m_cells;
};

double oneWay(const std::vector<Pt> &from, const std::vector<Pt> &to)
{
    // Two empty outlines agree; one empty outline against a drawn one is infinitely far off, so a
    // lost outline cannot pass as a match.
    if (from.empty() || to.empty())
        return from.empty() && to.empty() ? 0.0 : INFINITY;
    const SegmentGrid grid(to);
    double worst = 0;
    // Only the points of from are measured, not the stretches between them, so the result depends
    // on how finely from was flattened.
    for (const Pt &p : from)
        worst = std::max(worst, grid.distance(p));
    return worst;
}

// Prints per polyline its layer, colour, closed flag and vertices, then
// ezdxf's flattening; then the LAYER table and the auditor's error count.
const char *kReader = R"PY(
import sys, ezdxf
from ezdxf import path
doc = ezdxf.readfile(sys.argv[1])
for e in doc.modelspace():
    if e.dxftype() != 'POLYLINE':
        print('other', e.dxftype()); continue
    print('polyline', e.dxf.layer, e.dxf.get('color', 256), int(e.is_closed),
          repr(float(e.dxf.get('default_start_width', 0.0))))
    for v in e.vertices:
        print('v', repr(v.dxf.location.x), repr(v.dxf.location.y), repr(v.dxf.bulge))
    for p in path.make_path(e).flattening(0.001):
        print('f', repr(p.x), repr(p.y))
for l in doc.layers:
    print('layer', l.dxf.name, l.dxf.color)
print('auditor', len(doc.audit().errors))
)PY";

// Prints the measures of DxfJoins on one line: polylines, joins, beyond,
// reversals, worst, and where the worst is.
const char *kJoinMeter = R"PY(
import sys, math, ezdxf
from ezdxf.math import Vec2, bulge_to_arc
doc = ezdxf.readfile(sys.argv[1])
limit = float(sys.argv[2])
polylines = joins = beyond = reversals = 0
worst = 0.0
worst_at = '-'
longest = 0.0
for e in doc.modelspace().query('POLYLINE'):
    width = max(e.dxf.get('default_start_width', 0.0), e.dxf.get('default_end_width', 0.0))
    if width <= 0:
        continue
    polylines += 1
    vs = [(Vec2(v.dxf.location), v.dxf.get('bulge', 0.0)) for v in e.vertices]
    n = len(vs)
    closed = e.is_closed
    segments = []  # (leaving, arriving) unit tangents
    for i in range(n if closed else n - 1):
        a, b, bulge = vs[i][0], vs[(i + 1) % n][0], vs[i][1]
        if bulge == 0:
            d = (b - a).normalize()
            segments.append((d, d))
            continue
        centre = Vec2(bulge_to_arc(a, b, bulge)[0])
        ccw = bulge > 0
        segments.append(((a - centre).normalize().orthogonal(ccw),
                         (b - centre).normalize().orthogonal(ccw)))
    for k in (range(len(segments)) if closed else range(1, len(segments))):
        t_in, t_out = segments[k - 1][1], segments[k][0]
        joins += 1
        cos_half = math.sqrt(max(0.0, (1.0 + t_in.dot(t_out)) / 2.0))
        mitre = 1.0 / cos_half if cos_half > 1e-12 else math.inf
        if mitre > limit:
            beyond += 1
            if mitre == math.inf:
                reversals += 1
        if mitre != math.inf:
            worst = max(worst, mitre)
        if mitre > longest:
            longest = mitre
            worst_at = '%.3f,%.3f' % (vs[k][0].x, vs[k][0].y)
print(polylines, joins, beyond, reversals, repr(worst), worst_at)
)PY";

}  // namespace

bool measureDxfJoins(const std::string &python, const std::string &path, double limit,
                     DxfJoins &out, std::string &log)
{
    // The script travels as one quoted argument, with the file and the limit as its sys.argv.
    // Error output is merged into log, so a failed run leaves its reason there.
    const std::string cmd = python + " -c " + shellQuote(kJoinMeter) + " " + shellQuote(path) +
                            " " + std::to_string(limit) + " 2>&1";
    if (runCommand(cmd, &log) != 0)
        return false;
    // The fields are read in the order the script prints them. A drawing without joins prints "-"
    // for the place, so there are still six; other text in front of the numbers makes the read
    // fail.
    std::istringstream in(log);
    in >> out.polylines >> out.joins >> out.beyond >> out.reversals >> out.worst >> out.worstAt;
    return bool(in);
}

// Subpaths are appended to out, which is not cleared first; those read before a failure stay in
// it.
bool svgSubpaths(const std::string &svgText, std::vector<SvgSubpath> &out, std::string &why)
{
    size_t at = 0;
    // The blank before d keeps attributes such as id=" from matching. The search resumes at the
    // closing quote, so the next path element is found in turn.
    while ((at = svgText.find(" d=\"", at)) != std::string::npos) {
        at += 4;
        const size_t end = svgText.find('"', at);
        if (end == std::string::npos) {
            why = "unterminated d attribute";
            return false;
        }
        std::istringstream in(svgText.substr(at, end - at));
        at = end;
        Pt current{0, 0}, start{0, 0};
        char command = 0;
        // Each command needs its own letter: in "L 1 2 3 4" the 3 is taken for a command and
        // refused.
        while (in >> command) {
            const auto point = [&](Pt &p) { return bool(in >> p.x >> p.y); };
            if (command == 'M') {
                if (!point(current)) {
                    why = "bad M";
                    return false;
                }
                start = current;
                out.push_back(SvgSubpath());
                out.back().outline.push_back(current);
                out.back().ends.push_back(current);
                continue;
            }
            if (out.empty()) {
                why = std::string("drawing before a move: ") + command;
                return false;
            }
            SvgSubpath &sub = out.back();
            if (command == 'L') {
                if (!point(current)) {
                    why = "bad L";
                    return false;
                }
                sub.outline.push_back(current);
            } else if (command == 'C') {
                Pt c1, c2, p3;
                if (!point(c1) || !point(c2) || !point(p3)) {
                    why = "bad C";
                    return false;
                }
                // The control polygon is never shorter than the curve, so the steps average at
                // most a quarter pixel: a reach of 10 gives 40 steps. A tiny curve still gets 4.
                // The loop starts at 1 because the current point is already in the outline.
                const double reach = dist(current, c1) + dist(c1, c2) + dist(c2, p3);
                const int steps = std::max(4, int(std::ceil(reach / 0.25)));
                for (int k = 1; k <= steps; ++k)
                    sub.outline.push_back(bezier(current, c1, c2, p3, double(k) / steps));
                current = p3;
            } else if (command == 'Z') {
                // The outline returns to the start, but no entry is added to ends, since the
                // continue skips the push below. The current point moves back too, because a
                // command after Z draws from there.
                sub.outline.push_back(start);
                sub.closed = true;
                current = start;
                continue;
            } else {
                why = std::string("unknown command ") + command;
                return false;
            }
            sub.ends.push_back(current);
        }
    }
    return true;
}

bool readDxf(const std::string &python, const std::string &path, DxfDrawing &out,
             std::string &log)
{
    const std::string cmd = python + " -c " + shellQuote(kReader) + " " + shellQuote(path) + " 2>&1";
    if (runCommand(cmd, &log) != 0)
        return false;
    std::istringstream in(log);
    std::string tag;
    // The output is read as tagged records. The reader script prints a polyline before its
    // vertices and flattened points, so each v and f belongs to the last polyline pushed.
    while (in >> tag) {
        if (tag == "polyline") {
            DxfPolylineRead p;
            int closed = 0;
            in >> p.layer >> p.color >> closed >> p.width;
            p.closed = closed != 0;
            out.polylines.push_back(p);
        } else if (tag == "v" && !out.polylines.empty()) {
            DxfVertexRead v;
            in >> v.x >> v.y >> v.bulge;
            out.polylines.back().vertices.push_back(v);
        } else if (tag == "f" && !out.polylines.empty()) {
            Pt p;
            in >> p.x >> p.y;
            out.polylines.back().outline.push_back(p);
        } else if (tag == "other") {
            in >> tag;
            ++out.otherEntities;
        } else if (tag == "layer") {
            std::string name;
            int color = 0;
            in >> name >> color;
            out.layerColors[name] = color;
        } else if (tag == "auditor") {
            in >> out.auditErrors;
        } else {
            // An unknown tag, such as the first word of a warning in the merged error output, ends
            // the read, as does a v or f before any polyline.
            return false;
        }
        // Catches a record that broke off or held no number where one was due.
        if (!in)
            return false;
    }
    return true;
}

std::vector<Pt> flipY(const std::vector<Pt> &points, double height)
{
    std::vector<Pt> out;
    out.reserve(points.size());
    for (const Pt &p : points)
        out.push_back({p.x, height - p.y});
    return out;
}

double outlineDistance(const std::vector<Pt> &a, const std::vector<Pt> &b)
{
    // Both directions are needed: if a is just the first half of b, every point of a lies on b,
    // and only the way from b to a shows the missing half.
    return std::max(oneWay(a, b), oneWay(b, a));
}

namespace {

// The polylines with the pieces of a wide line split where it turns back
// joined again, so that each stands for one subpath: while subpath i's
// polyline has not reached the subpath's end (for a closed subpath: come
// back to where it began), the next wide piece that starts where it
// stopped continues it. A closed subpath split open, which starts at its
// first sharp turn, is closed again and starts where the subpath does.
std::vector<DxfPolylineRead> joinPieces(const std::vector<const SvgSubpath *> &drawn,
                                        const std::vector<DxfPolylineRead> &polylines,
                                        double height, double tolerance)
{
    // Exact equality works here because the script prints coordinates with repr, which reads back
    // as the same double.
    const auto same = [](const DxfVertexRead &a, const DxfVertexRead &b) {
        return a.x == b.x && a.y == b.y;
    };
    std::vector<DxfPolylineRead> whole;
    size_t j = 0;
    // i counts subpaths and j pieces, so j runs ahead once a line was split. Polylines beyond the
    // last subpath pass through unchanged and still show in the count.
    for (size_t i = 0; j < polylines.size(); ++i) {
        DxfPolylineRead pl = polylines[j++];
        if (i < drawn.size() && pl.width > 0 && !pl.closed && !pl.vertices.empty()) {
            const SvgSubpath &sub = *drawn[i];
            // More than two vertices are asked for because a single vertex is trivially equal to
            // itself and would pass for a loop.
            const auto loop = [&] {
                return pl.vertices.size() > 2 && same(pl.vertices.front(), pl.vertices.back());
            };
            const auto reached = [&] {
                const DxfVertexRead &v = pl.vertices.back();
                return sub.closed ? loop() : dist(Pt{v.x, height - v.y}, sub.ends.back()) <= tolerance;
            };
            // The test for an empty piece must come before front() is taken. Pieces of another
            // width, or starting elsewhere, are left for the next subpath.
            while (!reached() && j < polylines.size() && polylines[j].width == pl.width &&
                   !polylines[j].closed && !polylines[j].vertices.empty() &&
                   same(polylines[j].vertices.front(), pl.vertices.back())) {
                const DxfPolylineRead &next = polylines[j++];
                // A bulge describes the segment that leaves its vertex. The last vertex of an open
                // piece has none, so it takes over the bulge of the next piece's first vertex, and
                // that vertex is then skipped: A B and B C become A B C.
                pl.vertices.back().bulge = next.vertices.front().bulge;
                pl.vertices.insert(pl.vertices.end(), next.vertices.begin() + 1, next.vertices.end());
                // The shared point stays in the outline twice; distanceToSegment copes with the
                // segment of no length.
                pl.outline.insert(pl.outline.end(), next.outline.begin(), next.outline.end());
            }
            if (sub.closed && loop()) {
                // The repeated last vertex goes, since the closed flag now stands for the way back
                // to the first.
                pl.vertices.pop_back();
                pl.closed = true;
                const Pt start = sub.outline.front();
                for (size_t k = 0; k < pl.vertices.size(); ++k)
                    if (dist(Pt{pl.vertices[k].x, height - pl.vertices[k].y}, start) <= tolerance) {
                        // Pieces C D A and A B C join to C D A B C, lose the last C, and turn into
                        // A B C D when the subpath starts at A. compareOutlines walks the ends in
                        // order and relies on this. The outline is not turned, as its distance
                        // does not depend on where it begins.
                        std::rotate(pl.vertices.begin(), pl.vertices.begin() + ptrdiff_t(k),
                                    pl.vertices.end());
                        break;
                    }
            }
        }
        whole.push_back(std::move(pl));
    }
    return whole;
}

}  // namespace

OutlineComparison compareOutlines(const std::vector<SvgSubpath> &svg, const DxfDrawing &dxf,
                                  double height, double vertexTolerance)
{
    OutlineComparison c;
    // A subpath on one point draws nothing and has no polyline.
    std::vector<const SvgSubpath *> drawn;
    for (const SvgSubpath &sub : svg) {
        bool moves = false;
        // Points within the tolerance of the first count as the same point. The first outline
        // point exists because svgSubpaths stores the move before anything else.
        for (const Pt &p : sub.outline)
            moves = moves || dist(p, sub.outline[0]) > vertexTolerance;
        if (moves)
            drawn.push_back(&sub);
    }
    c.subpaths = drawn.size();
    const std::vector<DxfPolylineRead> whole = joinPieces(drawn, dxf.polylines, height,
                                                          vertexTolerance);
    c.polylines = whole.size();
    // Keeps the first problem only; later ones are dropped unless the text was cleared.
    const auto note = [&](size_t i, const std::string &what) {
        if (c.firstProblem.empty())
            c.firstProblem = "polyline " + std::to_string(i) + ": " + what;
    };
    // Only pairs that exist on both sides are compared; a surplus on either side shows just in the
    // subpaths and polylines counts.
    for (size_t i = 0; i < drawn.size() && i < whole.size(); ++i) {
        const SvgSubpath &sub = *drawn[i];
        const DxfPolylineRead &pl = whole[i];
        std::vector<Pt> vertices;
        for (const DxfVertexRead &v : pl.vertices)
            vertices.push_back({v.x, height - v.y});
        c.vertices += vertices.size();
        for (size_t k = 0; k < pl.vertices.size(); ++k) {
            if (k > 0 && pl.vertices[k].x == pl.vertices[k - 1].x &&
                pl.vertices[k].y == pl.vertices[k - 1].y)
                ++c.duplicateVertices;
            // A bulge is the tangent of a quarter of the arc's angle, so 0.01 is an arc of about
            // 2.3 degrees. Straight segments, with bulge 0, are not counted.
            const double b = std::fabs(pl.vertices[k].bulge);
            if (b > 0 && b < 0.01)
                ++c.flatBulges;
        }
        if (pl.closed != sub.closed)
            note(i, "closed flag differs");

        const double d = outlineDistance(flipY(pl.outline, height), sub.outline);
        // A new worst pair takes over firstProblem, even from an earlier note of another kind:
        // distances 0.02, 0.05 and 0.01 leave polyline 1 named.
        if (d > c.worstDistance) {
            c.worstDistance = d;
            c.firstProblem.clear();
            note(i, "outlines " + std::to_string(d) + " apart");
        }

        // Each end point in turn is a vertex at or after the one before; a
        // closed path's last end may be its first vertex.
        size_t from = 0;
        for (size_t e = 0; e < sub.ends.size(); ++e) {
            ++c.ends;
            size_t k = from;
            while (k < vertices.size() && dist(vertices[k], sub.ends[e]) > vertexTolerance)
                ++k;
            if (k < vertices.size()) {
                // The search goes on from the vertex just found, not past it, so two ends on one
                // spot may share it. Vertices in between, where a curve became several arcs, are
                // passed over. When an end has no vertex, from stays put and later ends can still
                // match.
                from = k;
                continue;
            }
            if (sub.closed && !vertices.empty() && dist(vertices[0], sub.ends[e]) <= vertexTolerance)
                continue;
            ++c.endsWithoutVertex;
            note(i, "no vertex at end " + std::to_string(e) + " (" + std::to_string(sub.ends[e].x) +
                        ", " + std::to_string(sub.ends[e].y) + ")");
        }
    }
    return c;
}

}  // namespace qmtest

// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/DxfArcs.h"

#include <algorithm>
#include <cmath>

namespace {

// A cubic is halved at most this often: 64 pieces, 256 arcs at worst.
const int kMaxDepth = 6;
// A flat arc is written as at most this many chords.
const int kMaxChords = 16;
// Points where the arcs are held against the cubic, per piece.
const int kSamples = 16;

dxf_dpoint add(dxf_dpoint a, dxf_dpoint b)
{
    return {a.x + b.x, a.y + b.y};
}

dxf_dpoint sub(dxf_dpoint a, dxf_dpoint b)
{
    return {a.x - b.x, a.y - b.y};
}

dxf_dpoint scale(dxf_dpoint a, double k)
{
    return {a.x * k, a.y * k};
}

dxf_dpoint mid(dxf_dpoint a, dxf_dpoint b)
{
    return {0.5 * (a.x + b.x), 0.5 * (a.y + b.y)};
}

// Left-hand normal of v, as long as v.
dxf_dpoint perp(dxf_dpoint v)
{
    return {-v.y, v.x};
}

double dot(dxf_dpoint a, dxf_dpoint b)
{
    return a.x * b.x + a.y * b.y;
}

double cross(dxf_dpoint a, dxf_dpoint b)
{
    return a.x * b.y - a.y * b.x;
}

double length(dxf_dpoint v)
{
    return std::hypot(v.x, v.y);
}

bool samePoint(dxf_dpoint a, dxf_dpoint b)
{
    return std::fabs(a.x - b.x) < kDxfSamePoint && std::fabs(a.y - b.y) < kDxfSamePoint;
}

dxf_dpoint bezierAt(const dxf_dpoint c[4], double t)
{
    const double u = 1 - t;
    const double k0 = u * u * u, k1 = 3 * u * u * t, k2 = 3 * u * t * t, k3 = t * t * t;
    return {k0 * c[0].x + k1 * c[1].x + k2 * c[2].x + k3 * c[3].x,
            k0 * c[0].y + k1 * c[1].y + k2 * c[2].y + k3 * c[3].y};
}

double distanceToSegment(dxf_dpoint p, dxf_dpoint a, dxf_dpoint b)
{
    const dxf_dpoint d = sub(b, a);
    const double len2 = dot(d, d);
    double t = len2 > 0 ? dot(sub(p, a), d) / len2 : 0;
    t = std::max(0.0, std::min(1.0, t));
    return length(sub(p, add(a, scale(d, t))));
}

// Distance from p to the cubic: the nearest of a row of samples, refined
// by a golden-section search between its neighbours.
double distanceToCubic(const dxf_dpoint c[4], dxf_dpoint p)
{
    const int n = 2 * kSamples;
    int best = 0;
    double bestD = length(sub(bezierAt(c, 0), p));
    for (int k = 1; k <= n; ++k) {
        const double d = length(sub(bezierAt(c, double(k) / n), p));
        if (d < bestD) {
            best = k;
            bestD = d;
        }
    }
    double lo = double(std::max(0, best - 1)) / n, hi = double(std::min(n, best + 1)) / n;
    const double g = 0.6180339887498949;
    double t1 = hi - g * (hi - lo), t2 = lo + g * (hi - lo);
    double d1 = length(sub(bezierAt(c, t1), p)), d2 = length(sub(bezierAt(c, t2), p));
    for (int i = 0; i < 24; ++i) {
        if (d1 < d2) {
            hi = t2;
            t2 = t1;
            d2 = d1;
            t1 = hi - g * (hi - lo);
            d1 = length(sub(bezierAt(c, t1), p));
        } else {
            lo = t1;
            t1 = t2;
            d1 = d2;
            t2 = lo + g * (hi - lo);
            d2 = length(sub(bezierAt(c, t2), p));
        }
    }
    return std::min(bestD, std::min(d1, d2));
}

// The arcs of the cubic's two quadratics (the cubic's first and last
// quarter tangents meeting in the middle), from c[0]. Returns their count.
int cubicArcs(const dxf_dpoint c[4], DxfArc arcs[4])
{
    const dxf_dpoint m1 = add(c[0], scale(sub(c[1], c[0]), 0.75));
    const dxf_dpoint m2 = add(c[3], scale(sub(c[2], c[3]), 0.75));
    const dxf_dpoint e = mid(m1, m2);
    const int n = dxfQuadArcs(c[0], m1, e, arcs);
    return n + dxfQuadArcs(e, m2, c[3], arcs + n);
}

// How far the arcs stray from the cubic: the cubic's samples against the
// arcs, and each arc's middle against the cubic. NaN when a point is not
// finite.
double arcDeviation(const dxf_dpoint c[4], const DxfArc *arcs, int count)
{
    double worst = 0;
    for (int k = 1; k < kSamples; ++k) {
        const dxf_dpoint p = bezierAt(c, double(k) / kSamples);
        double nearest = INFINITY;
        dxf_dpoint from = c[0];
        for (int i = 0; i < count; ++i) {
            nearest = std::min(nearest, dxfDistanceToArc(p, from, arcs[i].end, arcs[i].bulge));
            from = arcs[i].end;
        }
        worst = std::max(worst, nearest);
        if (std::isnan(nearest))
            return nearest;
    }
    dxf_dpoint from = c[0];
    for (int i = 0; i < count; ++i) {
        worst = std::max(worst, distanceToCubic(c, dxfArcMiddle(from, arcs[i].end, arcs[i].bulge)));
        from = arcs[i].end;
    }
    return worst;
}

// The bulge of each half of an arc of bulge b: tan(x / 2) from tan(x).
double halfBulge(double b)
{
    return b / (1 + std::sqrt(1 + b * b));
}

}  // namespace

double dxfBulge(dxf_dpoint p, dxf_dpoint q)
{
    const double c = cross(p, q);
    if (c == 0.0)
        return -0.0;
    return (std::sqrt(dot(p, p)) * std::sqrt(dot(q, q)) - dot(p, q)) / c;
}

int dxfQuadArcs(dxf_dpoint s, dxf_dpoint q, dxf_dpoint t, DxfArc out[2])
{
    const dxf_dpoint v = sub(s, q);
    const dxf_dpoint w = sub(t, q);
    const double vv = dot(v, v);
    const double ww = dot(w, w);
    const double vw = dot(v, w);
    const double vxw = cross(v, w);
    const double nvw = std::sqrt(vv * ww);

    const double a = vv + 2 * vw + ww;
    if (vxw == 0.0 || a == 0.0) {
        out[0] = {t, 0.0};
        return 1;
    }
    // G: where the circle arcs from S tangent to SQ and from T tangent to
    // TQ meet with one tangent, on the line from Q to the chord's middle.
    const double b = vv + 2 * nvw + ww;
    // The radicand is (vv - ww)^2 or more in exact arithmetic; rounding can
    // take it just below zero, which must not turn into NaN in the file.
    const double t0 = (b - std::sqrt(std::max(0.0, b * b - 4 * nvw * a))) / a;
    const dxf_dpoint g = add(q, scale(sub(mid(s, t), q), t0));
    out[0] = {g, dxfBulge(v, sub(s, g))};
    out[1] = {t, -dxfBulge(w, sub(t, g))};
    return 2;
}

dxf_dpoint dxfArcMiddle(dxf_dpoint a, dxf_dpoint b, double bulge)
{
    // The sagitta, bulge * chord / 2, on the side away from the centre.
    return sub(mid(a, b), scale(perp(sub(b, a)), 0.5 * bulge));
}

double dxfDistanceToArc(dxf_dpoint p, dxf_dpoint a, dxf_dpoint b, double bulge)
{
    const dxf_dpoint chord = sub(b, a);
    // Flatter than this, the arc is its chord to far below a pixel.
    if (std::fabs(bulge) < 1e-7 || dot(chord, chord) == 0.0)
        return distanceToSegment(p, a, b);
    const dxf_dpoint centre = add(mid(a, b), scale(perp(chord), (1 - bulge * bulge) / (4 * bulge)));
    const dxf_dpoint va = sub(a, centre), vp = sub(p, centre);
    const double sweep = 4 * std::atan(bulge);
    // The angle from a to p around the centre, in the arc's direction.
    double phi = std::atan2(cross(va, vp), dot(va, vp));
    if (sweep < 0)
        phi = -phi;
    if (phi < 0)
        phi += 2 * M_PI;
    if (phi <= std::fabs(sweep))
        return std::fabs(length(vp) - length(va));
    return std::min(length(sub(p, a)), length(sub(p, b)));
}

void DxfVertexList::start(dxf_dpoint p)
{
    m_vertices.clear();
    m_vertices.push_back({p, 0.0});
}

void DxfVertexList::appendVertex(dxf_dpoint p)
{
    if (!m_vertices.empty() && samePoint(m_vertices.back().p, p))
        return;
    m_vertices.push_back({p, 0.0});
}

void DxfVertexList::lineTo(dxf_dpoint p)
{
    appendVertex(p);
}

void DxfVertexList::arcTo(dxf_dpoint p, double bulge)
{
    if (m_vertices.empty()) {
        start(p);
        return;
    }
    const dxf_dpoint a = m_vertices.back().p;
    if (samePoint(a, p))
        return;
    const double chord = length(sub(p, a));
    const double sagitta = std::fabs(bulge) * chord / 2;
    const double flat =
        chord < kDxfImageReach ? kDxfFlatSagitta : chord * kDxfRelativeTolerance;
    // NaN compares false: such an arc is written straight.
    if (!(sagitta >= flat)) {
        appendVertex(p);
        return;
    }
    if (std::fabs(bulge) < kDxfMinBulge) {
        // Chords of 2^k equal parts of the arc; each part's sagitta is a
        // quarter of its parent's.
        int parts = 1;
        double s = sagitta;
        while (s >= flat && parts < kMaxChords) {
            parts *= 2;
            s /= 4;
        }
        std::vector<dxf_dpoint> points = {a, p};
        double b = bulge;
        for (int n = 1; n < parts; n *= 2) {
            std::vector<dxf_dpoint> finer;
            for (size_t i = 0; i + 1 < points.size(); ++i) {
                finer.push_back(points[i]);
                finer.push_back(dxfArcMiddle(points[i], points[i + 1], b));
            }
            finer.push_back(points.back());
            points.swap(finer);
            b = halfBulge(b);
        }
        for (size_t i = 1; i < points.size(); ++i)
            appendVertex(points[i]);
        return;
    }
    m_vertices.back().bulge = bulge;
    m_vertices.push_back({p, 0.0});
}

void DxfVertexList::cubicTo(dxf_dpoint from, dxf_dpoint c1, dxf_dpoint c2, dxf_dpoint p3)
{
    const dxf_dpoint c[4] = {from, c1, c2, p3};
    double size = 0;
    for (const dxf_dpoint &q : c)
        size = std::max(size, std::max(std::fabs(q.x - from.x), std::fabs(q.y - from.y)));
    appendCubic(c, size < kDxfImageReach ? kDxfArcTolerance : size * kDxfRelativeTolerance, 0);
}

void DxfVertexList::appendCubic(const dxf_dpoint c[4], double tolerance, int depth)
{
    DxfArc arcs[4];
    const int count = cubicArcs(c, arcs);
    // NaN (a point that is not finite) is not "too far": it is not split.
    if (depth < kMaxDepth && arcDeviation(c, arcs, count) > tolerance) {
        // de Casteljau at t = 1/2.
        const dxf_dpoint p01 = mid(c[0], c[1]), p12 = mid(c[1], c[2]), p23 = mid(c[2], c[3]);
        const dxf_dpoint p012 = mid(p01, p12), p123 = mid(p12, p23);
        const dxf_dpoint m = mid(p012, p123);
        const dxf_dpoint first[4] = {c[0], p01, p012, m};
        const dxf_dpoint second[4] = {m, p123, p23, c[3]};
        appendCubic(first, tolerance, depth + 1);
        appendCubic(second, tolerance, depth + 1);
        return;
    }
    for (int i = 0; i < count; ++i)
        arcTo(arcs[i].end, arcs[i].bulge);
}

void DxfVertexList::finish(bool closed)
{
    if (closed && m_vertices.size() >= 2 && samePoint(m_vertices.back().p, m_vertices.front().p))
        m_vertices.pop_back();
    // An open polyline ends at its last vertex: nothing leaves it.
    if (!closed && !m_vertices.empty())
        m_vertices.back().bulge = 0.0;
}

namespace {

// The directions in which the segment from a to b, of the given bulge,
// leaves a and arrives at b (unit vectors). The arc's tangents lie half
// its turn to either side of the chord: clockwise at the start of a
// counter-clockwise arc, counter-clockwise at its end.
void segmentTangents(dxf_dpoint a, dxf_dpoint b, double bulge, dxf_dpoint &leaving,
                     dxf_dpoint &arriving)
{
    const dxf_dpoint chord = sub(b, a);
    const double n = length(chord);
    const dxf_dpoint d = n > 0 ? scale(chord, 1.0 / n) : dxf_dpoint{1.0, 0.0};
    const double half = 2.0 * std::atan(bulge);  // half the arc's turn
    const double c = std::cos(half), s = std::sin(half);
    leaving = {d.x * c + d.y * s, -d.x * s + d.y * c};
    arriving = {d.x * c - d.y * s, d.x * s + d.y * c};
}

// True when a wide pen's mitred join between a segment arriving in
// direction `in` and one leaving in direction `out` reaches past
// kDxfMaxJoinReach widths: the mitre is 1 / cos(turn / 2) widths long.
bool sharpTurn(dxf_dpoint in, dxf_dpoint out)
{
    // cos(turn / 2)^2 = (1 + cos turn) / 2 against (1 / reach)^2.
    const double least = 1.0 / (kDxfMaxJoinReach * kDxfMaxJoinReach);
    return (1.0 + dot(in, out)) / 2.0 < least;
}

}  // namespace

std::vector<std::vector<DxfVertex>> dxfSplitAtSharpTurns(const std::vector<DxfVertex> &vertices,
                                                         bool &closed)
{
    const size_t n = vertices.size();
    std::vector<std::vector<DxfVertex>> pieces;
    if (n < 3 && !(closed && n == 2)) {
        pieces.push_back(vertices);
        return pieces;
    }
    // Segment i runs from vertex i to vertex i + 1 (the closing one back
    // to vertex 0); the join at vertex k is between segments k - 1 and k.
    const size_t segments = closed ? n : n - 1;
    std::vector<dxf_dpoint> leaving(segments), arriving(segments);
    for (size_t i = 0; i < segments; ++i)
        segmentTangents(vertices[i].p, vertices[(i + 1) % n].p, vertices[i].bulge, leaving[i],
                        arriving[i]);
    std::vector<bool> sharp(n, false);
    bool any = false;
    for (size_t k = closed ? 0 : 1; k < (closed ? n : n - 1); ++k) {
        sharp[k] = sharpTurn(arriving[(k + segments - 1) % segments], leaving[k]);
        any = any || sharp[k];
    }
    if (!any) {
        pieces.push_back(vertices);
        return pieces;
    }
    // A closed polyline opens at its first sharp vertex and runs round
    // back to it; then every sharp vertex ends one piece and starts the
    // next.
    std::vector<DxfVertex> walk;
    std::vector<bool> cut;
    size_t first = 0;
    if (closed)
        while (!sharp[first])
            ++first;
    for (size_t i = 0; i < n; ++i) {
        walk.push_back(vertices[(first + i) % n]);
        cut.push_back(sharp[(first + i) % n]);
    }
    if (closed) {
        walk.push_back(vertices[first]);
        cut.push_back(false);
        closed = false;
    }
    std::vector<DxfVertex> piece;
    for (size_t i = 0; i < walk.size(); ++i) {
        piece.push_back(walk[i]);
        if (i > 0 && cut[i] && i + 1 < walk.size()) {
            piece.back().bulge = 0.0;  // the piece ends here
            pieces.push_back(std::move(piece));
            piece.clear();
            piece.push_back(walk[i]);
        }
    }
    piece.back().bulge = 0.0;
    pieces.push_back(std::move(piece));
    return pieces;
}

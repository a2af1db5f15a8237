// SPDX-License-Identifier: GPL-3.0-or-later
#include "vectorize/centerline/spline_fit.h"

#include <algorithm>
#include <cmath>

namespace centerline {

namespace {

// Turns a line of points into a chain of straight and cubic splines, each starting exactly where
// the previous one ended. fitLine finds corners on the raw points, before smoothing can blunt
// them, cuts the line there, then smooths and fits each piece separately; a closed line without
// corners is fitted whole. fitRange tries the chord first, then a least-squares cubic, and
// otherwise splits and recurses, appending to its output in travel order. Nothing is shared
// between calls. Lengths and divisors no larger than kTiny count as zero, which keeps the
// divisions finite.
constexpr double kTiny = 1e-9;

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(Point a, double s) { return {a.x * s, a.y * s}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double length(Point a) { return std::sqrt(dot(a, a)); }

// A vector too short to have a direction gives (0, 0) instead of dividing by almost zero. The
// tangent functions test for that result to choose their fallback.
Point normalized(Point a)
{
    const double l = length(a);
    return l > kTiny ? a * (1.0 / l) : Point{0.0, 0.0};
}

// Measures to the infinite line through a and b, using the cross product divided by the chord
// length. When a and b coincide it becomes the distance from a, which lets fitRange find the far
// side of a closed loop.
double distanceToChord(Point p, Point a, Point b)
{
    const Point d = b - a;
    const double l = length(d);
    if (l <= kTiny)
        return length(p - a);
    return std::fabs(d.x * (p.y - a.y) - d.y * (p.x - a.x)) / l;
}

// The clamp stops the projection at the segment's ends, unlike distanceToChord. For p = (5, 0) and
// the segment (0, 0) to (2, 0), t is held at 1 and the result is 3, not 0.
double distanceToSegment(Point p, Point a, Point b)
{
    const Point d = b - a;
    const double dd = dot(d, d);
    const double t = dd > kTiny ? std::clamp(dot(p - a, d) / dd, 0.0, 1.0) : 0.0;
    return length(p - (a + d * t));
}

// Only inner points are measured. *at stays untouched when none lies off the chord, so the caller
// must set it beforehand.
double farthestFromChord(const Point *q, size_t m, size_t *at = nullptr)
{
    double worst = 0.0;
    for (size_t i = 1; i + 1 < m; ++i) {
        const double d = distanceToChord(q[i], q[0], q[m - 1]);
        if (d > worst) {
            worst = d;
            if (at)
                *at = i;
        }
    }
    return worst;
}

Point bezierAt(const Point v[4], double t)
{
    const double s = 1.0 - t;
    return v[0] * (s * s * s) + v[1] * (3 * s * s * t) + v[2] * (3 * s * t * t) + v[3] * (t * t * t);
}

Point bezierD1(const Point v[4], double t)
{
    const double s = 1.0 - t;
    return (v[1] - v[0]) * (3 * s * s) + (v[2] - v[1]) * (6 * s * t) + (v[3] - v[2]) * (3 * t * t);
}

Point bezierD2(const Point v[4], double t)
{
    return (v[2] - v[1] * 2.0 + v[0]) * (6 * (1.0 - t)) + (v[3] - v[2] * 2.0 + v[1]) * (6 * t);
}

// Controls at 1/3 and 2/3 of the chord make the cubic form run along it at even speed, so a reader
// that ignores the straight flag still draws the same line.
Spline straightSpline(Point a, Point b, double linearity)
{
    Spline s;
    s.v[0] = a;
    s.v[1] = a + (b - a) * (1.0 / 3.0);
    s.v[2] = a + (b - a) * (2.0 / 3.0);
    s.v[3] = b;
    s.straight = true;
    s.linearity = linearity;
    return s;
}

// Direction the line leaves q[0] in, averaged over `surround` points.
Point startTangent(const Point *q, size_t m, unsigned surround)
{
    // The offsets are summed at full length, so farther points weigh more than the first pixel
    // step, which on a pixel grid has only eight directions. If they cancel out, or surround is 0,
    // the chord direction stands in.
    Point sum{0.0, 0.0};
    for (size_t k = 1; k <= surround && k < m; ++k)
        sum = sum + (q[k] - q[0]);
    const Point t = normalized(sum);
    return length(t) > 0.0 ? t : normalized(q[m - 1] - q[0]);
}

// Points back into the piece, against the direction of travel. generateBezier relies on this sign:
// it adds a positive multiple of the tangent to the last point to place v[2].
Point endTangent(const Point *q, size_t m, unsigned surround)
{
    Point sum{0.0, 0.0};
    for (size_t k = 1; k <= surround && k < m; ++k)
        sum = sum + (q[m - 1 - k] - q[m - 1]);
    const Point t = normalized(sum);
    return length(t) > 0.0 ? t : normalized(q[0] - q[m - 1]);
}

// Direction of travel through q[i].
Point centreTangent(const Point *q, size_t m, size_t i, unsigned surround)
{
    Point sum{0.0, 0.0};
    for (size_t k = 1; k <= surround; ++k) {
        // Both indices are held inside the range, so near an end the difference becomes one-sided
        // instead of reading past the points.
        const size_t ahead = std::min(i + k, m - 1);
        const size_t behind = i >= k ? i - k : 0;
        sum = sum + (q[ahead] - q[behind]);
    }
    const Point t = normalized(sum);
    return length(t) > 0.0 ? t : normalized(q[std::min(i + 1, m - 1)] - q[i > 0 ? i - 1 : 0]);
}

// Gives each point its share of the travelled length, from exactly 0 to exactly 1. Points (0, 0),
// (3, 0), (3, 1) get 0, 0.75 and 1. If all points coincide, even spacing avoids a division by
// zero.
std::vector<double> chordParameters(const Point *q, size_t m)
{
    std::vector<double> u(m, 0.0);
    for (size_t i = 1; i < m; ++i)
        u[i] = u[i - 1] + length(q[i] - q[i - 1]);
    const double total = u[m - 1];
    for (size_t i = 1; i < m; ++i)
        u[i] = total > kTiny ? u[i] / total : double(i) / double(m - 1);
    return u;
}

// Least-squares cubic with fixed ends and end tangents.
void generateBezier(const Point *q, size_t m, const std::vector<double> &u, Point t0, Point t1,
                    Point v[4])
{
    // With the ends and tangent directions fixed, only the two handle lengths alphaL and alphaR
    // are unknown. The loop sums the 2 x 2 normal equations for them; rest is what remains of a
    // point once the fixed ends have taken their share.
    const Point p0 = q[0], p3 = q[m - 1];
    double c00 = 0, c01 = 0, c11 = 0, x0 = 0, x1 = 0;
    for (size_t i = 0; i < m; ++i) {
        const double t = u[i], s = 1.0 - t;
        const double b0 = s * s * s, b1 = 3 * s * s * t, b2 = 3 * s * t * t, b3 = t * t * t;
        const Point a0 = t0 * b1, a1 = t1 * b2;
        c00 += dot(a0, a0);
        c01 += dot(a0, a1);
        c11 += dot(a1, a1);
        const Point rest = q[i] - (p0 * (b0 + b1) + p3 * (b2 + b3));
        x0 += dot(a0, rest);
        x1 += dot(a1, rest);
    }
    const double det = c00 * c11 - c01 * c01;
    double alphaL = 0.0, alphaR = 0.0;
    // A near-zero determinant means the points cannot tell the two handles apart, as when a
    // tangent is (0, 0). Both lengths then stay 0 and fall to the chord-based choice below.
    if (std::fabs(det) > kTiny) {
        alphaL = (x0 * c11 - x1 * c01) / det;
        alphaR = (c00 * x1 - c01 * x0) / det;
    }
    const double seg = length(p3 - p0);
    const double floor = 1e-6 * seg;
    // A negative or vanishing handle would turn the curve back or put a kink at its end. Both are
    // then set to a third of the chord, for instance 3 for a chord of 9.
    if (alphaL < floor || alphaR < floor)
        alphaL = alphaR = seg / 3.0;
    v[0] = p0;
    v[1] = p0 + t0 * alphaL;
    v[2] = p3 + t1 * alphaR;
    v[3] = p3;
}

// The largest distance of a point from the curve at its parameter, and of
// the curve midway between two neighbouring parameters from the step
// between their points: a cubic can pass close to every point and still
// loop far out between two of them.
double maxFitError(const Point *q, size_t m, const std::vector<double> &u, const Point v[4],
                   size_t *worstAt)
{
    double worst = 0.0;
    *worstAt = m / 2;
    for (size_t i = 1; i + 1 < m; ++i) {
        const double d = length(bezierAt(v, u[i]) - q[i]);
        if (d > worst) {
            worst = d;
            *worstAt = i;
        }
    }
    // Each midpoint is compared with its own step rather than the whole line, so a loop shows up
    // even if it passes near other points. A worst step of 0 reports point 1, since point 0 is no
    // place to split.
    for (size_t i = 0; i + 1 < m; ++i) {
        const double d = distanceToSegment(bezierAt(v, 0.5 * (u[i] + u[i + 1])), q[i], q[i + 1]);
        if (d > worst) {
            worst = d;
            *worstAt = i == 0 ? 1 : i;
        }
    }
    return worst;
}

// One Newton step per point towards the parameter where the curve comes nearest to it. The end
// parameters stay at 0 and 1 because the curve already meets those points; the clamp keeps the
// others on the curve.
void reparameterize(const Point *q, size_t m, std::vector<double> &u, const Point v[4])
{
    for (size_t i = 0; i < m; ++i) {
        const Point d = bezierAt(v, u[i]) - q[i];
        const Point d1 = bezierD1(v, u[i]), d2 = bezierD2(v, u[i]);
        const double den = dot(d1, d1) + dot(d, d2);
        if (std::fabs(den) > kTiny)
            u[i] = std::clamp(u[i] - dot(d, d1) / den, 0.0, 1.0);
    }
}

// Both tangents point into the piece: t0 along the travel, t1 against it. Recursion ends because
// each half has at least two points and fewer than m, and two points always give a straight
// spline.
void fitRange(const Point *q, size_t m, Point t0, Point t1, const FitOptions &opts,
              std::vector<Spline> &out)
{
    if (m < 2)
        return;
    const double chord = length(q[m - 1] - q[0]);
    size_t farthest = m / 2;
    const double deviation = farthestFromChord(q, m, &farthest);
    // The chord must have length here: a closed loop has none, and small loops within the
    // threshold would otherwise shrink to a dot.
    if (m == 2 || (chord > kTiny && deviation <= opts.lineThreshold)) {
        out.push_back(straightSpline(q[0], q[m - 1], chord > kTiny ? deviation / chord : 0.0));
        return;
    }

    size_t split = farthest;
    if (chord > kTiny) {
        std::vector<double> u = chordParameters(q, m);
        Spline s;
        generateBezier(q, m, u, t0, t1, s.v);
        double error = maxFitError(q, m, u, s.v, &split);
        // Refining pays only for a near miss. With errorThreshold 2, an error of 5 gets up to four
        // rounds, while an error of 9 goes straight to the split. Each round also updates split to
        // the current worst point.
        for (int round = 0; round < 4 && error > opts.errorThreshold &&
                            error <= 4.0 * opts.errorThreshold;
             ++round) {
            reparameterize(q, m, u, s.v);
            generateBezier(q, m, u, t0, t1, s.v);
            error = maxFitError(q, m, u, s.v, &split);
        }
        if (error <= opts.errorThreshold) {
            // Linearity comes from the points' deviation, not the curve's. A deviation of 1.5 over
            // a chord of 200 gives 0.0075, which a lineReversionThreshold of 0.01 turns into a
            // straight spline.
            s.linearity = deviation / chord;
            if (s.linearity < opts.lineReversionThreshold)
                s = straightSpline(q[0], q[m - 1], s.linearity);
            out.push_back(s);
            return;
        }
    }
    // A closed piece (no chord) or a poor fit: split at the worst point,
    // where both halves share the tangent so the join stays smooth.
    split = std::clamp<size_t>(split, 1, m - 2);
    // Point split belongs to both halves, so they meet exactly. The first half takes the tangent
    // negated because end tangents point backwards.
    const Point tc = centreTangent(q, m, split, opts.tangentSurround);
    fitRange(q, split + 1, t0, tc * -1.0, opts, out);
    fitRange(q + split, m - split, tc, t1, opts, out);
}

// (1, 2, 1) / 4 passes; the ends stay where they are.
void filterOpen(std::vector<Point> &q, unsigned iterations)
{
    if (q.size() < 3)
        return;
    std::vector<Point> tmp(q.size());
    for (unsigned it = 0; it < iterations; ++it) {
        tmp.front() = q.front();
        tmp.back() = q.back();
        // Reads q and writes tmp so that each average uses values from before the pass. Heights 0,
        // 4, 0 give 2 in the middle.
        for (size_t i = 1; i + 1 < q.size(); ++i)
            tmp[i] = (q[i - 1] + q[i] * 2.0 + q[i + 1]) * 0.25;
        q.swap(tmp);
    }
}

// Indices wrap round, so no point is held fixed. The points must not repeat the first one at the
// end, or it would count twice.
void filterClosed(std::vector<Point> &q, unsigned iterations)
{
    const size_t n = q.size();
    if (n < 3)
        return;
    std::vector<Point> tmp(n);
    for (unsigned it = 0; it < iterations; ++it) {
        for (size_t i = 0; i < n; ++i)
            tmp[i] = (q[(i + n - 1) % n] + q[i] * 2.0 + q[(i + 1) % n]) * 0.25;
        q.swap(tmp);
    }
}

void fitPiece(std::vector<Point> q, const FitOptions &opts, std::vector<Spline> &out)
{
    filterOpen(q, opts.filterIterations);
    const size_t m = q.size();
    fitRange(q.data(), m, startTangent(q.data(), m, opts.tangentSurround),
             endTangent(q.data(), m, opts.tangentSurround), opts, out);
}

bool withinChord(const std::vector<Point> &points, size_t from, size_t to, double tolerance)
{
    for (size_t i = from + 1; i < to; ++i)
        if (distanceToChord(points[i], points[from], points[to]) > tolerance)
            return false;
    return true;
}

}  // namespace

// 180 means straight on and smaller values mean a sharper turn. Ends of an open line, and points
// whose neighbour at that distance coincides with them, keep 180 and so never look sharp.
std::vector<double> pointAngles(const std::vector<Point> &points, bool closed, unsigned surround)
{
    const size_t n = points.size();
    const size_t s = std::max(1u, surround);
    std::vector<double> angles(n, 180.0);
    for (size_t i = 0; i < n; ++i) {
        Point before, after;
        if (closed) {
            if (n < 3)
                break;
            // Reducing s modulo n first keeps the unsigned subtraction from wrapping below zero
            // when surround exceeds the number of points.
            before = points[(i + n - s % n) % n];
            after = points[(i + s) % n];
        } else {
            if (i == 0 || i + 1 == n)
                continue;
            // Near an end of an open line the reach shortens to the end point, so corners there
            // are still measured, but over a shorter arm.
            before = points[i >= s ? i - s : 0];
            after = points[std::min(i + s, n - 1)];
        }
        const Point a = before - points[i], b = after - points[i];
        const double la = length(a), lb = length(b);
        if (la <= kTiny || lb <= kTiny)
            continue;
        const double c = std::clamp(dot(a, b) / (la * lb), -1.0, 1.0);
        angles[i] = std::acos(c) * 180.0 / M_PI;
    }
    return angles;
}

std::vector<size_t> findCorners(const std::vector<Point> &points, bool closed,
                                const FitOptions &opts)
{
    const size_t n = points.size();
    const size_t s = std::max(1u, opts.cornerSurround);
    const std::vector<double> angle = pointAngles(points, closed, opts.cornerSurround);
    std::vector<size_t> corners;
    for (size_t i = 0; i < n; ++i) {
        if (!closed && (i == 0 || i + 1 == n))
            continue;
        const double a = angle[i];
        // Below this limit a point is a corner whatever its neighbours' angles, so several points
        // in a row may qualify around one sharp turn.
        bool corner = a < opts.cornerAlwaysThreshold;
        if (!corner && a < opts.cornerThreshold) {
            // Only the sharpest point of its neighbourhood; a plateau of
            // equal angles has none.
            corner = true;
            for (size_t k = 1; k <= s && corner; ++k) {
                size_t lo, hi;
                if (closed) {
                    // Stops before the two sides meet on the far side of a short loop. With n = 8
                    // and s = 4, only distances 1 to 3 are compared.
                    if (2 * k >= n)
                        break;
                    lo = (i + n - k) % n;
                    hi = (i + k) % n;
                } else {
                    lo = i >= k ? i - k : 0;
                    hi = std::min(i + k, n - 1);
                }
                if (angle[lo] <= a && lo != i)
                    corner = false;
                if (angle[hi] <= a && hi != i)
                    corner = false;
            }
        }
        if (corner)
            corners.push_back(i);
    }

    if (opts.removeAdjacentCorners && corners.size() > 1) {
        std::vector<size_t> kept;
        for (size_t k = 0; k < corners.size(); ++k) {
            const size_t i = corners[k];
            // Neighbours come from the full corner list, including ones already dropped. Corners
            // at 5, 6, 7 with angles 30, 40, 50 therefore leave only 5. The wrapped neighbour
            // counts as adjacent only on a closed line.
            const size_t prev = corners[(k + corners.size() - 1) % corners.size()];
            const size_t next = corners[(k + 1) % corners.size()];
            const bool prevAdjacent = (i == prev + 1) || (closed && prev == n - 1 && i == 0);
            const bool nextAdjacent = (next == i + 1) || (closed && i == n - 1 && next == 0);
            // The blunter of two neighbours goes; ties keep the earlier.
            if (prevAdjacent && angle[prev] <= angle[i] && prev != i)
                continue;
            if (nextAdjacent && angle[next] < angle[i] && next != i)
                continue;
            kept.push_back(i);
        }
        corners.swap(kept);
    }
    return corners;
}

// A closed line must come without its first point repeated. Fewer than two points give no splines.
std::vector<Spline> fitLine(const std::vector<Point> &points, bool closed, const FitOptions &opts)
{
    std::vector<Spline> out;
    const size_t n = points.size();
    if (n < 2)
        return out;
    const std::vector<size_t> corners = findCorners(points, closed, opts);

    if (closed && corners.empty()) {
        std::vector<Point> q = points;
        filterClosed(q, opts.filterIterations);
        // Tangent at the start from both sides, so the loop closes smoothly.
        Point sum{0.0, 0.0};
        for (size_t k = 1; k <= std::max(1u, opts.tangentSurround); ++k)
            sum = sum + (q[k % n] - q[(n - k % n) % n]);
        const Point t = normalized(sum);
        // Repeating the start gives a range with zero chord, so fitRange splits at the point
        // farthest from the start. Using t and its negative at the two ends makes the loop pass
        // through its start without a kink.
        q.push_back(q.front());
        fitRange(q.data(), q.size(), t, t * -1.0, opts, out);
        return out;
    }

    // Piece boundaries as indices into the line; a closed line starts at
    // its first corner and wraps round to it.
    std::vector<Point> line = points;
    std::vector<size_t> cuts;
    if (closed) {
        // After the rotation the first corner is index 0 and its repeated copy is index n. With n
        // = 10 and corners 3 and 7, the cuts become 0, 4, 10; a single corner gives one piece from
        // 0 to n.
        std::rotate(line.begin(), line.begin() + ptrdiff_t(corners.front()), line.end());
        for (size_t c : corners)
            cuts.push_back(c - corners.front());
        line.push_back(line.front());
        cuts.push_back(n);
    } else {
        cuts.push_back(0);
        cuts.insert(cuts.end(), corners.begin(), corners.end());
        cuts.push_back(n - 1);
    }

    struct Piece {
        size_t from, to;
        std::vector<Spline> splines;
    };
    std::vector<Piece> pieces;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        Piece piece{cuts[k], cuts[k + 1], {}};
        // The + 1 includes the closing corner, so neighbouring pieces share that point. The piece
        // is a copy and smoothing leaves its ends in place, so the splines join exactly and line
        // keeps its raw points.
        fitPiece(std::vector<Point>(line.begin() + ptrdiff_t(piece.from),
                                    line.begin() + ptrdiff_t(piece.to) + 1),
                 opts, piece.splines);
        // A corner between two straight pieces that one chord covers is no
        // corner: merge them.
        if (!pieces.empty()) {
            // The test covers the raw points from the start of the last piece, not only the new
            // one. A run of merges is thus always measured against one chord, and small bends
            // cannot add up unnoticed.
            Piece &last = pieces.back();
            if (last.splines.size() == 1 && last.splines[0].straight &&
                piece.splines.size() == 1 && piece.splines[0].straight &&
                withinChord(line, last.from, piece.to, opts.lineThreshold)) {
                const double chord = length(line[piece.to] - line[last.from]);
                size_t at = 0;
                const double dev = farthestFromChord(line.data() + last.from,
                                                     piece.to - last.from + 1, &at);
                last.splines[0] = straightSpline(line[last.from], line[piece.to],
                                                 chord > kTiny ? dev / chord : 0.0);
                // Extending the stored piece lets the next one be tested against the whole merged
                // stretch.
                last.to = piece.to;
                continue;
            }
        }
        pieces.push_back(std::move(piece));
    }
    for (Piece &piece : pieces)
        out.insert(out.end(), piece.splines.begin(), piece.splines.end());
    return out;
}

}  // namespace centerline

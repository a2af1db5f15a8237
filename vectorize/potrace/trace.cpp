// SPDX-License-Identifier: GPL-3.0-or-later
// trace: optimal polygon, corner rule and curve optimisation of each path.
#include "vectorize/potrace/trace.h"

#include "vectorize/potrace/potracelib.h"
#include "records/Workers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace qm {

namespace {

// Fits one closed curve of corners and Bezier segments to the outline of each path. fit_path runs
// the stages in a fixed order: prefix sums, longest straight subpaths, optimal polygon, vertex
// adjustment, smoothing and, if asked for, merging of curve segments. The stages communicate
// through the path's privpath record, so each needs the fields filled by those before it, while
// scratch tables live within a single stage. A stage that runs out of memory returns non-zero,
// which ends the path. process_path hands the paths out to threads and turns the outcome into 0, 1
// for failure or 2 for cancelled.
const double COS179 = -0.999847695156;  // cos(179 degrees)
// The starting value of the step count in pivot, kept when neither constraint limits it. The sum
// with k1 is reduced modulo n, so it never serves as an index directly.
const int64_t UNBOUNDED = 10000000;  // no bound from a constraint

// ---------------------------------------------------------------------------
// Arithmetic helpers

inline int32_t mod(int32_t a, int32_t n)
{
    // Plain % keeps the sign of a, so negative values are mirrored first: mod(-1, 5) is 4 and
    // mod(-6, 5) is 4 - 5 % 5 = 4. Values already in range skip the division.
    return a >= n ? a % n : a >= 0 ? a : n - 1 - (-1 - a) % n;
}

inline int64_t floordiv(int64_t a, int64_t b)
{
    // Rounds towards minus infinity where / rounds towards zero: floordiv(-7, 2) is -1 - 6 / 2 =
    // -4. It needs b > 0, which pivot ensures by testing the sign of each divisor.
    return a >= 0 ? a / b : -1 - (-1 - a) / b;
}

template <typename T>
inline int32_t sign(T v)
{
    // A NaN fails both comparisons and gives 0, the same as zero.
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

inline int64_t cross(potrace_ipoint p, potrace_ipoint q)
{
    // Widening before the multiplication keeps products of large coordinates from overflowing 32
    // bits.
    return (int64_t)p.x * q.y - (int64_t)p.y * q.x;
}

// b in the cyclic interval [a, c).
inline bool cyclic(int32_t a, int32_t b, int32_t c)
{
    // With a > c the interval wraps: cyclic(7, 1, 3) holds because 1 < 3. With a == c it is empty.
    return a <= c ? a <= b && b < c : a <= b || b < c;
}

// Direction code of a unit step: (-1,0) 0, (0,-1) 1, (0,1) 2, (1,0) 3.
inline int32_t direction(int32_t dx, int32_t dy)
{
    return (3 + 3 * dx + dy) / 2;
}

inline potrace_dpoint interval(double lambda, potrace_dpoint a, potrace_dpoint b)
{
    // lambda is not clamped: 0 gives a, 1 gives b, and values beyond extrapolate along the line.
    return {a.x + lambda * (b.x - a.x), a.y + lambda * (b.y - a.y)};
}

inline double dpara(potrace_dpoint p0, potrace_dpoint p1, potrace_dpoint p2)
{
    // Twice the signed area of the triangle p0, p1, p2. Its sign tells the side on which p2 lies,
    // and dividing by the length of p0 p1 gives the signed distance of p2 from that line.
    return (p1.x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (p1.y - p0.y);
}

inline double cprod(potrace_dpoint p0, potrace_dpoint p1, potrace_dpoint p2, potrace_dpoint p3)
{
    // Cross product of the vectors p0 p1 and p2 p3: zero when they are parallel.
    return (p1.x - p0.x) * (p3.y - p2.y) - (p3.x - p2.x) * (p1.y - p0.y);
}

inline double iprod(potrace_dpoint p0, potrace_dpoint p1, potrace_dpoint p2)
{
    // Dot product of p0 p1 and p0 p2: negative when p2 projects behind p0, which edge_penalty uses
    // to keep a touching point within its edge.
    return (p1.x - p0.x) * (p2.x - p0.x) + (p1.y - p0.y) * (p2.y - p0.y);
}

inline double iprod1(potrace_dpoint p0, potrace_dpoint p1, potrace_dpoint p2, potrace_dpoint p3)
{
    return (p1.x - p0.x) * (p3.x - p2.x) + (p1.y - p0.y) * (p3.y - p2.y);
}

inline double dist(potrace_dpoint a, potrace_dpoint b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
}

inline potrace_dpoint bezier(double t, potrace_dpoint p0, potrace_dpoint p1, potrace_dpoint p2,
                             potrace_dpoint p3)
{
    const double s = 1 - t;
    return {s * s * s * p0.x + 3 * (s * s * t) * p1.x + 3 * (t * t * s) * p2.x + t * t * t * p3.x,
            s * s * s * p0.y + 3 * (s * s * t) * p1.y + 3 * (t * t * s) * p2.y + t * t * t * p3.y};
}

// A table the stage fills completely before reading it.
template <typename T>
T *alloc_table(size_t count)
{
    return (T *)potrace_malloc(count, sizeof(T));
}

// ---------------------------------------------------------------------------
// Polygon penalty and line fit over the prefix sums

// Penalty of the segment from point i to point j (0 <= i < j <= n; j >= n
// wraps round the path).
double penalty3(const privpath *pp, int32_t i, int32_t j)
{
    const int32_t n = pp->len;
    const potrace_ipoint *pt = pp->points;
    const potrace_sums *sums = pp->sums;
    double x, y, x2, xy, y2, k;
    // The range crosses the path's end, so the total of the whole path is added back. With n = 8,
    // i = 6 and j = 8, j becomes 0 and k = 0 + 1 - 6 + 8 = 3: points 6, 7 and 0.
    if (j >= n) {
        j -= n;
        x = sums[j + 1].x - sums[i].x + sums[n].x;
        y = sums[j + 1].y - sums[i].y + sums[n].y;
        x2 = sums[j + 1].x2 - sums[i].x2 + sums[n].x2;
        xy = sums[j + 1].xy - sums[i].xy + sums[n].xy;
        y2 = sums[j + 1].y2 - sums[i].y2 + sums[n].y2;
        k = j + 1 - i + n;
    } else {
        x = sums[j + 1].x - sums[i].x;
        y = sums[j + 1].y - sums[i].y;
        x2 = sums[j + 1].x2 - sums[i].x2;
        xy = sums[j + 1].xy - sums[i].xy;
        y2 = sums[j + 1].y2 - sums[i].y2;
        k = j + 1 - i;
    }
    // The midpoint of the segment, taken relative to point 0 because the sums are too.
    const double px = (pt[i].x + pt[j].x) / 2.0 - pt[0].x;
    const double py = (pt[i].y + pt[j].y) / 2.0 - pt[0].y;
    // (ex, ey) is the segment turned by a right angle, so it is as long as the segment.
    const double ey = pt[j].x - pt[i].x;
    const double ex = -(pt[j].y - pt[i].y);
    // a, b and c are the mean squared and mixed offsets of the points from the midpoint. Combined
    // with (ex, ey), they make the result the segment's length times the root mean square distance
    // of the points from its line.
    const double a = (x2 - 2 * x * px) / k + px * px;
    const double b = (xy - x * py - y * px) / k + px * py;
    const double c = (y2 - 2 * y * py) / k + py * py;
    return std::sqrt(ex * ex * a + 2 * ex * ey * b + ey * ey * c);
}

// Least-squares line through points i .. j (cyclic): its centre and unit
// direction, (0, 0) when the points do not define one.
void pointslope(const privpath *pp, int32_t i, int32_t j, potrace_dpoint *ctr, potrace_dpoint *dir)
{
    const int32_t n = pp->len;
    const potrace_sums *sums = pp->sums;
    // r counts the whole turns taken out of j and i. With n = 10, i = 8 and j = 12, j becomes 2
    // and r 1, so k = 2 + 1 - 8 + 10 = 5: points 8, 9, 0, 1 and 2.
    int32_t r = 0;
    while (j >= n) j -= n, ++r;
    while (i >= n) i -= n, --r;
    while (j < 0) j += n, --r;
    while (i < 0) i += n, ++r;

    const double x = sums[j + 1].x - sums[i].x + r * sums[n].x;
    const double y = sums[j + 1].y - sums[i].y + r * sums[n].y;
    const double x2 = sums[j + 1].x2 - sums[i].x2 + r * sums[n].x2;
    const double xy = sums[j + 1].xy - sums[i].xy + r * sums[n].xy;
    const double y2 = sums[j + 1].y2 - sums[i].y2 + r * sums[n].y2;
    const double k = j + 1 - i + (double)r * n;

    // The centre is relative to (x0, y0), as the sums are; adjust_vertices adds the origin back at
    // its end.
    ctr->x = x / k;
    ctr->y = y / k;
    // a, b and c form the covariance matrix of the points; the line runs along the eigenvector of
    // its larger eigenvalue.
    double a = (x2 - x * x / k) / k;
    const double b = (xy - x * y / k) / k;
    double c = (y2 - y * y / k) / k;
    const double lambda2 = (a + c + std::sqrt((a - c) * (a - c) + 4 * b * b)) / 2;  // larger eigenvalue
    a -= lambda2;
    c -= lambda2;
    double l;
    // With the eigenvalue subtracted, both rows (a, b) and (b, c) are perpendicular to the wanted
    // direction. The row with the larger diagonal entry is turned by a right angle, which avoids
    // dividing by a tiny length.
    if (std::fabs(a) >= std::fabs(c)) {
        l = std::sqrt(a * a + b * b);
        if (l != 0) {
            dir->x = -b / l;
            dir->y = a / l;
        }
    } else {
        l = std::sqrt(c * c + b * b);
        if (l != 0) {
            dir->x = -c / l;
            dir->y = b / l;
        }
    }
    // Both rows vanish when the points spread equally in all directions. adjust_vertices then
    // gives the segment a form of zeros.
    if (l == 0)
        dir->x = dir->y = 0;
}

// The squared distance from a line as a symmetric matrix. Adding two of them gives the sum of the
// squared distances from both lines.
typedef double quadform_t[3][3];

// (x, y, 1) Q (x, y, 1)^T.
double quadform(const quadform_t Q, potrace_dpoint w)
{
    const double v[3] = {w.x, w.y, 1};
    double sum = 0.0;
    for (int l = 0; l < 3; ++l)
        for (int k = 0; k < 3; ++k)
            sum += v[l] * Q[l][k] * v[k];
    return sum;
}

// ---------------------------------------------------------------------------
// Straight subpaths

// Constraint update for the point cur (relative to the subpath's start):
// e0 and e1 bound the directions every further corner must stay between.
void tighten_constraints(potrace_ipoint cur, potrace_ipoint *e0, potrace_ipoint *e1)
{
    // Each off is cur moved one unit diagonally, to one side for e0 and to the other for e1. For
    // cur = (3, 0) they are (2, -1) and (2, 1), so from then on a corner (x, y) must keep |y| <= x
    // / 2.
    potrace_ipoint off;
    off.x = cur.x + ((cur.y >= 0 && (cur.y > 0 || cur.x < 0)) ? 1 : -1);
    off.y = cur.y + ((cur.x <= 0 && (cur.x < 0 || cur.y < 0)) ? 1 : -1);
    // The new bound replaces the old one only if it is at least as tight. The zero vector pivot
    // starts with gives a cross product of 0, so the first bound is accepted.
    if (cross(*e0, off) >= 0)
        *e0 = off;
    off.x = cur.x + ((cur.y <= 0 && (cur.y < 0 || cur.x < 0)) ? 1 : -1);
    off.y = cur.y + ((cur.x >= 0 && (cur.x > 0 || cur.y < 0)) ? 1 : -1);
    if (cross(*e1, off) <= 0)
        *e1 = off;
}

// The last point reachable in a straight line from point i (its pivot).
int32_t pivot(const potrace_ipoint *pt, const int32_t *nc, int32_t n, int32_t i)
{
    // Directions met so far. Only whether a count is zero matters, so it does no harm that the
    // first run is counted twice.
    int32_t ct[4] = {0, 0, 0, 0};
    const int32_t i1 = mod(i + 1, n);
    ++ct[direction(pt[i1].x - pt[i].x, pt[i1].y - pt[i].y)];

    potrace_ipoint e0 = {0, 0}, e1 = {0, 0};
    // k1 is the last corner known to fit and k the one being tested; nc jumps from corner to
    // corner, so the points between are not visited.
    int32_t k = nc[i], k1 = i;
    for (;;) {
        ++ct[direction(sign(pt[k].x - pt[k1].x), sign(pt[k].y - pt[k1].y))];
        if (ct[0] && ct[1] && ct[2] && ct[3])
            return k1;  // all four directions: no longer straight
        const potrace_ipoint cur = {pt[k].x - pt[i].x, pt[k].y - pt[i].y};
        // The corner k lies outside the wedge between e0 and e1, so the limit is somewhere on the
        // edge from k1 to k.
        if (cross(e0, cur) < 0 || cross(e1, cur) > 0)
            break;
        // A corner within one unit of the start in both axes narrows nothing.
        if (!(std::abs(cur.x) <= 1 && std::abs(cur.y) <= 1))
            tighten_constraints(cur, &e0, &e1);
        k1 = k;
        k = nc[k1];
        // Stops once the next corner has gone round the path past i.
        if (!cyclic(k, i, k1))
            break;
    }

    // Constraint violated between k1 and k: how far along that edge it holds.
    const potrace_ipoint dk = {sign(pt[k].x - pt[k1].x), sign(pt[k].y - pt[k1].y)};
    // Seeks the largest j for which k1 moved j steps along dk still satisfies ga + j * gb >= 0 and
    // gc + j * gd <= 0. With e1 = (2, 1), cur = (3, 0) and dk = (0, 1), gc is -3 and gd is 2, so j
    // = floor(3 / 2) = 1: (3, 1) fits and (3, 2) does not.
    const potrace_ipoint cur = {pt[k1].x - pt[i].x, pt[k1].y - pt[i].y};
    const int64_t ga = cross(e0, cur), gb = cross(e0, dk);
    const int64_t gc = cross(e1, cur), gd = cross(e1, dk);
    int64_t j = UNBOUNDED;
    if (gb < 0)
        j = floordiv(ga, -gb);
    if (gd > 0)
        j = std::min(j, floordiv(-gc, gd));
    return (int32_t)(((k1 + j) % n + n) % n);
}

// ---------------------------------------------------------------------------
// Optimal polygon tables

struct polygon_tables {
    // pen[i] is the least total penalty of a chain of segments from point 0 to point i, and
    // prev[i] the point before i on that chain. Index n stands for point 0 reached again after a
    // full turn.
    double *pen = nullptr;    // pen[n + 1]
    int32_t *prev = nullptr;  // prev[n + 1]
    // clip0[i] is the farthest end allowed for a segment starting at i; clip1[j] is the earliest
    // start from which a segment may reach j.
    int32_t *clip0 = nullptr; // clip0[n]
    int32_t *clip1 = nullptr; // clip1[n + 1]
    // seg0[j] and seg1[j] are the last and the first point at which the j-th segment may end.
    int32_t *seg0 = nullptr;  // seg0[n + 1]
    int32_t *seg1 = nullptr;  // seg1[n + 1]
};

void free_tables(polygon_tables *t)
{
    potrace_free(t->pen);
    potrace_free(t->prev);
    potrace_free(t->clip0);
    potrace_free(t->clip1);
    potrace_free(t->seg0);
    potrace_free(t->seg1);
}

// clip0, clip1, seg0 and seg1 of the search; returns m, the segment count.
int32_t polygon_bounds(const privpath *pp, polygon_tables *t)
{
    const int32_t n = pp->len;
    for (int32_t i = 0; i < n; ++i) {
        // Takes the reach of the previous point and steps back by one, so a segment stops short of
        // what the straight subpath allows.
        int32_t c = mod(pp->longest[mod(i - 1, n)] - 1, n);
        // Makes each segment advance by at least one point; otherwise the jumps below would never
        // end.
        if (c == i)
            c = mod(i + 1, n);
        // A reach that wraps is cut off at n, because the polygon is searched as a chain from
        // point 0 back to itself. With n = 10 and longest[7] = 2, c is 1 for i = 8, so clip0[8] =
        // 10.
        t->clip0[i] = c < i ? n : c;
    }
    t->clip1[0] = 0;
    // Inverts clip0: j moves on only once some i reaches it, so clip1[j] holds the first such i.
    for (int32_t i = 0, j = 1; i < n; ++i)
        while (j <= t->clip0[i])
            t->clip1[j++] = i;

    // Jumps as far as clip0 allows from 0 until it lands on n; the number of jumps is m.
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++m) {
        t->seg0[m] = i;
        i = t->clip0[i];
    }
    t->seg0[m] = n;

    // The same walk backwards from n, taking the earliest start each time, gives the lower ends of
    // the ranges.
    for (int32_t i = n, j = m; j > 0; --j) {
        t->seg1[j] = i;
        i = t->clip1[i];
    }
    t->seg1[0] = 0;
    return m;
}

// ---------------------------------------------------------------------------
// Vertex adjustment

// The vertex nearest both adjacent lines, within the unit square around s.
potrace_dpoint best_vertex(quadform_t Q, potrace_dpoint s)
{
    potrace_dpoint w;
    for (;;) {
        // Setting the gradient of the form to zero gives two linear equations, solved here by
        // Cramer's rule.
        const double det = Q[0][0] * Q[1][1] - Q[0][1] * Q[1][0];
        if (det != 0.0) {
            w.x = (-Q[0][2] * Q[1][1] + Q[1][2] * Q[0][1]) / det;
            w.y = (Q[0][2] * Q[1][0] - Q[1][2] * Q[0][0]) / det;
            break;
        }
        // Parallel lines: pin the vertex with an orthogonal axis through s.
        double g[3];
        // g is perpendicular to the common normal of the parallel lines, so adding its squared
        // distance removes the free direction. A form of zeros takes two passes: the first fixes
        // x, the second y, and the vertex ends up at s. Q is changed in place, so the caller must
        // pass a copy it can spare.
        if (Q[0][0] > Q[1][1]) {
            g[0] = -Q[0][1];
            g[1] = Q[0][0];
        } else if (Q[1][1] != 0.0) {
            g[0] = -Q[1][1];
            g[1] = Q[1][0];
        } else {
            g[0] = 1;
            g[1] = 0;
        }
        const double d = g[0] * g[0] + g[1] * g[1];
        g[2] = -g[1] * s.y - g[0] * s.x;
        for (int l = 0; l < 3; ++l)
            for (int k = 0; k < 3; ++k)
                Q[l][k] += g[l] * g[k] / d;
    }
    if (std::fabs(w.x - s.x) <= 0.5 && std::fabs(w.y - s.y) <= 0.5)
        return w;

    // Outside the square: the best point on its border.
    double min = quadform(Q, s);
    // s itself is the first candidate, so a border point is taken only when it is strictly better.
    potrace_dpoint best = s;
    if (Q[0][0] != 0.0) {
        // On the two horizontal borders y is fixed and the best x follows from the zero of the x
        // derivative. It counts only if it lies on the border; the next loop does the same for the
        // vertical ones.
        for (int z = 0; z < 2; ++z) {
            w.y = s.y - 0.5 + z;
            w.x = -(Q[0][1] * w.y + Q[0][2]) / Q[0][0];
            const double cand = quadform(Q, w);
            if (std::fabs(w.x - s.x) <= 0.5 && cand < min) {
                min = cand;
                best = w;
            }
        }
    }
    if (Q[1][1] != 0.0) {
        for (int z = 0; z < 2; ++z) {
            w.x = s.x - 0.5 + z;
            w.y = -(Q[1][0] * w.x + Q[1][2]) / Q[1][1];
            const double cand = quadform(Q, w);
            if (std::fabs(w.y - s.y) <= 0.5 && cand < min) {
                min = cand;
                best = w;
            }
        }
    }
    // The corners cover the borders whose own minimum lies beyond their ends or could not be
    // computed.
    for (int l = 0; l < 2; ++l) {
        for (int k = 0; k < 2; ++k) {
            w.x = s.x - 0.5 + l;
            w.y = s.y - 0.5 + k;
            const double cand = quadform(Q, w);
            if (cand < min) {
                min = cand;
                best = w;
            }
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// Curve optimisation

// One candidate: segments i + 1 .. j merged into one Bezier.
struct opti_candidate {
    double pen;              // penalty
    potrace_dpoint ctrl[2];  // control points
    double t, s;             // where the curve touches the polygon edges
    double alpha;            // curviness
};

struct opti_tables {
    // Node j stands for the junction after j segments; nodes 0 and m are the same junction, at the
    // start and the end of the loop.
    int32_t *pt = nullptr;           // pt[m + 1]: previous node of the best path
    double *pen = nullptr;           // pen[m + 1]
    int32_t *len = nullptr;          // len[m + 1]: segments on the best path
    // opt[j] is written only when a merged run ends at j, that is, when pt[j] differs from j - 1.
    opti_candidate *opt = nullptr;   // opt[m + 1]
    int32_t *convc = nullptr;        // convc[m]: convexity of each curve vertex
    double *areac = nullptr;         // areac[m + 1]: cumulative area
};

void free_tables(opti_tables *t)
{
    potrace_free(t->pt);
    potrace_free(t->pen);
    potrace_free(t->len);
    potrace_free(t->opt);
    potrace_free(t->convc);
    potrace_free(t->areac);
}

// Whether segments i + 1 .. j turn the same way, by less than 179 degrees
// from the direction of edge i, i + 1 altogether.
bool convex_run(const privcurve *curve, const int32_t *convc, int32_t i, int32_t j, int32_t conv)
{
    const int32_t m = curve->n;
    const potrace_dpoint *v = curve->vertex;
    const int32_t i1 = mod(i + 1, m);
    const double d = dist(v[i], v[i1]);
    for (int32_t k = i1; k != j;) {
        const int32_t k1 = mod(k + 1, m), k2 = mod(k + 2, m);
        // A corner has convexity 0, which never equals conv, so no run contains one.
        if (convc[k1] != conv)
            return false;
        if (sign(cprod(v[i], v[i1], v[k1], v[k2])) != conv)
            return false;
        // Multiplying by both lengths instead of dividing keeps a zero-length edge from causing a
        // division by zero.
        if (iprod1(v[i], v[i1], v[k1], v[k2]) < d * dist(v[k1], v[k2]) * COS179)
            return false;
        k = k1;
    }
    return true;
}

// Adds the squared distances of the candidate curve from the polygon edges
// it replaces; false when it strays beyond the tolerance.
bool edge_penalty(const privcurve *curve, int32_t i, int32_t j, const potrace_dpoint bz[4],
                  double tolerance, double *pen)
{
    const int32_t m = curve->n;
    const potrace_dpoint *v = curve->vertex;
    for (int32_t k = mod(i + 1, m); k != j;) {
        const int32_t k1 = mod(k + 1, m);
        // The parameter at which the curve runs parallel to the edge. tangent returns -1 for none
        // and otherwise a value in [0, 1], hence the loose test against -0.5.
        const double u = tangent(bz[0], bz[1], bz[2], bz[3], v[k], v[k1]);
        if (u < -0.5)
            return false;
        const potrace_dpoint p = bezier(u, bz[0], bz[1], bz[2], bz[3]);
        const double e = dist(v[k], v[k1]);
        if (e == 0.0)
            return false;
        const double d1 = dpara(v[k], v[k1], p) / e;
        if (std::fabs(d1) > tolerance)
            return false;
        // The touching point must project between the two ends of the edge, not merely lie near
        // the line through them.
        if (iprod(v[k], v[k1], p) < 0 || iprod(v[k1], v[k], p) < 0)
            return false;
        *pen += d1 * d1;
        k = k1;
    }
    return true;
}

// Adds how far the candidate falls short of the corners of the segments it
// replaces; false when by more than the tolerance.
bool corner_penalty(const privcurve *curve, int32_t i, int32_t j, const potrace_dpoint bz[4],
                    double tolerance, double *pen)
{
    const int32_t m = curve->n;
    for (int32_t k = i; k != j;) {
        const int32_t k1 = mod(k + 1, m);
        // a and b are the end points of two neighbouring segments; the chord between them spans
        // the original curve at vertex k1.
        const potrace_dpoint a = curve->ctrl[k][2], b = curve->ctrl[k1][2];
        const double u = tangent(bz[0], bz[1], bz[2], bz[3], a, b);
        if (u < -0.5)
            return false;
        const potrace_dpoint p = bezier(u, bz[0], bz[1], bz[2], bz[3]);
        const double e = dist(a, b);
        if (e == 0.0)
            return false;
        double d1 = dpara(a, b, p) / e;
        // A symmetric Bezier whose control points lie a share alpha of the way to the vertex rises
        // to 0.75 * alpha of the vertex's height above the chord. d2 is that height for the
        // original segment.
        double d2 = dpara(a, b, curve->vertex[k1]) / e * 0.75 * curve->alpha[k1];
        // Flips both signs so that positive means the vertex's side. The test is then one-sided:
        // falling short costs, bulging out further costs nothing here.
        if (d2 < 0) {
            d1 = -d1;
            d2 = -d2;
        }
        if (d1 < d2 - tolerance)
            return false;
        if (d1 < d2)
            *pen += (d1 - d2) * (d1 - d2);
        k = k1;
    }
    return true;
}

// The candidate joining segments i + 1 .. j (j taken mod m); false when the
// run cannot be one Bezier segment.
bool opti_penalty(const privcurve *curve, int32_t i, int32_t j, const opti_tables *t,
                  double tolerance, opti_candidate *res)
{
    const int32_t m = curve->n;
    // Arises for i = 0 and j = m, because j comes in reduced modulo m.
    if (i == j)
        return false;  // a full loop is never one segment
    const int32_t conv = t->convc[mod(i + 1, m)];
    if (conv == 0)
        return false;
    if (!convex_run(curve, t->convc, i, j, conv))
        return false;

    // The frame of the run: its start, its first and last vertex and its end. The two inner points
    // are replaced by the real control points once alpha is known.
    potrace_dpoint bz[4] = {curve->ctrl[i][2], curve->vertex[mod(i + 1, m)], curve->vertex[j],
                            curve->ctrl[j][2]};

    // The area between the original curve and the chord from start to end: the difference of the
    // cumulative areas less the triangle that the chord forms with vertex 0.
    double area = t->areac[j] - t->areac[i];
    area -= dpara(curve->vertex[0], curve->ctrl[i][2], curve->ctrl[j][2]) / 2;
    // j wraps to 0 when the run ends at node m. With m = 6 and i = 4 the difference is areac[0] -
    // areac[4], so the total areac[6] is added.
    if (i >= j)
        area += t->areac[m];

    // Doubled areas of triangles within the frame; A4 belongs to the triangle bz[1], bz[2], bz[3].
    const double A1 = dpara(bz[0], bz[1], bz[2]);
    const double A2 = dpara(bz[0], bz[1], bz[3]);
    const double A3 = dpara(bz[0], bz[2], bz[3]);
    const double A4 = A1 + A3 - A2;
    // Equal values mean that the outer edges are parallel and never meet. A3 - A4 equals A2 - A1,
    // so this one test guards both divisions below.
    if (A2 == A1)
        return false;
    // tt and ss place the crossing point of the two outer edges, measured from bz[0] towards bz[1]
    // and from bz[3] towards bz[2]. A is the area of the triangle it forms with the two ends.
    const double tt = A3 / (A3 - A4);
    const double ss = A2 / (A2 - A1);
    const double A = A2 * tt / 2.0;
    if (A == 0.0)
        return false;
    // A Bezier with this alpha covers 0.3 * alpha * (4 - alpha) of the triangle; solving for the
    // original area gives alpha. R = 0.9 gives 2 - sqrt(4 - 3) = 1. Above R = 1.2 the root is NaN,
    // tangent then returns -1 and the candidate is refused.
    const double R = area / A;
    const double alpha = 2 - std::sqrt(4 - R / 0.3);

    res->ctrl[0] = interval(tt * alpha, bz[0], bz[1]);
    res->ctrl[1] = interval(ss * alpha, bz[3], bz[2]);
    res->alpha = alpha;
    res->t = tt;
    res->s = ss;
    res->pen = 0.0;
    bz[1] = res->ctrl[0];
    bz[2] = res->ctrl[1];
    // Both checks add to the same penalty. On false, res is only partly meaningful and opti_search
    // drops it.
    return edge_penalty(curve, i, j, bz, tolerance, &res->pen) &&
           corner_penalty(curve, i, j, bz, tolerance, &res->pen);
}

// convc and areac of the smoothed curve.
void opti_prepare(const privcurve *curve, opti_tables *t)
{
    const int32_t m = curve->n;
    const potrace_dpoint *v = curve->vertex;
    for (int32_t i = 0; i < m; ++i) {
        t->convc[i] = curve->tag[i] == SEG_CURVE
                          ? sign(dpara(v[mod(i - 1, m)], v[i], v[mod(i + 1, m)]))
                          : 0;
    }
    // Cumulative area fanned out from vertex 0: each curve adds its own bulge and the triangle
    // under its chord. Corners add nothing, which does not matter because no merged run contains
    // one.
    double area = 0.0;
    t->areac[0] = 0.0;
    const potrace_dpoint p0 = v[0];
    for (int32_t i = 0; i < m; ++i) {
        const int32_t i1 = mod(i + 1, m);
        if (curve->tag[i1] == SEG_CURVE) {
            const double a = curve->alpha[i1];
            area += 0.3 * a * (4 - a) * dpara(curve->ctrl[i][2], v[i1], curve->ctrl[i1][2]) / 2;
            area += dpara(p0, curve->ctrl[i][2], curve->ctrl[i1][2]) / 2;
        }
        t->areac[i + 1] = area;
    }
}

// Shortest path over the merge candidates: fewest segments, then least penalty.
void opti_search(const privcurve *curve, opti_tables *t, double tolerance)
{
    const int32_t m = curve->n;
    t->pt[0] = -1;
    t->pen[0] = 0;
    t->len[0] = 0;
    opti_candidate cand;
    for (int32_t j = 1; j <= m; ++j) {
        // Keeping segment j as it is costs one segment and no penalty, so a path always exists.
        t->pt[j] = j - 1;
        t->pen[j] = t->pen[j - 1];
        t->len[j] = t->len[j - 1] + 1;
        // Tries ever longer runs ending at j and gives up at the first that fails, since the
        // remaining ones contain it.
        for (int32_t i = j - 2; i >= 0; --i) {
            if (!opti_penalty(curve, i, mod(j, m), t, tolerance, &cand))
                break;
            if (t->len[j] > t->len[i] + 1 ||
                (t->len[j] == t->len[i] + 1 && t->pen[j] > t->pen[i] + cand.pen)) {
                t->pt[j] = i;
                t->pen[j] = t->pen[i] + cand.pen;
                t->len[j] = t->len[i] + 1;
                t->opt[j] = cand;
            }
        }
    }
}

// Builds the optimised curve from the best path; s and t hold om doubles.
void opti_build(const privcurve *curve, const opti_tables *tab, privcurve *out, double *s,
                double *t)
{
    const int32_t m = curve->n, om = out->n;
    // Follows pt back from node m and so fills the new curve from its last segment to its first.
    int32_t j = m;
    for (int32_t i = om - 1; i >= 0; --i) {
        const int32_t jm = mod(j, m);
        if (tab->pt[j] == j - 1) {
            out->tag[i] = curve->tag[jm];
            out->ctrl[i][0] = curve->ctrl[jm][0];
            out->ctrl[i][1] = curve->ctrl[jm][1];
            out->ctrl[i][2] = curve->ctrl[jm][2];
            out->vertex[i] = curve->vertex[jm];
            out->alpha[i] = curve->alpha[jm];
            out->alpha0[i] = curve->alpha0[jm];
            out->beta[i] = curve->beta[jm];
            // An unmerged segment reaches its own vertex in full, so both shares are 1.
            s[i] = t[i] = 1.0;
        } else {
            const opti_candidate &o = tab->opt[j];
            out->tag[i] = SEG_CURVE;
            out->ctrl[i][0] = o.ctrl[0];
            out->ctrl[i][1] = o.ctrl[1];
            out->ctrl[i][2] = curve->ctrl[jm][2];
            // The new vertex is the point where the outer edges of the merged run meet, found from
            // the end of the run with s.
            out->vertex[i] = interval(o.s, curve->ctrl[jm][2], curve->vertex[jm]);
            out->alpha[i] = o.alpha;
            out->alpha0[i] = o.alpha;
            s[i] = o.s;
            t[i] = o.t;
        }
        j = tab->pt[j];
    }
    // Runs after the loop above because beta[i] needs t of the following segment. Two unmerged
    // neighbours give 1 / (1 + 1) = 0.5, the value smooth sets.
    for (int32_t i = 0; i < om; ++i)
        out->beta[i] = s[i] / (s[i] + t[mod(i + 1, om)]);
    out->has_alpha = 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Stages

int calc_sums(privpath *pp)
{
    const int32_t n = pp->len;
    // sums[i] covers the points before i, hence n + 1 entries: sums[j + 1] - sums[i] is the total
    // over i to j inclusive.
    pp->sums = alloc_table<potrace_sums>((size_t)n + 1);
    if (pp->sums == nullptr)
        return 1;
    // Coordinates are taken relative to the first point, which keeps the squares small;
    // adjust_vertices adds the offset back.
    pp->x0 = pp->points[0].x;
    pp->y0 = pp->points[0].y;
    // Running totals kept in locals: the same additions in the same order.
    const potrace_ipoint *pt = pp->points;
    const int64_t x0 = pp->x0, y0 = pp->y0;
    potrace_sums *sums = pp->sums;
    potrace_sums total = {0, 0, 0, 0, 0};
    sums[0] = total;
    for (int32_t i = 0; i < n; ++i) {
        // Products of 64-bit integers: exact for every coordinate (32-bit
        // products would overflow beyond 46340 pixels).
        const int64_t x = pt[i].x - x0;
        const int64_t y = pt[i].y - y0;
        total.x += (double)x;
        total.y += (double)y;
        total.x2 += (double)(x * x);
        total.xy += (double)(x * y);
        total.y2 += (double)(y * y);
        sums[i + 1] = total;
    }
    return 0;
}

int calc_longest(privpath *pp)
{
    const int32_t n = pp->len;
    const potrace_ipoint *pt = pp->points;
    int32_t *nc = alloc_table<int32_t>((size_t)n);
    int32_t *pivk = alloc_table<int32_t>((size_t)n);
    pp->longest = alloc_table<int32_t>((size_t)n);
    if (nc == nullptr || pivk == nullptr || pp->longest == nullptr) {
        potrace_free(nc);
        potrace_free(pivk);
        return 1;
    }

    // nc[i]: the next corner after i, the first point not in line with it.
    for (int32_t i = n - 1, k = 0; i >= 0; --i) {
        // When point i leaves the row and column of k, the path has turned at i + 1, which becomes
        // the new k. A point and its nc therefore share a row or column, which pivot needs for a
        // valid direction. Point n - 1 neighbours point 0, so k can start at 0.
        if (pt[i].x != pt[k].x && pt[i].y != pt[k].y)
            k = i + 1;  // i < n - 1 here: neighbours share a row or column
        nc[i] = k;
    }
    for (int32_t i = n - 1; i >= 0; --i)
        pivk[i] = pivot(pt, nc, n, i);

    int32_t *longest = pp->longest;
    // A straight run from i cannot reach past the limit of the points after it, so the nearest
    // pivot seen so far is carried down the path.
    int32_t j = pivk[n - 1];
    longest[n - 1] = j;
    for (int32_t i = n - 2; i >= 0; --i) {
        if (cyclic(i + 1, pivk[i], j))
            j = pivk[i];
        longest[i] = j;
    }
    // The first sweep starts at n - 1 without the limits of points 0 onwards. This one carries the
    // final limit round the end and stops where the entry is already as tight.
    for (int32_t i = n - 1; i >= 0 && cyclic(mod(i + 1, n), j, longest[i]); --i)
        longest[i] = j;

    potrace_free(nc);
    potrace_free(pivk);
    return 0;
}

int best_polygon(privpath *pp)
{
    const int32_t n = pp->len;
    polygon_tables t;
    t.pen = alloc_table<double>((size_t)n + 1);
    t.prev = alloc_table<int32_t>((size_t)n + 1);
    t.clip0 = alloc_table<int32_t>((size_t)n);
    t.clip1 = alloc_table<int32_t>((size_t)n + 1);
    t.seg0 = alloc_table<int32_t>((size_t)n + 1);
    t.seg1 = alloc_table<int32_t>((size_t)n + 1);
    if (!t.pen || !t.prev || !t.clip0 || !t.clip1 || !t.seg0 || !t.seg1) {
        free_tables(&t);
        return 1;
    }

    const int32_t m = polygon_bounds(pp, &t);
    t.pen[0] = 0;
    for (int32_t j = 1; j <= m; ++j) {
        for (int32_t i = t.seg1[j]; i <= t.seg0[j]; ++i) {
            // Penalties are not negative, so -1 marks that no start has been tried yet.
            double best = -1.0;
            // seg0[j - 1] is the farthest point j - 1 segments can reach, and clip1[i] the
            // earliest start from which one segment still gets to i.
            for (int32_t k = t.seg0[j - 1]; k >= t.clip1[i]; --k) {
                const double pen = penalty3(pp, k, i) + t.pen[k];
                if (best < 0 || pen < best) {
                    t.prev[i] = k;
                    best = pen;
                }
            }
            t.pen[i] = best;
        }
    }

    pp->poly = alloc_table<int32_t>((size_t)m);
    if (pp->poly == nullptr) {
        free_tables(&t);
        return 1;
    }
    pp->poly_len = m;
    // Walks back from n, that is, from point 0 after a full turn, so poly[0] is 0 and the indices
    // ascend.
    for (int32_t i = n, j = m - 1; j >= 0; --j) {
        i = t.prev[i];
        pp->poly[j] = i;
    }
    free_tables(&t);
    return 0;
}

int adjust_vertices(privpath *pp)
{
    const int32_t m = pp->poly_len, n = pp->len;
    const potrace_dpoint origin = {(double)pp->x0, (double)pp->y0};
    if (privcurve_init(&pp->curve, m) != 0)
        return 1;
    potrace_dpoint *ctr = alloc_table<potrace_dpoint>((size_t)m);
    potrace_dpoint *dir = alloc_table<potrace_dpoint>((size_t)m);
    quadform_t *q = alloc_table<quadform_t>((size_t)m);
    if (ctr == nullptr || dir == nullptr || q == nullptr) {
        potrace_free(ctr);
        potrace_free(dir);
        potrace_free(q);
        return 1;
    }

    // The line of each polygon segment.
    for (int32_t i = 0; i < m; ++i) {
        int32_t j = pp->poly[mod(i + 1, m)];
        // Puts the end of the segment ahead of its start, past n if need be. With n = 10, a last
        // segment from 8 to 0 becomes mod(-8, 10) + 8 = 10, which pointslope unwraps.
        j = mod(j - pp->poly[i], n) + pp->poly[i];
        pointslope(pp, pp->poly[i], j, &ctr[i], &dir[i]);
    }
    // Its squared-distance form.
    for (int32_t i = 0; i < m; ++i) {
        const double d = dir[i].x * dir[i].x + dir[i].y * dir[i].y;
        // A segment without a direction adds nothing, which leaves the vertex to the line on its
        // other side or to its staircase corner.
        if (d == 0.0) {
            for (int l = 0; l < 3; ++l)
                for (int k = 0; k < 3; ++k)
                    q[i][l][k] = 0;
            continue;
        }
        // g is the line's normal with its offset: g times (x, y, 1) is the signed distance scaled
        // by the length of dir, which the division by d cancels.
        double g[3];
        g[0] = dir[i].y;
        g[1] = -dir[i].x;
        g[2] = -g[1] * ctr[i].y - g[0] * ctr[i].x;
        for (int l = 0; l < 3; ++l)
            for (int k = 0; k < 3; ++k)
                q[i][l][k] = g[l] * g[k] / d;
    }
    // Each vertex: nearest to both adjacent lines, near its staircase corner.
    for (int32_t i = 0; i < m; ++i) {
        const potrace_dpoint s = {(double)(pp->points[pp->poly[i]].x - pp->x0),
                                  (double)(pp->points[pp->poly[i]].y - pp->y0)};
        // Vertex i joins segments i - 1 and i, so their two forms are added.
        const int32_t j = mod(i - 1, m);
        quadform_t Q;
        for (int l = 0; l < 3; ++l)
            for (int k = 0; k < 3; ++k)
                Q[l][k] = q[j][l][k] + q[i][l][k];
        const potrace_dpoint w = best_vertex(Q, s);
        pp->curve.vertex[i].x = w.x + origin.x;
        pp->curve.vertex[i].y = w.y + origin.y;
    }

    potrace_free(ctr);
    potrace_free(dir);
    potrace_free(q);
    return 0;
}

void reverse_vertices(privcurve *curve)
{
    // Swaps the vertices alone, so it must run before smooth fills the arrays that belong to each
    // vertex.
    potrace_dpoint *v = curve->vertex;
    for (int32_t i = 0, j = curve->n - 1; i < j; ++i, --j)
        std::swap(v[i], v[j]);
}

void smooth(privcurve *curve, double cornerCosine)
{
    const int32_t m = curve->n;
    for (int32_t i = 0; i < m; ++i) {
        // Works on vertex j between its neighbours. Its segment runs from the middle of edge vi vj
        // to the middle of edge vj vk, so neighbouring segments meet at edge midpoints.
        const int32_t j = mod(i + 1, m), k = mod(i + 2, m);
        const potrace_dpoint vi = curve->vertex[i], vj = curve->vertex[j], vk = curve->vertex[k];
        const potrace_dpoint p4 = interval(0.5, vk, vj);

        bool corner;
        double alpha;
        const double denom = std::fabs(vk.x - vi.x) + std::fabs(vk.y - vi.y);
        // The path turns straight back on itself: always a corner, whatever cornerCosine is.
        if (denom == 0.0) {
            corner = true;
            alpha = 4 / 3.0;
            curve->alpha0[j] = alpha;
        } else {
            // dd measures how far the vertex stands off the line between its neighbours. Up to 1
            // alpha is 0; dd = 2 gives (1 - 0.5) / 0.75, about 0.67. alpha0 keeps this value from
            // before the clamping below.
            const double dd = std::fabs(dpara(vi, vj, vk)) / denom;
            alpha = dd > 1 ? (1 - 1.0 / dd) / 0.75 : 0.0;
            curve->alpha0[j] = alpha;
            // A NaN cosine (a leg of zero length) fails the test: a curve.
            corner = getCosin(vi, vj, vk) > cornerCosine;
        }

        if (corner) {
            curve->tag[j] = SEG_CORNER;
            curve->ctrl[j][1] = vj;
            curve->ctrl[j][2] = p4;
        } else {
            // The clamp keeps a curve neither too flat nor beyond its vertex. f counts from the
            // neighbouring vertex while the segment starts at the midpoint, so a share alpha of
            // the half edge is 0.5 + 0.5 * alpha of the whole: 0.55 gives 0.775.
            alpha = std::min(std::max(alpha, 0.55), 1.0);
            const double f = 0.5 + 0.5 * alpha;
            curve->tag[j] = SEG_CURVE;
            curve->ctrl[j][0] = interval(f, vi, vj);
            curve->ctrl[j][1] = interval(f, vk, vj);
            curve->ctrl[j][2] = p4;
        }
        // For curves this is the clamped value, the one from which opti_prepare computes areas.
        curve->alpha[j] = alpha;
        curve->beta[j] = 0.5;
    }
    curve->has_alpha = 1;
}

int opti_curve(privpath *pp, double tolerance)
{
    const privcurve *curve = &pp->curve;
    const int32_t m = curve->n;
    opti_tables t;
    t.pt = alloc_table<int32_t>((size_t)m + 1);
    t.pen = alloc_table<double>((size_t)m + 1);
    t.len = alloc_table<int32_t>((size_t)m + 1);
    t.opt = alloc_table<opti_candidate>((size_t)m + 1);
    t.convc = alloc_table<int32_t>((size_t)m);
    t.areac = alloc_table<double>((size_t)m + 1);
    if (!t.pt || !t.pen || !t.len || !t.opt || !t.convc || !t.areac) {
        free_tables(&t);
        return 1;
    }
    opti_prepare(curve, &t);
    opti_search(curve, &t, tolerance);

    // The segment count of the best path sizes the new curve, so the search has to finish before
    // anything is allocated for it.
    const int32_t om = t.len[m];
    double *s = alloc_table<double>((size_t)om);
    double *tt = alloc_table<double>((size_t)om);
    if (s == nullptr || tt == nullptr || privcurve_init(&pp->opt_curve, om) != 0) {
        potrace_free(s);
        potrace_free(tt);
        free_tables(&t);
        return 1;
    }
    opti_build(curve, &t, &pp->opt_curve, s, tt);
    potrace_free(s);
    potrace_free(tt);
    free_tables(&t);
    return 0;
}

double getCosin(potrace_dpoint a, potrace_dpoint b, potrace_dpoint c)
{
    const double ab = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
    const double bc = (b.x - c.x) * (b.x - c.x) + (b.y - c.y) * (b.y - c.y);
    const double ac = (c.x - a.x) * (c.x - a.x) + (c.y - a.y) * (c.y - a.y);
    // The law of cosines for the angle at b. A straight passage gives -1 and a right angle 0, so
    // with the default threshold of -0.4 a right angle is a corner. A zero-length leg gives 0 / 0,
    // a NaN.
    return (ab + bc - ac) / (2 * std::sqrt(ab) * std::sqrt(bc));
}

double tangent(potrace_dpoint p0, potrace_dpoint p1, potrace_dpoint p2, potrace_dpoint p3,
               potrace_dpoint q0, potrace_dpoint q1)
{
    // The curve's derivative crossed with the direction q0 q1 is a quadratic in the parameter; its
    // roots are where the curve runs parallel to q0 q1.
    const double KA = cprod(p0, p1, q0, q1);
    const double KB = cprod(p1, p2, q0, q1);
    const double KC = cprod(p2, p3, q0, q1);
    const double a = KA - 2 * KB + KC;
    const double b = -2 * KA + 2 * KB;
    const double c = KA;
    const double disc = b * b - 4 * a * c;
    if (a == 0 || disc < 0)
        return -1.0;
    const double root = std::sqrt(disc);
    const double r1 = (-b + root) / (2 * a);
    const double r2 = (-b - root) / (2 * a);
    // If both roots lie within the curve, r1 is the one returned.
    if (r1 >= 0 && r1 <= 1)
        return r1;
    if (r2 >= 0 && r2 <= 1)
        return r2;
    return -1.0;
}

int fit_path(path *p, const potrace_param *param)
{
    privpath *pp = p->priv;
    // Each stage reads what the previous ones stored, and || stops at the first failure, so none
    // runs on missing tables.
    if (calc_sums(pp) || calc_longest(pp) || best_polygon(pp) || adjust_vertices(pp))
        return 1;
    // Has to happen between the two stages: the polygon search needs the path's own order, while
    // smooth derives everything else from the final order of the vertices.
    if (p->sign == '-')
        reverse_vertices(&pp->curve);
    smooth(&pp->curve, param->corner_cosine);
    if (param->curve_opt) {
        if (opti_curve(pp, param->curve_opt_tolerance))
            return 1;
        // Points into pp itself, so it stays valid only as long as the privpath does.
        pp->final_curve = &pp->opt_curve;
    } else {
        pp->final_curve = &pp->curve;
    }
    privcurve_to_curve(pp->final_curve, &p->curve);
    return 0;
}

int process_path(path *plist, const potrace_param *param, const potrace_progress *progress)
{
    (void)progress;  // no caller asks for progress
    // The paths are fitted one by one, on param->threads threads at most;
    // the first failure or the cancel flag stops them all.
    std::vector<path *> paths;
    // Flattens the list into an array so that a task can find its path by number.
    for (path *p = plist; p != nullptr; p = p->next)
        paths.push_back(p);
    // Atomic because tasks on several threads may set it; it separates a failed fit from a
    // cancelled run afterwards.
    std::atomic<bool> failed{false};
    const bool done = runTasks(int(paths.size()), param->threads, param->cancel, [&](int k) {
        if (fit_path(paths[size_t(k)], param)) {
            failed = true;
            return false;
        }
        return true;
    });
    // The values match STATUS_OK, STATUS_INCOMPLETE and STATUS_CANCELLED. If a failure and a
    // cancellation coincide, the failure is reported.
    return done ? 0 : failed ? 1 : 2;
}

}  // namespace qm

// SPDX-License-Identifier: GPL-3.0-or-later
// The geometry of one DXF polyline: straight segments and circular arcs as
// a list of vertices, each carrying the bulge of the segment that leaves it
// (tan of a quarter of the arc's turn, positive counter-clockwise, 0 for a
// straight segment). A DXF reader draws the segment from a vertex to the
// next one, so every segment's end point is a vertex of its own before the
// next segment starts, and a bulge always describes the way to the vertex
// that follows it.
//
// DxfVertexList takes a path's steps in drawing units (y up):
//   - a cubic becomes arcs that stay within kDxfArcTolerance of it: two
//     quadratics per cubic, two tangent arcs per quadratic, and the cubic
//     halved until the arcs follow it (at most 64 pieces);
//   - an arc whose sagitta is below kDxfFlatSagitta is a straight segment,
//     and one whose bulge is below kDxfMinBulge (readers draw such arcs
//     around a far-away centre, and some draw them as whole circles) is
//     written as straight chords of the arc, each within kDxfFlatSagitta
//     (at most 16 chords, which holds for sagittas up to 5 pixels);
//   - a cubic or arc larger than any image (kDxfImageReach) is held to
//     kDxfRelativeTolerance of its size instead: a pixel is nothing beside
//     it, and numbers that large must not turn into countless vertices;
//   - a vertex on the previous one (closer than kDxfSamePoint) is dropped;
//   - a closed polyline drops a last vertex on its first: the polyline's
//     closing segment, with the last vertex's bulge, leads back there.
#pragma once

#include <vector>

struct dxf_dpoint {
    double x;
    double y;
};

struct DxfVertex {
    dxf_dpoint p;
    double bulge;  // of the segment from p to the next vertex
};

// Drawing units are image pixels.
constexpr double kDxfArcTolerance = 0.05;  // arcs' largest distance from their cubic
constexpr double kDxfFlatSagitta = 0.02;   // flatter arcs are straight
constexpr double kDxfMinBulge = 0.01;      // flatter arcs are written as chords
constexpr double kDxfSamePoint = 1e-4;     // closer vertices are one
constexpr double kDxfImageReach = 131072;       // 2^17 pixels: longer than a traced picture's sides
constexpr double kDxfRelativeTolerance = 1e-3;  // of a larger cubic's or arc's size

class DxfVertexList {
public:
    // Starts a polyline at p; any earlier vertices are dropped.
    void start(dxf_dpoint p);
    void lineTo(dxf_dpoint p);
    // A circular arc from the last vertex to p.
    void arcTo(dxf_dpoint p, double bulge);
    // A cubic from the last vertex, controls c1 and c2, ending at p3.
    void cubicTo(dxf_dpoint from, dxf_dpoint c1, dxf_dpoint c2, dxf_dpoint p3);
    // Ends the polyline; closed: the last vertex's bulge leads to the first.
    void finish(bool closed);

    const std::vector<DxfVertex> &vertices() const { return m_vertices; }

private:
    void appendCubic(const dxf_dpoint c[4], double tolerance, int depth);
    void appendVertex(dxf_dpoint p);

    std::vector<DxfVertex> m_vertices;
};

// A polyline drawn with a pen width is mitred at its joins by CAD readers:
// where it turns back sharply the mitre becomes a long spike. No join may
// reach further than this many pen widths.
constexpr double kDxfMaxJoinReach = 4.0;

// The polyline split at every join whose mitre would be longer than
// kDxfMaxJoinReach widths (a turn of more than about 151 degrees, taken
// between the segments' tangents), so each piece ends there with a plain
// end. A closed polyline with such a join comes back open, starting and
// ending at its first one (closed becomes false). Without such joins the
// polyline comes back whole as the only piece.
std::vector<std::vector<DxfVertex>> dxfSplitAtSharpTurns(const std::vector<DxfVertex> &vertices,
                                                         bool &closed);

// The bulge of the arc between the vectors p and q:
// (|p||q| - p.q) / (p x q); negative zero when they are parallel.
double dxfBulge(dxf_dpoint p, dxf_dpoint q);

// One arc of a quadratic's split: its end point and bulge.
struct DxfArc {
    dxf_dpoint end;
    double bulge;
};

// The quadratic from s to t with control point q as two tangent arcs
// meeting on the line from q to the chord's middle; a straight quadratic
// as one straight segment. Returns the number of arcs written to out (1 or 2).
int dxfQuadArcs(dxf_dpoint s, dxf_dpoint q, dxf_dpoint t, DxfArc out[2]);

// Distance from p to the arc from a to b of the given bulge.
double dxfDistanceToArc(dxf_dpoint p, dxf_dpoint a, dxf_dpoint b, double bulge);

// The point halfway along the arc from a to b.
dxf_dpoint dxfArcMiddle(dxf_dpoint a, dxf_dpoint b, double bulge);

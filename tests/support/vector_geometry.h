// SPDX-License-Identifier: GPL-3.0-or-later
// The geometry of written files, for tests that hold one format against
// another: the subpaths of an SVG written by our writer, flattened; the
// polylines of a DXF as ezdxf reads them, with its own flattening of their
// arcs; and distances between flattened outlines.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qmtest {

struct Pt {
    double x, y;
};

// One subpath of an SVG path element: its outline with cubics flattened
// (steps of at most a quarter pixel), back to its start when closed, and
// the end point of each of its commands, the move first.
struct SvgSubpath {
    std::vector<Pt> outline;
    std::vector<Pt> ends;
    bool closed = false;
};

// Every subpath of every path element, in file order. Reads the commands
// our writer uses (M, L, C, Z, absolute); false on anything else.
bool svgSubpaths(const std::string &svgText, std::vector<SvgSubpath> &out, std::string &why);

struct DxfVertexRead {
    double x, y, bulge;
};

struct DxfPolylineRead {
    std::string layer;
    int color = -1;  // the entity's own group 62; 256 is BYLAYER
    bool closed = false;
    double width = 0;  // the pen width (group 40); 0 for a hairline
    std::vector<DxfVertexRead> vertices;
    std::vector<Pt> outline;  // ezdxf's flattening of the arcs, to 0.001
};

struct DxfDrawing {
    std::vector<DxfPolylineRead> polylines;  // in file order
    std::map<std::string, int> layerColors;  // the LAYER table
    int otherEntities = 0;
    int auditErrors = -1;
};

// Reads the DXF with ezdxf under the given interpreter. False, with the
// interpreter's output in log, when it cannot.
bool readDxf(const std::string &python, const std::string &path, DxfDrawing &out,
             std::string &log);

// The joins of a DXF's polylines drawn with a pen width (group 40 or 41),
// as a CAD reader mitres them: a join's mitre is 1 / cos(turn / 2) widths
// long, the turn taken between the tangents of the segments that meet
// there (an arc's from ezdxf's own arc geometry); a line turning straight
// back has an endless one.
struct DxfJoins {
    size_t polylines = 0;   // polylines with a width
    size_t joins = 0;       // joins between their segments
    size_t beyond = 0;      // joins whose mitre is longer than the limit
    size_t reversals = 0;   // of them, the straight turns back
    double worst = 0;       // the longest finite mitre, in widths
    std::string worstAt;    // where the longest mitre of all is
};
bool measureDxfJoins(const std::string &python, const std::string &path, double limit,
                     DxfJoins &out, std::string &log);

// The DXF's points in image pixels: y' = height - y.
std::vector<Pt> flipY(const std::vector<Pt> &points, double height);

// The largest distance from a point of a to the polyline b, and from a
// point of b to a: how far apart the two outlines are at worst.
double outlineDistance(const std::vector<Pt> &a, const std::vector<Pt> &b);

// One result written both ways, held side by side: the SVG's subpaths and
// the DXF's polylines in file order, pair by pair. A subpath that stays on
// one point draws nothing and is expected to have no polyline; a wide line
// split into pieces where it turns back is held as one polyline.
struct OutlineComparison {
    size_t subpaths = 0;
    size_t polylines = 0;
    double worstDistance = 0;      // outlineDistance of the worst pair
    size_t ends = 0;               // command end points of the SVG
    size_t endsWithoutVertex = 0;  // of them, those with no vertex, in order, near them
    size_t vertices = 0;
    size_t duplicateVertices = 0;  // a vertex on the one before it
    size_t flatBulges = 0;         // arcs with 0 < |bulge| < 0.01
    std::string firstProblem;      // where the worst or first fault is
};

// vertexTolerance: how near a command's end a vertex must lie (the SVG's
// rounding).
OutlineComparison compareOutlines(const std::vector<SvgSubpath> &svg, const DxfDrawing &dxf,
                                  double height, double vertexTolerance);

}  // namespace qmtest

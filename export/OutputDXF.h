// ASCII DXF writer, release AC1006. exportDXFImp writes a header with the
// drawing extents and one ENTITIES section with one POLYLINE per traced
// path, last layer first, y flipped so that it points up (one drawing unit
// per image pixel). Cubic segments become circular arcs: two quadratics per
// cubic, each written as vertices with bulges. Each polyline takes the
// AutoCAD Color Index entry nearest to its layer's colour.
//
// Every item is a pair of lines, the group code printed "%3d" and its value;
// every line ends in CR LF.
#pragma once

#include "records/TraceData.h"
#include "export/AtomicFile.h"

#include <cstdint>
#include <string>
#include <vector>

// The AutoCAD Color Index palette, (r, g, b) per index.
extern const int g_nCadColor[256][3];

struct dxf_dpoint {
    double x;
    double y;
};

class OutputDXF {
public:
    OutputDXF();
    ~OutputDXF();

    OutputDXF(const OutputDXF &) = delete;
    OutputDXF &operator=(const OutputDXF &) = delete;

    // Starts the file; nothing replaces the target before ship_eof() succeeds.
    bool output_dxf(const std::string &path);
    // One group: the code, then the values printed with the printf format.
    void ship(int code, const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;
    void ship_header(double width, double height);
    void ship_section(const char *name);
    void ship_polyline(const char *layer, bool closed);
    void ship_linecolor(int r, int g, int b);
    void ship_vertex(const char *layer, dxf_dpoint p, double bulge);
    void ship_seqend();
    void ship_endsec();
    // Ends the file and moves it into place. True only when the complete
    // file was written.
    bool ship_eof();
    // A quadratic from s to t with control point q, as its start vertex and,
    // unless it is straight, one middle vertex; the end point is not written.
    void pseudo_quad(const char *layer, dxf_dpoint s, dxf_dpoint q, dxf_dpoint t);
    // A cubic from p0 to p3 as two such quadratics.
    void pseudo_bezier(const char *layer, dxf_dpoint p0, dxf_dpoint p1, dxf_dpoint p2,
                       dxf_dpoint p3);

    // Index of the palette entry nearest to (r, g, b) in summed absolute
    // channel differences; ties keep the lower index.
    static int colorIndex(int r, int g, int b);
    // Bulge of the arc between the vectors p and q; negative zero when they
    // are parallel.
    static double bulge(dxf_dpoint p, dxf_dpoint q);

private:
    void pair(int code, const char *value, size_t length);
    void shipString(int code, const char *value);
    void shipInt(int code, int value);
    void shipFixed(int code, double value);

    AtomicFile m_file;  // open from a successful output_dxf() until the file is finished
};

// Writes the result to path. Returns true only when a complete file was
// written; an empty result writes nothing and returns false.
bool exportDXFImp(const std::string &path, const std::vector<TraceResult> &result, int32_t width,
                  int32_t height);

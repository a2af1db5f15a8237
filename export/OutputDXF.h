// SPDX-License-Identifier: GPL-3.0-or-later
// ASCII DXF writer, release AC1006. exportDXFImp writes a header with the
// drawing extents, a LAYER table with one layer per colour of the result
// that has something to draw, and one ENTITIES section with one POLYLINE per traced path, last layer
// first, y flipped so that it points up (one drawing unit per image pixel).
// Each polyline lies on its colour's layer ("QM_" and the colour's six hex
// digits) and takes its colour from it (BYLAYER); the layer carries the
// AutoCAD Color Index entry nearest to the colour. Cubic segments become
// circular arcs, written as vertex bulges (DxfArcs.h); a vertex of a
// straight segment carries no bulge. A path drawn with a pen width is
// split where it turns back so sharply that its mitred join would spike
// (dxfSplitAtSharpTurns).
//
// Every item is a pair of lines, the group code printed "%3d" and its value;
// every line ends in CR LF.
#pragma once

#include "records/TraceData.h"
#include "export/AtomicFile.h"
#include "export/DxfArcs.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The AutoCAD Color Index palette, (r, g, b) per index.
extern const int g_nCadColor[256][3];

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
    // The TABLES section: the CONTINUOUS line type, layer 0 and one layer
    // per name with its colour index.
    void ship_tables(const std::vector<std::string> &layers, const std::vector<int> &colors);
    // width > 0 gives every vertex that start and end width (groups 40, 41).
    void ship_polyline(const char *layer, bool closed, double width = 0.0);
    // Colour group 62 with 256: the entity takes its layer's colour.
    void ship_bylayer();
    void ship_vertex(const char *layer, dxf_dpoint p, double bulge);
    void ship_seqend();
    void ship_endsec();
    // Groups made elsewhere, as these calls would ship them: make(i, text)
    // appends part i's to text, on up to `threads` threads (formatInOrder);
    // the parts are written in turn, 0 first, so the file is the same at
    // any thread count.
    void ship_parts(int count, int threads, const std::function<void(int, std::string &)> &make);
    // Ends the file and moves it into place. True only when the complete
    // file was written.
    bool ship_eof();
    // Index of the palette entry nearest to (r, g, b) in summed absolute
    // channel differences; ties keep the lower index.
    static int colorIndex(int r, int g, int b);
    // The index a layer of that colour carries: the nearest entry, except
    // that black, entry 0, which CAD programs read as BYBLOCK, is 7 (the
    // foreground colour, black on paper), and white, which would then share
    // 7 with black, is 255.
    static int layerColorIndex(int r, int g, int b);
    // The layer of a colour: "QM_" and its r, g, b as upper-case hex digits.
    static std::string layerName(int r, int g, int b);
    // Bulge of the arc between the vectors p and q; negative zero when they
    // are parallel.
    static double bulge(dxf_dpoint p, dxf_dpoint q);

private:
    void pair(int code, const char *value, size_t length);
    void shipString(int code, const char *value);
    void shipInt(int code, int value);
    void shipFixed(int code, double value);

    AtomicFile m_file;  // open from a successful output_dxf() until the file is finished
    std::string m_text; // one group's text on its way to m_file
};

// Writes the result to path. Returns true only when a complete file was
// written; an empty result writes nothing and returns false.
bool exportDXFImp(const std::string &path, const std::vector<TraceResult> &result, int32_t width,
                  int32_t height);

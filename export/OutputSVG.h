// SPDX-License-Identifier: GPL-3.0-or-later
// SVG 1.0 writer. exportSVGImp writes a vector result as one <path> element
// per layer, last layer first so the first ends on top, in image pixel
// coordinates (y down). A layer whose colour has a < 255 is written
// translucent. OutputSVG emits one piece of text per call; every line ends
// in CR LF.
//
// The precision is the number of decimals of the coordinates, 0 to 3.
// At 0 the file is the one this writer has always written: coordinates
// rounded half up to whole pixels, every piece followed by a line break (so
// pieces that end in a newline leave an empty line after them), and a path
// element for every layer, empty ones included. Above 0 coordinates are
// rounded to nearest at that many decimals (trailing zeros dropped), each
// piece ends in exactly one line break, and a layer without a drawing
// command writes no element.
#pragma once

#include "records/TraceData.h"
#include "records/TraceSettings.h"
#include "export/AtomicFile.h"

#include <cstdint>
#include <string>
#include <vector>

struct svg_dpoint {
    double x;
    double y;
};

class OutputSVG {
public:
    OutputSVG();
    ~OutputSVG();

    OutputSVG(const OutputSVG &) = delete;
    OutputSVG &operator=(const OutputSVG &) = delete;

    // Starts the file; nothing replaces the target before endsvg() succeeds.
    bool outputsvg(const std::string &path);
    // Decimals of the coordinates, clamped to 0..kSvgMaxPrecision; 0 until set.
    void setPrecision(int precision);
    void beginsvg(float width, float height);
    // a below 255 adds fill-opacity (stroke-opacity for an outline) a / 255.
    void beginstroke(int r, int g, int b, int a = 255);
    void beginstrokefill(int r, int g, int b, bool fill, int a = 255);
    // A stroke of the given width in pixels, with round caps and joins.
    void beginwidestroke(int r, int g, int b, int a, double width);
    void moveto(svg_dpoint p);
    void lineto(svg_dpoint p);
    void curveto(svg_dpoint p1, svg_dpoint p2, svg_dpoint p3);
    void closepath();
    void endstroke();
    // The whole document of a result up to its end, from beginsvg() through
    // the last layer's element, last layer first. The layers' text is made
    // on workerThreads() threads, in parts joined in the file's order: the
    // same bytes at any thread count.
    void writeResult(const std::vector<TraceResult> &result, int32_t width, int32_t height);
    // Closes the document and moves the file into place. True only when the
    // complete file was written.
    bool endsvg();

    // Instead of a file, counts the bytes the calls would write, up to
    // and with endsvg().
    void countOnly();
    uint64_t bytesCounted() const { return m_bytes; }

private:
    static const size_t kSpillSize = 1 << 16;
    bool writing() const;
    // Hands m_text on once it holds kSpillSize bytes, or when all is set
    // whatever it holds.
    void spill(bool all);
    void emit(const char *bytes, size_t size);

    AtomicFile m_file;  // open from a successful outputsvg() until the file is finished
    std::string m_text; // made but not yet handed to m_file (or counted)
    int m_precision = 0;
    bool m_counting = false;  // countOnly(): m_bytes grows instead of m_file
    uint64_t m_bytes = 0;
};

constexpr int kSvgMaxPrecision = settings::kSvgPrecision.hi;

// Writes the result to path. Returns true only when a complete file was
// written; an empty result writes nothing and returns false.
bool exportSVGImp(const std::string &path, const std::vector<TraceResult> &result, int32_t width,
                  int32_t height);
// The same with coordinates of precision decimals (0..kSvgMaxPrecision).
bool exportSVGImp(const std::string &path, const std::vector<TraceResult> &result, int32_t width,
                  int32_t height, int precision);
// The size in bytes of the file exportSVGImp would write, 0 for an empty
// result (which writes none); nothing is written.
uint64_t svgFileSize(const std::vector<TraceResult> &result, int32_t width, int32_t height,
                     int precision);

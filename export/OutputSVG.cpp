// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/OutputSVG.h"

#include "records/PathWalk.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

// Half up, as floor(v + 0.5): 2.5 -> 3, -2.5 -> -2. A finite value beyond
// long's range (a float near its largest) gives the nearest long.
static long roundCoord(double v)
{
    const double r = std::floor(v + 0.5);
    if (r >= 9223372036854775808.0)  // 2^63
        return LONG_MAX;
    if (r < -9223372036854775808.0)
        return LONG_MIN;
    return static_cast<long>(r);
}

// Appends one coordinate. At precision 0 it is rounded half up and
// written as "%ld" writes it, without printf's cost: a large result has
// millions of them. Above 0 it is rounded to nearest at that many decimals
// and its trailing zeros are dropped: 12.50 is 12.5, 3.000 is 3, -0.000 is 0.
static char *putCoord(char *out, char *end, double v, int precision)
{
    if (precision == 0)
        return std::to_chars(out, end, roundCoord(v)).ptr;
    const std::to_chars_result r = std::to_chars(out, end, v, std::chars_format::fixed, precision);
    if (r.ec != std::errc())
        return out;
    char *last = r.ptr;
    if (memchr(out, '.', size_t(last - out)) == nullptr)
        return last;  // not a finite number
    while (last[-1] == '0')
        --last;
    if (last[-1] == '.')
        --last;
    if (last - out == 2 && out[0] == '-' && out[1] == '0') {
        out[0] = '0';
        return out + 1;
    }
    return last;
}

// Appends the coordinates of p as "x y". Room for two coordinates of any
// float at three decimals: 2 * 44 characters.
char *OutputSVG::putPoint(char *out, char *end, svg_dpoint p) const
{
    out = putCoord(out, end, p.x, m_precision);
    *out++ = ' ';
    return putCoord(out, end, p.y, m_precision);
}

static int colourValue(int r, int g, int b)
{
    return (r << 16) + (g << 8) + b;
}

OutputSVG::OutputSVG() = default;

// An unfinished file is discarded with m_file, the target untouched.
OutputSVG::~OutputSVG() = default;

bool OutputSVG::outputsvg(const std::string &path)
{
    return m_file.open(path);
}

void OutputSVG::setPrecision(int precision)
{
    m_precision = precision < 0 ? 0 : precision > kSvgMaxPrecision ? kSvgMaxPrecision : precision;
}

// The file is in text mode in the DOS sense: every newline is stored as
// CR LF, those inside the piece as well as the one that ends it. Above
// precision 0 a piece that ends in a newline gets no second one.
void OutputSVG::piece(const char *text)
{
    if (!m_file.isOpen() && !m_counting)
        return;
    const char *start = text;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            emit(start, size_t(p - start));
            emit("\r\n", 2);
            start = p + 1;
        }
    }
    emit(start, strlen(start));
    if (m_precision == 0 || start == text || start[0] != '\0')
        emit("\r\n", 2);
}

void OutputSVG::emit(const char *bytes, size_t size)
{
    if (m_counting)
        m_bytes += size;
    else
        m_file.write(bytes, size);
}

void OutputSVG::countOnly()
{
    m_counting = true;
    m_bytes = 0;
}

void OutputSVG::beginsvg(float width, float height)
{
    char line[256];
    piece("<?xml version=\"1.0\" standalone=\"no\"?>\n");
    piece("<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 20010904//EN\"\n");
    piece(" \"http://www.w3.org/TR/2001/REC-SVG-20010904/DTD/svg10.dtd\">\n");
    piece("<svg version=\"1.0\" xmlns=\"http://www.w3.org/2000/svg\"\n");
    snprintf(line, sizeof line, " width=\"%fpt\" height=\"%fpt\" viewBox=\"0 0 %f %f\"\n",
             double(width), double(height), double(width), double(height));
    piece(line);
    piece(" preserveAspectRatio=\"xMidYMid meet\">\n");
}

// The opacity attribute of a translucent layer, or nothing for an opaque
// one, so opaque layers are written exactly as they always were.
static void opacityAttribute(char *out, size_t size, const char *name, int a)
{
    out[0] = '\0';
    if (a < 255)
        snprintf(out, size, " %s=\"%.3f\"", name, double(a < 0 ? 0 : a) / 255.0);
}

static const char *svgWidthText(char *out, size_t size, double width)
{
    // Two decimals at most, without trailing zeros: 3.50 is written 3.5.
    snprintf(out, size, "%.2f", width);
    char *end = out + strlen(out);
    while (end > out && end[-1] == '0')
        *--end = '\0';
    if (end > out && end[-1] == '.')
        *--end = '\0';
    return out;
}

void OutputSVG::beginstroke(int r, int g, int b, int a)
{
    char opacity[48], line[128];
    opacityAttribute(opacity, sizeof opacity, "fill-opacity", a);
    snprintf(line, sizeof line, "<path fill=\"#%06x\"%s stroke=\"none\" d=\"",
             colourValue(r, g, b), opacity);
    piece(line);
}

void OutputSVG::beginstrokefill(int r, int g, int b, bool fill, int a)
{
    if (fill) {
        beginstroke(r, g, b, a);
        return;
    }
    char opacity[48], line[128];
    opacityAttribute(opacity, sizeof opacity, "stroke-opacity", a);
    snprintf(line, sizeof line, "<path stroke=\"#%06x\"%s fill=\"none\" d=\"",
             colourValue(r, g, b), opacity);
    piece(line);
}

void OutputSVG::beginwidestroke(int r, int g, int b, int a, double width)
{
    char opacity[48], number[48], line[256];
    opacityAttribute(opacity, sizeof opacity, "stroke-opacity", a);
    snprintf(line, sizeof line,
             "<path stroke=\"#%06x\"%s fill=\"none\" stroke-width=\"%s\" "
             "stroke-linecap=\"round\" stroke-linejoin=\"round\" d=\"",
             colourValue(r, g, b), opacity, svgWidthText(number, sizeof number, width));
    piece(line);
}

void OutputSVG::moveto(svg_dpoint p)
{
    char line[128];
    char *end = line + sizeof line;
    line[0] = 'M';
    char *out = putPoint(line + 1, end, p);
    *out++ = '\n';
    *out = '\0';
    piece(line);
}

void OutputSVG::lineto(svg_dpoint p)
{
    char line[128];
    char *end = line + sizeof line;
    line[0] = 'L';
    char *out = putPoint(line + 1, end, p);
    *out++ = '\n';
    *out = '\0';
    piece(line);
}

void OutputSVG::curveto(svg_dpoint p1, svg_dpoint p2, svg_dpoint p3)
{
    char line[320];
    char *end = line + sizeof line;
    line[0] = 'C';
    char *out = putPoint(line + 1, end, p1);
    *out++ = ' ';
    out = putPoint(out, end, p2);
    *out++ = ' ';
    out = putPoint(out, end, p3);
    *out++ = '\n';
    *out = '\0';
    piece(line);
}

void OutputSVG::closepath()
{
    piece("Z\n");
}

void OutputSVG::endstroke()
{
    piece("\"/>\n");
}

bool OutputSVG::endsvg()
{
    if (m_counting) {
        piece("</svg>\n");
        return true;
    }
    if (!m_file.isOpen())
        return false;
    piece("</svg>\n");
    return m_file.commit();
}

static svg_dpoint toPoint(const TracePoint &p)
{
    return svg_dpoint{double(p.x), double(p.y)};
}

// Walker sink: each step becomes one piece of path data.
struct SvgPathSink {
    OutputSVG &svg;

    void moveTo(const TracePoint &p) { svg.moveto(toPoint(p)); }
    void lineTo(const TracePoint &p) { svg.lineto(toPoint(p)); }
    void curveTo(const TracePoint &c1, const TracePoint &c2, const TracePoint &end)
    {
        svg.curveto(toPoint(c1), toPoint(c2), toPoint(end));
    }
    void closePath() { svg.closepath(); }
};

static void writePath(OutputSVG &svg, const TracePath &path)
{
    SvgPathSink sink{svg};
    walkPath(path, sink);
}

// True when a path of the layer has a drawing command.
static bool drawsSomething(const TraceResult &layer)
{
    for (const TracePath &p : layer.paths)
        for (const TraceCurve &c : p.curves)
            if (c.type == CURVE_MOVETO || c.type == CURVE_CORNER || c.type == CURVE_CUBIC)
                return true;
    return false;
}

// A contour layer with pen widths: one element per run of paths of the
// same width (written as the SVG will show it), with round ends and joins;
// a hairline path among them is stroked 1 wide, as always.
static void writeWideStrokes(OutputSVG &svg, const TraceResult &layer)
{
    char current[48] = "", number[48];
    bool open = false;
    for (const TracePath &p : layer.paths) {
        if (!pathIsFinite(p))
            continue;
        const double width = strokeWidthOf(p);
        svgWidthText(number, sizeof number, width);
        if (!open || strcmp(number, current) != 0) {
            if (open)
                svg.endstroke();
            svg.beginwidestroke(0, 0, 0, layer.color.a, width);
            strcpy(current, number);
            open = true;
        }
        writePath(svg, p);
    }
    if (open)
        svg.endstroke();
}

bool exportSVGImp(const std::string &path, const std::vector<TraceResult> &result, int32_t width,
                  int32_t height)
{
    return exportSVGImp(path, result, width, height, 0);
}

// The whole document, into a file or a count.
static void writeDocument(OutputSVG &svg, const std::vector<TraceResult> &result, int32_t width,
                          int32_t height, int precision)
{
    svg.setPrecision(precision);
    svg.beginsvg(float(width), float(height));
    for (auto layer = result.rbegin(); layer != result.rend(); ++layer) {
        if (precision > 0 && !drawsSomething(*layer))
            continue;
        if (layer->contourLine && hasPenWidths(*layer)) {
            writeWideStrokes(svg, *layer);
            continue;
        }
        if (layer->contourLine)
            svg.beginstrokefill(0, 0, 0, false, layer->color.a);
        else
            svg.beginstroke(layer->color.r, layer->color.g, layer->color.b, layer->color.a);
        for (const TracePath &p : layer->paths)
            if (pathIsFinite(p))
                writePath(svg, p);
        svg.endstroke();
    }
}

bool exportSVGImp(const std::string &path, const std::vector<TraceResult> &result, int32_t width,
                  int32_t height, int precision)
{
    if (result.empty())
        return false;
    OutputSVG svg;
    if (!svg.outputsvg(path))
        return false;
    writeDocument(svg, result, width, height, precision);
    return svg.endsvg();
}

uint64_t svgFileSize(const std::vector<TraceResult> &result, int32_t width, int32_t height,
                     int precision)
{
    if (result.empty())
        return 0;
    OutputSVG svg;
    svg.countOnly();
    writeDocument(svg, result, width, height, precision);
    svg.endsvg();
    return svg.bytesCounted();
}

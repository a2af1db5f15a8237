// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/OutputSVG.h"

#include "export/OrderedText.h"
#include "records/PathWalk.h"
#include "records/Workers.h"

#include <algorithm>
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
static char *putPoint(char *out, char *end, svg_dpoint p, int precision)
{
    out = putCoord(out, end, p.x, precision);
    *out++ = ' ';
    return putCoord(out, end, p.y, precision);
}

static int colourValue(int r, int g, int b)
{
    return (r << 16) + (g << 8) + b;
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

namespace {

// The pieces of the document appended to a string, byte for byte as the
// file holds them: OutputSVG makes its text with one, and so does each
// thread that makes a part of the document.
//
// The file is in text mode in the DOS sense: every newline is stored as
// CR LF, those inside a piece as well as the one that ends it. Above
// precision 0 a piece that ends in a newline gets no second one.
struct SvgText {
    std::string &out;
    int precision;

    void piece(const char *text)
    {
        const char *start = text;
        for (const char *p; (p = strchr(start, '\n')) != nullptr; start = p + 1) {
            out.append(start, size_t(p - start));
            out.append("\r\n", 2);
        }
        out.append(start);
        if (precision == 0 || start == text || start[0] != '\0')
            out.append("\r\n", 2);
    }

    // Ends a line formatted at line .. at (with room for four more
    // characters) as piece() ends a piece that ends in a newline, and
    // appends it.
    void endLine(char *line, char *at)
    {
        memcpy(at, "\r\n\r\n", 4);
        out.append(line, size_t(at - line) + (precision == 0 ? 4 : 2));
    }

    void moveTo(svg_dpoint p)
    {
        char line[128];
        line[0] = 'M';
        endLine(line, putPoint(line + 1, line + sizeof line - 4, p, precision));
    }

    void lineTo(svg_dpoint p)
    {
        char line[128];
        line[0] = 'L';
        endLine(line, putPoint(line + 1, line + sizeof line - 4, p, precision));
    }

    void curveTo(svg_dpoint p1, svg_dpoint p2, svg_dpoint p3)
    {
        char line[320];
        char *end = line + sizeof line - 4;
        line[0] = 'C';
        char *at = putPoint(line + 1, end, p1, precision);
        *at++ = ' ';
        at = putPoint(at, end, p2, precision);
        *at++ = ' ';
        endLine(line, putPoint(at, end, p3, precision));
    }

    void closePath() { piece("Z\n"); }
    void endStroke() { piece("\"/>\n"); }

    void beginStroke(int r, int g, int b, int a) { beginPath("fill", "stroke", r, g, b, a); }

    void beginStrokeFill(int r, int g, int b, bool fill, int a)
    {
        if (fill)
            beginPath("fill", "stroke", r, g, b, a);
        else
            beginPath("stroke", "fill", r, g, b, a);
    }

    // A path painted (its fill or its stroke) in the colour at opacity a,
    // the other left unpainted.
    void beginPath(const char *painted, const char *unpainted, int r, int g, int b, int a)
    {
        char name[16], opacity[48], line[128];
        snprintf(name, sizeof name, "%s-opacity", painted);
        opacityAttribute(opacity, sizeof opacity, name, a);
        snprintf(line, sizeof line, "<path %s=\"#%06x\"%s %s=\"none\" d=\"", painted,
                 colourValue(r, g, b), opacity, unpainted);
        piece(line);
    }

    void beginWideStroke(int r, int g, int b, int a, double width)
    {
        char opacity[48], number[48], line[256];
        opacityAttribute(opacity, sizeof opacity, "stroke-opacity", a);
        snprintf(line, sizeof line,
                 "<path stroke=\"#%06x\"%s fill=\"none\" stroke-width=\"%s\" "
                 "stroke-linecap=\"round\" stroke-linejoin=\"round\" d=\"",
                 colourValue(r, g, b), opacity, svgWidthText(number, sizeof number, width));
        piece(line);
    }
};

}  // namespace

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

bool OutputSVG::writing() const
{
    return m_file.isOpen() || m_counting;
}

// The text made so far goes to the file (or the count) in blocks.
void OutputSVG::spill(bool all)
{
    if (m_text.size() >= kSpillSize || (all && !m_text.empty())) {
        emit(m_text.data(), m_text.size());
        m_text.clear();
    }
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
    m_text.clear();
}

void OutputSVG::beginsvg(float width, float height)
{
    if (!writing())
        return;
    SvgText text{m_text, m_precision};
    char line[256];
    text.piece("<?xml version=\"1.0\" standalone=\"no\"?>\n");
    text.piece("<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 20010904//EN\"\n");
    text.piece(" \"http://www.w3.org/TR/2001/REC-SVG-20010904/DTD/svg10.dtd\">\n");
    text.piece("<svg version=\"1.0\" xmlns=\"http://www.w3.org/2000/svg\"\n");
    snprintf(line, sizeof line, " width=\"%fpt\" height=\"%fpt\" viewBox=\"0 0 %f %f\"\n",
             double(width), double(height), double(width), double(height));
    text.piece(line);
    text.piece(" preserveAspectRatio=\"xMidYMid meet\">\n");
    spill(m_counting);
}

void OutputSVG::beginstroke(int r, int g, int b, int a)
{
    if (!writing())
        return;
    SvgText{m_text, m_precision}.beginStroke(r, g, b, a);
    spill(m_counting);
}

void OutputSVG::beginstrokefill(int r, int g, int b, bool fill, int a)
{
    if (!writing())
        return;
    SvgText{m_text, m_precision}.beginStrokeFill(r, g, b, fill, a);
    spill(m_counting);
}

void OutputSVG::beginwidestroke(int r, int g, int b, int a, double width)
{
    if (!writing())
        return;
    SvgText{m_text, m_precision}.beginWideStroke(r, g, b, a, width);
    spill(m_counting);
}

void OutputSVG::moveto(svg_dpoint p)
{
    if (!writing())
        return;
    SvgText{m_text, m_precision}.moveTo(p);
    spill(m_counting);
}

void OutputSVG::lineto(svg_dpoint p)
{
    if (!writing())
        return;
    SvgText{m_text, m_precision}.lineTo(p);
    spill(m_counting);
}

void OutputSVG::curveto(svg_dpoint p1, svg_dpoint p2, svg_dpoint p3)
{
    if (!writing())
        return;
    SvgText{m_text, m_precision}.curveTo(p1, p2, p3);
    spill(m_counting);
}

void OutputSVG::closepath()
{
    if (!writing())
        return;
    SvgText{m_text, m_precision}.closePath();
    spill(m_counting);
}

void OutputSVG::endstroke()
{
    if (!writing())
        return;
    SvgText{m_text, m_precision}.endStroke();
    spill(m_counting);
}

bool OutputSVG::endsvg()
{
    if (!writing())
        return false;
    SvgText{m_text, m_precision}.piece("</svg>\n");
    spill(true);
    return m_counting || m_file.commit();
}

static svg_dpoint toPoint(const TracePoint &p)
{
    return svg_dpoint{double(p.x), double(p.y)};
}

// Walker sink: each step becomes one piece of path data.
struct SvgPathSink {
    SvgText &text;

    void moveTo(const TracePoint &p) { text.moveTo(toPoint(p)); }
    void lineTo(const TracePoint &p) { text.lineTo(toPoint(p)); }
    void curveTo(const TracePoint &c1, const TracePoint &c2, const TracePoint &end)
    {
        text.curveTo(toPoint(c1), toPoint(c2), toPoint(end));
    }
    void closePath() { text.closePath(); }
};

static void writePath(SvgText &text, const TracePath &path)
{
    SvgPathSink sink{text};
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

namespace {

// A run of paths of one layer whose text is made as one part of the
// document: with the layer's element start when it is the layer's first
// run, with its end when the last. The parts joined in order are the
// document's layers, written one after the other.
struct SvgSpan {
    const TraceResult *layer;
    size_t first, last;  // the paths first .. last - 1
    bool opens, closes;
    bool wide;  // a contour layer with pen widths
};

}  // namespace

// The layers in the order they are written (last first), cut into runs of
// about `size` curves.
static std::vector<SvgSpan> svgSpans(const std::vector<TraceResult> &result, int precision,
                                     size_t size)
{
    std::vector<SvgSpan> spans;
    for (auto layer = result.rbegin(); layer != result.rend(); ++layer) {
        if (precision > 0 && !drawsSomething(*layer))
            continue;
        const bool wide = layer->contourLine && hasPenWidths(*layer);
        const size_t count = layer->paths.size();
        const size_t begin = spans.size();
        size_t first = 0, curves = 0;
        for (size_t i = 0; i < count; ++i) {
            curves += layer->paths[i].curves.size() + 1;
            if (curves >= size && i + 1 < count) {
                spans.push_back({&*layer, first, i + 1, first == 0, false, wide});
                first = i + 1;
                curves = 0;
            }
        }
        spans.push_back({&*layer, first, count, spans.size() == begin, true, wide});
    }
    return spans;
}

// A contour layer with pen widths: one element per run of paths of the
// same width (written as the SVG will show it), with round ends and joins;
// a hairline path among them is stroked 1 wide, as always. A run of the
// layer's paths starts in the element the paths before it left open.
static void writeWideStrokes(SvgText &text, const SvgSpan &span)
{
    const TraceResult &layer = *span.layer;
    char current[48] = "", number[48];
    bool open = false;
    for (size_t i = span.first; i-- > 0;) {
        if (pathIsFinite(layer.paths[i])) {
            svgWidthText(current, sizeof current, strokeWidthOf(layer.paths[i]));
            open = true;
            break;
        }
    }
    for (size_t i = span.first; i < span.last; ++i) {
        const TracePath &p = layer.paths[i];
        if (!pathIsFinite(p))
            continue;
        const double width = strokeWidthOf(p);
        svgWidthText(number, sizeof number, width);
        if (!open || strcmp(number, current) != 0) {
            if (open)
                text.endStroke();
            text.beginWideStroke(0, 0, 0, layer.color.a, width);
            strcpy(current, number);
            open = true;
        }
        writePath(text, p);
    }
    if (span.closes && open)
        text.endStroke();
}

static void writeSpan(SvgText &text, const SvgSpan &span)
{
    if (span.wide) {
        writeWideStrokes(text, span);
        return;
    }
    const TraceResult &layer = *span.layer;
    if (span.opens) {
        if (layer.contourLine)
            text.beginStrokeFill(0, 0, 0, false, layer.color.a);
        else
            text.beginStroke(layer.color.r, layer.color.g, layer.color.b, layer.color.a);
    }
    for (size_t i = span.first; i < span.last; ++i)
        if (pathIsFinite(layer.paths[i]))
            writePath(text, layer.paths[i]);
    if (span.closes)
        text.endStroke();
}

// A part has at least this many curves unless its layer has fewer, and at
// most the larger of this and the thread count's share of the document.
static const size_t kSpanCurves = 4096;
static const size_t kMaxSpanCurves = 65536;

void OutputSVG::writeResult(const std::vector<TraceResult> &result, int32_t width, int32_t height)
{
    beginsvg(float(width), float(height));
    if (!writing())
        return;
    spill(true);
    const int threads = workerThreads();
    const size_t size = partCurves(result, threads, kSpanCurves, kMaxSpanCurves);
    const std::vector<SvgSpan> spans = svgSpans(result, m_precision, size);
    const int precision = m_precision;
    formatInOrder(
        int(spans.size()), threads, threads * 4,
        [&](int i, std::string &out) {
            SvgText text{out, precision};
            writeSpan(text, spans[size_t(i)]);
        },
        [&](const std::string &out) { emit(out.data(), out.size()); });
}

bool exportSVGImp(const std::string &path, const std::vector<TraceResult> &result, int32_t width,
                  int32_t height)
{
    return exportSVGImp(path, result, width, height, 0);
}

bool exportSVGImp(const std::string &path, const std::vector<TraceResult> &result, int32_t width,
                  int32_t height, int precision)
{
    if (result.empty())
        return false;
    OutputSVG svg;
    if (!svg.outputsvg(path))
        return false;
    svg.setPrecision(precision);
    svg.writeResult(result, width, height);
    return svg.endsvg();
}

uint64_t svgFileSize(const std::vector<TraceResult> &result, int32_t width, int32_t height,
                     int precision)
{
    if (result.empty())
        return 0;
    OutputSVG svg;
    svg.countOnly();
    svg.setPrecision(precision);
    svg.writeResult(result, width, height);
    svg.endsvg();
    return svg.bytesCounted();
}

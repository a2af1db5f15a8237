// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/OutputDXF.h"

#include "export/OrderedText.h"
#include "records/PathWalk.h"
#include "records/Workers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Entries 10-249: 24 hues in 15 degree steps from red, ten entries each:
// (full, pale) at the brightness levels 255, 204, 153, 127 and 76, the pale
// colour raising the weaker channels halfway to the level.
const int g_nCadColor[256][3] = {
    {0, 0, 0}, {255, 0, 0}, {255, 255, 0}, {0, 255, 0},  // 0-3
    {0, 255, 255}, {0, 0, 255}, {255, 0, 255}, {255, 255, 255},  // 4-7
    {128, 128, 128}, {192, 192, 192}, {255, 0, 0}, {255, 127, 127},  // 8-11
    {204, 0, 0}, {204, 102, 102}, {153, 0, 0}, {153, 76, 76},  // 12-15
    {127, 0, 0}, {127, 63, 63}, {76, 0, 0}, {76, 38, 38},  // 16-19
    {255, 63, 0}, {255, 159, 127}, {204, 51, 0}, {204, 127, 102},  // 20-23
    {153, 38, 0}, {153, 95, 76}, {127, 31, 0}, {127, 79, 63},  // 24-27
    {76, 19, 0}, {76, 47, 38}, {255, 127, 0}, {255, 191, 127},  // 28-31
    {204, 102, 0}, {204, 153, 102}, {153, 76, 0}, {153, 114, 76},  // 32-35
    {127, 63, 0}, {127, 95, 63}, {76, 38, 0}, {76, 57, 38},  // 36-39
    {255, 191, 0}, {255, 223, 127}, {204, 153, 0}, {204, 178, 102},  // 40-43
    {153, 114, 0}, {153, 133, 76}, {127, 95, 0}, {127, 111, 63},  // 44-47
    {76, 57, 0}, {76, 66, 38}, {255, 255, 0}, {255, 255, 127},  // 48-51
    {204, 204, 0}, {204, 204, 102}, {153, 153, 0}, {153, 153, 76},  // 52-55
    {127, 127, 0}, {127, 127, 63}, {76, 76, 0}, {76, 76, 38},  // 56-59
    {191, 255, 0}, {223, 255, 127}, {153, 204, 0}, {178, 204, 102},  // 60-63
    {114, 153, 0}, {133, 153, 76}, {95, 127, 0}, {111, 127, 63},  // 64-67
    {57, 76, 0}, {66, 76, 38}, {127, 255, 0}, {191, 255, 127},  // 68-71
    {102, 204, 0}, {153, 204, 102}, {76, 153, 0}, {114, 153, 76},  // 72-75
    {63, 127, 0}, {95, 127, 63}, {38, 76, 0}, {57, 76, 38},  // 76-79
    {63, 255, 0}, {159, 255, 127}, {51, 204, 0}, {127, 204, 102},  // 80-83
    {38, 153, 0}, {95, 153, 76}, {31, 127, 0}, {79, 127, 63},  // 84-87
    {19, 76, 0}, {47, 76, 38}, {0, 255, 0}, {127, 255, 127},  // 88-91
    {0, 204, 0}, {102, 204, 102}, {0, 153, 0}, {76, 153, 76},  // 92-95
    {0, 127, 0}, {63, 127, 63}, {0, 76, 0}, {38, 76, 38},  // 96-99
    {0, 255, 63}, {127, 255, 159}, {0, 204, 51}, {102, 204, 127},  // 100-103
    {0, 153, 38}, {76, 153, 95}, {0, 127, 31}, {63, 127, 79},  // 104-107
    {0, 76, 19}, {38, 76, 47}, {0, 255, 127}, {127, 255, 191},  // 108-111
    {0, 204, 102}, {102, 204, 153}, {0, 153, 76}, {76, 153, 114},  // 112-115
    {0, 127, 63}, {63, 127, 95}, {0, 76, 38}, {38, 76, 57},  // 116-119
    {0, 255, 191}, {127, 255, 223}, {0, 204, 153}, {102, 204, 178},  // 120-123
    {0, 153, 114}, {76, 153, 133}, {0, 127, 95}, {63, 127, 111},  // 124-127
    {0, 76, 57}, {38, 76, 66}, {0, 255, 255}, {127, 255, 255},  // 128-131
    {0, 204, 204}, {102, 204, 204}, {0, 153, 153}, {76, 153, 153},  // 132-135
    {0, 127, 127}, {63, 127, 127}, {0, 76, 76}, {38, 76, 76},  // 136-139
    {0, 191, 255}, {127, 223, 255}, {0, 153, 204}, {102, 178, 204},  // 140-143
    {0, 114, 153}, {76, 133, 153}, {0, 95, 127}, {63, 111, 127},  // 144-147
    {0, 57, 76}, {38, 66, 76}, {0, 127, 255}, {127, 191, 255},  // 148-151
    {0, 102, 204}, {102, 153, 204}, {0, 76, 153}, {76, 114, 153},  // 152-155
    {0, 63, 127}, {63, 95, 127}, {0, 38, 76}, {38, 57, 76},  // 156-159
    {0, 63, 255}, {127, 159, 255}, {0, 51, 204}, {102, 127, 204},  // 160-163
    {0, 38, 153}, {76, 95, 153}, {0, 31, 127}, {63, 79, 127},  // 164-167
    {0, 19, 76}, {38, 47, 76}, {0, 0, 255}, {127, 127, 255},  // 168-171
    {0, 0, 204}, {102, 102, 204}, {0, 0, 153}, {76, 76, 153},  // 172-175
    {0, 0, 127}, {63, 63, 127}, {0, 0, 76}, {38, 38, 76},  // 176-179
    {63, 0, 255}, {159, 127, 255}, {51, 0, 204}, {127, 102, 204},  // 180-183
    {38, 0, 153}, {95, 76, 153}, {31, 0, 127}, {79, 63, 127},  // 184-187
    {19, 0, 76}, {47, 38, 76}, {127, 0, 255}, {191, 127, 255},  // 188-191
    {102, 0, 204}, {153, 102, 204}, {76, 0, 153}, {114, 76, 153},  // 192-195
    {63, 0, 127}, {95, 63, 127}, {38, 0, 76}, {57, 38, 76},  // 196-199
    {191, 0, 255}, {223, 127, 255}, {153, 0, 204}, {178, 102, 204},  // 200-203
    {114, 0, 153}, {133, 76, 153}, {95, 0, 127}, {111, 63, 127},  // 204-207
    {57, 0, 76}, {66, 38, 76}, {255, 0, 255}, {255, 127, 255},  // 208-211
    {204, 0, 204}, {204, 102, 204}, {153, 0, 153}, {153, 76, 153},  // 212-215
    {127, 0, 127}, {127, 63, 127}, {76, 0, 76}, {76, 38, 76},  // 216-219
    {255, 0, 191}, {255, 127, 223}, {204, 0, 153}, {204, 102, 178},  // 220-223
    {153, 0, 114}, {153, 76, 133}, {127, 0, 95}, {127, 63, 111},  // 224-227
    {76, 0, 57}, {76, 38, 66}, {255, 0, 127}, {255, 127, 191},  // 228-231
    {204, 0, 102}, {204, 102, 153}, {153, 0, 76}, {153, 76, 114},  // 232-235
    {127, 0, 63}, {127, 63, 95}, {76, 0, 38}, {76, 38, 57},  // 236-239
    {255, 0, 63}, {255, 127, 159}, {204, 0, 51}, {204, 102, 127},  // 240-243
    {153, 0, 38}, {153, 76, 95}, {127, 0, 31}, {127, 63, 79},  // 244-247
    {76, 0, 19}, {76, 38, 47}, {51, 51, 51}, {91, 91, 91},  // 248-251
    {132, 132, 132}, {173, 173, 173}, {214, 214, 214}, {255, 255, 255},  // 252-255
};

OutputDXF::OutputDXF() = default;

// An unfinished file is discarded with m_file, the target untouched.
OutputDXF::~OutputDXF() = default;

bool OutputDXF::output_dxf(const std::string &path)
{
    return m_file.open(path);
}

// One group: the code right-aligned in three characters, CR LF, the value,
// CR LF.
static void appendPair(std::string &out, int code, const char *value, size_t length)
{
    char head[24];
    char digits[12];
    const char *end = std::to_chars(digits, digits + sizeof digits, code).ptr;
    const size_t n = size_t(end - digits);
    const size_t pad = n < 3 ? 3 - n : 0;
    memset(head, ' ', pad);
    memcpy(head + pad, digits, n);
    head[pad + n] = '\r';
    head[pad + n + 1] = '\n';
    out.append(head, pad + n + 2);
    out.append(value, length);
    out.append("\r\n", 2);
}

// Handed over in one piece.
void OutputDXF::pair(int code, const char *value, size_t length)
{
    if (!m_file.isOpen())
        return;
    m_text.clear();
    appendPair(m_text, code, value, length);
    m_file.write(m_text);
}

// The frequent groups are formatted with to_chars, which gives the same text
// as printf's "%d" and "%f" at a fraction of its cost.
void OutputDXF::shipString(int code, const char *value)
{
    pair(code, value, strlen(value));
}

void OutputDXF::shipInt(int code, int value)
{
    char buf[16];
    const char *end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    pair(code, buf, size_t(end - buf));
}

// Six decimals; a value that rounds to zero is written 0.000000, without
// the sign of a negative zero or of a tiny negative number. The length of
// the text, or 0 when it does not fit.
static size_t fixedText(char *buf, size_t size, double value)
{
    const std::to_chars_result r = std::to_chars(buf, buf + size, value, std::chars_format::fixed, 6);
    if (r.ec != std::errc())
        return 0;
    size_t n = size_t(r.ptr - buf);
    if (n == 9 && memcmp(buf, "-0.000000", 9) == 0) {
        memmove(buf, buf + 1, 8);
        n = 8;
    }
    return n;
}

void OutputDXF::shipFixed(int code, double value)
{
    // Six decimals of any double fit: at most 309 integer digits.
    char buf[352];
    pair(code, buf, fixedText(buf, sizeof buf, value));
}

namespace {

// The groups of the entities, appended to a string byte for byte as
// OutputDXF ships them: the polylines of a part of the drawing are made
// this way on the thread that makes that part.
struct DxfText {
    std::string &out;

    void string(int code, const char *value) { appendPair(out, code, value, strlen(value)); }
    void integer(int code, int value)
    {
        char buf[16];
        const char *end = std::to_chars(buf, buf + sizeof buf, value).ptr;
        appendPair(out, code, buf, size_t(end - buf));
    }
    void fixed(int code, double value)
    {
        // Six decimals of any double fit: at most 309 integer digits.
        char buf[352];
        appendPair(out, code, buf, fixedText(buf, sizeof buf, value));
    }

    void polyline(const char *layer, bool closed, double width)
    {
        string(0, "POLYLINE");
        string(8, layer);
        integer(66, 1);
        integer(70, closed ? 1 : 0);
        // The polyline's default start and end width, which every vertex
        // takes: a pen width. A hairline writes none, as always.
        if (width > 0.0) {
            fixed(40, width);
            fixed(41, width);
        }
    }
    void bylayer() { integer(62, 256); }
    void vertex(const char *layer, dxf_dpoint p, double bulge)
    {
        string(0, "VERTEX");
        string(8, layer);
        fixed(10, p.x);
        fixed(20, p.y);
        // A straight segment needs no bulge: 0 is what a reader takes without one.
        char buf[352];
        const size_t n = fixedText(buf, sizeof buf, bulge);
        if (n != 0 && !(n == 8 && memcmp(buf, "0.000000", 8) == 0))
            appendPair(out, 42, buf, n);
    }
    void seqend() { string(0, "SEQEND"); }
};

}  // namespace

void OutputDXF::ship(int code, const char *format, ...)
{
    // Most values fit 64 bytes; a longer one (a near-full-circle bulge has
    // hundreds of digits) is printed whole rather than cut mid-number.
    char small[64];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        pair(code, "", 0);
        return;
    }
    if (size_t(n) < sizeof small) {
        pair(code, small, size_t(n));
        return;
    }
    char *big = static_cast<char *>(malloc(size_t(n) + 1));
    if (big == nullptr) {
        pair(code, small, sizeof small - 1);
        return;
    }
    va_start(args, format);
    vsnprintf(big, size_t(n) + 1, format, args);
    va_end(args);
    pair(code, big, size_t(n));
    free(big);
}

void OutputDXF::ship_header(double width, double height)
{
    shipString(999, "DXF data, created by Quillmark");
    shipString(0, "SECTION");
    shipString(2, "HEADER");
    shipString(9, "$ACADVER");
    shipString(1, "AC1006");
    shipString(9, "$EXTMIN");
    shipFixed(10, 0.0);
    shipFixed(20, 0.0);
    shipFixed(30, 0.0);
    shipString(9, "$EXTMAX");
    shipFixed(10, width);
    shipFixed(20, height);
    shipFixed(30, 0.0);
    shipString(0, "ENDSEC");
}

void OutputDXF::ship_section(const char *name)
{
    shipString(0, "SECTION");
    shipString(2, name);
}

void OutputDXF::ship_polyline(const char *layer, bool closed, double width)
{
    if (!m_file.isOpen())
        return;
    m_text.clear();
    DxfText{m_text}.polyline(layer, closed, width);
    m_file.write(m_text);
}

int OutputDXF::colorIndex(int r, int g, int b)
{
    int best = 0;
    int bestDistance = std::abs(r) + std::abs(g) + std::abs(b);
    for (int i = 1; i < 256; ++i) {
        const int d = std::abs(g_nCadColor[i][0] - r) + std::abs(g_nCadColor[i][1] - g) +
                      std::abs(g_nCadColor[i][2] - b);
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

int OutputDXF::layerColorIndex(int r, int g, int b)
{
    const int index = colorIndex(r, g, b);
    if (index == 0)
        return 7;
    if (index == 7)
        return 255;
    return index;
}

std::string OutputDXF::layerName(int r, int g, int b)
{
    char name[16];
    snprintf(name, sizeof name, "QM_%02X%02X%02X", unsigned(r) & 0xff, unsigned(g) & 0xff,
             unsigned(b) & 0xff);
    return name;
}

void OutputDXF::ship_bylayer()
{
    if (!m_file.isOpen())
        return;
    m_text.clear();
    DxfText{m_text}.bylayer();
    m_file.write(m_text);
}

void OutputDXF::ship_tables(const std::vector<std::string> &layers, const std::vector<int> &colors)
{
    ship_section("TABLES");
    shipString(0, "TABLE");
    shipString(2, "LTYPE");
    shipInt(70, 1);
    shipString(0, "LTYPE");
    shipString(2, "CONTINUOUS");
    shipInt(70, 0);
    shipString(3, "Solid line");
    shipInt(72, 65);
    shipInt(73, 0);
    shipFixed(40, 0.0);
    shipString(0, "ENDTAB");

    shipString(0, "TABLE");
    shipString(2, "LAYER");
    shipInt(70, int(layers.size()) + 1);
    // Layer 0 is every drawing's own; nothing of ours lies on it.
    const auto shipLayer = [this](const char *name, int color) {
        shipString(0, "LAYER");
        shipString(2, name);
        shipInt(70, 0);
        shipInt(62, color);
        shipString(6, "CONTINUOUS");
    };
    shipLayer("0", 7);
    for (size_t i = 0; i < layers.size(); ++i)
        shipLayer(layers[i].c_str(), colors[i]);
    shipString(0, "ENDTAB");
    ship_endsec();
}

void OutputDXF::ship_vertex(const char *layer, dxf_dpoint p, double bulge)
{
    if (!m_file.isOpen())
        return;
    m_text.clear();
    DxfText{m_text}.vertex(layer, p, bulge);
    m_file.write(m_text);
}

void OutputDXF::ship_seqend()
{
    if (!m_file.isOpen())
        return;
    m_text.clear();
    DxfText{m_text}.seqend();
    m_file.write(m_text);
}

void OutputDXF::ship_endsec()
{
    shipString(0, "ENDSEC");
}

void OutputDXF::ship_parts(int count, int threads,
                           const std::function<void(int, std::string &)> &make)
{
    if (!m_file.isOpen())
        return;
    formatInOrder(count, threads, threads * 4, make,
                  [this](const std::string &text) { m_file.write(text); });
}

bool OutputDXF::ship_eof()
{
    if (!m_file.isOpen())
        return false;
    shipString(0, "EOF");
    return m_file.commit();
}

double OutputDXF::bulge(dxf_dpoint p, dxf_dpoint q)
{
    return dxfBulge(p, q);
}

// y points up in the drawing: y' = height - y.
static dxf_dpoint flip(const TracePoint &p, int32_t height)
{
    return dxf_dpoint{double(p.x), double(height) - double(p.y)};
}

// Walker sink: the polyline's vertices, y flipped. A cubic starts at the
// pen position, so the sink keeps it.
struct DxfPathSink {
    DxfVertexList &vertices;
    int32_t height;
    dxf_dpoint current{0.0, 0.0};

    void moveTo(const TracePoint &p)
    {
        current = flip(p, height);
        vertices.start(current);
    }
    void lineTo(const TracePoint &p)
    {
        current = flip(p, height);
        vertices.lineTo(current);
    }
    void curveTo(const TracePoint &c1, const TracePoint &c2, const TracePoint &end)
    {
        const dxf_dpoint e = flip(end, height);
        vertices.cubicTo(current, flip(c1, height), flip(c2, height), e);
        current = e;
    }
    void closePath() {}  // the polyline's closed flag closes it
};

// The polyline of one path, y flipped; empty when the path stays on one
// point and so draws nothing.
static std::vector<DxfVertex> pathVertices(const TracePath &path, int32_t height)
{
    DxfVertexList vertices;
    DxfPathSink sink{vertices, height};
    walkPath(path, sink);
    vertices.finish(!path.open);
    if (vertices.vertices().size() < 2)
        return {};
    return vertices.vertices();
}

static int clampChannel(int32_t v)
{
    return v < 0 ? 0 : v > 255 ? 255 : int(v);
}

static std::string layerNameOf(const TraceResult &layer)
{
    return OutputDXF::layerName(clampChannel(layer.color.r), clampChannel(layer.color.g),
                                clampChannel(layer.color.b));
}

// One polyline to write: its layer and vertices.
struct DxfPolyline {
    std::string layer;
    bool closed;
    std::vector<DxfVertex> vertices;
    double width;  // pen width in drawing units; 0 a hairline
};

// The polylines of a run of one layer's paths, and whether a path of the
// run put the layer into the layer table.
struct DxfSpan {
    const TraceResult *layer;
    size_t first, last;  // the paths first .. last - 1
    std::string name;
    std::vector<DxfPolyline> polylines;
    bool listsLayer = false;
};

static void makePolylines(DxfSpan &span, int32_t height)
{
    const TraceResult &layer = *span.layer;
    for (size_t i = span.first; i < span.last; ++i) {
        const TracePath &p = layer.paths[i];
        // A path with a NaN or infinite point has no shape to draw.
        if (!pathIsFinite(p))
            continue;
        std::vector<DxfVertex> vertices = pathVertices(p, height);
        if (vertices.empty())
            continue;
        const double width = double(p.strokeWidth);
        if (width > 0.0) {
            // A wide pen turning back sharply would be mitred into a spike.
            bool closed = !p.open;
            for (std::vector<DxfVertex> &piece : dxfSplitAtSharpTurns(vertices, closed))
                span.polylines.push_back({span.name, closed, std::move(piece), width});
        } else {
            span.polylines.push_back({span.name, !p.open, std::move(vertices), width});
        }
        span.listsLayer = true;
    }
}

// The entities of the run; its polylines are let go once written.
static void writePolylines(DxfSpan &span, std::string &out)
{
    DxfText text{out};
    for (const DxfPolyline &pl : span.polylines) {
        text.polyline(pl.layer.c_str(), pl.closed, pl.width);
        text.bylayer();
        for (const DxfVertex &v : pl.vertices)
            text.vertex(pl.layer.c_str(), v.p, v.bulge);
        text.seqend();
    }
    std::vector<DxfPolyline>().swap(span.polylines);
}

// A run has at least this many curves unless its layer has fewer, and at
// most the larger of this and the thread count's share of the drawing.
static const size_t kSpanCurves = 1024;
static const size_t kMaxSpanCurves = 16384;

bool exportDXFImp(const std::string &path, const std::vector<TraceResult> &result, int32_t width,
                  int32_t height)
{
    if (result.empty())
        return false;
    OutputDXF dxf;
    if (!dxf.output_dxf(path))
        return false;

    // The polylines first, on every core: the layer table lists the colours
    // that have one, in the order they first come (last result layer first).
    const int threads = workerThreads();
    const size_t size = partCurves(result, threads, kSpanCurves, kMaxSpanCurves);
    std::vector<DxfSpan> spans;
    for (auto layer = result.rbegin(); layer != result.rend(); ++layer) {
        const std::string name = layerNameOf(*layer);
        const size_t count = layer->paths.size();
        size_t first = 0, run = 0;
        for (size_t i = 0; i < count; ++i) {
            run += layer->paths[i].curves.size() + 1;
            if (run >= size || i + 1 == count) {
                spans.push_back({&*layer, first, i + 1, name, {}, false});
                first = i + 1;
                run = 0;
            }
        }
    }
    runTasks(int(spans.size()), threads, nullptr, [&](int i) {
        makePolylines(spans[size_t(i)], height);
        return true;
    });

    std::vector<std::string> layers;
    std::vector<int> colors;
    for (const DxfSpan &span : spans) {
        if (!span.listsLayer ||
            std::find(layers.begin(), layers.end(), span.name) != layers.end())
            continue;
        const TraceResult &layer = *span.layer;
        layers.push_back(span.name);
        colors.push_back(OutputDXF::layerColorIndex(clampChannel(layer.color.r),
                                                    clampChannel(layer.color.g),
                                                    clampChannel(layer.color.b)));
    }

    dxf.ship_header(double(width), double(height));
    dxf.ship_tables(layers, colors);
    dxf.ship_section("ENTITIES");
    dxf.ship_parts(int(spans.size()), threads,
                   [&](int i, std::string &out) { writePolylines(spans[size_t(i)], out); });
    dxf.ship_endsec();
    return dxf.ship_eof();
}

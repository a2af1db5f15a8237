// SPDX-License-Identifier: GPL-3.0-or-later
// Real readers of the written files: rsvg-convert and poppler render the SVG
// and the PDF and the pixels must show the result; ezdxf must read the DXF
// and find its polylines, and its arcs must follow the traced curves.
#include "export/OutputDXF.h"
#include "export/OutputPDF.h"
#include "export/OutputSVG.h"
#include "export_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <chrono>
#include <sstream>
#include <thread>

using namespace qmtest;

namespace {

const int kW = 60, kH = 40;

// Blue square on top of a red rectangle with a square hole; a green shape
// bounded by a cubic; an open black contour line whose closing side would
// cross white paper.
std::vector<TraceResult> scene()
{
    return {
        layer(0, 0, 255, {rectPath(5, 5, 15, 15)}),
        layer(255, 0, 0, {rectPath(0, 0, 30, 20), rectPath(20, 8, 26, 14, true)}),
        layer(0, 160, 0, {makePath({moveTo(35, 25), cubic(35, 39, 55, 39, 55, 25), lineTo(35, 25)})}),
        layer(90, 90, 90, {makePath({moveTo(35, 5), lineTo(55, 5), lineTo(55, 35)}, true)}, true),
    };
}

enum Expect { kWhite, kRed, kBlue, kGreen, kDark };

struct Probe {
    int x, y;
    Expect what;
    const char *why;
};

const Probe kProbes[] = {
    {10, 10, kBlue, "first layer ends on top"},
    {2, 2, kRed, "red rectangle"},
    {28, 18, kRed, "red rectangle beside the hole"},
    {23, 11, kWhite, "hole stays empty"},
    {45, 30, kGreen, "inside the cubic"},
    {45, 37, kWhite, "outside the cubic"},
    {45, 5, kDark, "contour line, top side"},
    {55, 20, kDark, "contour line, right side"},
    {50, 12, kWhite, "contour layer is not filled"},
    {45, 20, kWhite, "open contour is not closed"},
    {40, 2, kWhite, "paper"},
    {2, 35, kWhite, "paper"},
};

bool near(const uint8_t *p, int r, int g, int b, int tol = 40)
{
    return std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol;
}

// A 1-unit line lands on one or two pixel rows depending on the renderer;
// look for its darkest pixel next to the probe.
bool darkNear(const Picture &pic, int x, int y)
{
    int best = 255 * 3;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const uint8_t *p = pic.at(x + dx, y + dy);
            best = std::min(best, p[0] + p[1] + p[2]);
        }
    return best < 3 * 180;
}

bool whiteAround(const Picture &pic, int x, int y)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (!near(pic.at(x + dx, y + dy), 255, 255, 255, 10))
                return false;
    return true;
}

void checkScene(const Picture &pic, const char *format)
{
    ASSERT_EQ(pic.width, kW) << format;
    ASSERT_EQ(pic.height, kH) << format;
    for (const Probe &p : kProbes) {
        const uint8_t *px = pic.at(p.x, p.y);
        std::ostringstream got;
        got << format << " (" << p.x << ", " << p.y << ") " << p.why << ": got " << int(px[0])
            << "," << int(px[1]) << "," << int(px[2]);
        switch (p.what) {
        case kWhite:
            EXPECT_TRUE(whiteAround(pic, p.x, p.y)) << got.str();
            break;
        case kRed:
            EXPECT_TRUE(near(px, 255, 0, 0)) << got.str();
            break;
        case kBlue:
            EXPECT_TRUE(near(px, 0, 0, 255)) << got.str();
            break;
        case kGreen:
            EXPECT_TRUE(near(px, 0, 160, 0)) << got.str();
            break;
        case kDark:
            EXPECT_TRUE(darkNear(pic, p.x, p.y)) << got.str();
            break;
        }
    }
}

TEST(RealReaders, RsvgRendersTheSvgAsTheResult)
{
    ScratchDir dir;
    const std::string svg = dir.file("scene.svg"), png = dir.file("scene.png");
    ASSERT_TRUE(exportSVGImp(svg, scene(), kW, kH));
    std::string log;
    ASSERT_EQ(runCommand(std::string(QM_RSVG_CONVERT) + " -w " + std::to_string(kW) + " -h " +
                             std::to_string(kH) + " -o " + shellQuote(png) + " " +
                             shellQuote(svg) + " 2>&1",
                         &log),
              0)
        << log;
    Picture pic;
    ASSERT_TRUE(pic.load(png));
    checkScene(pic, "svg");
}

TEST(RealReaders, PopplerRendersThePdfAsTheResult)
{
    ScratchDir dir;
    const std::string pdf = dir.file("scene.pdf");
    ASSERT_TRUE(exportPDFImp(pdf, scene(), kW, kH));
    std::string log;
    // 72 dpi: one point, one pixel.
    ASSERT_EQ(runCommand(std::string(QM_PDFTOPPM) + " -r 72 -png -singlefile " + shellQuote(pdf) +
                             " " + shellQuote(dir.file("scene")) + " 2>&1",
                         &log),
              0)
        << log;
    Picture pic;
    ASSERT_TRUE(pic.load(dir.file("scene.png")));
    checkScene(pic, "pdf");
}

// A PDF carries no clock time: the same result written a second later
// gives the same bytes.
TEST(RealReaders, PdfIsTheSameBytesEveryTime)
{
    ScratchDir dir;
    std::string bytes[2];
    for (int run = 0; run < 2; run++) {
        const std::string pdf = dir.file("same" + std::to_string(run) + ".pdf");
        ASSERT_TRUE(exportPDFImp(pdf, scene(), kW, kH));
        ASSERT_TRUE(readFile(pdf, bytes[run]));
        if (run == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // dates count seconds
    }
    EXPECT_EQ(bytes[0], bytes[1]);
}

TEST(RealReaders, PdfHasOnePageOfTheImageSizeInPoints)
{
    ScratchDir dir;
    const std::string pdf = dir.file("page.pdf");
    ASSERT_TRUE(exportPDFImp(pdf, {layer(0, 0, 0, {rectPath(10, 20, 11, 21)})}, 640, 480));
    std::string info;
    ASSERT_EQ(runCommand(std::string(QM_PDFINFO) + " " + shellQuote(pdf) + " 2>&1", &info), 0)
        << info;
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Page size:       640 x 480 pts"), std::string::npos) << info;
}

TEST(RealReaders, PdfPointLiesFromTheTopLeftCorner)
{
    // A 2x2 square at (10, 20) of a 64x48 page: 10 points from the left and
    // 20 points below the top, y not flipped.
    ScratchDir dir;
    const std::string pdf = dir.file("p.pdf");
    ASSERT_TRUE(exportPDFImp(pdf, {layer(0, 0, 0, {rectPath(10, 20, 12, 22)})}, 64, 48));
    ASSERT_EQ(runCommand(std::string(QM_PDFTOPPM) + " -r 72 -png -singlefile " + shellQuote(pdf) +
                         " " + shellQuote(dir.file("p")) + " >/dev/null 2>&1"),
              0);
    Picture pic;
    ASSERT_TRUE(pic.load(dir.file("p.png")));
    int darkCount = 0;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x)
            if (pic.at(x, y)[0] < 128) {
                ++darkCount;
                EXPECT_TRUE(x >= 10 && x < 12 && y >= 20 && y < 22) << x << "," << y;
            }
    EXPECT_EQ(darkCount, 4);
}

// Reads a DXF with ezdxf and prints, per polyline: closed flag, its layer's
// colour and vertices, then the points of the polyline's outline with its
// arcs flattened by ezdxf itself.
const char *kEzdxfReader = R"PY(
import sys, ezdxf
from ezdxf import path
doc = ezdxf.readfile(sys.argv[1])
for e in doc.modelspace():
    if e.dxftype() != 'POLYLINE':
        print('other', e.dxftype()); continue
    print('polyline', int(e.is_closed), doc.layers.get(e.dxf.layer).color, len(e.vertices))
    for v in e.vertices:
        print('v', v.dxf.location.x, v.dxf.location.y, v.dxf.bulge)
    for p in path.make_path(e).flattening(0.001):
        print('f', p.x, p.y)
print('auditor', len(doc.audit().errors))
)PY";

struct EzPolyline {
    bool closed = false;
    int color = -1;
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::pair<double, double>> flat;
};

bool readWithEzdxf(const std::string &dxf, std::vector<EzPolyline> &out, int &auditErrors,
                   std::string &log)
{
    const std::string cmd = std::string(QM_SYSTEM_PYTHON) + " -c " + shellQuote(kEzdxfReader) +
                            " " + shellQuote(dxf) + " 2>&1";
    if (runCommand(cmd, &log) != 0)
        return false;
    std::istringstream in(log);
    std::string tag;
    auditErrors = -1;
    while (in >> tag) {
        if (tag == "polyline") {
            EzPolyline p;
            int closed, n;
            in >> closed >> p.color >> n;
            p.closed = closed != 0;
            out.push_back(p);
        } else if (tag == "v" && !out.empty()) {
            std::array<double, 3> v;
            in >> v[0] >> v[1] >> v[2];
            out.back().vertices.push_back(v);
        } else if (tag == "f" && !out.empty()) {
            double x, y;
            in >> x >> y;
            out.back().flat.push_back({x, y});
        } else if (tag == "auditor") {
            in >> auditErrors;
        } else {
            return false;
        }
    }
    return true;
}

TEST(RealReaders, EzdxfReadsPolylinesVerticesAndColours)
{
    ScratchDir dir;
    const std::string dxf = dir.file("scene.dxf");
    ASSERT_TRUE(exportDXFImp(dxf, scene(), kW, kH));
    std::vector<EzPolyline> pls;
    int auditErrors = 0;
    std::string log;
    ASSERT_TRUE(readWithEzdxf(dxf, pls, auditErrors, log)) << log;
    EXPECT_EQ(auditErrors, 0) << log;
    // Last layer first: the contour line, the green shape, the red outline
    // and its hole, the blue square.
    ASSERT_EQ(pls.size(), 5u) << log;
    const bool closed[] = {false, true, true, true, true};
    const int colours[] = {251, 94, 1, 1, 5};
    // The line's three points; a rectangle's four corners. The cubic: its
    // start, then the ends of four arcs per piece the writer cut it into,
    // its end last (the line back to the start is the closing side).
    const size_t counts[] = {3, 0, 4, 4, 4};
    for (size_t i = 0; i < pls.size(); ++i) {
        EXPECT_EQ(pls[i].closed, closed[i]) << i;
        EXPECT_EQ(pls[i].color, colours[i]) << i;
        if (counts[i] != 0) {
            EXPECT_EQ(pls[i].vertices.size(), counts[i]) << i;
        }
    }
    ASSERT_GE(pls[1].vertices.size(), 5u);
    EXPECT_EQ(pls[1].vertices.size() % 4, 1u);
    EXPECT_DOUBLE_EQ(pls[1].vertices.front()[0], 35);
    EXPECT_DOUBLE_EQ(pls[1].vertices.front()[1], 15);
    EXPECT_DOUBLE_EQ(pls[1].vertices.back()[0], 55);
    EXPECT_DOUBLE_EQ(pls[1].vertices.back()[1], 15);
    // Contour line vertices, y flipped with the height 40.
    const double line[][2] = {{35, 35}, {55, 35}, {55, 5}};
    for (size_t i = 0; i < 3 && i < pls[0].vertices.size(); ++i) {
        EXPECT_DOUBLE_EQ(pls[0].vertices[i][0], line[i][0]) << i;
        EXPECT_DOUBLE_EQ(pls[0].vertices[i][1], line[i][1]) << i;
        EXPECT_EQ(pls[0].vertices[i][2], 0.0) << i;
    }
}

struct Pt {
    double x, y;
};

Pt bezier(Pt p0, Pt p1, Pt p2, Pt p3, double t)
{
    const double u = 1 - t;
    return {u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
            u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y};
}

double distanceToPolyline(Pt p, const std::vector<Pt> &line)
{
    double best = 1e300;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        const Pt a = line[i], b = line[i + 1];
        const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
        t = std::max(0.0, std::min(1.0, t));
        best = std::min(best, std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy));
    }
    return best;
}

// The arcs that ezdxf draws from our bulges must follow each cubic closely
// both ways (a bulge of the wrong sign or size bows the arc away from it).
TEST(RealReaders, EzdxfArcsFollowTheCubics)
{
    struct Curve {
        const char *name;
        Pt p0, p1, p2, p3;
        double tolerance;
    };
    const double k = 0.5522847498 * 100;  // quarter circle of radius 100
    const Curve curves[] = {
        {"quarter circle", {100, 0}, {100, k}, {k, 100}, {0, 100}, 0.25},
        {"quarter circle the other way", {0, 100}, {k, 100}, {100, k}, {100, 0}, 0.25},
        {"gentle arc", {0, 50}, {30, 70}, {70, 70}, {100, 50}, 0.25},
        // The two-quadratic split itself is coarse across an inflection.
        {"s-bend", {0, 0}, {60, 0}, {40, 100}, {100, 100}, 4.0},
    };
    const int height = 200;
    for (const Curve &c : curves) {
        ScratchDir dir;
        const std::string dxf = dir.file("arc.dxf");
        // In image coordinates: y down, so the writer's flip brings it back.
        auto img = [&](Pt p) { return TracePoint{float(p.x), float(height - p.y)}; };
        TracePath path = makePath(
            {moveTo(img(c.p0).x, img(c.p0).y),
             cubic(img(c.p1).x, img(c.p1).y, img(c.p2).x, img(c.p2).y, img(c.p3).x, img(c.p3).y)},
            true);
        ASSERT_TRUE(exportDXFImp(dxf, {layer(0, 0, 0, {path})}, 200, height));
        std::vector<EzPolyline> pls;
        int auditErrors = 0;
        std::string log;
        ASSERT_TRUE(readWithEzdxf(dxf, pls, auditErrors, log)) << log;
        ASSERT_EQ(pls.size(), 1u) << c.name;
        std::vector<Pt> flat;
        for (auto &f : pls[0].flat)
            flat.push_back({f.first, f.second});
        ASSERT_GE(flat.size(), 4u) << c.name;

        std::vector<Pt> curve;
        for (int i = 0; i <= 400; ++i)
            curve.push_back(bezier(c.p0, c.p1, c.p2, c.p3, i / 400.0));
        double worst = 0;
        for (const Pt &p : flat)
            worst = std::max(worst, distanceToPolyline(p, curve));
        for (const Pt &p : curve)
            worst = std::max(worst, distanceToPolyline(p, flat));
        // Arcs of the right bulge stay within a fraction of a pixel of a
        // 100-pixel circle (the S-bend is coarser); a wrongly signed or sized
        // bulge bows them pixels away.
        EXPECT_LT(worst, c.tolerance) << c.name;
    }
}

}  // namespace

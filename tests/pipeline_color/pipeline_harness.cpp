#include "pipeline_harness.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>

namespace pipeline {

Recorder g_recorder;

void Recorder::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    states.clear();
    previews.clear();
    results.clear();
}

bool Recorder::waitForState(int state, int count, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] {
        return std::count(states.begin(), states.end(), state) >= count;
    });
}

void onPreview(unsigned char *rgba, int32_t width, int32_t height, bool isFinal)
{
    Preview p;
    p.rgba.assign(rgba, rgba + size_t(width) * size_t(height) * 4);
    p.width = width;
    p.height = height;
    p.isFinal = isFinal;
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    g_recorder.previews.push_back(std::move(p));
}

void onResult(const TraceResults &result)
{
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    g_recorder.results.push_back(result);
}

void onState(int32_t state)
{
    {
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        g_recorder.states.push_back(state);
    }
    g_recorder.changed.notify_all();
}

Image::Image(int w, int h, int r, int g, int b, int a) : bytes(size_t(w) * h * 4), width(w), height(h)
{
    fill(0, 0, w, h, r, g, b, a);
}

void Image::set(int x, int y, int r, int g, int b, int a)
{
    unsigned char *p = at(x, y);
    p[0] = (unsigned char)r;
    p[1] = (unsigned char)g;
    p[2] = (unsigned char)b;
    p[3] = (unsigned char)a;
}

void Image::fill(int x0, int y0, int x1, int y1, int r, int g, int b, int a)
{
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            set(x, y, r, g, b, a);
}

bool runOnce(Image &image, const Settings &s, std::chrono::milliseconds limit)
{
    g_recorder.reset();
    void *engine = TIE_createTraceImageEngine(s.type, 60, s.bilateral, s.colors, s.stack,
                                              s.contour, onPreview, onResult, onState);
    auto *e = static_cast<TraceImageEngine *>(engine);
    e->setSharpValue(s.sharp);
    e->setSegmentationValue(s.segmentation);
    TIE_setOriginalImage(engine, image.trace());
    const bool ended = g_recorder.waitForState(4, 1, limit);
    TIE_destroyTraceImageEngine(engine);
    return ended;
}

namespace {

struct Point {
    double x, y;
};

void flatten(const TracePath &path, std::vector<Point> &poly)
{
    Point cur{0, 0};
    for (const TraceCurve &c : path.curves) {
        if (c.type == CURVE_MOVETO) {
            cur = {c.p1.x, c.p1.y};
            poly.push_back(cur);
        } else if (c.type == CURVE_CORNER) {
            poly.push_back({c.p1.x, c.p1.y});
            cur = {c.p2.x, c.p2.y};
            poly.push_back(cur);
        } else if (c.type == CURVE_CUBIC) {
            const Point p0 = cur, p1{c.p1.x, c.p1.y}, p2{c.p2.x, c.p2.y}, p3{c.p3.x, c.p3.y};
            for (int i = 1; i <= 16; i++) {
                const double t = i / 16.0, u = 1 - t;
                poly.push_back({u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                                u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y});
            }
            cur = p3;
        }
    }
}

}  // namespace

std::vector<uint8_t> rasterize(const TraceResult &layer, int width, int height)
{
    std::vector<uint8_t> inside(size_t(width) * height, 0);
    for (const TracePath &path : layer.paths) {
        std::vector<Point> poly;
        flatten(path, poly);
        const size_t n = poly.size();
        if (n < 3)
            continue;
        // Each closed polygon toggles the pixel centres it encloses.
        for (int y = 0; y < height; y++) {
            const double cy = y + 0.5;
            std::vector<double> crossings;
            for (size_t i = 0; i < n; i++) {
                const Point &a = poly[i], &b = poly[(i + 1) % n];
                if ((a.y <= cy) != (b.y <= cy))
                    crossings.push_back(a.x + (cy - a.y) * (b.x - a.x) / (b.y - a.y));
            }
            for (double xc : crossings)
                for (int x = 0; x < width && x + 0.5 < xc; x++)
                    inside[size_t(y) * width + x] ^= 1;
        }
    }
    return inside;
}

int mismatchesAwayFromEdges(const std::vector<uint8_t> &expected, const std::vector<uint8_t> &got,
                            int width, int height)
{
    int count = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const uint8_t e = expected[size_t(y) * width + x];
            if (got[size_t(y) * width + x] == e)
                continue;
            bool nearEdge = false;
            for (int dy = -1; dy <= 1 && !nearEdge; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                        continue;
                    if (expected[size_t(ny) * width + nx] != e) {
                        nearEdge = true;
                        break;
                    }
                }
            if (!nearEdge)
                count++;
        }
    return count;
}

}  // namespace pipeline

// SPDX-License-Identifier: GPL-3.0-or-later
// The records every part of the tracer exchanges: the RGBA raster that goes
// into the engine and the layered vector result that comes out of it.
//
// All records are plain values. A TraceImage does not own its pixels; the
// party that allocated pImage frees it. Sequences are std::vector held by
// value, so copying a TraceResult copies its paths and curves deeply.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// 8-bit RGBA raster, rows top to bottom, four bytes per pixel (R, G, B, A),
// rows packed. { nullptr, 0, 0 } means "no image". Buffer sizes are
// width * height * 4 and must fit a signed 32-bit int.
struct TraceImage {
    unsigned char *pImage = nullptr;  // width * height * 4 bytes, not owned
    int32_t width = 0;
    int32_t height = 0;
};

// Pipeline selector. Any other value means "nothing to do".
enum TraceType : int32_t {
    TRACE_EDGE = 2,   // line pipeline
    TRACE_COLOR = 4,  // colour pipeline on the colour image
    TRACE_GRAY = 5,   // colour pipeline on the grey image
};

// Drawing command types of a TraceCurve.
enum : int32_t {
    CURVE_MOVETO = 1,  // start a subpath at p1
    CURVE_CORNER = 2,  // line to p1, then line from p1 to p2
    CURVE_CUBIC = 3,   // cubic Bezier with controls p1, p2, ending at p3
};

struct TracePoint {
    float x = 0.0f;
    float y = 0.0f;
};

struct TraceColor {
    int32_t r = 0, g = 0, b = 0, a = 0;  // each 0..255
};

// One drawing command. Coordinates are image pixels, x right, y down,
// origin at the top-left corner of the image.
struct TraceCurve {
    int32_t index = 0;  // 1 for the opening move, then 2, 3, ...
    int32_t type = 0;   // CURVE_MOVETO, CURVE_CORNER or CURVE_CUBIC
    TracePoint p1, p2, p3;
};

struct TracePath {
    int32_t index = 0;               // ordinal among one tracer call's paths, from 1
    std::vector<TraceCurve> curves;  // starts with one CURVE_MOVETO
    TraceColor color;                // (0,0,0,0) from outline tracing
    bool ownColor = false;           // never set by our pipelines
    bool open = false;               // centre lines only: no close-path
    // Centre lines only: the width of the pen that drew the line, in
    // pixels; 0 draws it as a hairline (1 pixel), as writers always did.
    float strokeWidth = 0.0f;
};

// One traced layer.
struct TraceResult {
    int32_t layerIndex = 0;        // palette index; 0 in the line pipeline
    TraceColor color;              // layer colour, a = 255
    std::vector<TracePath> paths;  // in tracer order
    bool contourLine = false;      // true: draw black outlines, no fill
};

// The vector result. Consumers paint it from the last element to the first,
// so the first layer ends up on top.
using TraceResults = std::vector<TraceResult>;

// The worker's cancel flag. Long routines receive its address and poll it;
// a relaxed load is enough, the flag only ever asks them to stop early.
using CancelFlag = std::atomic<bool>;

inline bool isCancelled(const CancelFlag *cancel)
{
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// How far a long step is: done of total units (bands filtered, iterations
// run, rows scanned). Called on the step's thread or, for work split over
// threads, on one of them at a time. An empty one reports nothing.
using StepProgress = std::function<void(int32_t done, int32_t total)>;

inline void reportStep(const StepProgress &progress, int32_t done, int32_t total)
{
    if (progress)
        progress(done, total);
}

// Drives the real engine through its TIE_ entry points and records what its
// callbacks deliver, for the colour pipeline tests.
#pragma once

#include "engine/trace.h"
#include "engine/traceapi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace pipeline {

struct Preview {
    std::vector<unsigned char> rgba;
    int32_t width = 0;
    int32_t height = 0;
    bool isFinal = false;
};

// Everything the callbacks saw, in order. The callbacks are plain
// functions, so the recorder is process-wide; each test resets it.
struct Recorder {
    std::mutex mutex;  // protects everything below
    std::condition_variable changed;
    std::vector<int> states;
    std::vector<Preview> previews;
    std::vector<TraceResults> results;

    void reset();
    // Waits until `count` states equal to `state` have arrived.
    bool waitForState(int state, int count, std::chrono::milliseconds limit);
};
extern Recorder g_recorder;

void onPreview(unsigned char *rgba, int32_t width, int32_t height, bool isFinal);
void onResult(const TraceResults &result);
void onState(int32_t state);

// An RGBA image owned by the test.
struct Image {
    std::vector<unsigned char> bytes;
    int width = 0;
    int height = 0;

    Image(int w, int h, int r, int g, int b, int a = 255);
    TraceImage trace() { return TraceImage{bytes.data(), width, height}; }
    unsigned char *at(int x, int y) { return &bytes[(size_t(y) * width + x) * 4]; }
    const unsigned char *at(int x, int y) const { return &bytes[(size_t(y) * width + x) * 4]; }
    void set(int x, int y, int r, int g, int b, int a = 255);
    void fill(int x0, int y0, int x1, int y1, int r, int g, int b, int a = 255);
};

// Settings of one run; the constructor's values of the main window.
struct Settings {
    TraceType type = TRACE_COLOR;
    int32_t bilateral = 15;
    int32_t colors = 8;
    bool stack = true;
    bool contour = false;
    float sharp = 0.45f;
    bool segmentation = false;
};

// Creates an engine, applies the settings before the image, hands the
// image over and waits until the run reported state 4 (or the limit
// passed), then destroys the engine so that every callback has returned.
// Returns false when the run did not end in time.
bool runOnce(Image &image, const Settings &settings,
             std::chrono::milliseconds limit = std::chrono::minutes(5));

// Even-odd fill of a layer's paths at every pixel centre of a width x
// height grid; cubic segments are flattened. 1 = inside.
std::vector<uint8_t> rasterize(const TraceResult &layer, int width, int height);

// Pixels whose expected value differs from a neighbour's (3 x 3) may be
// traced either way: outlines are fitted through pixel corners there.
// Returns the number of pixels that differ anywhere else.
int mismatchesAwayFromEdges(const std::vector<uint8_t> &expected, const std::vector<uint8_t> &got,
                            int width, int height);

}  // namespace pipeline

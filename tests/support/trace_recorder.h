// SPDX-License-Identifier: GPL-3.0-or-later
// A sink that records everything a run delivers, for the tests and the
// benchmarks that run the pipelines or the engine. Safe to feed from the
// engine's threads; the test reads it once the run ended or under mutex.
#pragma once

#include "pipeline/trace_pipeline.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qmtest {

struct Preview {
    std::vector<unsigned char> rgba;
    int32_t width = 0;
    int32_t height = 0;
    bool isFinal = false;
};

class TraceRecorder : public TraceSink {
public:
    void preview(unsigned char *rgba, int32_t width, int32_t height, bool isFinal) override;
    void result(const TraceResults &layers) override;
    void state(RunState state) override;
    void failed(const char *why) override;
    void notice(const char *text) override;

    void reset();
    // Waits until `count` states equal to `state` have arrived.
    bool waitForState(int state, int count, std::chrono::milliseconds limit);

    std::mutex mutex;  // protects everything below
    std::condition_variable changed;
    std::vector<int> states;
    std::vector<Preview> previews;
    std::vector<TraceResults> results;
    std::vector<std::string> failures;
    std::vector<char> events;  // 'p' preview, 'r' result, 'f' failure, in arrival order
    std::vector<std::string> notices;
};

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

}  // namespace qmtest

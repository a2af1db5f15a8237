// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the colour pipeline on the calling thread and records what it
// delivers, for the colour pipeline tests.
#pragma once

#include "pipeline/trace_pipeline.h"
#include "tests/support/trace_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace pipeline {

using qmtest::Image;
using qmtest::Preview;

// What the newest run delivered; each run resets it.
extern qmtest::TraceRecorder g_recorder;

// Settings of one run: the window's starting values unless a test changes
// them.
using Settings = TraceSettings;

// Runs the whole pipeline on the image with the settings, recording into
// g_recorder. False when the image was refused.
bool runOnce(Image &image, const Settings &settings);

// Even-odd fill of a layer's paths at every pixel centre of a width x
// height grid; cubic segments are flattened. 1 = inside.
std::vector<uint8_t> rasterize(const TraceResult &layer, int width, int height);

// Pixels whose expected value differs from a neighbour's (3 x 3) may be
// traced either way: outlines are fitted through pixel corners there.
// Returns the number of pixels that differ anywhere else.
int mismatchesAwayFromEdges(const std::vector<uint8_t> &expected, const std::vector<uint8_t> &got,
                            int width, int height);

}  // namespace pipeline

// SPDX-License-Identifier: GPL-3.0-or-later
// preprocessForSkeleton: black-on-white two-level image for centre-line
// tracing.
//
// Reads the alpha channel of src (8-bit RGBA, continuous, width x height)
// and rewrites dst (8-bit grey, continuous, same size) in place: grey above
// level * 2.4 becomes 255, the rest 0; when more than half of the pixels are
// black the image is inverted so the majority tone is the white background;
// pixels with alpha 0 end up white either way. Images whose type or size do
// not match are left untouched.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

// The grey level a "Threshold" position stands for: level * 2.4, so that
// the slider's 100 is 240 of 255.
constexpr double kSkeletonLevelScale = 2.4;

void preprocessForSkeleton(const cv::Mat &src, cv::Mat &dst, int32_t width, int32_t height,
                           float level);

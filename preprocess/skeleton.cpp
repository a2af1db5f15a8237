// SPDX-License-Identifier: GPL-3.0-or-later
#include "preprocess/skeleton.h"

#include <opencv2/imgproc.hpp>

// Thresholds the grey image in place, then uses the source's alpha to whiten transparent pixels
// both before the black count and after a possible inversion.
void preprocessForSkeleton(const cv::Mat &src, cv::Mat &dst, int32_t width, int32_t height,
                           float level)
{
    // The walks below index both images as packed width x height buffers.
    if (width <= 0 || height <= 0 || src.type() != CV_8UC4 || dst.type() != CV_8UC1 ||
        src.cols != width || src.rows != height || dst.cols != width || dst.rows != height ||
        !src.isContinuous() || !dst.isContinuous())
        return;

    // The comparison is strict: at level 50 the cut is 120, so grey 120 turns black and 121 white.
    cv::threshold(dst, dst, double(level) * kSkeletonLevelScale, 255, cv::THRESH_BINARY);

    // Transparent pixels never count as black but stay in the total: with 60 of 100 transparent
    // and 40 black, nothing is inverted.
    const int64_t count = int64_t(width) * height;
    const unsigned char *rgba = src.ptr<unsigned char>();
    unsigned char *grey = dst.ptr<unsigned char>();
    int64_t black = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (rgba[i * 4 + 3] == 0)
            grey[i] = 255;
        else if (grey[i] == 0)
            ++black;
    }

    // Exactly half black is not inverted. Only 0 and 255 remain here, so the subtraction swaps
    // them.
    if (double(black) > 0.5 * double(width) * double(height)) {
        for (int64_t i = 0; i < count; ++i)
            grey[i] = (unsigned char)(255 - grey[i]);
    }

    // Transparent pixels are background also after an inversion.
    for (int64_t i = 0; i < count; ++i)
        if (rgba[i * 4 + 3] == 0)
            grey[i] = 255;
}

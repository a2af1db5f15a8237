// SPDX-License-Identifier: GPL-3.0-or-later
// Every tracing parameter in one record, with its default, and the range
// and starting position of the control that sets it. The engine, the
// window's controls and read-outs, the command-line tool, the tests and the
// benchmarks all read these instead of repeating the numbers.
#pragma once

#include "records/TraceData.h"

#include <cstdint>

// One snapshot of the parameters a tracing run reads. The defaults are the
// engine's own values until a control is moved.
struct TraceSettings {
    TraceType traceType = TRACE_COLOR;  // 2 line, 4 colour, 5 grey
    int32_t cannyLowThreshold = 60;     // Line Mode "Threshold"
    int32_t bilateralPara = 15;         // "Smooth Radius", or Line Mode "Reduce Noises"
    int32_t nrColors = 8;               // "Color Number"
    bool multiScanStack = true;         // "Stack Scan"
    bool contourLine = false;           // "Contour Line"
    float sharpValue = 0.45f;           // "Enhance Edge" position / 100
    bool segmentation = false;          // Area Mode
    float segSimThresh = 150.0f;        // "Combine Similar Regions"
    float segMinsize = 5.0f;            // "Remove Small Regions"
    bool lineSkeleton = false;          // "Skeletonization"
    float lineSmooth = 100.0f;          // "Smooth Lines"; the front ends start it at 250
    bool lineHairline = false;          // "Hairline": centre lines 1 wide, not the pen's width
    // Line Mode "Result": true for "Centre lines", the run's result then
    // being its centre lines; false for "Outlines" (the outlines of the
    // traced lines, delivered last).
    bool lineCentreLines = false;
    // The traced image's size against the picture the settings are for:
    // below 1 on a reduced copy, whose filters then reach as far across the
    // picture as they would on the picture itself. No control sets it.
    float pixelScale = 1.0f;
};

// An integer control: its caption, its range and the position it starts
// at. The position is what the window shows and the command line assumes;
// where it differs from the engine's default the note says so. The engine
// receives position / scale (1 for every control but "Enhance Edge").
struct SettingRange {
    const char *label;
    int32_t lo;
    int32_t hi;
    int32_t initial;
    int32_t scale;
};

namespace settings {

// The pixel budget of an opened image: an image that declares more pixels
// is refused before it is decoded. 200 megapixels lets a 100-megapixel
// camera file through; the command line can set another.
inline constexpr uint64_t kDefaultMaxPixels = 200000000;
inline constexpr uint64_t kMaxPixelsLimit = 1000000000000ull;  // --max-pixels at most

inline constexpr SettingRange kColorNumber{"Color Number", 2, 64, 8, 1};
inline constexpr SettingRange kEnhanceEdge{"Enhance Edge", 0, 100, 45, 100};
inline constexpr SettingRange kSmoothRadius{"Smooth Radius", 1, 30, 15, 1};
inline constexpr SettingRange kCombineRegions{"Combine Similar Regions", 5, 300, 150, 1};
// The slider starts at 0, but the engine keeps its own 5 until the slider
// moves, so a run before that uses 5.
inline constexpr SettingRange kRemoveSmallRegions{"Remove Small Regions", 0, 100, 0, 1};
inline constexpr SettingRange kThreshold{"Threshold", 1, 100, 60, 1};
// Both front ends hand the starting position to the engine at once.
inline constexpr SettingRange kSmoothLines{"Smooth Lines", 150, 300, 250, 1};
inline constexpr SettingRange kReduceNoises{"Reduce Noises", 1, 30, 15, 1};
// Decimals of an SVG's coordinates; 0 writes whole pixels, as always.
inline constexpr SettingRange kSvgPrecision{"SVG precision", 0, 3, 0, 1};

// Captions of the check boxes; where they start comes from initial().
inline constexpr const char *kGrayLabel = "Gray";
inline constexpr const char *kStackScanLabel = "Stack Scan";
inline constexpr const char *kContourLineLabel = "Contour Line";
inline constexpr const char *kSkeletonizationLabel = "Skeletonization";
inline constexpr const char *kHairlineLabel = "Hairline";
// Line Mode's choice of result, and its two items in order: false, true.
inline constexpr const char *kLineResultLabel = "Result";
inline constexpr const char *kLineResultChoices[2] = {"Outlines", "Centre lines"};

// The strength the engine receives for an "Enhance Edge" position.
inline float sharpFromPosition(int32_t position)
{
    return float(position) / float(kEnhanceEdge.scale);
}

// The settings the front ends start from: the engine's defaults with
// "Smooth Lines" at its control's position.
inline TraceSettings initial()
{
    TraceSettings s;
    s.lineSmooth = float(kSmoothLines.initial);
    return s;
}

}  // namespace settings

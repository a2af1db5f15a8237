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
};

// An integer control: its range and the position it starts at. The
// position is what the window shows and the command line assumes; where it
// differs from the engine's default the note says so.
struct SettingRange {
    int32_t lo;
    int32_t hi;
    int32_t initial;
};

namespace settings {

constexpr SettingRange kColorNumber{2, 64, 8};
constexpr SettingRange kEnhanceEdge{0, 100, 45};  // the engine gets position / 100
constexpr SettingRange kSmoothRadius{1, 30, 15};
constexpr SettingRange kCombineRegions{5, 300, 150};
// The slider starts at 0, but the engine keeps its own 5 until the slider
// moves, so a run before that uses 5.
constexpr SettingRange kRemoveSmallRegions{0, 100, 0};
constexpr SettingRange kThreshold{1, 100, 60};
// Both front ends hand the starting position to the engine at once.
constexpr SettingRange kSmoothLines{150, 300, 250};
constexpr SettingRange kReduceNoises{1, 30, 15};

// The strength the engine receives for an "Enhance Edge" position.
inline float sharpFromPosition(int32_t position)
{
    return float(position) / 100.0f;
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

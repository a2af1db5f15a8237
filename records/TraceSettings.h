// SPDX-License-Identifier: GPL-3.0-or-later
// Every tracing parameter in one record, with its default, and the range
// and starting position of the control that sets it. The engine, the
// window's controls and read-outs, the command-line tool, the tests and the
// benchmarks all read these instead of repeating the numbers.
#pragma once

#include "records/TraceData.h"

#include <cmath>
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
    // Color and Area Mode's outlines, read by the trace stage alone.
    bool clearBackground = false;       // "Clear background": the border's colour gives no layer
    int32_t speckle = 2;                // "Speckle": outlines of at most this many pixels go
    double cornerAngle = 113.6;         // "Corner Angle": outline angles under this many degrees are corners
    double curveTolerance = 0.2;        // "Curve Tolerance": how far merged curves may stray, in pixels
    // The traced image's size against the picture the settings are for:
    // below 1 on a reduced copy, whose filters then reach as far across the
    // picture as they would on the picture itself. No control sets it.
    float pixelScale = 1.0f;
    // How far a stacked layer reaches under the layers painted over it, in
    // pixels: 0 is everywhere (it takes every pixel of theirs); above 0,
    // only their pixels within this many pixels across and down of its own
    // colour, which hides the same seams between neighbours with far less
    // outline when the colours are many. 2 or more: at 1 the tracer's
    // rounded corners may uncover a lone pixel. The reduced copy's run
    // sets it; no control does.
    int32_t stackReach = 0;
    // The bits of each colour channel the clustering sees (1 to 8): below
    // 8, the low bits are replaced by their middle value first, so that a
    // photo's colours fall on far fewer distinct values. The reduced
    // copy's run sets it; no control does.
    int32_t clusterBits = 8;
    // How many clusterings from different starts the colours get, the
    // best kept; 0 is the clustering's own number (three). The reduced
    // copy's run makes one; no control sets it.
    int32_t clusterAttempts = 0;
};

// "Hairline" applies to centre lines only: with the outlines as the result
// (the control greyed out) it changes nothing of the run, whatever its
// value.
inline bool drawsHairlines(const TraceSettings &s)
{
    return s.lineHairline && s.lineCentreLines;
}

// Which setting a row is: what the window's engine call and the tests go by.
enum class SettingId {
    None,  // a range that sets no tracing parameter (SVG precision)
    Gray,
    ColorNumber,
    StackScan,
    ContourLine,
    EnhanceEdge,
    SmoothRadius,
    ClearBackground,
    Speckle,
    CornerAngle,
    CurveTolerance,
    CombineRegions,
    RemoveSmallRegions,
    Skeletonization,
    LineResult,
    Hairline,
    Threshold,
    SmoothLines,
    ReduceNoises,
};

enum class ControlKind { Slider, CheckBox, Choice };

// The mode pages a setting's control shows on, a bit each; the bits are
// also the command line's modes (color, area, line) the option applies to.
// A control on two pages is one setting: moving either moves both.
enum SettingPage : unsigned { kColorPage = 1u, kAreaPage = 2u, kLinePage = 4u };

// One setting as every front end shows it: the control's caption, range
// and starting position, the pages it stands on, the command-line option
// with its help, the user guide's paragraph, and how a position goes into
// (and comes out of) the settings record. The position is what the window
// shows; a slider's record value is position / scale (scale is 1 for every
// control but "Enhance Edge", "Corner Angle" and "Curve Tolerance", whose
// positions are finer steps); a check box's position is 0 or 1, a choice's
// the number of its item. Where the starting position differs from the
// engine's default the row says so.
struct SettingRange {
    const char *label;
    int32_t lo;
    int32_t hi;
    int32_t initial;
    int32_t scale;
    SettingId id;
    ControlKind kind;
    unsigned pages;          // SettingPage bits; 0 for a setting on no mode page
    const char *heading;     // a caption above the control on its pages, or null
    const char *option;      // the command line's option; a check box's flag sets
                             // the position opposite to the command line's default
    const char *optionHelp;  // its --help text, without range and default
    const char *guide;       // the guide's paragraph (HTML)
    void (*store)(TraceSettings &settings, int32_t position);
    int32_t (*load)(const TraceSettings &settings);
    const char *const *items;  // a choice's items, hi + 1 of them; else null
    SettingId needs;           // greyed out while this setting is at 0; None: never
};

namespace settings {

// The pixel budget of an opened image: an image that declares more pixels
// is refused before it is decoded. 200 megapixels lets a 100-megapixel
// camera file through; the command line can set another.
inline constexpr uint64_t kDefaultMaxPixels = 200000000;
inline constexpr uint64_t kMaxPixelsLimit = 1000000000000ull;  // --max-pixels at most

inline constexpr SettingRange kGray{
    "Gray", 0, 1, 0, 1, SettingId::Gray, ControlKind::CheckBox, kColorPage | kAreaPage, nullptr,
    "--gray", "trace the grey version of the image",
    "Trace the grey version of the image instead of its colours.",
    [](TraceSettings &s, int32_t p) { s.traceType = p != 0 ? TRACE_GRAY : TRACE_COLOR; },
    [](const TraceSettings &s) { return int32_t(s.traceType == TRACE_GRAY); },
    nullptr, SettingId::None};
inline constexpr SettingRange kColorNumber{
    "Color Number", 2, 64, 8, 1, SettingId::ColorNumber, ControlKind::Slider,
    kColorPage | kAreaPage, nullptr, "--colors", "number of colours",
    "How many colours the image is reduced to; each becomes one layer. More colours keep "
    "more detail and make larger files.",
    [](TraceSettings &s, int32_t p) { s.nrColors = p; },
    [](const TraceSettings &s) { return s.nrColors; },
    nullptr, SettingId::None};
inline constexpr SettingRange kStackScan{
    "Stack Scan", 0, 1, 1, 1, SettingId::StackScan, ControlKind::CheckBox,
    kColorPage | kAreaPage, nullptr, "--no-stack", "do not stack the colour layers",
    "On: each colour's layer also covers the areas of the lighter colours, so the layers lie "
    "on each other without gaps between them. Off: every layer holds only the areas of its "
    "own colour.",
    [](TraceSettings &s, int32_t p) { s.multiScanStack = p != 0; },
    [](const TraceSettings &s) { return int32_t(s.multiScanStack); },
    nullptr, SettingId::None};
inline constexpr SettingRange kContourLine{
    "Contour Line", 0, 1, 0, 1, SettingId::ContourLine, ControlKind::CheckBox,
    kColorPage | kAreaPage, nullptr, "--contour", "draw black outlines instead of filled layers",
    "Draw every layer as thin black outlines instead of filled shapes, for a line-art look or "
    "for cutting machines.",
    [](TraceSettings &s, int32_t p) { s.contourLine = p != 0; },
    [](const TraceSettings &s) { return int32_t(s.contourLine); },
    nullptr, SettingId::None};
inline constexpr SettingRange kEnhanceEdge{
    "Enhance Edge", 0, 100, 45, 100, SettingId::EnhanceEdge, ControlKind::Slider,
    kColorPage | kAreaPage, "Adjust:", "--enhance-edge", "edge enhancement",
    "How strongly edges are sharpened before the colours are reduced. Above 0.50, soft "
    "anti-aliased pixels are snapped onto the neighbouring colours, which gives crisper "
    "outlines.",
    [](TraceSettings &s, int32_t p) { s.sharpValue = float(p) / 100.0f; },
    [](const TraceSettings &s) { return int32_t(s.sharpValue * 100.0f + 0.5f); },
    nullptr, SettingId::None};
inline constexpr SettingRange kSmoothRadius{
    "Smooth Radius", 1, 30, 15, 1, SettingId::SmoothRadius, ControlKind::Slider,
    kColorPage | kAreaPage, nullptr, "--smooth-radius", "smoothing radius",
    "How far the edge-preserving smoothing reaches. Larger values remove more noise and "
    "texture; smaller values keep fine detail.",
    [](TraceSettings &s, int32_t p) { s.bilateralPara = p; },
    [](const TraceSettings &s) { return s.bilateralPara; },
    nullptr, SettingId::None};
// The outlines: the background left out, and the outline tracer's speck
// area, corner rule and curve tolerance. At their starting positions they
// are the tracer's own parameters: the files are those written before.
inline constexpr SettingRange kClearBackground{
    "Clear background", 0, 1, 0, 1, SettingId::ClearBackground, ControlKind::CheckBox,
    kColorPage | kAreaPage, "Outlines:", "--clear-background",
    "leave out the colour of most of the border:\nthe background is transparent",
    "Leave out the background: the colour that covers at least half of the image's border "
    "gives no layer, and no other layer covers it, so it is transparent in SVG and PDF and has "
    "nothing in DXF, and the artwork can go on any page. The colour is left out wherever it "
    "is, inside the artwork too. When no colour covers half of the border (or the border is "
    "transparent already) nothing changes, and the status line says why.",
    [](TraceSettings &s, int32_t p) { s.clearBackground = p != 0; },
    [](const TraceSettings &s) { return int32_t(s.clearBackground); },
    nullptr, SettingId::None};
inline constexpr SettingRange kSpeckle{
    "Speckle", 0, 500, 2, 1, SettingId::Speckle, ControlKind::Slider, kColorPage | kAreaPage,
    nullptr, "--speckle", "drop outlines and holes of at most N pixels",
    "Outlines and holes of at most this many pixels are dropped: raise it for clean logos "
    "without specks and pinholes, lower it to keep every dot.",
    [](TraceSettings &s, int32_t p) { s.speckle = p; },
    [](const TraceSettings &s) { return s.speckle; },
    nullptr, SettingId::None};
inline constexpr SettingRange kCornerAngle{
    "Corner Angle", 0, 1800, 1136, 10, SettingId::CornerAngle, ControlKind::Slider,
    kColorPage | kAreaPage, nullptr, "--corner-angle",
    "outline angles under N degrees become corners,\nwider ones curves",
    "Where the outline turns at an angle of less than this many degrees it gets a corner; "
    "wider angles become curves. Raise it for crisp lettering and square shapes (a right angle "
    "is a corner from just above 90), lower it for round, soft outlines: at 0 there is no "
    "corner at all.",
    [](TraceSettings &s, int32_t p) { s.cornerAngle = double(p) / 10.0; },
    [](const TraceSettings &s) { return int32_t(std::lround(s.cornerAngle * 10.0)); },
    nullptr, SettingId::None};
inline constexpr SettingRange kCurveTolerance{
    "Curve Tolerance", 0, 200, 20, 100, SettingId::CurveTolerance, ControlKind::Slider,
    kColorPage | kAreaPage, nullptr, "--curve-tolerance",
    "how far, in pixels, a curve merged from several\nmay stray; more gives fewer nodes",
    "How far, in pixels, one curve that replaces several may stray from them. Raise it for "
    "fewer nodes and smaller files, lower it to follow the shapes closely.",
    [](TraceSettings &s, int32_t p) { s.curveTolerance = double(p) / 100.0; },
    [](const TraceSettings &s) { return int32_t(std::lround(s.curveTolerance * 100.0)); },
    nullptr, SettingId::None};
inline constexpr SettingRange kCombineRegions{
    "Combine Similar Regions", 5, 300, 150, 1, SettingId::CombineRegions, ControlKind::Slider,
    kAreaPage, nullptr, "--combine-regions", "combine similar regions",
    "How different two neighbouring regions may be and still be merged. Higher values give "
    "fewer, larger areas.",
    [](TraceSettings &s, int32_t p) { s.segSimThresh = float(p); },
    [](const TraceSettings &s) { return int32_t(s.segSimThresh); },
    nullptr, SettingId::None};
// The slider starts at 0, but the engine keeps its own 5 until the slider
// moves, so a run before that uses 5 (and so does the command line).
inline constexpr SettingRange kRemoveSmallRegions{
    "Remove Small Regions", 0, 100, 0, 1, SettingId::RemoveSmallRegions, ControlKind::Slider,
    kAreaPage, nullptr, "--remove-small-regions", "remove small regions",
    "The size below which small regions are merged into a neighbour. Raise it to drop specks "
    "and grain.",
    [](TraceSettings &s, int32_t p) { s.segMinsize = float(p); },
    [](const TraceSettings &s) { return int32_t(s.segMinsize); },
    nullptr, SettingId::None};
inline constexpr SettingRange kSkeletonization{
    "Skeletonization", 0, 1, 0, 1, SettingId::Skeletonization, ControlKind::CheckBox, kLinePage,
    nullptr, "--skeleton", "skeletonize instead of detecting edges",
    "Off: lines are found from the edges in the image. On: the image is turned into black and "
    "white and every dark stroke is thinned to its centre line; use it for drawings with solid "
    "strokes.",
    [](TraceSettings &s, int32_t p) { s.lineSkeleton = p != 0; },
    [](const TraceSettings &s) { return int32_t(s.lineSkeleton); },
    nullptr, SettingId::None};
// Line Mode's choice of result, its items in order: false, true. The
// command line chooses with its own --centerlines what it writes.
inline constexpr const char *kLineResultChoices[2] = {"Outlines", "Centre lines"};
inline constexpr SettingRange kLineResult{
    "Result", 0, 1, 0, 1, SettingId::LineResult, ControlKind::Choice, kLinePage, nullptr,
    nullptr, nullptr,
    "<i>Outlines</i>: the filled outlines of the traced lines. <i>Centre lines</i>: the lines "
    "themselves, at the width of the pen that drew them (or as hairlines, see below); the run "
    "ends with them, the Result page shows them and <b>Output</b> writes them.",
    [](TraceSettings &s, int32_t p) { s.lineCentreLines = p == 1; },
    [](const TraceSettings &s) { return int32_t(s.lineCentreLines); }, kLineResultChoices,
    SettingId::None};
// Greyed out while the result is the outlines.
inline constexpr SettingRange kHairline{
    "Hairline", 0, 1, 0, 1, SettingId::Hairline, ControlKind::CheckBox, kLinePage, nullptr,
    "--hairline",
    "with --centerlines: lines 1 unit wide instead\nof the width of the pen that drew them",
    "Off: each centre line is as wide as the stroke it follows, so the trace looks like the "
    "drawing (the SVG and PDF stroke it at that width with round ends; the DXF gives the "
    "polyline that width, and splits it where it turns back sharply, since CAD programs join "
    "wide segments with pointed corners). Each drawn stroke comes out as one line, also where it crosses "
    "others, without the stubs thinning leaves at ends and junctions; with "
    "<b>Skeletonization</b>, dots, pupils and solid areas much wider than the usual stroke "
    "stay filled shapes. On: every centre line is 1 pixel wide and the lines are the "
    "skeleton's pieces between junctions, as in earlier versions, for plotters and cutters "
    "that follow the line itself.",
    [](TraceSettings &s, int32_t p) { s.lineHairline = p != 0; },
    [](const TraceSettings &s) { return int32_t(s.lineHairline); },
    nullptr, SettingId::LineResult};
inline constexpr SettingRange kThreshold{
    "Threshold", 1, 100, 60, 1, SettingId::Threshold, ControlKind::Slider, kLinePage, nullptr,
    "--threshold", "threshold",
    "Without <b>Skeletonization</b>: how strong an edge must be to count as a line; raise it "
    "to ignore faint texture, lower it to catch light strokes. With <b>Skeletonization</b>: "
    "how dark a pixel must be to count as ink, against the paper and the ink around it, and "
    "always in the same direction: <b>raising it takes more ink</b> (fainter strokes, wider "
    "lines), lowering it keeps only the darkest cores. The pixel counts as ink when it lies "
    "further from the paper's tone towards the darkest ink a few stroke widths around it than "
    "1&nbsp;&minus;&nbsp;Threshold&nbsp;&times;&nbsp;2.4&nbsp;/&nbsp;255 of the way: at the "
    "starting 60, 44&nbsp;% of the way; on black ink and white paper that is every pixel "
    "darker than Threshold&nbsp;&times;&nbsp;2.4 (144 of 255). Paper alone, with no ink near "
    "it, never turns to ink, whatever the Threshold, so shaded or grey paper stays paper. (A "
    "picture that is not a drawing on paper, such as a photograph of a scene, is cut at "
    "Threshold&nbsp;&times;&nbsp;2.4 all over, and its darker half is taken for the paper.)",
    [](TraceSettings &s, int32_t p) { s.cannyLowThreshold = p; },
    [](const TraceSettings &s) { return s.cannyLowThreshold; },
    nullptr, SettingId::None};
// Both front ends hand the starting position to the engine at once.
inline constexpr SettingRange kSmoothLines{
    "Smooth Lines", 150, 300, 250, 1, SettingId::SmoothLines, ControlKind::Slider, kLinePage,
    nullptr, "--smooth-lines", "smooth lines",
    "How smoothly the traced lines are fitted. Higher values give fewer, rounder curves; lower "
    "values follow the strokes more closely.",
    [](TraceSettings &s, int32_t p) { s.lineSmooth = float(p); },
    [](const TraceSettings &s) { return int32_t(s.lineSmooth); },
    nullptr, SettingId::None};
inline constexpr SettingRange kReduceNoises{
    "Reduce Noises", 1, 30, 15, 1, SettingId::ReduceNoises, ControlKind::Slider, kLinePage,
    nullptr, "--reduce-noises", "reduce noises",
    "How much the image is smoothed before lines are found. Raise it for noisy scans and "
    "photos.",
    [](TraceSettings &s, int32_t p) { s.bilateralPara = p; },
    [](const TraceSettings &s) { return s.bilateralPara; },
    nullptr, SettingId::None};

// Every setting of the mode pages, in the order the pages show them. The
// window's controls, the command line's options and the guide's lists are
// made from this table; a new setting is a row here (and a field of
// TraceSettings that the engine and the pipelines use).
inline constexpr const SettingRange *kSettings[] = {
    &kGray,         &kColorNumber,    &kStackScan,          &kContourLine,
    &kEnhanceEdge,  &kSmoothRadius,   &kClearBackground,    &kSpeckle,
    &kCornerAngle,  &kCurveTolerance, &kCombineRegions,     &kRemoveSmallRegions,
    &kSkeletonization, &kLineResult,  &kHairline,           &kThreshold,
    &kSmoothLines,  &kReduceNoises,
};

// Decimals of an SVG's coordinates; 0 writes whole pixels, as always.
inline constexpr SettingRange kSvgPrecision{
    "SVG precision", 0, 3, 0, 1, SettingId::None, ControlKind::Slider, 0, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, SettingId::None};

// The Result page's overlay: the result drawn over the original image at
// this opacity, in percent. A view of the window's, no tracing parameter.
inline constexpr const char *kOverlayLabel = "Overlay";
inline constexpr SettingRange kOverlayOpacity{
    "Overlay opacity", 0, 100, 50, 1, SettingId::None, ControlKind::Slider, 0, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, SettingId::None};

// The settings row of id, or null.
inline const SettingRange *settingRow(SettingId id)
{
    for (const SettingRange *row : kSettings)
        if (row->id == id)
            return row;
    return nullptr;
}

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

// The corner rule's cosine for a corner angle in degrees: a vertex whose
// polygon angle has a cosine above it is a corner. Taken to three decimals,
// so that the tenth of a degree a slider step moves is one rule, and
// 113.6 degrees is the tracer's own -0.4 exactly.
inline double cornerCosine(double degrees)
{
    const double kPi = 3.14159265358979323846;
    return std::round(std::cos(degrees * kPi / 180.0) * 1000.0) / 1000.0;
}

}  // namespace settings

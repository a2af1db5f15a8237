// Command-line options of quillmark-trace and their parser. Parsing does no
// I/O besides asking whether the output names an existing folder.
#pragma once

#include "export/WriteResults.h"
#include "records/TraceData.h"

#include <string>
#include <vector>

using OutputFormat = ExportFormat;
constexpr OutputFormat FORMAT_SVG = ExportFormat::SVG;
constexpr OutputFormat FORMAT_DXF = ExportFormat::DXF;
constexpr OutputFormat FORMAT_PDF = ExportFormat::PDF;
enum TraceMode { MODE_COLOR, MODE_AREA, MODE_LINE };

struct CliOptions {
    std::vector<std::string> inputs;
    std::string output;
    bool outputIsFolder = false;  // several inputs, or an existing folder
    OutputFormat format = FORMAT_SVG;
    TraceMode mode = MODE_COLOR;

    // The window's controls at start, as the engine receives them there.
    int colors = 8;
    bool gray = false;
    bool stack = true;
    bool contour = false;
    int enhanceEdge = 45;      // slider position; the engine gets / 100
    int smoothRadius = 15;
    int combineRegions = 150;
    int removeSmallRegions = 5;  // the engine's value until the slider moves
    bool skeleton = false;
    int threshold = 60;
    int smoothLines = 250;
    int reduceNoises = 15;
    bool centerlines = false;

    bool help = false;
};

enum ParseStatus { PARSE_OK, PARSE_HELP, PARSE_USAGE_ERROR };

// Fills options from argv. On PARSE_USAGE_ERROR, message says what is wrong
// in one line.
ParseStatus parseOptions(int argc, char **argv, CliOptions &options, std::string &message);

// The --help text.
std::string usageText();

const char *formatExtension(OutputFormat format);

// Where the result for one input goes.
std::string outputPathFor(const CliOptions &options, const std::string &input);

// SPDX-License-Identifier: GPL-3.0-or-later
// Command-line options of quillmark-trace and their parser. Parsing does no
// I/O besides asking whether the output names an existing folder.
#pragma once

#include "export/WriteResults.h"
#include "records/TraceData.h"
#include "records/TraceSettings.h"

#include <cstdint>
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

    // The tracing settings: the window's at start, as the engine receives
    // them there, with each mode option given (settings::kSettings).
    TraceSettings trace = settings::initial();
    bool centerlines = false;

    uint64_t maxPixels = settings::kDefaultMaxPixels;  // larger images are refused unread
    int precision = settings::kSvgPrecision.initial;  // decimals of SVG coordinates
    int jobs = 0;  // inputs traced at once; 0: one per core
    bool stats = false;  // print each result's layers, paths, nodes and SVG size
    bool help = false;
};

enum ParseStatus { PARSE_OK, PARSE_HELP, PARSE_VERSION, PARSE_USAGE_ERROR };

// Fills options from argv. On PARSE_USAGE_ERROR, message says what is wrong
// in one line.
ParseStatus parseOptions(int argc, char **argv, CliOptions &options, std::string &message);

// The --help text.
std::string usageText();

const char *formatExtension(OutputFormat format);

// Where the result for one input goes.
std::string outputPathFor(const CliOptions &options, const std::string &input);

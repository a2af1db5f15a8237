// SPDX-License-Identifier: GPL-3.0-or-later
// The one entry to the writers: picks the format's writer and hands it the
// result. The window, its panel and the command-line tool all write through
// writeResults, so a format is added or changed in this one place.
#pragma once

#include "records/TraceData.h"

#include <cstdint>
#include <string>

enum class ExportFormat { SVG, DXF, PDF };

// "svg", "dxf" or "pdf" in any letter case. Returns false, leaving format
// alone, for any other name.
bool exportFormatFromName(const std::string &name, ExportFormat *format);

// The file name extension without the dot, in lower case: "svg", "dxf", "pdf".
const char *exportFormatExtension(ExportFormat format);

// What a writer may be told beyond the result.
struct ExportOptions {
    // Decimals of the SVG's coordinates, 0 to 3; 0 writes whole pixels (see
    // OutputSVG.h). The other formats keep theirs.
    int svgPrecision = 0;
};

// Writes the result to path with the format's writer (exportSVGImp,
// exportDXFImp or exportPDFImp) and returns its answer: true only when a
// complete file was written; an empty result writes nothing and returns false.
bool writeResults(ExportFormat format, const std::string &path, const TraceResults &result,
                  int32_t width, int32_t height, const ExportOptions &options = ExportOptions());

// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/WriteResults.h"

#include "export/OutputDXF.h"
#include "export/OutputPDF.h"
#include "export/OutputSVG.h"

#include <cctype>

// Matches a format name to its enum value, gives the extension for a format, and hands a result to
// that format's writer, whose success flag comes back unchanged; an unknown name returns false and
// leaves *format as it was.
bool exportFormatFromName(const std::string &name, ExportFormat *format)
{
    std::string n = name;
    // The cast matters where char is signed: tolower is undefined for negative values other than
    // EOF.
    for (char &c : n)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (n == "svg")
        *format = ExportFormat::SVG;
    else if (n == "dxf")
        *format = ExportFormat::DXF;
    else if (n == "pdf")
        *format = ExportFormat::PDF;
    else
        return false;
    return true;
}

const char *exportFormatExtension(ExportFormat format)
{
    switch (format) {
    case ExportFormat::DXF:
        return "dxf";
    case ExportFormat::PDF:
        return "pdf";
    case ExportFormat::SVG:
    // A value outside the enum counts as SVG here and in writeResults, so extension and content
    // agree.
    default:
        return "svg";
    }
}

bool writeResults(ExportFormat format, const std::string &path, const TraceResults &result,
                  int32_t width, int32_t height, const ExportOptions &options)
{
    switch (format) {
    case ExportFormat::DXF:
        return exportDXFImp(path, result, width, height);
    case ExportFormat::PDF:
        return exportPDFImp(path, result, width, height);
    case ExportFormat::SVG:
    default:
        // Only this writer uses options; DXF and PDF ignore svgPrecision.
        return exportSVGImp(path, result, width, height, options.svgPrecision);
    }
}

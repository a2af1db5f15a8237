// SPDX-License-Identifier: GPL-3.0-or-later
// What a vector result amounts to, in numbers: its layers, paths and nodes,
// and the size of the SVG file it would make. The window's status bar and
// the command line's --stats show the same text.
#pragma once

#include "records/TraceData.h"

#include <cstdint>
#include <string>

struct ResultStats {
    int64_t layers = 0;     // layers with at least one path
    int64_t paths = 0;      // paths of every layer
    int64_t nodes = 0;      // segments drawn (each a line or a curve, ending at a node)
    uint64_t svgBytes = 0;  // bytes of the SVG written at the precision asked for
};

// Counts what the writers would draw of result, and measures its SVG at
// svgPrecision decimals (0 to 3) without writing it. Paths the writers
// leave out (a point that is not a finite number) count for nothing.
ResultStats resultStats(const TraceResults &result, int32_t width, int32_t height,
                        int svgPrecision);

// "3 layers, 41 paths, 1,208 nodes, SVG 52.4 kB": one line, in English.
std::string resultStatsText(const ResultStats &stats);

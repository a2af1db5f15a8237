// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/ResultStats.h"

#include "export/OutputSVG.h"
#include "records/PathWalk.h"

#include <cstdio>

namespace {

// Walker sink that counts the segments a path draws.
struct SegmentCount {
    int64_t segments = 0;
    void moveTo(const TracePoint &) {}
    void lineTo(const TracePoint &) { ++segments; }
    void curveTo(const TracePoint &, const TracePoint &, const TracePoint &) { ++segments; }
    void closePath() {}
};

// A whole number with a comma between each group of three digits.
std::string grouped(uint64_t n)
{
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string counted(int64_t n, const char *one, const char *many)
{
    return grouped(uint64_t(n)) + " " + (n == 1 ? one : many);
}

// Bytes as a reader takes them in: B below a kilobyte, then kB and MB
// (powers of 1000) with one decimal.
std::string sizeText(uint64_t bytes)
{
    char text[32];
    if (bytes < 1000)
        snprintf(text, sizeof text, "%llu B", (unsigned long long)bytes);
    else if (bytes < 1000000)
        snprintf(text, sizeof text, "%.1f kB", double(bytes) / 1e3);
    else
        snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

}  // namespace

ResultStats resultStats(const TraceResults &result, int32_t width, int32_t height,
                        int svgPrecision)
{
    ResultStats stats;
    for (const TraceResult &layer : result) {
        int64_t paths = 0;
        for (const TracePath &path : layer.paths) {
            if (!pathIsFinite(path))
                continue;
            SegmentCount count;
            walkPath(path, count);
            stats.nodes += count.segments;
            ++paths;
        }
        stats.paths += paths;
        stats.layers += paths > 0;
    }
    stats.svgBytes = svgFileSize(result, width, height, svgPrecision);
    return stats;
}

std::string resultStatsText(const ResultStats &stats)
{
    return counted(stats.layers, "layer", "layers") + ", " +
           counted(stats.paths, "path", "paths") + ", " +
           counted(stats.nodes, "node", "nodes") + ", SVG " + sizeText(stats.svgBytes);
}

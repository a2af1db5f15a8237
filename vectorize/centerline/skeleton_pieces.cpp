// SPDX-License-Identifier: GPL-3.0-or-later
#include "vectorize/centerline/skeleton_pieces.h"

#include <cstring>

#include <algorithm>
#include <numeric>

namespace centerline {

namespace {

constexpr size_t kBandRows = 32;

// One band of rows, labelled on its own: its runs in raster order, and per
// run the band's number for the piece it belongs to within the band,
// numbered in the order of their first runs.
struct Band {
    size_t y0 = 0, y1 = 0;           // grid rows [y0, y1)
    std::vector<InkRun> runs;
    std::vector<size_t> rowStart;    // y1 - y0 + 1 entries: the first run of each row
    std::vector<uint32_t> piece;     // runs.size() entries
    size_t firstPiece = 0;           // the band's piece 0 among all the bands' pieces
    size_t pieces = 0;
};

// Whether two runs on neighbouring rows touch, diagonally included.
bool touch(const InkRun &a, const InkRun &b, size_t stride)
{
    const size_t ab = a.begin % stride, ae = a.end % stride;
    const size_t bb = b.begin % stride, be = b.end % stride;
    return bb <= ae && ab <= be;
}

// Calls join(i, j) for every run i of `upper` touching a run j of
// `lower`, the row below; both in x order.
template <class Join>
void touchingRuns(const InkRun *upper, size_t upperCount, const InkRun *lower, size_t lowerCount,
                  size_t stride, const Join &join)
{
    size_t i = 0, j = 0;
    while (i < upperCount && j < lowerCount) {
        if (touch(upper[i], lower[j], stride))
            join(i, j);
        // Step past the run that ends first; a tie steps past both.
        const size_t ue = upper[i].end % stride, le = lower[j].end % stride;
        if (ue <= le)
            ++i;
        if (le <= ue)
            ++j;
    }
}

size_t findRoot(std::vector<uint32_t> &parent, size_t i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// The smaller number stays the root, so every link points to a smaller
// number and the root of a piece is its first run.
void unite(std::vector<uint32_t> &parent, size_t a, size_t b)
{
    a = findRoot(parent, a);
    b = findRoot(parent, b);
    if (a < b)
        parent[b] = uint32_t(a);
    else if (b < a)
        parent[a] = uint32_t(b);
}

// After every link points to a smaller number, one pass upward leaves
// each entry on its root.
void flatten(std::vector<uint32_t> &parent)
{
    for (size_t i = 0; i < parent.size(); ++i)
        parent[i] = parent[parent[i]];
}

void findRuns(const SkeletonGrid &grid, Band &band)
{
    const size_t s = grid.stride();
    const uint8_t *c = grid.cells.data();
    for (size_t y = band.y0; y < band.y1; ++y) {
        band.rowStart.push_back(band.runs.size());
        const size_t rowEnd = y * s + s - 1;  // the frame cell on the right
        for (size_t i = y * s + 1; i < rowEnd;) {
            if (c[i] == 0) {
                uint64_t word;
                if (i + 8 <= rowEnd && (std::memcpy(&word, c + i, 8), word == 0))
                    i += 8;
                else
                    ++i;
                continue;
            }
            const size_t begin = i;
            while (c[i] != 0)
                ++i;
            band.runs.push_back(InkRun{begin, i});
        }
    }
    band.rowStart.push_back(band.runs.size());
}

void labelBand(const SkeletonGrid &grid, Band &band)
{
    findRuns(grid, band);
    std::vector<uint32_t> parent(band.runs.size());
    std::iota(parent.begin(), parent.end(), 0u);
    for (size_t r = 1; r < band.rowStart.size() - 1; ++r) {
        const size_t up = band.rowStart[r - 1], down = band.rowStart[r];
        touchingRuns(band.runs.data() + up, down - up, band.runs.data() + down,
                     band.rowStart[r + 1] - down,
                     grid.stride(), [&](size_t i, size_t j) { unite(parent, up + i, down + j); });
    }
    flatten(parent);
    band.piece.resize(parent.size());
    for (size_t i = 0; i < parent.size(); ++i)
        band.piece[i] = parent[i] == i ? uint32_t(band.pieces++) : band.piece[parent[i]];
}

// The bands' pieces joined across each border; per piece of every band
// (numbered from its band's firstPiece), the first of the pieces it is
// joined to.
std::vector<uint32_t> joinBands(const SkeletonGrid &grid, const std::vector<Band> &bands)
{
    std::vector<uint32_t> parent(bands.back().firstPiece + bands.back().pieces);
    std::iota(parent.begin(), parent.end(), 0u);
    for (size_t b = 1; b < bands.size(); ++b) {
        const Band &above = bands[b - 1], &below = bands[b];
        const size_t last = above.rowStart.size() - 2;  // the band's last row
        const size_t up = above.rowStart[last], upCount = above.rowStart[last + 1] - up;
        touchingRuns(above.runs.data() + up, upCount, below.runs.data(), below.rowStart[1],
                     grid.stride(), [&](size_t i, size_t j) {
                         unite(parent, above.firstPiece + above.piece[up + i],
                               below.firstPiece + below.piece[j]);
                     });
    }
    flatten(parent);
    return parent;
}

}  // namespace

std::vector<PieceGroup> groupPieces(const SkeletonGrid &grid)
{
    if (grid.width == 0 || grid.height == 0)
        return {};
    std::vector<Band> bands((grid.height + kBandRows - 1) / kBandRows);
    runTasks(int(bands.size()), workerThreads(), nullptr, [&](int b) {
        Band &band = bands[size_t(b)];
        band.y0 = 1 + size_t(b) * kBandRows;
        band.y1 = std::min(grid.height + 1, band.y0 + kBandRows);
        labelBand(grid, band);
        return true;
    });
    for (size_t b = 1; b < bands.size(); ++b)
        bands[b].firstPiece = bands[b - 1].firstPiece + bands[b - 1].pieces;
    const std::vector<uint32_t> first = joinBands(grid, bands);

    // Each piece goes to the group of the band where its first run lies:
    // per band, its runs ordered by group, raster order kept within one,
    // and where each group's share begins.
    struct Share {
        size_t group, begin, end;  // runs [begin, end) of the band's ordered runs
    };
    std::vector<std::vector<InkRun>> ordered(bands.size());
    std::vector<std::vector<Share>> shares(bands.size());
    runTasks(int(bands.size()), workerThreads(), nullptr, [&](int b) {
        const Band &band = bands[size_t(b)];
        std::vector<std::pair<size_t, size_t>> byGroup(band.runs.size());  // (group, run)
        for (size_t i = 0; i < band.runs.size(); ++i) {
            const size_t root = first[band.firstPiece + band.piece[i]];
            // The band whose pieces' numbers hold the root.
            const auto home = std::upper_bound(bands.begin(), bands.end(), root,
                                               [](size_t n, const Band &x) { return n < x.firstPiece; });
            byGroup[i] = {size_t(home - bands.begin()) - 1, i};
        }
        std::sort(byGroup.begin(), byGroup.end());
        std::vector<InkRun> &runs = ordered[size_t(b)];
        runs.reserve(byGroup.size());
        for (const auto &[group, i] : byGroup) {
            if (shares[size_t(b)].empty() || shares[size_t(b)].back().group != group)
                shares[size_t(b)].push_back(Share{group, runs.size(), runs.size()});
            runs.push_back(band.runs[i]);
            shares[size_t(b)].back().end = runs.size();
        }
        return true;
    });
    bands = std::vector<Band>();

    // Every group's shares, band by band, gathered on the worker threads.
    std::vector<std::vector<std::pair<size_t, size_t>>> parts(shares.size());  // (band, share)
    for (size_t b = 0; b < shares.size(); ++b)
        for (size_t k = 0; k < shares[b].size(); ++k)
            parts[shares[b][k].group].push_back({b, k});
    std::vector<PieceGroup> groups(parts.size());
    runTasks(int(groups.size()), workerThreads(), nullptr, [&](int g) {
        PieceGroup &group = groups[size_t(g)];
        for (const auto &[b, k] : parts[size_t(g)]) {
            const Share &share = shares[b][k];
            group.runs.insert(group.runs.end(), ordered[b].begin() + ptrdiff_t(share.begin),
                              ordered[b].begin() + ptrdiff_t(share.end));
        }
        for (const InkRun &run : group.runs)
            group.cells += run.end - run.begin;
        return true;
    });
    groups.erase(std::remove_if(groups.begin(), groups.end(),
                                [](const PieceGroup &g) { return g.cells == 0; }),
                 groups.end());
    // The largest first, so that the threads finish close together.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const PieceGroup &a, const PieceGroup &b) { return a.cells > b.cells; });
    return groups;
}

}  // namespace centerline

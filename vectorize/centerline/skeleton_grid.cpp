// SPDX-License-Identifier: GPL-3.0-or-later
#include "vectorize/centerline/skeleton_grid.h"

#include "vectorize/centerline/skeleton_pieces.h"

#include <cstring>

#include <algorithm>
#include <array>

namespace centerline {

namespace {

// Ring positions: 0 N, 1 NE, 2 E, 3 SE, 4 S, 5 SW, 6 W, 7 NW. Neighbours in
// the ring touch each other, and so do two edge neighbours two steps apart
// (N and E are diagonal to each other).
bool ringAdjacent(int a, int b)
{
    const int d = (b - a + 8) % 8;
    if (d == 1 || d == 7)
        return true;
    if (d == 2)
        return a % 2 == 0;
    if (d == 6)
        return b % 2 == 0;
    return false;
}

std::array<uint8_t, 256> buildGroupTable()
{
    std::array<uint8_t, 256> table{};
    for (int mask = 0; mask < 256; ++mask) {
        int seen = 0, groups = 0;
        for (int start = 0; start < 8; ++start) {
            if (!(mask & (1 << start)) || (seen & (1 << start)))
                continue;
            ++groups;
            int stack[8], top = 0;
            stack[top++] = start;
            seen |= 1 << start;
            while (top > 0) {
                const int a = stack[--top];
                for (int b = 0; b < 8; ++b)
                    if ((mask & (1 << b)) && !(seen & (1 << b)) && ringAdjacent(a, b)) {
                        seen |= 1 << b;
                        stack[top++] = b;
                    }
            }
        }
        table[mask] = uint8_t(groups);
    }
    return table;
}

int popcount8(uint8_t v)
{
    int n = 0;
    for (; v; v &= uint8_t(v - 1))
        ++n;
    return n;
}

// Zhang-Suen's A(P): number of background-to-stroke steps around the ring.
int ringTransitions(uint8_t mask)
{
    int count = 0;
    for (int k = 0; k < 8; ++k)
        if (!(mask & (1 << k)) && (mask & (1 << ((k + 1) % 8))))
            ++count;
    return count;
}

bool bit(uint8_t mask, int k)
{
    return (mask >> k) & 1;
}

bool zhangSuenDeletable(uint8_t mask, int pass)
{
    const int b = popcount8(mask);
    if (b < 2 || b > 6 || ringTransitions(mask) != 1)
        return false;
    const bool n = bit(mask, 0), e = bit(mask, 2), s = bit(mask, 4), w = bit(mask, 6);
    if (pass == 0)
        return !(n && e && s) && !(e && s && w);
    return !(n && e && w) && !(n && s && w);
}

// Per neighbourhood mask: bit 0 deletable in Zhang-Suen's first pass, bit 1
// in its second, bit 2 a pixel the clean-up may take (not an end point,
// touches the background on an edge, one group of neighbours).
std::array<uint8_t, 256> buildRuleTable()
{
    std::array<uint8_t, 256> table{};
    for (int m = 0; m < 256; ++m) {
        const uint8_t mask = uint8_t(m);
        const bool edgeBackground = (mask & 0x55) != 0x55;
        table[m] = uint8_t((zhangSuenDeletable(mask, 0) ? 1 : 0) |
                           (zhangSuenDeletable(mask, 1) ? 2 : 0) |
                           (popcount8(mask) >= 2 && edgeBackground && ringGroups(mask) == 1 ? 4 : 0));
    }
    return table;
}

uint8_t rules(uint8_t mask)
{
    static const std::array<uint8_t, 256> table = buildRuleTable();
    return table[mask];
}

}  // namespace

void neighbourOffsets(const SkeletonGrid &grid, ptrdiff_t out[8])
{
    const ptrdiff_t s = ptrdiff_t(grid.stride());
    const ptrdiff_t offsets[8] = {-s, -s + 1, 1, s + 1, s, s - 1, -1, -s - 1};
    for (int k = 0; k < 8; ++k)
        out[k] = offsets[k];
}

uint8_t neighbourMask(const SkeletonGrid &grid, size_t at)
{
    const size_t s = grid.stride();
    const uint8_t *c = grid.cells.data() + at;
    const uint8_t *up = c - s, *down = c + s;
    return uint8_t((up[0] != 0) | (up[1] != 0) << 1 | (c[1] != 0) << 2 | (down[1] != 0) << 3 |
                   (down[0] != 0) << 4 | (down[-1] != 0) << 5 | (c[-1] != 0) << 6 |
                   (up[-1] != 0) << 7);
}

int ringGroups(uint8_t mask)
{
    static const std::array<uint8_t, 256> table = buildGroupTable();
    return table[mask];
}

namespace {

// The thinning's notes on the cells, shared by the groups of pieces: each
// group writes those of its own cells only.
struct ThinningNotes {
    CellArray<uint32_t> rank;  // 1 + place in the group's order; 0: never a candidate
    CellBytes quiet;           // passes stayed through unchanged
    CellBytes atWork;          // in work
    explicit ThinningNotes(size_t cells) : rank(cells), quiet(cells), atWork(cells) {}
};

// Thins one group of pieces; false when stop() turned true.
template <class Stop>
bool thinGroup(SkeletonGrid &grid, const PieceGroup &group, ThinningNotes &notes, Stop &stop)
{
    ptrdiff_t off[8];
    neighbourOffsets(grid, off);
    std::vector<uint8_t> &cells = grid.cells;
    CellArray<uint32_t> &rank = notes.rank;
    CellBytes &quiet = notes.quiet, &atWork = notes.atWork;

    // Only pixels on a stroke's border can go in a pass. The candidates are
    // every border pixel left, in the order they became one (raster order,
    // then as removals exposed them): the order the clean-up below reads
    // them in, and the order a pass removes them in, which is the order
    // they expose their neighbours in.
    //
    // A pass decides from the grid as it was before the pass, so a pixel
    // that has stayed through a pass of each kind since its neighbourhood
    // last changed stays through every pass until it changes again. A pass
    // therefore looks only at the candidates still at work: new ones, and
    // those next to a removal, until they have stayed through both kinds.
    std::vector<size_t> order;  // the candidates in the order they joined
    std::vector<size_t> work, next, removed;
    const auto join = [&](size_t i) {
        order.push_back(i);
        rank[i] = uint32_t(order.size());
    };
    const auto toWork = [&](size_t i, std::vector<size_t> &list) {
        if (!atWork[i]) {
            atWork[i] = 1;
            list.push_back(i);
        }
    };
    for (const InkRun &run : group.runs)
        for (size_t i = run.begin; i < run.end; ++i)
            if (neighbourMask(grid, i) != 0xff) {
                join(i);
                toWork(i, work);
            }

    int idlePasses = 0;
    for (int pass = 0; idlePasses < 2; pass ^= 1) {
        if (stop())
            return false;
        removed.clear();
        const uint8_t passBit = uint8_t(1 << pass);
        for (size_t i : work)
            if (rules(neighbourMask(grid, i)) & passBit)
                removed.push_back(i);
        std::sort(removed.begin(), removed.end(),
                  [&rank](size_t a, size_t b) { return rank[a] < rank[b]; });
        for (size_t i : removed)
            cells[i] = 0;
        idlePasses = removed.empty() ? idlePasses + 1 : 0;

        next.clear();
        for (size_t i : work) {
            atWork[i] = 0;
            if (cells[i] && ++quiet[i] < 2)
                toWork(i, next);
        }
        for (size_t i : removed)
            for (int k = 0; k < 8; ++k) {
                const size_t j = size_t(ptrdiff_t(i) + off[k]);
                if (!cells[j])
                    continue;
                quiet[j] = 0;
                if (rank[j] == 0)
                    join(j);
                toWork(j, next);
            }
        work.swap(next);
    }
    std::vector<size_t> candidates;
    for (size_t i : order)
        if (cells[i])
            candidates.push_back(i);

    // Zhang-Suen leaves staircase corners and bumps that would read as
    // junctions. Remove, one at a time, every pixel that is not an end
    // point, touches the background on an edge and whose neighbours form a
    // single group: the skeleton stays connected without it.
    bool changed = true;
    while (changed) {
        if (stop())
            return false;
        changed = false;
        for (size_t i : candidates) {
            if (!cells[i])
                continue;
            if (rules(neighbourMask(grid, i)) & 4) {
                cells[i] = 0;
                changed = true;
            }
        }
    }
    return true;
}

}  // namespace

// Each piece is thinned as it would be in the whole grid: a pass decides
// from the pixel's own neighbourhood, the clean-up takes a piece's pixels
// in the same order, and a piece that has settled stays as it is through
// the passes the others still need.
bool thinStrokes(SkeletonGrid &grid, const std::vector<PieceGroup> &groups,
                 const CancelTest &cancelled)
{
    if (grid.width == 0 || grid.height == 0)
        return true;
    ThinningNotes notes(grid.cells.size());
    return forEachGroup(groups.size(), cancelled, [&](size_t g, SharedCancel &stop) {
        return thinGroup(grid, groups[g], notes, stop);
    });
}

bool thinStrokes(SkeletonGrid &grid, const CancelTest &cancelled)
{
    if (cancelled && cancelled())
        return false;
    return thinStrokes(grid, groupPieces(grid), cancelled);
}

}  // namespace centerline

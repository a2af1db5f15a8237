// SPDX-License-Identifier: GPL-3.0-or-later
// Skeleton pieces: the stroke pixels of a SkeletonGrid split into groups of
// whole pieces of ink (8-connected groups of stroke pixels), for the stages
// that can work on each piece alone. The 3 x 3 neighbourhood of a stroke
// pixel holds stroke pixels of its own piece only, and removing pixels never
// joins two pieces, so thinning a piece, or following its skeleton, reads
// and writes that piece's cells only: a group of pieces comes out the same
// whether it is worked on alone or within the whole grid.
//
// groupPieces labels the rows in bands on the worker threads, joins the
// labels across the bands' borders, and gives each piece to the group of
// the band its first pixel (in raster order) lies in. Reads the grid only.
#pragma once

#include "vectorize/centerline/skeleton_grid.h"

#include "records/Workers.h"

#include <thread>
#include <vector>

namespace centerline {

struct InkRun {
    size_t begin = 0, end = 0;  // the grid cells [begin, end) of one row, all stroke
};

struct PieceGroup {
    std::vector<InkRun> runs;  // every run of the group's pieces, in raster order
    size_t cells = 0;          // the runs' cells in all
};

// The groups, the largest first; none when the grid has no stroke pixel.
std::vector<PieceGroup> groupPieces(const SkeletonGrid &grid);

// A stage's cancel test shared by its threads: the test is called on the
// thread that made this only; the others read what it last answered.
class SharedCancel {
public:
    explicit SharedCancel(const CancelTest &test)
        : m_test(test), m_caller(std::this_thread::get_id())
    {
    }
    bool operator()()
    {
        if (!m_flag && m_test && std::this_thread::get_id() == m_caller && m_test())
            m_flag = true;
        return m_flag;
    }
    const CancelFlag *flag() const { return &m_flag; }

private:
    const CancelTest &m_test;
    const std::thread::id m_caller;
    CancelFlag m_flag{false};
};

// Runs each(g, stop) for g = 0 .. count - 1 on the worker threads; each
// returns false when stop() turned true in it, and writes group g's own
// cells and slots only. The cancel test is heard before the first group,
// between groups and after the last, on the calling thread. False when
// cancelled.
template <class Each>
bool forEachGroup(size_t count, const CancelTest &cancelled, const Each &each)
{
    SharedCancel stop(cancelled);
    if (stop())
        return false;
    const bool finished = runTasks(int(count), workerThreads(), stop.flag(), [&](int g) {
        return !stop() && each(size_t(g), stop);
    });
    return finished && !stop();
}

}  // namespace centerline

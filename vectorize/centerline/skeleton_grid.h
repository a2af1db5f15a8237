// SPDX-License-Identifier: GPL-3.0-or-later
// Skeleton grid: the two-colour image of the centre-line library as a byte
// grid with a one-pixel frame of background around it, so that the 3 x 3
// neighbourhood of every image pixel can be read without bounds checks.
//
// thinStrokes turns every stroke into an 8-connected skeleton one pixel
// wide: Zhang-Suen thinning, then removal of the pixels whose loss keeps the
// skeleton connected (the corners of 4-connected staircases and one-pixel
// bumps). Stops early, leaving a partly thinned grid, when cancelled()
// returns true. The pieces of ink are thinned on the worker threads, a
// group of them a task (skeleton_pieces.h); cancelled() is called on the
// calling thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <vector>

namespace centerline {

struct SkeletonGrid {
    size_t width = 0, height = 0;  // image size; the grid is (width + 2) x (height + 2)
    std::vector<uint8_t> cells;    // 1 stroke, 0 background; frame cells are 0

    size_t stride() const { return width + 2; }
    size_t index(size_t x, size_t y) const { return (y + 1) * stride() + (x + 1); }
    void reset(size_t w, size_t h)
    {
        width = w;
        height = h;
        cells.assign((w + 2) * (h + 2), 0);
    }
};


// A value per cell, all zero, for flags and numbers of which few are ever
// set: its pages are the system's zero pages until written (calloc), so an
// array as large as the grid costs only where it is used.
template <typename T>
class CellArray {
public:
    explicit CellArray(size_t count) : m_values(static_cast<T *>(std::calloc(count, sizeof(T))))
    {
        if (count != 0 && !m_values)
            throw std::bad_alloc();
    }
    T &operator[](size_t i) { return m_values.get()[i]; }
    T operator[](size_t i) const { return m_values.get()[i]; }

private:
    struct Free {
        void operator()(T *p) const { std::free(p); }
    };
    std::unique_ptr<T, Free> m_values;
};
using CellBytes = CellArray<uint8_t>;

// Offsets of the eight neighbours in ring order N, NE, E, SE, S, SW, W, NW.
void neighbourOffsets(const SkeletonGrid &grid, ptrdiff_t out[8]);

// Bit k set when ring neighbour k is a stroke pixel.
uint8_t neighbourMask(const SkeletonGrid &grid, size_t at);

// Number of 8-connected groups of stroke pixels among the ring neighbours
// given by a mask.
int ringGroups(uint8_t mask);

using CancelTest = std::function<bool()>;

struct PieceGroup;

// Returns false when cancelled.
bool thinStrokes(SkeletonGrid &grid, const CancelTest &cancelled);

// The same with the grid's pieces already grouped (groupPieces); the
// groups stay valid for the thinned grid.
bool thinStrokes(SkeletonGrid &grid, const std::vector<PieceGroup> &groups,
                 const CancelTest &cancelled);

}  // namespace centerline

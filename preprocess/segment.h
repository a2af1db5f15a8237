// SPDX-License-Identifier: GPL-3.0-or-later
// Graph-based region segmentation (Felzenszwalb-Huttenlocher) with the
// worker's cancel flag polled at fixed points.
//
// cv_performSegment reads an 8-bit RGB matrix, segments it and, unless the
// run was cancelled, rewrites every pixel with its region's average colour.
// A cancelled run leaves the matrix untouched. Allocation failures surface
// as std::bad_alloc; there is no other error path.
//
// The graph types live in namespace seg: their natural names (image, edge,
// universe) would otherwise collide with application and library code.
#pragma once

#include "records/TraceData.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>

namespace seg {

struct rgb {
    unsigned char r, g, b;
};

// A width x height raster in one block, with a table of row pointers.
template <class T>
class image {
public:
    // init: fill the block with zeros; otherwise the contents are undefined.
    image(int32_t width, int32_t height, bool init = true)
        : w(width), h(height),
          data(new T[size_t(width) * size_t(height)]),
          access(new T *[size_t(height)])
    {
        if (init)
            std::fill(data.get(), data.get() + size_t(w) * size_t(h), T());
        for (int32_t y = 0; y < h; ++y)
            access[y] = data.get() + size_t(y) * size_t(w);
    }
    image(const image &) = delete;
    image &operator=(const image &) = delete;
    image(image &&) = default;
    image &operator=(image &&) = default;

    int32_t width() const { return w; }
    int32_t height() const { return h; }
    T *row(int32_t y) { return access[y]; }
    const T *row(int32_t y) const { return access[y]; }
    T &at(int32_t x, int32_t y) { return access[y][x]; }
    const T &at(int32_t x, int32_t y) const { return access[y][x]; }

private:
    int32_t w, h;
    std::unique_ptr<T[]> data;     // w * h elements
    std::unique_ptr<T *[]> access;  // h pointers into data
};

// One graph edge between pixel numbers (y * width + x).
struct edge {
    float weight;
    int32_t pixelA;
    int32_t pixelB;
};

// Edges are ordered by weight. Sorting also breaks ties on the pixel
// numbers (see segment_graph_mine), which makes the order unique.
inline bool operator<(const edge &a, const edge &b) { return a.weight < b.weight; }

// Disjoint-set forest over 0 .. n-1 with union by rank.
struct uni_elt {
    int32_t rank;
    int32_t parent;
    int32_t size;
};

class universe {
public:
    explicit universe(int32_t elements);
    universe(const universe &) = delete;
    universe &operator=(const universe &) = delete;

    // Root of x's set; x itself is re-pointed at the root.
    int32_t find(int32_t x)
    {
        int32_t y = x;
        while (y != elts[y].parent)
            y = elts[y].parent;
        elts[x].parent = y;
        return y;
    }
    // x and y must be distinct roots.
    void join(int32_t x, int32_t y);
    int32_t size(int32_t x) const { return elts[x].size; }
    // Hint that x will be looked up soon; the forest is far larger than the
    // caches and the merge visits it in no particular order.
    void prefetch(int32_t x) const { __builtin_prefetch(&elts[x]); }
    const uni_elt &element(int32_t x) const { return elts[x]; }

    int32_t setCount;  // current number of sets

private:
    std::unique_ptr<uni_elt[]> elts;  // one per element
};

// Edge of pixels a and b: weight is their distance in the smoothed r, g, b
// channels, in single precision.
edge initEdge(const image<float> &r, const image<float> &g, const image<float> &b,
              int32_t xa, int32_t ya, int32_t xb, int32_t yb);

// Separable Gaussian blur, borders repeat the edge pixel. Returns a new image.
std::unique_ptr<image<float>> smooth(const image<float> &src, float sigma);

// Merges the graph's vertices along the sorted edges. Sorts edges[0 ..
// edgeCount-1] in place by ascending weight, equal weights by pixelA then
// pixelB. When cancelled before the merge loop the universe is returned
// unmerged; cancelled during it, partly merged.
std::unique_ptr<universe> segment_graph_mine(int32_t vertexCount, int32_t edgeCount, edge *edges,
                                             float k, const CancelFlag *cancel);

// Segments im. On success *regionCount receives the number of regions and
// labels[width * height] the region of every pixel, 0 .. *regionCount - 1
// numbered in order of each region's first pixel. A run cancelled before
// labelling writes neither output, except that *regionCount may already be
// set; one cancelled while labelling leaves the labels incomplete.
void segment_image_mine(const image<rgb> &im, float sigma, float k, int32_t minSize,
                        int32_t *regionCount, int32_t *labels, const CancelFlag *cancel);

}  // namespace seg

// Paints every pixel of an 8-bit RGB matrix with its label's average colour:
// the mean of value / 255 in single precision, times 255, truncated (a flat
// region may come back one lower). The header shares the caller's buffer.
// labels has one entry per pixel, row by row, each below regionCount. spare
// is not read.
void setAverageColor(cv::Mat image, const int32_t *labels, int32_t regionCount, float spare);

// Segments an 8-bit, 3-channel RGB matrix in place: sigma 0.5, k = 2 *
// similarity, regions below (minimumSize - 5) pixels merged away. spare is
// not read. Other matrix types are left untouched. progress hears, from
// one thread at a time, of each band of rows merged, of the whole-image
// merge as it goes and of the labels.
void cv_performSegment(cv::Mat &image, float spare, float similarity, float minimumSize,
                       const CancelFlag *cancel, const StepProgress &progress = StepProgress());

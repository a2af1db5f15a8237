// SPDX-License-Identifier: GPL-3.0-or-later
// bitmapToPath: one colour layer of an RGBA image into closed outlines.
//
// Reads the image's pixels and the ink colour; appends one TracePath per
// traced outline or hole to result.paths, in the tracer's nesting order
// (each outline followed by its holes). Fails, writing one line with the
// errno description to standard error and appending nothing, when memory
// runs out.
#pragma once

#include "records/TraceData.h"

#include <cstdint>
#include <functional>
#include <vector>

// How outlines are fitted, where a caller wants other than the tracer's
// own parameters (speck area 2, corner cosine -0.4, tolerance 0.2).
struct OutlineFit {
    int32_t speckArea;      // outlines (and holes) of at most this area are dropped
    double cornerCosine;    // a polygon vertex whose angle's cosine is above this is a corner
    double curveTolerance;  // how far a merged curve may stray from the curves it replaces, in pixels
};

// Pixels within a city-block distance of 128 from (r, g, b, a) are ink;
// fully transparent pixels never are. cancel is tested between paths:
// once it is set the result is false and nothing is appended. Runs on the
// engine's worker thread; `threads` threads (it among them) fit the paths
// found, with the same result at any count. Without fit the tracer's own
// parameters apply.
bool bitmapToPath(const TraceImage &image, int r, int g, int b, int a, TraceResult &result,
                  const CancelFlag &cancel, int threads = 1, const OutlineFit *fit = nullptr);

// Fills ink[0 .. width) with nonzero for the ink pixels of row y.
typedef void (*InkRowFn)(int32_t y, uint8_t *ink, void *context);

// The same trace over a bitmap given row by row: the pixels inkRow marks
// are ink. Traces exactly what bitmapToPath traces for an image whose ink
// pixels are the marked ones.
bool inkRowsToPath(int32_t width, int32_t height, InkRowFn inkRow, void *context,
                   TraceResult &result, const CancelFlag &cancel, int threads = 1,
                   const OutlineFit *fit = nullptr);

namespace qm {
struct path;
}

// The steps of inkRowsToPath apart, for a caller that traces several
// layers at once: each layer's paths are found on their own (find, on any
// thread), the paths of all the layers are fitted together on one set of
// threads (fitOutlines), and each layer's curves are then handed out
// (handOut). A layer traced this way gives exactly what inkRowsToPath
// gives it, at any thread count.
class LayerOutlines {
public:
    LayerOutlines() = default;
    ~LayerOutlines();
    LayerOutlines(LayerOutlines &&other) noexcept;
    LayerOutlines &operator=(LayerOutlines &&other) noexcept;
    LayerOutlines(const LayerOutlines &) = delete;
    LayerOutlines &operator=(const LayerOutlines &) = delete;

    // Builds the bitmap inkRow gives, row by row, finds its paths and
    // frees the bitmap; replaces any paths found before. False, after one
    // line with the errno description on standard error, when memory runs
    // out; false without a word once cancel is found set (it is tested
    // every 64 rows and between paths). Without fit the tracer's own
    // parameters apply.
    bool find(int32_t width, int32_t height, InkRowFn inkRow, void *context,
              const CancelFlag &cancel, const OutlineFit *fit = nullptr);
    // The paths found, fitted or not.
    int32_t pathCount() const { return int32_t(paths_.size()); }
    // Appends one TracePath per fitted path to result.paths, in the
    // tracer's nesting order, and frees the paths. False, after one line
    // on standard error and appending nothing, when memory runs out.
    bool handOut(TraceResult &result);

private:
    friend bool fitOutlines(LayerOutlines *, int, int, const CancelFlag &,
                            const std::function<bool(int)> &);
    friend bool findAndFitOutlines(LayerOutlines *, int, int, const CancelFlag &,
                                   const std::function<bool(int)> &,
                                   const std::function<bool(int)> &);
    void release();

    qm::path *plist_ = nullptr;      // owned, in nesting order
    std::vector<qm::path *> paths_;  // plist_'s paths, in list order
    OutlineFit fit_{};  // the parameters find was given
};

// Fits the paths of layers[0 .. count) on up to `threads` threads, the
// calling one included: the paths of layer 0 in its order, then those of
// layer 1, and so on, each handed to the next thread free. Once every path
// of layer k is fitted, layerFitted(k) runs, on the thread that fitted the
// last of them (on the calling one, before any fitting, for a layer
// without paths): calls for different layers may run at once. Cancel is
// tested between paths. False once cancel is found set or layerFitted
// returns false, and, after one line on standard error, when memory runs
// out; no further path is then started.
bool fitOutlines(LayerOutlines *layers, int count, int threads, const CancelFlag &cancel,
                 const std::function<bool(int)> &layerFitted);

// Finds and fits the paths of layers[0 .. count) on up to `threads`
// threads, the calling one included: findLayer(k) finds layer k's paths
// (through layers[k].find), the layers taken in order, and a thread that
// finds no layer left to find fits the paths of those found, a few at a
// time, the layers in the order they were found; so the threads that would
// wait for the largest layers to be found fit the others meanwhile. Once
// every path of layer k is fitted, layerFitted(k) runs, on the thread that
// fitted the last of them (on the one that found it, for a layer without
// paths): calls for different layers may run at once. Each layer comes out
// as fitOutlines gives it. False once cancel is found set, findLayer or
// layerFitted returns false, or, after one line on standard error, memory
// runs out while fitting; nothing further is then started.
bool findAndFitOutlines(LayerOutlines *layers, int count, int threads, const CancelFlag &cancel,
                        const std::function<bool(int)> &findLayer,
                        const std::function<bool(int)> &layerFitted);

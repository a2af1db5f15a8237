// SPDX-License-Identifier: GPL-3.0-or-later
// Off-screen renderer of a vector result. The GUI thread starts a render;
// a background thread draws the layers into a private ARGB pixel buffer
// with cairo and turns it into a wxImage of its own (no window, bitmap or
// shared toolkit object is touched off the GUI thread); the GUI thread
// copies that image into a bitmap a band of rows per call, so showing a
// large result never holds it for long.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <wx/bitmap.h>

#include "app/views/BitmapBuilder.h"
#include "app/views/ZoomInfo.h"
#include "records/TraceData.h"

// Called once, on the render thread, when a render completes (state 6).
typedef void (*RenderDoneCallback)(int state, void *data);

// State passed to the completion callback.
constexpr int kRenderStateDone = 6;

// Draws result into a premultiplied ARGB32 buffer (cairo's layout, stride in
// bytes) of targetW x targetH, last layer first so the first ends on top.
// Filled layers: odd-even fill in the layer colour, no outline. Contour
// layers: black 1-pixel outlines, no fill. Open paths are not closed.
// Polls cancel before each path and, when sleepEvery100 is set, sleeps 1 ms
// after every hundredth path of a layer to yield the processor.
// Returns true when drawn to the end, false when cancelled or cairo failed.
bool renderVectorLayers(const std::vector<TraceResult> &result, int32_t imageW, int32_t imageH,
                        const CZoomInfo &zoom, unsigned char *argb, int32_t targetW,
                        int32_t targetH, int32_t stride, const CancelFlag *cancel,
                        bool sleepEvery100);

// One render: its inputs, its picture and its flags. Each start makes a new
// job; the job it replaces is handed to the new one, whose thread joins and
// frees it before drawing. So the GUI thread never waits for a drawing in
// progress, and at most one job draws at a time.
struct VectorRenderJob;

class VectorRenderThread {
public:
    VectorRenderThread();
    // Cancels and joins the running render and any it replaced.
    ~VectorRenderThread();

    VectorRenderThread(const VectorRenderThread &) = delete;
    VectorRenderThread &operator=(const VectorRenderThread &) = delete;

    // GUI thread. Cancels the previous render (without waiting for it),
    // takes the inputs and starts a new render into a fresh, fully
    // transparent picture of targetW x targetH.
    // Returns 0 when started, -1 when the thread could not be created.
    int StartThread(const std::vector<TraceResult> &result, int32_t imageW, int32_t imageH,
                    int32_t targetW, int32_t targetH, const CZoomInfo *zoom,
                    RenderDoneCallback callback, void *data);
    // Same, sharing an unchanging result instead of copying it.
    int StartThread(std::shared_ptr<const std::vector<TraceResult>> result, int32_t imageW,
                    int32_t imageH, int32_t targetW, int32_t targetH, const CZoomInfo *zoom,
                    RenderDoneCallback callback, void *data);

    // GUI thread. Cancels and joins the running render, if any. Waits at
    // most for the layer being drawn.
    void StopThread();

    // GUI thread. Once the render is done, copies rows of its picture
    // into the bitmap for about budgetMs. Returns true once the bitmap is
    // complete (GetRenderedBmp gives it), false before.
    bool buildBitmap(double budgetMs);

    // GUI thread. The finished picture (alpha over transparent) once
    // buildBitmap has completed it, else null. Valid until the next
    // StartThread.
    wxBitmap *GetRenderedBmp();

    // GUI thread.
    bool isDone() const;

    // GUI thread, after isDone(): the raw finished pixels (premultiplied
    // ARGB32, native byte order), for callers that read pixels directly.
    const unsigned char *renderedPixels() const;
    int32_t renderedStride() const;
    int32_t targetWidth() const;
    int32_t targetHeight() const;

private:
    std::unique_ptr<VectorRenderJob> m_job;  // the newest render; GUI thread only
    BitmapBuilder m_builder;                 // m_job's picture, band by band; GUI thread only
    bool m_building = false;                 // m_builder holds m_job's picture
    std::unique_ptr<wxBitmap> m_bitmap;      // made from m_job's picture; GUI thread only
};

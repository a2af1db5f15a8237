// Off-screen renderer of a vector result. The GUI thread starts a render;
// a background thread draws the layers into a private ARGB pixel buffer
// with cairo (no toolkit object is touched off the GUI thread); the GUI
// thread turns the finished buffer into a bitmap.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <wx/bitmap.h>

#include "app/views/ZoomInfo.h"
#include "engine/TraceData.h"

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

class VectorRenderThread {
public:
    VectorRenderThread();
    // Cancels and joins a running render.
    ~VectorRenderThread();

    VectorRenderThread(const VectorRenderThread &) = delete;
    VectorRenderThread &operator=(const VectorRenderThread &) = delete;

    // GUI thread. Cancels and joins the previous render, copies the inputs,
    // clears the picture to transparent and starts a new render.
    // Returns 0 when started, -1 when the thread could not be created.
    int StartThread(const std::vector<TraceResult> &result, int32_t imageW, int32_t imageH,
                    int32_t targetW, int32_t targetH, const CZoomInfo *zoom,
                    RenderDoneCallback callback, void *data);

    // GUI thread. Cancels and joins the running render, if any.
    void StopThread();

    // GUI thread. The finished picture (alpha over transparent) once the
    // render is done, else null. Valid until the next StartThread.
    wxBitmap *GetRenderedBmp();

    // Any thread.
    bool isDone() const { return m_done.load(std::memory_order_acquire); }

    // GUI thread, after isDone(): the raw finished pixels (premultiplied
    // ARGB32, native byte order), for callers that read pixels directly.
    const unsigned char *renderedPixels() const { return m_pixels.get(); }
    int32_t renderedStride() const { return m_stride; }
    int32_t targetWidth() const { return m_targetW; }
    int32_t targetHeight() const { return m_targetH; }

private:
    static void *threadMain(void *self);
    void render();

    // Inputs, written by the GUI thread only while no render runs, read by
    // the render thread; the join in StartThread orders the two.
    std::vector<TraceResult> m_result;
    int32_t m_imageW = 0, m_imageH = 0;
    int32_t m_targetW = 0, m_targetH = 0;
    CZoomInfo m_zoom;
    std::unique_ptr<unsigned char[]> m_pixels;  // m_stride * m_targetH bytes
    int32_t m_stride = 0;

    // GUI thread only: bitmap made from m_pixels after the render is done.
    std::unique_ptr<wxBitmap> m_bitmap;

    pthread_t m_thread{};
    bool m_running = false;  // GUI thread only: m_thread needs a join
    CancelFlag m_cancel{false};      // GUI thread writes, render thread polls
    std::atomic<bool> m_done{false}; // render thread sets (release), GUI reads
    RenderDoneCallback m_callback = nullptr;
    void *m_callbackData = nullptr;
};

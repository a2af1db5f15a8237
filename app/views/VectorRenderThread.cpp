// SPDX-License-Identifier: GPL-3.0-or-later
// Off-screen vector render; see VectorRenderThread.h.
#include "app/views/VectorRenderThread.h"

#include "records/PathWalk.h"

#include <cairo.h>

#include <algorithm>
#include <time.h>

#include <cstring>
#include <new>

#include <wx/image.h>

namespace {

void sleepOneMs()
{
    timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
}

// Walker sink: places each point at the zoom and extends the current cairo
// path. Points are placed in double, held within cairo's reach as the
// writers hold them (a far point of a deep zoom would wrap), and rounded to
// single precision.
struct ZoomedPathSink {
    cairo_t *cr;
    double ox, oy, z;

    double px(const TracePoint &p) const { return double(float(withinDrawReach(ox + p.x * z))); }
    double py(const TracePoint &p) const { return double(float(withinDrawReach(oy + p.y * z))); }

    void moveTo(const TracePoint &p) { cairo_move_to(cr, px(p), py(p)); }
    void lineTo(const TracePoint &p) { cairo_line_to(cr, px(p), py(p)); }
    void curveTo(const TracePoint &c1, const TracePoint &c2, const TracePoint &end)
    {
        cairo_curve_to(cr, px(c1), py(c1), px(c2), py(c2), px(end), py(end));
    }
    void closePath() { cairo_close_path(cr); }
};

// Appends one path's drawing commands to the current cairo path.
void appendPath(cairo_t *cr, const TracePath &path, double ox, double oy, double z)
{
    ZoomedPathSink sink{cr, ox, oy, z};
    walkPath(path, sink);
}

}  // namespace

bool renderVectorLayers(const std::vector<TraceResult> &result, int32_t imageW, int32_t imageH,
                        const CZoomInfo &zoom, unsigned char *argb, int32_t targetW,
                        int32_t targetH, int32_t stride, const CancelFlag *cancel,
                        bool sleepEvery100)
{
    if (result.empty())
        return true;
    if (argb == nullptr || targetW <= 0 || targetH <= 0)
        return false;

    double ox = 0.0, oy = 0.0;
    zoomVectorOrigin(imageW, imageH, targetW, targetH, zoom, &ox, &oy);
    const double z = zoom.ratio;

    cairo_surface_t *surface =
        cairo_image_surface_create_for_data(argb, CAIRO_FORMAT_ARGB32, targetW, targetH, stride);
    cairo_t *cr = cairo_create(surface);
    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_line_width(cr, 1.0);

    // Last layer first, so the first layer of the result ends on top.
    for (size_t li = result.size(); ok && li-- > 0;) {
        const TraceResult &layer = result[li];
        cairo_new_path(cr);
        // A translucent layer (a < 255) is drawn with its alpha; the
        // conversion below keeps it in the view's alpha.
        const double alpha = std::max(0, std::min(255, layer.color.a)) / 255.0;
        if (layer.contourLine)
            cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, alpha);
        else
            cairo_set_source_rgba(cr, layer.color.r / 255.0, layer.color.g / 255.0,
                                  layer.color.b / 255.0, alpha);
        const bool wide = layer.contourLine && hasPenWidths(layer);
        if (wide) {
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        }
        for (size_t pi = 0; pi < layer.paths.size(); ++pi) {
            if (isCancelled(cancel)) {
                ok = false;
                break;
            }
            if (sleepEvery100 && pi % 100 == 99)
                sleepOneMs();
            // A path with a NaN or infinite point has no shape: left out,
            // as the writers leave it out of the files.
            if (!pathIsFinite(layer.paths[pi]))
                continue;
            appendPath(cr, layer.paths[pi], ox, oy, z);
            // Centre lines with pen widths: each path at its own width,
            // scaled with the view, with round ends and joins.
            if (wide) {
                cairo_set_line_width(cr, withinDrawReach(strokeWidthOf(layer.paths[pi]) * z));
                cairo_stroke(cr);
            }
        }
        if (wide) {
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
            cairo_set_line_width(cr, 1.0);
        }
        // The fill below cannot be interrupted; do not start it needlessly.
        if (!ok || isCancelled(cancel)) {
            ok = false;
            break;
        }
        // One path per layer: odd-even over all of it keeps holes empty.
        if (layer.contourLine)
            cairo_stroke(cr);
        else
            cairo_fill(cr);
        ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    }

    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return ok;
}

struct VectorRenderJob {
    // Inputs, fixed before the thread starts.
    std::shared_ptr<const std::vector<TraceResult>> result;
    int32_t imageW = 0, imageH = 0;
    int32_t targetW = 0, targetH = 0;
    CZoomInfo zoom;
    RenderDoneCallback callback = nullptr;
    void *callbackData = nullptr;

    // The picture: written by the render thread, read by the GUI thread only
    // after it has seen done (release/acquire on done).
    std::unique_ptr<unsigned char[]> pixels;  // stride * targetH bytes
    int32_t stride = 0;
    wxImage picture;  // the same pixels, straight alpha, targetW x targetH

    CancelFlag cancel{false};         // GUI thread sets, render thread polls
    std::atomic<bool> done{false};    // render thread sets, GUI thread reads
    pthread_t thread{};
    bool started = false;             // thread needs a join

    // The job this one replaced; joined and freed by this job's thread.
    std::unique_ptr<VectorRenderJob> previous;
};

namespace {

// Joins a job's thread and, through it, every job it replaced.
void joinJob(VectorRenderJob &job)
{
    if (job.started) {
        pthread_join(job.thread, nullptr);
        job.started = false;
    }
    // A job whose thread never ran still owns the job it replaced.
    if (job.previous) {
        joinJob(*job.previous);
        job.previous.reset();
    }
}

// Premultiplied native-endian ARGB32 to the toolkit's RGB + alpha planes.
// Runs on the render thread, on an image no other thread sees yet.
wxImage straightImage(const unsigned char *argb, int32_t w, int32_t h, int32_t stride)
{
    wxImage image(w, h, false);
    image.InitAlpha();
    unsigned char *rgb = image.GetData();
    unsigned char *alpha = image.GetAlpha();
    for (int32_t y = 0; y < h; ++y) {
        const uint32_t *row = reinterpret_cast<const uint32_t *>(argb + size_t(y) * stride);
        for (int32_t x = 0; x < w; ++x, rgb += 3, ++alpha) {
            const uint32_t p = row[x];
            const unsigned a = p >> 24;
            *alpha = static_cast<unsigned char>(a);
            if (a == 0) {
                rgb[0] = rgb[1] = rgb[2] = 0;
            } else if (a == 255) {
                rgb[0] = (p >> 16) & 0xff;
                rgb[1] = (p >> 8) & 0xff;
                rgb[2] = p & 0xff;
            } else {
                rgb[0] = static_cast<unsigned char>((((p >> 16) & 0xff) * 255 + a / 2) / a);
                rgb[1] = static_cast<unsigned char>((((p >> 8) & 0xff) * 255 + a / 2) / a);
                rgb[2] = static_cast<unsigned char>(((p & 0xff) * 255 + a / 2) / a);
            }
        }
    }
    return image;
}

// Render thread body.
void *renderJob(void *arg)
{
    VectorRenderJob &job = *static_cast<VectorRenderJob *>(arg);
    // The replaced render was cancelled; it ends after its current layer.
    // Freeing it here keeps its result copy's release off the GUI thread.
    if (job.previous) {
        joinJob(*job.previous);
        job.previous.reset();
    }
    if (isCancelled(&job.cancel))
        return nullptr;
    if (job.targetW <= 0 || job.targetH <= 0)
        return nullptr;  // nothing to draw on: no picture, the panel keeps its raster

    job.stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, job.targetW);
    const size_t bytes = size_t(job.stride) * size_t(job.targetH);
    job.pixels.reset(new (std::nothrow) unsigned char[bytes]);
    if (!job.pixels)
        return nullptr;
    std::memset(job.pixels.get(), 0, bytes);  // fully transparent

    if (!renderVectorLayers(*job.result, job.imageW, job.imageH, job.zoom, job.pixels.get(),
                            job.targetW, job.targetH, job.stride, &job.cancel, true))
        return nullptr;
    job.picture = straightImage(job.pixels.get(), job.targetW, job.targetH, job.stride);
    if (isCancelled(&job.cancel))
        return nullptr;
    job.done.store(true, std::memory_order_release);
    if (job.callback != nullptr && !isCancelled(&job.cancel))
        job.callback(kRenderStateDone, job.callbackData);
    return nullptr;
}

}  // namespace

VectorRenderThread::VectorRenderThread() = default;

VectorRenderThread::~VectorRenderThread() { StopThread(); }

void VectorRenderThread::StopThread()
{
    if (!m_job)
        return;
    m_job->cancel.store(true, std::memory_order_relaxed);
    joinJob(*m_job);
}

int VectorRenderThread::StartThread(const std::vector<TraceResult> &result, int32_t imageW,
                                    int32_t imageH, int32_t targetW, int32_t targetH,
                                    const CZoomInfo *zoom, RenderDoneCallback callback,
                                    void *data)
{
    return StartThread(std::make_shared<const std::vector<TraceResult>>(result), imageW, imageH,
                       targetW, targetH, zoom, callback, data);
}

int VectorRenderThread::StartThread(std::shared_ptr<const std::vector<TraceResult>> result,
                                    int32_t imageW, int32_t imageH, int32_t targetW,
                                    int32_t targetH, const CZoomInfo *zoom,
                                    RenderDoneCallback callback, void *data)
{
    auto job = std::make_unique<VectorRenderJob>();
    job->result = result ? std::move(result)
                         : std::make_shared<const std::vector<TraceResult>>();
    job->imageW = imageW;
    job->imageH = imageH;
    job->targetW = targetW > 0 ? targetW : 0;
    job->targetH = targetH > 0 ? targetH : 0;
    job->zoom = zoom != nullptr ? *zoom : CZoomInfo{};
    job->callback = callback;
    job->callbackData = data;

    // The running render sees the flag before its next path and ends; the
    // new job's thread waits for it, not the GUI thread.
    if (m_job)
        m_job->cancel.store(true, std::memory_order_relaxed);
    // The old job's picture goes to another thread, which frees it: the
    // GUI thread's reference to it must go first (the count is not atomic).
    m_builder.start(wxImage());
    m_building = false;
    m_bitmap.reset();
    job->previous = std::move(m_job);

    const bool ok = pthread_create(&job->thread, nullptr, &renderJob, job.get()) == 0;
    job->started = ok;
    m_job = std::move(job);
    if (!ok) {
        // No thread to hand the old render to: end it here.
        joinJob(*m_job);
        return -1;
    }
    return 0;
}

bool VectorRenderThread::isDone() const
{
    return m_job && m_job->done.load(std::memory_order_acquire);
}

const unsigned char *VectorRenderThread::renderedPixels() const
{
    return isDone() ? m_job->pixels.get() : nullptr;
}

int32_t VectorRenderThread::renderedStride() const { return isDone() ? m_job->stride : 0; }

int32_t VectorRenderThread::targetWidth() const { return m_job ? m_job->targetW : 0; }

int32_t VectorRenderThread::targetHeight() const { return m_job ? m_job->targetH : 0; }

bool VectorRenderThread::buildBitmap(double budgetMs)
{
    if (!isDone())
        return false;
    if (m_bitmap)
        return true;
    if (!m_building) {
        m_builder.start(m_job->picture);
        m_building = true;
    }
    if (!m_builder.step(budgetMs))
        return false;
    m_bitmap.reset(new wxBitmap(m_builder.bitmap()));
    m_builder.start(wxImage());
    m_building = false;
    return true;
}

wxBitmap *VectorRenderThread::GetRenderedBmp()
{
    return isDone() ? m_bitmap.get() : nullptr;
}

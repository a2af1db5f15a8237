// Off-screen vector render; see VectorRenderThread.h.
#include "app/views/VectorRenderThread.h"

#include <cairo.h>
#include <time.h>

#include <cstring>

#include <wx/image.h>

namespace {

void sleepOneMs()
{
    timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
}

// Appends one path's drawing commands to the current cairo path.
void appendPath(cairo_t *cr, const TracePath &path, double ox, double oy, double z)
{
    // Points are placed in double and rounded to single precision, as the
    // paint pass and the writers place them.
    auto px = [&](const TracePoint &p) { return double(float(ox + p.x * z)); };
    auto py = [&](const TracePoint &p) { return double(float(oy + p.y * z)); };
    for (const TraceCurve &c : path.curves) {
        switch (c.type) {
        case CURVE_MOVETO:
            cairo_move_to(cr, px(c.p1), py(c.p1));
            break;
        case CURVE_CORNER:
            cairo_line_to(cr, px(c.p1), py(c.p1));
            cairo_line_to(cr, px(c.p2), py(c.p2));
            break;
        case CURVE_CUBIC:
            cairo_curve_to(cr, px(c.p1), py(c.p1), px(c.p2), py(c.p2), px(c.p3), py(c.p3));
            break;
        default:
            break;
        }
    }
    if (!path.open)
        cairo_close_path(cr);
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
        if (layer.contourLine)
            cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
        else
            cairo_set_source_rgb(cr, layer.color.r / 255.0, layer.color.g / 255.0,
                                 layer.color.b / 255.0);
        for (size_t pi = 0; pi < layer.paths.size(); ++pi) {
            if (isCancelled(cancel)) {
                ok = false;
                break;
            }
            if (sleepEvery100 && pi % 100 == 99)
                sleepOneMs();
            appendPath(cr, layer.paths[pi], ox, oy, z);
        }
        if (!ok)
            break;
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

VectorRenderThread::VectorRenderThread() = default;

VectorRenderThread::~VectorRenderThread() { StopThread(); }

void VectorRenderThread::StopThread()
{
    m_cancel.store(true, std::memory_order_relaxed);
    if (m_running) {
        pthread_join(m_thread, nullptr);
        m_running = false;
    }
}

int VectorRenderThread::StartThread(const std::vector<TraceResult> &result, int32_t imageW,
                                    int32_t imageH, int32_t targetW, int32_t targetH,
                                    const CZoomInfo *zoom, RenderDoneCallback callback,
                                    void *data)
{
    // A render in progress sees the flag before its next path and ends.
    StopThread();

    m_result = result;
    m_imageW = imageW;
    m_imageH = imageH;
    m_targetW = targetW > 0 ? targetW : 0;
    m_targetH = targetH > 0 ? targetH : 0;
    m_zoom = zoom != nullptr ? *zoom : CZoomInfo{};

    m_cancel.store(false, std::memory_order_relaxed);
    m_done.store(false, std::memory_order_relaxed);
    m_callback = callback;
    m_callbackData = data;

    // A fresh, fully transparent picture for each render.
    m_bitmap.reset();
    m_stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, m_targetW);
    const size_t bytes = size_t(m_stride) * size_t(m_targetH);
    m_pixels.reset(bytes > 0 ? new unsigned char[bytes] : nullptr);
    if (bytes > 0)
        std::memset(m_pixels.get(), 0, bytes);

    if (pthread_create(&m_thread, nullptr, &VectorRenderThread::threadMain, this) != 0)
        return -1;
    m_running = true;
    return 0;
}

void *VectorRenderThread::threadMain(void *self)
{
    static_cast<VectorRenderThread *>(self)->render();
    return nullptr;
}

// Render thread. Touches only this object's inputs and pixel buffer, which
// the GUI thread leaves alone until it has joined this thread.
void VectorRenderThread::render()
{
    if (!renderVectorLayers(m_result, m_imageW, m_imageH, m_zoom, m_pixels.get(), m_targetW,
                            m_targetH, m_stride, &m_cancel, true))
        return;
    m_done.store(true, std::memory_order_release);
    if (m_callback != nullptr)
        m_callback(kRenderStateDone, m_callbackData);
}

wxBitmap *VectorRenderThread::GetRenderedBmp()
{
    if (!isDone())
        return nullptr;
    if (m_bitmap)
        return m_bitmap.get();
    if (m_targetW <= 0 || m_targetH <= 0 || !m_pixels)
        return nullptr;

    // Premultiplied native-endian ARGB32 to the toolkit's RGB + alpha planes.
    wxImage image(m_targetW, m_targetH, false);
    image.InitAlpha();
    unsigned char *rgb = image.GetData();
    unsigned char *alpha = image.GetAlpha();
    for (int32_t y = 0; y < m_targetH; ++y) {
        const uint32_t *row = reinterpret_cast<const uint32_t *>(m_pixels.get() + y * m_stride);
        for (int32_t x = 0; x < m_targetW; ++x, rgb += 3, ++alpha) {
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
    m_bitmap.reset(new wxBitmap(image, 32));
    return m_bitmap.get();
}

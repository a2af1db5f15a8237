// SPDX-License-Identifier: GPL-3.0-or-later
// Off-thread shrinking of a large picture; see ImageShrinker.h.
#include "app/views/ImageShrinker.h"

#include <atomic>
#include <system_error>
#include <thread>

struct ShrinkJob {
    wxImage source;  // GUI thread only: keeps the pixels below alive

    // Read by the worker; fixed before it starts.
    const unsigned char *rgb = nullptr;    // srcW * srcH * 3 bytes, owned by source
    const unsigned char *alpha = nullptr;  // srcW * srcH bytes or null, owned by source
    int srcW = 0, srcH = 0;
    int w = 0, h = 0;

    // Written by the worker, read by the GUI thread only after done
    // (release/acquire on done).
    wxImage shrunk;
    std::atomic<bool> done{false};
    std::thread thread;
};

namespace {

// Worker thread body. It never touches the caller's wxImage, whose
// reference count is not atomic: it scales a view of the same pixels.
void shrinkOnWorker(ShrinkJob *job)
{
    wxImage view(job->srcW, job->srcH, const_cast<unsigned char *>(job->rgb), true);
    if (job->alpha != nullptr)
        view.SetAlpha(const_cast<unsigned char *>(job->alpha), true);
    job->shrunk = view.Scale(job->w, job->h, wxIMAGE_QUALITY_BILINEAR);
    job->done.store(true, std::memory_order_release);
}

bool sameRequest(const wxImage &a, int aw, int ah, const wxImage &b, int bw, int bh)
{
    return a.IsOk() && b.IsOk() && a.IsSameAs(b) && aw == bw && ah == bh;
}

}  // namespace

ImageShrinker::ImageShrinker() = default;

ImageShrinker::~ImageShrinker()
{
    if (m_running && m_running->thread.joinable())
        m_running->thread.join();
}

void ImageShrinker::request(const wxImage &source, int w, int h)
{
    if (!source.IsOk() || w <= 0 || h <= 0)
        return;
    if (sameRequest(source, w, h, m_wanted, m_wantedW, m_wantedH))
        return;
    m_wanted = source;
    m_wantedW = w;
    m_wantedH = h;
    m_wantedQueued = true;
    m_building = false;
    m_builder.start(wxImage());
    if (!m_running)
        startJob();
}

void ImageShrinker::startJob()
{
    auto job = std::make_unique<ShrinkJob>();
    job->source = m_wanted;
    job->rgb = m_wanted.GetData();
    job->alpha = m_wanted.HasAlpha() ? m_wanted.GetAlpha() : nullptr;
    job->srcW = m_wanted.GetWidth();
    job->srcH = m_wanted.GetHeight();
    job->w = m_wantedW;
    job->h = m_wantedH;
    m_wantedQueued = false;
    try {
        job->thread = std::thread(shrinkOnWorker, job.get());
    } catch (const std::system_error &) {
        shrinkOnWorker(job.get());  // no thread to be had: shrink here, slow but right
    }
    m_running = std::move(job);
}

bool ImageShrinker::step(double budgetMs)
{
    if (m_running && m_running->done.load(std::memory_order_acquire)) {
        if (m_running->thread.joinable())
            m_running->thread.join();
        const std::unique_ptr<ShrinkJob> job = std::move(m_running);
        // A shrink overtaken by a newer request is dropped.
        if (!m_wantedQueued &&
            sameRequest(job->source, job->w, job->h, m_wanted, m_wantedW, m_wantedH)) {
            m_builder.start(job->shrunk);
            m_building = true;
        }
    }
    if (!m_running && m_wantedQueued)
        startJob();
    if (!m_building || !m_builder.step(budgetMs))
        return false;
    m_building = false;
    m_bitmap = m_builder.bitmap();
    m_bitmapSource = m_wanted;
    m_bitmapW = m_wantedW;
    m_bitmapH = m_wantedH;
    m_builder.start(wxImage());
    return true;
}

bool ImageShrinker::busy() const
{
    return m_running != nullptr || m_wantedQueued || m_building;
}

bool ImageShrinker::holds(const wxImage &source, int w, int h) const
{
    return m_bitmap.IsOk() && sameRequest(source, w, h, m_bitmapSource, m_bitmapW, m_bitmapH);
}

void ImageShrinker::clear()
{
    m_wanted = wxImage();
    m_wantedW = m_wantedH = 0;
    m_wantedQueued = false;
    m_building = false;
    m_builder.start(wxImage());
    m_bitmap = wxBitmap();
    m_bitmapSource = wxImage();
    m_bitmapW = m_bitmapH = 0;
}

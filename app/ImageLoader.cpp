// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ImageLoader.h"

#include <atomic>

#include "imageio/ImageLoad.h"
#include "imageio/ImageProcessHelper.h"

namespace {

std::atomic<ImageLoader::LoadHook> g_loadHook{nullptr};

// Called on the worker thread: the first candidate that loads, or the first
// one's reason.
std::unique_ptr<LoadedImage> loadFirst(const std::vector<std::string> &candidates)
{
    std::unique_ptr<LoadedImage> result(new LoadedImage);
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (ImageLoader::LoadHook hook = g_loadHook.load())
            hook(candidates[i]);
        std::string why;
        wxImage image;
        if (loadImageFile(candidates[i], image, why)) {
            // The engine's image and its transparency clean-up are made
            // here too, so that handing the image over costs the GUI thread
            // nothing. The converted pixels become the engine's image
            // themselves, cleaned in place, rather than being copied once
            // more; what is visible is judged before the clean-up.
            TraceImage traced = ConvertWxImageToTraceImage(image);
            const bool visible = traced.pImage != nullptr && hasVisibleContent(traced);
            const bool prepared = traced.pImage != nullptr && adoptRunImage(traced, result->run);
            result->visible = prepared && visible;
            delete[] traced.pImage;  // null once adopted
            if (prepared) {
                result->ok = true;
                result->which = i;
                result->image = image;
                result->why.clear();
                return result;
            }
            why = "the image is too large";
        }
        if (i == 0)
            result->why = why;
    }
    return result;
}

}  // namespace

void ImageLoader::setLoadHook(LoadHook hook)
{
    g_loadHook = hook;
}

ImageLoader::ImageLoader()
{
    m_thread = std::thread(&ImageLoader::run, this);
}

ImageLoader::~ImageLoader()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void ImageLoader::request(const std::vector<std::string> &candidates)
{
    std::unique_ptr<LoadedImage> stale;  // freed after the lock
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = candidates;
        m_hasPending = true;
        ++m_newest;
        stale = std::move(m_done);
    }
    m_wake.notify_one();
}

std::unique_ptr<LoadedImage> ImageLoader::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::move(m_done);
}

void ImageLoader::run()
{
    for (;;) {
        std::vector<std::string> candidates;
        unsigned number = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || m_hasPending; });
            if (m_stop)
                return;
            candidates.swap(m_pending);
            m_hasPending = false;
            number = m_newest;
        }
        // Every image object of this load is made and released on this
        // thread; only the finished result crosses, whole.
        std::unique_ptr<LoadedImage> result = loadFirst(candidates);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (number == m_newest && !m_stop)
                m_done = std::move(result);
        }
        // A result that a newer request made stale is freed here.
    }
}

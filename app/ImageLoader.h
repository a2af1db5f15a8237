// SPDX-License-Identifier: GPL-3.0-or-later
// Loads the images the window opens on a worker thread of its own, so that
// decoding and converting a large photo never holds the GUI thread. The GUI
// thread asks with request() and polls take() on its refresh timer; the
// worker never touches a window and hands over each result whole, so no
// image is shared between the threads.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/image.h>

#include "pipeline/trace_pipeline.h"
#include "records/TraceData.h"

// One finished request.
struct LoadedImage {
    LoadedImage() = default;
    LoadedImage(const LoadedImage &) = delete;
    LoadedImage &operator=(const LoadedImage &) = delete;
    ~LoadedImage() { freeRunImage(run); }

    bool ok = false;
    size_t which = 0;     // the candidate that loaded, or 0 when none did
    std::string why;      // when !ok: why the first candidate did not load
    wxImage image;        // the decoded image; transparency in its alpha
    RunImage run{};       // the same pixels made ready for the engine; owned
    bool visible = false; // the image is more than blank paper
};

class ImageLoader {
public:
    ImageLoader();
    // Waits for a decode in progress to end, then stops the worker.
    ~ImageLoader();
    ImageLoader(const ImageLoader &) = delete;
    ImageLoader &operator=(const ImageLoader &) = delete;

    // GUI thread. Loads the candidates (file names in the system's
    // encoding) in turn until one loads. Replaces any earlier request: one
    // not yet started never starts, and the result of one in progress is
    // dropped.
    void request(const std::vector<std::string> &candidates);
    // GUI thread. The newest request's result once it is ready, else null.
    std::unique_ptr<LoadedImage> take();

    // Test seam: called on the worker thread just before each candidate is
    // read. Null in the program. Set it only while no load runs.
    typedef void (*LoadHook)(const std::string &path);
    static void setLoadHook(LoadHook hook);

private:
    void run();  // the worker thread

    std::mutex m_mutex;  // protects the members up to m_thread
    std::condition_variable m_wake;
    std::vector<std::string> m_pending;  // the request not yet started
    bool m_hasPending = false;
    unsigned m_newest = 0;               // the number of the newest request
    std::unique_ptr<LoadedImage> m_done; // its result, not yet taken
    bool m_stop = false;
    std::thread m_thread;
};

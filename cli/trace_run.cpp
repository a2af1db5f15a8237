#include "cli/trace_run.h"

#include "app/ImageProcessHelper.h"
#include "engine/trace.h"
#include "engine/traceapi.h"
#include "export/OutoutDXF.h"
#include "export/OutputPDF.h"
#include "export/OutputSVG.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <sys/stat.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

void registerImageHandlers()
{
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxGIFHandler);
    wxImage::AddHandler(new wxXPMHandler);
}

namespace {

// The whole file, or false with the system's reason.
bool readWholeFile(const std::string &path, std::vector<unsigned char> &bytes, std::string &why)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        why = strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why = "is a folder";
        return false;
    }
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        why = strerror(errno);
        return false;
    }
    bytes.clear();
    unsigned char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0)
        bytes.insert(bytes.end(), block, block + n);
    const bool failed = ferror(f) != 0;
    const int err = errno;
    fclose(f);
    if (failed) {
        why = strerror(err);
        return false;
    }
    if (bytes.empty()) {
        why = "the file is empty";
        return false;
    }
    return true;
}

// A JPEG whose data stops early still decodes, its missing rows filled in
// grey. The image data that follows the last start-of-scan marker (FF DA)
// must reach an end-of-image marker (FF D9); inside the data a literal FF
// is always followed by 00, so neither marker can occur there by chance.
bool jpegIsComplete(const std::vector<unsigned char> &bytes)
{
    size_t lastScan = std::string::npos;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA)
            lastScan = i;
    if (lastScan == std::string::npos)
        return false;
    for (size_t i = lastScan + 2; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xD9)
            return true;
    return false;
}

}  // namespace

bool loadTraceImage(const std::string &path, TraceImage &image, std::string &why)
{
    image = TraceImage();
    std::vector<unsigned char> bytes;
    if (!readWholeFile(path, bytes, why))
        return false;

    // The handler is asked directly so that it stays quiet: the decoders'
    // own warnings would add lines of their own to standard error.
    wxLogNull quiet;
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImageHandler *handler = nullptr;
    for (wxList::compatibility_iterator node = wxImage::GetHandlers().GetFirst(); node;
         node = node->GetNext()) {
        wxImageHandler *h = static_cast<wxImageHandler *>(node->GetData());
        if (h->CanRead(stream)) {
            handler = h;
            break;
        }
    }
    wxImage loaded;
    if (handler == nullptr || !handler->LoadFile(&loaded, stream, false) || !loaded.IsOk()) {
        why = "not a readable PNG, JPEG, BMP, GIF or XPM image";
        return false;
    }
    if (handler->GetType() == wxBITMAP_TYPE_JPEG && !jpegIsComplete(bytes)) {
        why = "the JPEG data is cut short";
        return false;
    }
    image = ConvertWxImageToTraceImage(loaded);
    if (image.pImage == nullptr) {
        why = "the image is too large";
        return false;
    }
    return true;
}

namespace {

// What the engine's callbacks report about the newest run. The callbacks
// run on the engine's monitor and worker threads; m_lock protects every
// field and m_changed wakes the waiting caller.
struct RunWatch {
    std::mutex lock;
    std::condition_variable changed;
    bool restarted = false;  // a run has started since the image was handed over
    int state = 0;           // newest state code of that run
    int stateSeq = 0;        // counts state codes, so the waiter sees each one
    std::vector<std::vector<TraceResult>> results;  // the run's results, in order
};

// Plain-function callbacks carry no context; one trace runs at a time.
std::atomic<RunWatch *> g_watch{nullptr};

void onVectorization(const std::vector<TraceResult> &result)
{
    RunWatch *w = g_watch;
    if (w == nullptr)
        return;
    std::lock_guard<std::mutex> hold(w->lock);
    if (w->restarted)
        w->results.push_back(result);
}

void onProcessState(int32_t state)
{
    RunWatch *w = g_watch;
    if (w == nullptr)
        return;
    {
        std::lock_guard<std::mutex> hold(w->lock);
        if (state == 9) {
            // A new run: whatever an older one delivered is stale.
            w->restarted = true;
            w->results.clear();
        }
        w->state = state;
        ++w->stateSeq;
    }
    w->changed.notify_all();
}

// A preview stage that fails ends its run after state 2 without a trace
// stage; state 3 follows state 2 at once otherwise.
const std::chrono::seconds kTraceStageStart(20);

}  // namespace

bool traceImage(const CliOptions &options, const TraceImage &image, const std::string &input,
                ProgressFn progress, std::vector<TraceResult> &result, std::string &why)
{
    RunWatch watch;
    g_watch = &watch;

    const bool lineMode = options.mode == MODE_LINE;
    const TraceType type = lineMode ? TRACE_EDGE : options.gray ? TRACE_GRAY : TRACE_COLOR;
    const int32_t bilateral = lineMode ? options.reduceNoises : options.smoothRadius;
    void *handle = TIE_createTraceImageEngine(type, options.threshold, bilateral, options.colors,
                                              options.stack, options.contour, nullptr,
                                              onVectorization, onProcessState);
    TraceImageEngine *engine = static_cast<TraceImageEngine *>(handle);

    // Every setting goes in before the image, so that the image starts the
    // one and only run.
    engine->setSharpValue(float(options.enhanceEdge) / 100.0f);
    engine->setSegmentationValue(options.mode == MODE_AREA);
    engine->setSegSimThreshValue(float(options.combineRegions));
    engine->setSegMinsizeValue(float(options.removeSmallRegions));
    engine->setLineSkeletonValue(options.skeleton);
    engine->setLineSmoothValue(float(options.smoothLines));
    // The engine's own entry point, for its answer: a refused image would
    // start no run to wait for.
    bool ok = engine->setOriginalImage(image);
    if (!ok)
        why = "the engine could not take the image";

    // Wait for state 4 of the newest run (state 9 starts a run).
    int seen = 0;
    bool finished = false;
    while (ok && !finished) {
        std::unique_lock<std::mutex> hold(watch.lock);
        if (watch.stateSeq == seen) {
            if (watch.restarted && watch.state == 2) {
                if (!watch.changed.wait_for(hold, kTraceStageStart,
                                            [&] { return watch.stateSeq != seen; })) {
                    ok = false;
                    why = "preprocessing failed";
                    break;
                }
            } else {
                watch.changed.wait(hold, [&] { return watch.stateSeq != seen; });
            }
        }
        seen = watch.stateSeq;
        const int state = watch.state;
        finished = watch.restarted && state == 4;
        hold.unlock();
        if (progress != nullptr && state >= 1 && state <= 4)
            progress(input, state);
    }

    TIE_destroyTraceImageEngine(handle);
    g_watch = nullptr;
    if (!ok)
        return false;

    // Line Mode delivers the centre lines first and the outlines last.
    if (watch.results.empty()) {
        why = "tracing gave no result";
        return false;
    }
    if (options.centerlines) {
        if (watch.results.size() < 2) {
            why = "tracing gave no centre lines";
            return false;
        }
        result = watch.results.front();
    } else {
        result = watch.results.back();
    }
    if (result.empty()) {
        why = "tracing gave no result";
        return false;
    }
    return true;
}

bool writeResult(const CliOptions &options, const std::string &path,
                 const std::vector<TraceResult> &result, int32_t width, int32_t height)
{
    switch (options.format) {
    case FORMAT_DXF:
        return exportDXFImp(path, result, width, height);
    case FORMAT_PDF:
        return exportPDFImp(path, result, width, height);
    case FORMAT_SVG:
    default:
        return exportSVGImp(path, result, width, height);
    }
}

#include "cli/trace_run.h"

#include "app/ImageProcessHelper.h"
#include "export/WriteResults.h"
#include "pipeline/trace_pipeline.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

// Passes the run's states on as progress.
class ProgressSink : public TraceSink {
public:
    ProgressSink(ProgressFn progress, const std::string &input)
        : m_progress(progress), m_input(input)
    {
    }
    void state(RunState state) override
    {
        if (state == RunState::Vectorizing)
            vectorizing = true;
        if (m_progress != nullptr)
            m_progress(m_input, int(state));
    }
    void result(const TraceResults &layers) override { results.push_back(layers); }

    std::vector<TraceResults> results;  // in delivery order
    bool vectorizing = false;           // the trace stage started

private:
    ProgressFn m_progress;
    const std::string &m_input;
};

}  // namespace

TraceSettings settingsFor(const CliOptions &options)
{
    const bool lineMode = options.mode == MODE_LINE;
    TraceSettings s;
    s.traceType = lineMode ? TRACE_EDGE : options.gray ? TRACE_GRAY : TRACE_COLOR;
    s.cannyLowThreshold = options.threshold;
    s.bilateralPara = lineMode ? options.reduceNoises : options.smoothRadius;
    s.nrColors = options.colors;
    s.multiScanStack = options.stack;
    s.contourLine = options.contour;
    s.sharpValue = settings::sharpFromPosition(options.enhanceEdge);
    s.segmentation = options.mode == MODE_AREA;
    s.segSimThresh = float(options.combineRegions);
    s.segMinsize = float(options.removeSmallRegions);
    s.lineSkeleton = options.skeleton;
    s.lineSmooth = float(options.smoothLines);
    return s;
}

bool traceImage(const CliOptions &options, const TraceImage &image, const std::string &input,
                ProgressFn progress, std::vector<TraceResult> &result, std::string &why)
{
    ProgressSink sink(progress, input);
    if (!traceImageSync(image, settingsFor(options), sink)) {
        why = "the engine could not take the image";
        return false;
    }
    // A preview stage that fails ends the run before the trace stage.
    if (!sink.vectorizing) {
        why = "preprocessing failed";
        return false;
    }

    // Line Mode delivers the centre lines first and the outlines last.
    if (sink.results.empty()) {
        why = "tracing gave no result";
        return false;
    }
    if (options.centerlines) {
        if (sink.results.size() < 2) {
            why = "tracing gave no centre lines";
            return false;
        }
        result = sink.results.front();
    } else {
        result = sink.results.back();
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
    return writeResults(options.format, path, result, width, height);
}

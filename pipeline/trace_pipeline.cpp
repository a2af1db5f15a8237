// SPDX-License-Identifier: GPL-3.0-or-later
// Run control shared by the engine and the synchronous call: image
// preparation and the two stages with their state codes.
#include "pipeline/trace_pipeline.h"

#include "preprocess/transparency.h"
#include "quantize/imagemap.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <algorithm>

namespace {

constexpr int64_t kMaxImageBytes = 2147483647;  // buffer sizes are signed 32-bit

void freeImage(TraceImage &image)
{
    delete[] image.pImage;
    // Emptying the struct after the delete leaves no dangling pointer behind, so freeing the same
    // image twice deletes null the second time.
    image = TraceImage();
}

// Runs one stage between its opening and closing state. False when the
// stage threw or said in failure why it failed; the sink hears why before
// the closing state.
template <typename Stage>
bool runStage(int stage, const TraceSettings &settings, TraceSink &sink, std::string &failure,
              Stage &&work)
{
    const bool preview = stage == 0;
    sink.state(preview ? RunState::Preprocessing : RunState::Vectorizing);
    // The string belongs to a handoff that may be kept across runs; an old reason left in it would
    // make this stage count as failed.
    failure.clear();
    try {
        sink.stageStarting(stage, settings.traceType);
        work();
    } catch (const std::exception &e) {
        // An empty text stands for success below, so an exception without a message gets a
        // substitute.
        failure = *e.what() != '\0' ? e.what() : "an error was raised";
    } catch (...) {
        failure = "an unknown error was raised";
    }
    // Both ways of failing meet here: the catch blocks fill the string, and a stage that gives up
    // without throwing writes the same string through handoff.failure.
    const bool ok = failure.empty();
    if (!ok) {
        fprintf(stderr, "%s failed: %s\n", preview ? "Preprocessing" : "Vectorization",
                failure.c_str());
        sink.failed(failure.c_str());
    }
    sink.state(preview ? RunState::Preprocessed : RunState::Vectorized);
    return ok;
}

}  // namespace

StepProgress stepProgress(TraceSink &sink, const char *step)
{
    // The lambda keeps only the pointer to the step's text, so that text has to outlive it, as a
    // string literal does.
    return [&sink, step](int32_t done, int32_t total) { sink.progress(step, done, total); };
}

void StageHandoff::release()
{
    // The map is freed through its own destroy function. Nulling the pointer lets release run
    // again, as it does when the destructor follows an explicit call.
    if (map != nullptr) {
        map->destroy(map);
        map = nullptr;
    }
    // Only the reference is dropped; the pixels are the run's preview buffer and are freed with
    // the run.
    lines = TraceImage();
    complete = false;
    failure.clear();
    layerAlpha.clear();
    translucentLayers = 0;
    inLayer.clear();
}

bool hasVisibleContent(const TraceImage &image)
{
    if (image.pImage == nullptr || image.width <= 0 || image.height <= 0)
        return false;
    const size_t count = size_t(image.width) * size_t(image.height);
    for (size_t i = 0; i < count; i++) {
        unsigned char over[4];
        // Judged as seen on paper: a fully transparent pixel comes out white whatever its colour,
        // so it does not count as content. The scan ends at the first pixel that is not white.
        compositeOverWhite(image.pImage + i * 4, over, 1);
        if (over[0] != 255 || over[1] != 255 || over[2] != 255)
            return true;
    }
    return false;
}

size_t countPaths(const TraceResults &layers)
{
    size_t n = 0;
    for (const TraceResult &layer : layers)
        n += layer.paths.size();
    return n;
}

bool samePreviewStage(const TraceSettings &a, const TraceSettings &b)
{
    // A setting that the preview stage starts to read must be added here, or runStages would trace
    // a kept map made with the old value. Hairlines are compared by the answer of drawsHairlines,
    // so a change that leaves the answer alone does not count as a difference.
    return a.traceType == b.traceType && a.cannyLowThreshold == b.cannyLowThreshold &&
           a.bilateralPara == b.bilateralPara && a.nrColors == b.nrColors &&
           a.sharpValue == b.sharpValue && a.segmentation == b.segmentation &&
           a.segSimThresh == b.segSimThresh && a.segMinsize == b.segMinsize &&
           a.lineSkeleton == b.lineSkeleton && a.lineSmooth == b.lineSmooth &&
           drawsHairlines(a) == drawsHairlines(b) && a.pixelScale == b.pixelScale &&
           a.clusterBits == b.clusterBits && a.clusterAttempts == b.clusterAttempts;
}

namespace {

// The size of image's buffer in bytes, or 0 (one line on stderr) when the
// image is refused.
int64_t acceptedBytes(const TraceImage &image)
{
    if (image.pImage == nullptr || image.width <= 0 || image.height <= 0) {
        fprintf(stderr, "Image refused: it has no pixels\n");
        return 0;
    }
    // Widened before multiplying, since the product can pass 32 bits. 23170 x 23170 pixels give
    // 2147395600 bytes and are accepted; 23171 x 23171 give 2147580964 and are refused.
    const int64_t bytes = int64_t(image.width) * int64_t(image.height) * 4;
    if (bytes > kMaxImageBytes) {
        fprintf(stderr, "Image refused: %d x %d pixels exceed the 2 GB limit of a buffer\n",
                image.width, image.height);
        return 0;
    }
    return bytes;
}

void refuseAllocation(int64_t bytes, const TraceImage &image)
{
    fprintf(stderr, "Image refused: cannot allocate %lld bytes for a %d x %d image\n",
            (long long)bytes, image.width, image.height);
}

// Cleans up the working image's transparency in place and makes run of it
// and the preview buffer.
void installRunImage(unsigned char *working, unsigned char *preview, const TraceImage &image,
                     RunImage &run)
{
    // Whatever buffers run held are overwritten without being freed, so run must come in empty or
    // already released.
    processTransparentData(working, image.width, image.height);
    run.image = TraceImage{working, image.width, image.height};
    run.preview = TraceImage{preview, image.width, image.height};
}

}  // namespace

bool prepareRunImage(const TraceImage &image, RunImage &run)
{
    const int64_t bytes = acceptedBytes(image);
    if (bytes == 0)
        return false;
    // Both buffers or neither, so a refused image changes nothing.
    unsigned char *copy = new (std::nothrow) unsigned char[size_t(bytes)];
    unsigned char *preview = new (std::nothrow) unsigned char[size_t(bytes)];
    // Either allocation may have failed alone; deleting the null one does nothing, and the other
    // is given back.
    if (copy == nullptr || preview == nullptr) {
        delete[] copy;
        delete[] preview;
        refuseAllocation(bytes * 2, image);
        return false;
    }
    memcpy(copy, image.pImage, size_t(bytes));
    installRunImage(copy, preview, image, run);
    return true;
}

bool adoptRunImage(TraceImage &image, RunImage &run)
{
    const int64_t bytes = acceptedBytes(image);
    if (bytes == 0)
        return false;
    // The only step that can still fail comes before the caller's pixels are cleaned, which keeps
    // a refused image unchanged.
    unsigned char *preview = new (std::nothrow) unsigned char[size_t(bytes)];
    if (preview == nullptr) {
        refuseAllocation(bytes, image);
        return false;
    }
    installRunImage(image.pImage, preview, image, run);
    // Cleared last, because installRunImage reads its pointer and size. From here run alone owns
    // the buffer; a pointer left in image would invite a second delete.
    image = TraceImage();
    return true;
}

void freeRunImage(RunImage &run)
{
    freeImage(run.image);
    freeImage(run.preview);
}

void runStages(const RunImage &run, const TraceSettings &settings, const CancelFlag *cancel,
               TraceSink &sink, StageHandoff &handoff)
{
    const TraceType type = settings.traceType;
    const bool line = type == TRACE_EDGE;
    const bool colour = type == TRACE_COLOR || type == TRACE_GRAY;

    if (isCancelled(cancel))
        return;
    // Only settings are compared, so a caller that changes the image must release the handoff
    // first. The line pipeline is never reused: its preview stage also delivers the centre lines,
    // which would be missing from the run.
    const bool reuse = colour && handoff.complete && handoff.map != nullptr &&
                       samePreviewStage(handoff.madeWith, settings);
    // Passing handoff.failure by reference lets runStage see a reason that the stage writes into
    // the handoff.
    const bool ok = runStage(0, settings, sink, handoff.failure, [&] {
        if (reuse)
            sink.preview(run.preview.pImage, run.preview.width, run.preview.height, true);
        else if (line)
            linePreviewStage(run, settings, cancel, sink, handoff);
        else if (colour)
            colorPreviewStage(run, settings, cancel, sink, handoff);
    });
    // A cancel during the preview stage is noticed after its closing state, so the sink hears
    // states 1 and 2 but not 3.
    if (!ok || isCancelled(cancel))
        return;
    runStage(1, settings, sink, handoff.failure, [&] {
        if (line)
            lineTraceStage(run, settings, cancel, sink, handoff);
        else if (colour)
            colorTraceStage(run, settings, cancel, sink, handoff);
    });
}

namespace {

// Runs both stages over run on the calling thread and frees run.
void runSync(RunImage &run, const TraceSettings &settings, TraceSink &sink,
             const CancelFlag *cancel)
{
    // The stages poll a flag; without one they get one that stays clear.
    CancelFlag neverSet(false);
    // The line stages dereference the flag when they call the tracers, so null must not reach
    // them.
    if (cancel == nullptr)
        cancel = &neverSet;
    StageHandoff handoff;
    runStages(run, settings, cancel, sink, handoff);
    // Released before the buffers go, because handoff.lines may point into the preview buffer.
    handoff.release();
    freeRunImage(run);
}

}  // namespace

bool traceImageSync(const TraceImage &image, const TraceSettings &settings, TraceSink &sink,
                    const CancelFlag *cancel)
{
    RunImage run;
    if (!prepareRunImage(image, run))
        return false;
    // True means that the image was accepted; a stage that fails is reported through the sink
    // alone.
    runSync(run, settings, sink, cancel);
    return true;
}

bool traceOwnedImageSync(TraceImage &image, const TraceSettings &settings, TraceSink &sink,
                         const CancelFlag *cancel)
{
    RunImage run;
    if (!adoptRunImage(image, run)) {
        // A refused image still owns its pixels, and the caller has given them up, so they are
        // freed here. An accepted one is freed by runSync.
        freeImage(image);
        return false;
    }
    runSync(run, settings, sink, cancel);
    return true;
}

std::vector<TraceResults> traceImageSync(const TraceImage &image, const TraceSettings &settings)
{
    struct Collect : TraceSink {
        std::vector<TraceResults> results;
        // Copied, because the layers are only borrowed for the call.
        void result(const TraceResults &layers) override { results.push_back(layers); }
    } collect;
    traceImageSync(image, settings, collect);
    // The vector is a member of a local object, which a plain return would copy, hence the
    // explicit move.
    return std::move(collect.results);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The two tracing pipelines as plain functions over one settings snapshot.
//
// A run is two stages on one thread: the preview stage (smoothing, edge
// enhancement, segmentation and quantization, or line detection and
// centre-line tracing) and the trace stage (outline tracing). What the trace
// stage needs from the preview stage travels in a StageHandoff. Previews,
// results and state codes go to a TraceSink. Every long step polls the
// cancel flag; a cancelled stage delivers nothing further.
//
// The engine runs these functions on its worker thread; traceImageSync runs
// them on the calling thread for the command-line tool, tests and
// benchmarks.
#pragma once

#include "records/TraceData.h"
#include "records/TraceSettings.h"
#include "records/Workers.h"  // a run's thread count: setWorkerThreads

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct IndexedMap_def;

// The process state codes of a run. 9 is posted by the engine when it
// restarts; a run itself reports 1 to 4.
enum class RunState : int32_t {
    Restarting = 9,
    Preprocessing = 1,
    Preprocessed = 2,
    Vectorizing = 3,
    Vectorized = 4,
};

// Receives what a run delivers, on the thread that runs it. Buffers are
// borrowed for the duration of the call.
class TraceSink {
public:
    virtual ~TraceSink() = default;
    // isFinal is false for the intermediate preview.
    virtual void preview(unsigned char * /*rgba*/, int32_t /*width*/, int32_t /*height*/,
                         bool /*isFinal*/)
    {
    }
    virtual void result(const TraceResults & /*layers*/) {}
    virtual void state(RunState /*state*/) {}
    // Called after a stage's opening state was reported and before its work
    // starts (0 preview, 1 trace), with the run's trace type.
    virtual void stageStarting(int /*stage*/, TraceType /*runType*/) {}
    // How far the stage under way is: step says what it does now (a static
    // text such as "Smoothing"), done of total its units. Called on the
    // run's thread or, for work split over the pool, on one pool thread at
    // a time.
    virtual void progress(const char * /*step*/, int32_t /*done*/, int32_t /*total*/) {}
    // The stage under way failed (a library gave up, an error was raised):
    // why says so in one line. Called before the stage's closing state;
    // the run delivers nothing more and ends with that state.
    virtual void failed(const char * /*why*/) {}
    // Something the user asked for that the run could not do, and why: a
    // static text of one line, for the status line. Called on the run's
    // thread, before the result it concerns.
    virtual void notice(const char * /*text*/) {}
};

// The sink's progress for one step of a stage, for the long functions the
// step calls: each of their reports goes to sink.progress(step, done,
// total). The sink must outlive it.
StepProgress stepProgress(TraceSink &sink, const char *step);

// What the preview stage leaves for the trace stage. Owns the indexed map;
// the centre-line bitmap lives in the run's preview buffer. Kept across
// runs of the same image, so that a run whose changes only concern the
// trace stage can start from it.
struct StageHandoff {
    IndexedMap_def *map = nullptr;  // colour pipeline: one palette index per pixel
    TraceImage lines;               // line pipeline: the traced bitmap, not owned
    bool complete = false;          // the colour preview stage ran to its end...
    TraceSettings madeWith;         // ...with these settings; its palette image
                                    // is still in the preview buffer
    // Colour pipeline: the alpha of each palette entry's layer (colorCount
    // values); empty for an opaque image, whose layers are all opaque.
    std::vector<int32_t> layerAlpha;
    // Colour pipeline, translucent image: the first translucentLayers
    // palette entries are translucent levels in ascending alpha, the rest
    // opaque colours; inLayer holds one flag per pixel, set where the pixel
    // belongs to a layer. Both empty for an opaque image.
    int32_t translucentLayers = 0;
    std::vector<uint8_t> inLayer;
    // Set by a stage that failed without raising an error: why, in one
    // line. The run reports it and ends.
    std::string failure;

    StageHandoff() = default;
    ~StageHandoff() { release(); }
    StageHandoff(const StageHandoff &) = delete;
    StageHandoff &operator=(const StageHandoff &) = delete;
    void release();
};

// The buffers of one image: the cleaned working image and a preview buffer
// of the same size that the stages write. Both owned by whoever prepared
// them (freeRunImage releases them).
struct RunImage {
    TraceImage image;
    TraceImage preview;
};

// Copies image, cleans up its transparency and allocates the preview
// buffer. False (one line on stderr, run untouched) when the image has no
// pixels, is too large for 32-bit buffer sizes or cannot be allocated.
bool prepareRunImage(const TraceImage &image, RunImage &run);
// As prepareRunImage, but the working image is image's own buffer
// (allocated with new[]), cleaned in place, rather than a copy of it: one
// full-size buffer less. run owns the buffer and image is left empty; when
// refused, image is untouched.
bool adoptRunImage(TraceImage &image, RunImage &run);
void freeRunImage(RunImage &run);

// The stages of each pipeline. They read run.image, write run.preview and
// deliver to sink.
void colorPreviewStage(const RunImage &run, const TraceSettings &settings, const CancelFlag *cancel,
                       TraceSink &sink, StageHandoff &handoff);
void colorTraceStage(const RunImage &run, const TraceSettings &settings, const CancelFlag *cancel,
                     TraceSink &sink, const StageHandoff &handoff);
void linePreviewStage(const RunImage &run, const TraceSettings &settings, const CancelFlag *cancel,
                      TraceSink &sink, StageHandoff &handoff);
void lineTraceStage(const RunImage &run, const TraceSettings &settings, const CancelFlag *cancel,
                    TraceSink &sink, const StageHandoff &handoff);

// The background "Clear background" leaves out: the opaque palette entry
// of at least half of the pixels on the image's border (its outermost rows
// and columns), or entry -1 and why not when there is none. Reads the
// colour preview stage's map, its translucency (handoff) and, for an opaque
// image, the working image's alpha.
struct BackgroundChoice {
    int entry = -1;
    const char *why = nullptr;  // a static text, when entry is -1
};
BackgroundChoice findBackground(const IndexedMap_def *map, const TraceImage &image,
                                const StageHandoff &handoff);

// True when two snapshots give the same preview stage: they differ at most
// in what only the trace stage reads (stacking, contour lines).
bool samePreviewStage(const TraceSettings &a, const TraceSettings &b);

// One whole run: state 1, preview stage, state 2, then state 3, trace stage,
// state 4, dispatched on settings.traceType (an unknown type reports the
// states and does nothing). When handoff holds a complete colour preview
// stage of the same image made with settings that give the same preview
// stage, that stage is not redone: its palette image is delivered again
// between states 1 and 2. A stage that throws, or fails saying why in
// handoff.failure, is reported on stderr and to sink.failed, ends with its
// closing state and skips the trace stage. A cancelled stage skips what
// follows, without further states.
void runStages(const RunImage &run, const TraceSettings &settings, const CancelFlag *cancel,
               TraceSink &sink, StageHandoff &handoff);

// True when image, seen over white, is not blank: some pixel differs from
// white. A trace of such an image that finds nothing is worth saying so.
bool hasVisibleContent(const TraceImage &image);
// The number of paths in all layers of a result.
size_t countPaths(const TraceResults &layers);

// Traces image on the calling thread (and the pool). False when the image
// is refused.
bool traceImageSync(const TraceImage &image, const TraceSettings &settings, TraceSink &sink,
                    const CancelFlag *cancel = nullptr);

// As traceImageSync, but traces image's own buffer (allocated with new[])
// instead of a copy, so a caller that has no further use for the pixels
// does not hold them twice through the run. The buffer is freed and image
// left empty whether or not the image was refused.
bool traceOwnedImageSync(TraceImage &image, const TraceSettings &settings, TraceSink &sink,
                         const CancelFlag *cancel = nullptr);

// Everything a synchronous run delivered, in order: the colour pipeline
// delivers one result, the line pipeline the centre lines, then the
// outlines (with lineCentreLines only the centre lines). Empty when the
// image was refused or nothing was traced.
std::vector<TraceResults> traceImageSync(const TraceImage &image, const TraceSettings &settings);

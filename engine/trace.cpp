// SPDX-License-Identifier: GPL-3.0-or-later
// TraceImageEngine: the monitor and worker threads, the setters, coalescing
// and restarts. The work of a run is the pipeline functions'.
#include "engine/trace.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <unistd.h>

namespace {

// Thread creation failure is fatal, as is a failed join: the engine cannot
// keep its promise that at most one worker runs.
void createThreadOrDie(pthread_t *thread, void *(*entry)(void *), void *arg, const char *what)
{
    if (pthread_create(thread, nullptr, entry, arg) != 0) {
        printf("pthread_create fail\n");
        // abort() need not flush stdio buffers, so the message is pushed out first or it could be
        // lost.
        fflush(stdout);
        fprintf(stderr, "Assertion failed: %s\n", what);
        abort();
    }
}

// Returns only once the thread has ended. The callers rely on this: after it, what the thread was
// reading may be freed or replaced.
void joinOrDie(pthread_t thread)
{
    int nRet = pthread_join(thread, nullptr);
    if (nRet != 0) {
        fprintf(stderr, "Assertion failed: nRet == 0\n");
        abort();
    }
}

}  // namespace

// Delivers a run's states, previews and results to the engine's plain
// callbacks or its sink, and calls the stage hook. Called on the worker.
class TraceImageEngine::CallbackSink : public TraceSink {
public:
    CallbackSink(TraceImageEngine *engine, uint64_t serial, bool proxy = false)
        : m_engine(engine), m_serial(serial), m_proxy(proxy)
    {
    }
    // The sink wins over the plain callback, and just one of them is called. The buffer goes on as
    // it came, and no run report is sent for a preview.
    void preview(unsigned char *rgba, int32_t width, int32_t height, bool isFinal) override
    {
        if (m_engine->m_sink != nullptr)
            m_engine->m_sink->preview(rgba, width, height, isFinal);
        else if (m_engine->m_previewCallback != nullptr)
            m_engine->m_previewCallback(rgba, width, height, isFinal);
    }
    void result(const TraceResults &layers) override
    {
        // A report carrying just the serial and the proxy flag goes ahead of the layers, so a
        // receiver knows which run they belong to before they arrive.
        RunReport whose;
        sendReport(whose);
        if (m_engine->m_sink != nullptr)
            m_engine->m_sink->result(layers);
        else if (m_engine->m_vectorizationCallback != nullptr)
            m_engine->m_vectorizationCallback(layers);
    }
    void state(RunState state) override
    {
        RunReport report;
        report.state = int32_t(state);
        sendReport(report);
        m_engine->reportState(int32_t(state));
    }
    void stageStarting(int stage, TraceType runType) override
    {
        if (m_engine->m_sink != nullptr)
            m_engine->m_sink->stageStarting(stage, runType);
        // The atomic is read once into a local. Testing it and then loading it again could call a
        // null hook if it were cleared in between.
        if (StageHook hook = m_engine->m_stageHook.load())
            hook(m_engine, stage, runType);
    }
    void progress(const char *step, int32_t done, int32_t total) override
    {
        if (m_engine->m_sink != nullptr)
            m_engine->m_sink->progress(step, done, total);
        RunReport report;
        report.step = step;
        report.done = done;
        report.total = total;
        sendReport(report);
    }
    void failed(const char *why) override
    {
        if (m_engine->m_sink != nullptr)
            m_engine->m_sink->failed(why);
        RunReport report;
        report.failure = why;
        sendReport(report);
    }
    void notice(const char *text) override
    {
        if (m_engine->m_sink != nullptr)
            m_engine->m_sink->notice(text);
        RunReport report;
        report.notice = text;
        sendReport(report);
    }

private:
    // Stamps the report with the run's identity, so callers fill in just what they have to tell.
    // Here too the callback is loaded once, then tested and called.
    void sendReport(RunReport &report)
    {
        report.serial = m_serial;
        report.proxy = m_proxy;
        if (RunReportCallback callback = m_engine->m_runReport.load())
            callback(report);
    }

    TraceImageEngine *m_engine;
    const uint64_t m_serial;  // the changes this run traces
    const bool m_proxy;       // the run on the reduced copy
};

// The run on an image's reduced copy: results scaled to the image's
// coordinates, and no state but Preprocessing, so a receiver sees one run
// that answers early.
class ProxySink : public TraceSink {
public:
    // sx and sy lead from the copy to the image: an image 4000 wide with a copy 1000 wide gives sx
    // = 4. stageStarting is not passed on, so the engine's stage hook hears of the full run alone.
    ProxySink(TraceSink &to, double sx, double sy) : m_to(to), m_sx(sx), m_sy(sy) {}
    void preview(unsigned char *rgba, int32_t width, int32_t height, bool isFinal) override
    {
        // The preview keeps the copy's own size; width and height tell the receiver what it got.
        m_to.preview(rgba, width, height, isFinal);
    }
    void result(const TraceResults &layers) override
    {
        // The layers come in const, so a local copy is scaled. It dies when this call returns, so
        // a receiver must copy what it wants to keep.
        TraceResults scaled(layers);
        scaleResults(scaled, m_sx, m_sy);
        m_to.result(scaled);
    }
    void state(RunState state) override
    {
        if (state == RunState::Preprocessing)
            m_to.state(state);
    }
    void progress(const char *step, int32_t done, int32_t total) override
    {
        m_to.progress(step, done, total);
    }
    void failed(const char *why) override { m_to.failed(why); }
    void notice(const char *text) override { m_to.notice(text); }

private:
    TraceSink &m_to;
    const double m_sx, m_sy;
};

TraceImageEngine::TraceImageEngine(const TraceType &traceType, int32_t cannyLowThreshold,
                                   int32_t bilateralPara, int32_t nrColors, bool multiScanStack,
                                   bool contourLine, PreviewCallback previewCallback,
                                   VectorizationCallback vectorizationCallback,
                                   ProcessStateCallback processStateCallback)
    : m_previewCallback(previewCallback),
      m_vectorizationCallback(vectorizationCallback),
      m_processStateCallback(processStateCallback)
{
    // Settings without a parameter here keep the defaults of TraceSettings. The callbacks are
    // already in place when start() launches the monitor, which may call them.
    TraceSettings settings;
    settings.traceType = traceType;
    settings.cannyLowThreshold = cannyLowThreshold;
    settings.bilateralPara = bilateralPara;
    settings.nrColors = nrColors;
    settings.multiScanStack = multiScanStack;
    settings.contourLine = contourLine;
    start(settings);
}

// The engine does not free the sink. The monitor and the worker call it until the destructor has
// joined them, so it must outlive the engine.
TraceImageEngine::TraceImageEngine(const TraceSettings &settings, TraceSink *sink) : m_sink(sink)
{
    start(settings);
}

void TraceImageEngine::start(const TraceSettings &settings)
{
    m_monitorRunning = true;
    m_cancel = true;
    // The queued parameters start from the engine's own defaults; the first
    // poll applies the given values.
    const TraceSettings defaults;
    m_traceType = defaults.traceType;
    m_cannyLowThreshold = settings.cannyLowThreshold;
    m_bilateralPara = settings.bilateralPara;
    m_nrColors = settings.nrColors;
    m_multiScanStack = settings.multiScanStack;
    m_contourLine = settings.contourLine;
    m_sharpValue = settings.sharpValue;
    m_segmentation = settings.segmentation;
    m_segSimThresh = settings.segSimThresh;
    m_segMinsize = settings.segMinsize;
    m_lineSkeleton = settings.lineSkeleton;
    m_lineSmooth = settings.lineSmooth;
    m_lineHairline = settings.lineHairline;
    m_lineCentreLines = settings.lineCentreLines;
    m_clearBackground = settings.clearBackground;
    m_speckle = settings.speckle;
    m_cornerAngle = settings.cornerAngle;
    m_curveTolerance = settings.curveTolerance;

    pthread_mutex_init(&m_mutex, nullptr);
    // Pushed without the lock, as no other thread exists yet, and without raising the serial. The
    // first poll applies them, but starts no run unless an image has been handed in.
    m_pendingTraceTypes.push_back(settings.traceType);
    m_pendingCannyLowThresholds.push_back(settings.cannyLowThreshold);
    m_pendingBilateralParas.push_back(settings.bilateralPara);
    m_pendingNrColors.push_back(settings.nrColors);
    m_pendingMultiScanStacks.push_back(settings.multiScanStack);
    m_pendingContourLines.push_back(settings.contourLine);

    // Must stay last: the monitor may read the mutex, the lists and the fields at once.
    monitorWithThread();
}

TraceImageEngine::~TraceImageEngine()
{
    // The monitor joins the worker before it ends, so this one call finishes both threads. Only
    // then may the mutex and the buffers go.
    waitMonitorThreadFinished();
    pthread_mutex_destroy(&m_mutex);
    freeRunImage(m_pending);
    freeRunImage(m_run);
    freeRunImage(m_proxy);
    m_handoff.release();
    m_proxyHandoff.release();
}

TraceSettings TraceImageEngine::settingsSnapshot() const
{
    // The fields are loaded one by one, so a change can land midway and give a mixed snapshot. The
    // poll that takes up that change cancels the run, so the mixture does not last.
    TraceSettings s;
    s.traceType = m_traceType.load();
    s.cannyLowThreshold = m_cannyLowThreshold.load();
    s.bilateralPara = m_bilateralPara.load();
    s.nrColors = m_nrColors.load();
    s.multiScanStack = m_multiScanStack.load();
    s.contourLine = m_contourLine.load();
    s.sharpValue = m_sharpValue.load();
    s.segmentation = m_segmentation.load();
    s.segSimThresh = m_segSimThresh.load();
    s.segMinsize = m_segMinsize.load();
    s.lineSkeleton = m_lineSkeleton.load();
    s.lineSmooth = m_lineSmooth.load();
    s.lineHairline = m_lineHairline.load();
    s.lineCentreLines = m_lineCentreLines.load();
    s.clearBackground = m_clearBackground.load();
    s.speckle = m_speckle.load();
    s.cornerAngle = m_cornerAngle.load();
    s.curveTolerance = m_curveTolerance.load();
    return s;
}

// ---------------------------------------------------------------------------
// Setters (caller thread)

bool TraceImageEngine::setOriginalImage(const TraceImage &image)
{
    // Copied and cleaned before the lock; a refused image leaves the
    // previous pending image and the engine's state as they were.
    RunImage taken;
    if (!prepareRunImage(image, taken))
        return false;
    return setPreparedImage(taken);
}

bool TraceImageEngine::setPreparedImage(RunImage &run)
{
    // Both buffers are required. On refusal the record is untouched and still belongs to the
    // caller.
    if (run.image.pImage == nullptr || run.preview.pImage == nullptr)
        return false;
    RunImage older;
    pthread_mutex_lock(&m_mutex);
    older = m_pending;  // only the newest image is ever used
    m_pending = run;
    // Raised under the same lock that puts the image in place, so a poll sees both or neither.
    ++m_requestSerial;
    pthread_mutex_unlock(&m_mutex);
    // The engine owns the buffers now; emptying the caller's record keeps them from being freed
    // twice. The replaced image is freed outside the lock, which keeps the lock short.
    run = RunImage();
    freeRunImage(older);
    return true;
}

// Queues a value and counts it as a request in one locked step. Values 4, 8 and 12 set between two
// polls raise the serial by 3, yet the poll applies only 12 and restarts once.
template <typename T>
static void appendLocked(pthread_mutex_t *mutex, uint64_t *serial, std::vector<T> &list, T value)
{
    pthread_mutex_lock(mutex);
    list.push_back(value);
    ++*serial;
    pthread_mutex_unlock(mutex);
}

void TraceImageEngine::setTraceType(const TraceType &traceType)
{
    appendLocked(&m_mutex, &m_requestSerial, m_pendingTraceTypes, traceType);
}

void TraceImageEngine::setCannyLowThreshold(int32_t value)
{
    appendLocked(&m_mutex, &m_requestSerial, m_pendingCannyLowThresholds, value);
}

void TraceImageEngine::setBilateralPara(int32_t value)
{
    appendLocked(&m_mutex, &m_requestSerial, m_pendingBilateralParas, value);
}

void TraceImageEngine::setMultiScanNrColors(int32_t value)
{
    appendLocked(&m_mutex, &m_requestSerial, m_pendingNrColors, value);
}

void TraceImageEngine::setMultiScanStack(bool value)
{
    appendLocked(&m_mutex, &m_requestSerial, m_pendingMultiScanStacks, value);
}

void TraceImageEngine::setContourLine(bool value)
{
    appendLocked(&m_mutex, &m_requestSerial, m_pendingContourLines, value);
}

// Read after a setter, this can be compared with a report's serial: a lower one there belongs to a
// run started before the poll that took up the change.
uint64_t TraceImageEngine::requestSerial()
{
    pthread_mutex_lock(&m_mutex);
    const uint64_t serial = m_requestSerial;
    pthread_mutex_unlock(&m_mutex);
    return serial;
}

void TraceImageEngine::stop()
{
    pthread_mutex_lock(&m_mutex);
    m_stopRequested = true;
    // Divides the requests: with serial 7 here, changes up to 7 are not traced, while a later one
    // raises the serial to 8 and does start a run.
    m_stoppedAt = m_requestSerial;
    pthread_mutex_unlock(&m_mutex);
    // The worker stops now; the monitor makes sure none starts after it.
    m_cancel = true;
}

void TraceImageEngine::queueChangeMarker()
{
    pthread_mutex_lock(&m_mutex);
    // The marker repeats the newest stack flag: a Stack Scan change still
    // waiting for the poll, else the applied one. Repeating the applied flag
    // behind a pending change would undo that change.
    const bool newest =
        m_pendingMultiScanStacks.empty() ? m_multiScanStack.load() : m_pendingMultiScanStacks.back();
    // The value changes nothing; a list that is not empty is what makes the poll see a change.
    // With false applied and true waiting, the marker is true, so the waiting change survives.
    m_pendingMultiScanStacks.push_back(newest);
    ++m_requestSerial;
    pthread_mutex_unlock(&m_mutex);
}

// Without an installed or pending image, the poll uses up the marker and starts nothing.
void TraceImageEngine::retrace()
{
    queueChangeMarker();
}

// A direct setter writes its field at once, then queues a change marker so
// that the monitor restarts the run.
#define QM_DIRECT_SETTER(name, field, type)                                   \
    void TraceImageEngine::name(type value)                                   \
    {                                                                         \
        field.store(value);                                                   \
        queueChangeMarker();                                                  \
    }

// The store has to precede the marker. The other way round, the monitor could take the marker and
// start a run that still reads the old value, with no marker left to restart it.
QM_DIRECT_SETTER(setSharpValue, m_sharpValue, float)
QM_DIRECT_SETTER(setSegmentationValue, m_segmentation, bool)
QM_DIRECT_SETTER(setSegSimThreshValue, m_segSimThresh, float)
QM_DIRECT_SETTER(setSegMinsizeValue, m_segMinsize, float)
QM_DIRECT_SETTER(setLineSkeletonValue, m_lineSkeleton, bool)
QM_DIRECT_SETTER(setLineSmoothValue, m_lineSmooth, float)
QM_DIRECT_SETTER(setLineHairlineValue, m_lineHairline, bool)
QM_DIRECT_SETTER(setLineCentreLinesValue, m_lineCentreLines, bool)
QM_DIRECT_SETTER(setClearBackgroundValue, m_clearBackground, bool)
QM_DIRECT_SETTER(setSpeckleValue, m_speckle, int32_t)
QM_DIRECT_SETTER(setCornerAngleValue, m_cornerAngle, double)
QM_DIRECT_SETTER(setCurveToleranceValue, m_curveTolerance, double)

#undef QM_DIRECT_SETTER

// ---------------------------------------------------------------------------
// Monitor thread

void TraceImageEngine::monitorWithThread()
{
    m_monitorRunning = true;
    createThreadOrDie(&m_thrIdMonitor, &TraceImageEngine::useMonitor, this, "m_thrIdMonitor != 0");
    m_hasMonitor = true;
}

void *TraceImageEngine::useMonitor(void *engine)
{
    static_cast<TraceImageEngine *>(engine)->monitor();
    return nullptr;
}

// Stores the newest value and drops the rest. It returns true even if the value equals the applied
// one, which change markers depend on.
template <typename T, typename Field>
static bool applyLast(std::vector<T> &pending, Field &field)
{
    if (pending.empty())
        return false;
    field.store(pending.back());
    pending.clear();
    return true;
}

// Each pass takes the requests under the lock and acts on them after releasing it, so a setter
// does not have to wait while a worker is joined.
void TraceImageEngine::monitor()
{
    while (m_monitorRunning.load()) {
        // While paused, requests and stops pile up for a later poll. The loop still tests
        // m_monitorRunning, so the engine can be shut down.
        if (m_pollPaused.load(std::memory_order_relaxed)) {
            usleep(1000);
            continue;
        }
        RunImage taken;
        bool restart, changed;

        pthread_mutex_lock(&m_mutex);
        if (m_pending.image.pImage != nullptr) {
            taken = m_pending;
            // Ownership moves to taken; left in place, the image would be taken again by the next
            // poll.
            m_pending = RunImage();
            restart = changed = true;
        } else {
            // Without a new image, the installed one can be traced again. While the monitor lives,
            // m_run is replaced on this thread alone, so it needs no lock.
            restart = m_run.image.pImage != nullptr;
            changed = false;
        }
        // Uses |= and not ||, which would skip the remaining lists after the first hit and leave
        // them to cause another restart.
        changed |= applyLast(m_pendingTraceTypes, m_traceType);
        changed |= applyLast(m_pendingCannyLowThresholds, m_cannyLowThreshold);
        changed |= applyLast(m_pendingBilateralParas, m_bilateralPara);
        changed |= applyLast(m_pendingNrColors, m_nrColors);
        changed |= applyLast(m_pendingMultiScanStacks, m_multiScanStack);
        changed |= applyLast(m_pendingContourLines, m_contourLine);
        // Read under the lock that covers the lists, so it numbers exactly the queued changes just
        // applied.
        const uint64_t serial = m_requestSerial;
        const bool stopped = m_stopRequested;
        const bool changedSinceStop = serial > m_stoppedAt;
        m_stopRequested = false;
        pthread_mutex_unlock(&m_mutex);

        if (stopped) {
            // Changes handed in before the stop are applied, not traced; an
            // image taken with them waits, installed, for the next change.
            // Changes after it (a retrace, say, within the same poll) run.
            waitProcessThreadFinished();
            installRunImage(taken);
            restart = m_run.image.pImage != nullptr;
            changed = changedSinceStop;
        }
        // Both are needed: a change without an image has nothing to trace, and an image without a
        // change has already had its run.
        if (restart && changed) {
            // Sent from the monitor thread before the old worker is joined, so a receiver may be
            // called from both threads at once.
            reportState(9);
            waitProcessThreadFinished();
            // The old worker is joined: nothing reads the old buffers now.
            installRunImage(taken);
            // Set before the worker is created, since the worker reads it to stamp its reports.
            m_runSerial = serial;
            processWithThread();
        } else if (!stopped) {
            usleep(1000);
        }
    }

    // The loop can end with a run still going; it is cancelled and joined here, on the thread that
    // started it.
    waitProcessThreadFinished();
}

// The worker must be joined before this is called. With nothing taken, the installed image and
// what was made from it stay for the next run.
void TraceImageEngine::installRunImage(RunImage &taken)
{
    if (taken.image.pImage == nullptr)
        return;
    // The handoffs and the reduced copy belong to the old image. The emptied m_proxy is also what
    // makes the next proxy run build a new copy.
    m_handoff.release();
    m_proxyHandoff.release();
    freeRunImage(m_proxy);
    freeRunImage(m_run);
    m_run = taken;
    taken = RunImage();
}

void TraceImageEngine::waitMonitorThreadFinished()
{
    // Cleared before the join, which would otherwise wait for a loop that does not end.
    m_monitorRunning = false;
    if (m_hasMonitor) {
        joinOrDie(m_thrIdMonitor);
        m_hasMonitor = false;
    }
}

// ---------------------------------------------------------------------------
// Worker thread

void TraceImageEngine::processWithThread()
{
    // Cleared only after the old worker is joined, or that one would carry on. If this overwrites
    // the cancel of a stop() just made, m_stopRequested is still set and the next poll ends the
    // new worker.
    m_cancel = false;
    createThreadOrDie(&m_thrIdProcess, &TraceImageEngine::useProcess, this, "m_thrIdProcess != 0");
    m_hasProcess = true;
}

void *TraceImageEngine::useProcess(void *engine)
{
    static_cast<TraceImageEngine *>(engine)->process();
    return nullptr;
}

void TraceImageEngine::process()
{
    // A run reads one snapshot, so both stages agree on every parameter;
    // a change during the run restarts it.
    const TraceSettings settings = settingsSnapshot();
    const uint64_t serial = m_runSerial.load();
    if (m_proxyFirst.load() && !processProxy(settings, serial))
        return;
    CallbackSink sink(this, serial);
    runStages(m_run, settings, &m_cancel, sink, m_handoff);
}

// Returns true when the full run should follow, whether or not a reduced run took place, and false
// only when the run was cancelled.
bool TraceImageEngine::processProxy(const TraceSettings &settings, uint64_t serial)
{
    int32_t w, h;
    proxySize(m_run.image.width, m_run.image.height, m_proxyLimits, &w, &h);
    if (w == 0)
        return true;  // small enough to answer at once
    // The copy is kept in m_proxy, so later runs on the same image reuse it. If making it fails,
    // the cancel flag tells a cancelled run from one that can go on without a copy.
    if (m_proxy.image.pImage == nullptr &&
        !makeProxyRunImage(m_run, m_proxyLimits, m_proxy, &m_cancel))
        return !isCancelled(&m_cancel);  // no memory for the copy: the full run only
    // Each axis has its own factor because whole pixel sizes may not shrink equally: 4000 x 3001
    // reduced to 1000 x 750 gives 4 and about 4.0013.
    const double sx = double(m_run.image.width) / m_proxy.image.width;
    const double sy = double(m_run.image.height) / m_proxy.image.height;
    CallbackSink reports(this, serial, true);
    ProxySink sink(reports, sx, sy);
    // The inverse direction, image to copy: 0.25 where sx is 4. Settings are adapted with this,
    // results are brought back with sx and sy.
    const double scale = double(m_proxy.image.width) / m_run.image.width;
    runStages(m_proxy, proxySettings(settings, scale), &m_cancel, sink, m_proxyHandoff);
    return !isCancelled(&m_cancel);
}

void TraceImageEngine::waitProcessThreadFinished()
{
    // Set even when no worker exists, which does no harm, as processWithThread() clears it before
    // the next one.
    m_cancel = true;
    // A thread may be joined only once, and this is called on several paths, some with no worker
    // left.
    if (m_hasProcess) {
        joinOrDie(m_thrIdProcess);
        m_hasProcess = false;
    }
}

// Called on the monitor for state 9 and on the worker for a run's own states. The sink gets the
// number as a RunState, the plain callback gets it bare.
void TraceImageEngine::reportState(int32_t state)
{
    if (m_sink != nullptr)
        m_sink->state(RunState(state));
    else if (m_processStateCallback != nullptr)
        m_processStateCallback(state);
}

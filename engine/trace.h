// SPDX-License-Identifier: GPL-3.0-or-later
// TraceImageEngine: owns the image being traced and every tracing parameter,
// and runs the pipelines on threads of its own.
//
// Threads:
//  - caller (GUI) thread: setters, setOriginalImage, construction, teardown;
//  - monitor thread: polls every millisecond, applies pending changes and
//    restarts the worker (state 9);
//  - worker thread (at most one): one run of the pipeline functions over a
//    snapshot of the parameters taken when it starts, reporting states 1, 2,
//    3, 4 and calling the preview and vectorization callbacks.
// No callback is ever called with m_mutex held.
#pragma once

#include "pipeline/proxy_run.h"
#include "pipeline/trace_pipeline.h"
#include "records/TraceData.h"
#include "records/TraceSettings.h"

#include <pthread.h>

#include <atomic>
#include <vector>

// Receives a preview image; the buffer is the engine's and valid only during
// the call. isFinal is false for the intermediate preview.
typedef void (*PreviewCallback)(unsigned char *rgba, int32_t width, int32_t height, bool isFinal);
// Receives a vector result; the worker frees it after the call returns.
typedef void (*VectorizationCallback)(const std::vector<TraceResult> &result);
// Receives the process state codes 1, 2, 3, 4 (worker) and 9 (monitor).
typedef void (*ProcessStateCallback)(int32_t state);

// What a run reports besides the state codes: its states again and its
// progress, each with the serial of the changes the run traces (see
// TraceImageEngine::requestSerial). Called on the worker thread, before
// the preview, vectorization or process-state callback it goes with.
struct RunReport {
    uint64_t serial = 0;
    int32_t state = 0;            // 1 to 4, or 0 for a progress step
    const char *step = nullptr;   // progress: what the stage does now (static text)
    int32_t done = 0, total = 0;  // progress: units of the stage done of total
    // Something asked for that the run could not do, and why (a static
    // text of one line, TraceSink::notice); state and step are then 0.
    const char *notice = nullptr;
    // The report belongs to the run on the image's reduced copy (see
    // setProxyFirst); a report with no state, step, notice or failure
    // goes just before a result, to say whose result it is.
    bool proxy = false;
    // The run failed: why, in one line (TraceSink::failed), valid only
    // during the call; null otherwise. The stage's closing state follows.
    const char *failure = nullptr;
};
typedef void (*RunReportCallback)(const RunReport &report);

class TraceImageEngine {
public:
    TraceImageEngine(const TraceType &traceType, int32_t cannyLowThreshold, int32_t bilateralPara,
                     int32_t nrColors, bool multiScanStack, bool contourLine,
                     PreviewCallback previewCallback, VectorizationCallback vectorizationCallback,
                     ProcessStateCallback processStateCallback);
    // The same engine delivering to a sink, which receives every state,
    // preview and result with its own context. The sink must outlive the
    // engine.
    TraceImageEngine(const TraceSettings &settings, TraceSink *sink);
    ~TraceImageEngine();

    TraceImageEngine(const TraceImageEngine &) = delete;
    TraceImageEngine &operator=(const TraceImageEngine &) = delete;

    // Copies the image, cleans up its transparency and queues it. Returns
    // false (and changes nothing) when the image is refused: no pixels, too
    // large for 32-bit buffer sizes, or the copy cannot be allocated.
    bool setOriginalImage(const TraceImage &image);
    // The same for an image already copied and cleaned up by
    // prepareRunImage, on any thread: the engine takes its buffers (run is
    // left empty) and queues it at no cost to the caller. False, taking
    // nothing, when run holds no image.
    bool setPreparedImage(RunImage &run);

    // Queued setters: the monitor applies the newest value at its next poll.
    void setTraceType(const TraceType &traceType);
    void setCannyLowThreshold(int32_t value);
    void setBilateralPara(int32_t value);
    void setMultiScanNrColors(int32_t value);
    void setMultiScanStack(bool value);
    void setContourLine(bool value);

    // Direct setters: written at once, then a change marker restarts the run.
    void setSharpValue(float value);
    void setSegmentationValue(bool value);
    void setSegSimThreshValue(float value);
    void setSegMinsizeValue(float value);
    void setLineSkeletonValue(bool value);
    void setLineSmoothValue(float value);
    void setLineHairlineValue(bool value);
    // Line Mode: the run's result is its centre lines (true) or the
    // outlines of its traced lines (false).
    void setLineCentreLinesValue(bool value);
    void setClearBackgroundValue(bool value);
    void setSpeckleValue(int32_t value);
    void setCornerAngleValue(double value);       // degrees
    void setCurveToleranceValue(double value);    // pixels

    // The parameters a run starting now would use.
    TraceSettings settingsSnapshot() const;

    // Counts every change handed in (image or parameter); a run's reports
    // carry the count its changes had reached, so a receiver can tell
    // whether a result shows the newest changes. Any thread.
    uint64_t requestSerial();
    // Ends the run under way at its next test of the cancel flag and starts
    // none until the next change or retrace(); changes handed in before the
    // stop are applied without a run of their own. Any thread; returns at
    // once.
    void stop();
    // Runs the current parameters again, as a change would.
    void retrace();
    // With proxy first set, each run on an image larger than limits say
    // (by default about a megapixel) first traces a reduced copy of it
    // (pipeline/proxy_run.h) and delivers that copy's previews and
    // results, scaled to the image's coordinates, with reports marked
    // proxy; then the run of the image itself. Of the copy's states only
    // Preprocessing is reported. Off by default; set it before the first
    // image.
    void setProxyFirst(bool on, const ProxyLimits &limits = ProxyLimits())
    {
        m_proxyLimits = limits;
        m_proxyFirst.store(on);
    }
    // Receives every run's RunReport; set it before the first image.
    void setRunReportCallback(RunReportCallback callback) { m_runReport.store(callback); }

    // Test seam: called on the worker thread at the start of each stage
    // (0 preview, 1 trace) after the state code was posted, with the run's
    // trace type. Set it before the first image; null by default.
    typedef void (*StageHook)(TraceImageEngine *engine, int stage, TraceType runType);
    void setStageHook(StageHook hook) { m_stageHook.store(hook); }
    bool isCancelRequested() const { return m_cancel.load(std::memory_order_relaxed); }

    // Thread and run control.
    void monitorWithThread();
    static void *useMonitor(void *engine);
    void monitor();
    void waitMonitorThreadFinished();
    void processWithThread();
    static void *useProcess(void *engine);
    void process();
    void waitProcessThreadFinished();

private:
    class CallbackSink;  // forwards to the plain callbacks and the stage hook
    void start(const TraceSettings &settings);
    // Monitor, with no worker running: taken becomes the run's image.
    void installRunImage(RunImage &taken);
    // Worker: the run on the reduced copy, made on first use. False when
    // it was cancelled.
    bool processProxy(const TraceSettings &settings, uint64_t serial);
    void reportState(int32_t state);
    // Queues the stack flag again, as it will be once the pending changes
    // are applied, so that the monitor restarts the run. Caller thread.
    void queueChangeMarker();

    RunImage m_run;               // working image and preview buffer, owned; used by the worker
    RunImage m_pending;           // newest image not yet taken; guarded by m_mutex
    StageHandoff m_handoff;       // preview stage to trace stage; used by the worker
    RunImage m_proxy;             // m_run's reduced copy once made; used by the worker
    StageHandoff m_proxyHandoff;  // the same for the copy
    pthread_mutex_t m_mutex;      // protects the pending images and the six pending lists
    pthread_t m_thrIdMonitor;     // touched by the caller thread only
    pthread_t m_thrIdProcess;     // touched by the monitor thread only
    bool m_hasMonitor = false;
    bool m_hasProcess = false;
    std::atomic<bool> m_monitorRunning;
    CancelFlag m_cancel;

    PreviewCallback m_previewCallback = nullptr;
    VectorizationCallback m_vectorizationCallback = nullptr;
    ProcessStateCallback m_processStateCallback = nullptr;
    TraceSink *m_sink = nullptr;  // set instead of the callbacks; not owned

    // Applied parameters: written by the monitor (queued) or a setter
    // (direct), read by the worker without the lock.
    std::atomic<TraceType> m_traceType;
    std::atomic<int32_t> m_cannyLowThreshold;
    std::atomic<int32_t> m_bilateralPara;
    std::atomic<int32_t> m_nrColors;
    std::atomic<bool> m_multiScanStack;
    std::atomic<bool> m_contourLine;
    std::atomic<float> m_sharpValue;
    std::atomic<bool> m_segmentation;
    std::atomic<float> m_segSimThresh;
    std::atomic<float> m_segMinsize;
    std::atomic<bool> m_lineSkeleton;
    std::atomic<float> m_lineSmooth;
    std::atomic<bool> m_lineHairline;
    std::atomic<bool> m_lineCentreLines;
    std::atomic<bool> m_clearBackground;
    std::atomic<int32_t> m_speckle;
    std::atomic<double> m_cornerAngle;
    std::atomic<double> m_curveTolerance;

    // Pending lists; only the last element is ever used. Guarded by m_mutex.
    std::vector<TraceType> m_pendingTraceTypes;
    std::vector<int32_t> m_pendingCannyLowThresholds;
    std::vector<int32_t> m_pendingBilateralParas;
    std::vector<int32_t> m_pendingNrColors;
    std::vector<bool> m_pendingMultiScanStacks;
    std::vector<bool> m_pendingContourLines;

    std::atomic<bool> m_proxyFirst{false};
    ProxyLimits m_proxyLimits;  // set before the first image, then only read by the worker
    std::atomic<StageHook> m_stageHook{nullptr};
    std::atomic<RunReportCallback> m_runReport{nullptr};
    uint64_t m_requestSerial = 0;      // changes handed in; guarded by m_mutex
    bool m_stopRequested = false;      // stop() since the last poll; guarded by m_mutex
    uint64_t m_stoppedAt = 0;          // m_requestSerial at the last stop(); guarded by m_mutex
    std::atomic<uint64_t> m_runSerial{0};  // the serial the next worker traces; set by the monitor
    // Test seam: while set, the monitor does not poll (changes stay pending).
    std::atomic<bool> m_pollPaused{false};

    friend class TraceImageEngineTestPeer;
};

// TraceImageEngine: the monitor and worker threads, the setters and the
// run control. The stage operations of the two pipelines live in
// trace_color.cpp and trace_edge.cpp.
#include "engine/trace.h"

#include "preprocess/transparency.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <unistd.h>

namespace {

constexpr int64_t kMaxImageBytes = 2147483647;  // buffer sizes are signed 32-bit

void freeImage(TraceImage &image)
{
    delete[] image.pImage;
    image = TraceImage();
}

// Thread creation failure is fatal, as is a failed join: the engine cannot
// keep its promise that at most one worker runs.
void createThreadOrDie(pthread_t *thread, void *(*entry)(void *), void *arg, const char *what)
{
    if (pthread_create(thread, nullptr, entry, arg) != 0) {
        printf("pthread_create fail\n");
        fflush(stdout);
        fprintf(stderr, "Assertion failed: %s\n", what);
        abort();
    }
}

void joinOrDie(pthread_t thread)
{
    int nRet = pthread_join(thread, nullptr);
    if (nRet != 0) {
        fprintf(stderr, "Assertion failed: nRet == 0\n");
        abort();
    }
}

}  // namespace

TraceImageEngine::TraceImageEngine(const TraceType &traceType, int32_t cannyLowThreshold,
                                   int32_t bilateralPara, int32_t nrColors, bool multiScanStack,
                                   bool contourLine, PreviewCallback previewCallback,
                                   VectorizationCallback vectorizationCallback,
                                   ProcessStateCallback processStateCallback)
    : m_monitorRunning(true),
      m_cancel(true),
      m_previewCallback(previewCallback),
      m_vectorizationCallback(vectorizationCallback),
      m_processStateCallback(processStateCallback),
      m_traceType(TRACE_COLOR),
      m_cannyLowThreshold(cannyLowThreshold),
      m_bilateralPara(bilateralPara),
      m_nrColors(nrColors),
      m_multiScanStack(multiScanStack),
      m_contourLine(contourLine),
      m_sharpValue(0.45f),
      m_segmentation(false),
      m_segSimThresh(150.0f),
      m_segMinsize(5.0f),
      m_lineSkeleton(false),
      m_lineSmooth(100.0f)
{
    pthread_mutex_init(&m_mutex, nullptr);

    // The first poll applies the constructor's values.
    m_pendingTraceTypes.push_back(traceType);
    m_pendingCannyLowThresholds.push_back(cannyLowThreshold);
    m_pendingBilateralParas.push_back(bilateralPara);
    m_pendingNrColors.push_back(nrColors);
    m_pendingMultiScanStacks.push_back(multiScanStack);
    m_pendingContourLines.push_back(contourLine);

    monitorWithThread();
}

TraceImageEngine::~TraceImageEngine()
{
    waitMonitorThreadFinished();
    pthread_mutex_destroy(&m_mutex);
    freeImage(m_preview);
    freeImage(m_pendingImage);
    freeImage(m_pendingPreview);
    freeImage(m_traceImage);
    releaseIndexedMap();
}

// ---------------------------------------------------------------------------
// Setters (caller thread)

bool TraceImageEngine::setOriginalImage(const TraceImage &image)
{
    if (image.pImage == nullptr || image.width <= 0 || image.height <= 0) {
        fprintf(stderr, "Image refused: it has no pixels\n");
        return false;
    }
    const int64_t bytes = int64_t(image.width) * int64_t(image.height) * 4;
    if (bytes > kMaxImageBytes) {
        fprintf(stderr, "Image refused: %d x %d pixels exceed the 2 GB limit of a buffer\n",
                image.width, image.height);
        return false;
    }

    // Allocate both buffers before touching anything, so a refused image
    // leaves the previous pending image and the engine's state as they were.
    unsigned char *copy = new (std::nothrow) unsigned char[size_t(bytes)];
    unsigned char *preview = new (std::nothrow) unsigned char[size_t(bytes)];
    if (copy == nullptr || preview == nullptr) {
        delete[] copy;
        delete[] preview;
        fprintf(stderr, "Image refused: cannot allocate %lld bytes for a %d x %d image\n",
                (long long)bytes * 2, image.width, image.height);
        return false;
    }

    pthread_mutex_lock(&m_mutex);
    freeImage(m_pendingImage);  // only the newest image is ever used
    freeImage(m_pendingPreview);
    memcpy(copy, image.pImage, size_t(bytes));
    processTransparentData(copy, image.width, image.height);
    m_pendingImage = TraceImage{copy, image.width, image.height};
    m_pendingPreview = TraceImage{preview, image.width, image.height};
    pthread_mutex_unlock(&m_mutex);
    return true;
}

template <typename T>
static void appendLocked(pthread_mutex_t *mutex, std::vector<T> &list, T value)
{
    pthread_mutex_lock(mutex);
    list.push_back(value);
    pthread_mutex_unlock(mutex);
}

void TraceImageEngine::setTraceType(const TraceType &traceType)
{
    appendLocked(&m_mutex, m_pendingTraceTypes, traceType);
}

void TraceImageEngine::setCannyLowThreshold(int32_t value)
{
    appendLocked(&m_mutex, m_pendingCannyLowThresholds, value);
}

void TraceImageEngine::setBilateralPara(int32_t value)
{
    appendLocked(&m_mutex, m_pendingBilateralParas, value);
}

void TraceImageEngine::setMultiScanNrColors(int32_t value)
{
    appendLocked(&m_mutex, m_pendingNrColors, value);
}

void TraceImageEngine::setMultiScanStack(bool value)
{
    appendLocked(&m_mutex, m_pendingMultiScanStacks, value);
}

void TraceImageEngine::setContourLine(bool value)
{
    appendLocked(&m_mutex, m_pendingContourLines, value);
}

// A direct setter writes its field at once; the current stack flag is then
// queued as a change marker so that the monitor restarts the run.
#define QM_DIRECT_SETTER(name, field, type)                                   \
    void TraceImageEngine::name(type value)                                   \
    {                                                                         \
        field.store(value);                                                   \
        pthread_mutex_lock(&m_mutex);                                         \
        m_pendingMultiScanStacks.push_back(m_multiScanStack.load());          \
        pthread_mutex_unlock(&m_mutex);                                       \
    }

QM_DIRECT_SETTER(setSharpValue, m_sharpValue, float)
QM_DIRECT_SETTER(setSegmentationValue, m_segmentation, bool)
QM_DIRECT_SETTER(setSegSimThreshValue, m_segSimThresh, float)
QM_DIRECT_SETTER(setSegMinsizeValue, m_segMinsize, float)
QM_DIRECT_SETTER(setLineSkeletonValue, m_lineSkeleton, bool)
QM_DIRECT_SETTER(setLineSmoothValue, m_lineSmooth, float)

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

template <typename T, typename Field>
static bool applyLast(std::vector<T> &pending, Field &field)
{
    if (pending.empty())
        return false;
    field.store(pending.back());
    pending.clear();
    return true;
}

void TraceImageEngine::monitor()
{
    while (m_monitorRunning.load()) {
        if (m_pollPaused.load(std::memory_order_relaxed)) {
            usleep(1000);
            continue;
        }
        TraceImage takenImage, takenPreview;
        bool restart, changed;

        pthread_mutex_lock(&m_mutex);
        if (m_pendingImage.pImage != nullptr) {
            takenImage = m_pendingImage;
            takenPreview = m_pendingPreview;
            m_pendingImage = TraceImage();
            m_pendingPreview = TraceImage();
            restart = changed = true;
        } else {
            restart = m_traceImage.pImage != nullptr;
            changed = false;
        }
        changed |= applyLast(m_pendingTraceTypes, m_traceType);
        changed |= applyLast(m_pendingCannyLowThresholds, m_cannyLowThreshold);
        changed |= applyLast(m_pendingBilateralParas, m_bilateralPara);
        changed |= applyLast(m_pendingNrColors, m_nrColors);
        changed |= applyLast(m_pendingMultiScanStacks, m_multiScanStack);
        changed |= applyLast(m_pendingContourLines, m_contourLine);
        pthread_mutex_unlock(&m_mutex);

        if (restart && changed) {
            reportState(9);
            waitProcessThreadFinished();
            // The old worker is joined: nothing reads the old buffers now.
            if (takenImage.pImage != nullptr) {
                freeImage(m_traceImage);
                freeImage(m_preview);
                m_traceImage = takenImage;
                m_preview = takenPreview;
            }
            processWithThread();
        } else {
            usleep(1000);
        }
    }

    waitProcessThreadFinished();
}

void TraceImageEngine::waitMonitorThreadFinished()
{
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
    // Both stages of a run use the trace type in effect when it starts.
    const TraceType runType = m_traceType.load();
    bool ok = true;
    if (!m_cancel.load())
        ok = processPreview(runType);
    if (ok && !m_cancel.load())
        processTraceImage(runType);
}

void TraceImageEngine::waitProcessThreadFinished()
{
    m_cancel = true;
    if (m_hasProcess) {
        joinOrDie(m_thrIdProcess);
        m_hasProcess = false;
    }
}

// A stage that throws ends the run without a result; its end state is
// reported as for a cancelled stage and the program goes on.
bool TraceImageEngine::processPreview(TraceType runType)
{
    if (m_cancel.load())
        return true;
    reportState(1);
    bool ok = true;
    try {
        if (StageHook hook = m_stageHook.load())
            hook(this, 0, runType);
        if (runType == TRACE_EDGE)
            processPreviewWithEdgeMode();
        else if (runType == TRACE_COLOR || runType == TRACE_GRAY)
            processPreviewWithColorMode(runType);
    } catch (const std::exception &e) {
        fprintf(stderr, "Preprocessing failed: %s\n", e.what());
        ok = false;
    } catch (...) {
        fprintf(stderr, "Preprocessing failed\n");
        ok = false;
    }
    reportState(2);
    return ok;
}

bool TraceImageEngine::processTraceImage(TraceType runType)
{
    if (m_cancel.load())
        return true;
    reportState(3);
    bool ok = true;
    try {
        if (StageHook hook = m_stageHook.load())
            hook(this, 1, runType);
        if (runType == TRACE_EDGE)
            processTraceImageWithEdgeMode();
        else if (runType == TRACE_COLOR || runType == TRACE_GRAY)
            processTraceImageWithColorMode(runType);
    } catch (const std::exception &e) {
        fprintf(stderr, "Vectorization failed: %s\n", e.what());
        ok = false;
    } catch (...) {
        fprintf(stderr, "Vectorization failed\n");
        ok = false;
    }
    reportState(4);
    return ok;
}

void TraceImageEngine::reportState(int32_t state)
{
    if (m_processStateCallback != nullptr)
        m_processStateCallback(state);
}

void TraceImageEngine::deliverPreview(unsigned char *rgba, int32_t width, int32_t height,
                                      bool isFinal)
{
    if (m_previewCallback != nullptr)
        m_previewCallback(rgba, width, height, isFinal);
}

void TraceImageEngine::deliverResult(const std::vector<TraceResult> &result)
{
    if (m_vectorizationCallback != nullptr)
        m_vectorizationCallback(result);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/EngineMailbox.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <wx/image.h>

#include "imageio/ImageProcessHelper.h"
#include "engine/traceapi.h"

namespace {

// Protects g_receiver and the lists below. It lives as long as the
// process, so a callback that arrives while a window is being destroyed
// finds g_receiver null instead of a dead mutex.
std::mutex g_mailboxMutex;
// The window that receives; null before one is built and once it is going
// away.
const void *g_receiver = nullptr;
std::vector<wxImage *> g_pendingPreviews;  // owned; only the newest is shown
std::vector<TraceResult> g_pendingResult;  // the newest result
std::vector<int32_t> g_pendingStates;      // in arrival order
uint64_t g_reportedSerial = 0;             // the serial of the newest run report
uint64_t g_pendingResultSerial = 0;        // the serial g_pendingResult traces
bool g_reportedProxy = false;              // the newest run report came from a reduced copy
bool g_pendingResultProxy = false;         // g_pendingResult was traced on one
bool g_hasProgress = false;                // g_progress not yet taken
RunReport g_progress;                      // the newest progress step
RunReport g_lastRunState;                  // the newest state with its serial
std::string g_failure;                     // the newest failure of a full-size run
uint64_t g_failureSerial = 0;              // ...and its run's serial
std::string g_notice;                      // the newest notice of a full-size run
uint64_t g_noticeSerial = 0;               // ...and its run's serial

// Engines still being taken down; protected by g_shutdownMutex.
std::mutex g_shutdownMutex;
std::condition_variable g_shutdownDone;
int g_enginesShuttingDown = 0;

// Callers hold g_mailboxMutex.
void freePendingPreviews()
{
    for (wxImage *old : g_pendingPreviews)
        delete old;
    g_pendingPreviews.clear();
}

}  // namespace

// ---- engine callbacks (engine threads) ---------------------------------

void updatePreview(unsigned char *rgba, int32_t width, int32_t height, bool /*isFinal*/)
{
    // Only a first test, to skip the conversion; checked again under the
    // lock before the mailbox is touched.
    const void *receiver;
    {
        std::lock_guard<std::mutex> lock(g_mailboxMutex);
        receiver = g_receiver;
    }
    if (receiver == nullptr)
        return;
    TraceImage image;
    image.pImage = rgba;
    image.width = width;
    image.height = height;
    // The slow conversion runs outside the lock, on the engine's thread.
    wxImage *copy = ConvertTraceImageToWxImage(image);
    wxImage *dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mailboxMutex);
        if (g_receiver != receiver) {
            dropped = copy;
        } else {
            // Only the newest preview is ever shown; drop older ones now so
            // a slow GUI thread never piles up full-size copies.
            freePendingPreviews();
            g_pendingPreviews.push_back(copy);
        }
    }
    delete dropped;
}

void updateVectorization(const std::vector<TraceResult> &result)
{
    // Copy outside the lock: a large result takes a while, and the GUI
    // thread's take waits on this lock.
    std::vector<TraceResult> copy(result);
    std::lock_guard<std::mutex> lock(g_mailboxMutex);
    if (g_receiver == nullptr)
        return;
    g_pendingResult.swap(copy);
    g_pendingResultSerial = g_reportedSerial;
    g_pendingResultProxy = g_reportedProxy;
}

void updateRunReport(const RunReport &report)
{
    std::lock_guard<std::mutex> lock(g_mailboxMutex);
    if (g_receiver == nullptr)
        return;
    g_reportedSerial = report.serial;
    g_reportedProxy = report.proxy;
    if (report.failure != nullptr) {
        // A reduced copy's run that fails is followed by the full run.
        if (!report.proxy) {
            g_failure = report.failure;
            g_failureSerial = report.serial;
        }
    } else if (report.notice != nullptr) {
        // The full run says the same of the same image.
        if (!report.proxy) {
            g_notice = report.notice;
            g_noticeSerial = report.serial;
        }
    } else if (report.state != 0) {
        g_lastRunState = report;
    } else if (report.step != nullptr) {
        g_progress = report;
        g_hasProgress = true;
    }
}

void updateProcessState(int32_t state)
{
    std::lock_guard<std::mutex> lock(g_mailboxMutex);
    if (g_receiver == nullptr)
        return;
    g_pendingStates.push_back(state);
}

// ---- the receiving window (GUI thread) ---------------------------------

void openMailbox(const void *receiver)
{
    std::lock_guard<std::mutex> lock(g_mailboxMutex);
    g_receiver = receiver;
    freePendingPreviews();
    g_pendingResult.clear();
    g_pendingStates.clear();
    g_reportedSerial = g_pendingResultSerial = 0;
    g_reportedProxy = g_pendingResultProxy = false;
    g_hasProgress = false;
    g_lastRunState = RunReport();
    g_failure.clear();
    g_notice.clear();
}

void closeMailbox(const void *receiver)
{
    std::lock_guard<std::mutex> lock(g_mailboxMutex);
    if (g_receiver != receiver)
        return;
    g_receiver = nullptr;
    freePendingPreviews();
    g_pendingResult.clear();
    g_pendingStates.clear();
}

void takeMailbox(const void *receiver, MailboxContents *contents)
{
    std::lock_guard<std::mutex> lock(g_mailboxMutex);
    if (g_receiver != receiver)
        return;
    contents->previews.swap(g_pendingPreviews);
    contents->result.swap(g_pendingResult);
    contents->states.swap(g_pendingStates);
    contents->resultSerial = g_pendingResultSerial;
    contents->resultIsProxy = g_pendingResultProxy;
    contents->hasProgress = g_hasProgress;
    contents->progress = g_progress;
    contents->lastRunState = g_lastRunState;
    contents->failure.swap(g_failure);
    contents->failureSerial = g_failureSerial;
    g_failure.clear();
    contents->notice.swap(g_notice);
    contents->noticeSerial = g_noticeSerial;
    g_notice.clear();
    g_hasProgress = false;
}

void dropPendingResult(const void *receiver)
{
    std::lock_guard<std::mutex> lock(g_mailboxMutex);
    if (g_receiver == receiver)
        g_pendingResult.clear();
}

// ---- engine shutdown ----------------------------------------------------

void shutDownEngineInBackground(void *engine)
{
    if (engine == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(g_shutdownMutex);
        ++g_enginesShuttingDown;
    }
    // The monitor joins the worker, which may first have to finish a step
    // that cannot be cancelled.
    std::thread([engine] {
        TIE_destroyTraceImageEngine(engine);
        std::lock_guard<std::mutex> lock(g_shutdownMutex);
        --g_enginesShuttingDown;
        g_shutdownDone.notify_all();
    }).detach();
}

bool waitForEngineShutdown(int milliseconds)
{
    std::unique_lock<std::mutex> lock(g_shutdownMutex);
    return g_shutdownDone.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                   [] { return g_enginesShuttingDown == 0; });
}

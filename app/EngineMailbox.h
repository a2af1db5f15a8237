// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's mailbox: the process-wide callbacks every engine of the
// program calls on its monitor and worker threads, the lists they fill, and
// the shutdown of engines whose windows have closed. One window at a time
// receives; the GUI thread takes what arrived on its timer. Worker threads
// never touch a widget: they only fill these lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/trace.h"
#include "records/TraceData.h"

class wxImage;

// Engine callbacks (engine threads). Each does nothing while no window
// receives.
void updatePreview(unsigned char *rgba, int32_t width, int32_t height, bool isFinal);
void updateVectorization(const std::vector<TraceResult> &result);
void updateProcessState(int32_t state);
// The run's serial and progress (RunReport, engine/trace.h); a result that
// follows on the same thread belongs to the serial last reported.
void updateRunReport(const RunReport &report);

// What arrived since the last take.
struct MailboxContents {
    std::vector<wxImage *> previews;  // owned by the taker; only the newest is shown
    std::vector<TraceResult> result;  // the newest result, or empty
    std::vector<int32_t> states;      // in arrival order
    uint64_t resultSerial = 0;        // the changes result traces (when not empty)
    bool resultIsProxy = false;       // result was traced on the image's reduced copy
    bool hasProgress = false;         // progress holds the newest progress step
    RunReport progress;
    // The newest state a run reported with its serial (state 0 when none
    // arrived): which run the last of states belongs to.
    RunReport lastRunState;
    // The newest failure a full-size run reported (empty when none
    // arrived), and the serial of that run.
    std::string failure;
    uint64_t failureSerial = 0;
    // The newest notice of a full-size run (something asked for that it
    // could not do, and why; empty when none arrived), and its run's serial.
    std::string notice;
    uint64_t noticeSerial = 0;
};

// GUI thread. The window receiver now receives, from an empty mailbox; a
// window that received before gets nothing more.
void openMailbox(const void *receiver);
// Stops deliveries when receiver still receives and frees the previews it
// did not take. From here on the callbacks do nothing.
void closeMailbox(const void *receiver);
// Moves the mailbox's contents into an empty contents; leaves it empty when
// receiver no longer receives.
void takeMailbox(const void *receiver, MailboxContents *contents);
// Forgets a result not yet taken: it belongs to the image before.
void dropPendingResult(const void *receiver);

// Stops an engine's threads and frees it on a thread of its own, so a
// window closes at once even while a long, uninterruptible tracing step
// runs. Null does nothing.
void shutDownEngineInBackground(void *engine);

// Waits up to milliseconds for every engine being shut down; true when none
// is left.
bool waitForEngineShutdown(int milliseconds);

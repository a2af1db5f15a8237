// SPDX-License-Identifier: GPL-3.0-or-later
// The window's one line to its trace engine: it creates the engine, makes
// every call the window sends it, and hands the engine to the background
// shutdown when the window goes. Each call is reported to the test
// observer first. GUI thread only.
#pragma once

#include <cstdint>

#include "records/TraceData.h"
#include "records/TraceSettings.h"

class TraceImageEngine;
struct RunImage;

// Test seam: when set, every engine call the window makes is reported on
// the GUI thread, just before it is made, as the setter's name and its value
// (bools as 0/1). Null in the program.
typedef void (*EngineCallObserver)(const char *call, double value);
void setEngineCallObserver(EngineCallObserver observer);

class EngineLink {
public:
    EngineLink() = default;
    EngineLink(const EngineLink &) = delete;
    EngineLink &operator=(const EngineLink &) = delete;

    // Creates the engine with the settings the window starts from, its
    // callbacks going to the mailbox (EngineMailbox.h).
    void create();
    // Stops the engine on a thread of its own; the link is empty after.
    void shutDown();

    TraceImageEngine *engine() const { return m_engine; }

    // A setting of the mode pages at position: its row's value, through
    // the engine's setter of it.
    void send(const SettingRange &row, int32_t position);

    // What the selected mode page means: the trace type and segmentation.
    void setTraceType(TraceType type);
    void setSegmentationValue(bool value);
    // A loaded image, copied and cleaned up already; the engine takes it.
    void setPreparedImage(RunImage &run, double pixels);

    // The run control of the engine object.
    uint64_t requestSerial();
    void stop();
    void retrace();

private:
    TraceImageEngine *m_engine = nullptr;  // created once, shut down with the window
};

// SPDX-License-Identifier: GPL-3.0-or-later
// C-style entry points of the trace engine.
#include "engine/traceapi.h"

#include <new>

static TraceImageEngine *asEngine(void *engine)
{
    // The cast is unchecked, so the pointer must be one that TIE_createTraceImageEngine returned;
    // null stays null.
    return static_cast<TraceImageEngine *>(engine);
}

void *TIE_createTraceImageEngine(const TraceType &traceType, int32_t cannyLowThreshold,
                                 int32_t bilateralPara, int32_t nrColors, bool multiScanStack,
                                 bool contourLine, PreviewCallback previewCallback,
                                 VectorizationCallback vectorizationCallback,
                                 ProcessStateCallback processStateCallback)
{
    // The caller owns the engine and must hand it to TIE_destroyTraceImageEngine exactly once.
    return new TraceImageEngine(traceType, cannyLowThreshold, bilateralPara, nrColors,
                                multiScanStack, contourLine, previewCallback,
                                vectorizationCallback, processStateCallback);
}

void TIE_destroyTraceImageEngine(void *engine)
{
    // Deleting null does nothing, so no test is needed here.
    delete asEngine(engine);
}

void TIE_setOriginalImage(void *engine, const TraceImage &image)
{
    // The bool result is dropped: a refused image leaves the earlier one in place without the
    // caller being told.
    if (engine != nullptr)
        asEngine(engine)->setOriginalImage(image);
}

void TIE_setTraceType(void *engine, const TraceType &traceType)
{
    if (engine != nullptr)
        asEngine(engine)->setTraceType(traceType);
}

void TIE_setCannyLowThreshold(void *engine, int32_t value)
{
    // Line mode uses three times this value as Canny's upper threshold: 40 gives 40 and 120.
    if (engine != nullptr)
        asEngine(engine)->setCannyLowThreshold(value);
}

void TIE_setBilateralPara(void *engine, int32_t value)
{
    // Integer division applies later: in line mode 5 becomes filter parameters 10 and 2.
    if (engine != nullptr)
        asEngine(engine)->setBilateralPara(value);
}

void TIE_setMultiScanNrColors(void *engine, int32_t value)
{
    if (engine != nullptr)
        asEngine(engine)->setMultiScanNrColors(value);
}

void TIE_setMultiScanStack(void *engine, bool value)
{
    if (engine != nullptr)
        asEngine(engine)->setMultiScanStack(value);
}

void TIE_setContourLine(void *engine, bool value)
{
    // Reaches colour layers only; line mode sets its own flag on each result.
    if (engine != nullptr)
        asEngine(engine)->setContourLine(value);
}

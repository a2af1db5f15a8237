// SPDX-License-Identifier: GPL-3.0-or-later
// The C-style entry points of the trace engine. Every function but the
// first takes the engine as an untyped pointer; a null engine is ignored.
#pragma once

#include "engine/trace.h"

void *TIE_createTraceImageEngine(const TraceType &traceType, int32_t cannyLowThreshold,
                                 int32_t bilateralPara, int32_t nrColors, bool multiScanStack,
                                 bool contourLine, PreviewCallback previewCallback,
                                 VectorizationCallback vectorizationCallback,
                                 ProcessStateCallback processStateCallback);
void TIE_destroyTraceImageEngine(void *engine);
void TIE_setOriginalImage(void *engine, const TraceImage &image);
void TIE_setTraceType(void *engine, const TraceType &traceType);
void TIE_setCannyLowThreshold(void *engine, int32_t value);
void TIE_setBilateralPara(void *engine, int32_t value);
void TIE_setMultiScanNrColors(void *engine, int32_t value);
void TIE_setMultiScanStack(void *engine, bool value);
void TIE_setContourLine(void *engine, bool value);

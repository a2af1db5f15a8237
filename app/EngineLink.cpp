// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/EngineLink.h"

#include "app/EngineMailbox.h"
#include "engine/trace.h"
#include "engine/traceapi.h"
#include "records/TraceSettings.h"

namespace {

// Drives one trace engine for the window: create builds it with the starting settings and the
// mailbox's callbacks, the setters forward changes to it, and shutDown gives it away. A setter
// first passes a call name and value to an optional process-wide observer, then makes the call;
// requestSerial, stop and retrace go to the engine unreported. Methods that call through the
// engine pointer do not test it for null, so create must come before them and they must not follow
// shutDown.
EngineCallObserver g_engineCallObserver = nullptr;

void observeEngineCall(const char *call, double value)
{
    if (g_engineCallObserver != nullptr)
        g_engineCallObserver(call, value);
}

}  // namespace

void setEngineCallObserver(EngineCallObserver observer)
{
    g_engineCallObserver = observer;
}

void EngineLink::create()
{
    const TraceSettings start = settings::initial();
    // Only the trace type is reported; the other five starting settings go to the engine without a
    // report.
    observeEngineCall("TIE_createTraceImageEngine", start.traceType);
    // The callbacks are plain functions with no window argument. The mailbox keeps what they
    // deliver only while a receiver is registered, so data that arrives before openMailbox is
    // dropped.
    m_engine = static_cast<TraceImageEngine *>(TIE_createTraceImageEngine(
        start.traceType, start.cannyLowThreshold, start.bilateralPara, start.nrColors,
        start.multiScanStack, start.contourLine, updatePreview, updateVectorization,
        updateProcessState));
    // Before the first image: every run's serial and progress.
    m_engine->setRunReportCallback(updateRunReport);
    // A photo's first answer comes from a reduced copy within a fraction
    // of a second; the full-size result replaces it.
    m_engine->setProxyFirst(true);
}

void EngineLink::shutDown()
{
    // The window does not wait for the engine; the program's exit does
    // (see leaveProgram).
    shutDownEngineInBackground(m_engine);
    // The background thread now owns the engine and destroys it. Clearing the pointer also makes a
    // second shutDown harmless, since the mailbox function returns at once on null.
    m_engine = nullptr;
}

// Turns a position into an engine value by letting the row store it into a scratch copy of the
// initial settings, then reading back the field that belongs to the row's id. The other fields of
// the copy hold initial values, not the window's current ones, so a case must forward only the
// field its own row stores.
void EngineLink::send(const SettingRange &row, int32_t position)
{
    TraceSettings s = settings::initial();
    row.store(s, position);
    // The one place that knows which engine setter takes which setting: a
    // new setting is one case here.
    TraceImageEngine *e = m_engine;
    // There is no default case: an id without a case of its own sends nothing and reports nothing.
    switch (row.id) {
    case SettingId::None:
        break;
    case SettingId::Gray:
        // Goes through the link's own setter, which already reports to the observer; a report here
        // as well would count the call twice.
        setTraceType(s.traceType);
        break;
    case SettingId::ColorNumber:
        observeEngineCall("TIE_setMultiScanNrColors", s.nrColors);
        TIE_setMultiScanNrColors(e, s.nrColors);
        break;
    case SettingId::StackScan:
        observeEngineCall("TIE_setMultiScanStack", s.multiScanStack);
        TIE_setMultiScanStack(e, s.multiScanStack);
        break;
    case SettingId::ContourLine:
        observeEngineCall("TIE_setContourLine", s.contourLine);
        TIE_setContourLine(e, s.contourLine);
        break;
    case SettingId::EnhanceEdge:
        observeEngineCall("setSharpValue", s.sharpValue);
        e->setSharpValue(s.sharpValue);
        break;
    // Both rows reach the engine through the same bilateral parameter, so the value sent last is
    // the one in force.
    case SettingId::SmoothRadius:
    case SettingId::ReduceNoises:
        observeEngineCall("TIE_setBilateralPara", s.bilateralPara);
        TIE_setBilateralPara(e, s.bilateralPara);
        break;
    case SettingId::ClearBackground:
        observeEngineCall("setClearBackgroundValue", s.clearBackground);
        e->setClearBackgroundValue(s.clearBackground);
        break;
    case SettingId::Speckle:
        observeEngineCall("setSpeckleValue", s.speckle);
        e->setSpeckleValue(s.speckle);
        break;
    case SettingId::CornerAngle:
        observeEngineCall("setCornerAngleValue", s.cornerAngle);
        e->setCornerAngleValue(s.cornerAngle);
        break;
    case SettingId::CurveTolerance:
        observeEngineCall("setCurveToleranceValue", s.curveTolerance);
        e->setCurveToleranceValue(s.curveTolerance);
        break;
    case SettingId::CombineRegions:
        observeEngineCall("setSegSimThreshValue", s.segSimThresh);
        e->setSegSimThreshValue(s.segSimThresh);
        break;
    case SettingId::RemoveSmallRegions:
        observeEngineCall("setSegMinsizeValue", s.segMinsize);
        e->setSegMinsizeValue(s.segMinsize);
        break;
    case SettingId::Skeletonization:
        observeEngineCall("setLineSkeletonValue", s.lineSkeleton);
        e->setLineSkeletonValue(s.lineSkeleton);
        break;
    case SettingId::LineResult:
        observeEngineCall("setLineCentreLinesValue", s.lineCentreLines);
        e->setLineCentreLinesValue(s.lineCentreLines);
        break;
    case SettingId::Hairline:
        observeEngineCall("setLineHairlineValue", s.lineHairline);
        e->setLineHairlineValue(s.lineHairline);
        break;
    case SettingId::Threshold:
        observeEngineCall("TIE_setCannyLowThreshold", s.cannyLowThreshold);
        TIE_setCannyLowThreshold(e, s.cannyLowThreshold);
        break;
    case SettingId::SmoothLines:
        observeEngineCall("setLineSmoothValue", s.lineSmooth);
        e->setLineSmoothValue(s.lineSmooth);
        break;
    }
}

void EngineLink::setTraceType(TraceType type)
{
    observeEngineCall("TIE_setTraceType", type);
    TIE_setTraceType(m_engine, type);
}

void EngineLink::setSegmentationValue(bool value)
{
    observeEngineCall("setSegmentationValue", value);
    m_engine->setSegmentationValue(value);
}

// The pixel count serves the observer alone; the engine gets just the run. The reported name
// differs from the method called, so a test that watches for images has to match the string given
// here.
void EngineLink::setPreparedImage(RunImage &run, double pixels)
{
    observeEngineCall("TIE_setOriginalImage", pixels);
    m_engine->setPreparedImage(run);
}

uint64_t EngineLink::requestSerial()
{
    return m_engine->requestSerial();
}

void EngineLink::stop()
{
    m_engine->stop();
}

void EngineLink::retrace()
{
    m_engine->retrace();
}

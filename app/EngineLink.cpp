// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/EngineLink.h"

#include "app/EngineMailbox.h"
#include "engine/trace.h"
#include "engine/traceapi.h"
#include "records/TraceSettings.h"

namespace {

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
    observeEngineCall("TIE_createTraceImageEngine", start.traceType);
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
    m_engine = nullptr;
}

void EngineLink::send(const SettingRange &row, int32_t position)
{
    TraceSettings s = settings::initial();
    row.store(s, position);
    // The one place that knows which engine setter takes which field.
    switch (row.id) {
    case SettingId::None:
        break;
    case SettingId::Gray:
        setTraceType(s.traceType);
        break;
    case SettingId::ColorNumber:
        setMultiScanNrColors(s.nrColors);
        break;
    case SettingId::StackScan:
        setMultiScanStack(s.multiScanStack);
        break;
    case SettingId::ContourLine:
        setContourLine(s.contourLine);
        break;
    case SettingId::EnhanceEdge:
        setSharpValue(s.sharpValue);
        break;
    case SettingId::SmoothRadius:
    case SettingId::ReduceNoises:
        setBilateralPara(s.bilateralPara);
        break;
    case SettingId::CombineRegions:
        setSegSimThreshValue(s.segSimThresh);
        break;
    case SettingId::RemoveSmallRegions:
        setSegMinsizeValue(s.segMinsize);
        break;
    case SettingId::Skeletonization:
        setLineSkeletonValue(s.lineSkeleton);
        break;
    case SettingId::Hairline:
        setLineHairlineValue(s.lineHairline);
        break;
    case SettingId::LineResult:
        setLineCentreLinesValue(s.lineCentreLines);
        break;
    case SettingId::Threshold:
        setCannyLowThreshold(s.cannyLowThreshold);
        break;
    case SettingId::SmoothLines:
        setLineSmoothValue(s.lineSmooth);
        break;
    }
}

void EngineLink::setTraceType(TraceType type)
{
    observeEngineCall("TIE_setTraceType", type);
    TIE_setTraceType(m_engine, type);
}

void EngineLink::setCannyLowThreshold(int32_t value)
{
    observeEngineCall("TIE_setCannyLowThreshold", value);
    TIE_setCannyLowThreshold(m_engine, value);
}

void EngineLink::setBilateralPara(int32_t value)
{
    observeEngineCall("TIE_setBilateralPara", value);
    TIE_setBilateralPara(m_engine, value);
}

void EngineLink::setMultiScanNrColors(int32_t value)
{
    observeEngineCall("TIE_setMultiScanNrColors", value);
    TIE_setMultiScanNrColors(m_engine, value);
}

void EngineLink::setMultiScanStack(bool value)
{
    observeEngineCall("TIE_setMultiScanStack", value);
    TIE_setMultiScanStack(m_engine, value);
}

void EngineLink::setContourLine(bool value)
{
    observeEngineCall("TIE_setContourLine", value);
    TIE_setContourLine(m_engine, value);
}

void EngineLink::setSharpValue(float value)
{
    observeEngineCall("setSharpValue", value);
    m_engine->setSharpValue(value);
}

void EngineLink::setSegmentationValue(bool value)
{
    observeEngineCall("setSegmentationValue", value);
    m_engine->setSegmentationValue(value);
}

void EngineLink::setSegSimThreshValue(float value)
{
    observeEngineCall("setSegSimThreshValue", value);
    m_engine->setSegSimThreshValue(value);
}

void EngineLink::setSegMinsizeValue(float value)
{
    observeEngineCall("setSegMinsizeValue", value);
    m_engine->setSegMinsizeValue(value);
}

void EngineLink::setLineSkeletonValue(bool value)
{
    observeEngineCall("setLineSkeletonValue", value);
    m_engine->setLineSkeletonValue(value);
}

void EngineLink::setLineSmoothValue(float value)
{
    observeEngineCall("setLineSmoothValue", value);
    m_engine->setLineSmoothValue(value);
}

void EngineLink::setLineHairlineValue(bool value)
{
    observeEngineCall("setLineHairlineValue", value);
    m_engine->setLineHairlineValue(value);
}

void EngineLink::setLineCentreLinesValue(bool value)
{
    observeEngineCall("setLineCentreLinesValue", value);
    m_engine->setLineCentreLinesValue(value);
}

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

// Colour and area pipeline (trace types 4 and 5). Not built yet: both
// stages do nothing.
#include "engine/trace.h"

void TraceImageEngine::processPreviewWithColorMode(TraceType) {}
void TraceImageEngine::processTraceImageWithColorMode(TraceType) {}
void TraceImageEngine::releaseIndexedMap() {}

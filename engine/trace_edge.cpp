// Line pipeline (trace type 2). Not built yet: both stages do nothing.
#include "engine/trace.h"

void TraceImageEngine::processPreviewWithEdgeMode() {}
void TraceImageEngine::processTraceImageWithEdgeMode() {}

// SPDX-License-Identifier: GPL-3.0-or-later
// PDF writer: one page of width x height points, one point per image pixel,
// coordinates as in the result (origin top-left, y down). Each layer, last
// first, is one shape: filled in the layer's colour with the even-odd rule
// so that holes stay empty, or, for contour layers, stroked in black. Open
// paths stay open. Drawn with cairo's PDF surface.
#pragma once

#include "records/TraceData.h"

#include <cstdint>
#include <string>
#include <vector>

// Writes the result to path. Returns true only when a complete file was
// written; an empty result writes nothing and returns false.
bool exportPDFImp(const std::string &path, const std::vector<TraceResult> &result, int32_t width,
                  int32_t height);

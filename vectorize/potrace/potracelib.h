// SPDX-License-Identifier: GPL-3.0-or-later
// potracelib: the outline tracer's front door.
//
// Reads a two-colour bitmap and a parameter record; returns a result record
// whose path list (nesting order: each outline followed by its holes) carries
// every path's closed curve of corners and cubic Bezier segments. Returns
// null when memory runs out before any path could be fitted; a result with
// STATUS_INCOMPLETE when it runs out while fitting.
#pragma once

#include "records/TraceData.h"
#include "vectorize/potrace/curve.h"

namespace qm {

// Progress reporting. No caller of the system sets a callback, so the stages
// do no progress work; the record is carried for completeness.
struct potrace_progress {
    void (*callback)(double progress, void *data) = nullptr;
    void *data = nullptr;
    double min = 0.0, max = 1.0;
    double epsilon = 0.0;
};

struct potrace_param {
    int32_t speck_area = 2;             // paths of area at most this are dropped
    int32_t turn_policy = 4;            // minority
    double alpha_max = 0.3;             // carried, read by no stage: corners go by angle
    // A polygon vertex whose angle has a cosine above this is a corner:
    // -1 makes every bend a corner, 1 none.
    double corner_cosine = -0.4;
    int32_t curve_opt = 1;              // non-zero: merge curve segments
    double curve_opt_tolerance = 0.2;
    potrace_progress progress;
    // Tested between paths, while they are found and while they are
    // fitted; once set the trace ends with STATUS_CANCELLED. Not owned.
    const CancelFlag *cancel = nullptr;
    // Threads that fit the paths found, the calling one included: each
    // path is fitted on its own, so the curves are the same at any count.
    int32_t threads = 1;
};

enum { STATUS_OK = 0, STATUS_INCOMPLETE = 1, STATUS_CANCELLED = 2 };

struct potrace_state {
    int32_t status = STATUS_OK;
    path *plist = nullptr;  // owned: freed by potrace_state_free
    void *priv = nullptr;   // always null
};

// A new record holding the defaults, or null when memory runs out.
potrace_param *potrace_param_default();
void potrace_param_free(potrace_param *p);

potrace_state *potrace_trace(const potrace_param *param, const potrace_bitmap *bm);
// Frees the result, its paths and every curve array; accepts null.
void potrace_state_free(potrace_state *st);

}  // namespace qm

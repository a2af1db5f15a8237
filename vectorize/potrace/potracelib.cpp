// SPDX-License-Identifier: GPL-3.0-or-later
// potracelib: parameters, result record and the trace entry.
#include "vectorize/potrace/potracelib.h"

#include "vectorize/potrace/decompose.h"
#include "vectorize/potrace/trace.h"

#include <new>

namespace qm {

// Creates and frees the parameter and result records and runs the trace between them.
// potrace_trace has bm_to_pathlist find the paths, then process_path fit their curves, and turns
// both return codes into the result's status. The result owns the path list, so potrace_state_free
// releases the two together.
potrace_param *potrace_param_default()
{
    void *block = potrace_calloc(1, sizeof(potrace_param));
    // The defaults come from the member initialisers, which only this placement new runs.
    return block == nullptr ? nullptr : new (block) potrace_param();
}

void potrace_param_free(potrace_param *p)
{
    potrace_free(p);
}

potrace_state *potrace_trace(const potrace_param *param, const potrace_bitmap *bm)
{
    void *block = potrace_calloc(1, sizeof(potrace_state));
    if (block == nullptr)
        return nullptr;
    potrace_state *st = new (block) potrace_state();

    path *plist = nullptr;
    const int found = bm_to_pathlist(bm, &plist, param, &param->progress);
    if (found < 0) {
        // Only the record is freed: a failed bm_to_pathlist has stored no list.
        potrace_free(st);
        return nullptr;
    }
    st->status = found > 0 ? STATUS_CANCELLED : STATUS_OK;
    st->plist = plist;
    if (found > 0)
        return st;
    // Paths reached before a failure keep their curves; the rest stay empty.
    const int fitted = process_path(plist, param, &param->progress);
    if (fitted != 0)
        st->status = fitted == 2 ? STATUS_CANCELLED : STATUS_INCOMPLETE;
    return st;
}

void potrace_state_free(potrace_state *st)
{
    if (st == nullptr)
        return;
    pathlist_free(st->plist);
    potrace_free(st);
}

}  // namespace qm

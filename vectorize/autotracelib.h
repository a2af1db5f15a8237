// SPDX-License-Identifier: GPL-3.0-or-later
// Bridge to the centre-line tracing library (AutoTrace calls).
//
// imageToPath_autotrace hands an RGBA image to the library in centre-line
// mode, writes the thinned two-colour bitmap the library leaves behind into
// a preview buffer, and appends one TracePath per traced line to a result.
// Coordinates come back in image pixels with y downward.
#pragma once

#include "records/TraceData.h"

#include <autotrace/autotrace.h>

// Traces image (read only) and appends its centre lines to result.paths.
// preview receives width * height * 4 bytes: the traced bitmap's R, G, B,
// with A = 0 where R is 255 and 255 elsewhere. smoothing sets the corner
// threshold to 360 - smoothing degrees. With penWidths each path's
// strokeWidth is the width of the stroke it follows; without, 0 (hairline). Returns 0 when the paths were
// delivered, -1 when cancel was found set (before tracing or right after
// it: preview and result untouched; after the preview was written: result
// untouched). progress hears how far the library is, in thousandths.
int imageToPath_autotrace(const TraceImage &image, TraceResult &result, const CancelFlag &cancel,
                          unsigned char *preview, float smoothing, bool penWidths = false,
                          const StepProgress &progress = StepProgress());

// The library's progress callback: data points to a StepProgress, which
// hears the fraction done in thousandths.
void reportProgress(at_real fraction, at_address progress);

// Appends one TracePath per spline list, flipping y with height. Returns
// the number of lists converted.
int convertSplineToTraceResult(at_spline_list_array_type *splines, TraceResult &result,
                               float height);

// The library's cancel callback: data points to a CancelFlag; nonzero once
// the flag is set. The bridge hands it to the library so that a restart
// does not wait for a long trace to finish.
int testCancelFlag(at_address cancelFlag);

// The library's message callback: a fatal message is written to stderr and
// ends the program with status 1; a warning is written and tracing goes on;
// any other type ends the program as well.
void exception_handler(const char *msg, at_msg_type msg_type, at_address client_data);

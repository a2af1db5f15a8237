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

#include <string>

// What imageToPath_autotrace returns besides 0 (the paths were delivered).
constexpr int kCentrelineCancelled = -1;
constexpr int kCentrelineFailed = -2;

// Traces image (read only) and appends its centre lines to result.paths.
// preview receives width * height * 4 bytes: the traced bitmap's R, G, B,
// with A = 0 where R is 255 and 255 elsewhere. smoothing sets the corner
// threshold to 360 - smoothing degrees. With penWidths each path's
// strokeWidth is the width of the stroke it follows; without, 0
// (hairline). Returns 0 when the paths were delivered;
// kCentrelineCancelled when cancel was found set (before tracing or right
// after it: preview and result untouched; after the preview was written:
// result untouched); kCentrelineFailed when the library gave up with a
// fatal message (out of memory, say): preview and result untouched, and
// failure, if given, receives the message. progress hears how far the
// library is, in thousandths.
int imageToPath_autotrace(const TraceImage &image, TraceResult &result, const CancelFlag &cancel,
                          unsigned char *preview, float smoothing, bool penWidths = false,
                          const StepProgress &progress = StepProgress(),
                          std::string *failure = nullptr);

// The library's trace call as the bridge makes it. A test may put a
// stand-in here (one that fails as the library can) and must put
// at_splines_new_full back; not to be changed while a trace runs.
typedef at_spline_list_array_type *(*CentrelineTraceCall)(at_bitmap *, at_fitting_opts_type *,
                                                          at_msg_func, at_address,
                                                          at_progress_func, at_address,
                                                          at_testcancel_func, at_address);
extern CentrelineTraceCall g_centrelineTraceCall;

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

// The library's message callback. A warning is written to stderr and
// tracing goes on. A fatal message (and one of any other type, which is
// taken as fatal) means the library gives up and returns without a
// result: with client_data, a std::string that is still empty, the
// message goes there for the caller to report; without, it is written to
// stderr. The program goes on either way: a tracing run fails, the
// program and the user's work stay.
void exception_handler(const char *msg, at_msg_type msg_type, at_address client_data);

// SPDX-License-Identifier: GPL-3.0-or-later
// One input: load the image (imageio/ImageLoad.h), trace it on the calling
// thread with the pipeline functions, and write it.
#pragma once

#include "cli/cli_options.h"
#include "records/TraceData.h"
#include "records/TraceSettings.h"

#include <string>
#include <vector>

// Progress report: called on the calling thread with the state code (1-4)
// whenever the run moves on.
// A run's state (1 to 4), or with state 0 how far its stage is: step, done
// of total (TraceSink::progress).
typedef void (*ProgressFn)(const std::string &input, int state, const char *step, int done,
                           int total);

// The tracing parameters the options stand for.
TraceSettings settingsFor(const CliOptions &options);

// Traces the image with the options' settings. The run works in image's
// own buffer (allocated with new[]), which it frees: image is empty
// afterwards. Returns false when the run delivers no result; result
// receives the layers to write, notices what the run said it could not do
// (TraceSink::notice).
bool traceImage(const CliOptions &options, TraceImage &image, const std::string &input,
                ProgressFn progress, std::vector<TraceResult> &result, std::string &why,
                std::vector<std::string> *notices = nullptr);

// Writes the result in the options' format.
bool writeResult(const CliOptions &options, const std::string &path,
                 const std::vector<TraceResult> &result, int32_t width, int32_t height);

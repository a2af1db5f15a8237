// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/trace_run.h"

#include "export/WriteResults.h"
#include "pipeline/trace_pipeline.h"

#include <string>
#include <vector>

namespace {

// Passes the run's states on as progress.
class ProgressSink : public TraceSink {
public:
    ProgressSink(ProgressFn progress, const std::string &input)
        : m_progress(progress), m_input(input)
    {
    }
    void state(RunState state) override
    {
        if (state == RunState::Vectorizing)
            vectorizing = true;
        if (m_progress != nullptr)
            m_progress(m_input, int(state), nullptr, 0, 0);
    }
    void progress(const char *step, int32_t done, int32_t total) override
    {
        if (m_progress != nullptr)
            m_progress(m_input, 0, step, done, total);
    }
    void result(const TraceResults &layers) override { results.push_back(layers); }
    void failed(const char *why) override { failure = why; }
    void notice(const char *text) override { notices.push_back(text); }

    std::vector<TraceResults> results;  // in delivery order
    std::vector<std::string> notices;   // what the run could not do, and why
    bool vectorizing = false;           // the trace stage started
    std::string failure;                // why a stage failed, if one did

private:
    ProgressFn m_progress;
    const std::string &m_input;
};

}  // namespace

TraceSettings settingsFor(const CliOptions &options)
{
    // The mode options of other modes are refused, so the options' record
    // holds the chosen mode's values; the mode itself goes in last.
    TraceSettings s = options.trace;
    if (options.mode == MODE_LINE) {
        s.traceType = TRACE_EDGE;
        // The centre lines end the run, as the window's "Result: Centre
        // lines" does; Hairline applies to them alone.
        s.lineCentreLines = options.centerlines;
    }
    s.segmentation = options.mode == MODE_AREA;
    return s;
}

bool traceImage(const CliOptions &options, TraceImage &image, const std::string &input,
                ProgressFn progress, std::vector<TraceResult> &result, std::string &why,
                std::vector<std::string> *notices)
{
    ProgressSink sink(progress, input);
    const bool taken = traceOwnedImageSync(image, settingsFor(options), sink);
    if (notices != nullptr)
        *notices = sink.notices;
    if (!taken) {
        why = "the engine could not take the image";
        return false;
    }
    // A stage that fails says why; a failed preview stage ends the run
    // before the trace stage.
    if (!sink.failure.empty()) {
        why = sink.failure;
        return false;
    }
    if (!sink.vectorizing) {
        why = "preprocessing failed";
        return false;
    }

    // Line Mode delivers the centre lines first and the outlines last;
    // with --centerlines the centre lines alone.
    if (sink.results.empty()) {
        why = options.centerlines ? "tracing gave no centre lines" : "tracing gave no result";
        return false;
    }
    result = sink.results.back();
    if (result.empty()) {
        // An image of one colour, all of it background, leaves no layer.
        why = options.trace.clearBackground && options.mode != MODE_LINE
                  ? "the whole image is the background Clear background leaves out: nothing to write"
                  : "tracing gave no result";
        return false;
    }
    return true;
}

bool writeResult(const CliOptions &options, const std::string &path,
                 const std::vector<TraceResult> &result, int32_t width, int32_t height)
{
    ExportOptions exportOptions;
    exportOptions.svgPrecision = options.precision;
    return writeResults(options.format, path, result, width, height, exportOptions);
}

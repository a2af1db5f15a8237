// SPDX-License-Identifier: GPL-3.0-or-later
// quillmark-trace: traces raster images into SVG, DXF or PDF files without
// a window, with the same image loading, engine and writers as the
// application.
#include "imageio/ImageLoad.h"
#include "cli/cli_options.h"
#include "cli/trace_run.h"
#include "export/ResultStats.h"
#include "pipeline/trace_pipeline.h"

#include <wx/init.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *kProgram = "quillmark-trace";

// Written by the one tracing thread when progress shows, read by the main one.
std::atomic<bool> g_progressShown{false};

// Progress on one line of a terminal; nothing when stderr is redirected.
// input is the label of the input: its name, and with several inputs its
// place among them.
void showProgress(const std::string &input, int state, const char *step, int done, int total)
{
    static const char *const texts[] = {"", "Preprocessing...", "Preprocess completed.",
                                        "Vectorizing...", "Image vectorization completed."};
    // The line as last written: a step reports up to a thousand times, and
    // the terminal is written only when what it shows changes.
    static const char *shownStep = nullptr;
    static int shownPercent = -1;
    if (state == 0) {
        // A bar of 20 cells for the stage's step.
        if (step == nullptr || total <= 0)
            return;
        const int percent = 100 * std::min(done, total) / total;
        if (step == shownStep && percent == shownPercent)
            return;
        shownStep = step;
        shownPercent = percent;
        const int filled = 20 * std::min(done, total) / total;
        fprintf(stderr, "\r\033[K%s: %s [%s%s] %3d%%", input.c_str(), step,
                std::string(size_t(filled), '#').c_str(), std::string(size_t(20 - filled), '-').c_str(),
                percent);
        fflush(stderr);
        g_progressShown = true;
        return;
    }
    if (state < 1 || state > 4)
        return;
    shownStep = nullptr;
    shownPercent = -1;
    fprintf(stderr, "\r\033[K%s: %s", input.c_str(), texts[state]);
    fflush(stderr);
    g_progressShown = true;
}

// With several inputs traced at once, one line counts the inputs done.
void showFilesDone(size_t done, size_t count)
{
    fprintf(stderr, "\r\033[K%s: %zu of %zu files done", kProgram, done, count);
    fflush(stderr);
    g_progressShown = true;
}

void endProgressLine()
{
    if (g_progressShown) {
        fputs("\r\033[K", stderr);
        g_progressShown = false;
    }
}

void fail(const std::string &line)
{
    endProgressLine();
    fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

// A folder output is created when missing (one level, like mkdir).
bool prepareFolder(const std::string &folder)
{
    struct stat st;
    if (stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        fail("cannot write to '" + folder + "': not a folder");
        return false;
    }
    if (mkdir(folder.c_str(), 0777) != 0) {
        fail("cannot create folder '" + folder + "': " + strerror(errno));
        return false;
    }
    return true;
}

// What processing one input came to: its exit status and the lines it
// has to say, printed in input order whatever order the inputs finish in.
struct Outcome {
    int status = 0;
    std::string lines;
    std::string stats;  // --stats: the result in numbers, for standard output
    bool done = false;
};

// Traces and writes one input; runs on any thread. Progress, under the
// input's label, is shown only when one input is traced at a time.
void processOne(const CliOptions &options, const std::string &input, const std::string &label,
                bool progress, Outcome &outcome)
{
    const auto failed = [&](const std::string &line) {
        outcome.lines += std::string(kProgram) + ": " + line + "\n";
        outcome.status = 1;
    };
    TraceImage image;
    std::string why;
    if (!loadTraceImage(input, image, why, options.maxPixels)) {
        failed("cannot read '" + input + "': " + why);
        return;
    }
    const int32_t width = image.width, height = image.height;
    // A blank (or fully transparent) image rightly gives nothing; anything
    // else that gives nothing is worth a line, though the file is written.
    const bool visible = hasVisibleContent(image);
    // The run takes the loaded pixels over rather than copying them.
    std::vector<TraceResult> result;
    std::vector<std::string> notices;
    const bool traced = traceImage(options, image, label, progress ? showProgress : nullptr,
                                   result, why, &notices);
    for (const std::string &notice : notices)
        outcome.lines += std::string(kProgram) + ": '" + input + "': " + notice + "\n";
    const bool foundNothing = traced && countPaths(result) == 0 && visible;
    if (!traced) {
        failed("cannot trace '" + input + "': " + why);
        return;
    }
    const std::string output = outputPathFor(options, input);
    errno = 0;
    if (!writeResult(options, output, result, width, height)) {
        failed("cannot write '" + output + "'" +
               (errno != 0 ? std::string(": ") + strerror(errno) : std::string()));
        return;
    }
    if (foundNothing)
        outcome.lines += std::string(kProgram) + ": '" + input +
                         "': tracing found no paths; '" + output + "' is empty\n";
    if (options.stats)
        outcome.stats = input + ": " +
                        resultStatsText(resultStats(result, width, height, options.precision)) +
                        "\n";
}

// The name progress shows for input i: with several inputs, its place
// among them too.
std::string progressLabel(const CliOptions &options, size_t i)
{
    const size_t count = options.inputs.size();
    if (count == 1)
        return options.inputs[i];
    return "(" + std::to_string(i + 1) + " of " + std::to_string(count) + ") " + options.inputs[i];
}

// Traces every input, `jobs` at a time, and prints each input's lines in
// input order as soon as the inputs before it are done. On a terminal one
// input at a time shows its steps; several at once show how many inputs
// are done. Returns 1 when any input failed.
int processAll(const CliOptions &options, int jobs, bool terminal)
{
    const size_t count = options.inputs.size();
    std::vector<Outcome> outcomes(count);
    std::mutex mutex;  // protects the done flags of outcomes and doneCount
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    size_t doneCount = 0;
    const bool progress = terminal && jobs == 1;
    const bool countDone = terminal && jobs > 1;

    const auto work = [&] {
        for (size_t i = next++; i < count; i = next++) {
            Outcome outcome;
            processOne(options, options.inputs[i], progressLabel(options, i), progress, outcome);
            std::lock_guard<std::mutex> lock(mutex);
            outcomes[i].status = outcome.status;
            outcomes[i].lines = std::move(outcome.lines);
            outcomes[i].stats = std::move(outcome.stats);
            outcomes[i].done = true;
            ++doneCount;
            finished.notify_all();
        }
    };
    size_t shownDone = count + 1;  // none shown yet
    if (countDone) {
        shownDone = 0;
        showFilesDone(0, count);
    }
    std::vector<std::thread> workers;
    for (int t = 0; t < jobs; t++)
        workers.emplace_back(work);

    int status = 0;
    for (size_t i = 0; i < count; i++) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (countDone && doneCount != shownDone) {
                shownDone = doneCount;
                showFilesDone(doneCount, count);
            }
            if (outcomes[i].done)
                break;
            finished.wait(lock);
        }
        if (!outcomes[i].lines.empty()) {
            endProgressLine();
            fputs(outcomes[i].lines.c_str(), stderr);
            shownDone = count + 1;  // the count again, below the lines
        }
        if (!outcomes[i].stats.empty()) {
            endProgressLine();
            fputs(outcomes[i].stats.c_str(), stdout);
            fflush(stdout);
            shownDone = count + 1;
        }
        status |= outcomes[i].status;
    }
    for (std::thread &w : workers)
        w.join();
    endProgressLine();
    return status;
}

// A large image makes a run allocate and first touch several hundred
// megabytes. In pages of 4 KB every first touch is a page fault, which
// took about a third of a 12-megapixel run's processor time. glibc's
// allocator backs its blocks with transparent huge pages when told to, and
// with a pad of 64 MB on each growth of its heaps it asks the system for
// memory (and faults it in) far less often; but it reads these settings
// only as a program starts. So the program starts itself once more with
// the settings added, each unless the user has set it already. When it
// cannot (no /proc), it goes on as it is. The files written are the same.
// A restart loads the program's libraries again, tens of milliseconds, so
// it is done only for an input file of at least half a megabyte (a JPEG
// photo of a megapixel or two, a PNG of about one).
void restartWithHugePages(const CliOptions &options, char **argv)
{
#if defined(__linux__) && defined(__GLIBC__)
    constexpr off_t kLargeInput = 512 * 1024;
    bool large = false;
    for (const std::string &input : options.inputs) {
        struct stat info;
        large = large || (stat(input.c_str(), &info) == 0 && info.st_size >= kLargeInput);
    }
    if (!large)
        return;
    static const char *const kSettings[][2] = {{"glibc.malloc.hugetlb", "1"},
                                               {"glibc.malloc.top_pad", "67108864"}};
    const char *tunables = getenv("GLIBC_TUNABLES");
    const std::string before = tunables ? tunables : "";
    std::string after = before;
    for (const auto &setting : kSettings)
        if (before.find(setting[0]) == std::string::npos)
            after += (after.empty() ? "" : ":") + std::string(setting[0]) + "=" + setting[1];
    if (after == before || setenv("GLIBC_TUNABLES", after.c_str(), 1) != 0)
        return;
    execv("/proc/self/exe", argv);
    if (tunables)
        setenv("GLIBC_TUNABLES", before.c_str(), 1);
    else
        unsetenv("GLIBC_TUNABLES");
#else
    (void)options;
    (void)argv;
#endif
}

}  // namespace

int main(int argc, char **argv)
{
    CliOptions options;
    std::string message;
    switch (parseOptions(argc, argv, options, message)) {
    case PARSE_HELP:
        fputs(usageText().c_str(), stdout);
        return 0;
    case PARSE_VERSION:
        printf("%s (Quillmark Pro) %s\n", kProgram, QM_VERSION);
        return 0;
    case PARSE_USAGE_ERROR:
        fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
        return 2;
    case PARSE_OK:
        break;
    }
    restartWithHugePages(options, argv);

    // The toolkit's base only: no display is needed to load images.
    wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        fprintf(stderr, "%s: cannot initialise the image library\n", kProgram);
        return 1;
    }
    registerImageHandlers();

    if (options.outputIsFolder && !prepareFolder(options.output))
        return 1;

    const bool terminal = isatty(STDERR_FILENO) != 0;
    size_t jobs = options.jobs > 0 ? size_t(options.jobs) : std::thread::hardware_concurrency();
    jobs = std::max<size_t>(1, std::min(jobs, options.inputs.size()));
    return processAll(options, int(jobs), terminal);
}

// quillmark-trace: traces raster images into SVG, DXF or PDF files without
// a window, with the same image loading, engine and writers as the
// application.
#include "app/ImageLoad.h"
#include "cli/cli_options.h"
#include "cli/trace_run.h"

#include <wx/init.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char *kProgram = "quillmark-trace";

bool g_progressShown = false;

// Progress on one line of a terminal; nothing when stderr is redirected.
void showProgress(const std::string &input, int state)
{
    static const char *const texts[] = {"", "Preprocessing...", "Preprocess completed.",
                                        "Vectorizing...", "Image vectorization completed."};
    fprintf(stderr, "\r\033[K%s: %s", input.c_str(), texts[state]);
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

// 0 when the input was traced and written, 1 otherwise (after saying why).
int processOne(const CliOptions &options, const std::string &input, bool terminal)
{
    TraceImage image;
    std::string why;
    if (!loadTraceImage(input, image, why)) {
        fail("cannot read '" + input + "': " + why);
        return 1;
    }
    std::vector<TraceResult> result;
    const bool traced =
        traceImage(options, image, input, terminal ? showProgress : nullptr, result, why);
    const int32_t width = image.width, height = image.height;
    delete[] image.pImage;
    if (!traced) {
        fail("cannot trace '" + input + "': " + why);
        return 1;
    }
    const std::string output = outputPathFor(options, input);
    if (!writeResult(options, output, result, width, height)) {
        fail("cannot write '" + output + "'" + (errno != 0 ? std::string(": ") + strerror(errno)
                                                           : std::string()));
        return 1;
    }
    endProgressLine();
    return 0;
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
    case PARSE_USAGE_ERROR:
        fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
        return 2;
    case PARSE_OK:
        break;
    }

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
    int status = 0;
    for (const std::string &input : options.inputs) {
        errno = 0;
        if (processOne(options, input, terminal) != 0)
            status = 1;
    }
    return status;
}

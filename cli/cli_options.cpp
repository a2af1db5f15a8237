#include "cli/cli_options.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>

namespace {

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

std::string extensionOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    return lower(path.substr(dot + 1));
}

std::string baseNameOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        base.erase(dot);
    return base;
}

bool isFolder(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool parseFormat(const std::string &name, OutputFormat &format)
{
    const std::string n = lower(name);
    if (n == "svg")
        format = FORMAT_SVG;
    else if (n == "dxf")
        format = FORMAT_DXF;
    else if (n == "pdf")
        format = FORMAT_PDF;
    else
        return false;
    return true;
}

// A whole decimal integer within [lo, hi].
bool parseInt(const std::string &text, int lo, int hi, int &value)
{
    if (text.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    const long v = strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    value = int(v);
    return true;
}

struct RangeOption {
    const char *name;
    int lo, hi;
    int CliOptions::*field;
    unsigned modes;  // bit per TraceMode the option applies to
};

const unsigned kColour = 1u << MODE_COLOR, kArea = 1u << MODE_AREA, kLine = 1u << MODE_LINE;

const RangeOption kRangeOptions[] = {
    {"--colors", 2, 64, &CliOptions::colors, kColour | kArea},
    {"--enhance-edge", 0, 100, &CliOptions::enhanceEdge, kColour | kArea},
    {"--smooth-radius", 1, 30, &CliOptions::smoothRadius, kColour | kArea},
    {"--combine-regions", 5, 300, &CliOptions::combineRegions, kArea},
    {"--remove-small-regions", 0, 100, &CliOptions::removeSmallRegions, kArea},
    {"--threshold", 1, 100, &CliOptions::threshold, kLine},
    {"--smooth-lines", 150, 300, &CliOptions::smoothLines, kLine},
    {"--reduce-noises", 1, 30, &CliOptions::reduceNoises, kLine},
};

struct FlagOption {
    const char *name;
    bool CliOptions::*field;
    bool value;
    unsigned modes;
};

const FlagOption kFlagOptions[] = {
    {"--gray", &CliOptions::gray, true, kColour | kArea},
    {"--no-stack", &CliOptions::stack, false, kColour | kArea},
    {"--contour", &CliOptions::contour, true, kColour | kArea},
    {"--skeleton", &CliOptions::skeleton, true, kLine},
    {"--centerlines", &CliOptions::centerlines, true, kLine},
};

const char *modeName(TraceMode mode)
{
    return mode == MODE_AREA ? "area" : mode == MODE_LINE ? "line" : "color";
}

std::string modesText(unsigned modes)
{
    std::string s;
    for (TraceMode m : {MODE_COLOR, MODE_AREA, MODE_LINE})
        if (modes & (1u << m))
            s += std::string(s.empty() ? "" : " or ") + modeName(m);
    return s;
}

}  // namespace

std::string usageText()
{
    return "Usage: quillmark-trace INPUT... -o OUTPUT [options]\n"
           "\n"
           "Traces raster images (PNG, JPEG, BMP, GIF, XPM) into vector files.\n"
           "OUTPUT is a file for one input and a folder for several (created if\n"
           "missing); in a folder each result is named after its input.\n"
           "\n"
           "Output:\n"
           "  -o, --output OUTPUT         file or folder to write\n"
           "  --format svg|dxf|pdf        format; default: OUTPUT's extension, or svg\n"
           "                              for a folder\n"
           "\n"
           "Mode:\n"
           "  --mode color|area|line      Color Mode, Area Mode (colour regions\n"
           "                              segmented first) or Line Mode; default color\n"
           "\n"
           "Color and Area Mode:\n"
           "  --colors N                  number of colours, 2-64 (default 8)\n"
           "  --gray                      trace the grey version of the image\n"
           "  --no-stack                  do not stack the colour layers\n"
           "  --contour                   draw black outlines instead of filled layers\n"
           "  --enhance-edge N            edge enhancement, 0-100 (default 45)\n"
           "  --smooth-radius N           smoothing radius, 1-30 (default 15)\n"
           "\n"
           "Area Mode:\n"
           "  --combine-regions N         combine similar regions, 5-300 (default 150)\n"
           "  --remove-small-regions N    remove small regions, 0-100 (default 5)\n"
           "\n"
           "Line Mode:\n"
           "  --skeleton                  skeletonize instead of detecting edges\n"
           "  --threshold N               threshold, 1-100 (default 60)\n"
           "  --smooth-lines N            smooth lines, 150-300 (default 250)\n"
           "  --reduce-noises N           reduce noises, 1-30 (default 15)\n"
           "  --centerlines               write the centre lines (open black strokes)\n"
           "                              instead of the outlines\n"
           "\n"
           "  -h, --help                  show this help\n"
           "\n"
           "Exit status: 0 when every input was traced and written, 1 when an input\n"
           "could not be read or traced or an output could not be written (the other\n"
           "inputs are still processed), 2 for bad usage.\n";
}

const char *formatExtension(OutputFormat format)
{
    return format == FORMAT_DXF ? "dxf" : format == FORMAT_PDF ? "pdf" : "svg";
}

std::string outputPathFor(const CliOptions &options, const std::string &input)
{
    if (!options.outputIsFolder)
        return options.output;
    std::string folder = options.output;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder + baseNameOf(input) + "." + formatExtension(options.format);
}

ParseStatus parseOptions(int argc, char **argv, CliOptions &options, std::string &message)
{
    options = CliOptions();
    bool formatGiven = false, outputGiven = false, onlyInputsFollow = false;
    // Options that the chosen mode must accept, checked once the mode is known.
    std::map<std::string, unsigned> used;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (onlyInputsFollow || arg.empty() || arg[0] != '-' || arg == "-") {
            options.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyInputsFollow = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            return PARSE_HELP;
        }

        // "--name=value" or "--name value".
        std::string value;
        bool hasValue = false;
        const size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.erase(eq);
            hasValue = true;
        }
        auto takeValue = [&](std::string &out) {
            if (hasValue) {
                out = value;
                return true;
            }
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };

        bool known = false;
        for (const RangeOption &o : kRangeOptions) {
            if (arg != o.name)
                continue;
            known = true;
            std::string text;
            if (!takeValue(text)) {
                message = arg + " needs a value (" + std::to_string(o.lo) + "-" +
                          std::to_string(o.hi) + ")";
                return PARSE_USAGE_ERROR;
            }
            if (!parseInt(text, o.lo, o.hi, options.*o.field)) {
                message = arg + " must be a whole number from " + std::to_string(o.lo) + " to " +
                          std::to_string(o.hi) + ", not '" + text + "'";
                return PARSE_USAGE_ERROR;
            }
            used[o.name] = o.modes;
        }
        for (const FlagOption &o : kFlagOptions) {
            if (arg != o.name)
                continue;
            known = true;
            if (hasValue) {
                message = arg + " takes no value";
                return PARSE_USAGE_ERROR;
            }
            options.*o.field = o.value;
            used[o.name] = o.modes;
        }
        if (known)
            continue;

        if (arg == "-o" || arg == "--output") {
            if (!takeValue(options.output) || options.output.empty()) {
                message = arg + " needs a file or folder name";
                return PARSE_USAGE_ERROR;
            }
            outputGiven = true;
        } else if (arg == "--format") {
            std::string text;
            if (!takeValue(text) || !parseFormat(text, options.format)) {
                message = "--format must be svg, dxf or pdf";
                return PARSE_USAGE_ERROR;
            }
            formatGiven = true;
        } else if (arg == "--mode") {
            std::string text;
            if (!takeValue(text)) {
                message = "--mode must be color, area or line";
                return PARSE_USAGE_ERROR;
            }
            text = lower(text);
            if (text == "color" || text == "colour")
                options.mode = MODE_COLOR;
            else if (text == "area")
                options.mode = MODE_AREA;
            else if (text == "line")
                options.mode = MODE_LINE;
            else {
                message = "--mode must be color, area or line, not '" + text + "'";
                return PARSE_USAGE_ERROR;
            }
        } else {
            message = "unknown option " + arg + " (see --help)";
            return PARSE_USAGE_ERROR;
        }
    }

    if (options.inputs.empty()) {
        message = "no input image given (see --help)";
        return PARSE_USAGE_ERROR;
    }
    if (!outputGiven) {
        message = "no output given: use -o OUTPUT (see --help)";
        return PARSE_USAGE_ERROR;
    }
    for (const auto &u : used) {
        if (!(u.second & (1u << options.mode))) {
            message = u.first + " applies to --mode " + modesText(u.second) + " only";
            return PARSE_USAGE_ERROR;
        }
    }

    options.outputIsFolder = options.inputs.size() > 1 || isFolder(options.output) ||
                             options.output.back() == '/';
    if (!options.outputIsFolder && !formatGiven &&
        !parseFormat(extensionOf(options.output), options.format)) {
        message = "cannot tell the format from '" + options.output +
                  "': give it the extension .svg, .dxf or .pdf, or use --format";
        return PARSE_USAGE_ERROR;
    }
    if (options.outputIsFolder) {
        // Two inputs of the same name would overwrite each other's result.
        std::set<std::string> seen;
        for (const std::string &in : options.inputs) {
            const std::string out = outputPathFor(options, in);
            if (!seen.insert(out).second) {
                message = "two inputs would both be written to '" + out + "'";
                return PARSE_USAGE_ERROR;
            }
        }
    }
    return PARSE_OK;
}

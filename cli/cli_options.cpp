// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_options.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

namespace {

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// Text from the command line as a message quotes it: control characters
// as \xNN, so that the message stays on its one line and sends nothing to
// the terminal but text.
std::string shown(const std::string &text)
{
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (const char ch : text) {
        const unsigned char c = (unsigned char)ch;
        if (c < 0x20 || c == 0x7f) {
            s += "\\x";
            s += hex[c >> 4];
            s += hex[c & 15];
        } else {
            s += ch;
        }
    }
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
    return exportFormatFromName(name, &format);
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

// A whole decimal count within [1, hi].
bool parseCount(const std::string &text, uint64_t hi, uint64_t &value)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < 1 || v > hi)
        return false;
    value = v;
    return true;
}

const unsigned kColour = 1u << MODE_COLOR, kArea = 1u << MODE_AREA, kLine = 1u << MODE_LINE;
static_assert(kColour == kColorPage && kArea == kAreaPage && kLine == kLinePage,
              "a setting's pages are the modes its option applies to");

// An option that sets one tracing parameter (a row of the settings table:
// a number within its control's range, or a flag that turns its check box
// from where it starts), or a flag of the command line's own.
struct ModeOption {
    const char *name;
    const char *help;           // the --help text, without range and default
    const SettingRange *row;    // the setting, or null for a flag of our own
    bool CliOptions::*flag;     // the flag of our own, set to true
    unsigned modes;             // bit per TraceMode the option applies to

    bool isNumber() const { return row != nullptr && row->kind == ControlKind::Slider; }
};

// Every mode option, in the order of --help: our own, then the settings
// table's.
const std::vector<ModeOption> &modeOptions()
{
    static const std::vector<ModeOption> options = [] {
        std::vector<ModeOption> list;
        list.push_back({"--centerlines",
                        "write the centre lines (open black strokes)\ninstead of the outlines",
                        nullptr, &CliOptions::centerlines, kLine});
        for (const SettingRange *row : settings::kSettings)
            if (row->option != nullptr)
                list.push_back({row->option, row->optionHelp, row, nullptr, row->pages});
        return list;
    }();
    return options;
}

// The --help sections of the mode options, by the modes they apply to.
struct HelpSection {
    unsigned modes;
    const char *title;
};

const HelpSection kHelpSections[] = {
    {kColour | kArea, "Color and Area Mode:"},
    {kArea, "Area Mode:"},
    {kLine, "Line Mode:"},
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

// Decimals of a control's value as the window shows it: 2 for a scale of
// 100 ("Enhance Edge" 0.45), none for a scale of 1.
int decimalsOf(const SettingRange &range)
{
    int decimals = 0;
    for (int32_t s = range.scale; s >= 10; s /= 10)
        ++decimals;
    return decimals;
}

// A control's position as the window shows it: position / scale with the
// scale's decimals.
std::string valueText(const SettingRange &range, int32_t position)
{
    const int decimals = decimalsOf(range);
    if (decimals == 0)
        return std::to_string(position);
    char text[32];
    snprintf(text, sizeof text, "%.*f", decimals, double(position) / range.scale);
    return text;
}

std::string rangeText(const SettingRange &range)
{
    return valueText(range, range.lo) + "-" + valueText(range, range.hi);
}

// A value as the window shows it (at most the scale's decimals) within
// the range, as the control's position.
bool parseValue(const std::string &text, const SettingRange &range, int &position)
{
    const int decimals = decimalsOf(range);
    if (decimals == 0)
        return parseInt(text, range.lo, range.hi, position);
    // Whole digits, then at most `decimals` after a point: "0.45", ".5", "1".
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    if ((whole.empty() && fraction.empty()) || fraction.size() > size_t(decimals) ||
        whole.find_first_not_of("0123456789") != std::string::npos ||
        fraction.find_first_not_of("0123456789") != std::string::npos || whole.size() > 9)
        return false;
    fraction.append(size_t(decimals) - fraction.size(), '0');
    const long long v = std::stoll(whole.empty() ? "0" : whole) * range.scale + std::stoll(fraction);
    if (v < range.lo || v > range.hi)
        return false;
    position = int(v);
    return true;
}

// One --help entry: the option in a column of 30, its text beside it, a
// text's further lines indented to that column.
std::string helpLine(const std::string &option, const std::string &text)
{
    const size_t kColumn = 30;
    std::string line = option;
    line.append(line.size() < kColumn ? kColumn - line.size() : 1, ' ');
    for (char c : text) {
        line += c;
        if (c == '\n')
            line.append(kColumn, ' ');
    }
    return line + "\n";
}

// The entry of a mode option; a number's range and default come from the
// settings record and the options' defaults.
std::string modeOptionHelp(const ModeOption &o)
{
    if (!o.isNumber())
        return helpLine(std::string("  ") + o.name, o.help);
    const int byDefault = o.row->load(CliOptions().trace);
    return helpLine(std::string("  ") + o.name + " N", std::string(o.help) + ", " +
                                                           rangeText(*o.row) + " (default " +
                                                           valueText(*o.row, byDefault) + ")");
}

}  // namespace

std::string usageText()
{
    std::string text = "Usage: quillmark-trace INPUT... -o OUTPUT [options]\n"
                       "\n"
                       "Traces raster images (PNG, JPEG, BMP, GIF, XPM) into vector files.\n"
                       "OUTPUT is a file for one input and a folder for several (created if\n"
                       "missing); in a folder each result is named after its input.\n"
                       "\n"
                       "Output:\n"
                       "  -o, --output OUTPUT         file or folder to write\n"
                       "  --format svg|dxf|pdf        format; default: OUTPUT's extension, or svg\n"
                       "                              for a folder\n"
                       "  --precision N               decimals of SVG coordinates, 0-3 (default 0:\n"
                       "                              whole pixels)\n"
                       "\n"
                       "Mode:\n"
                       "  --mode color|area|line      Color Mode, Area Mode (colour regions\n"
                       "                              segmented first) or Line Mode; default color\n";
    for (const HelpSection &section : kHelpSections) {
        text += std::string("\n") + section.title + "\n";
        for (const ModeOption &o : modeOptions())
            if (o.modes == section.modes)
                text += modeOptionHelp(o);
    }
    text += "\n"
            "  --max-pixels N              refuse images of more than N pixels before\n"
            "                              decoding them (default " +
            std::to_string(settings::kDefaultMaxPixels) + ")\n"
            "  -j, --jobs N                inputs traced at once (default: one per\n"
            "                              core); the files are the same for any N\n"
            "  --stats                     print each result's layers, paths, nodes\n"
            "                              and the size of its SVG (at --precision)\n"
            "  -h, --help                  show this help\n"
            "  --version                   show the program's version\n"
            "\n"
            "Exit status: 0 when every input was traced and written, 1 when an input\n"
            "could not be read or traced or an output could not be written (the other\n"
            "inputs are still processed), 2 for bad usage.\n";
    return text;
}

const char *formatExtension(OutputFormat format)
{
    return exportFormatExtension(format);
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

namespace {

// The command line being read: the arguments and the one now read.
struct ArgCursor {
    int argc;
    char **argv;
    int i;
};

// An option as given: "--name=value" and "-jN" carry their value,
// "--name value" takes the next argument.
struct OptionArg {
    std::string name;
    std::string inlineValue;
    bool hasInlineValue = false;
};

// What the arguments said beyond the options record.
struct ParseState {
    bool formatGiven = false;
    bool outputGiven = false;
    bool precisionGiven = false;
    bool onlyInputsFollow = false;
    // Mode options given, by name, with the modes that accept them; checked
    // once the mode is known.
    std::map<std::string, unsigned> used;
};

OptionArg splitOption(const std::string &arg)
{
    OptionArg option;
    option.name = arg;
    const size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
        option.inlineValue = arg.substr(eq + 1);
        option.name.erase(eq);
        option.hasInlineValue = true;
    } else if (arg.size() > 2 && arg.compare(0, 2, "-j") == 0) {
        option.inlineValue = arg.substr(2);
        option.name = "-j";
        option.hasInlineValue = true;
    }
    return option;
}

bool takeValue(const OptionArg &option, ArgCursor &cursor, std::string &out)
{
    if (option.hasInlineValue) {
        out = option.inlineValue;
        return true;
    }
    if (cursor.i + 1 >= cursor.argc)
        return false;
    out = cursor.argv[++cursor.i];
    return true;
}

ParseStatus applyNumber(const ModeOption &o, const OptionArg &option, ArgCursor &cursor,
                        CliOptions &options, std::string &message)
{
    const SettingRange &r = *o.row;
    std::string text;
    if (!takeValue(option, cursor, text)) {
        message = option.name + " needs a value (" + rangeText(r) + ")";
        return PARSE_USAGE_ERROR;
    }
    int position = 0;
    if (!parseValue(text, r, position)) {
        const int decimals = decimalsOf(r);
        message = option.name + " must be " +
                  (decimals == 0 ? std::string("a whole number")
                                 : "a number with at most " + std::to_string(decimals) + " decimals") +
                  " from " + valueText(r, r.lo) + " to " + valueText(r, r.hi) + ", not '" +
                  shown(text) + "'";
        return PARSE_USAGE_ERROR;
    }
    r.store(options.trace, position);
    return PARSE_OK;
}

ParseStatus applyFlag(const ModeOption &o, const OptionArg &option, CliOptions &options,
                      std::string &message)
{
    if (option.hasInlineValue) {
        message = option.name + " takes no value";
        return PARSE_USAGE_ERROR;
    }
    if (o.row == nullptr)
        options.*o.flag = true;
    else
        o.row->store(options.trace, o.row->load(CliOptions().trace) != 0 ? 0 : 1);
    return PARSE_OK;
}

// The mode option of that name, or null.
const ModeOption *findModeOption(const std::string &name)
{
    for (const ModeOption &o : modeOptions())
        if (name == o.name)
            return &o;
    return nullptr;
}

ParseStatus applyMode(const OptionArg &option, ArgCursor &cursor, CliOptions &options,
                      std::string &message)
{
    std::string text;
    if (!takeValue(option, cursor, text)) {
        message = "--mode must be color, area or line";
        return PARSE_USAGE_ERROR;
    }
    text = lower(text);
    if (text == "color" || text == "colour") {
        options.mode = MODE_COLOR;
    } else if (text == "area") {
        options.mode = MODE_AREA;
    } else if (text == "line") {
        options.mode = MODE_LINE;
    } else {
        message = "--mode must be color, area or line, not '" + shown(text) + "'";
        return PARSE_USAGE_ERROR;
    }
    return PARSE_OK;
}

// -o/--output, --format and --mode; anything else is unknown.
constexpr int kMaxJobs = 256;

ParseStatus applyOutputOrMode(const OptionArg &option, ArgCursor &cursor, CliOptions &options,
                              ParseState &state, std::string &message)
{
    const std::string &name = option.name;
    if (name == "-o" || name == "--output") {
        if (!takeValue(option, cursor, options.output) || options.output.empty()) {
            message = name + " needs a file or folder name";
            return PARSE_USAGE_ERROR;
        }
        state.outputGiven = true;
        return PARSE_OK;
    }
    if (name == "--format") {
        std::string text;
        if (!takeValue(option, cursor, text) || !parseFormat(text, options.format)) {
            message = "--format must be svg, dxf or pdf";
            return PARSE_USAGE_ERROR;
        }
        state.formatGiven = true;
        return PARSE_OK;
    }
    if (name == "--mode")
        return applyMode(option, cursor, options, message);
    if (name == "--precision") {
        const SettingRange &r = settings::kSvgPrecision;
        std::string text;
        if (!takeValue(option, cursor, text) || !parseInt(text, r.lo, r.hi, options.precision)) {
            message = name + " must be a whole number from " + std::to_string(r.lo) + " to " +
                      std::to_string(r.hi);
            return PARSE_USAGE_ERROR;
        }
        state.precisionGiven = true;
        return PARSE_OK;
    }
    if (name == "--max-pixels") {
        std::string text;
        if (!takeValue(option, cursor, text) ||
            !parseCount(text, settings::kMaxPixelsLimit, options.maxPixels)) {
            message = name + " must be a whole number from 1 to " +
                      std::to_string(settings::kMaxPixelsLimit);
            return PARSE_USAGE_ERROR;
        }
        return PARSE_OK;
    }
    if (name == "--stats") {
        if (option.hasInlineValue) {
            message = name + " takes no value";
            return PARSE_USAGE_ERROR;
        }
        options.stats = true;
        return PARSE_OK;
    }
    if (name == "-j" || name == "--jobs") {
        std::string text;
        if (!takeValue(option, cursor, text) || !parseInt(text, 1, kMaxJobs, options.jobs)) {
            message = name + " must be a whole number from 1 to " + std::to_string(kMaxJobs);
            return PARSE_USAGE_ERROR;
        }
        return PARSE_OK;
    }
    message = "unknown option " + shown(name) + " (see --help)";
    return PARSE_USAGE_ERROR;
}

// Reads the argument at the cursor, and the value it takes if any.
ParseStatus takeArgument(ArgCursor &cursor, CliOptions &options, ParseState &state,
                         std::string &message)
{
    const std::string arg = cursor.argv[cursor.i];
    if (state.onlyInputsFollow || arg.empty() || arg[0] != '-' || arg == "-") {
        options.inputs.push_back(arg);
        return PARSE_OK;
    }
    if (arg == "--") {
        state.onlyInputsFollow = true;
        return PARSE_OK;
    }
    if (arg == "-h" || arg == "--help") {
        options.help = true;
        return PARSE_HELP;
    }
    if (arg == "--version")
        return PARSE_VERSION;
    const OptionArg option = splitOption(arg);
    const ModeOption *o = findModeOption(option.name);
    if (o == nullptr)
        return applyOutputOrMode(option, cursor, options, state, message);
    const ParseStatus status = o->isNumber()
                                   ? applyNumber(*o, option, cursor, options, message)
                                   : applyFlag(*o, option, options, message);
    if (status == PARSE_OK)
        state.used[o->name] = o->modes;
    return status;
}

ParseStatus checkInputsAndOutput(const CliOptions &options, const ParseState &state,
                                 std::string &message)
{
    if (options.inputs.empty()) {
        message = "no input image given (see --help)";
        return PARSE_USAGE_ERROR;
    }
    if (!state.outputGiven) {
        message = "no output given: use -o OUTPUT (see --help)";
        return PARSE_USAGE_ERROR;
    }
    return PARSE_OK;
}

// Every mode option given must apply to the chosen mode.
ParseStatus checkModeApplies(const CliOptions &options, const ParseState &state,
                             std::string &message)
{
    for (const auto &u : state.used) {
        if (!(u.second & (1u << options.mode))) {
            message = u.first + " applies to --mode " + modesText(u.second) + " only";
            return PARSE_USAGE_ERROR;
        }
    }
    // The outlines have no pen width to give up; the window, too, offers
    // Hairline only while centre lines are shown.
    if (state.used.count("--hairline") != 0 && !options.centerlines) {
        message = "--hairline applies to --centerlines only";
        return PARSE_USAGE_ERROR;
    }
    return PARSE_OK;
}

// File or folder, the format, and no two results on the same path.
ParseStatus resolveOutput(CliOptions &options, const ParseState &state, std::string &message)
{
    const bool folderNamed = isFolder(options.output) || options.output.back() == '/';
    // Several results need a folder: a name with a format's extension is
    // a file, and would become a folder of that name.
    OutputFormat named;
    if (options.inputs.size() > 1 && !folderNamed &&
        parseFormat(extensionOf(options.output), named)) {
        const std::string stem =
            options.output.substr(0, options.output.size() - extensionOf(options.output).size() - 1);
        message = std::to_string(options.inputs.size()) +
                  " inputs need a folder for their results, not the file '" + shown(options.output) +
                  "': name a folder, such as '" + shown(stem) + "/'";
        return PARSE_USAGE_ERROR;
    }
    options.outputIsFolder = options.inputs.size() > 1 || folderNamed;
    if (!options.outputIsFolder && !state.formatGiven &&
        !parseFormat(extensionOf(options.output), options.format)) {
        message = "cannot tell the format from '" + shown(options.output) +
                  "': give it the extension .svg, .dxf or .pdf, or use --format";
        return PARSE_USAGE_ERROR;
    }
    if (state.precisionGiven && options.format != FORMAT_SVG) {
        message = std::string("--precision applies to svg output only, not ") +
                  formatExtension(options.format);
        return PARSE_USAGE_ERROR;
    }
    if (!options.outputIsFolder)
        return PARSE_OK;
    // Two inputs of the same name would overwrite each other's result.
    std::set<std::string> seen;
    for (const std::string &in : options.inputs) {
        const std::string out = outputPathFor(options, in);
        if (!seen.insert(out).second) {
            message = "two inputs would both be written to '" + shown(out) + "'";
            return PARSE_USAGE_ERROR;
        }
    }
    return PARSE_OK;
}

}  // namespace

ParseStatus parseOptions(int argc, char **argv, CliOptions &options, std::string &message)
{
    options = CliOptions();
    ParseState state;
    ArgCursor cursor{argc, argv, 1};
    for (; cursor.i < argc; ++cursor.i) {
        const ParseStatus status = takeArgument(cursor, options, state, message);
        if (status != PARSE_OK)
            return status;
    }
    ParseStatus status = checkInputsAndOutput(options, state, message);
    if (status == PARSE_OK)
        status = checkModeApplies(options, state, message);
    if (status == PARSE_OK)
        status = resolveOutput(options, state, message);
    return status;
}

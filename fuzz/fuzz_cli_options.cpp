// SPDX-License-Identifier: GPL-3.0-or-later
// quillmark-trace's option parser on argument lists the bytes spell, one
// argument per NUL-separated piece. Whatever it answers must hold: a
// command line it accepts has inputs, an output and every value within its
// range; a refused one says why; --help is reported as help.
#include "cli/cli_options.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// Each broken rule ends here: the reason and the quoted arguments go to stderr, and abort makes
// the fuzzer record the input as a crash. Callers pass the copy taken before parsing, so the
// report shows what the parser was given.
[[noreturn]] void fail(const std::string &why, const std::vector<std::string> &args)
{
    fprintf(stderr, "%s; arguments:", why.c_str());
    for (const std::string &a : args)
        fprintf(stderr, " '%s'", a.c_str());
    fprintf(stderr, "\n");
    abort();
}

bool within(int v, const SettingRange &r)
{
    return v >= r.lo && v <= r.hi;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> args{"quillmark-trace"};
    std::string piece;
    // A NUL ends an argument, so two NULs in a row give an empty one.
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(piece);
            piece.clear();
        } else {
            piece += char(data[i]);
        }
    }
    // The bytes after the last NUL form one more argument, even when there are none: "a" and a NUL
    // give "a" and "". Only an empty input leaves the program name alone.
    if (size > 0)
        args.push_back(piece);

    // The pointers lead into the strings of args, so args must not grow or be reassigned until the
    // parser is done.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    // argv[argc] is null, as main's callers guarantee; args.size() does not count it.
    argv.push_back(nullptr);
    const std::vector<std::string> given = args;

    CliOptions options;
    std::string message;
    const ParseStatus status = parseOptions(int(args.size()), argv.data(), options, message);
    // This compares the text of the arguments, so a parser that only reorders the pointers in argv
    // passes.
    if (args != given)
        fail("the parser changed its arguments", given);

    // Only PARSE_OK goes on to the checks below.
    switch (status) {
    case PARSE_HELP:
        if (!options.help)
            fail("help reported without the help flag", given);
        return 0;
    case PARSE_VERSION:
        return 0;
    case PARSE_USAGE_ERROR:
        if (message.empty())
            fail("a usage error without a message", given);
        if (message.find('\n') != std::string::npos)
            fail("a usage message of more than one line", given);
        return 0;
    case PARSE_OK:
        break;
    default:
        fail("unknown parse status " + std::to_string(int(status)), given);
    }

    if (options.inputs.empty())
        fail("accepted without an input", given);
    if (options.output.empty())
        fail("accepted without an output", given);
    if (options.help)
        fail("accepted as a run with the help flag set", given);
    if (options.format != FORMAT_SVG && options.format != FORMAT_DXF && options.format != FORMAT_PDF)
        fail("format out of range", given);
    if (options.mode != MODE_COLOR && options.mode != MODE_AREA && options.mode != MODE_LINE)
        fail("mode out of range", given);
    // Each row loads its own field and carries its own bounds, so a setting added to the table is
    // checked here without a change.
    for (const SettingRange *row : settings::kSettings)
        if (!within(row->load(options.trace), *row))
            fail(std::string("a setting outside its range: ") + row->label, given);
    if (options.maxPixels < 1 || options.maxPixels > settings::kMaxPixelsLimit)
        fail("--max-pixels outside its range", given);
    // Zero is accepted here, unlike for the pixel limit above.
    if (options.jobs < 0 || options.jobs > 256)
        fail("--jobs outside its range", given);
    if (options.trace.lineHairline && !options.centerlines)
        fail("--hairline accepted without --centerlines", given);
    if (options.inputs.size() > 1 && !options.outputIsFolder)
        fail("several inputs written to one file", given);
    // Every input gets its own output path.
    std::set<std::string> outputs;
    for (const std::string &in : options.inputs) {
        // insert answers false for a path already in the set, so two inputs that map to one file
        // are caught.
        const std::string out = outputPathFor(options, in);
        if (out.empty() || !outputs.insert(out).second)
            fail("two inputs share the output '" + out + "'", given);
    }
    return 0;
}

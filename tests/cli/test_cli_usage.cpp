// SPDX-License-Identifier: GPL-3.0-or-later
// quillmark-trace usage: bad command lines end with status 2, one line on
// standard error and nothing written; --help documents every option.
#include "cli_test_util.h"

#include <gtest/gtest.h>

using namespace clitest;

namespace {

// Runs the tool through runTool with good and bad arguments and judges it by its exit status, its
// two output streams and the files it leaves. The refusal tests tell two outcomes apart: status 2
// when the command line itself is rejected, and status 1 when it was accepted but the input could
// not be read. Tests that need files make their own ScratchDir, so none depends on another's
// order. lineCount counts newline characters, so a message passes as one line only if it ends in a
// newline and holds no other.
size_t lineCount(const std::string &s)
{
    return size_t(std::count(s.begin(), s.end(), '\n'));
}

// Table-driven: each case is a full argument list and a fragment its message must contain. The
// cases share one scratch folder, whose contents are compared once, after the last of them.
TEST(CliUsage, BadCommandLinesAreRefusedWithOneLine)
{
    ScratchDir dir;
    const std::string in = dir.file("in.png");
    // A real image, so that cases naming it cannot fail for want of a readable input.
    ASSERT_TRUE(saveScene(Scene(), in));
    const std::string out = dir.file("out.svg");
    struct Case {
        std::vector<std::string> args;
        // Looked for anywhere in standard error, so a case can pin just the wording that matters
        // to it.
        std::string says;
    };
    // Order of checks matters in some rows. The two inputs named p exist nowhere, yet status 2 is
    // expected: the clash of their results, both p.svg in one folder, has to be found before
    // either is opened. In the quoted text a newline becomes the four characters \x0a, which is
    // why the expected strings double the backslash; the --mode row also expects its value back in
    // lower case, 2J as 2j.
    const Case cases[] = {
        {{}, "no input"},
        {{in}, "no output"},
        {{"-o", out}, "no input"},
        {{in, "-o"}, "-o needs"},
        {{in, "-o", dir.file("out.txt")}, "--format"},
        {{in, "-o", dir.file("noextension")}, "--format"},
        {{in, "-o", out, "--format", "eps"}, "svg, dxf or pdf"},
        {{in, "-o", out, "--mode", "sketch"}, "color, area or line"},
        {{in, "-o", out, "--frobnicate"}, "unknown option --frobnicate"},
        {{in, "-o", out, "--colors"}, "--colors needs a value"},
        {{in, "-o", out, "--colors", "many"}, "--colors must be a whole number from 2 to 64"},
        {{in, "-o", out, "--colors", "8.5"}, "--colors must be"},
        {{in, "-o", out, "--gray=yes"}, "--gray takes no value"},
        {{in, "-o", out, "--threshold", "50"}, "--threshold applies to --mode line only"},
        {{in, "-o", out, "--centerlines"}, "--centerlines applies to --mode line only"},
        {{in, "-o", out, "--mode", "line", "--colors", "4"}, "--colors applies to --mode color or area"},
        {{in, "-o", out, "--combine-regions", "20"}, "--combine-regions applies to --mode area"},
        {{in, in, "-o", dir.file("folder")}, "both be written"},
        {{in, "-o", out, "-j", "0"}, "-j must be a whole number from 1"},
        {{in, "-o", out, "--jobs=x"}, "--jobs must be a whole number from 1"},
        {{in, "-o", out, "-j"}, "-j must be"},
        {{in, "-o", out, "--precision"}, "--precision must be a whole number from 0 to 3"},
        {{in, "-o", out, "--precision", "1.5"}, "--precision must be"},
        {{in, "-o", dir.file("out.dxf"), "--precision", "2"}, "applies to svg output only, not dxf"},
        {{in, "-o", out, "--format", "pdf", "--precision=1"}, "applies to svg output only, not pdf"},
        // What the command line quotes back keeps to one line of text.
        {{in, "-o", out, "--th\n"}, "unknown option --th\\x0a (see"},
        {{in, "-o", out, "--mode", "li\nne\x1b[2J"}, "not 'li\\x0ane\\x1b[2j'"},
        {{in, "-o", out, "--colors", "4\r\n"}, "not '4\\x0d\\x0a'"},
        {{in, "-o", dir.file("out\n.txt")}, "out\\x0a.txt'"},
        {{dir.file("p\n.png"), dir.file("q/p\n.png"), "-o", dir.file("f")}, "p\\x0a.svg'"},
        // Several results never go into one file, nor into a folder named
        // like one.
        {{in, in, "-o", out}, "2 inputs need a folder for their results, not the file"},
        {{in, in, in, "-o", dir.file("one.DXF")}, "such as '" + dir.file("one") + "/'"},
        {{in, in, "-o", dir.file("one.pdf"), "--format", "svg"}, "need a folder"},
        // Hairline gives up the pen's width, which only centre lines have.
        {{in, "-o", out, "--mode", "line", "--hairline"}, "--hairline applies to --centerlines only"},
        {{in, "-o", out, "--mode", "line", "--skeleton", "--hairline"}, "--centerlines only"},
        // Enhance Edge as the window shows it: 0.00 to 1.00.
        {{in, "-o", out, "--enhance-edge", "45"},
         "--enhance-edge must be a number with at most 2 decimals from 0.00 to 1.00, not '45'"},
        {{in, "-o", out, "--enhance-edge", "0.455"}, "not '0.455'"},
        {{in, "-o", out, "--enhance-edge", "."}, "--enhance-edge must be"},
        {{in, "-o", out, "--enhance-edge", "-0"}, "--enhance-edge must be"},
        {{in, "-o", out, "--enhance-edge", "0,5"}, "--enhance-edge must be"},
    };
    for (const Case &c : cases) {
        // Serves the failure messages only; the tool gets the separate arguments.
        std::string joined;
        for (const auto &a : c.args)
            joined += " " + a;
        const ToolRun r = runTool(c.args);
        EXPECT_EQ(r.status, 2) << joined;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << joined << "\n" << r.err;
        EXPECT_EQ(lineCount(r.err), 1u) << joined << "\n" << r.err;
        // rfind from position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(r.err.rfind("quillmark-trace: ", 0), 0u) << r.err;
    }
    // Covers every case at once: a result, or an output folder such as f or folder, left by any of
    // them would show up beside in.png.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.png"});
}

// Each range option at both ends of its range is accepted, one step
// outside either end is refused naming the range.
TEST(CliUsage, RangesAreEnforcedAtBothEnds)
{
    ScratchDir dir;
    const std::string in = dir.file("in.png");
    ASSERT_TRUE(saveScene(Scene(), in));
    // The ends of each range and the values one step outside them, as
    // the window shows them.
    struct Range {
        // Values are kept as text, not numbers, because the same spelling is passed to the tool
        // and searched for in its message: "0.00" must come back as "0.00", not "0".
        const char *option;
        const char *lo, *hi, *below, *above;
        // A mode the option applies to; in another one the refusal could be about the mode and
        // would not name the range.
        const char *mode;
    };
    const Range ranges[] = {
        {"--colors", "2", "64", "1", "65", "color"},
        {"--enhance-edge", "0.00", "1.00", "-0.01", "1.01", "color"},
        {"--smooth-radius", "1", "30", "0", "31", "color"},
        {"--combine-regions", "5", "300", "4", "301", "area"},
        {"--remove-small-regions", "0", "100", "-1", "101", "area"},
        {"--threshold", "1", "100", "0", "101", "line"},
        {"--smooth-lines", "150", "300", "149", "301", "line"},
        {"--reduce-noises", "1", "30", "0", "31", "line"},
        {"--precision", "0", "3", "-1", "4", "line"},
    };
    for (const Range &r : ranges) {
        // The value is an argument of its own here, so "-1" and "-0.01" must be read as values and
        // not as options. For --colors, both 1 and 65 must give "from 2 to 64".
        for (const char *v : {r.below, r.above}) {
            const ToolRun run =
                runTool({in, "-o", dir.file("o.svg"), "--mode", r.mode, r.option, v});
            EXPECT_EQ(run.status, 2) << r.option << " " << v;
            const std::string range = std::string("from ") + r.lo + " to " + r.hi;
            EXPECT_NE(run.err.find(range), std::string::npos) << run.err;
        }
    }
    // In range, with the "--name=value" spelling: the command line is
    // accepted and the tool goes on to the input, which does not exist.
    for (const Range &r : ranges) {
        for (const char *v : {r.lo, r.hi}) {
            // Using a missing input avoids a trace for each end of each range, while status 1
            // still proves that parsing succeeded, since a refused value would give 2.
            const ToolRun run = runTool({dir.file("absent.png"), "-o", dir.file("o.svg"), "--mode",
                                         r.mode, std::string(r.option) + "=" + v});
            EXPECT_EQ(run.status, 1) << r.option << "=" << v << "\n" << run.err;
            EXPECT_NE(run.err.find("cannot read"), std::string::npos) << run.err;
        }
    }
}

// Help needs neither input nor output, and goes to standard output with nothing on standard error.
TEST(CliUsage, HelpDocumentsEveryOptionWithItsRange)
{
    const ToolRun r = runTool({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty()) << r.err;
    // Every entry is searched for on its own, so the help's layout and order may change freely.
    // The ranges repeat the limits of the range table above, written with a dash, and the two must
    // be changed together.
    const char *documented[] = {
        "-o, --output",       "--format svg|dxf|pdf", "--mode color|area|line",
        "--colors N",         "2-64",                 "--gray",
        "--no-stack",         "--contour",            "--enhance-edge N",
        "0.00-1.00 (default 0.45)", "--smooth-radius N", "1-30",
        "--combine-regions N", "5-300",               "--remove-small-regions N",
        "--skeleton",         "--threshold N",        "1-100",
        "--smooth-lines N",   "150-300",              "--reduce-noises N",
        "--centerlines",      "--help",               "Exit status",
        "--precision N",      "0-3",                  "--version",
        "--hairline",
    };
    for (const char *d : documented)
        EXPECT_NE(r.out.find(d), std::string::npos) << d;
}

}  // namespace

namespace {

TEST(CliUsage, VersionNamesTheProgramAndItsRelease)
{
    const ToolRun r = runTool({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty()) << r.err;
    // Compares the whole output, final newline included; the release comes from a macro, so a new
    // one needs no edit here.
    EXPECT_EQ(r.out, std::string("quillmark-trace (Quillmark Pro) ") + QM_PROJECT_VERSION + "\n");
}

// --enhance-edge 0.45 is the window's starting position, and so the
// default; another value reaches the engine.
TEST(CliUsage, EnhanceEdgeIsGivenAsTheWindowShowsIt)
{
    ScratchDir dir;
    const std::string in = dir.file("photo.jpg");
    ASSERT_TRUE(savePhoto(in, 96, 64, 3));
    std::string byDefault, given, strong;
    ASSERT_EQ(runTool({in, "-o", dir.file("default.svg")}).status, 0);
    // A missing leading zero is accepted, though a lone point is refused among the bad command
    // lines.
    ASSERT_EQ(runTool({in, "-o", dir.file("given.svg"), "--enhance-edge", ".45"}).status, 0);
    ASSERT_EQ(runTool({in, "-o", dir.file("strong.svg"), "--enhance-edge=1"}).status, 0);
    ASSERT_TRUE(readFile(dir.file("default.svg"), byDefault));
    ASSERT_TRUE(readFile(dir.file("given.svg"), given));
    ASSERT_TRUE(readFile(dir.file("strong.svg"), strong));
    // Byte for byte, although the two files have different names: the SVG must not depend on its
    // own name or on the moment of the run.
    EXPECT_EQ(given, byDefault);
    // Without this, an option that was parsed and then ignored would still pass the comparison
    // above.
    EXPECT_NE(strong, byDefault);
}

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// quillmark-trace on real files: unreadable inputs and unwritable outputs
// end with status 1 and one line naming the file, the other inputs are
// still traced, nothing is half-written, and traced files read back with
// real readers.
#include "cli_test_util.h"
#include "tests/support/damaged_images.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

using namespace clitest;

namespace {

size_t lineCount(const std::string &s)
{
    return size_t(std::count(s.begin(), s.end(), '\n'));
}

std::string prefixOf(const std::string &path, size_t n)
{
    std::string bytes;
    readFile(path, bytes);
    return bytes.substr(0, std::min(n, bytes.size()));
}

TEST(CliInputs, UnreadableInputsAreReportedByName)
{
    ScratchDir dir;
    ASSERT_TRUE(saveScene(Scene(), dir.file("good.png")));
    ASSERT_TRUE(saveScene(Scene(), dir.file("good.jpg")));
    std::string png, jpg;
    ASSERT_TRUE(readFile(dir.file("good.png"), png));
    ASSERT_TRUE(readFile(dir.file("good.jpg"), jpg));
    ASSERT_GT(jpg.size(), 400u);

    ASSERT_TRUE(writeFile(dir.file("zero.png"), ""));
    ASSERT_TRUE(writeFile(dir.file("text.png"), "this is not an image\n"));
    // A PNG signature followed by garbage.
    ASSERT_TRUE(writeFile(dir.file("corrupt.png"), png.substr(0, 8) + std::string(200, 'x')));
    ASSERT_TRUE(writeFile(dir.file("truncated.png"), png.substr(0, png.size() / 2)));
    ASSERT_TRUE(writeFile(dir.file("truncated.jpg"), jpg.substr(0, jpg.size() * 2 / 3)));
    ASSERT_EQ(mkdir(dir.file("folder.png").c_str(), 0755), 0);

    struct Case {
        const char *name;
        const char *says;
    };
    const Case cases[] = {
        {"missing.png", "No such file or directory"},
        {"zero.png", "empty"},
        {"text.png", "not a readable"},
        {"corrupt.png", "the PNG data is damaged"},
        {"truncated.png", "the PNG data is cut short"},
        {"truncated.jpg", "cut short"},
        {"folder.png", "folder"},
    };
    for (const Case &c : cases) {
        const std::string out = dir.file(std::string(c.name) + ".svg");
        const ToolRun r = runTool({dir.file(c.name), "-o", out});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(lineCount(r.err), 1u) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(dir.file(c.name)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fileExists(out)) << c.name;
    }
}

// Every format cut short or damaged: each refused with its own line naming
// the file and the reason, nothing written for it; the good originals,
// traced in the same run, come through.
TEST(CliInputs, CutAndDamagedImagesOfEveryFormatAreRefused)
{
    ScratchDir dir;
    std::vector<std::string> args;
    std::vector<std::string> goodOutputs;
    std::vector<qmtest::DamagedImage> damaged;
    for (const std::string format : {"png", "gif", "bmp", "xpm", "jpg"}) {
        const std::string good = dir.file("good-" + format + "." + format);
        ASSERT_TRUE(saveScene(Scene(), good)) << format;
        std::string bytes;
        ASSERT_TRUE(readFile(good, bytes));
        args.push_back(good);
        goodOutputs.push_back("good-" + format + ".svg");
        for (const qmtest::DamagedImage &d : qmtest::damagedCopies(format, bytes)) {
            ASSERT_TRUE(writeFile(dir.file(d.name + "." + format), d.bytes));
            args.push_back(dir.file(d.name + "." + format));
            damaged.push_back(d);
        }
    }
    ASSERT_EQ(damaged.size(), 24u);  // four cuts per format, four lies
    args.insert(args.end(), {"-o", dir.file("out")});
    const ToolRun r = runTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lineCount(r.err), damaged.size()) << r.err;

    std::istringstream lines(r.err);
    std::string line;
    size_t checked = 0;
    while (std::getline(lines, line)) {
        const std::string &d = damaged[std::min(checked, damaged.size() - 1)].name;
        const std::string format = d.substr(0, 3);
        const std::string path = dir.file(d + "." + format);
        EXPECT_EQ(line.rfind("quillmark-trace: cannot read '" + path + "': ", 0), 0u) << line;
        const std::string name = format == "jpg" ? "JPEG" : format == "png" ? "PNG"
                                 : format == "gif" ? "GIF" : format == "bmp" ? "BMP" : "XPM";
        EXPECT_NE(line.find("the " + name + " data is " +
                            damaged[std::min(checked, damaged.size() - 1)].reason),
                  std::string::npos)
            << line;
        ++checked;
    }
    std::sort(goodOutputs.begin(), goodOutputs.end());
    EXPECT_EQ(dir.entries("out"), goodOutputs);
}

TEST(CliInputs, OneBadInputDoesNotStopTheOthers)
{
    ScratchDir dir;
    ASSERT_TRUE(saveScene(Scene(), dir.file("first.png")));
    ASSERT_TRUE(writeFile(dir.file("broken.png"), "nope"));
    ASSERT_TRUE(saveScene(Scene(), dir.file("last.bmp")));
    const ToolRun r = runTool({dir.file("first.png"), dir.file("broken.png"), dir.file("absent.gif"),
                           dir.file("last.bmp"), "-o", dir.file("out"), "--format", "dxf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lineCount(r.err), 2u) << r.err;
    EXPECT_NE(r.err.find("broken.png"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("absent.gif"), std::string::npos) << r.err;
    EXPECT_EQ(dir.entries("out"), (std::vector<std::string>{"first.dxf", "last.dxf"}));
}

// Several inputs traced at once give the files one at a time gives, and
// their messages in input order.
TEST(CliInputs, ParallelJobsWriteWhatOneJobWrites)
{
    ScratchDir dir;
    std::vector<std::string> inputs;
    for (unsigned seed = 1; seed <= 4; seed++) {
        const std::string name = dir.file("photo" + std::to_string(seed) + ".jpg");
        ASSERT_TRUE(savePhoto(name, 160 + 16 * int(seed), 120, seed));
        inputs.push_back(name);
        if (seed == 2) {
            inputs.push_back(dir.file("missing" + std::to_string(seed) + ".png"));
            inputs.push_back(dir.file("missing" + std::to_string(seed + 1) + ".png"));
        }
    }
    std::string errs[2];
    for (int run = 0; run < 2; run++) {
        std::vector<std::string> args = inputs;
        const std::string out = dir.file(run == 0 ? "one" : "many");
        args.insert(args.end(), {"-o", out, "--format", "svg", run == 0 ? "-j1" : "-j4"});
        const ToolRun r = runTool(args);
        EXPECT_EQ(r.status, 1) << r.err;
        errs[run] = r.err;
    }
    EXPECT_EQ(errs[0], errs[1]);
    EXPECT_LT(errs[0].find("missing2.png"), errs[0].find("missing3.png")) << errs[0];
    const std::vector<std::string> names = dir.entries("one");
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(dir.entries("many"), names);
    for (const std::string &n : names) {
        std::string one, many;
        ASSERT_TRUE(readFile(dir.file("one/" + n), one));
        ASSERT_TRUE(readFile(dir.file("many/" + n), many));
        EXPECT_EQ(one, many) << n;
    }
}

TEST(CliOutputs, UnwritableOutputsAreReportedByName)
{
    ScratchDir dir;
    ASSERT_TRUE(saveScene(Scene(), dir.file("in.png")));
    ASSERT_TRUE(writeFile(dir.file("plain"), "x"));
    const std::string targets[] = {dir.file("no/such/folder/out.svg"), dir.file("plain/out.pdf")};
    for (const std::string &t : targets) {
        const ToolRun r = runTool({dir.file("in.png"), "-o", t});
        EXPECT_EQ(r.status, 1) << t;
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("cannot write '" + t + "'"), std::string::npos) << r.err;
    }
    // Several inputs into something that is not a folder.
    const ToolRun r = runTool({dir.file("in.png"), dir.file("in.png"), "-o", dir.file("plain")});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", "plain"}));
}

TEST(CliOutputs, AFailedRunLeavesTheOldOutputAlone)
{
    ScratchDir dir;
    const std::string out = dir.file("keep.svg");
    ASSERT_TRUE(writeFile(out, "precious"));
    ASSERT_TRUE(writeFile(dir.file("bad.png"), "not a png"));
    const ToolRun r = runTool({dir.file("bad.png"), "-o", out});
    EXPECT_EQ(r.status, 1);
    std::string kept;
    ASSERT_TRUE(readFile(out, kept));
    EXPECT_EQ(kept, "precious");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"bad.png", "keep.svg"}));
}

// Tracing the scene to every format: the written files must show the two
// blocks where they are, to real readers.
TEST(CliTrace, TracesToAllThreeFormatsReadableByRealReaders)
{
    ScratchDir dir;
    const Scene scene;
    ASSERT_TRUE(saveScene(scene, dir.file("scene.png")));
    for (const char *ext : {"svg", "dxf", "pdf"}) {
        const std::string out = dir.file(std::string("scene.") + ext);
        const ToolRun r = runTool({dir.file("scene.png"), "-o", out});
        ASSERT_EQ(r.status, 0) << ext << ": " << r.err;
        // Standard error is no terminal here: no progress, nothing at all.
        EXPECT_TRUE(r.err.empty()) << r.err;
        EXPECT_TRUE(fileExists(out)) << ext;
    }
    EXPECT_EQ(prefixOf(dir.file("scene.svg"), 5), "<?xml");
    EXPECT_EQ(prefixOf(dir.file("scene.pdf"), 5), "%PDF-");

    // SVG through rsvg: the blocks in their colours, the paper around them.
    const std::string png = dir.file("render.png");
    std::string log;
    ASSERT_EQ(runCommand(std::string(QM_RSVG_CONVERT) + " -w " + std::to_string(scene.width) +
                           " -h " + std::to_string(scene.height) + " -o " + shellQuote(png) +
                           " " + shellQuote(dir.file("scene.svg")) + " 2>&1",
                       &log),
              0)
        << log;
    Picture pic;
    ASSERT_TRUE(pic.load(png));
    auto near = [](const uint8_t *p, int r, int g, int b) {
        return std::abs(p[0] - r) <= 40 && std::abs(p[1] - g) <= 40 && std::abs(p[2] - b) <= 40;
    };
    const int ocx = (scene.ox0 + scene.ox1) / 2, ocy = (scene.oy0 + scene.oy1) / 2;
    const int bcx = (scene.bx0 + scene.bx1) / 2, bcy = (scene.by0 + scene.by1) / 2;
    EXPECT_TRUE(near(pic.at(ocx, ocy), 255, 128, 0));
    EXPECT_TRUE(near(pic.at(bcx, bcy), 0, 64, 192));
    EXPECT_TRUE(near(pic.at(2, 2), 255, 255, 255));
    EXPECT_TRUE(near(pic.at(48, 32), 255, 255, 255));

    // DXF through ezdxf: polylines on layers of at least two colours,
    // orange's nearest palette entry (30) among them.
    std::string dxf;
    ASSERT_EQ(runCommand(std::string(QM_SYSTEM_PYTHON) +
                           " -c 'import sys, ezdxf\n"
                           "d = ezdxf.readfile(sys.argv[1])\n"
                           "ps = [e for e in d.modelspace() if e.dxftype() == \"POLYLINE\"]\n"
                           "print(len(ps), len(d.audit().errors))\n"
                           "print(\" \".join(sorted(set(str(d.layers.get(p.dxf.layer).color) for p in ps))))' " +
                           shellQuote(dir.file("scene.dxf")) + " 2>&1",
                       &dxf),
              0)
        << dxf;
    int polylines = 0, errors = -1;
    ASSERT_EQ(sscanf(dxf.c_str(), "%d %d", &polylines, &errors), 2) << dxf;
    EXPECT_GE(polylines, 2);
    EXPECT_EQ(errors, 0);
    std::istringstream colours(dxf.substr(dxf.find('\n') + 1));
    std::set<std::string> found;
    for (std::string c; colours >> c;)
        found.insert(c);
    EXPECT_GE(found.size(), 2u) << dxf;
    EXPECT_EQ(found.count("30"), 1u) << dxf;

    std::string info;
    ASSERT_EQ(runCommand(std::string(QM_PDFINFO) + " " + shellQuote(dir.file("scene.pdf")), &info),
              0);
    EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
    EXPECT_NE(info.find("Page size:       96 x 64 pts"), std::string::npos) << info;
}

// A photograph in every mode and format: each file complete and accepted
// by its reader.
TEST(CliTrace, TracesAPhotoInEveryModeAndFormat)
{
    ScratchDir dir;
    ASSERT_TRUE(savePhoto(dir.file("photo.jpg"), 240, 160, 11));
    const std::vector<std::vector<std::string>> modes = {
        {"--mode", "color"}, {"--mode", "area"}, {"--mode", "color", "--gray", "--contour"},
        {"--mode", "line"}};
    for (size_t m = 0; m < modes.size(); ++m) {
        const std::string out = dir.file("m" + std::to_string(m));
        // One input into an existing folder.
        const std::vector<std::string> args = {dir.file("photo.jpg"), "-o", out};
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        for (const char *fmt : {"svg", "dxf", "pdf"}) {
            std::vector<std::string> a = args;
            a.insert(a.end(), modes[m].begin(), modes[m].end());
            a.insert(a.end(), {"--format", fmt});
            const ToolRun r = runTool(a);
            ASSERT_EQ(r.status, 0) << modes[m][1] << " " << fmt << ": " << r.err;
        }
        std::string log;
        EXPECT_EQ(runCommand(std::string(QM_RSVG_CONVERT) + " -o " + shellQuote(out + "/r.png") +
                               " " + shellQuote(out + "/photo.svg") + " 2>&1",
                           &log),
                  0)
            << log;
        EXPECT_EQ(runCommand(std::string(QM_PDFINFO) + " " + shellQuote(out + "/photo.pdf") +
                               " 2>&1",
                           &log),
                  0)
            << log;
        log.clear();
        EXPECT_EQ(runCommand(std::string(QM_SYSTEM_PYTHON) +
                               " -c 'import sys, ezdxf; d = ezdxf.readfile(sys.argv[1]); "
                               "print(len(d.audit().errors))' " +
                               shellQuote(out + "/photo.dxf") + " 2>&1",
                           &log),
                  0)
            << log;
        EXPECT_EQ(log, "0\n") << modes[m][1];
    }
}

TEST(CliTrace, ReadsEveryImageFormatOfTheApplication)
{
    ScratchDir dir;
    for (const char *ext : {"png", "jpg", "bmp", "gif", "xpm"}) {
        const std::string in = dir.file(std::string("scene.") + ext);
        ASSERT_TRUE(saveScene(Scene(), in)) << ext;
        const ToolRun r = runTool({in, "-o", dir.file(std::string(ext) + ".svg")});
        EXPECT_EQ(r.status, 0) << ext << ": " << r.err;
    }
}

TEST(CliTrace, FolderOutputNamesResultsAfterTheirInputs)
{
    ScratchDir dir;
    ASSERT_TRUE(saveScene(Scene(), dir.file("a.png")));
    ASSERT_TRUE(saveScene(Scene(), dir.file("b.photo.jpg")));
    // An existing folder given for a single input is a folder too.
    ASSERT_EQ(mkdir(dir.file("one").c_str(), 0755), 0);
    ToolRun r = runTool({dir.file("a.png"), "-o", dir.file("one")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.entries("one"), std::vector<std::string>{"a.svg"});

    r = runTool({dir.file("a.png"), dir.file("b.photo.jpg"), "-o", dir.file("many"), "--format",
                 "pdf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.entries("many"), (std::vector<std::string>{"a.pdf", "b.photo.pdf"}));
}

// --format wins over the extension; the extension decides otherwise.
TEST(CliTrace, FormatComesFromTheOptionOrTheExtension)
{
    ScratchDir dir;
    ASSERT_TRUE(saveScene(Scene(), dir.file("in.png")));
    ASSERT_EQ(runTool({dir.file("in.png"), "-o", dir.file("a.DXF")}).status, 0);
    ASSERT_EQ(runTool({dir.file("in.png"), "-o", dir.file("b.svg"), "--format", "pdf"}).status, 0);
    EXPECT_EQ(prefixOf(dir.file("a.DXF"), 5), "999\r\n");
    EXPECT_EQ(prefixOf(dir.file("b.svg"), 5), "%PDF-");
}

// Line Mode on a bar: the outlines are filled black shapes; --centerlines
// writes the centre line instead, as an open black stroke.
TEST(CliTrace, CenterlinesGiveTheOpenCentreLine)
{
    ScratchDir dir;
    ASSERT_TRUE(saveBar(dir.file("bar.png")));
    ToolRun r = runTool({dir.file("bar.png"), "-o", dir.file("outline.svg"), "--mode", "line",
                     "--skeleton"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = runTool({dir.file("bar.png"), "-o", dir.file("centre.svg"), "--mode", "line",
                 "--skeleton", "--centerlines"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::string outline, centre;
    ASSERT_TRUE(readFile(dir.file("outline.svg"), outline));
    ASSERT_TRUE(readFile(dir.file("centre.svg"), centre));
    EXPECT_NE(outline.find("<path fill=\"#000000\" stroke=\"none\""), std::string::npos);
    EXPECT_NE(centre.find("<path stroke=\"#000000\" fill=\"none\""), std::string::npos);
    EXPECT_EQ(centre.find("\r\nZ\r\n"), std::string::npos) << "the centre line is closed";
    EXPECT_NE(centre, outline);
    // The centre line runs along the bar's middle row (y 18..23, so 20.5).
    const size_t m = centre.find("\r\nM");
    ASSERT_NE(m, std::string::npos);
    long x = 0, y = 0;
    ASSERT_EQ(sscanf(centre.c_str() + m + 2, "M%ld %ld", &x, &y), 2);
    EXPECT_NEAR(double(y), 20.5, 1.0);
}

// Runs the tool with a terminal for its standard error (script(1)); false
// when there is no script(1). seen receives what the terminal got.
bool runOnATerminal(const std::vector<std::string> &args, std::string &seen, int &status)
{
    const std::string script = QM_SCRIPT;
    if (script.empty())
        return false;
    std::string cmd = "env -u DISPLAY " + shellQuote(QM_CLI_BINARY);
    for (const std::string &a : args)
        cmd += " " + shellQuote(a);
    status = runCommand(shellQuote(script) + " -qec " + shellQuote(cmd) + " /dev/null", &seen);
    return true;
}

// Several inputs at once: the terminal counts the files done, up to all of
// them, and the line is gone at the end; one at a time: each input's steps
// under its place among them. Redirected, standard error gets none of it.
TEST(CliTrace, SeveralInputsShowFilesDoneOnATerminal)
{
    ScratchDir dir;
    std::vector<std::string> inputs;
    for (const char *name : {"a.png", "b.png", "c.png"}) {
        inputs.push_back(dir.file(name));
        ASSERT_TRUE(saveScene(Scene(), inputs.back()));
    }
    std::vector<std::string> args = inputs;
    args.insert(args.end(), {"-o", dir.file("out/"), "-j", "2"});
    std::string seen;
    int status = -1;
    if (!runOnATerminal(args, seen, status))
        GTEST_SKIP() << "no script(1) to give the tool a terminal";
    ASSERT_EQ(status, 0) << seen;
    // The counts shown: from none done to all, never back (two inputs
    // done within one look show as one step).
    std::vector<int> counts;
    const std::string prefix = "quillmark-trace: ";
    for (size_t at = seen.find(prefix); at != std::string::npos; at = seen.find(prefix, at + 1)) {
        int done = -1, of = -1;
        if (sscanf(seen.c_str() + at + prefix.size(), "%d of %d files done", &done, &of) == 2) {
            EXPECT_EQ(of, 3);
            counts.push_back(done);
        }
    }
    ASSERT_GE(counts.size(), 2u) << seen;
    EXPECT_EQ(counts.front(), 0) << seen;
    EXPECT_EQ(counts.back(), 3) << seen;
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << seen;
    EXPECT_EQ(seen.compare(seen.size() - 4, 4, "\r\033[K"), 0) << "the line stays: " << seen;
    for (const char *name : {"a.svg", "b.svg", "c.svg"})
        EXPECT_TRUE(fileExists(dir.file(std::string("out/") + name))) << name;

    args = inputs;
    args.insert(args.end(), {"-o", dir.file("one/"), "-j", "1"});
    ASSERT_TRUE(runOnATerminal(args, seen, status));
    ASSERT_EQ(status, 0) << seen;
    EXPECT_NE(seen.find("(3 of 3) " + inputs[2] + ": Image vectorization completed."),
              std::string::npos)
        << seen;

    args = inputs;
    args.insert(args.end(), {"-o", dir.file("quiet/"), "-j", "2"});
    const ToolRun redirected = runTool(args);
    EXPECT_EQ(redirected.status, 0);
    EXPECT_TRUE(redirected.err.empty()) << redirected.err;
}

TEST(CliTrace, ProgressGoesToATerminal)
{
    const std::string script = QM_SCRIPT;
    if (script.empty())
        GTEST_SKIP() << "no script(1) to give the tool a terminal";
    ScratchDir dir;
    ASSERT_TRUE(saveScene(Scene(), dir.file("in.png")));
    const std::string cmd = "env -u DISPLAY " + shellQuote(QM_CLI_BINARY) + " " +
                            shellQuote(dir.file("in.png")) + " -o " + shellQuote(dir.file("o.svg"));
    std::string seen;
    ASSERT_EQ(runCommand(shellQuote(script) + " -qec " + shellQuote(cmd) + " /dev/null", &seen), 0)
        << seen;
    EXPECT_NE(seen.find("Image vectorization completed."), std::string::npos) << seen;
    EXPECT_NE(seen.find("Tracing layers ["), std::string::npos) << seen;
    EXPECT_TRUE(fileExists(dir.file("o.svg")));
    // The line is written again only when what it shows changes.
    std::vector<std::string> frames;
    for (size_t at = seen.find("\r\033[K"); at != std::string::npos;) {
        const size_t next = seen.find("\r\033[K", at + 1);
        frames.push_back(seen.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    ASSERT_GT(frames.size(), 3u) << seen;
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_NE(frames[i], frames[i - 1]) << "written twice: " << frames[i];
}

}  // namespace

// An input of half a megabyte or more makes the tool start itself again
// with the allocator's huge pages: the restarted run reads the same
// relative paths and options and writes the same files and lines as a run
// that was told to stay as it is.
TEST(CliTrace, TheRestartForALargeInputChangesNoFileNorLine)
{
    ScratchDir dir;
    Scene large;
    large.width = 430;  // a BMP of 430 x 420 pixels is over half a megabyte
    large.height = 420;
    ASSERT_TRUE(saveScene(large, dir.file("large.bmp")));
    ASSERT_TRUE(saveScene(Scene(), dir.file("small.png")));
    std::string outs[2], errs[2];
    const char *const environments[] = {"env -u GLIBC_TUNABLES", "env GLIBC_TUNABLES=glibc.malloc.hugetlb=0:glibc.malloc.top_pad=0"};
    for (int run = 0; run < 2; run++) {
        const std::string folder = run == 0 ? "restarted" : "stayed";
        const std::string cmd = "cd " + shellQuote(dir.path()) + " && " + environments[run] + " " +
                                shellQuote(QM_CLI_BINARY) + " large.bmp small.png -o " + folder +
                                " --colors 5 --format svg --stats -j1 2>" + folder + ".err </dev/null";
        ASSERT_EQ(runCommand(cmd, &outs[run]), 0) << cmd;
        ASSERT_TRUE(readFile(dir.file(folder + ".err"), errs[run]));
    }
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_EQ(errs[0], errs[1]);
    for (const char *name : {"large.svg", "small.svg"}) {
        std::string restarted, stayed;
        ASSERT_TRUE(readFile(dir.file(std::string("restarted/") + name), restarted)) << name;
        ASSERT_TRUE(readFile(dir.file(std::string("stayed/") + name), stayed)) << name;
        EXPECT_FALSE(restarted.empty());
        EXPECT_EQ(restarted, stayed) << name;
    }
}

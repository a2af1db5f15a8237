// SPDX-License-Identifier: GPL-3.0-or-later
// Opening images in the window: loads run off the GUI thread and a newer
// open wins; files that cannot be opened (missing, empty, not an image, cut
// short or damaged in any format) leave the window as it was and say which
// file and why; dropped files and the program's file arguments.
#include "tests/app/gui_helpers.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <wx/activityindicator.h>
#include <wx/filename.h>
#include <wx/palette.h>
#include <wx/quantize.h>

#include "app/ImageLoader.h"
#include "app/MyApp.h"
#include "tests/support/damaged_images.h"

namespace {

const wxString kIndent(' ', 11);

std::string bytesOf(const wxString &path)
{
    std::ifstream in(path.ToStdString(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeBytes(const wxString &path, const std::string &bytes)
{
    std::ofstream out(path.ToStdString(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

wxString folderOfTests()
{
    return wxFileName(writeTestPng("folder-probe.png", 4, 4, 1)).GetPath();
}

// The test picture saved in format ("png", "gif", "bmp", "xpm", "jpg").
wxString saveGood(const std::string &format, int width, int height)
{
    const wxString png = writeTestPng("good-" + format + ".png", width, height, 17);
    if (format == "png")
        return png;
    wxImage image(png);
    const wxString path = folderOfTests() + "/good-" + format + "." + format;
    if (format == "gif") {
        // GIF needs a palette.
        wxImage indexed;
        wxPalette *palette = nullptr;
        wxQuantize::Quantize(image, indexed, &palette, 256, nullptr,
                             wxQUANTIZE_FILL_DESTINATION_IMAGE);
        indexed.SetPalette(*palette);
        delete palette;
        indexed.SaveFile(path, wxBITMAP_TYPE_GIF);
        return path;
    }
    const wxBitmapType type = format == "bmp" ? wxBITMAP_TYPE_BMP
                              : format == "xpm" ? wxBITMAP_TYPE_XPM
                                                : wxBITMAP_TYPE_JPEG;
    image.SaveFile(path, type);
    return path;
}

const char *formatName(const std::string &format)
{
    return format == "png"   ? "PNG"
           : format == "gif" ? "GIF"
           : format == "bmp" ? "BMP"
           : format == "xpm" ? "XPM"
                             : "JPEG";
}

// Holds the loader's worker at one file until the test lets it go; the
// guard lets it go whatever happens, so the window's teardown cannot hang.
std::string g_holdPath;
std::atomic<bool> g_held{false};
std::atomic<bool> g_released{false};

void holdAtOneFile(const std::string &path)
{
    if (path != g_holdPath)
        return;
    g_held = true;
    while (!g_released)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct LoadHold {
    explicit LoadHold(const wxString &path)
    {
        g_holdPath = std::string(path.fn_str());
        g_held = false;
        g_released = false;
        ImageLoader::setLoadHook(holdAtOneFile);
    }
    ~LoadHold()
    {
        g_released = true;
        ImageLoader::setLoadHook(nullptr);
    }
};

class OpenTest : public FrameTest {
protected:
    // Opens a good image and waits for its run to end, so the window is
    // settled: image shown, page PreProcess selected, busy sign hidden.
    void openSettled(const wxString &good)
    {
        ASSERT_TRUE(openAndWait(frame, good));
        ASSERT_TRUE(pumpUntil(
            [&] { return frame->status() == kIndent + "Image vectorization completed."; }, 120));
        frame->m_notebookView->SetSelection(1);
        pumpFor(30);
    }

    // Opens path, which must be refused: the window is as it was, nothing
    // reached the engine, and the status line names the file and says why.
    void expectRefused(const wxString &path, const wxString &reason)
    {
        SCOPED_TRACE(path.ToStdString());
        const wxString before = frame->m_filePath;
        const wxSize size = frame->m_bmpSource.GetSize();
        const double ratio = frame->m_zoomInfo.ratio;
        engineCalls().clear();
        frame->openFile(path);
        EXPECT_EQ(frame->status(), "Loading " + wxFileName(path).GetFullName() + "...");
        EXPECT_TRUE(frame->busySign()->IsShown());
        ASSERT_TRUE(pumpUntil([&] { return !frame->isLoading(); }, 60));
        EXPECT_EQ(frame->m_filePath, before);
        EXPECT_EQ(frame->m_bmpSource.GetSize(), size);
        EXPECT_EQ(frame->m_viewOriginal->getBitmap(), &frame->m_bmpSource);
        EXPECT_EQ(frame->viewPage(), 1);
        EXPECT_EQ(frame->m_zoomInfo.ratio, ratio);
        EXPECT_TRUE(engineCalls().empty());
        EXPECT_TRUE(frame->status().StartsWith("Cannot open " + path + ": ")) << frame->status();
        EXPECT_NE(frame->status().Find(reason), wxNOT_FOUND) << frame->status();
        EXPECT_FALSE(frame->busySign()->IsShown());
    }
};

}  // namespace

TEST_F(OpenTest, FilesThatCannotBeOpenedLeaveTheWindowAsItWas)
{
    const wxString good = writeTestPng("good.png", 40, 30, 3);
    openSettled(good);

    const wxString folder = wxFileName(good).GetPath();
    writeBytes(folder + "/empty.png", "");
    writeBytes(folder + "/text.png", "this is text, not pixels");
    const std::string png = bytesOf(good);
    writeBytes(folder + "/short.png", png.substr(0, png.size() / 2));
    const std::string gif = bytesOf(saveGood("gif", 40, 30));
    writeBytes(folder + "/short.gif", gif.substr(0, gif.size() - 1));

    const struct {
        wxString path;
        const char *reason;
    } cases[] = {
        {folder + "/empty.png", "the file is empty"},
        {folder + "/text.png", "not a readable PNG, JPEG, BMP, GIF or XPM image"},
        {folder + "/missing.png", "No such file or directory"},
        {folder, "is a folder"},
        {folder + "/short.png", "the PNG data is cut short"},
        {folder + "/short.gif", "the GIF data is cut short"},
    };
    for (const auto &c : cases)
        expectRefused(c.path, c.reason);
}

// Every format, cut at several points and with lying headers: each copy is
// refused by name and reason, while the whole file opens.
TEST_F(OpenTest, CutAndDamagedImagesOfEveryFormatAreRefused)
{
    for (const std::string format : {"png", "gif", "bmp", "xpm", "jpg"}) {
        SCOPED_TRACE(format);
        const wxString good = saveGood(format, 48, 36);
        engineCalls().clear();
        openSettled(good);
        EXPECT_EQ(callsNamed("TIE_setOriginalImage"), std::vector<double>{48.0 * 36.0});
        const std::vector<qmtest::DamagedImage> copies =
            qmtest::damagedCopies(format, bytesOf(good));
        ASSERT_GE(copies.size(), 4u);
        for (const qmtest::DamagedImage &d : copies) {
            const wxString path = wxFileName(good).GetPath() + "/" + d.name + "." + format;
            writeBytes(path, d.bytes);
            expectRefused(path, wxString("the ") + formatName(format) + " data is " + d.reason);
        }
    }
}

TEST_F(OpenTest, LoadingRunsOffTheGuiThreadAndASecondOpenWins)
{
    const wxString first = writeTestPng("first.png", 64, 32, 4);
    const wxString second = writeTestPng("second.png", 30, 50, 5);
    LoadHold hold(first);
    engineCalls().clear();
    frame->openFile(first);
    ASSERT_TRUE(pumpUntil([&] { return g_held.load(); }, 60));

    // The first file is held in the middle of its load: the window still
    // answers, and says what it is doing.
    pumpFor(40);
    EXPECT_EQ(frame->status(), "Loading first.png...");
    EXPECT_TRUE(frame->busySign()->IsShown());
    EXPECT_TRUE(frame->isLoading());
    moveSlider(frame->m_sliderColorNumber, 12);
    EXPECT_EQ(frame->m_staticTextColorNumber->GetLabel(), "12");
    EXPECT_EQ(callsNamed("TIE_setMultiScanNrColors"), std::vector<double>{12});

    frame->openFile(second);
    EXPECT_EQ(frame->status(), "Loading second.png...");
    g_released = true;
    ASSERT_TRUE(pumpUntil([&] { return !frame->isLoading(); }, 60));
    pumpFor(60);  // the first file's load ends meanwhile; its result goes
    EXPECT_EQ(frame->m_filePath, second);
    EXPECT_EQ(frame->m_bmpSource.GetSize(), wxSize(30, 50));
    EXPECT_EQ(frame->m_viewOriginal->getBitmap(), &frame->m_bmpSource);
    EXPECT_EQ(callsNamed("TIE_setOriginalImage"), std::vector<double>{30.0 * 50.0});
}

TEST_F(OpenTest, DroppedFilesOpenTheFirstThatLoads)
{
    const wxString first = writeTestPng("drop-a.png", 30, 20, 11);
    const wxString second = writeTestPng("drop-b.png", 50, 10, 12);
    const wxString folder = wxFileName(first).GetPath();
    DnDFile target(frame);
    wxArrayString names;
    names.Add(folder + "/absent.png");
    names.Add(first);
    names.Add(second);
    engineCalls().clear();
    EXPECT_TRUE(target.OnDropFiles(0, 0, names));
    ASSERT_TRUE(pumpUntil([&] { return !frame->isLoading(); }, 60));
    EXPECT_EQ(frame->m_filePath, first);
    EXPECT_EQ(callsNamed("TIE_setOriginalImage").size(), 1u);
    ASSERT_TRUE(pumpUntil(
        [&] { return frame->status() == kIndent + "Image vectorization completed."; }, 120));

    // Nothing that loads: still accepted, nothing changes, the status says why.
    wxArrayString none;
    none.Add(folder + "/absent.png");
    none.Add(folder + "/absent.gif");
    EXPECT_TRUE(target.OnDropFiles(0, 0, none));
    ASSERT_TRUE(pumpUntil([&] { return !frame->isLoading(); }, 60));
    EXPECT_EQ(frame->m_filePath, first);
    EXPECT_EQ(callsNamed("TIE_setOriginalImage").size(), 1u);
    EXPECT_NE(frame->status().Find("None of the 2 dropped files opens"), wxNOT_FOUND)
        << frame->status();
    EXPECT_NE(frame->status().Find(folder + "/absent.png: No such file"), wxNOT_FOUND)
        << frame->status();
}

TEST_F(OpenTest, SeveralFileArgumentsOpenTheFirstAndNameTheOthers)
{
    const wxString first = writeTestPng("arg-a.png", 36, 24, 13);
    const wxString folder = wxFileName(first).GetPath();
    wxArrayString args;
    args.Add(first);
    args.Add(writeTestPng("arg-b.png", 20, 20, 14));
    args.Add(folder + "/arg-c.gif");
    frame->openArguments(args);
    ASSERT_TRUE(pumpUntil([&] { return !frame->isLoading(); }, 60));
    EXPECT_EQ(frame->m_filePath, first);
    // The note stays while the engine reports its progress.
    ASSERT_TRUE(pumpUntil(
        [&] { return frame->status().StartsWith(kIndent + "Image vectorization completed."); },
        120))
        << frame->status();
    EXPECT_NE(frame->status().Find("not opened: arg-b.png, arg-c.gif"), wxNOT_FOUND)
        << frame->status();

    // The next open has no such note.
    ASSERT_TRUE(openAndWait(frame, args[1]));
    EXPECT_EQ(frame->status().Find("not opened"), wxNOT_FOUND) << frame->status();
}

// "--help" and "--version" are answered without a window, before the
// toolkit starts; after "--" they are file names, as is anything else.
TEST(FileArguments, HelpAndVersionAreAnsweredWithoutAWindow)
{
    struct Case {
        std::vector<const char *> args;
        int status;
        const char *says;
    };
    const Case cases[] = {
        {{"quillmark", "--help"}, 0, "Usage: quillmark [FILE...]\n"},
        {{"quillmark", "cat.png", "-h"}, 0, "Usage: quillmark [FILE...]\n"},
        {{"quillmark", "--version"}, 0, "quillmark (Quillmark Pro) "},
        {{"quillmark", "--", "--help"}, -1, ""},
        {{"quillmark", "cat.png"}, -1, ""},
        {{"quillmark"}, -1, ""},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv;
        for (const char *a : c.args)
            argv.push_back(const_cast<char *>(a));
        char *text = nullptr;
        size_t size = 0;
        FILE *out = open_memstream(&text, &size);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(answerWithoutWindow(int(argv.size()), argv.data(), out), c.status) << c.args.back();
        fclose(out);
        const std::string said(text, size);
        free(text);
        EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
        if (c.status < 0) {
            EXPECT_TRUE(said.empty()) << said;
        }
    }

    const char *given[] = {"quillmark", "--", "--help", "--"};
    wxCmdLineArgsArray argv;
    argv.Init(4, const_cast<char **>(given));
    const wxArrayString files = fileArguments(4, argv);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], wxFileName::GetCwd() + "/--help");
    EXPECT_EQ(files[1], wxFileName::GetCwd() + "/--");
}

TEST(FileArguments, EveryArgumentIsAFileMadeAbsolute)
{
    const char *given[] = {"quillmark", "cat.png", "/pics/dog.jpg", "sub/bird.gif"};
    wxCmdLineArgsArray argv;
    argv.Init(4, const_cast<char **>(given));
    const wxArrayString files = fileArguments(4, argv);
    const wxString here = wxFileName::GetCwd();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], here + "/cat.png");
    EXPECT_EQ(files[1], "/pics/dog.jpg");
    EXPECT_EQ(files[2], here + "/sub/bird.gif");
    EXPECT_TRUE(fileArguments(1, argv).empty());
}

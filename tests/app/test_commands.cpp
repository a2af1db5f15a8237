// SPDX-License-Identifier: GPL-3.0-or-later
// Menu commands and the window's helpers: export through the save dialog
// with its confirmation or reason for failing, Output only with a result,
// the user guide, the export name proposal and the screen scaling.
#include "tests/app/gui_helpers.h"

#include <cstring>
#include "engine/trace.h"
#include "export/AtomicFile.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>

#include <wx/filedlg.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>
#include <wx/arrstr.h>
#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/html/htmlwin.h>

#include "app/FrameHelpers.h"
#include "app/HelpWindow.h"

namespace {

class CommandTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        g_dialog = DialogAnswer();
        setFileDialogRunner(answerDialog);
    }
    void TearDown() override
    {
        setFileDialogRunner(nullptr);
        FrameTest::TearDown();
    }
};

std::string readFile(const wxString &path)
{
    std::ifstream in(path.ToStdString(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<TraceResult> oneSquare()
{
    TraceResult layer;
    layer.color = {10, 120, 200, 255};
    TracePath path;
    path.index = 1;
    TraceCurve move;
    move.index = 1;
    move.type = CURVE_MOVETO;
    move.p1 = {4, 4};
    path.curves.push_back(move);
    const TracePoint corners[] = {{36, 4}, {36, 26}, {4, 26}, {4, 4}};
    for (int i = 0; i < 4; ++i) {
        TraceCurve line;
        line.index = i + 2;
        line.type = CURVE_CORNER;
        line.p1 = line.p2 = corners[i];
        path.curves.push_back(line);
    }
    layer.paths.push_back(path);
    return {layer};
}

// Hands the window a preview and result as the engine's run for the opened
// image would, once that run has begun reporting: a result is the run's
// whose reports came last.
void deliverOnceTheRunStarts(TestFrame *frame, int width, int height,
                             const std::vector<TraceResult> &result)
{
    ASSERT_TRUE(pumpUntil([&] { return frame->status().StartsWith(wxString(' ', 11)); }, 60))
        << frame->status();
    updatePreview(std::vector<unsigned char>(size_t(width) * height * 4, 255).data(), width,
                  height, true);
    updateVectorization(result);
}

}  // namespace

struct ExportCase {
    const char *name;
    int id;
    const char *extension;
    const char *message;
    int filter;         // the format shown first among the three
    const char *magic;  // how the written file begins
};

// Failure messages name the case.
inline void PrintTo(const ExportCase &c, std::ostream *out)
{
    *out << c.name;
}

class ExportTest : public CommandTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(ExportTest, SaveDialogProposesNameAndAsksBeforeOverwriting)
{
    const ExportCase &c = GetParam();
    // An image in a folder whose name has a dot; only the file's own
    // extension goes.
    const wxString dotted = wxFileName::GetTempDir() + wxString::Format("/qm-app-tests-%d/v1.2",
                                                                         getpid());
    wxFileName::Mkdir(dotted, 0700, wxPATH_MKDIR_FULL);
    const wxString image = writeTestPng("v1.2/cat.large.png", 40, 30, 5);
    ASSERT_TRUE(openAndWait(frame, image));
    deliverOnceTheRunStarts(frame, 40, 30, oneSquare());
    ASSERT_TRUE(pumpUntil([&] { return !frame->m_viewResult->getResult().empty(); }, 60));

    const wxString target = dotted + "/out" + c.extension;
    if (wxFileName::FileExists(target))
        wxRemoveFile(target);
    g_dialog.answer = target;
    sendMenuCommand(c.id);
    ASSERT_EQ(g_dialog.shown, 1);
    const FileDialogRequest &asked = g_dialog.request;
    EXPECT_EQ(asked.message, c.message);
    EXPECT_EQ(asked.name, wxString("cat.large") + c.extension);
    EXPECT_EQ(asked.folder, dotted + "/");
    // The three formats in one dialog, the command's shown first.
    EXPECT_EQ(asked.wildcard,
              "SVG file (*.svg)|*.svg|PDF file (*.pdf)|*.pdf|DXF file (*.dxf)|*.dxf");
    EXPECT_EQ(asked.filterIndex, c.filter);
    EXPECT_TRUE(asked.style & wxFD_SAVE);
    EXPECT_TRUE(asked.style & wxFD_OVERWRITE_PROMPT);

    ASSERT_TRUE(wxFileName::FileExists(target));
    EXPECT_EQ(readFile(target).rfind(c.magic, 0), 0u) << readFile(target).substr(0, 40);
    EXPECT_EQ(frame->status(), "Saved " + target);

    // Cancel writes nothing.
    if (wxFileName::FileExists(target))
        wxRemoveFile(target);
    g_dialog.answer.clear();
    sendMenuCommand(c.id);
    EXPECT_EQ(g_dialog.shown, 2);
    EXPECT_FALSE(wxFileName::FileExists(target));
}

INSTANTIATE_TEST_SUITE_P(
    ThreeFormats, ExportTest,
    ::testing::Values(ExportCase{"Svg", ID_OUTPUT_SVG, ".svg", "Output file to svg", 0, "<?xml"},
                      ExportCase{"Pdf", ID_OUTPUT_PDF, ".pdf", "Output file to pdf", 1, "%PDF"},
                      ExportCase{"Dxf", ID_OUTPUT_DXF, ".dxf", "Output file to dxf", 2, "999"}),
    [](const ::testing::TestParamInfo<ExportCase> &info) { return info.param.name; });

// Save As after a DXF export offers all three formats, DXF shown first;
// whatever format is left chosen and whatever name is typed, the file holds
// the format its name says: a name ending in .svg, .pdf or .dxf (in any
// case) is written in that format, any other name in the chosen format with
// its extension added.
TEST_F(CommandTest, SaveAsWritesTheFormatTheNameSays)
{
    const wxString image = writeTestPng("save-as-page.png", 40, 30, 7);
    ASSERT_TRUE(openAndWait(frame, image));
    ASSERT_TRUE(pumpUntil([&] { return !frame->m_viewResult->getResult().empty(); }, 120));
    const wxString folder = wxFileName(image).GetPath() + "/" + wxFileName(image).GetName();
    wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
    g_dialog.answer = folder + "/first.dxf";
    sendMenuCommand(ID_OUTPUT_DXF);
    ASSERT_TRUE(wxFileName::FileExists(folder + "/first.dxf"));

    struct Format {
        const char *extension;
        const char *magic;
    };
    const Format formats[] = {{"svg", "<?xml"}, {"pdf", "%PDF"}, {"dxf", "999"}};
    const char *const typed[] = {"x.svg", "x.pdf", "x.dxf", "x.SVG", "x.Pdf", "x", "x.png",
                                 "x.large"};
    int shown = g_dialog.shown;
    for (int filter = 0; filter < 3; ++filter) {
        for (const char *name : typed) {
            SCOPED_TRACE(std::string(formats[filter].extension) + " chosen, typed " + name);
            const wxString dir =
                folder + wxString::Format("/case-%d-%s", filter, name);
            wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL);
            g_dialog.answer = dir + "/" + name;
            g_dialog.filter = filter;
            sendMenuCommand(wxID_SAVEAS);
            ASSERT_EQ(g_dialog.shown, ++shown);
            EXPECT_EQ(g_dialog.request.wildcard,
                      "SVG file (*.svg)|*.svg|PDF file (*.pdf)|*.pdf|DXF file (*.dxf)|*.dxf");

            // The format the name names, else the one chosen.
            const Format *expected = &formats[filter];
            wxString path = dir + "/" + name;
            const wxString extension = wxFileName(path).GetExt().Lower();
            bool named = false;
            for (const Format &f : formats)
                if (extension == f.extension) {
                    expected = &f;
                    named = true;
                }
            if (!named)
                path += wxString(".") + formats[filter].extension;
            ASSERT_TRUE(wxFileName::FileExists(path)) << path;
            EXPECT_EQ(readFile(path).rfind(expected->magic, 0), 0u)
                << readFile(path).substr(0, 20);
            EXPECT_EQ(frame->status(), "Saved " + path);
            wxArrayString files;
            wxDir::GetAllFiles(dir, &files);
            EXPECT_EQ(files.size(), 1u) << "more files than the one saved";
        }
    }
}

// Save writes again the very file the user chose for the image shown, not
// one named after the image.
TEST_F(CommandTest, SaveRepeatsThePathTheUserChose)
{
    const wxString image = writeTestPng("save-path-page.png", 40, 30, 8);
    ASSERT_TRUE(openAndWait(frame, image));
    ASSERT_TRUE(pumpUntil([&] { return !frame->m_viewResult->getResult().empty(); }, 120));
    const wxString folder = wxFileName(image).GetPath() + "/" + wxFileName(image).GetName();
    wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
    const wxString chosen = folder + "/page_win.svg";
    g_dialog.answer = chosen;
    sendMenuCommand(wxID_SAVEAS);
    ASSERT_TRUE(wxFileName::FileExists(chosen));
    wxRemoveFile(chosen);

    sendMenuCommand(wxID_SAVE);
    EXPECT_EQ(g_dialog.shown, 1) << "Save asked again";
    EXPECT_TRUE(wxFileName::FileExists(chosen));
    EXPECT_FALSE(wxFileName::FileExists(folder + "/save-path-page.svg"));
    EXPECT_FALSE(wxFileName::FileExists(wxFileName(image).GetPath() + "/save-path-page.svg"));
    EXPECT_EQ(frame->status(), "Saved " + chosen);
}

// A name without the format's extension that names an existing file with
// it is asked about again, not replaced.
TEST_F(CommandTest, AnAddedExtensionDoesNotReplaceAFileUnasked)
{
    const wxString image = writeTestPng("save-added-page.png", 40, 30, 9);
    ASSERT_TRUE(openAndWait(frame, image));
    ASSERT_TRUE(pumpUntil([&] { return !frame->m_viewResult->getResult().empty(); }, 120));
    const wxString folder = wxFileName(image).GetPath() + "/" + wxFileName(image).GetName();
    wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
    {
        wxFile keep(folder + "/kept.svg", wxFile::write);
        keep.Write("keep");
    }
    g_dialog.answer = folder + "/kept";
    g_dialog.filter = 0;
    sendMenuCommand(wxID_SAVEAS);
    // Shown again with the full name; chosen again there, it is replaced.
    EXPECT_EQ(g_dialog.shown, 2);
    EXPECT_EQ(g_dialog.request.name, "kept.svg");
    EXPECT_EQ(readFile(folder + "/kept.svg").rfind("<?xml", 0), 0u);
}

namespace {

// Holds the engine's worker at every stage until its run is cancelled, so
// only the results a test delivers itself reach the window.
void holdEveryStage(TraceImageEngine *engine, int, TraceType)
{
    while (!engine->isCancelRequested())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool outputMenuEnabled(TestFrame *frame)
{
    return frame->GetMenuBar()->IsEnabled(ID_OUTPUT_SVG) &&
           frame->GetMenuBar()->IsEnabled(ID_OUTPUT_PDF) &&
           frame->GetMenuBar()->IsEnabled(ID_OUTPUT_DXF);
}

}  // namespace

// Output is offered only while there is a result to write.
TEST_F(CommandTest, OutputWaitsForAResult)
{
    frame->engine()->setStageHook(holdEveryStage);
    EXPECT_FALSE(frame->m_buttonOutput->IsEnabled());
    EXPECT_FALSE(frame->GetMenuBar()->IsEnabled(ID_OUTPUT_SVG));
    EXPECT_FALSE(frame->GetMenuBar()->IsEnabled(ID_OUTPUT_PDF));
    EXPECT_FALSE(frame->GetMenuBar()->IsEnabled(ID_OUTPUT_DXF));
    // A command that arrives anyway says why, and shows no dialog.
    sendMenuCommand(ID_OUTPUT_PDF);
    EXPECT_EQ(g_dialog.shown, 0);
    EXPECT_TRUE(frame->status().StartsWith("Nothing to save yet")) << frame->status();

    // An opened image alone is not enough; its result is.
    ASSERT_TRUE(openAndWait(frame, writeTestPng("output.png", 40, 30, 6)));
    EXPECT_FALSE(frame->m_buttonOutput->IsEnabled());
    deliverOnceTheRunStarts(frame, 40, 30, oneSquare());
    ASSERT_TRUE(pumpUntil([&] { return frame->m_buttonOutput->IsEnabled(); }, 60));
    EXPECT_TRUE(outputMenuEnabled(frame));

    // The next image takes the result away again.
    ASSERT_TRUE(openAndWait(frame, writeTestPng("output2.png", 20, 20, 7)));
    EXPECT_FALSE(frame->m_buttonOutput->IsEnabled());
    EXPECT_FALSE(frame->GetMenuBar()->IsEnabled(ID_OUTPUT_SVG));
}

namespace {

int g_failWith = 0;
int failingCreate(const char *, int, unsigned)
{
    errno = g_failWith;
    return -1;
}
int failingSync(int)
{
    errno = g_failWith;
    return -1;
}

}  // namespace

// A save that fails names the file and the reason, and leaves the file that
// was there untouched.
TEST_F(CommandTest, AFailedSaveSaysWhyAndKeepsTheOldFile)
{
    ASSERT_TRUE(openAndWait(frame, writeTestPng("save.png", 40, 30, 8)));
    deliverOnceTheRunStarts(frame, 40, 30, oneSquare());
    ASSERT_TRUE(pumpUntil([&] { return !frame->m_viewResult->getResult().empty(); }, 60));

    const wxString folder = wxFileName::GetTempDir() + wxString::Format("/qm-app-tests-%d", getpid());
    const wxString kept = folder + "/kept.svg";
    const struct {
        const char *name;
        wxString target;
        AtomicFile::CreateCall create;
        AtomicFile::SyncCall sync;
        int error;
        const char *reason;
    } cases[] = {
        {"no permission", kept, failingCreate, nullptr, EACCES, "Permission denied"},
        {"disk error", kept, nullptr, failingSync, EIO, "Input/output error"},
        {"missing folder", folder + "/no/such/folder/out.svg", nullptr, nullptr, 0,
         "No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream out(kept.ToStdString(), std::ios::trunc);
            out << "precious";
        }
        g_dialog.answer = c.target;
        g_failWith = c.error;
        AtomicFile::setSystemCalls(c.create, c.sync);
        sendMenuCommand(ID_OUTPUT_SVG);
        AtomicFile::setSystemCalls(nullptr, nullptr);
        EXPECT_EQ(frame->status(), "Cannot save " + c.target + ": " + c.reason);
        EXPECT_EQ(readFile(kept), "precious");
        EXPECT_FALSE(wxFileName::FileExists(c.target) && c.target != kept);
    }
    // The same save, unhindered, replaces the file and says so.
    g_dialog.answer = kept;
    sendMenuCommand(ID_OUTPUT_SVG);
    EXPECT_EQ(frame->status(), "Saved " + kept);
    EXPECT_EQ(readFile(kept).rfind("<?xml", 0), 0u);
}

namespace {

// The ticked item of the Output popup's "SVG precision" submenu, or -1.
int tickedSvgPrecision(TestFrame *window, wxArrayString *labels = nullptr)
{
    wxMenu menu;
    window->buildOutputMenu(menu);
    wxMenu *sub = nullptr;
    for (wxMenuItem *item : menu.GetMenuItems())
        if (item->GetItemLabelText() == "SVG precision")
            sub = item->GetSubMenu();
    if (sub == nullptr)
        return -1;
    int ticked = -1;
    for (wxMenuItem *item : sub->GetMenuItems()) {
        if (labels != nullptr)
            labels->Add(item->GetItemLabelText());
        if (item->IsRadio() && item->IsChecked())
            ticked = item->GetId() - ID_SVG_PRECISION;
    }
    return ticked;
}

// A square with corners off the pixel grid.
std::vector<TraceResult> offGridSquare()
{
    std::vector<TraceResult> result = oneSquare();
    for (TraceCurve &c : result[0].paths[0].curves) {
        c.p1.x += 0.25f;
        c.p2.x += 0.25f;
    }
    return result;
}

}  // namespace

// The Output popup offers whole pixels to three decimals for SVG files; the
// choice changes the next SVG exports of this window. Nothing is kept: the
// next window starts at whole pixels.
TEST_F(CommandTest, SvgPrecisionIsChosenInOutput)
{
    const wxString folder = wxFileName::GetTempDir() + wxString::Format("/qm-app-tests-%d", getpid());
    wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);

    // Only the result given here reaches the window.
    frame->engine()->setStageHook(holdEveryStage);
    ASSERT_TRUE(openAndWait(frame, writeTestPng("precision.png", 40, 30, 4)));
    deliverOnceTheRunStarts(frame, 40, 30, offGridSquare());
    ASSERT_TRUE(pumpUntil([&] { return !frame->m_viewResult->getResult().empty(); }, 60));
    const wxString target = folder + "/precision.svg";
    g_dialog.answer = target;
    sendMenuCommand(ID_SVG_PRECISION + 0);
    EXPECT_EQ(tickedSvgPrecision(frame), 0);
    sendMenuCommand(ID_OUTPUT_SVG);
    EXPECT_NE(readFile(target).find("\r\nM4 4\r\n\r\nL36 4\r\n"), std::string::npos)
        << readFile(target);

    sendMenuCommand(ID_SVG_PRECISION + 2);
    EXPECT_EQ(tickedSvgPrecision(frame), 2);
    sendMenuCommand(ID_OUTPUT_SVG);
    EXPECT_NE(readFile(target).find("\r\nM4.25 4\r\nL36.25 4\r\n"), std::string::npos)
        << readFile(target);

    // A new window starts at whole pixels, whatever the last one chose.
    TestFrame *fresh = new TestFrame();
    wxArrayString labels;
    EXPECT_EQ(tickedSvgPrecision(fresh, &labels), 0);
    const char *want[] = {"Whole pixels", "1 decimal", "2 decimals", "3 decimals"};
    EXPECT_EQ(labels, wxArrayString(4, want));
    fresh->Destroy();
    pumpFor(30);
    wxRemoveFile(target);
}

TEST_F(CommandTest, ImportAsksForAnImageAndOpensIt)
{
    const wxString image = writeTestPng("import.png", 24, 18, 9);
    g_dialog.answer = image;
    sendMenuCommand(ID_IMPORT);
    ASSERT_EQ(g_dialog.shown, 1);
    EXPECT_EQ(g_dialog.request.message, "Open file ");
    EXPECT_EQ(g_dialog.request.style, wxFD_OPEN);
    ASSERT_TRUE(pumpUntil([&] { return !frame->isLoading(); }, 60));
    EXPECT_EQ(frame->m_filePath, image);

    // "All images" first, covering every format read; then one per format.
    const wxArrayString parts = wxSplit(g_dialog.request.wildcard, '|', '\0');
    ASSERT_EQ(parts.size(), 12u) << g_dialog.request.wildcard;
    EXPECT_TRUE(parts[0].StartsWith("All images")) << parts[0];
    const wxArrayString all = wxSplit(parts[1], ';', '\0');
    for (const char *pattern : {"*.png", "*.jpg", "*.jpeg", "*.bmp", "*.gif", "*.xpm", "*.PNG",
                                "*.JPG", "*.XPM"})
        EXPECT_NE(all.Index(pattern), wxNOT_FOUND) << pattern;
    for (const char *format : {"PNG", "JPEG", "BMP", "GIF", "XPM"})
        EXPECT_NE(g_dialog.request.wildcard.Find(wxString(format) + " files"), wxNOT_FOUND)
            << format;

    // The button asks too; cancelling changes nothing.
    g_dialog.answer.clear();
    wxCommandEvent click(wxEVT_BUTTON, frame->m_buttonImport->GetId());
    click.SetEventObject(frame->m_buttonImport);
    frame->m_buttonImport->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(g_dialog.shown, 2);
    EXPECT_EQ(frame->m_filePath, image);
}

// Before an image is open, a click on the empty view (the picture that
// asks for an image) imports, as the button does; once one is open it
// does not.
TEST_F(CommandTest, AClickOnTheEmptyViewImports)
{
    g_dialog.answer.clear();
    wxMouseEvent up(wxEVT_LEFT_UP);
    up.SetEventObject(frame->m_viewOriginal);
    frame->m_viewOriginal->GetEventHandler()->ProcessEvent(up);
    pumpFor(30);
    EXPECT_EQ(g_dialog.shown, 1);
    EXPECT_EQ(g_dialog.request.message, "Open file ");

    ASSERT_TRUE(openAndWait(frame, writeTestPng("clicked.png", 24, 18, 3)));
    frame->m_viewOriginal->GetEventHandler()->ProcessEvent(up);
    pumpFor(30);
    EXPECT_EQ(g_dialog.shown, 1);
}

namespace {

// The guide's frames open now, by their window name.
std::vector<wxFrame *> helpFrames()
{
    std::vector<wxFrame *> found;
    for (wxWindow *w : wxTopLevelWindows) {
        if (w->GetName() == kHelpWindowName && !wxPendingDelete.Member(w))
            found.push_back(wxDynamicCast(w, wxFrame));
    }
    return found;
}

// The text between <title> and </title> of an HTML file, decoded as UTF-8.
wxString htmlTitle(const std::string &html)
{
    const size_t open = html.find("<title>");
    const size_t close = html.find("</title>");
    if (open == std::string::npos || close == std::string::npos || close < open)
        return wxString();
    return wxString::FromUTF8(html.substr(open + 7, close - open - 7));
}

}  // namespace

// The guide lists every setting of the table under the mode it belongs
// to, once, with the range and start the window shows.
TEST(UserGuide, ListsEverySettingWithItsRangeAndStart)
{
    const std::string html = readFile(userGuidePath());
    ASSERT_FALSE(html.empty());
    EXPECT_EQ(html.find("<!--"), std::string::npos) << "a marker was left in the guide";
    for (const SettingRange *row : settings::kSettings) {
        SCOPED_TRACE(row->label);
        // Under the heading of the first page that shows it, once.
        const char *heading = (row->pages & kColorPage)  ? "<h2>Color Mode</h2>"
                              : (row->pages & kAreaPage) ? "<h2>Area Mode</h2>"
                                                         : "<h2>Line Mode</h2>";
        const size_t section = html.find(heading);
        ASSERT_NE(section, std::string::npos) << heading;
        const std::string body = html.substr(section, html.find("<h2>", section + 4) - section);
        const std::string term = std::string("<dt>") + row->label + "</dt>";
        const size_t inSection = body.find(term);
        ASSERT_NE(inSection, std::string::npos) << heading;
        EXPECT_EQ(body.find(term, inSection + 1), std::string::npos) << "listed twice";
        const size_t at = section + inSection;
        const size_t end = html.find("</dd>", at);
        ASSERT_NE(end, std::string::npos);
        const std::string entry = html.substr(at, end - at);
        std::string note;
        if (row->kind == ControlKind::CheckBox)
            note = row->initial != 0 ? "On at start." : "Off at start.";
        else if (row->kind == ControlKind::Choice)
            note = std::string(row->items[row->initial]) + " at start.";
        else
            note = std::string("From " + sliderReadout(*row, row->lo) + " to " +
                               sliderReadout(*row, row->hi) + "; starts at " +
                               sliderReadout(*row, row->initial) + ".");
        EXPECT_NE(entry.find(note), std::string::npos) << entry;
    }
}

// Help shows the shipped guide in a window of the program's own, no
// browser: titled with the page's title, showing its topics; Help again
// raises the same window.
TEST_F(FrameTest, HelpShowsTheShippedGuideInItsOwnWindow)
{
    const wxString guide = userGuidePath();
    ASSERT_TRUE(wxFileName::FileExists(guide)) << guide;
    const wxString title = htmlTitle(readFile(guide));
    ASSERT_TRUE(title.Contains("Guide")) << title;
    ASSERT_TRUE(helpFrames().empty());

    sendMenuCommand(wxID_HELP);
    ASSERT_EQ(helpFrames().size(), 1u);
    wxFrame *help = helpFrames().front();
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return help->IsShownOnScreen(); }, 30.0));
    EXPECT_EQ(help->GetTitle(), title);
    auto *page = wxDynamicCast(help->FindWindowByName("helpPage", help), wxHtmlWindow);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetOpenedPageTitle(), title);
    const wxString text = page->ToText();
    for (const char *topic : {"Color Mode", "Area Mode", "Line Mode", "Color Number",
                              "Stack Scan", "Contour Line", "Enhance Edge", "Smooth Radius",
                              "Combine Similar Regions", "Remove Small Regions",
                              "Skeletonization", "Threshold", "Smooth Lines", "Reduce Noises",
                              "Gray"})
        EXPECT_TRUE(text.Contains(topic)) << topic;

    sendMenuCommand(wxID_HELP);
    pumpFor(30);
    EXPECT_EQ(helpFrames().size(), 1u);
}

// Esc and Ctrl+W close the guide's window.
TEST_F(FrameTest, HelpWindowClosesWithEscapeAndCtrlW)
{
    struct Key {
        int code;
        int modifiers;
    };
    for (const Key &key : {Key{WXK_ESCAPE, wxMOD_NONE}, Key{'W', wxMOD_CONTROL}}) {
        SCOPED_TRACE(key.code);
        sendMenuCommand(wxID_HELP);
        ASSERT_EQ(helpFrames().size(), 1u);
        wxFrame *help = helpFrames().front();
        ASSERT_TRUE(pumpUntil([&] { return help->IsShownOnScreen(); }, 30.0));
        help->Raise();
        help->FindWindowByName("helpPage", help)->SetFocus();
        pumpFor(50);
        wxUIActionSimulator sim;
        sim.Char(key.code, key.modifiers);
        EXPECT_TRUE(pumpUntil([&] { return helpFrames().empty(); }, 30.0));
    }
}

// A long status line ends in an ellipsis within the window and shows whole
// in the status bar's tooltip; a short one has no tooltip.
TEST_F(FrameTest, LongStatusLinesEndInAnEllipsisAndShowWholeInATooltip)
{
    const wxString longLine = "Cannot open " + wxString('x', 400) + ".png: checksum mismatch";
    frame->showNotice(longLine);
    const wxString shown = frame->GetStatusBar()->GetStatusText(0);
    EXPECT_LT(shown.length(), longLine.length());
    EXPECT_TRUE(shown.EndsWith(wxString::FromUTF8("\u2026")) || shown.EndsWith("...")) << shown;
    ASSERT_NE(frame->GetStatusBar()->GetToolTip(), nullptr);
    EXPECT_EQ(frame->GetStatusBar()->GetToolTip()->GetTip(), longLine);

    frame->showNotice("Saved");
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Saved");
    wxToolTip *tip = frame->GetStatusBar()->GetToolTip();
    EXPECT_TRUE(tip == nullptr || tip->GetTip().empty());
}

// A page that cannot be loaded leaves no window behind.
TEST_F(FrameTest, HelpWindowForAMissingPageIsNotLeftOpen)
{
    const wxString missing = wxFileName::GetTempDir() + "/qm-no-such-guide/index.html";
    EXPECT_EQ(showHelpWindow(frame, missing), nullptr);
    pumpFor(30);
    EXPECT_TRUE(helpFrames().empty());
}

// ---- helpers without a window ------------------------------------------

struct NameCase {
    const char *path;
    const char *folder;
    const char *base;
};

// Failure messages name the case.
inline void PrintTo(const NameCase &c, std::ostream *out)
{
    *out << c.path;
}

class ExportNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ExportNameTest, CutsOnlyTheFileNamesExtension)
{
    wxString folder, base;
    proposeExportName(GetParam().path, &folder, &base);
    EXPECT_EQ(folder, GetParam().folder);
    EXPECT_EQ(base, GetParam().base);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExportNameTest,
    ::testing::Values(NameCase{"/home/ann/pics/cat.large.png", "/home/ann/pics/", "cat.large"},
                      NameCase{"C:\\pics\\cat.large.png", "C:\\pics\\", "cat.large"},
                      NameCase{"/data/v1.2/photo", "/data/v1.2/", "photo"},
                      NameCase{"/data/v1.2/photo.jpeg", "/data/v1.2/", "photo"},
                      NameCase{"photo.png", "", "photo"},
                      NameCase{"", "", ""},
                      NameCase{"/srv/shots.d/", "/srv/shots.d/", ""}));

TEST(ScreenScaling, ProductsAreTruncatedStepByStep)
{
    // 144 DPI first, then a display scale of 1.5 on the new size.
    EXPECT_EQ(scaleFrameSizeForScreen(wxSize(780, 584), 144, 1.0), wxSize(1170, 876));
    EXPECT_EQ(scaleFrameSizeForScreen(wxSize(780, 584), 144, 1.5), wxSize(1755, 1314));
    EXPECT_EQ(scaleFrameSizeForScreen(wxSize(780, 584), 96, 1.0), wxSize(780, 584));
    // 120 DPI: 975 x 730, then x 1.25 = 1218.75 x 912.5, truncated.
    EXPECT_EQ(scaleFrameSizeForScreen(wxSize(780, 584), 120, 1.25), wxSize(1218, 912));
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MainFrame.h"

#include <algorithm>

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include "app/EngineMailbox.h"
#include "app/FrameHelpers.h"
#include "app/HelpWindow.h"
#include "app/ImageOpener.h"
#include "app/ModeControls.h"
#include "app/RunMonitor.h"
#include "app/StatusLine.h"
#include "app/images.h"
#include "app/views/wxImagePanel.h"
#include "app/views/wxSVGPanel.h"
#include "imageio/ImageLoad.h"

namespace {

// GUI time per 10 ms tick spent turning an opened image into a bitmap; the
// view panels' own conversions may run in the same pass of the event loop.
const double kConversionBudgetMs = 5.0;

}  // namespace

wxString frameTitleFor(const wxString &path)
{
    if (path.empty())
        return "Quillmark Pro";
    // The separator is written as UTF-8 bytes, so FromUTF8 reads it the same way whatever the
    // system's own encoding is.
    return wxFileName(path).GetFullName() + wxString::FromUTF8(" \xE2\x80\x94 Quillmark Pro");
}

wxAboutDialogInfo aboutInfo()
{
    wxAboutDialogInfo info;
    info.SetName("Quillmark Pro");
    info.SetVersion("2.3.3");
    info.SetDescription("\n\n Easily vectorize your photo to SVG, PDF or DXF");
    info.SetIcon(qm_icon());
    info.SetLicence(
        "Quillmark Pro is free software, licensed under the GNU General Public License, "
        "version 3 or later (GPL-3.0-or-later). It comes with no warranty.\n\n"
        "It builds on:\n"
        "  OpenCV (Apache-2.0)\n"
        "  wxWidgets (wxWindows Library Licence)\n"
        "  cairo (LGPL-2.1 or MPL-1.1)\n"
        "  giflib (MIT)\n"
        "  libdeflate (MIT)\n\n"
        "Its outline tracer follows Peter Selinger's potrace algorithm; its region "
        "segmentation follows the graph-based method of Felzenszwalb and Huttenlocher.\n"
        "THIRD-PARTY-NOTICES.md, installed with the program, names each with its licence.");
    // These credits repeat the names and licences in the text above, so a library added or dropped
    // has to be changed in both places.
    info.AddDeveloper("Outline tracing after Peter Selinger's potrace algorithm");
    info.AddDeveloper("Segmentation after Pedro F. Felzenszwalb and Daniel P. Huttenlocher");
    info.AddDeveloper("OpenCV (Apache-2.0)");
    info.AddDeveloper("wxWidgets (wxWindows Library Licence)");
    info.AddDeveloper("cairo (LGPL-2.1 or MPL-1.1)");
    info.AddDeveloper("giflib (MIT)");
    info.AddDeveloper("libdeflate (MIT)");
    return info;
}

// The range entries match by number, both ends included, so the ids of the outputs, the precisions
// and the view pages each have to stay in one unbroken run. Close and Exit share a handler: both
// end the frame.
wxBEGIN_EVENT_TABLE(MainFrame, MyFrameBase)
    EVT_MENU(ID_IMPORT, MainFrame::OnImport)
    EVT_MENU(wxID_CLOSE, MainFrame::OnExit)
    EVT_MENU(wxID_ABOUT, MainFrame::OnAbout)
    EVT_MENU(wxID_HELP, MainFrame::OnHelp)
    EVT_MENU_RANGE(ID_OUTPUT_SVG, ID_OUTPUT_DXF, MainFrame::OnOutput)
    EVT_MENU_RANGE(ID_SVG_PRECISION, ID_SVG_PRECISION_LAST, MainFrame::OnSvgPrecision)
    EVT_MENU(wxID_SAVE, MainFrame::OnSave)
    EVT_MENU(wxID_SAVEAS, MainFrame::OnSaveAs)
    EVT_MENU(wxID_EXIT, MainFrame::OnExit)
    EVT_MENU(wxID_UNDO, MainFrame::OnUndo)
    EVT_MENU(wxID_REDO, MainFrame::OnRedo)
    EVT_MENU(ID_RESET_DEFAULTS, MainFrame::OnResetDefaults)
    EVT_MENU(wxID_ZOOM_IN, MainFrame::OnZoomCommand)
    EVT_MENU(wxID_ZOOM_OUT, MainFrame::OnZoomCommand)
    EVT_MENU(wxID_ZOOM_FIT, MainFrame::OnZoomCommand)
    EVT_MENU_RANGE(ID_VIEW_ORIGINAL, ID_VIEW_RESULT, MainFrame::OnViewPage)
    EVT_DPI_CHANGED(MainFrame::HandleDPIChange)
    EVT_CLOSE(MainFrame::OnCloseWindow)
wxEND_EVENT_TABLE()

MainFrame::MainFrame(wxWindow *parent)
    : MyFrameBase(parent, wxID_ANY, "Quillmark Pro", wxDefaultPosition, wxSize(780, 584),
                  wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL)
{
    // Made here but started only further down, once m_opener and m_monitor exist, because each
    // tick uses both without a test for null.
    m_refreshTimer = new wxTimer(this);
    openMailbox(this);

    SetIcon(qm_icon());

    SetSize(fitToDisplay(this, scaleFrameSizeForScreen(GetSize(), screenDpiX(),
                                                       GetContentScaleFactor())));
    // Once the pages have their real size, grow the frame so the longest
    // mode page shows whole where the screen allows; they scroll elsewhere.
    m_panelColorMode->Bind(wxEVT_SIZE, &MainFrame::OnFirstModePageSize, this);
    Centre();

    m_notebookView->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &MainFrame::OnViewPageChanged, this);

    // Comes before the monitor, the save commands and the opener, which are all handed a reference
    // to it.
    m_status = std::make_unique<StatusLine>(this);
    m_status->stopButton()->Bind(wxEVT_BUTTON, &MainFrame::OnStop, this);
    Bind(wxEVT_CHAR_HOOK, &MainFrame::OnCharHook, this);
    Bind(wxEVT_MENU_OPEN, &MainFrame::OnMenuOpen, this);
    Bind(wxEVT_MENU_CLOSE, &MainFrame::OnMenuClose, this);

    m_menus = buildFrameMenus();
    SetMenuBar(m_menus.bar);

    // The slider counts in percent: 3 to 2000 stands for zoom ratios from 0.03 to 20.
    m_sliderZoomRatio->SetMax(2000);
    m_sliderZoomRatio->SetMin(3);

    // This destroys the pages the notebook already holds, so the three old panel pointers are set
    // to null below rather than left dangling.
    m_notebookView->DeleteAllPages();
    m_viewOriginal = new wxImagePanel(&m_zoomInfo, m_notebookView, wxID_ANY, wxDefaultPosition,
                                      wxDefaultSize, wxTAB_TRAVERSAL, "wxImageView");
    m_viewPreProcess = new wxImagePanel(&m_zoomInfo, m_notebookView, wxID_ANY, wxDefaultPosition,
                                        wxDefaultSize, wxTAB_TRAVERSAL, "wxImageView");
    m_viewResult = new wxSVGPanel(&m_zoomInfo, m_notebookView, wxID_ANY, wxDefaultPosition,
                                  wxDefaultSize, wxTAB_TRAVERSAL, "wxImageView");
    for (wxImagePanel *view : {m_viewOriginal, m_viewPreProcess,
                               static_cast<wxImagePanel *>(m_viewResult)}) {
        // The test in the click handler looks at the Original view whichever page was clicked.
        // With an image open, a click on a still empty PreProcess or Result page therefore imports
        // nothing. The import command is queued, not called, so the file dialog opens after the
        // mouse event has been dealt with.
        view->setEmptyHint(drag_import_png_to_wx_bitmap());
        // Before any image is open the hint asks for one: a click on it
        // imports, as the button does.
        view->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent &event) {
            event.Skip();
            if (m_viewOriginal->getBitmap() == nullptr)
                wxQueueEvent(this, new wxCommandEvent(wxEVT_MENU, ID_IMPORT));
        });
    }
    // The order of these calls fixes the page numbers used elsewhere: 0 is Original, which
    // showOpenedImage() selects, and 2 is Result, which OnViewPageChanged() tests for. The ids of
    // the view menu follow the same order.
    m_notebookView->AddPage(m_viewOriginal, "Original", true);
    m_notebookView->AddPage(m_viewPreProcess, "PreProcess", false);
    m_notebookView->AddPage(m_viewResult, "Result", false);
    m_panelOriginal = m_panelPreProcess = m_panelResult = nullptr;

    // The lambda reads m_opener, which is made a few steps below, so the monitor must not call it
    // before then.
    m_monitor = std::make_unique<RunMonitor>(this, m_engine, *m_status, m_notebookView,
                                             m_viewPreProcess, m_viewResult, m_imgSource,
                                             [this] { return isLoading(); });
    m_saves = std::make_unique<SaveCommands>(this, m_buttonOutput, m_menus.file, m_viewResult,
                                             m_filePath, *m_status, *m_monitor);
    // The monitor and the save commands need each other. SaveCommands takes the monitor when it is
    // constructed, so the monitor gets its pointer back afterwards.
    m_monitor->setSaves(m_saves.get());
    m_opener = std::make_unique<ImageOpener>(*m_status, [this] { return m_monitor->running(); });

    SetDropTarget(new DnDFile(this));

    Centre();
    // The timer reports to its owner, the frame.
    Bind(wxEVT_TIMER, &MainFrame::OnRefreshTimer, this, m_refreshTimer->GetId());
    // Ticks are delivered by the event loop, so none arrives before this constructor has returned,
    // and the controls and the engine can still be set up below.
    m_refreshTimer->Start(10, wxTIMER_CONTINUOUS);

    m_controls =
        std::make_unique<ModeControls>(this, m_engine, [this] { m_monitor->changeSent(); });
    m_controls->attachEditMenu(m_menus.edit);

    // The mailbox was opened at the top of the constructor, before there was an engine that could
    // report to it. The starting values need an engine to go to, so they are sent after this.
    m_engine.create();
    m_controls->sendStartingValues();

    // Nothing to write until the first result arrives.
    m_saves->updateCommands();
}

// The order matters: ticks end first, then reports to this window, then the engine. The members go
// after this body, among them m_opener, whose loader joins its worker thread, so closing can wait
// for a decode in progress.
MainFrame::~MainFrame()
{
    m_refreshTimer->Stop();
    // From here on the engine's callbacks find no window and do nothing.
    closeMailbox(this);
    m_engine.shutDown();
    delete m_refreshTimer;
}

void MainFrame::OnRefreshTimer(wxTimerEvent &)
{
    // The view panels were given a pointer to m_zoomInfo, so the readout follows the ratio by
    // looking at it on each tick.
    writeZoomReadout();
    // An opened image first: once shown, the mailbox's reports are its own.
    if (m_opener->poll(kConversionBudgetMs)) {
        OpenedImage opened = m_opener->take();
        showOpenedImage(opened);
    }
    // Runs on every tick, whether or not an image has just been shown.
    m_monitor->tick();
}

// ---- opening ------------------------------------------------------------

void MainFrame::ImportImage(wxCommandEvent &)
{
    FileDialogRequest request;
    request.message = "Open file ";
    request.wildcard = imageOpenWildcard();
    request.style = wxFD_OPEN;
    const wxString path = runFileDialog(this, request);
    if (!path.empty())
        openFile(path);
}

void MainFrame::OnImport(wxCommandEvent &event)
{
    ImportImage(event);
}

void MainFrame::openFile(const wxString &path)
{
    m_opener->openFile(path);
}

void MainFrame::openArguments(const wxArrayString &paths)
{
    m_opener->openArguments(paths);
}

void MainFrame::openFirstThatLoads(const wxArrayString &paths)
{
    m_opener->openFirstThatLoads(paths);
}

bool MainFrame::isLoading() const
{
    return m_opener->loading();
}

bool DnDFile::OnDropFiles(wxCoord, wxCoord, const wxArrayString &filenames)
{
    m_owner->openFirstThatLoads(filenames);
    // Tells the toolkit the drop was accepted. Whether a file loads is known only later, when
    // poll() receives the loader's answer.
    return true;
}

// Puts the new image in place of the old one: first the frame's own members, then the views, the
// monitor and the commands, and last the engine. Runs on the GUI thread inside a tick, once the
// bitmap is complete.
void MainFrame::showOpenedImage(OpenedImage &opened)
{
    m_filePath = opened.path;
    SetTitle(frameTitleFor(opened.path));
    // A wxImage shares its pixels by reference count, so this copies no pixels, and they stay
    // alive when opened.loaded is released below.
    m_imgSource = opened.loaded->image;
    // The view below is given the address of this member and not of opened.bitmap, because opened
    // is a local of the timer handler and is gone when the tick ends.
    m_bmpSource = opened.bitmap;
    // The view shrinks the photo for its zoom off the GUI thread.
    m_viewOriginal->setBitmap(&m_bmpSource, true, m_imgSource);
    m_viewPreProcess->setBitmap(nullptr, false);
    m_viewResult->setBitmap(nullptr, false);
    m_monitor->newImage(opened.loaded->visible);
    m_viewResult->setVectorInfo(std::vector<TraceResult>(), 0, 0);
    m_saves->updateCommands();
    m_notebookView->SetSelection(0);

    // traced refers into opened.loaded, so it has to be used before the reset below. The area is
    // multiplied as double: 50000 by 50000 is 2.5 billion, more than a 32-bit int can hold.
    const TraceImage &traced = opened.loaded->run.image;
    // Copied and cleaned up on the loader's thread: the engine takes it as
    // it is.
    m_engine.setPreparedImage(opened.loaded->run, traced.width * double(traced.height));
    // The destructor calls freeRunImage() on run, so this may happen only after the engine has
    // been handed the image.
    opened.loaded.reset();

    writeZoomReadout();
    m_status->set("Opened " + wxFileName(opened.path).GetFullName());
    m_status->setNoticeShown(false);
}

// ---- controls, runs and saves -------------------------------------------

void MainFrame::OnModePageChanged(wxNotebookEvent &)
{
    m_controls->modePageChanged();
}

void MainFrame::OnUndo(wxCommandEvent &)
{
    m_controls->undo();
}

void MainFrame::OnRedo(wxCommandEvent &)
{
    m_controls->redo();
}

void MainFrame::OnResetDefaults(wxCommandEvent &)
{
    m_controls->resetToDefaults();
}

void MainFrame::OnStop(wxCommandEvent &)
{
    m_monitor->stop();
}

// Sees a key before the focused control does. A key that is not skipped is used up here, which is
// what happens to menu keys and to an Esc that the monitor accepts; everything else is passed on.
void MainFrame::OnCharHook(wxKeyEvent &event)
{
    // Keys of the guide's window come up here too: they are its own.
    wxWindow *source = wxDynamicCast(event.GetEventObject(), wxWindow);
    if (source != nullptr && wxGetTopLevelParent(source) != this) {
        event.Skip();
        return;
    }
    // The menus' keys first: a focused slider would take Ctrl+minus as a
    // step of its own.
    const int command = menuCommandForKey(m_menus.bar, event);
    if (command != wxID_NONE) {
        wxCommandEvent menu(wxEVT_MENU, command);
        menu.SetEventObject(this);
        // Handled at once, through the same event table entries as a click in the menu. Returning
        // without Skip() keeps the key from the focused control.
        ProcessWindowEvent(menu);
        return;
    }
    // An open menu takes Esc to close.
    if (event.GetKeyCode() == WXK_ESCAPE && m_menusOpen == 0 && m_monitor->escape())
        return;
    event.Skip();
}

void MainFrame::OnMenuOpen(wxMenuEvent &event)
{
    // A count and not a flag, because a submenu can open while its parent is still open.
    ++m_menusOpen;
    event.Skip();
}

void MainFrame::OnMenuClose(wxMenuEvent &event)
{
    // The floor of 0 guards against a close without a matching open. A count of -1 would fail the
    // test for 0 in OnCharHook(), and Esc would no longer reach the monitor.
    m_menusOpen = std::max(0, m_menusOpen - 1);
    event.Skip();
}

void MainFrame::OutputSVG(wxCommandEvent &)
{
    m_saves->popupOutputMenu();
}

void MainFrame::OnOutput(wxCommandEvent &event)
{
    m_saves->output(event.GetId());
}

void MainFrame::OnSvgPrecision(wxCommandEvent &event)
{
    m_saves->chooseSvgPrecision(event.GetId());
    // The status bar's SVG size is for that precision.
    m_monitor->measureResult();
}

void MainFrame::OnSave(wxCommandEvent &)
{
    m_saves->save();
}

void MainFrame::OnSaveAs(wxCommandEvent &)
{
    m_saves->saveAs();
}

// ---- views and zoom -----------------------------------------------------

void MainFrame::OnViewPageChanged(wxNotebookEvent &)
{
    const bool result = m_notebookView->GetSelection() == 2;
    if (result)
        m_viewResult->InvalidateCache();
    // The overlay's row belongs to the Result page.
    if (m_checkBoxOverlay->IsShown() != result) {
        // The check box stands for the whole row. Its state differs from result only on entering
        // or leaving the Result page, so going from Original to PreProcess causes no new layout.
        // The last argument lets the sizer find the bar inside nested sizers.
        GetSizer()->Show(m_overlayBar, result, true);
        Layout();
    }
}

void MainFrame::OnCBOverlay(wxCommandEvent &)
{
    const bool on = m_checkBoxOverlay->GetValue();
    m_sliderOverlayOpacity->Enable(on);
    // Null while the box is clear. Otherwise it is the address of the member that
    // showOpenedImage() assigns, so the same pointer also leads to the bitmap of an image opened
    // later.
    m_monitor->setOverlaySource(on ? &m_bmpSource : nullptr);
    m_viewResult->setOverlay(on, m_sliderOverlayOpacity->GetValue());
}

void MainFrame::OnSliderOverlayOpacity(wxScrollEvent &)
{
    const int opacity = m_sliderOverlayOpacity->GetValue();
    m_staticTextOverlayOpacity->SetLabel(wxString::Format("%d%%", opacity));
    m_viewResult->setOverlay(m_checkBoxOverlay->GetValue(), opacity);
}

// The id's distance from ID_VIEW_ORIGINAL is the page number: ID_VIEW_ORIGINAL itself gives 0, and
// an id two higher gives 2, the Result page.
void MainFrame::OnViewPage(wxCommandEvent &event)
{
    // Raises the page-changed event, as a click on the tab does.
    m_notebookView->SetSelection(static_cast<size_t>(event.GetId() - ID_VIEW_ORIGINAL));
}

wxImagePanel *MainFrame::currentViewPanel()
{
    const int page = m_notebookView->GetSelection();
    if (page == wxNOT_FOUND)
        return nullptr;
    // The cast holds because the constructor adds only wxImagePanel pages, wxSVGPanel being one
    // too. A page of another kind would break it and the zoom handlers that use the result.
    return static_cast<wxImagePanel *>(m_notebookView->GetPage(static_cast<size_t>(page)));
}

// The slider's percent becomes a ratio: 150 zooms to 1.5.
void MainFrame::onSliderZoomRatio(wxScrollEvent &)
{
    if (wxImagePanel *view = currentViewPanel())
        view->ZoomTo(m_sliderZoomRatio->GetValue() / 100.0);
}

void MainFrame::onbtZoomIn(wxCommandEvent &)
{
    if (wxImagePanel *view = currentViewPanel())
        view->ZoomIn();
}

void MainFrame::onbtZoomOut(wxCommandEvent &)
{
    if (wxImagePanel *view = currentViewPanel())
        view->ZoomOut();
}

void MainFrame::onbtZoomFit(wxCommandEvent &)
{
    if (wxImagePanel *view = currentViewPanel())
        view->ZoomFit();
}

void MainFrame::OnZoomCommand(wxCommandEvent &event)
{
    // As the zoom bar's buttons.
    switch (event.GetId()) {
    case wxID_ZOOM_IN:
        onbtZoomIn(event);
        break;
    case wxID_ZOOM_OUT:
        onbtZoomOut(event);
        break;
    // Only three ids are bound to this handler, so what is left here is wxID_ZOOM_FIT.
    default:
        onbtZoomFit(event);
        break;
    }
}

void MainFrame::writeZoomReadout()
{
    const int percent = zoomPercent(m_zoomInfo.ratio);
    const wxString text = wxString::Format("%d%%", percent);
    // Both setters repaint; the timer calls this every 10 ms.
    if (m_staticTextZoomRatio->GetLabel() != text)
        m_staticTextZoomRatio->SetLabel(text);
    // The label shows the true percentage while the slider stops at its nearer end: at 2500% the
    // text says so and the slider stands at 2000. Comparing with the clamped value also keeps the
    // slider from being set again on every tick. SetValue() raises no scroll event, so this does
    // not zoom the view in turn.
    const int clamped = std::max(m_sliderZoomRatio->GetMin(),
                                 std::min(m_sliderZoomRatio->GetMax(), percent));
    if (m_sliderZoomRatio->GetValue() != clamped)
        m_sliderZoomRatio->SetValue(clamped);
}

// ---- the window ---------------------------------------------------------

void MainFrame::OnExit(wxCommandEvent &)
{
    // The forced close still passes through OnCloseWindow(), but tells handlers that it cannot be
    // vetoed.
    Close(true);
}

void MainFrame::OnCloseWindow(wxCloseEvent &event)
{
    // Gone from the screen at once; the toolkit destroys the frame when it
    // is next idle, which may take a moment while tracing keeps the
    // processors busy.
    Hide();
    // Lets the toolkit's default close handler run, which is what destroys the frame.
    event.Skip();
}

void MainFrame::OnAbout(wxCommandEvent &)
{
    wxAboutBox(aboutInfo(), this);
}

void MainFrame::OnHelp(wxCommandEvent &)
{
    const wxString guide = userGuidePath();
    if (!guide.empty())
        showHelpWindow(this, guide);
}

// Not skipped: the toolkit's own resize would scale the frame twice.
void MainFrame::HandleDPIChange(wxDPIChangedEvent &)
{
    const wxSize size = scaleFrameSizeForScreen(GetSize(), screenDpiX(), 1.0);
    SetSize(fitToDisplay(this, size));
}

// Works once: it stays bound through early size events and unbinds itself at the first usable
// height. If the page has 300 pixels and the tallest of the three needs 420, missing is 120 and
// the frame is to grow by that much.
void MainFrame::OnFirstModePageSize(wxSizeEvent &event)
{
    event.Skip();
    const int available = event.GetSize().y;
    if (available <= 50 || !IsShown())
        return;  // not laid out yet
    // Unbound before the frame is resized below, since that resize can send this page another size
    // event.
    m_panelColorMode->Unbind(wxEVT_SIZE, &MainFrame::OnFirstModePageSize, this);
    // Starting from 0 means that pages with room to spare never shrink the frame.
    int missing = 0;
    for (wxPanel *page : {m_panelColorMode, m_panelAreaMode, m_panelLineMode})
        missing = std::max(missing, page->GetSizer()->GetMinSize().y - available);
    if (missing > 0) {
        // The frame grows about its own centre. At y 100 and 600 high the centre is at 400, so a
        // new height of 720 puts the top at 40. The position is worked out from the fitted size,
        // which may differ from the one asked for, and a top above the screen's edge is held at 0.
        const wxPoint centre = GetRect().GetPosition() + GetSize() / 2;
        const wxSize size = fitToDisplay(this, GetSize() + wxSize(0, missing));
        SetSize(centre.x - size.x / 2, std::max(0, centre.y - size.y / 2), size.x, size.y);
    }
}

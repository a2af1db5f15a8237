// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's controller: turns control changes into engine calls
// through one table of control bindings, opens images, takes the engine's
// callbacks from the mailbox (EngineMailbox.h) on a 10 ms timer, follows
// the engine's progress in the status line and the view pages, and starts
// the exports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <wx/activityindicator.h>
#include <wx/arrstr.h>
#include <wx/cmdproc.h>
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/dnd.h>
#include <wx/gauge.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/timer.h>

#include "app/views/BitmapBuilder.h"
#include "app/EngineMailbox.h"
#include "app/FrameHelpers.h"
#include "app/ImageLoader.h"
#include "app/MyFrameBase.h"
#include "app/views/ZoomInfo.h"
#include "export/WriteResults.h"
#include "records/TraceData.h"
#include "records/TraceSettings.h"

class wxImagePanel;
class wxSVGPanel;

// Command ids of the File menu and the "Output" popup menu; the SVG
// precision N is ID_SVG_PRECISION + N.
enum {
    ID_OUTPUT_SVG = 101,
    ID_OUTPUT_PDF = 102,
    ID_OUTPUT_DXF = 103,
    ID_SVG_PRECISION = 110,
    ID_SVG_PRECISION_LAST = ID_SVG_PRECISION + settings::kSvgPrecision.hi,
    ID_IMPORT = 200,
    ID_RESET_DEFAULTS = 210,
    ID_VIEW_ORIGINAL = 220,  // the view pages, in page order
    ID_VIEW_PREPROCESS = 221,
    ID_VIEW_RESULT = 222,
};

// The positions of every mode page control (slider value, or 0/1 for a
// check box, in the order of the frame's control bindings) and the mode
// page selected: what one undo step puts back.
struct ControlState {
    std::vector<int> values;
    int modePage = 0;
    bool operator==(const ControlState &other) const
    {
        return values == other.values && modePage == other.modePage;
    }
    bool operator!=(const ControlState &other) const { return !(*this == other); }
};

// The window's title: "NAME — Quillmark Pro" for the image at path, the
// program's name alone when path is empty.
wxString frameTitleFor(const wxString &path);

// Test seam: when set, every engine call the window makes is reported on
// the GUI thread, just before it is made, as the setter's name and its value
// (bools as 0/1). Null in the program.
typedef void (*EngineCallObserver)(const char *call, double value);
void setEngineCallObserver(EngineCallObserver observer);

// What a file dialog is asked to show, and a function that shows it and
// returns the chosen path (empty when cancelled).
struct FileDialogRequest {
    wxString message;
    wxString folder;
    wxString name;
    wxString wildcard;
    long style = 0;
};
typedef wxString (*FileDialogRunner)(wxWindow *parent, const FileDialogRequest &request);
// Test seam: replaces the toolkit's modal file dialog; null restores it.
void setFileDialogRunner(FileDialogRunner runner);

// The save dialog's proposal for exporting the image at path: the folder
// (with its trailing separator) and the file name without its extension.
// Only the file name's extension goes; a dot in a folder name stays.
void proposeExportName(const wxString &path, wxString *folder, wxString *baseName);

// What moving a mode page's slider or ticking its check box does: its
// read-out, its twin on the other colour page, and the engine call. A
// control with a twin has two bindings, each naming the other as its twin.
struct ControlBinding {
    wxSlider *slider = nullptr;           // a slider row, or null for a check box
    wxStaticText *readout = nullptr;
    const SettingRange *range = nullptr;  // the slider's record: its read-out
    wxSlider *twinSlider = nullptr;       // the same row on the other page, or null
    wxStaticText *twinReadout = nullptr;
    wxCheckBox *box = nullptr;            // a check box, or null for a slider
    wxCheckBox *twinBox = nullptr;        // its twin on the other page, or null
    std::function<void(int)> send;        // the engine call; a box sends 0 or 1
};

class MainFrame : public MyFrameBase {
public:
    explicit MainFrame(wxWindow *parent);
    ~MainFrame() override;

    // Open requests (GUI thread). Each starts loading on the loader's
    // worker and returns at once; the status line says "Loading NAME..."
    // meanwhile. A newer request replaces one still loading. When the image
    // is ready the window shows it and restarts the engine with it; when it
    // cannot be loaded the window stays as it was and the status line says
    // which file and why.
    // The image at path (the open dialog).
    void openFile(const wxString &path);
    // The program's arguments: the first file opens, the status line names
    // the others, which are not opened.
    void openArguments(const wxArrayString &paths);
    // Dropped files: the first of them that loads opens.
    void openFirstThatLoads(const wxArrayString &paths);
    // True from an open request until its image is shown or refused.
    bool isLoading() const { return !m_loadCandidates.empty(); }
    // The opened image's path; empty until one opens.
    const wxString &openedPath() const { return m_filePath; }

protected:
    // Control handlers (GUI thread).
    void onbtZoomOut(wxCommandEvent &event) override;
    void onSliderZoomRatio(wxScrollEvent &event) override;
    void onbtZoomIn(wxCommandEvent &event) override;
    void onbtZoomFit(wxCommandEvent &event) override;
    void ImportImage(wxCommandEvent &event) override;
    void OutputSVG(wxCommandEvent &event) override;
    void OnModePageChanged(wxNotebookEvent &event) override;
    virtual void OnViewPageChanged(wxNotebookEvent &event);

    // Menu commands and window events (GUI thread).
    void OnImport(wxCommandEvent &event);
    void OnExit(wxCommandEvent &event);
    void OnCloseWindow(wxCloseEvent &event);
    void OnAbout(wxCommandEvent &event);
    void OnHelp(wxCommandEvent &event);
    void OnContextMenu(wxCommandEvent &event);
    void HandleDPIChange(wxDPIChangedEvent &event);
    // Edit and View menus, Save and Save As (GUI thread).
    void OnUndo(wxCommandEvent &event);
    void OnRedo(wxCommandEvent &event);
    void OnResetDefaults(wxCommandEvent &event);
    void OnZoomCommand(wxCommandEvent &event);
    void OnViewPage(wxCommandEvent &event);
    void OnSave(wxCommandEvent &event);
    void OnSaveAs(wxCommandEvent &event);
    void OnRefreshTimer(wxTimerEvent &event);
    void OnStatusBarSize(wxSizeEvent &event);
    void OnFirstModePageSize(wxSizeEvent &event);

    // Shows one process state: status text, busy sign, view page.
    void showProcessState(int32_t state);
    // Writes the status line: text, then the note on files not opened.
    void setStatus(const wxString &text);
    // Shows m_statusFull in the room the status line has now.
    void fitStatus();
    // A message about the user's own action (loading, a failed open, a
    // save): the engine's reports of the run under way leave it standing,
    // the next run's start replaces it.
    void showNotice(const wxString &text);
    void showBusySign(bool busy);
    // Starts loading the first candidate that loads; note stays in the
    // status line until the next request.
    void startLoad(const wxArrayString &candidates, const wxString &note);
    // The loader's result arrived (GUI thread): refuse it, or start its bitmap.
    void receiveLoad(std::unique_ptr<LoadedImage> loaded);
    // The opened image's bitmap is complete: show it and restart the engine.
    void showOpenedImage();
    // Output commands are enabled only while there is a result to write.
    void updateOutputCommands();
    // Shows the save dialog for format, proposing folder (the image's own
    // when empty) and the image's name; saves there unless cancelled.
    void askAndSave(ExportFormat format, const wxString &folder);
    // Saves the Result page's result as format at path now, or once the
    // settings shown are traced; remembers both for Save.
    void saveTo(ExportFormat format, const wxString &path);
    // True when the result on the Result page traces the settings the
    // controls show now.
    bool resultIsCurrent();
    // The Result page shows the reduced copy's answer to the settings shown,
    // and the full-size run of them is under way.
    bool previewOfCurrentShown();
    // The size the previews and results stand for: the opened image's.
    wxSize pictureSize() const;
    // Writes the Result page's result and says so in the status line;
    // prefix goes before the message.
    void writeExport(ExportFormat format, const wxString &path, const ExportOptions &options,
                     const wxString &prefix = wxString());
    // A save that waits for the result of the settings shown: written when
    // it arrives, dropped by Stop.
    void finishWaitingExport(const wxString &runText);
    // A control change or a new image went to the engine (GUI thread).
    void changeSent();
    // Stop and Esc (GUI thread): ends the run under way, keeps the last
    // complete result and says "Stopped".
    void OnStop(wxCommandEvent &event);
    void OnCharHook(wxKeyEvent &event);
    void stopRun();
    // The stage under way and how far it is, beside the Stop button.
    void showProgress(const RunReport &report);
    void showRunControls(bool running);
    // Places the busy sign, the progress and Stop at the status line's end.
    void layoutStatusBar();
    // The "Output" popup: the three formats, then the "SVG precision"
    // choice with the current one ticked.
    void buildOutputMenu(wxMenu &menu) const;
    // An "SVG precision" item (GUI thread): the next SVG exports of this
    // window get that many decimals. Nothing is kept between runs.
    void OnSvgPrecision(wxCommandEvent &event);
    // The view page now selected, or null.
    wxImagePanel *currentViewPanel();
    void writeZoomReadout();

    // Engine calls; each reports to the test observer first.
    void engineSetTraceType(TraceType type);
    void engineSetCannyLowThreshold(int32_t value);
    void engineSetBilateralPara(int32_t value);
    void engineSetMultiScanNrColors(int32_t value);
    void engineSetMultiScanStack(bool value);
    void engineSetContourLine(bool value);
    void engineSetSharpValue(float value);
    void engineSetSegmentationValue(bool value);
    void engineSetSegSimThreshValue(float value);
    void engineSetSegMinsizeValue(float value);
    void engineSetLineSkeletonValue(bool value);
    void engineSetLineSmoothValue(float value);
    void engineSetLineHairlineValue(bool value);
    // Trace type of the colour pages: grey when "Gray" is ticked.
    TraceType colourTraceType() const;

    // The mode pages' controls, one binding each, in page order.
    std::vector<ControlBinding> controlBindings();
    // Binds every control of m_controls to onControlChanged.
    void bindControls();
    // The one handler of a mode page's control (GUI thread): read-out,
    // twin (set without raising an event), then the engine.
    void onControlChanged(const ControlBinding &binding);
    // Sends what the selected mode page means to the engine.
    void sendModePage();
    // The controls as they stand, and where the frame starts them.
    ControlState captureControls() const;
    ControlState startingControls() const;
    // Puts the controls at state and sends the engine what moving each
    // changed one would; records no undo step.
    void applyControls(const ControlState &state);
    // A change the user finished (a slider let go, a box, a mode page):
    // one undo step from the last recorded state, if anything differs.
    void recordControls(const wxString &name);

    wxStatusBar *m_statusBar = nullptr;
    wxMenuBar *m_menubar = nullptr;
    wxMenu *m_menuFile = nullptr;
    wxMenu *m_menuHelp = nullptr;
    wxString m_filePath;           // the opened image; empty until one opens
    wxImage m_imgSource;           // the opened image
    wxBitmap m_bmpSource;          // shown on "Original"
    wxImage m_imgPreprocessed;     // the newest preview
    wxBitmap m_bmpPreprocessed;    // shown on "PreProcess" and under "Result"
    BitmapBuilder m_previewBuilder;  // the newest preview, a band per tick
    ImageLoader m_loader;            // decodes opened images off the GUI thread
    wxArrayString m_loadCandidates;  // the request loading now; empty when none
    std::unique_ptr<LoadedImage> m_arrived;  // loaded, its bitmap being built
    BitmapBuilder m_sourceBuilder;   // the arrived image's bitmap, a band per tick
    wxString m_statusFull;           // the status line as set, before it is fitted
    wxString m_statusNote;           // files not opened, named after the status
    bool m_engineRunning = false;    // between the engine's states 1 and 4
    bool m_noticeShown = false;      // the status line holds a notice
    wxString m_noticeText;           // ...this one
    bool m_outputEnabled = true;     // as the Output commands now stand
    int m_svgPrecision = settings::kSvgPrecision.initial;  // decimals of exported SVGs
    std::vector<TraceResult> m_heldResult;  // waits for its preview's bitmap
    uint64_t m_heldSerial = 0;   // the engine's request serial m_heldResult traces
    uint64_t m_shownSerial = 0;  // ...and the result on the Result page
    bool m_heldProxy = false;    // m_heldResult was traced on the image's reduced copy
    bool m_shownProxy = false;   // ...and the result on the Result page: never saved
    bool m_stopped = false;      // stopped by the user; cleared by the next change
    struct WaitingExport {
        bool active = false;
        ExportFormat format = ExportFormat::SVG;
        wxString path;
        ExportOptions options;
    };
    WaitingExport m_waitingExport;  // Output chosen before its result arrived
    wxStaticText *m_progressLabel = nullptr;  // the stage and its percentage
    wxGauge *m_progressGauge = nullptr;
    wxButton *m_stopButton = nullptr;
    bool m_sourceVisible = false;       // the opened image is more than blank paper
    bool m_resultFoundNothing = false;  // the newest result has no paths for a visible image
    wxTimer *m_refreshTimer = nullptr;  // 10 ms: drains the mailbox

    std::vector<ControlBinding> m_controls;  // the mode pages' controls
    wxCommandProcessor m_history;            // undo steps of control changes
    ControlState m_recordedControls;         // the controls as of the last step
    ControlState m_builtControls;            // the controls as the frame built them
    bool m_applyingControls = false;         // applyControls is moving them
    wxMenu *m_menuEdit = nullptr;
    wxMenu *m_menuView = nullptr;
    // This session's last save, for Save (nothing is kept between runs).
    bool m_savedOnce = false;
    ExportFormat m_lastSaveFormat = ExportFormat::SVG;
    wxString m_lastSaveFolder;  // with its trailing separator
    wxString m_lastSavePath;

    void *m_engine = nullptr;  // TraceImageEngine, created once
    wxActivityIndicator *m_activityIndicator = nullptr;
    CZoomInfo m_zoomInfo;      // shared by the three view pages

    wxImagePanel *m_viewOriginal = nullptr;
    wxImagePanel *m_viewPreProcess = nullptr;
    wxSVGPanel *m_viewResult = nullptr;

    wxDECLARE_EVENT_TABLE();
};

// Opens dropped files: the first one that loads wins.
class DnDFile : public wxFileDropTarget {
public:
    explicit DnDFile(MainFrame *owner) : m_owner(owner) {}
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString &filenames) override;

private:
    MainFrame *m_owner;
};

// The main window's controller: turns control changes into engine calls,
// opens images, receives the engine's callbacks through a mailbox that a
// 10 ms timer drains on the GUI thread, follows the engine's progress in
// the status line and the view pages, and starts the exports.
#pragma once

#include <cstdint>
#include <vector>

#include <wx/activityindicator.h>
#include <wx/bitmap.h>
#include <wx/dnd.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/timer.h>

#include "app/BitmapBuilder.h"
#include "app/MyFrameBase.h"
#include "app/views/ZoomInfo.h"
#include "records/TraceData.h"

class wxImagePanel;
class wxSVGPanel;

// Command ids of the File menu and the "Output" popup menu.
enum {
    ID_OUTPUT_SVG = 101,
    ID_OUTPUT_PDF = 102,
    ID_OUTPUT_DXF = 103,
    ID_IMPORT = 200,
};

// Engine callbacks, called on the engine's monitor and worker threads. Each
// does nothing while no MainFrame exists.
void updatePreview(unsigned char *rgba, int32_t width, int32_t height, bool isFinal);
void updateVectorization(const std::vector<TraceResult> &result);
void updateProcessState(int32_t state);

// Engines of closed windows are taken down on a thread of their own, so a
// window closes at once even while a long, uninterruptible tracing step
// runs. Waits up to milliseconds for all of them; true when none is left.
bool waitForEngineShutdown(int milliseconds);

// Test seam: when set, every engine call the window makes is reported on
// the GUI thread, just before it is made, as the setter's name and its value
// (bools as 0/1). Null in the program.
typedef void (*EngineCallObserver)(const char *call, double value);
void setEngineCallObserver(EngineCallObserver observer);

// Test seam: opens a web address; the program uses the default browser.
typedef bool (*BrowserLauncher)(const wxString &url);
void setBrowserLauncher(BrowserLauncher launcher);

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

// The user guide page shipped with the program: beside the installed
// executable, else in the source tree. Empty when neither exists.
wxString userGuidePath();

// The save dialog's proposal for exporting the image at path: the folder
// (with its trailing separator) and the file name without its extension.
// Only the file name's extension goes; a dot in a folder name stays.
void proposeExportName(const wxString &path, wxString *folder, wxString *baseName);

// Frame size for a screen of dpi dots per inch and a display scale factor:
// width and height times dpi / 96, then times the scale factor, each product
// truncated to an integer.
wxSize scaleFrameSizeForScreen(const wxSize &size, int dpi, double scaleFactor);

class MainFrame : public MyFrameBase {
public:
    explicit MainFrame(wxWindow *parent);
    ~MainFrame() override;

    // Loads the image at path and restarts the engine with it. Returns false
    // and leaves the window as it was when the file cannot be loaded.
    bool openFile(const wxString &path);

    // Preview callback target: converts the pixels (engine thread), then
    // queues the image under the mailbox lock.
    void updatePreProcess(unsigned char *rgba, int32_t width, int32_t height);

protected:
    // Control handlers (GUI thread).
    void onbtZoomOut(wxCommandEvent &event) override;
    void onSliderZoomRatio(wxScrollEvent &event) override;
    void onbtZoomIn(wxCommandEvent &event) override;
    void onbtZoomFit(wxCommandEvent &event) override;
    void ImportImage(wxCommandEvent &event) override;
    void OutputSVG(wxCommandEvent &event) override;
    void OnModePageChanged(wxNotebookEvent &event) override;
    void OnCBGray(wxCommandEvent &event) override;
    void OnSliderColorNumber(wxScrollEvent &event) override;
    void OnCBStackScan(wxCommandEvent &event) override;
    void OnCBContourLine(wxCommandEvent &event) override;
    void OnSliderEnhanceEdge(wxScrollEvent &event) override;
    void OnSliderSmoothRadius(wxScrollEvent &event) override;
    void OnCBGray2(wxCommandEvent &event) override;
    void OnSliderColorNumber2(wxScrollEvent &event) override;
    void OnCBStackScan2(wxCommandEvent &event) override;
    void OnCBContourLine2(wxCommandEvent &event) override;
    void OnSliderEnhanceEdge2(wxScrollEvent &event) override;
    void OnSliderSmoothRadius2(wxScrollEvent &event) override;
    void OnSliderCombineRegions2(wxScrollEvent &event) override;
    void OnSliderRemoveSmallRegions2(wxScrollEvent &event) override;
    void OnCBSkletonization3(wxCommandEvent &event) override;
    void OnSliderThreshold3(wxScrollEvent &event) override;
    void OnSliderSmootheLines3(wxScrollEvent &event) override;
    void OnSliderReduceNoises3(wxScrollEvent &event) override;
    virtual void OnViewPageChanged(wxNotebookEvent &event);

    // Menu commands and window events (GUI thread).
    void OnImport(wxCommandEvent &event);
    void OnExit(wxCommandEvent &event);
    void OnCloseWindow(wxCloseEvent &event);
    void OnAbout(wxCommandEvent &event);
    void OnHelp(wxCommandEvent &event);
    void OnContextMenu(wxCommandEvent &event);
    void HandleDPIChange(wxDPIChangedEvent &event);
    void OnRefreshTimer(wxTimerEvent &event);
    void OnStatusBarSize(wxSizeEvent &event);
    void OnFirstModePageSize(wxSizeEvent &event);

    // Shows one process state: status text, busy sign, view page.
    void showProcessState(int32_t state);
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
    // Trace type of the colour pages: grey when "Gray" is ticked.
    TraceType colourTraceType() const;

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
    std::vector<TraceResult> m_heldResult;  // waits for its preview's bitmap
    wxTimer *m_refreshTimer = nullptr;  // 10 ms: drains the mailbox

    // The mailbox, guarded by the process-wide mailbox mutex (MainFrame.cpp)
    // so that a callback can never lock a mutex that is being destroyed.
    std::vector<wxImage *> m_pendingPreviews;  // owned; only the newest is shown
    std::vector<TraceResult> m_pendingResult;  // the newest result
    std::vector<int32_t> m_pendingStates;      // in arrival order

    void *m_engine = nullptr;  // TraceImageEngine, created once
    wxActivityIndicator *m_activityIndicator = nullptr;
    CZoomInfo m_zoomInfo;      // shared by the three view pages

    wxImagePanel *m_viewOriginal = nullptr;
    wxImagePanel *m_viewPreProcess = nullptr;
    wxSVGPanel *m_viewResult = nullptr;

    friend void updateVectorization(const std::vector<TraceResult> &result);
    friend void updateProcessState(int32_t state);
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

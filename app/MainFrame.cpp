// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MainFrame.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <wx/aboutdlg.h>
#include <wx/dcclient.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "imageio/ImageLoad.h"
#include "app/HelpWindow.h"
#include "imageio/ImageProcessHelper.h"
#include "app/images.h"
#include "app/views/wxImagePanel.h"
#include "app/views/wxSVGPanel.h"
#include "engine/trace.h"
#include "engine/traceapi.h"
#include "pipeline/trace_pipeline.h"

namespace {

EngineCallObserver g_engineCallObserver = nullptr;

wxString runFileDialog(wxWindow *parent, const FileDialogRequest &request)
{
    wxFileDialog dialog(parent, request.message, request.folder, request.name, request.wildcard,
                        request.style, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return wxString();
    return dialog.GetPath();
}
FileDialogRunner g_fileDialogRunner = runFileDialog;

const wxString kStatusIndent(' ', 11);

// GUI time per 10 ms tick spent turning a preview into a bitmap; the view
// panels' own conversions may run in the same pass of the event loop.
const double kConversionBudgetMs = 5.0;

void observeEngineCall(const char *call, double value)
{
    if (g_engineCallObserver != nullptr)
        g_engineCallObserver(call, value);
}

TraceImageEngine *engineObject(void *handle)
{
    return static_cast<TraceImageEngine *>(handle);
}

}  // namespace

// ---- seams and pure helpers ---------------------------------------------

void setEngineCallObserver(EngineCallObserver observer)
{
    g_engineCallObserver = observer;
}

void setFileDialogRunner(FileDialogRunner runner)
{
    g_fileDialogRunner = runner != nullptr ? runner : runFileDialog;
}

void proposeExportName(const wxString &path, wxString *folder, wxString *baseName)
{
    size_t cut = path.find_last_of('/');
    if (cut == wxString::npos)
        cut = path.find_last_of('\\');
    const size_t nameStart = cut == wxString::npos ? 0 : cut + 1;
    *folder = path.substr(0, nameStart);
    wxString name = path.substr(nameStart);
    const size_t dot = name.find_last_of('.');
    if (dot != wxString::npos)
        name.erase(dot);
    *baseName = name;
}

wxString frameTitleFor(const wxString &path)
{
    if (path.empty())
        return "Quillmark Pro";
    return wxFileName(path).GetFullName() + wxString::FromUTF8(" \xE2\x80\x94 Quillmark Pro");
}

namespace {

// A menu item with no help text. The toolkit gives the standard ids (Close,
// Help, About) a stock help text that the status line would show while the
// menu is open, over the engine's progress.
class PlainMenuItem : public wxMenuItem {
public:
    PlainMenuItem(wxMenu *menu, int id, const wxString &label) : wxMenuItem(menu, id, label)
    {
        m_help.clear();
    }
};

// One undo step: the controls before and after a change the user finished.
// The change has been made when the step is recorded, so the first Do does
// nothing; Undo and Redo move the controls as the user would.
class ControlsCommand : public wxCommand {
public:
    ControlsCommand(const wxString &name, ControlState before, ControlState after,
                    std::function<void(const ControlState &)> apply)
        : wxCommand(true, name), m_before(std::move(before)), m_after(std::move(after)),
          m_apply(std::move(apply))
    {
    }
    bool Do() override
    {
        if (m_done)
            m_apply(m_after);
        m_done = true;
        return true;
    }
    bool Undo() override
    {
        m_apply(m_before);
        return true;
    }

private:
    ControlState m_before;
    ControlState m_after;
    std::function<void(const ControlState &)> m_apply;
    bool m_done = false;
};

// The menu item's label with its accelerator.
wxString withKey(const char *label, const char *key)
{
    return wxString(label) + "\t" + key;
}

}  // namespace

// ---- the frame ----------------------------------------------------------

wxBEGIN_EVENT_TABLE(MainFrame, MyFrameBase)
    EVT_MENU(ID_IMPORT, MainFrame::OnImport)
    EVT_MENU(wxID_CLOSE, MainFrame::OnExit)
    EVT_MENU(wxID_ABOUT, MainFrame::OnAbout)
    EVT_MENU(wxID_HELP, MainFrame::OnHelp)
    EVT_MENU_RANGE(ID_OUTPUT_SVG, ID_OUTPUT_DXF, MainFrame::OnContextMenu)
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

    m_statusBar = CreateStatusBar(1, wxSTB_SIZEGRIP, wxID_ANY);
    m_activityIndicator = new wxActivityIndicator(m_statusBar, wxID_ANY, wxDefaultPosition,
                                                  wxDefaultSize, 0, "activityindicator");
    m_activityIndicator->Hide();
    // The run under way: its stage, a gauge and Stop, shown while it runs.
    m_progressLabel = new wxStaticText(m_statusBar, wxID_ANY, wxString());
    m_progressGauge = new wxGauge(m_statusBar, wxID_ANY, 1000, wxDefaultPosition,
                                  wxSize(FromDIP(120), -1), wxGA_HORIZONTAL | wxGA_SMOOTH);
    m_stopButton = new wxButton(m_statusBar, wxID_STOP, "Stop", wxDefaultPosition, wxDefaultSize,
                                wxBU_EXACTFIT);
    m_stopButton->SetToolTip("Stop tracing (Esc)");
    m_stopButton->Bind(wxEVT_BUTTON, &MainFrame::OnStop, this);
    showRunControls(false);
    m_statusBar->Bind(wxEVT_SIZE, &MainFrame::OnStatusBarSize, this);
    Bind(wxEVT_CHAR_HOOK, &MainFrame::OnCharHook, this);

    m_menuFile = new wxMenu();
    m_menuFile->Append(new PlainMenuItem(m_menuFile, ID_IMPORT, "Import\tCtrl-O"));
    m_menuFile->Append(new PlainMenuItem(m_menuFile, ID_OUTPUT_SVG, "Output SVG"));
    m_menuFile->Append(new PlainMenuItem(m_menuFile, ID_OUTPUT_PDF, "Output PDF"));
    m_menuFile->Append(new PlainMenuItem(m_menuFile, ID_OUTPUT_DXF, "Output DXF"));
    m_menuFile->Append(new PlainMenuItem(m_menuFile, wxID_SAVE, withKey("Save", "Ctrl+S")));
    m_menuFile->Append(
        new PlainMenuItem(m_menuFile, wxID_SAVEAS, withKey("Save As...", "Ctrl+Shift+S")));
    m_menuFile->Append(new PlainMenuItem(m_menuFile, wxID_CLOSE, "Close\tCtrl-W"));
    m_menuFile->Append(new PlainMenuItem(m_menuFile, wxID_EXIT, withKey("Quit", "Ctrl+Q")));
    m_menuEdit = new wxMenu();
    m_menuEdit->Append(new PlainMenuItem(m_menuEdit, wxID_UNDO, withKey("Undo", "Ctrl+Z")));
    m_menuEdit->Append(new PlainMenuItem(m_menuEdit, wxID_REDO, withKey("Redo", "Ctrl+Shift+Z")));
    m_menuEdit->AppendSeparator();
    m_menuEdit->Append(new PlainMenuItem(m_menuEdit, ID_RESET_DEFAULTS, "Reset to defaults"));
    m_menuView = new wxMenu();
    wxMenuItem *zoomIn = new PlainMenuItem(m_menuView, wxID_ZOOM_IN, withKey("Zoom In", "Ctrl++"));
    // Plus is a shifted key on many keyboards; Ctrl+= and the keypad's
    // plus work too.
    zoomIn->AddExtraAccel(wxAcceleratorEntry(wxACCEL_CTRL, '='));
    zoomIn->AddExtraAccel(wxAcceleratorEntry(wxACCEL_CTRL, WXK_NUMPAD_ADD));
    m_menuView->Append(zoomIn);
    wxMenuItem *zoomOut = new PlainMenuItem(m_menuView, wxID_ZOOM_OUT, withKey("Zoom Out", "Ctrl+-"));
    zoomOut->AddExtraAccel(wxAcceleratorEntry(wxACCEL_CTRL, WXK_NUMPAD_SUBTRACT));
    m_menuView->Append(zoomOut);
    m_menuView->Append(new PlainMenuItem(m_menuView, wxID_ZOOM_FIT, withKey("Fit", "Ctrl+0")));
    m_menuView->AppendSeparator();
    m_menuView->Append(new PlainMenuItem(m_menuView, ID_VIEW_ORIGINAL, withKey("Original", "Ctrl+1")));
    m_menuView->Append(
        new PlainMenuItem(m_menuView, ID_VIEW_PREPROCESS, withKey("PreProcess", "Ctrl+2")));
    m_menuView->Append(new PlainMenuItem(m_menuView, ID_VIEW_RESULT, withKey("Result", "Ctrl+3")));
    m_menuHelp = new wxMenu();
    m_menuHelp->Append(new PlainMenuItem(m_menuHelp, wxID_HELP, "Help\tF1"));
    m_menuHelp->Append(new PlainMenuItem(m_menuHelp, wxID_ABOUT, "About"));
    m_menubar = new wxMenuBar();
    m_menubar->Append(m_menuFile, "File");
    m_menubar->Append(m_menuEdit, "Edit");
    m_menubar->Append(m_menuView, "View");
    m_menubar->Append(m_menuHelp, "Help");
    SetMenuBar(m_menubar);

    m_sliderZoomRatio->SetMax(2000);
    m_sliderZoomRatio->SetMin(3);

    m_notebookView->DeleteAllPages();
    m_viewOriginal = new wxImagePanel(&m_zoomInfo, m_notebookView, wxID_ANY, wxDefaultPosition,
                                      wxDefaultSize, wxTAB_TRAVERSAL, "wxImageView");
    m_viewPreProcess = new wxImagePanel(&m_zoomInfo, m_notebookView, wxID_ANY, wxDefaultPosition,
                                        wxDefaultSize, wxTAB_TRAVERSAL, "wxImageView");
    m_viewResult = new wxSVGPanel(&m_zoomInfo, m_notebookView, wxID_ANY, wxDefaultPosition,
                                  wxDefaultSize, wxTAB_TRAVERSAL, "wxImageView");
    for (wxImagePanel *view : {m_viewOriginal, m_viewPreProcess,
                               static_cast<wxImagePanel *>(m_viewResult)}) {
        view->setEmptyHint(drag_import_png_to_wx_bitmap());
        // Before any image is open the hint asks for one: a click on it
        // imports, as the button does.
        view->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent &event) {
            event.Skip();
            if (m_viewOriginal->getBitmap() == nullptr)
                wxQueueEvent(this, new wxCommandEvent(wxEVT_MENU, ID_IMPORT));
        });
    }
    m_notebookView->AddPage(m_viewOriginal, "Original", true);
    m_notebookView->AddPage(m_viewPreProcess, "PreProcess", false);
    m_notebookView->AddPage(m_viewResult, "Result", false);
    m_panelOriginal = m_panelPreProcess = m_panelResult = nullptr;

    SetDropTarget(new DnDFile(this));

    Centre();
    // The timer reports to its owner, the frame.
    Bind(wxEVT_TIMER, &MainFrame::OnRefreshTimer, this, m_refreshTimer->GetId());
    m_refreshTimer->Start(10, wxTIMER_CONTINUOUS);

    bindControls();
    // The undo steps name the change; the Edit menu's labels follow them.
    m_history.SetEditMenu(m_menuEdit);
    m_history.SetUndoAccelerator("\tCtrl+Z");
    m_history.SetRedoAccelerator("\tCtrl+Shift+Z");
    m_history.Initialize();
    m_recordedControls = captureControls();
    m_builtControls = m_recordedControls;

    const TraceSettings start = settings::initial();
    observeEngineCall("TIE_createTraceImageEngine", start.traceType);
    m_engine = TIE_createTraceImageEngine(start.traceType, start.cannyLowThreshold,
                                          start.bilateralPara, start.nrColors,
                                          start.multiScanStack, start.contourLine, updatePreview,
                                          updateVectorization, updateProcessState);
    // Before the first image: every run's serial and progress.
    engineObject(m_engine)->setRunReportCallback(updateRunReport);
    // A photo's first answer comes from a reduced copy within a fraction
    // of a second; the full-size result replaces it.
    engineObject(m_engine)->setProxyFirst(true);
    // The "Smooth Lines" slider starts at 250; the engine learns it now so
    // that the slider, its read-out and the engine agree from the start.
    engineSetLineSmoothValue(static_cast<float>(m_sliderSmoothLines3->GetValue()));

    // Nothing to write until the first result arrives.
    updateOutputCommands();
}

MainFrame::~MainFrame()
{
    m_refreshTimer->Stop();
    // From here on the engine's callbacks find no window and do nothing.
    closeMailbox(this);
    // The window does not wait for the engine; the program's exit does
    // (see leaveProgram).
    shutDownEngineInBackground(m_engine);
    m_engine = nullptr;
    delete m_refreshTimer;
}

// ---- engine calls -------------------------------------------------------

void MainFrame::engineSetTraceType(TraceType type)
{
    observeEngineCall("TIE_setTraceType", type);
    TIE_setTraceType(m_engine, type);
}

void MainFrame::engineSetCannyLowThreshold(int32_t value)
{
    observeEngineCall("TIE_setCannyLowThreshold", value);
    TIE_setCannyLowThreshold(m_engine, value);
}

void MainFrame::engineSetBilateralPara(int32_t value)
{
    observeEngineCall("TIE_setBilateralPara", value);
    TIE_setBilateralPara(m_engine, value);
}

void MainFrame::engineSetMultiScanNrColors(int32_t value)
{
    observeEngineCall("TIE_setMultiScanNrColors", value);
    TIE_setMultiScanNrColors(m_engine, value);
}

void MainFrame::engineSetMultiScanStack(bool value)
{
    observeEngineCall("TIE_setMultiScanStack", value);
    TIE_setMultiScanStack(m_engine, value);
}

void MainFrame::engineSetContourLine(bool value)
{
    observeEngineCall("TIE_setContourLine", value);
    TIE_setContourLine(m_engine, value);
}

void MainFrame::engineSetSharpValue(float value)
{
    observeEngineCall("setSharpValue", value);
    engineObject(m_engine)->setSharpValue(value);
}

void MainFrame::engineSetSegmentationValue(bool value)
{
    observeEngineCall("setSegmentationValue", value);
    engineObject(m_engine)->setSegmentationValue(value);
}

void MainFrame::engineSetSegSimThreshValue(float value)
{
    observeEngineCall("setSegSimThreshValue", value);
    engineObject(m_engine)->setSegSimThreshValue(value);
}

void MainFrame::engineSetSegMinsizeValue(float value)
{
    observeEngineCall("setSegMinsizeValue", value);
    engineObject(m_engine)->setSegMinsizeValue(value);
}

void MainFrame::engineSetLineSkeletonValue(bool value)
{
    observeEngineCall("setLineSkeletonValue", value);
    engineObject(m_engine)->setLineSkeletonValue(value);
}

void MainFrame::engineSetLineSmoothValue(float value)
{
    observeEngineCall("setLineSmoothValue", value);
    engineObject(m_engine)->setLineSmoothValue(value);
}

void MainFrame::engineSetLineHairlineValue(bool value)
{
    observeEngineCall("setLineHairlineValue", value);
    engineObject(m_engine)->setLineHairlineValue(value);
}

TraceType MainFrame::colourTraceType() const
{
    return m_checkBoxGray->GetValue() ? TRACE_GRAY : TRACE_COLOR;
}

// ---- control handlers ---------------------------------------------------

namespace {

ControlBinding sliderRow(wxSlider *slider, wxStaticText *readout, const SettingRange &range,
                         std::function<void(int)> send)
{
    ControlBinding b;
    b.slider = slider;
    b.readout = readout;
    b.range = &range;
    b.send = std::move(send);
    return b;
}

ControlBinding checkBox(wxCheckBox *box, std::function<void(int)> send)
{
    ControlBinding b;
    b.box = box;
    b.send = std::move(send);
    return b;
}

// The binding with its twin.
ControlBinding withTwin(ControlBinding b, wxSlider *twinSlider, wxStaticText *twinReadout)
{
    b.twinSlider = twinSlider;
    b.twinReadout = twinReadout;
    return b;
}

ControlBinding withTwin(ControlBinding b, wxCheckBox *twinBox)
{
    b.twinBox = twinBox;
    return b;
}

// The twin's binding: the same row seen from the other page.
ControlBinding mirrored(const ControlBinding &b)
{
    ControlBinding m = b;
    std::swap(m.slider, m.twinSlider);
    std::swap(m.readout, m.twinReadout);
    std::swap(m.box, m.twinBox);
    return m;
}

}  // namespace

std::vector<ControlBinding> MainFrame::controlBindings()
{
    using namespace settings;
    // "Smooth Radius" and Line Mode's "Reduce Noises" set the same engine
    // value but are not twins: each keeps its own position.
    const ControlBinding rows[] = {
        // On Line Mode's page "Gray" is hidden and only moves by undo or
        // a reset; the line trace type stays.
        withTwin(checkBox(m_checkBoxGray,
                          [this](int) {
                              if (m_notebookMode->GetSelection() != 2)
                                  engineSetTraceType(colourTraceType());
                          }),
                 m_checkBoxGray2),
        withTwin(sliderRow(m_sliderColorNumber, m_staticTextColorNumber, kColorNumber,
                           [this](int v) { engineSetMultiScanNrColors(v); }),
                 m_sliderColorNumber2, m_staticTextColorNumber2),
        withTwin(checkBox(m_checkBoxStackScan, [this](int v) { engineSetMultiScanStack(v != 0); }),
                 m_checkBoxStackScan2),
        withTwin(checkBox(m_checkBoxContourLine, [this](int v) { engineSetContourLine(v != 0); }),
                 m_checkBoxContourLine2),
        withTwin(sliderRow(m_sliderEnhanceEdge, m_staticTextEnhanceEdge, kEnhanceEdge,
                           [this](int v) { engineSetSharpValue(sharpFromPosition(v)); }),
                 m_sliderEnhanceEdge2, m_staticTextEnhanceEdge2),
        withTwin(sliderRow(m_sliderSmoothRadius, m_staticTextSmoothRadius, kSmoothRadius,
                           [this](int v) { engineSetBilateralPara(v); }),
                 m_sliderSmoothRadius2, m_staticTextSmoothRadius2),
        sliderRow(m_sliderCombineRegions2, m_staticTextCombineRegions2, kCombineRegions,
                  [this](int v) { engineSetSegSimThreshValue(static_cast<float>(v)); }),
        sliderRow(m_sliderRemoveSmallRegions2, m_staticTextRemoveSmallRegions2,
                  kRemoveSmallRegions,
                  [this](int v) { engineSetSegMinsizeValue(static_cast<float>(v)); }),
        checkBox(m_checkBoxSkeletonization3,
                 [this](int v) { engineSetLineSkeletonValue(v != 0); }),
        checkBox(m_checkBoxHairline3, [this](int v) { engineSetLineHairlineValue(v != 0); }),
        sliderRow(m_sliderThreshold3, m_staticTextThreshold3, kThreshold,
                  [this](int v) { engineSetCannyLowThreshold(v); }),
        sliderRow(m_sliderSmoothLines3, m_staticTextSmoothLines3, kSmoothLines,
                  [this](int v) { engineSetLineSmoothValue(static_cast<float>(v)); }),
        sliderRow(m_sliderReduceNoises3, m_staticTextReduceNoises3, kReduceNoises,
                  [this](int v) { engineSetBilateralPara(v); }),
    };
    std::vector<ControlBinding> bindings;
    for (const ControlBinding &row : rows) {
        bindings.push_back(row);
        if (row.twinSlider != nullptr || row.twinBox != nullptr)
            bindings.push_back(mirrored(row));
    }
    return bindings;
}

void MainFrame::bindControls()
{
    m_controls = controlBindings();
    // By index: m_controls does not change after this.
    for (size_t i = 0; i < m_controls.size(); ++i) {
        if (m_controls[i].slider != nullptr)
            bindSliderMoves(m_controls[i].slider, [this, i](wxScrollEvent &event) {
                onControlChanged(m_controls[i]);
                // A drag is one undo step, recorded when the thumb is let
                // go; a key or a click on the track is a step of its own.
                if (event.GetEventType() != wxEVT_SCROLL_THUMBTRACK)
                    recordControls(m_controls[i].range->label);
            });
        else
            m_controls[i].box->Bind(wxEVT_CHECKBOX, [this, i](wxCommandEvent &) {
                onControlChanged(m_controls[i]);
                recordControls(m_controls[i].box->GetLabel());
            });
    }
}

ControlState MainFrame::captureControls() const
{
    ControlState state;
    for (const ControlBinding &b : m_controls)
        state.values.push_back(b.slider != nullptr ? b.slider->GetValue()
                                                   : (b.box->GetValue() ? 1 : 0));
    state.modePage = m_notebookMode->GetSelection();
    return state;
}

ControlState MainFrame::startingControls() const
{
    const TraceSettings start = settings::initial();
    // A box the record does not name keeps the position it was built with.
    ControlState state = m_builtControls;
    state.modePage = m_notebookMode->GetSelection();
    for (size_t i = 0; i < m_controls.size(); ++i) {
        const ControlBinding &b = m_controls[i];
        if (b.slider != nullptr) {
            state.values[i] = b.range->initial;
            continue;
        }
        const wxString label = b.box->GetLabel();
        bool checked = state.values[i] != 0;
        if (label == settings::kGrayLabel)
            checked = start.traceType == TRACE_GRAY;
        else if (label == settings::kStackScanLabel)
            checked = start.multiScanStack;
        else if (label == settings::kContourLineLabel)
            checked = start.contourLine;
        else if (label == settings::kSkeletonizationLabel)
            checked = start.lineSkeleton;
        else if (label == settings::kHairlineLabel)
            checked = start.lineHairline;
        state.values[i] = checked ? 1 : 0;
    }
    return state;
}

void MainFrame::applyControls(const ControlState &state)
{
    if (state.values.size() != m_controls.size())
        return;
    m_applyingControls = true;
    // The page first: a colour control changed under Line Mode then leaves
    // the line trace type alone.
    if (state.modePage != m_notebookMode->GetSelection() && state.modePage >= 0) {
        m_notebookMode->ChangeSelection(static_cast<size_t>(state.modePage));
        sendModePage();
    }
    for (size_t i = 0; i < m_controls.size(); ++i) {
        const ControlBinding &b = m_controls[i];
        const int target = state.values[i];
        // A twin already moved with its partner is equal by now.
        if (b.slider != nullptr && b.slider->GetValue() != target) {
            b.slider->SetValue(target);
            onControlChanged(b);
        } else if (b.box != nullptr && (b.box->GetValue() ? 1 : 0) != target) {
            b.box->SetValue(target != 0);
            onControlChanged(b);
        }
    }
    m_recordedControls = captureControls();
    m_applyingControls = false;
}

void MainFrame::recordControls(const wxString &name)
{
    if (m_applyingControls)
        return;
    const ControlState now = captureControls();
    if (now == m_recordedControls)
        return;
    const ControlState before = m_recordedControls;
    m_recordedControls = now;
    m_history.Submit(new ControlsCommand(
        name, before, now, [this](const ControlState &state) { applyControls(state); }));
}

void MainFrame::OnUndo(wxCommandEvent &)
{
    // A drag not yet let go is a change of its own.
    recordControls("change");
    m_history.Undo();
}

void MainFrame::OnRedo(wxCommandEvent &)
{
    m_history.Redo();
}

void MainFrame::OnResetDefaults(wxCommandEvent &)
{
    recordControls("change");
    const ControlState start = startingControls();
    if (start == m_recordedControls)
        return;
    const ControlState before = m_recordedControls;
    applyControls(start);
    m_history.Submit(new ControlsCommand(
        "Reset to defaults", before, start,
        [this](const ControlState &state) { applyControls(state); }));
}

void MainFrame::onControlChanged(const ControlBinding &b)
{
    if (b.box != nullptr) {
        const bool checked = b.box->GetValue();
        if (b.twinBox != nullptr)
            b.twinBox->SetValue(checked);
        b.send(checked ? 1 : 0);
        changeSent();
        return;
    }
    const int v = b.slider->GetValue();
    const wxString text = sliderReadout(*b.range, v);
    b.readout->SetLabel(text);
    if (b.twinSlider != nullptr) {
        b.twinSlider->SetValue(v);
        b.twinReadout->SetLabel(text);
    }
    b.send(v);
    changeSent();
}

void MainFrame::OnModePageChanged(wxNotebookEvent &)
{
    sendModePage();
    recordControls(m_notebookMode->GetPageText(static_cast<size_t>(
        std::max(0, m_notebookMode->GetSelection()))));
}

void MainFrame::sendModePage()
{
    switch (m_notebookMode->GetSelection()) {
    case 0:
        engineSetSegmentationValue(false);
        engineSetTraceType(colourTraceType());
        break;
    case 1:
        engineSetSegmentationValue(true);
        engineSetTraceType(colourTraceType());
        break;
    case 2:
        engineSetTraceType(TRACE_EDGE);
        break;
    default:
        break;
    }
    changeSent();
}

void MainFrame::OnViewPageChanged(wxNotebookEvent &)
{
    if (m_notebookView->GetSelection() == 2)
        m_viewResult->InvalidateCache();
}

// ---- zoom ---------------------------------------------------------------

wxImagePanel *MainFrame::currentViewPanel()
{
    const int page = m_notebookView->GetSelection();
    if (page == wxNOT_FOUND)
        return nullptr;
    return static_cast<wxImagePanel *>(m_notebookView->GetPage(static_cast<size_t>(page)));
}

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
    default:
        onbtZoomFit(event);
        break;
    }
}

void MainFrame::OnViewPage(wxCommandEvent &event)
{
    // Raises the page-changed event, as a click on the tab does.
    m_notebookView->SetSelection(static_cast<size_t>(event.GetId() - ID_VIEW_ORIGINAL));
}

void MainFrame::writeZoomReadout()
{
    const int percent = static_cast<int>(100.0 * m_zoomInfo.ratio);
    const wxString text = wxString::Format("%d%%", percent);
    // Both setters repaint; the timer calls this every 10 ms.
    if (m_staticTextZoomRatio->GetLabel() != text)
        m_staticTextZoomRatio->SetLabel(text);
    const int clamped = std::max(m_sliderZoomRatio->GetMin(),
                                 std::min(m_sliderZoomRatio->GetMax(), percent));
    if (m_sliderZoomRatio->GetValue() != clamped)
        m_sliderZoomRatio->SetValue(clamped);
}

// ---- images -------------------------------------------------------------

namespace {

wxString fileNameOf(const wxString &path)
{
    return wxFileName(path).GetFullName();
}

std::vector<std::string> systemNames(const wxArrayString &paths)
{
    std::vector<std::string> names;
    for (const wxString &path : paths)
        names.push_back(std::string(path.fn_str()));
    return names;
}

}  // namespace

void MainFrame::ImportImage(wxCommandEvent &)
{
    FileDialogRequest request;
    request.message = "Open file ";
    request.wildcard = imageOpenWildcard();
    request.style = wxFD_OPEN;
    const wxString path = g_fileDialogRunner(this, request);
    if (!path.empty())
        openFile(path);
}

void MainFrame::OnImport(wxCommandEvent &event)
{
    ImportImage(event);
}

void MainFrame::openFile(const wxString &path)
{
    startLoad(wxArrayString(1, &path), wxString());
}

void MainFrame::openArguments(const wxArrayString &paths)
{
    if (paths.empty())
        return;
    wxString others;
    for (size_t i = 1; i < paths.size(); ++i)
        others += (i > 1 ? ", " : "") + fileNameOf(paths[i]);
    const wxString note =
        others.empty() ? wxString() : "one image at a time; not opened: " + others;
    startLoad(wxArrayString(1, &paths[0]), note);
}

void MainFrame::openFirstThatLoads(const wxArrayString &paths)
{
    if (!paths.empty())
        startLoad(paths, wxString());
}

void MainFrame::startLoad(const wxArrayString &candidates, const wxString &note)
{
    // A bitmap still being built belongs to the request this one replaces.
    m_arrived.reset();
    m_sourceBuilder = BitmapBuilder();
    m_loadCandidates = candidates;
    m_statusNote = note;
    m_loader.request(systemNames(candidates));
    showNotice("Loading " + fileNameOf(candidates[0]) + "...");
    showBusySign(true);
}

void MainFrame::receiveLoad(std::unique_ptr<LoadedImage> loaded)
{
    if (!loaded->ok) {
        // The window stays as it was; only the status line tells.
        const wxString &first = m_loadCandidates[0];
        wxString message = "Cannot open " + first + ": " + wxString::FromUTF8(loaded->why.c_str());
        if (m_loadCandidates.size() > 1)
            message = wxString::Format("None of the %zu dropped files opens. ",
                                       m_loadCandidates.size()) + message;
        m_loadCandidates.clear();
        showNotice(message);
        fprintf(stderr, "quillmark: %s\n", static_cast<const char *>(message.utf8_str()));
        showBusySign(m_engineRunning);
        return;
    }
    // Everything that can fail has happened; the bitmap is built a band per
    // tick, and the window changes only once it is complete.
    m_arrived = std::move(loaded);
    m_sourceBuilder.start(m_arrived->image);
}

void MainFrame::showOpenedImage()
{
    const wxString path = m_loadCandidates[m_arrived->which];
    m_loadCandidates.clear();
    m_filePath = path;
    SetTitle(frameTitleFor(path));
    m_imgSource = m_arrived->image;
    m_bmpSource = m_sourceBuilder.bitmap();
    m_sourceBuilder = BitmapBuilder();
    // The view shrinks the photo for its zoom off the GUI thread.
    m_viewOriginal->setBitmap(&m_bmpSource, true, m_imgSource);
    m_viewPreProcess->setBitmap(nullptr, false);
    m_viewResult->setBitmap(nullptr, false);
    dropPendingResult(this);
    m_heldResult.clear();
    m_viewResult->setVectorInfo(std::vector<TraceResult>(), 0, 0);
    updateOutputCommands();
    m_notebookView->SetSelection(0);

    const TraceImage &traced = m_arrived->run.image;
    observeEngineCall("TIE_setOriginalImage", traced.width * double(traced.height));
    m_sourceVisible = m_arrived->visible;
    // Copied and cleaned up on the loader's thread: the engine takes it as
    // it is.
    engineObject(m_engine)->setPreparedImage(m_arrived->run);
    m_arrived.reset();
    m_shownSerial = 0;
    m_shownProxy = false;
    changeSent();

    writeZoomReadout();
    setStatus("Opened " + fileNameOf(path));
    m_noticeShown = false;
}

bool DnDFile::OnDropFiles(wxCoord, wxCoord, const wxArrayString &filenames)
{
    m_owner->openFirstThatLoads(filenames);
    return true;
}

void MainFrame::setStatus(const wxString &text)
{
    m_statusFull = m_statusNote.empty() ? text : text + "   (" + m_statusNote + ")";
    fitStatus();
}

void MainFrame::fitStatus()
{
    // A line longer than the room left of the busy sign ends in an
    // ellipsis; the whole of it is the status bar's tooltip.
    int room = m_statusBar->GetClientSize().x - m_activityIndicator->GetBestSize().x - 40;
    if (m_stopButton != nullptr && m_stopButton->IsShown())
        room = m_progressLabel->GetPosition().x - 8;
    wxClientDC dc(m_statusBar);
    dc.SetFont(m_statusBar->GetFont());
    const wxString shown =
        room > 0 ? wxControl::Ellipsize(m_statusFull, dc, wxELLIPSIZE_END, room) : m_statusFull;
    m_statusBar->SetStatusText(shown, 0);
    m_statusBar->SetToolTip(shown == m_statusFull ? wxString() : m_statusFull);
}

void MainFrame::showNotice(const wxString &text)
{
    setStatus(text);
    m_noticeShown = true;
    m_noticeText = text;
}

void MainFrame::showBusySign(bool busy)
{
    if (busy) {
        m_activityIndicator->Start();
        m_activityIndicator->Show();
    } else {
        m_activityIndicator->Stop();
        m_activityIndicator->Hide();
    }
}

void MainFrame::updateOutputCommands()
{
    const bool enable = !m_viewResult->getResult().empty();
    if (enable == m_outputEnabled)
        return;
    m_outputEnabled = enable;
    m_buttonOutput->Enable(enable);
    m_buttonOutput->SetToolTip(enable ? wxString() : wxString("Available once an image is traced"));
    for (int id : {int(ID_OUTPUT_SVG), int(ID_OUTPUT_PDF), int(ID_OUTPUT_DXF), int(wxID_SAVE),
                   int(wxID_SAVEAS)})
        m_menuFile->Enable(id, enable);
}

// ---- the mailbox --------------------------------------------------------


void MainFrame::OnRefreshTimer(wxTimerEvent &)
{
    writeZoomReadout();

    // An opened image first: once shown, the mailbox's reports are its own.
    if (std::unique_ptr<LoadedImage> loaded = m_loader.take())
        receiveLoad(std::move(loaded));
    if (m_arrived != nullptr && m_sourceBuilder.step(kConversionBudgetMs))
        showOpenedImage();

    // Take the mailbox's contents and work on them after, so the engine's
    // threads never wait for the panels.
    MailboxContents mail;
    takeMailbox(this, &mail);
    std::vector<wxImage *> &previews = mail.previews;
    std::vector<TraceResult> &result = mail.result;
    const std::vector<int32_t> &states = mail.states;

    // A full-size preview becomes a bitmap a band of rows per tick; the
    // result that follows it waits until its bitmap is there.
    if (!previews.empty()) {
        m_previewBuilder.start(*previews.back());
        for (wxImage *image : previews)
            delete image;
    }
    if (!result.empty()) {
        m_heldResult.swap(result);
        m_heldSerial = mail.resultSerial;
        m_heldProxy = mail.resultIsProxy;
        m_resultFoundNothing = countPaths(m_heldResult) == 0 && m_sourceVisible;
    }
    if (m_previewBuilder.busy() && m_previewBuilder.step(kConversionBudgetMs)) {
        m_imgPreprocessed = m_previewBuilder.image();
        m_bmpPreprocessed = m_previewBuilder.bitmap();
        // With the pixels, the views shrink the preview off the GUI thread.
        // A reduced copy's preview is stretched over the image's size.
        m_viewPreProcess->setBitmap(&m_bmpPreprocessed, false, m_imgPreprocessed, pictureSize());
    }
    if (!m_heldResult.empty() && !m_previewBuilder.busy()) {
        const wxSize picture = m_bmpPreprocessed.IsOk() ? pictureSize() : wxSize(0, 0);
        m_viewResult->setBitmap(&m_bmpPreprocessed, false, m_imgPreprocessed, picture);
        // Moved, not copied: thousands of paths would cost the GUI thread.
        m_viewResult->setVectorInfo(std::move(m_heldResult), picture.x, picture.y);
        m_heldResult.clear();
        m_shownSerial = m_heldSerial;
        m_shownProxy = m_heldProxy;
        updateOutputCommands();
        if (previewOfCurrentShown() && !m_stopped) {
            if (!m_noticeShown)
                setStatus(kStatusIndent + wxString(L"Preview \u2014 full resolution in progress"));
            if (m_notebookView->GetSelection() <= 1)
                m_notebookView->SetSelection(2);
        }
    }
    if (!states.empty())
        showProcessState(states.back());
    if (mail.hasProgress && m_engineRunning && !m_stopped)
        showProgress(mail.progress);
    if (m_waitingExport.active && m_heldResult.empty()) {
        if (resultIsCurrent()) {
            finishWaitingExport(m_engineRunning ? wxString() : m_statusFull);
        } else if (mail.lastRunState.state == int32_t(RunState::Vectorized) &&
                   mail.lastRunState.serial == engineObject(m_engine)->requestSerial()) {
            // The run of the settings shown ended without a result.
            m_waitingExport = WaitingExport();
            showRunControls(false);
            showNotice(m_statusFull + "   Not saved: the current settings gave no result.");
        }
    }
}

void MainFrame::showProcessState(int32_t state)
{
    // After Stop, what the stopped run still reports is not shown; the next
    // change starts a run of its own.
    if (m_stopped)
        return;
    const int page = m_notebookView->GetSelection();
    switch (state) {
    case 1:
        // A save waiting for this run keeps its notice; a preview of the
        // settings shown keeps its line until the full result replaces it.
        m_noticeShown = m_waitingExport.active;
        if (!previewOfCurrentShown())
            setStatus(kStatusIndent + "Preprocessing..." +
                      (m_noticeShown ? "   " + m_noticeText : wxString()));
        m_engineRunning = true;
        showBusySign(true);
        showRunControls(true);
        break;
    case 2:
        if (!m_noticeShown && !previewOfCurrentShown())
            setStatus(kStatusIndent + "Preprocess completed.");
        if (page <= 0)
            m_notebookView->SetSelection(1);
        break;
    case 3:
        if (!m_noticeShown && !previewOfCurrentShown())
            setStatus(kStatusIndent + "Vectorizing...");
        break;
    case 4: {
        // Said even when a notice stands (a save made meanwhile): the notice
        // follows it.
        const wxString done = kStatusIndent + (m_resultFoundNothing
                                                   ? "Image vectorization completed: no paths found."
                                                   : "Image vectorization completed.");
        setStatus(m_noticeShown && !m_waitingExport.active ? done + "   " + m_noticeText : done);
        m_engineRunning = false;
        showRunControls(m_waitingExport.active);
        // An image may be loading meanwhile.
        showBusySign(isLoading());
        if (page <= 1)
            m_notebookView->SetSelection(2);
        break;
    }
    default:
        break;
    }
}

void MainFrame::OnFirstModePageSize(wxSizeEvent &event)
{
    event.Skip();
    const int available = event.GetSize().y;
    if (available <= 50 || !IsShown())
        return;  // not laid out yet
    m_panelColorMode->Unbind(wxEVT_SIZE, &MainFrame::OnFirstModePageSize, this);
    int missing = 0;
    for (wxPanel *page : {m_panelColorMode, m_panelAreaMode, m_panelLineMode})
        missing = std::max(missing, page->GetSizer()->GetMinSize().y - available);
    if (missing > 0) {
        const wxPoint centre = GetRect().GetPosition() + GetSize() / 2;
        const wxSize size = fitToDisplay(this, GetSize() + wxSize(0, missing));
        SetSize(centre.x - size.x / 2, std::max(0, centre.y - size.y / 2), size.x, size.y);
    }
}

void MainFrame::OnStatusBarSize(wxSizeEvent &event)
{
    layoutStatusBar();
    event.Skip();
}

void MainFrame::layoutStatusBar()
{
    // From the right: the busy sign, Stop, the gauge, the stage's name.
    const wxSize bar = m_statusBar->GetClientSize();
    const wxSize sign = m_activityIndicator->GetBestSize();
    int x = bar.x - sign.x - 24;
    m_activityIndicator->SetSize(x, (bar.y - sign.y) / 2, sign.x, sign.y);
    const wxSize stop = m_stopButton->GetBestSize();
    const int stopH = std::min(stop.y, bar.y);
    x -= stop.x + 6;
    m_stopButton->SetSize(x, (bar.y - stopH) / 2, stop.x, stopH);
    const int gaugeW = FromDIP(120), gaugeH = std::min(FromDIP(14), bar.y);
    x -= gaugeW + 6;
    m_progressGauge->SetSize(x, (bar.y - gaugeH) / 2, gaugeW, gaugeH);
    const int labelW = FromDIP(150);
    const wxSize label = m_progressLabel->GetBestSize();
    x -= labelW + 6;
    m_progressLabel->SetSize(x, (bar.y - label.y) / 2, labelW, label.y);
    fitStatus();
}

void MainFrame::showRunControls(bool running)
{
    if (m_stopButton->IsShown() == running)
        return;
    if (!running) {
        m_progressLabel->SetLabel(wxString());
        m_progressGauge->SetValue(0);
    }
    m_progressLabel->Show(running);
    m_progressGauge->Show(running);
    m_stopButton->Show(running);
    layoutStatusBar();
}

void MainFrame::showProgress(const RunReport &report)
{
    if (report.step == nullptr || report.total <= 0)
        return;
    const int permille = static_cast<int>(1000LL * std::min(report.done, report.total) / report.total);
    const wxString label =
        wxString::Format("%s %d%%", wxString::FromUTF8(report.step), permille / 10);
    // Each setter repaints; the timer calls this every 10 ms.
    if (m_progressLabel->GetLabel() != label)
        m_progressLabel->SetLabel(label);
    if (m_progressGauge->GetValue() != permille)
        m_progressGauge->SetValue(permille);
}

void MainFrame::changeSent()
{
    m_stopped = false;
}

void MainFrame::OnCharHook(wxKeyEvent &event)
{
    if (event.GetKeyCode() == WXK_ESCAPE && (m_engineRunning || m_waitingExport.active)) {
        stopRun();
        return;
    }
    event.Skip();
}

void MainFrame::OnStop(wxCommandEvent &)
{
    stopRun();
}

void MainFrame::stopRun()
{
    engineObject(m_engine)->stop();
    m_stopped = true;
    m_engineRunning = false;
    const bool dropped = m_waitingExport.active;
    m_waitingExport = WaitingExport();
    showRunControls(false);
    showBusySign(isLoading());
    // The last complete result stays on the Result page.
    setStatus(kStatusIndent + (dropped ? "Stopped: not saved." : "Stopped"));
    m_noticeShown = false;
}

// ---- exports ------------------------------------------------------------

void MainFrame::OutputSVG(wxCommandEvent &)
{
    wxMenu menu;
    buildOutputMenu(menu);
    PopupMenu(&menu);
}

void MainFrame::buildOutputMenu(wxMenu &menu) const
{
    menu.Append(ID_OUTPUT_SVG, "SVG");
    menu.Append(ID_OUTPUT_PDF, "PDF");
    menu.Append(ID_OUTPUT_DXF, "DXF");
    menu.AppendSeparator();
    wxMenu *precision = new wxMenu();
    for (int n = settings::kSvgPrecision.lo; n <= settings::kSvgPrecision.hi; ++n) {
        const wxString label = n == 0 ? wxString("Whole pixels")
                                      : wxString::Format("%d decimal%s", n, n == 1 ? "" : "s");
        precision->AppendRadioItem(ID_SVG_PRECISION + n, label);
    }
    precision->Check(ID_SVG_PRECISION + m_svgPrecision, true);
    menu.AppendSubMenu(precision, settings::kSvgPrecision.label);
}

void MainFrame::OnSvgPrecision(wxCommandEvent &event)
{
    const int n = event.GetId() - ID_SVG_PRECISION;
    if (n < settings::kSvgPrecision.lo || n > settings::kSvgPrecision.hi)
        return;
    m_svgPrecision = n;
}

void MainFrame::OnContextMenu(wxCommandEvent &event)
{
    ExportFormat format = ExportFormat::SVG;
    switch (event.GetId()) {
    case ID_OUTPUT_SVG:
        format = ExportFormat::SVG;
        break;
    case ID_OUTPUT_PDF:
        format = ExportFormat::PDF;
        break;
    case ID_OUTPUT_DXF:
        format = ExportFormat::DXF;
        break;
    default:
        return;
    }
    // The menu items are disabled without a result; this covers any other
    // way the command arrives.
    if (m_viewResult->getResult().empty()) {
        showNotice("Nothing to save yet: open an image and wait until it is traced.");
        return;
    }
    askAndSave(format, wxString());
}

void MainFrame::OnSave(wxCommandEvent &)
{
    if (m_viewResult->getResult().empty()) {
        showNotice("Nothing to save yet: open an image and wait until it is traced.");
        return;
    }
    if (!m_savedOnce) {
        askAndSave(ExportFormat::SVG, wxString());
        return;
    }
    wxString folder, baseName;
    proposeExportName(m_filePath, &folder, &baseName);
    const wxString path =
        m_lastSaveFolder + baseName + "." + exportFormatExtension(m_lastSaveFormat);
    // Only the file saved last is replaced without asking.
    if (path != m_lastSavePath && wxFileName::Exists(path)) {
        askAndSave(m_lastSaveFormat, m_lastSaveFolder);
        return;
    }
    saveTo(m_lastSaveFormat, path);
}

void MainFrame::OnSaveAs(wxCommandEvent &)
{
    if (m_viewResult->getResult().empty()) {
        showNotice("Nothing to save yet: open an image and wait until it is traced.");
        return;
    }
    askAndSave(m_lastSaveFormat, m_lastSaveFolder);
}

void MainFrame::askAndSave(ExportFormat format, const wxString &folder)
{
    FileDialogRequest request;
    wxString baseName;
    proposeExportName(m_filePath, &request.folder, &baseName);
    if (!folder.empty())
        request.folder = folder;
    switch (format) {
    case ExportFormat::SVG:
        request.message = "Output file to svg";
        request.wildcard = "SVG file (*.svg)|*.svg";
        break;
    case ExportFormat::PDF:
        request.message = "Output file to pdf";
        request.wildcard = "PDF file (*.pdf)|*.pdf";
        break;
    case ExportFormat::DXF:
        request.message = "Output file to dxf";
        request.wildcard = "DXF file (*.dxf)|*.dxf";
        break;
    }
    request.name = baseName + "." + exportFormatExtension(format);
    // Asks before replacing an existing file.
    request.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    const wxString path = g_fileDialogRunner(this, request);
    if (!path.empty())
        saveTo(format, path);
}

void MainFrame::saveTo(ExportFormat format, const wxString &path)
{
    m_savedOnce = true;
    m_lastSaveFormat = format;
    m_lastSavePath = path;
    wxString baseName;
    proposeExportName(path, &m_lastSaveFolder, &baseName);
    ExportOptions options;
    options.svgPrecision = m_svgPrecision;
    if (resultIsCurrent()) {
        m_waitingExport = WaitingExport();
        writeExport(format, path, options);
        return;
    }
    // The result on screen traced older settings: the save waits for the
    // run of the settings shown, which Stop abandons.
    m_waitingExport.active = true;
    m_waitingExport.format = format;
    m_waitingExport.path = path;
    m_waitingExport.options = options;
    if (m_stopped) {
        m_stopped = false;
        engineObject(m_engine)->retrace();
    }
    showNotice("Saving " + wxFileName(path).GetFullName() +
               " once the current settings are traced...");
    showRunControls(true);
    showBusySign(true);
}

bool MainFrame::resultIsCurrent()
{
    // A reduced copy's answer is never written: the save waits for the
    // full-size result.
    return m_heldResult.empty() && !m_viewResult->getResult().empty() && !m_shownProxy &&
           m_shownSerial == engineObject(m_engine)->requestSerial();
}

bool MainFrame::previewOfCurrentShown()
{
    return m_heldResult.empty() && m_shownProxy && !m_viewResult->getResult().empty() &&
           m_shownSerial == engineObject(m_engine)->requestSerial();
}

wxSize MainFrame::pictureSize() const
{
    if (m_imgSource.IsOk())
        return m_imgSource.GetSize();
    return m_bmpPreprocessed.IsOk() ? m_bmpPreprocessed.GetSize() : wxSize(0, 0);
}

void MainFrame::finishWaitingExport(const wxString &runText)
{
    const WaitingExport waiting = m_waitingExport;
    m_waitingExport = WaitingExport();
    if (!m_engineRunning)
        showRunControls(false);
    writeExport(waiting.format, waiting.path, waiting.options,
                runText.empty() ? wxString() : runText + "   ");
}

void MainFrame::writeExport(ExportFormat format, const wxString &path,
                            const ExportOptions &options, const wxString &prefix)
{
    // The writers replace the file only once the new one is complete, so a
    // failure leaves the file that was there as it was.
    errno = 0;
    if (m_viewResult->exportResult(format, path, options)) {
        showNotice(prefix + "Saved " + path);
        m_noticeText = "Saved " + path;
        return;
    }
    const int err = errno;
    const wxString why = err != 0 ? wxString(strerror(err)) : wxString("the file could not be written");
    const wxString failure = "Cannot save " + path + ": " + why;
    showNotice(prefix + failure);
    m_noticeText = failure;
    fprintf(stderr, "quillmark: %s\n", static_cast<const char *>(failure.utf8_str()));
}

// ---- menus and window events -------------------------------------------

void MainFrame::OnExit(wxCommandEvent &)
{
    Close(true);
}

void MainFrame::OnCloseWindow(wxCloseEvent &event)
{
    // Gone from the screen at once; the toolkit destroys the frame when it
    // is next idle, which may take a moment while tracing keeps the
    // processors busy.
    Hide();
    event.Skip();
}

void MainFrame::OnAbout(wxCommandEvent &)
{
    wxAboutDialogInfo info;
    info.SetName("Quillmark Pro");
    info.SetVersion("2.3.3");
    info.SetDescription("\n\n Easily vectorize your photo to SVG, PDF or DXF");
    info.SetIcon(qm_icon());
    wxAboutBox(info, this);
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

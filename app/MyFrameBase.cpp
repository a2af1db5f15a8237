// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MyFrameBase.h"

#include "app/images.h"

#include <algorithm>

#include <wx/font.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>

namespace {

// A mode page: a panel whose controls sit in one column indented 30 px. It
// scrolls vertically, so on a short screen the lower rows stay reachable
// instead of being squeezed over each other.
wxPanel *makeModePage(wxNotebook *book, wxBoxSizer **column)
{
    wxScrolledWindow *page = new wxScrolledWindow(book, wxID_ANY, wxDefaultPosition,
                                                  wxDefaultSize, wxTAB_TRAVERSAL | wxVSCROLL);
    page->SetScrollRate(0, 10);
    wxBoxSizer *row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(30, 0, 0, 0, 0);
    *column = new wxBoxSizer(wxVERTICAL);
    row->Add(*column, 1, wxEXPAND, 0);
    page->SetSizer(row);
    return page;
}

wxCheckBox *addCheckBox(wxWindow *page, wxSizer *column, const wxString &label, bool checked)
{
    wxCheckBox *box = new wxCheckBox(page, wxID_ANY, label);
    box->SetValue(checked);
    column->Add(box, 0, wxALL, 5);
    return box;
}

wxStaticText *addCaption(wxWindow *page, wxSizer *column, const wxString &caption)
{
    wxStaticText *text = new wxStaticText(page, wxID_ANY, caption);
    column->Add(text, 0, wxLEFT | wxRIGHT | wxTOP, 5);
    return text;
}

// Caption on its own row, then the slider and its read-out side by side,
// at the control's starting position.
wxSlider *addSliderRow(wxWindow *page, wxSizer *column, const SettingRange &range,
                       wxStaticText **text)
{
    addCaption(page, column, wxString(range.label) + ":");
    wxBoxSizer *row = new wxBoxSizer(wxHORIZONTAL);
    wxSlider *slider = new wxSlider(page, wxID_ANY, range.initial, range.lo, range.hi,
                                    wxDefaultPosition, wxDefaultSize, wxSL_HORIZONTAL);
    row->Add(slider, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    *text = new wxStaticText(page, wxID_ANY, sliderReadout(range, range.initial),
                             wxDefaultPosition, wxSize(40, -1));
    row->Add(*text, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    column->Add(row, 0, wxEXPAND, 0);
    return slider;
}

wxStaticText *addAdjustCaption(wxWindow *page, wxSizer *column)
{
    wxStaticText *text = addCaption(page, column, "Adjust:");
    text->SetFont(wxFont(13, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false,
                         "Lucida Grande"));
    // Its size was measured with the default font, and a label on a page
    // not yet shown does not measure itself again.
    text->SetMinSize(text->GetTextExtent(text->GetLabel()) + wxSize(2, 2));
    return text;
}

}  // namespace

wxString sliderReadout(const SettingRange &range, int position)
{
    if (range.scale == 1)
        return wxString::Format("%d", position);
    return wxString::Format("%.2f", double(position) / range.scale);
}

void MyFrameBase::bindSliderMoves(wxSlider *slider,
                                  const std::function<void(wxScrollEvent &)> &handler)
{
    static const wxEventTypeTag<wxScrollEvent> kScrollEvents[] = {
        wxEVT_SCROLL_TOP,      wxEVT_SCROLL_BOTTOM,     wxEVT_SCROLL_LINEUP,
        wxEVT_SCROLL_LINEDOWN, wxEVT_SCROLL_PAGEUP,     wxEVT_SCROLL_PAGEDOWN,
        wxEVT_SCROLL_THUMBTRACK, wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_CHANGED,
    };
    for (const auto &type : kScrollEvents)
        slider->Bind(type, handler);
}

MyFrameBase::MyFrameBase(wxWindow *parent, wxWindowID id, const wxString &title,
                         const wxPoint &pos, const wxSize &size, long style)
    : wxFrame(parent, id, title, pos, size, style)
{
    wxBoxSizer *frameSizer = new wxBoxSizer(wxHORIZONTAL);

    // Left column: the view pages over the zoom bar.
    wxBoxSizer *left = new wxBoxSizer(wxVERTICAL);
    m_notebookView = new wxNotebook(this, wxID_ANY);
    m_panelOriginal = new wxPanel(m_notebookView, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxTAB_TRAVERSAL);
    m_notebookView->AddPage(m_panelOriginal, "Original", true);
    m_panelPreProcess = new wxPanel(m_notebookView, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                    wxTAB_TRAVERSAL);
    m_notebookView->AddPage(m_panelPreProcess, "PreProcess", false);
    m_panelResult = new wxPanel(m_notebookView, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxTAB_TRAVERSAL);
    m_notebookView->AddPage(m_panelResult, "Result", false);
    left->Add(m_notebookView, 1, wxEXPAND | wxALL, 5);

    wxBoxSizer *zoomBar = new wxBoxSizer(wxHORIZONTAL);
    m_bpButtonZoomOut = new wxBitmapButton(this, wxID_ANY, zoomout_png_to_wx_bitmap());
    zoomBar->Add(m_bpButtonZoomOut, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_sliderZoomRatio = new wxSlider(this, wxID_ANY, 50, 0, 100, wxDefaultPosition, wxDefaultSize,
                                     wxSL_HORIZONTAL);
    m_sliderZoomRatio->SetMinSize(wxSize(160, -1));
    zoomBar->Add(m_sliderZoomRatio, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_bpButtonZoomIn = new wxBitmapButton(this, wxID_ANY, zoomin_png_to_wx_bitmap());
    zoomBar->Add(m_bpButtonZoomIn, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_staticTextZoomRatio = new wxStaticText(this, wxID_ANY, "100%", wxDefaultPosition,
                                             wxSize(50, -1));
    zoomBar->Add(m_staticTextZoomRatio, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_bpButtonZoomFit = new wxBitmapButton(this, wxID_ANY, zoomfullimage_png_to_wx_bitmap());
    zoomBar->Add(m_bpButtonZoomFit, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    left->Add(zoomBar, 0, wxEXPAND, 0);
    frameSizer->Add(left, 1, wxEXPAND, 0);

    // Right column: import and output over the mode pages.
    wxBoxSizer *right = new wxBoxSizer(wxVERTICAL);
    right->Add(0, 20, 0, 0, 0);
    m_buttonImport = new wxButton(this, wxID_ANY, "Import an Image");
    m_buttonImport->SetBitmap(import_png_to_wx_bitmap());
    right->Add(m_buttonImport, 0, wxALL | wxEXPAND, 5);
    m_buttonOutput = new wxButton(this, wxID_ANY, "Output");
    m_buttonOutput->SetBitmap(export_png_to_wx_bitmap());
    right->Add(m_buttonOutput, 0, wxALL | wxEXPAND, 5);
    right->Add(0, 20, 0, 0, 0);
    m_notebookMode = new wxNotebook(this, wxID_ANY);
    m_panelColorMode = buildColorPage(m_notebookMode, 0);
    m_notebookMode->AddPage(m_panelColorMode, "Color Mode", true);
    m_panelAreaMode = buildColorPage(m_notebookMode, 1);
    m_notebookMode->AddPage(m_panelAreaMode, "Area Mode", false);
    m_panelLineMode = buildLineModePage(m_notebookMode);
    m_notebookMode->AddPage(m_panelLineMode, "Line Mode", false);
    // At least 300 px, and wide enough that all three tabs show without
    // the notebook's scroll arrows.
    int tabsWidth = 16;
    for (size_t i = 0; i < m_notebookMode->GetPageCount(); ++i)
        tabsWidth += m_notebookMode->GetTextExtent(m_notebookMode->GetPageText(i)).x + 48;
    m_notebookMode->SetMinSize(wxSize(std::max(300, tabsWidth), -1));
    right->Add(m_notebookMode, 1, wxEXPAND | wxALL, 5);
    frameSizer->Add(right, 0, wxEXPAND, 0);

    SetSizer(frameSizer);
    Layout();

    m_panelResult->Bind(wxEVT_SIZE, &MyFrameBase::OnPanelResize, this);
    m_bpButtonZoomOut->Bind(wxEVT_BUTTON, &MyFrameBase::onbtZoomOut, this);
    bindSliderMoves(m_sliderZoomRatio, [this](wxScrollEvent &event) { onSliderZoomRatio(event); });
    m_bpButtonZoomIn->Bind(wxEVT_BUTTON, &MyFrameBase::onbtZoomIn, this);
    m_bpButtonZoomFit->Bind(wxEVT_BUTTON, &MyFrameBase::onbtZoomFit, this);
    m_buttonImport->Bind(wxEVT_BUTTON, &MyFrameBase::ImportImage, this);
    m_buttonOutput->Bind(wxEVT_BUTTON, &MyFrameBase::OutputSVG, this);
    m_notebookMode->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &MyFrameBase::OnModePageChanged, this);
}

MyFrameBase::~MyFrameBase() = default;

// Pages 0 (Color Mode) and 1 (Area Mode) share their first ten rows; the
// Area Mode page adds the two segmentation sliders.
wxPanel *MyFrameBase::buildColorPage(wxNotebook *book, int page)
{
    wxBoxSizer *column = nullptr;
    wxPanel *panel = makeModePage(book, &column);
    const bool area = page == 1;

    const TraceSettings start = settings::initial();

    wxCheckBox *gray =
        addCheckBox(panel, column, settings::kGrayLabel, start.traceType == TRACE_GRAY);
    wxStaticText *colorText = nullptr;
    wxSlider *colorNumber = addSliderRow(panel, column, settings::kColorNumber, &colorText);
    wxCheckBox *stack =
        addCheckBox(panel, column, settings::kStackScanLabel, start.multiScanStack);
    wxCheckBox *contour =
        addCheckBox(panel, column, settings::kContourLineLabel, start.contourLine);
    wxStaticText *adjust = addAdjustCaption(panel, column);
    wxStaticText *edgeText = nullptr;
    // Starts at the engine's own strength, 0.45, so slider, read-out and
    // engine agree before the user touches it.
    wxSlider *edge = addSliderRow(panel, column, settings::kEnhanceEdge, &edgeText);
    wxStaticText *radiusText = nullptr;
    wxSlider *radius = addSliderRow(panel, column, settings::kSmoothRadius, &radiusText);

    if (!area) {
        m_checkBoxGray = gray;
        m_sliderColorNumber = colorNumber;
        m_staticTextColorNumber = colorText;
        m_checkBoxStackScan = stack;
        m_checkBoxContourLine = contour;
        m_staticTextAdjust = adjust;
        m_sliderEnhanceEdge = edge;
        m_staticTextEnhanceEdge = edgeText;
        m_sliderSmoothRadius = radius;
        m_staticTextSmoothRadius = radiusText;
        return panel;
    }
    m_checkBoxGray2 = gray;
    m_sliderColorNumber2 = colorNumber;
    m_staticTextColorNumber2 = colorText;
    m_checkBoxStackScan2 = stack;
    m_checkBoxContourLine2 = contour;
    m_staticTextAdjust2 = adjust;
    m_sliderEnhanceEdge2 = edge;
    m_staticTextEnhanceEdge2 = edgeText;
    m_sliderSmoothRadius2 = radius;
    m_staticTextSmoothRadius2 = radiusText;
    m_sliderCombineRegions2 =
        addSliderRow(panel, column, settings::kCombineRegions, &m_staticTextCombineRegions2);
    m_sliderRemoveSmallRegions2 = addSliderRow(panel, column, settings::kRemoveSmallRegions,
                                               &m_staticTextRemoveSmallRegions2);
    return panel;
}

wxPanel *MyFrameBase::buildLineModePage(wxNotebook *book)
{
    wxBoxSizer *column = nullptr;
    wxPanel *panel = makeModePage(book, &column);
    m_checkBoxSkeletonization3 = addCheckBox(panel, column, settings::kSkeletonizationLabel,
                                             settings::initial().lineSkeleton);
    addCaption(panel, column, wxString(settings::kLineResultLabel) + ":");
    m_choiceLineResult3 = new wxChoice(panel, wxID_ANY);
    for (const char *item : settings::kLineResultChoices)
        m_choiceLineResult3->Append(item);
    m_choiceLineResult3->SetSelection(settings::initial().lineCentreLines ? 1 : 0);
    column->Add(m_choiceLineResult3, 0, wxALL, 5);
    m_checkBoxHairline3 =
        addCheckBox(panel, column, settings::kHairlineLabel, settings::initial().lineHairline);
    // Hairline concerns centre lines only.
    m_checkBoxHairline3->Enable(settings::initial().lineCentreLines);
    m_sliderThreshold3 = addSliderRow(panel, column, settings::kThreshold, &m_staticTextThreshold3);
    // Starts where its read-out says; MainFrame sends the same value to the
    // engine at start.
    m_sliderSmoothLines3 =
        addSliderRow(panel, column, settings::kSmoothLines, &m_staticTextSmoothLines3);
    m_sliderReduceNoises3 =
        addSliderRow(panel, column, settings::kReduceNoises, &m_staticTextReduceNoises3);
    return panel;
}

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
    // A horizontal rate of 0 turns sideways scrolling off; vertically the page moves in steps of
    // 10 px. Without a scroll rate the page would not scroll, even when its rows are taller than
    // the window.
    page->SetScrollRate(0, 10);
    wxBoxSizer *row = new wxBoxSizer(wxHORIZONTAL);
    // This empty spacer is the indent: 30 px wide, with no height and no share of any extra width.
    row->Add(30, 0, 0, 0, 0);
    *column = new wxBoxSizer(wxVERTICAL);
    row->Add(*column, 1, wxEXPAND, 0);
    // The page now owns row, and row owns the column inside it, so callers may go on filling
    // *column but must not delete it.
    page->SetSizer(row);
    return page;
}

// The check box is a child of page, which destroys it; the sizer only places it. The returned
// pointer is for reaching the control, not for owning it, and the same holds for the other helpers
// here.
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
    // No border at the bottom, so the caption sits close to the control it describes.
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
    // The slider works in whole positions from lo to hi. A scaled setting still has its unscaled
    // position here; only the read-out divides by the scale.
    wxSlider *slider = new wxSlider(page, wxID_ANY, range.initial, range.lo, range.hi,
                                    wxDefaultPosition, wxDefaultSize, wxSL_HORIZONTAL);
    row->Add(slider, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    *text = new wxStaticText(page, wxID_ANY, sliderReadout(range, range.initial),
                             wxDefaultPosition, wxSize(40, -1));
    row->Add(*text, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    // wxEXPAND gives the row the column's full width. Without it the slider's proportion of 1
    // would have no spare width to grow into.
    column->Add(row, 0, wxEXPAND, 0);
    return slider;
}

// Caption on its own row, then the choice's items, the starting one chosen.
wxChoice *addChoice(wxWindow *page, wxSizer *column, const SettingRange &row)
{
    addCaption(page, column, wxString(row.label) + ":");
    wxChoice *choice = new wxChoice(page, wxID_ANY);
    // Both ends are included, so row.items needs an entry for every index from lo to hi.
    for (int item = row.lo; item <= row.hi; ++item)
        choice->Append(row.items[item]);
    // SetSelection counts from the first item appended, so initial is the same number as the
    // item's index in row.items when lo is 0. Setting it from code sends no choice event.
    choice->SetSelection(row.initial);
    column->Add(choice, 0, wxALL, 5);
    return choice;
}

// A caption over a group of controls ("Adjust:").
wxStaticText *addHeading(wxWindow *page, wxSizer *column, const wxString &caption)
{
    wxStaticText *text = addCaption(page, column, caption);
    text->SetFont(wxFont(13, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false,
                         "Lucida Grande"));
    // Its size was measured with the default font, and a label on a page
    // not yet shown does not measure itself again.
    text->SetMinSize(text->GetTextExtent(text->GetLabel()) + wxSize(2, 2));
    return text;
}

}  // namespace

// Expects a scale that is a power of ten. Position 45 at scale 100 gives "0.45", and position 1136
// at scale 10 gives "113.6".
wxString sliderReadout(const SettingRange &range, int position)
{
    if (range.scale == 1)
        return wxString::Format("%d", position);
    // As many decimals as the scale has zeros: 0.45, 113.6.
    int decimals = 0;
    // Scale 100 passes the test as 100 and as 10, then stops at 1, which makes two decimals.
    for (int32_t s = range.scale; s >= 10; s /= 10)
        ++decimals;
    // The cast comes before the division; in whole numbers 45 / 100 would be 0.
    return wxString::Format("%.*f", decimals, double(position) / range.scale);
}

// Each Bind keeps its own copy of handler, so the caller's may be a temporary. One move can raise
// more than one of these events, so a handler must cope with being called again for the same
// position.
void MyFrameBase::bindSliderMoves(wxSlider *slider,
                                  const std::function<void(wxScrollEvent &)> &handler)
{
    // The tags carry the event class, which lets the compiler check that handler takes a
    // wxScrollEvent.
    static const wxEventTypeTag<wxScrollEvent> kScrollEvents[] = {
        wxEVT_SCROLL_TOP,      wxEVT_SCROLL_BOTTOM,     wxEVT_SCROLL_LINEUP,
        wxEVT_SCROLL_LINEDOWN, wxEVT_SCROLL_PAGEUP,     wxEVT_SCROLL_PAGEDOWN,
        wxEVT_SCROLL_THUMBTRACK, wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_CHANGED,
    };
    for (const auto &type : kScrollEvents)
        slider->Bind(type, handler);
}

// Builds the windows first, then the sizers around them, and binds events last, so nothing raised
// while the pages are added reaches the handlers.
MyFrameBase::MyFrameBase(wxWindow *parent, wxWindowID id, const wxString &title,
                         const wxPoint &pos, const wxSize &size, long style)
    : wxFrame(parent, id, title, pos, size, style)
{
    wxBoxSizer *frameSizer = new wxBoxSizer(wxHORIZONTAL);

    // Left column: the view pages over the zoom bar.
    wxBoxSizer *left = new wxBoxSizer(wxVERTICAL);
    m_notebookView = new wxNotebook(this, wxID_ANY);
    // A page must have its notebook as parent, not the frame, before AddPage takes it.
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
    // The slider starts at 50, the middle of its travel, while the read-out beside it starts at
    // 100%: the position is not the percentage shown.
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
    m_overlayBar = new wxBoxSizer(wxHORIZONTAL);
    m_checkBoxOverlay = new wxCheckBox(this, wxID_ANY, settings::kOverlayLabel);
    m_checkBoxOverlay->SetToolTip("Draw the result over the original image");
    m_overlayBar->Add(m_checkBoxOverlay, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    const SettingRange &opacity = settings::kOverlayOpacity;
    m_sliderOverlayOpacity = new wxSlider(this, wxID_ANY, opacity.initial, opacity.lo, opacity.hi,
                                          wxDefaultPosition, wxDefaultSize, wxSL_HORIZONTAL);
    m_sliderOverlayOpacity->SetMinSize(wxSize(160, -1));
    m_sliderOverlayOpacity->SetToolTip("How strongly the result shows over the original");
    // The overlay check box starts unticked, so there is nothing yet for the opacity to act on.
    m_sliderOverlayOpacity->Enable(false);
    m_overlayBar->Add(m_sliderOverlayOpacity, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_staticTextOverlayOpacity =
        new wxStaticText(this, wxID_ANY, wxString::Format("%d%%", opacity.initial),
                         wxDefaultPosition, wxSize(50, -1));
    m_overlayBar->Add(m_staticTextOverlayOpacity, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    // The bar has to be in left before it can be hidden, because Hide looks it up among the items
    // of left.
    left->Add(m_overlayBar, 0, wxEXPAND, 0);
    // Shown with the Result page.
    left->Hide(m_overlayBar);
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
    // The number passed is the page's index in the notebook, its bit in each row's pages mask and
    // the page stored in SettingControl, so these calls must keep the order of the tabs.
    m_panelColorMode = buildModePage(m_notebookMode, 0);
    m_notebookMode->AddPage(m_panelColorMode, "Color Mode", true);
    m_panelAreaMode = buildModePage(m_notebookMode, 1);
    m_notebookMode->AddPage(m_panelAreaMode, "Area Mode", false);
    m_panelLineMode = buildModePage(m_notebookMode, 2);
    m_notebookMode->AddPage(m_panelLineMode, "Line Mode", false);
    // Needs all three pages built, since it looks their controls up in m_settingControls.
    nameControls();
    // At least 300 px, and wide enough that all three tabs show without
    // the notebook's scroll arrows.
    int tabsWidth = 16;
    // Each tab counts its text plus 48 px for the space around it. Three labels of 70 px give 16 +
    // 3 * 118 = 370, which is used; three of 40 px give 280, and the minimum of 300 wins.
    for (size_t i = 0; i < m_notebookMode->GetPageCount(); ++i)
        tabsWidth += m_notebookMode->GetTextExtent(m_notebookMode->GetPageText(i)).x + 48;
    m_notebookMode->SetMinSize(wxSize(std::max(300, tabsWidth), -1));
    right->Add(m_notebookMode, 1, wxEXPAND | wxALL, 5);
    // With proportion 0 this column keeps its minimum width, and the view side takes all the width
    // gained when the window grows.
    frameSizer->Add(right, 0, wxEXPAND, 0);

    SetSizer(frameSizer);
    Layout();

    // The handlers are virtual, so a pointer to the base method still calls the override of a
    // derived window once that is constructed.
    m_panelResult->Bind(wxEVT_SIZE, &MyFrameBase::OnPanelResize, this);
    m_bpButtonZoomOut->Bind(wxEVT_BUTTON, &MyFrameBase::onbtZoomOut, this);
    bindSliderMoves(m_sliderZoomRatio, [this](wxScrollEvent &event) { onSliderZoomRatio(event); });
    m_bpButtonZoomIn->Bind(wxEVT_BUTTON, &MyFrameBase::onbtZoomIn, this);
    m_bpButtonZoomFit->Bind(wxEVT_BUTTON, &MyFrameBase::onbtZoomFit, this);
    m_checkBoxOverlay->Bind(wxEVT_CHECKBOX, &MyFrameBase::OnCBOverlay, this);
    bindSliderMoves(m_sliderOverlayOpacity,
                    [this](wxScrollEvent &event) { OnSliderOverlayOpacity(event); });
    m_buttonImport->Bind(wxEVT_BUTTON, &MyFrameBase::ImportImage, this);
    m_buttonOutput->Bind(wxEVT_BUTTON, &MyFrameBase::OutputSVG, this);
    m_notebookMode->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &MyFrameBase::OnModePageChanged, this);
}

// Nothing is deleted by hand: the controls are child windows of the frame or its pages, the sizers
// belong to their windows, and the pointers in m_settingControls own nothing.
MyFrameBase::~MyFrameBase() = default;

// Walks the settings table once for the given page and records every control it makes in
// m_settingControls, which is how settingControl and nameControls find them later.
wxPanel *MyFrameBase::buildModePage(wxNotebook *book, int page)
{
    wxBoxSizer *column = nullptr;
    wxPanel *panel = makeModePage(book, &column);
    for (const SettingRange *row : settings::kSettings) {
        // Bit n of pages stands for page n. A mask of 3 puts the row on pages 0 and 1; on page 2
        // the test is 3 & 4, which is 0, and the row is skipped.
        if (!(row->pages & (1u << page)))
            continue;
        // The heading is added before the row's own control so that it stands above it. One
        // pointer is kept for page 0 and one for the other pages; a later heading replaces an
        // earlier one.
        if (row->heading != nullptr) {
            wxStaticText *heading = addHeading(panel, column, row->heading);
            (page == 0 ? m_staticTextAdjust : m_staticTextAdjust2) = heading;
        }
        // Just one of box, choice and slider is filled in below and the others stay null, which
        // tells the kinds apart. A read-out comes only with a slider, and any kind not tested for
        // becomes a slider.
        SettingControl control;
        control.row = row;
        control.page = page;
        if (row->kind == ControlKind::CheckBox)
            control.box = addCheckBox(panel, column, row->label, row->initial != 0);
        else if (row->kind == ControlKind::Choice)
            control.choice = addChoice(panel, column, *row);
        else
            control.slider = addSliderRow(panel, column, *row, &control.readout);
        m_settingControls.push_back(control);
    }
    return panel;
}

// The page is part of the key because one setting can have a control on several pages. The result
// points into the vector, so it must not be kept across a later push_back.
const SettingControl *MyFrameBase::settingControl(SettingId id, int page) const
{
    for (const SettingControl &control : m_settingControls)
        if (control.row->id == id && control.page == page)
            return &control;
    return nullptr;
}

// The lookups here are used without a null check, so the settings table must show each setting
// named below on the page given. Taking a row off a page means removing its line here as well.
void MyFrameBase::nameControls()
{
    auto box = [this](SettingId id, int page) { return settingControl(id, page)->box; };
    // Returns the slider and, through readout, the text that belongs to it, so both members are
    // set from the same entry.
    auto slider = [this](SettingId id, int page, wxStaticText **readout) {
        const SettingControl *control = settingControl(id, page);
        *readout = control->readout;
        return control->slider;
    };
    for (int page : {0, 1}) {
        // A reference to the member pointer itself, so the assignment below sets the member and
        // not a local copy.
        wxCheckBox *&gray = page == 0 ? m_checkBoxGray : m_checkBoxGray2;
        gray = box(SettingId::Gray, page);
        (page == 0 ? m_checkBoxStackScan : m_checkBoxStackScan2) = box(SettingId::StackScan, page);
        (page == 0 ? m_checkBoxContourLine : m_checkBoxContourLine2) =
            box(SettingId::ContourLine, page);
    }
    // Names without a digit belong to page 0, those ending in 2 to page 1 and those ending in 3 to
    // page 2; the page argument has to agree with the name.
    m_sliderColorNumber = slider(SettingId::ColorNumber, 0, &m_staticTextColorNumber);
    m_sliderColorNumber2 = slider(SettingId::ColorNumber, 1, &m_staticTextColorNumber2);
    m_sliderEnhanceEdge = slider(SettingId::EnhanceEdge, 0, &m_staticTextEnhanceEdge);
    m_sliderEnhanceEdge2 = slider(SettingId::EnhanceEdge, 1, &m_staticTextEnhanceEdge2);
    m_sliderSmoothRadius = slider(SettingId::SmoothRadius, 0, &m_staticTextSmoothRadius);
    m_sliderSmoothRadius2 = slider(SettingId::SmoothRadius, 1, &m_staticTextSmoothRadius2);
    m_sliderCombineRegions2 = slider(SettingId::CombineRegions, 1, &m_staticTextCombineRegions2);
    m_sliderRemoveSmallRegions2 =
        slider(SettingId::RemoveSmallRegions, 1, &m_staticTextRemoveSmallRegions2);
    m_checkBoxSkeletonization3 = box(SettingId::Skeletonization, 2);
    m_choiceLineResult3 = settingControl(SettingId::LineResult, 2)->choice;
    m_checkBoxHairline3 = box(SettingId::Hairline, 2);
    m_sliderThreshold3 = slider(SettingId::Threshold, 2, &m_staticTextThreshold3);
    m_sliderSmoothLines3 = slider(SettingId::SmoothLines, 2, &m_staticTextSmoothLines3);
    m_sliderReduceNoises3 = slider(SettingId::ReduceNoises, 2, &m_staticTextReduceNoises3);
}

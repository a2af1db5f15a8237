// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's layout: every control and sizer, with ranges, starting
// positions and captions from the settings record. The view, zoom, import,
// output and mode-tab events go to virtual handlers that only skip the
// event; MainFrame overrides them, and binds the mode pages' controls
// itself, from one table.
#pragma once

#include <functional>
#include <vector>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "records/TraceSettings.h"

// A slider's read-out for a position: the position, or for a scaled control
// the value the engine gets, with two decimals.
wxString sliderReadout(const SettingRange &range, int position);

// One setting's control on one mode page.
struct SettingControl {
    const SettingRange *row = nullptr;
    int page = 0;                    // 0 Color Mode, 1 Area Mode, 2 Line Mode
    wxSlider *slider = nullptr;      // a slider, or null
    wxStaticText *readout = nullptr;
    wxCheckBox *box = nullptr;       // a check box, or null
    wxChoice *choice = nullptr;      // a choice, or null
};

class MyFrameBase : public wxFrame {
public:
    MyFrameBase(wxWindow *parent, wxWindowID id = wxID_ANY, const wxString &title = "Quillmark Pro",
                const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxSize(780, 584),
                long style = wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    ~MyFrameBase() override;

protected:
    // View side.
    wxNotebook *m_notebookView;
    wxPanel *m_panelOriginal;
    wxPanel *m_panelPreProcess;
    wxPanel *m_panelResult;
    wxBitmapButton *m_bpButtonZoomOut;
    wxSlider *m_sliderZoomRatio;
    wxBitmapButton *m_bpButtonZoomIn;
    wxStaticText *m_staticTextZoomRatio;
    wxBitmapButton *m_bpButtonZoomFit;
    // The Result page's overlay, on a row under the zoom bar shown with
    // that page: the toggle and the result's opacity over the original.
    wxBoxSizer *m_overlayBar;
    wxCheckBox *m_checkBoxOverlay;
    wxSlider *m_sliderOverlayOpacity;
    wxStaticText *m_staticTextOverlayOpacity;

    // Control side.
    wxButton *m_buttonImport;
    wxButton *m_buttonOutput;
    wxNotebook *m_notebookMode;

    // Every setting's control on every page it shows on: page by page,
    // each page in the order of the settings table.
    std::vector<SettingControl> m_settingControls;
    // The control of setting id on page, or null.
    const SettingControl *settingControl(SettingId id, int page) const;

    // The mode pages' controls by name (the tests reach them so).
    // Color Mode page.
    wxPanel *m_panelColorMode;
    wxCheckBox *m_checkBoxGray;
    wxSlider *m_sliderColorNumber;
    wxStaticText *m_staticTextColorNumber;
    wxCheckBox *m_checkBoxStackScan;
    wxCheckBox *m_checkBoxContourLine;
    wxStaticText *m_staticTextAdjust;
    wxSlider *m_sliderEnhanceEdge;
    wxStaticText *m_staticTextEnhanceEdge;
    wxSlider *m_sliderSmoothRadius;
    wxStaticText *m_staticTextSmoothRadius;

    // Area Mode page.
    wxPanel *m_panelAreaMode;
    wxCheckBox *m_checkBoxGray2;
    wxSlider *m_sliderColorNumber2;
    wxStaticText *m_staticTextColorNumber2;
    wxCheckBox *m_checkBoxStackScan2;
    wxCheckBox *m_checkBoxContourLine2;
    wxStaticText *m_staticTextAdjust2;
    wxSlider *m_sliderEnhanceEdge2;
    wxStaticText *m_staticTextEnhanceEdge2;
    wxSlider *m_sliderSmoothRadius2;
    wxStaticText *m_staticTextSmoothRadius2;
    wxSlider *m_sliderCombineRegions2;
    wxStaticText *m_staticTextCombineRegions2;
    wxSlider *m_sliderRemoveSmallRegions2;
    wxStaticText *m_staticTextRemoveSmallRegions2;

    // Line Mode page.
    wxPanel *m_panelLineMode;
    wxCheckBox *m_checkBoxSkeletonization3;
    wxChoice *m_choiceLineResult3;    // "Result": Outlines (0) or Centre lines (1)
    wxCheckBox *m_checkBoxHairline3;  // centre lines 1 wide instead of the pen's width;
                                      // greyed out with Outlines
    wxSlider *m_sliderThreshold3;
    wxStaticText *m_staticTextThreshold3;
    wxSlider *m_sliderSmoothLines3;
    wxStaticText *m_staticTextSmoothLines3;
    wxSlider *m_sliderReduceNoises3;
    wxStaticText *m_staticTextReduceNoises3;

    virtual void OnPanelResize(wxSizeEvent &event) { event.Skip(); }
    virtual void onbtZoomOut(wxCommandEvent &event) { event.Skip(); }
    virtual void onSliderZoomRatio(wxScrollEvent &event) { event.Skip(); }
    virtual void onbtZoomIn(wxCommandEvent &event) { event.Skip(); }
    virtual void onbtZoomFit(wxCommandEvent &event) { event.Skip(); }
    virtual void OnCBOverlay(wxCommandEvent &event) { event.Skip(); }
    virtual void OnSliderOverlayOpacity(wxScrollEvent &event) { event.Skip(); }
    virtual void ImportImage(wxCommandEvent &event) { event.Skip(); }
    virtual void OutputSVG(wxCommandEvent &event) { event.Skip(); }
    virtual void OnModePageChanged(wxNotebookEvent &event) { event.Skip(); }

    // Binds every scroll event of slider to handler: dragging the thumb
    // reports each position on the way.
    static void bindSliderMoves(wxSlider *slider,
                                const std::function<void(wxScrollEvent &)> &handler);

private:
    // The controls' table reads the mode pages' widgets.
    friend class ModeControls;

    // A mode page: each setting of the table shown on it, in table order.
    wxPanel *buildModePage(wxNotebook *book, int page);
    // Points the named members at the controls the table made.
    void nameControls();
};

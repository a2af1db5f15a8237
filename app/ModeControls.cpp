// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ModeControls.h"

#include <algorithm>
#include <utility>

#include "app/EngineLink.h"
#include "app/MyFrameBase.h"

namespace {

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

ControlBinding choice(wxChoice *choice, const char *name, int startsAt,
                      std::function<void(int)> send)
{
    ControlBinding b;
    b.choice = choice;
    b.name = name;
    b.startsAt = startsAt;
    b.send = std::move(send);
    return b;
}

ControlBinding checkBox(wxCheckBox *box, bool startsChecked, std::function<void(int)> send)
{
    ControlBinding b;
    b.box = box;
    b.startsChecked = startsChecked;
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

ModeControls::ModeControls(MyFrameBase *frame, EngineLink &engine, std::function<void()> changed)
    : m_frame(frame), m_engine(engine), m_changed(std::move(changed))
{
    m_controls = bindings();
    // By index: m_controls does not change after this.
    for (size_t i = 0; i < m_controls.size(); ++i) {
        if (m_controls[i].slider != nullptr)
            MyFrameBase::bindSliderMoves(m_controls[i].slider, [this, i](wxScrollEvent &event) {
                onChanged(m_controls[i]);
                // A drag is one undo step, recorded when the thumb is let
                // go; a key or a click on the track is a step of its own.
                if (event.GetEventType() != wxEVT_SCROLL_THUMBTRACK)
                    record(m_controls[i].range->label);
            });
        else if (m_controls[i].choice != nullptr)
            m_controls[i].choice->Bind(wxEVT_CHOICE, [this, i](wxCommandEvent &) {
                onChanged(m_controls[i]);
                record(m_controls[i].name);
            });
        else
            m_controls[i].box->Bind(wxEVT_CHECKBOX, [this, i](wxCommandEvent &) {
                onChanged(m_controls[i]);
                record(m_controls[i].box->GetLabel());
            });
    }
    m_recorded = capture();
    enableControls();
}

void ModeControls::attachEditMenu(wxMenu *edit)
{
    // The undo steps name the change; the Edit menu's labels follow them.
    m_history.SetEditMenu(edit);
    m_history.SetUndoAccelerator("\tCtrl+Z");
    m_history.SetRedoAccelerator("\tCtrl+Shift+Z");
    m_history.Initialize();
}

void ModeControls::sendStartingValues()
{
    // The "Smooth Lines" slider starts at 250; the engine learns it now so
    // that the slider, its read-out and the engine agree from the start.
    m_engine.setLineSmoothValue(static_cast<float>(m_frame->m_sliderSmoothLines3->GetValue()));
}

TraceType ModeControls::colourTraceType() const
{
    return m_frame->m_checkBoxGray->GetValue() ? TRACE_GRAY : TRACE_COLOR;
}

std::vector<ControlBinding> ModeControls::bindings()
{
    using namespace settings;
    MyFrameBase &f = *m_frame;
    const TraceSettings start = initial();
    // "Smooth Radius" and Line Mode's "Reduce Noises" set the same engine
    // value but are not twins: each keeps its own position.
    const ControlBinding rows[] = {
        // On Line Mode's page "Gray" is hidden and only moves by undo or
        // a reset; the line trace type stays.
        withTwin(checkBox(f.m_checkBoxGray, start.traceType == TRACE_GRAY,
                          [this](int) {
                              if (m_frame->m_notebookMode->GetSelection() != 2)
                                  m_engine.setTraceType(colourTraceType());
                          }),
                 f.m_checkBoxGray2),
        withTwin(sliderRow(f.m_sliderColorNumber, f.m_staticTextColorNumber, kColorNumber,
                           [this](int v) { m_engine.setMultiScanNrColors(v); }),
                 f.m_sliderColorNumber2, f.m_staticTextColorNumber2),
        withTwin(checkBox(f.m_checkBoxStackScan, start.multiScanStack,
                          [this](int v) { m_engine.setMultiScanStack(v != 0); }),
                 f.m_checkBoxStackScan2),
        withTwin(checkBox(f.m_checkBoxContourLine, start.contourLine,
                          [this](int v) { m_engine.setContourLine(v != 0); }),
                 f.m_checkBoxContourLine2),
        withTwin(sliderRow(f.m_sliderEnhanceEdge, f.m_staticTextEnhanceEdge, kEnhanceEdge,
                           [this](int v) { m_engine.setSharpValue(sharpFromPosition(v)); }),
                 f.m_sliderEnhanceEdge2, f.m_staticTextEnhanceEdge2),
        withTwin(sliderRow(f.m_sliderSmoothRadius, f.m_staticTextSmoothRadius, kSmoothRadius,
                           [this](int v) { m_engine.setBilateralPara(v); }),
                 f.m_sliderSmoothRadius2, f.m_staticTextSmoothRadius2),
        sliderRow(f.m_sliderCombineRegions2, f.m_staticTextCombineRegions2, kCombineRegions,
                  [this](int v) { m_engine.setSegSimThreshValue(static_cast<float>(v)); }),
        sliderRow(f.m_sliderRemoveSmallRegions2, f.m_staticTextRemoveSmallRegions2,
                  kRemoveSmallRegions,
                  [this](int v) { m_engine.setSegMinsizeValue(static_cast<float>(v)); }),
        checkBox(f.m_checkBoxSkeletonization3, start.lineSkeleton,
                 [this](int v) { m_engine.setLineSkeletonValue(v != 0); }),
        choice(f.m_choiceLineResult3, kLineResultLabel, start.lineCentreLines ? 1 : 0,
               [this](int v) { m_engine.setLineCentreLinesValue(v == 1); }),
        checkBox(f.m_checkBoxHairline3, start.lineHairline,
                 [this](int v) { m_engine.setLineHairlineValue(v != 0); }),
        sliderRow(f.m_sliderThreshold3, f.m_staticTextThreshold3, kThreshold,
                  [this](int v) { m_engine.setCannyLowThreshold(v); }),
        sliderRow(f.m_sliderSmoothLines3, f.m_staticTextSmoothLines3, kSmoothLines,
                  [this](int v) { m_engine.setLineSmoothValue(static_cast<float>(v)); }),
        sliderRow(f.m_sliderReduceNoises3, f.m_staticTextReduceNoises3, kReduceNoises,
                  [this](int v) { m_engine.setBilateralPara(v); }),
    };
    std::vector<ControlBinding> result;
    for (const ControlBinding &row : rows) {
        result.push_back(row);
        if (row.twinSlider != nullptr || row.twinBox != nullptr)
            result.push_back(mirrored(row));
    }
    return result;
}

ControlState ModeControls::capture() const
{
    ControlState state;
    for (const ControlBinding &b : m_controls)
        state.values.push_back(b.slider != nullptr   ? b.slider->GetValue()
                               : b.choice != nullptr ? b.choice->GetSelection()
                                                     : (b.box->GetValue() ? 1 : 0));
    state.modePage = m_frame->m_notebookMode->GetSelection();
    return state;
}

ControlState ModeControls::starting() const
{
    ControlState state;
    state.modePage = m_frame->m_notebookMode->GetSelection();
    for (const ControlBinding &b : m_controls)
        state.values.push_back(b.slider != nullptr   ? b.range->initial
                               : b.choice != nullptr ? b.startsAt
                                                     : (b.startsChecked ? 1 : 0));
    return state;
}

void ModeControls::apply(const ControlState &state)
{
    if (state.values.size() != m_controls.size())
        return;
    m_applying = true;
    wxNotebook *modes = m_frame->m_notebookMode;
    // The page first: a colour control changed under Line Mode then leaves
    // the line trace type alone.
    if (state.modePage != modes->GetSelection() && state.modePage >= 0) {
        modes->ChangeSelection(static_cast<size_t>(state.modePage));
        sendModePage();
    }
    for (size_t i = 0; i < m_controls.size(); ++i) {
        const ControlBinding &b = m_controls[i];
        const int target = state.values[i];
        // A twin already moved with its partner is equal by now.
        if (b.slider != nullptr && b.slider->GetValue() != target) {
            b.slider->SetValue(target);
            onChanged(b);
        } else if (b.choice != nullptr && b.choice->GetSelection() != target) {
            b.choice->SetSelection(target);
            onChanged(b);
        } else if (b.box != nullptr && (b.box->GetValue() ? 1 : 0) != target) {
            b.box->SetValue(target != 0);
            onChanged(b);
        }
    }
    m_recorded = capture();
    m_applying = false;
}

void ModeControls::record(const wxString &name)
{
    if (m_applying)
        return;
    const ControlState now = capture();
    if (now == m_recorded)
        return;
    const ControlState before = m_recorded;
    m_recorded = now;
    m_history.Submit(new ControlsCommand(
        name, before, now, [this](const ControlState &state) { apply(state); }));
}

void ModeControls::undo()
{
    // A drag not yet let go is a change of its own.
    record("change");
    m_history.Undo();
}

void ModeControls::redo()
{
    m_history.Redo();
}

void ModeControls::resetToDefaults()
{
    record("change");
    const ControlState start = starting();
    if (start == m_recorded)
        return;
    const ControlState before = m_recorded;
    apply(start);
    m_history.Submit(new ControlsCommand(
        "Reset to defaults", before, start, [this](const ControlState &state) { apply(state); }));
}

void ModeControls::enableControls()
{
    m_frame->m_checkBoxHairline3->Enable(m_frame->m_choiceLineResult3->GetSelection() == 1);
}

void ModeControls::onChanged(const ControlBinding &b)
{
    if (b.choice != nullptr) {
        b.send(b.choice->GetSelection());
        enableControls();
        m_changed();
        return;
    }
    if (b.box != nullptr) {
        const bool checked = b.box->GetValue();
        if (b.twinBox != nullptr)
            b.twinBox->SetValue(checked);
        b.send(checked ? 1 : 0);
        m_changed();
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
    m_changed();
}

void ModeControls::modePageChanged()
{
    sendModePage();
    wxNotebook *modes = m_frame->m_notebookMode;
    record(modes->GetPageText(static_cast<size_t>(std::max(0, modes->GetSelection()))));
}

void ModeControls::sendModePage()
{
    switch (m_frame->m_notebookMode->GetSelection()) {
    case 0:
        m_engine.setSegmentationValue(false);
        m_engine.setTraceType(colourTraceType());
        break;
    case 1:
        m_engine.setSegmentationValue(true);
        m_engine.setTraceType(colourTraceType());
        break;
    case 2:
        m_engine.setTraceType(TRACE_EDGE);
        break;
    default:
        break;
    }
    m_changed();
}

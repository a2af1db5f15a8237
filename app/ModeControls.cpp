// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ModeControls.h"

#include <wx/choice.h>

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

}  // namespace

ModeControls::ModeControls(MyFrameBase *frame, EngineLink &engine, std::function<void()> changed)
    : m_frame(frame), m_engine(engine), m_changed(std::move(changed))
{
    m_controls = bindings();
    // By index: m_controls does not change after this.
    for (size_t i = 0; i < m_controls.size(); ++i) {
        const SettingControl &control = *m_controls[i].control;
        if (control.slider != nullptr)
            MyFrameBase::bindSliderMoves(control.slider, [this, i](wxScrollEvent &event) {
                onChanged(m_controls[i]);
                // A drag is one undo step, recorded when the thumb is let
                // go; a key or a click on the track is a step of its own.
                if (event.GetEventType() != wxEVT_SCROLL_THUMBTRACK)
                    record(m_controls[i].control->row->label);
            });
        else if (control.choice != nullptr)
            control.choice->Bind(wxEVT_CHOICE, [this, i](wxCommandEvent &) {
                onChanged(m_controls[i]);
                record(m_controls[i].control->row->label);
            });
        else
            control.box->Bind(wxEVT_CHECKBOX, [this, i](wxCommandEvent &) {
                onChanged(m_controls[i]);
                record(m_controls[i].control->row->label);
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
    // "Smooth Lines" starts at 250 where the engine's default is 100; the
    // engine learns it now so that the slider, its read-out and the engine
    // agree from the start.
    const TraceSettings engineDefaults;
    const TraceSettings start = settings::initial();
    for (const SettingRange *row : settings::kSettings)
        if (row->load(start) != row->load(engineDefaults))
            send(*row, row->load(start));
}

TraceType ModeControls::colourTraceType() const
{
    return m_frame->m_checkBoxGray->GetValue() ? TRACE_GRAY : TRACE_COLOR;
}

std::vector<ControlBinding> ModeControls::bindings() const
{
    // "Smooth Radius" and Line Mode's "Reduce Noises" set the same engine
    // value but are two settings: each keeps its own position.
    std::vector<ControlBinding> result;
    for (const SettingControl &control : m_frame->m_settingControls) {
        ControlBinding binding;
        binding.control = &control;
        for (const SettingControl &other : m_frame->m_settingControls)
            if (other.row == control.row && &other != &control)
                binding.twins.push_back(&other);
        result.push_back(binding);
    }
    return result;
}

void ModeControls::send(const SettingRange &row, int position)
{
    // On Line Mode's page "Gray" is hidden and only moves by undo or a
    // reset; the line trace type stays.
    if (row.id == SettingId::Gray) {
        if (m_frame->m_notebookMode->GetSelection() != 2)
            m_engine.setTraceType(colourTraceType());
        return;
    }
    m_engine.send(row, position);
}

ControlState ModeControls::capture() const
{
    ControlState state;
    for (const ControlBinding &b : m_controls)
        state.values.push_back(position(*b.control));
    state.modePage = m_frame->m_notebookMode->GetSelection();
    return state;
}

ControlState ModeControls::starting() const
{
    ControlState state;
    state.modePage = m_frame->m_notebookMode->GetSelection();
    for (const ControlBinding &b : m_controls)
        state.values.push_back(b.control->row->initial);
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
        const SettingControl &c = *b.control;
        const int target = state.values[i];
        // A twin already moved with its partner is equal by now.
        if (position(c) == target)
            continue;
        if (c.slider != nullptr)
            c.slider->SetValue(target);
        else if (c.choice != nullptr)
            c.choice->SetSelection(target);
        else
            c.box->SetValue(target != 0);
        onChanged(b);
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

int ModeControls::position(const SettingControl &c)
{
    if (c.slider != nullptr)
        return c.slider->GetValue();
    if (c.choice != nullptr)
        return c.choice->GetSelection();
    return c.box->GetValue() ? 1 : 0;
}

void ModeControls::onChanged(const ControlBinding &b)
{
    const SettingControl &c = *b.control;
    const int v = position(c);
    if (c.slider != nullptr) {
        const wxString text = sliderReadout(*c.row, v);
        c.readout->SetLabel(text);
        for (const SettingControl *twin : b.twins) {
            twin->slider->SetValue(v);
            twin->readout->SetLabel(text);
        }
    } else {
        for (const SettingControl *twin : b.twins) {
            if (twin->choice != nullptr)
                twin->choice->SetSelection(v);
            else
                twin->box->SetValue(v != 0);
        }
    }
    send(*c.row, v);
    enableControls();
    m_changed();
}

void ModeControls::enableControls()
{
    for (const ControlBinding &b : m_controls) {
        const SettingControl &c = *b.control;
        if (c.row->needs == SettingId::None)
            continue;
        bool enable = true;
        for (const ControlBinding &other : m_controls)
            if (other.control->row->id == c.row->needs)
                enable = position(*other.control) != 0;
        wxWindow *window = c.slider != nullptr   ? static_cast<wxWindow *>(c.slider)
                           : c.choice != nullptr ? static_cast<wxWindow *>(c.choice)
                                                 : static_cast<wxWindow *>(c.box);
        window->Enable(enable);
    }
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

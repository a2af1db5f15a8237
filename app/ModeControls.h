// SPDX-License-Identifier: GPL-3.0-or-later
// The mode pages' controls and their undo: one table binds every slider
// and check box to its read-out, its twin on the other colour page and its
// engine call; the controls' positions and the mode page make one state,
// and each change the user finishes is one undo step of the Edit menu.
// GUI thread only.
#pragma once

#include <functional>
#include <vector>

#include <wx/cmdproc.h>
#include <wx/string.h>

#include "records/TraceSettings.h"

class EngineLink;
class MyFrameBase;
class wxMenu;
struct SettingControl;

// The positions of every mode page control (slider value, or 0/1 for a
// check box, in the order of the control bindings) and the mode page
// selected: what one undo step puts back.
struct ControlState {
    std::vector<int> values;
    int modePage = 0;
    bool operator==(const ControlState &other) const
    {
        return values == other.values && modePage == other.modePage;
    }
    bool operator!=(const ControlState &other) const { return !(*this == other); }
};

// What moving a mode page's slider or ticking its check box does: its
// read-out, the same setting's controls on the other pages (its twins),
// and the engine call of its setting.
struct ControlBinding {
    const SettingControl *control = nullptr;
    std::vector<const SettingControl *> twins;
};

class ModeControls {
public:
    // Binds the controls frame built; each change goes to engine, then
    // changed is called.
    ModeControls(MyFrameBase *frame, EngineLink &engine, std::function<void()> changed);
    ModeControls(const ModeControls &) = delete;
    ModeControls &operator=(const ModeControls &) = delete;

    // The Edit menu whose Undo and Redo name the steps.
    void attachEditMenu(wxMenu *edit);
    // Sends the engine the settings where the front ends start from other
    // values than the engine's own defaults ("Smooth Lines").
    void sendStartingValues();

    // The mode tab changed (a click): the engine learns the mode, one step.
    void modePageChanged();
    // Edit menu.
    void undo();
    void redo();
    void resetToDefaults();

    // The controls as they stand, and where the frame starts them.
    ControlState capture() const;
    ControlState starting() const;

private:
    // The mode pages' controls, one binding each, in page order.
    std::vector<ControlBinding> bindings() const;
    // The engine call of a setting at position.
    void send(const SettingRange &row, int position);
    // A control's position: a slider's value, a choice's item, a box 0 or 1.
    static int position(const SettingControl &control);
    // Greys out each control whose setting needs another that stands at 0.
    void enableControls();
    // The one handler of a mode page's control: read-out, twin (set
    // without raising an event), then the engine.
    void onChanged(const ControlBinding &binding);
    // Sends what the selected mode page means to the engine.
    void sendModePage();
    // Trace type of the colour pages: grey when "Gray" is ticked.
    TraceType colourTraceType() const;
    // Puts the controls at state and sends the engine what moving each
    // changed one would; records no undo step.
    void apply(const ControlState &state);
    // A change the user finished (a slider let go, a box, a mode page):
    // one undo step from the last recorded state, if anything differs.
    void record(const wxString &name);

    MyFrameBase *m_frame;
    EngineLink &m_engine;
    std::function<void()> m_changed;
    std::vector<ControlBinding> m_controls;  // the mode pages' controls
    wxCommandProcessor m_history;            // undo steps of control changes
    ControlState m_recorded;                 // the controls as of the last step
    bool m_applying = false;                 // apply() is moving them
};

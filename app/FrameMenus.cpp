// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FrameMenus.h"

#include <memory>

#include <wx/accel.h>
#include <wx/event.h>
#include <wx/menu.h>

namespace {

// A menu item with no help text. The toolkit gives the standard ids (Close,
// Help, About) a stock help text that the status line would show while the
// menu is open, over the engine's progress.
class PlainMenuItem : public wxMenuItem {
public:
    PlainMenuItem(wxMenu *menu, int id, const wxString &label) : wxMenuItem(menu, id, label)
    {
        // Done in the body, after the base constructor has run, so that nothing it stored as help
        // text remains.
        m_help.clear();
    }
};

// The menu item's label with its accelerator.
wxString withKey(const char *label, const char *key)
{
    // The toolkit splits a label at the tab: the left part is shown as the text, the right part is
    // parsed as the accelerator.
    return wxString(label) + "\t" + key;
}

// Each item is allocated with new and belongs to the menu once appended, which deletes it. The
// other menu builders work the same way.
wxMenu *fileMenu()
{
    wxMenu *menu = new wxMenu();
    menu->Append(new PlainMenuItem(menu, ID_IMPORT, "Import\tCtrl-O"));
    menu->Append(new PlainMenuItem(menu, ID_OUTPUT_SVG, "Output SVG"));
    menu->Append(new PlainMenuItem(menu, ID_OUTPUT_PDF, "Output PDF"));
    menu->Append(new PlainMenuItem(menu, ID_OUTPUT_DXF, "Output DXF"));
    menu->Append(new PlainMenuItem(menu, wxID_SAVE, withKey("Save", "Ctrl+S")));
    menu->Append(new PlainMenuItem(menu, wxID_SAVEAS, withKey("Save As...", "Ctrl+Shift+S")));
    menu->Append(new PlainMenuItem(menu, wxID_CLOSE, "Close\tCtrl-W"));
    menu->Append(new PlainMenuItem(menu, wxID_EXIT, withKey("Quit", "Ctrl+Q")));
    return menu;
}

wxMenu *editMenu()
{
    wxMenu *menu = new wxMenu();
    menu->Append(new PlainMenuItem(menu, wxID_UNDO, withKey("Undo", "Ctrl+Z")));
    menu->Append(new PlainMenuItem(menu, wxID_REDO, withKey("Redo", "Ctrl+Shift+Z")));
    menu->AppendSeparator();
    menu->Append(new PlainMenuItem(menu, ID_RESET_DEFAULTS, "Reset to defaults"));
    return menu;
}

wxMenu *viewMenu()
{
    wxMenu *menu = new wxMenu();
    // In "Ctrl++" the first plus is the separator and the second is the key itself; "Ctrl+-" below
    // reads the same way.
    wxMenuItem *zoomIn = new PlainMenuItem(menu, wxID_ZOOM_IN, withKey("Zoom In", "Ctrl++"));
    // Plus is a shifted key on many keyboards; Ctrl+= and the keypad's
    // plus work too.
    zoomIn->AddExtraAccel(wxAcceleratorEntry(wxACCEL_CTRL, '='));
    zoomIn->AddExtraAccel(wxAcceleratorEntry(wxACCEL_CTRL, WXK_NUMPAD_ADD));
    menu->Append(zoomIn);
    wxMenuItem *zoomOut = new PlainMenuItem(menu, wxID_ZOOM_OUT, withKey("Zoom Out", "Ctrl+-"));
    zoomOut->AddExtraAccel(wxAcceleratorEntry(wxACCEL_CTRL, WXK_NUMPAD_SUBTRACT));
    menu->Append(zoomOut);
    menu->Append(new PlainMenuItem(menu, wxID_ZOOM_FIT, withKey("Fit", "Ctrl+0")));
    menu->AppendSeparator();
    menu->Append(new PlainMenuItem(menu, ID_VIEW_ORIGINAL, withKey("Original", "Ctrl+1")));
    menu->Append(new PlainMenuItem(menu, ID_VIEW_PREPROCESS, withKey("PreProcess", "Ctrl+2")));
    menu->Append(new PlainMenuItem(menu, ID_VIEW_RESULT, withKey("Result", "Ctrl+3")));
    return menu;
}

wxMenu *helpMenu()
{
    wxMenu *menu = new wxMenu();
    menu->Append(new PlainMenuItem(menu, wxID_HELP, "Help\tF1"));
    menu->Append(new PlainMenuItem(menu, wxID_ABOUT, "About"));
    return menu;
}

// The modifiers must agree exactly, then the key may agree by key code, by the character typed or,
// for letters and digits, without regard to case. Example: the entry Ctrl++ against Ctrl, Shift
// and the = key on a US keyboard. Plus is not alphanumeric, so Shift is dropped on both sides,
// Ctrl equals Ctrl, and a typed character of '+' matches.
bool keyMatches(const wxAcceleratorEntry &accel, const wxKeyEvent &event)
{
    const int key = accel.GetKeyCode();
    // Modifiers outside these three are masked away on both sides and cannot prevent a match.
    int flags = accel.GetFlags() & (wxACCEL_CTRL | wxACCEL_ALT | wxACCEL_SHIFT);
    int pressed = event.GetModifiers() & (wxMOD_CONTROL | wxMOD_ALT | wxMOD_SHIFT);
    // Digits count as letters here, so Ctrl+Shift+0 does not match Ctrl+0. The range test comes
    // first because special keys such as F1 have codes above ASCII that must not reach the
    // character test.
    const bool letter = key < 128 && wxIsalnum(key);
    if (!letter) {
        flags &= ~wxACCEL_SHIFT;
        pressed &= ~wxMOD_SHIFT;
    }
    // wxACCEL_CTRL, wxACCEL_ALT and wxACCEL_SHIFT are the wxMOD_ bits.
    if (flags != pressed)
        return false;
    const int code = event.GetKeyCode();
    // Keys that produce no character, such as F1, give WXK_NONE here and have to match by key code
    // instead.
    const int unicode = int(event.GetUnicodeKey());
    return code == key || (unicode != WXK_NONE && unicode == key) ||
           (letter && code < 128 && wxToupper(code) == wxToupper(key));
}

// Searches depth first in menu order and returns the first match, so when two items share a key
// the earlier one wins. Submenus are entered whether or not their own item is enabled.
int commandInMenu(wxMenu *menu, const wxKeyEvent &event)
{
    for (wxMenuItem *item : menu->GetMenuItems()) {
        if (item->IsSubMenu()) {
            const int command = commandInMenu(item->GetSubMenu(), event);
            if (command != wxID_NONE)
                return command;
            continue;
        }
        // A disabled item does not use up its key: the search goes on, and a later enabled item
        // with the same key can still match.
        if (item->IsSeparator() || !item->IsEnabled())
            continue;
        // GetAccel returns a new entry that the caller must delete, or null when the label has no
        // accelerator.
        std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
        if (accel != nullptr && keyMatches(*accel, event))
            return item->GetId();
        for (const wxAcceleratorEntry &extra : item->GetExtraAccels())
            if (keyMatches(extra, event))
                return item->GetId();
    }
    return wxID_NONE;
}

}  // namespace

int menuCommandForKey(wxMenuBar *bar, const wxKeyEvent &event)
{
    if (bar == nullptr)
        return wxID_NONE;
    for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
        const int command = commandInMenu(bar->GetMenu(i), event);
        if (command != wxID_NONE)
            return command;
    }
    return wxID_NONE;
}

// Appending gives the bar ownership of the four menus, so the menu pointers in the result are only
// for reaching them later and must not be deleted separately. The bar itself belongs to the caller
// until it is attached to a frame.
FrameMenus buildFrameMenus()
{
    FrameMenus menus;
    menus.file = fileMenu();
    menus.edit = editMenu();
    menus.view = viewMenu();
    menus.help = helpMenu();
    menus.bar = new wxMenuBar();
    menus.bar->Append(menus.file, "File");
    menus.bar->Append(menus.edit, "Edit");
    menus.bar->Append(menus.view, "View");
    menus.bar->Append(menus.help, "Help");
    return menus;
}

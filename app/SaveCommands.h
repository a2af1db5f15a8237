// SPDX-License-Identifier: GPL-3.0-or-later
// The save commands: the "Output" popup and the File menu's Output, Save
// and Save As, the save dialog's proposal, the SVG precision of this
// session, and a save that waits for the result of the settings shown when
// the Result page still shows an older one. GUI thread only.
#pragma once

#include <wx/string.h>

#include "app/Dialogs.h"
#include "export/WriteResults.h"
#include "records/TraceSettings.h"

class RunMonitor;
class StatusLine;
class wxButton;
class wxFrame;
class wxMenu;
class wxSVGPanel;
class wxWindow;

// The save dialog's proposal for exporting the image at path: the folder
// (with its trailing separator) and the file name without its extension.
// Only the file name's extension goes; a dot in a folder name stays.
void proposeExportName(const wxString &path, wxString *folder, wxString *baseName);

// The save dialog offers the three formats, in this order.
extern const ExportFormat kSaveDialogFormats[3];
// What a name chosen in the save dialog saves: a name ending in a format's
// extension (in any case) is saved in that format; any other name is saved
// in the format chosen in the dialog, with that format's extension added.
// Returns the format and sets *path to the file to write.
ExportFormat formatForSave(const wxString &chosen, ExportFormat dialogFormat, wxString *path);

class SaveCommands {
public:
    // frame: the dialogs' parent; output and fileMenu: the commands enabled
    // only while there is a result; result: the page whose result is saved;
    // openedPath: the opened image's path, where the proposal comes from.
    SaveCommands(wxFrame *frame, wxButton *output, wxMenu *fileMenu, wxSVGPanel *result,
                 const wxString &openedPath, StatusLine &status, RunMonitor &monitor);
    SaveCommands(const SaveCommands &) = delete;
    SaveCommands &operator=(const SaveCommands &) = delete;

    // The "Output" button: pops up the formats and the precision.
    void popupOutputMenu();
    // The "Output" popup: the three formats, then the "SVG precision"
    // choice with the current one ticked.
    void buildOutputMenu(wxMenu &menu) const;
    // An "SVG precision" item: the next SVG exports of this window get that
    // many decimals. Nothing is kept between runs.
    void chooseSvgPrecision(int commandId);
    // Decimals of this window's SVG exports.
    int svgPrecision() const { return m_svgPrecision; }
    // Output SVG, PDF or DXF (their command ids): asks where, then saves.
    void output(int commandId);
    // Save: writes the file this session last saved for the image shown,
    // in its format; for another image, its name in that folder and format
    // (asking before it replaces a file this session did not write); the
    // first time, asks.
    void save();
    // Save As: asks, proposing the last save's folder and format.
    void saveAs();

    // Output commands are enabled only while there is a result to write.
    void updateCommands();

    // A save waits for the result of the settings shown.
    bool waiting() const { return m_waiting.active; }
    // Writes the waiting save; runText goes before the message.
    void finishWaiting(const wxString &runText);
    // Forgets the waiting save; true when there was one.
    bool dropWaiting();
    // The file name of the waiting save.
    wxString waitingName() const;

private:
    // Shows the save dialog with the three formats, format chosen, proposing
    // folder (the image's own when empty) and the image's name; saves there
    // unless cancelled.
    void askAndSave(ExportFormat format, const wxString &folder);
    // Saves the Result page's result as format at path now, or once the
    // settings shown are traced; remembers both for Save.
    void saveTo(ExportFormat format, const wxString &path);
    // Writes the Result page's result and says so in the status line;
    // prefix goes before the message.
    void write(ExportFormat format, const wxString &path, const ExportOptions &options,
               const wxString &prefix = wxString());
    // Says there is nothing to save when there is no result; true then.
    bool nothingToSave();

    wxFrame *m_frame;
    wxButton *m_output;
    wxMenu *m_fileMenu;
    wxSVGPanel *m_result;
    const wxString &m_openedPath;
    StatusLine &m_status;
    RunMonitor &m_monitor;

    bool m_outputEnabled = true;  // as the Output commands now stand
    int m_svgPrecision = settings::kSvgPrecision.initial;  // decimals of exported SVGs
    // This session's last save, for Save (nothing is kept between runs).
    bool m_savedOnce = false;
    ExportFormat m_lastFormat = ExportFormat::SVG;
    wxString m_lastFolder;  // with its trailing separator
    wxString m_lastPath;
    wxString m_lastImage;  // the opened image when it was saved
    // Output chosen before its result arrived.
    struct Waiting {
        bool active = false;
        ExportFormat format = ExportFormat::SVG;
        wxString path;
        ExportOptions options;
    };
    Waiting m_waiting;
};

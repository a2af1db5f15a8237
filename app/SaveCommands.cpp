// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SaveCommands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/menu.h>

#include "app/FrameMenus.h"
#include "app/RunMonitor.h"
#include "app/StatusLine.h"
#include "app/views/wxSVGPanel.h"

// Carries a save from the command to the file. Output, Save and Save As turn away while the result
// is empty, then take a format and path from the save dialog or the last save, and end in saveTo.
// That remembers the choice in the m_last fields, where later saves start, and writes at once if
// the result on screen traces the current settings. Otherwise the save stays in m_waiting until
// finishWaiting writes it or dropWaiting forgets it.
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

// The dialog's filter index is used as an index into this array, so the order must match the
// wildcard string in askAndSave.
const ExportFormat kSaveDialogFormats[3] = {ExportFormat::SVG, ExportFormat::PDF,
                                            ExportFormat::DXF};

ExportFormat formatForSave(const wxString &chosen, ExportFormat dialogFormat, wxString *path)
{
    const wxString name = wxFileName(chosen).GetFullName();
    const size_t dot = name.find_last_of('.');
    // A leading dot does not start an extension: .svg alone, with SVG chosen, becomes .svg.svg.
    // With the same choice cat.PDF is saved as PDF under the name typed, and cat.v2 becomes
    // cat.v2.svg.
    if (dot != wxString::npos && dot > 0) {
        const wxString extension = name.substr(dot + 1).Lower();
        for (ExportFormat format : kSaveDialogFormats) {
            if (extension == exportFormatExtension(format)) {
                *path = chosen;
                return format;
            }
        }
    }
    *path = chosen + "." + exportFormatExtension(dialogFormat);
    return dialogFormat;
}

// m_openedPath is a reference to the caller's string, so it follows each newly opened image, and
// the string must outlive this object.
SaveCommands::SaveCommands(wxFrame *frame, wxButton *output, wxMenu *fileMenu,
                           wxSVGPanel *result, const wxString &openedPath, StatusLine &status,
                           RunMonitor &monitor)
    : m_frame(frame), m_output(output), m_fileMenu(fileMenu), m_result(result),
      m_openedPath(openedPath), m_status(status), m_monitor(monitor)
{
}

void SaveCommands::popupOutputMenu()
{
    wxMenu menu;
    buildOutputMenu(menu);
    // PopupMenu returns only after the menu has closed, so the menu can live on the stack.
    m_frame->PopupMenu(&menu);
}

void SaveCommands::buildOutputMenu(wxMenu &menu) const
{
    menu.Append(ID_OUTPUT_SVG, "SVG");
    menu.Append(ID_OUTPUT_PDF, "PDF");
    menu.Append(ID_OUTPUT_DXF, "DXF");
    menu.AppendSeparator();
    wxMenu *precision = new wxMenu();
    for (int n = settings::kSvgPrecision.lo; n <= settings::kSvgPrecision.hi; ++n) {
        const wxString label = n == 0 ? wxString("Whole pixels")
                                      : wxString::Format("%d decimal%s", n, n == 1 ? "" : "s");
        // The id carries the number of decimals as an offset, which chooseSvgPrecision takes off
        // again.
        precision->AppendRadioItem(ID_SVG_PRECISION + n, label);
    }
    precision->Check(ID_SVG_PRECISION + m_svgPrecision, true);
    menu.AppendSubMenu(precision, settings::kSvgPrecision.label);
}

void SaveCommands::chooseSvgPrecision(int commandId)
{
    const int n = commandId - ID_SVG_PRECISION;
    // buildOutputMenu ticks the item at this offset, and items exist only for lo to hi, so a value
    // out of range must not be stored.
    if (n < settings::kSvgPrecision.lo || n > settings::kSvgPrecision.hi)
        return;
    m_svgPrecision = n;
}

bool SaveCommands::nothingToSave()
{
    // The commands are disabled without a result; this covers any other
    // way they arrive.
    if (!m_result->getResult().empty())
        return false;
    m_status.notice("Nothing to save yet: open an image and wait until it is traced.");
    return true;
}

void SaveCommands::output(int commandId)
{
    ExportFormat format = ExportFormat::SVG;
    switch (commandId) {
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
    if (nothingToSave())
        return;
    askAndSave(format, wxString());
}

void SaveCommands::save()
{
    if (nothingToSave())
        return;
    if (!m_savedOnce) {
        askAndSave(ExportFormat::SVG, wxString());
        return;
    }
    // The same image: the very file the user chose.
    if (m_openedPath == m_lastImage) {
        saveTo(m_lastFormat, m_lastPath);
        return;
    }
    wxString folder, baseName;
    proposeExportName(m_openedPath, &folder, &baseName);
    // With /out/cat.svg saved last and /in/dog.png now open, this gives /out/dog.svg.
    const wxString path = m_lastFolder + baseName + "." + exportFormatExtension(m_lastFormat);
    // Only the file saved last is replaced without asking.
    if (path != m_lastPath && wxFileName::Exists(path)) {
        askAndSave(m_lastFormat, m_lastFolder);
        return;
    }
    saveTo(m_lastFormat, path);
}

void SaveCommands::saveAs()
{
    if (nothingToSave())
        return;
    // Before the first save these hold SVG and an empty folder, so the dialog starts beside the
    // image.
    askAndSave(m_lastFormat, m_lastFolder);
}

void SaveCommands::askAndSave(ExportFormat format, const wxString &folder)
{
    FileDialogRequest request;
    wxString baseName;
    proposeExportName(m_openedPath, &request.folder, &baseName);
    if (!folder.empty())
        request.folder = folder;
    switch (format) {
    case ExportFormat::SVG:
        request.message = "Output file to svg";
        break;
    case ExportFormat::PDF:
        request.message = "Output file to pdf";
        break;
    case ExportFormat::DXF:
        request.message = "Output file to dxf";
        break;
    }
    request.wildcard = "SVG file (*.svg)|*.svg|PDF file (*.pdf)|*.pdf|DXF file (*.dxf)|*.dxf";
    for (int i = 0; i < 3; ++i)
        if (kSaveDialogFormats[i] == format)
            request.filterIndex = i;
    request.name = baseName + "." + exportFormatExtension(format);
    // Asks before replacing an existing file.
    request.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    wxString askedAbout;  // the existing file the dialog was shown again for
    for (;;) {
        const wxString chosen = runFileDialog(m_frame, request);
        if (chosen.empty())
            return;
        const int filter = request.filterIndex;
        const ExportFormat dialogFormat = kSaveDialogFormats[filter >= 0 && filter < 3 ? filter : 0];
        wxString path;
        const ExportFormat saved = formatForSave(chosen, dialogFormat, &path);
        // The dialog asked about the name as typed; a file under the name
        // with the format's extension added is shown in the dialog again,
        // and replaced when chosen there.
        if (path == chosen || path == askedAbout || !wxFileName::Exists(path)) {
            saveTo(saved, path);
            return;
        }
        // Typing cat with PDF chosen gives cat.pdf; if that exists, the dialog opens again on it.
        // Picking cat.pdf then equals chosen, and typing cat once more equals askedAbout, so
        // either answer saves.
        askedAbout = path;
        wxFileName shown(path);
        request.folder = shown.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
        request.name = shown.GetFullName();
    }
}

void SaveCommands::saveTo(ExportFormat format, const wxString &path)
{
    m_savedOnce = true;
    m_lastFormat = format;
    m_lastPath = path;
    m_lastImage = m_openedPath;
    wxString baseName;
    proposeExportName(path, &m_lastFolder, &baseName);
    ExportOptions options;
    // Copied now, so a later change of precision does not alter a save that waits.
    options.svgPrecision = m_svgPrecision;
    if (m_monitor.resultIsCurrent()) {
        // An older save still waiting is given up, since this one takes its place.
        m_waiting = Waiting();
        write(format, path, options);
        return;
    }
    // The result on screen traced older settings: the save waits for the
    // run of the settings shown, which Stop abandons.
    m_waiting.active = true;
    m_waiting.format = format;
    m_waiting.path = path;
    m_waiting.options = options;
    // After a stop no run would bring the result this save waits for, so tracing has to start
    // again.
    m_monitor.resumeAfterStop();
    m_status.notice("Saving " + wxFileName(path).GetFullName() +
                    " once the current settings are traced...");
    m_status.showRunControls(true);
    m_status.showBusySign(true);
}

void SaveCommands::finishWaiting(const wxString &runText)
{
    // Taken out before writing, so waiting() is already false while the export and its messages
    // run.
    const Waiting waiting = m_waiting;
    m_waiting = Waiting();
    // saveTo showed these controls for the wait; they stay when a run is under way.
    if (!m_monitor.running())
        m_status.showRunControls(false);
    write(waiting.format, waiting.path, waiting.options,
          runText.empty() ? wxString() : runText + "   ");
}

wxString SaveCommands::waitingName() const
{
    return wxFileName(m_waiting.path).GetFullName();
}

bool SaveCommands::dropWaiting()
{
    const bool dropped = m_waiting.active;
    // This clears the path too, so waitingName has to be asked before the drop.
    m_waiting = Waiting();
    return dropped;
}

void SaveCommands::write(ExportFormat format, const wxString &path, const ExportOptions &options,
                         const wxString &prefix)
{
    // The writers replace the file only once the new one is complete, so a
    // failure leaves the file that was there as it was.
    errno = 0;
    if (m_result->exportResult(format, path, options)) {
        m_status.notice(prefix + "Saved " + path);
        // notice stored the text with the prefix. The bare words replace it, so that repeating the
        // notice after a run's last report does not repeat the run's text.
        m_status.setNoticeText("Saved " + path);
        return;
    }
    // Read first, because the calls below may change errno. It was cleared before the export, so
    // zero here means no reason is known.
    const int err = errno;
    const wxString why =
        err != 0 ? wxString(strerror(err)) : wxString("the file could not be written");
    const wxString failure = "Cannot save " + path + ": " + why;
    m_status.notice(prefix + failure);
    m_status.setNoticeText(failure);
    fprintf(stderr, "quillmark: %s\n", static_cast<const char *>(failure.utf8_str()));
}

void SaveCommands::updateCommands()
{
    const bool enable = !m_result->getResult().empty();
    // m_outputEnabled starts true, so a first call without a result gets past this check and
    // disables the commands.
    if (enable == m_outputEnabled)
        return;
    m_outputEnabled = enable;
    m_output->Enable(enable);
    m_output->SetToolTip(enable ? wxString() : wxString("Available once an image is traced"));
    for (int id : {int(ID_OUTPUT_SVG), int(ID_OUTPUT_PDF), int(ID_OUTPUT_DXF), int(wxID_SAVE),
                   int(wxID_SAVEAS)})
        m_fileMenu->Enable(id, enable);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Dialogs.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>

namespace {

// Puts the toolkit's file dialog and yes-or-no box behind two replaceable function pointers.
// runFileDialog and askQuestion forward to whichever runner is installed, and both pointers start
// at the toolkit versions below, so no setup call is needed first.
wxString showFileDialog(wxWindow *parent, FileDialogRequest &request)
{
    wxFileDialog dialog(parent, request.message, request.folder, request.name, request.wildcard,
                        request.style, wxDefaultPosition, wxDefaultSize, "filedlg");
    dialog.SetFilterIndex(request.filterIndex);
    if (dialog.ShowModal() != wxID_OK)
        return wxString();
    // Written back only after OK, so a cancelled dialog leaves the caller's filter choice as it
    // was.
    request.filterIndex = dialog.GetFilterIndex();
    return dialog.GetPath();
}
FileDialogRunner g_fileDialogRunner = showFileDialog;

bool showQuestion(wxWindow *parent, const wxString &question, const wxString &yes,
                  const wxString &no)
{
    wxMessageDialog dialog(parent, question, "Quillmark Pro", wxYES_NO | wxNO_DEFAULT);
    dialog.SetYesNoLabels(yes, no);
    // Any outcome other than the yes button counts as no.
    return dialog.ShowModal() == wxID_YES;
}
QuestionRunner g_questionRunner = showQuestion;

}  // namespace

void setFileDialogRunner(FileDialogRunner runner)
{
    // Null is swapped for the default here, so the pointer can be called without a test.
    g_fileDialogRunner = runner != nullptr ? runner : showFileDialog;
}

wxString runFileDialog(wxWindow *parent, FileDialogRequest &request)
{
    return g_fileDialogRunner(parent, request);
}

void setQuestionRunner(QuestionRunner runner)
{
    g_questionRunner = runner != nullptr ? runner : showQuestion;
}

bool askQuestion(wxWindow *parent, const wxString &question, const wxString &yes,
                 const wxString &no)
{
    return g_questionRunner(parent, question, yes, no);
}

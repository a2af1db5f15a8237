// SPDX-License-Identifier: GPL-3.0-or-later
// The window's modal questions: the open and save file dialogs and a yes
// or no question, each through a runner that the tests replace. GUI thread
// only.
#pragma once

#include <wx/string.h>

class wxWindow;

// What a file dialog is asked to show. filterIndex is the wildcard's entry
// shown first; the runner sets it to the entry the user left chosen.
struct FileDialogRequest {
    wxString message;
    wxString folder;
    wxString name;
    wxString wildcard;
    long style = 0;
    int filterIndex = 0;
};
// Shows the dialog and returns the chosen path (empty when cancelled).
typedef wxString (*FileDialogRunner)(wxWindow *parent, FileDialogRequest &request);
// Test seam: replaces the toolkit's modal file dialog; null restores it.
void setFileDialogRunner(FileDialogRunner runner);
// Shows a file dialog through the runner in place.
wxString runFileDialog(wxWindow *parent, FileDialogRequest &request);

// Asks question with two answers; true for yes.
typedef bool (*QuestionRunner)(wxWindow *parent, const wxString &question, const wxString &yes,
                               const wxString &no);
// Test seam: replaces the toolkit's message box; null restores it.
void setQuestionRunner(QuestionRunner runner);
bool askQuestion(wxWindow *parent, const wxString &question, const wxString &yes,
                 const wxString &no);

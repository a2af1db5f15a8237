// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's controller. The frame builds its parts and wires them
// to the layout's events and the menus:
//   ModeControls  the mode pages' controls, their engine calls and undo
//   RunMonitor    the 10 ms timer over the mailbox, states, progress, Stop
//   SaveCommands  Output, Save and Save As, and a save that waits
//   ImageOpener   open requests, loaded off the GUI thread
//   StatusLine    the status bar's text, busy sign, gauge and Stop button
//   EngineLink    the engine and every call the window makes to it
// and keeps for itself the opened image, the view pages and their zoom,
// and the About, Help and Close commands.
#pragma once

#include <memory>

#include <wx/aboutdlg.h>
#include <wx/arrstr.h>
#include <wx/bitmap.h>
#include <wx/dnd.h>
#include <wx/image.h>
#include <wx/timer.h>

#include "app/EngineLink.h"
#include "app/FrameMenus.h"
#include "app/MyFrameBase.h"
#include "app/SaveCommands.h"
#include "app/views/ZoomInfo.h"

class ImageOpener;
class ModeControls;
class RunMonitor;
class StatusLine;
class wxImagePanel;
class wxSVGPanel;
struct OpenedImage;

// The window's title: "NAME — Quillmark Pro" for the image at path, the
// program's name alone when path is empty.
wxString frameTitleFor(const wxString &path);

// What the About box shows: name, version, description, licence and the
// credits of the libraries and published methods the program builds on.
wxAboutDialogInfo aboutInfo();

class MainFrame : public MyFrameBase {
public:
    explicit MainFrame(wxWindow *parent);
    ~MainFrame() override;

    // Open requests (GUI thread). Each starts loading on the loader's
    // worker and returns at once; the status line says "Loading NAME..."
    // meanwhile. A newer request replaces one still loading. When the image
    // is ready the window shows it and restarts the engine with it; when it
    // cannot be loaded the window stays as it was and the status line says
    // which file and why.
    // The image at path (the open dialog).
    void openFile(const wxString &path);
    // The program's arguments: the first file opens, the status line names
    // the others, which are not opened.
    void openArguments(const wxArrayString &paths);
    // Dropped files: the first of them that loads opens.
    void openFirstThatLoads(const wxArrayString &paths);
    // True from an open request until its image is shown or refused.
    bool isLoading() const;
    // The opened image's path; empty until one opens.
    const wxString &openedPath() const { return m_filePath; }

protected:
    // Layout events (GUI thread).
    void onbtZoomOut(wxCommandEvent &event) override;
    void onSliderZoomRatio(wxScrollEvent &event) override;
    void onbtZoomIn(wxCommandEvent &event) override;
    void onbtZoomFit(wxCommandEvent &event) override;
    void ImportImage(wxCommandEvent &event) override;
    void OutputSVG(wxCommandEvent &event) override;
    void OnModePageChanged(wxNotebookEvent &event) override;
    virtual void OnViewPageChanged(wxNotebookEvent &event);
    void OnCBOverlay(wxCommandEvent &event) override;
    void OnSliderOverlayOpacity(wxScrollEvent &event) override;

    // Menu commands and window events (GUI thread).
    void OnImport(wxCommandEvent &event);
    void OnExit(wxCommandEvent &event);
    void OnCloseWindow(wxCloseEvent &event);
    void OnAbout(wxCommandEvent &event);
    void OnHelp(wxCommandEvent &event);
    void OnOutput(wxCommandEvent &event);
    void OnSvgPrecision(wxCommandEvent &event);
    void OnSave(wxCommandEvent &event);
    void OnSaveAs(wxCommandEvent &event);
    void OnUndo(wxCommandEvent &event);
    void OnRedo(wxCommandEvent &event);
    void OnResetDefaults(wxCommandEvent &event);
    void OnZoomCommand(wxCommandEvent &event);
    void OnViewPage(wxCommandEvent &event);
    void OnStop(wxCommandEvent &event);
    // Keys before the focused control: the menus' accelerators, then Esc.
    void OnCharHook(wxKeyEvent &event);
    // Menus open now (the menu bar's or a popup).
    void OnMenuOpen(wxMenuEvent &event);
    void OnMenuClose(wxMenuEvent &event);
    void HandleDPIChange(wxDPIChangedEvent &event);
    void OnRefreshTimer(wxTimerEvent &event);
    void OnFirstModePageSize(wxSizeEvent &event);

    // The opened image is complete: show it and restart the engine.
    void showOpenedImage(OpenedImage &opened);
    // The view page now selected, or null.
    wxImagePanel *currentViewPanel();
    void writeZoomReadout();

    FrameMenus m_menus;
    wxString m_filePath;   // the opened image; empty until one opens
    wxImage m_imgSource;   // the opened image
    wxBitmap m_bmpSource;  // shown on "Original"
    CZoomInfo m_zoomInfo;  // shared by the three view pages
    wxImagePanel *m_viewOriginal = nullptr;
    wxImagePanel *m_viewPreProcess = nullptr;
    wxSVGPanel *m_viewResult = nullptr;
    wxTimer *m_refreshTimer = nullptr;  // 10 ms: drains the mailbox
    int m_menusOpen = 0;                // between their open and close events

    EngineLink m_engine;
    std::unique_ptr<StatusLine> m_status;
    std::unique_ptr<RunMonitor> m_monitor;
    std::unique_ptr<SaveCommands> m_saves;
    std::unique_ptr<ImageOpener> m_opener;
    std::unique_ptr<ModeControls> m_controls;

    wxDECLARE_EVENT_TABLE();
};

// Opens dropped files: the first one that loads wins.
class DnDFile : public wxFileDropTarget {
public:
    explicit DnDFile(MainFrame *owner) : m_owner(owner) {}
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString &filenames) override;

private:
    MainFrame *m_owner;
};

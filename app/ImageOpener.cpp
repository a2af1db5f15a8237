// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ImageOpener.h"

#include <cstdio>
#include <string>
#include <vector>

#include <wx/filename.h>

#include "app/StatusLine.h"

namespace {

wxString fileNameOf(const wxString &path)
{
    return wxFileName(path).GetFullName();
}

// Order and count are kept, so the index the loader reports in LoadedImage::which also picks the
// right entry of m_candidates in take().
std::vector<std::string> systemNames(const wxArrayString &paths)
{
    std::vector<std::string> names;
    for (const wxString &path : paths)
        names.push_back(std::string(path.fn_str()));
    return names;
}

}  // namespace

ImageOpener::ImageOpener(StatusLine &status, std::function<bool()> busyAfterRefusal)
    : m_status(status), m_busyAfterRefusal(std::move(busyAfterRefusal))
{
}

void ImageOpener::openFile(const wxString &path)
{
    request(wxArrayString(1, &path), wxString());
}

void ImageOpener::openArguments(const wxArrayString &paths)
{
    if (paths.empty())
        return;
    wxString others;
    // File 0 is the one that opens, so the list begins at 1: for a.png, b.png and c.png the note
    // ends in "b.png, c.png".
    for (size_t i = 1; i < paths.size(); ++i)
        others += (i > 1 ? ", " : "") + fileNameOf(paths[i]);
    const wxString note =
        others.empty() ? wxString() : "one image at a time; not opened: " + others;
    request(wxArrayString(1, &paths[0]), note);
}

void ImageOpener::openFirstThatLoads(const wxArrayString &paths)
{
    if (!paths.empty())
        request(paths, wxString());
}

// candidates must not be empty, since its first entry names the file in the notice. The callers
// see to that: two test for it, and openFile() passes an array of one.
void ImageOpener::request(const wxArrayString &candidates, const wxString &note)
{
    // A bitmap still being built belongs to the request this one replaces.
    m_arrived.reset();
    m_builder = BitmapBuilder();
    m_candidates = candidates;
    m_status.setNote(note);
    m_loader.request(systemNames(candidates));
    m_status.notice("Loading " + fileNameOf(candidates[0]) + "...");
    m_status.showBusySign(true);
}

bool ImageOpener::poll(double budgetMs)
{
    // An image received in this call gets its first step of bitmap building at once, in the same
    // tick.
    if (std::unique_ptr<LoadedImage> loaded = m_loader.take())
        receive(std::move(loaded));
    return m_arrived != nullptr && m_builder.step(budgetMs);
}

void ImageOpener::receive(std::unique_ptr<LoadedImage> loaded)
{
    if (!loaded->ok) {
        // The window stays as it was; only the status line tells.
        const wxString &first = m_candidates[0];
        wxString message = "Cannot open " + first + ": " + wxString::FromUTF8(loaded->why.c_str());
        if (m_candidates.size() > 1)
            message = wxString::Format("None of the %zu dropped files opens. ",
                                       m_candidates.size()) + message;
        // first refers into m_candidates, so the list is emptied only after the message is built.
        // Emptying it ends loading().
        m_candidates.clear();
        m_status.notice(message);
        fprintf(stderr, "quillmark: %s\n", static_cast<const char *>(message.utf8_str()));
        m_status.showBusySign(m_busyAfterRefusal());
        return;
    }
    // Everything that can fail has happened; the bitmap is built a band per
    // tick, and the window changes only once it is complete.
    m_arrived = std::move(loaded);
    m_builder.start(m_arrived->image);
}

// Call only after poll() has returned true: m_arrived is used here without a test for null.
OpenedImage ImageOpener::take()
{
    OpenedImage opened;
    // Read before the list is emptied and m_arrived is moved away. If the first of three dropped
    // files fails and the second loads, which is 1 and the path is the second's.
    opened.path = m_candidates[m_arrived->which];
    m_candidates.clear();
    opened.bitmap = m_builder.bitmap();
    m_builder = BitmapBuilder();
    opened.loaded = std::move(m_arrived);
    return opened;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "imageio/ImageLoad.h"

#include "imageio/ImageCheck.h"
#include "imageio/ImageDecode.h"
#include "imageio/ImageProcessHelper.h"

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/thread.h>
#include <wx/xpmdecod.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

void registerImageHandlers()
{
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxGIFHandler);
    wxImage::AddHandler(new wxXPMHandler);
}

namespace {

// The formats the program reads, in the order the open dialog lists them.
struct ReadFormat {
    wxBitmapType type;
    const char *name;      // in messages
    const char *patterns;  // for the open dialog
};
const ReadFormat kReadFormats[] = {
    {wxBITMAP_TYPE_PNG, "PNG", "*.png"},
    {wxBITMAP_TYPE_JPEG, "JPEG", "*.jpg;*.jpeg;*.jpe"},
    {wxBITMAP_TYPE_BMP, "BMP", "*.bmp"},
    {wxBITMAP_TYPE_GIF, "GIF", "*.gif"},
    {wxBITMAP_TYPE_XPM, "XPM", "*.xpm"},
};

}  // namespace

wxString imageOpenWildcard()
{
    wxString all;
    for (const ReadFormat &f : kReadFormats)
        all += (all.empty() ? "" : ";") + wxString(f.patterns);
    // GTK matches patterns case-sensitively; list the capitals too.
    const wxString allBoth = all + ";" + all.Upper();
    wxString wildcard = "All images (" + all + ")|" + allBoth;
    for (const ReadFormat &f : kReadFormats) {
        const wxString p(f.patterns);
        wildcard += "|" + wxString(f.name) + " files (" + p + ")|" + p + ";" + p.Upper();
    }
    return wildcard;
}

// ---- loading ------------------------------------------------------------

namespace {

// The whole file, or false with the system's reason.
bool readWholeFile(const std::string &path, std::vector<unsigned char> &bytes, std::string &why)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        why = strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why = "is a folder";
        return false;
    }
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        why = strerror(errno);
        return false;
    }
    // Read straight into a buffer of the size stat gave; what a file that
    // grew meanwhile has more is read in blocks.
    bytes.resize(S_ISREG(st.st_mode) ? size_t(st.st_size) : 0);
    const size_t filled = bytes.empty() ? 0 : fread(bytes.data(), 1, bytes.size(), f);
    if (filled < bytes.size()) {
        bytes.resize(filled);
    } else {
        unsigned char block[65536];
        size_t n;
        while ((n = fread(block, 1, sizeof block, f)) > 0)
            bytes.insert(bytes.end(), block, block + n);
    }
    const bool failed = ferror(f) != 0;
    const int err = errno;
    fclose(f);
    if (failed) {
        why = strerror(err);
        return false;
    }
    if (bytes.empty()) {
        why = "the file is empty";
        return false;
    }
    return true;
}

// Keeps the first error and the first warning the toolkit reports while it
// is installed, for the calling thread only. The main thread has no log
// target of its own, so there the process-wide one is swapped (the
// command-line tool loads on its main thread, the window on a worker).
class DecodeLog : public wxLog {
public:
    DecodeLog()
    {
        m_main = wxThread::IsMain();
        m_previous = m_main ? wxLog::SetActiveTarget(this) : wxLog::SetThreadActiveTarget(this);
    }
    ~DecodeLog() override
    {
        if (m_main)
            wxLog::SetActiveTarget(m_previous);
        else
            wxLog::SetThreadActiveTarget(m_previous);
    }

    std::string error, warning;

protected:
    void DoLogRecord(wxLogLevel level, const wxString &message, const wxLogRecordInfo &) override
    {
        std::string line = message.ToStdString();
        for (char &c : line)
            if (c == '\n' || c == '\r')
                c = ' ';
        if (level <= wxLOG_Error && error.empty())
            error = line;
        else if (level == wxLOG_Warning && warning.empty())
            warning = line;
    }

private:
    bool m_main = false;
    wxLog *m_previous = nullptr;
};

// The handler of the first of our formats that recognises the bytes.
wxImageHandler *handlerFor(wxInputStream &stream)
{
    for (const ReadFormat &f : kReadFormats) {
        wxImageHandler *handler = wxImage::FindHandler(f.type);
        if (handler != nullptr && handler->CanRead(stream))
            return handler;
    }
    return nullptr;
}

// The toolkit's reader of XPM files copies overlapping memory when it
// gathers the strings of the file; its reader of strings in memory does
// not. The strings are ours, checked line by line before.
bool decodeXpmStrings(const unsigned char *bytes, size_t size, wxImage &loaded)
{
    std::vector<std::string> strings;
    std::string why;
    if (!xpmStringsOf(bytes, size, strings, why))
        return false;
    std::vector<const char *> lines;
    for (const std::string &s : strings)
        lines.push_back(s.c_str());
    lines.push_back(nullptr);
    wxXPMDecoder decoder;
    loaded = decoder.ReadData(lines.data());
    return loaded.IsOk();
}

// PNG and JPEG through libpng and libjpeg (only those files our own
// decoders leave to the toolkit), XPM through the toolkit's reader of
// strings, collecting what they report.
bool decodeWithToolkit(wxImageHandler *handler, wxInputStream &stream, const unsigned char *bytes,
                       size_t size, wxImage &loaded, std::string &why)
{
    const wxBitmapType type = wxBitmapType(handler->GetType());
    bool decoded;
    DecodeLog log;
    {
        // The JPEG decoder prints its warnings itself when verbose; the
        // others report through the log, which collects them here.
        if (type == wxBITMAP_TYPE_XPM)
            decoded = decodeXpmStrings(bytes, size, loaded);
        else
            decoded = handler->LoadFile(&loaded, stream, type != wxBITMAP_TYPE_JPEG, -1);
    }
    const std::string format = imageFormatName(type);
    if (!decoded || !loaded.IsOk()) {
        const std::string &said = !log.error.empty() ? log.error : log.warning;
        why = "the " + format + " data cannot be decoded" + (said.empty() ? "" : " (" + said + ")");
        return false;
    }
    if (!log.error.empty()) {
        why = "the " + format + " decoder reported: " + log.error;
        return false;
    }
    return true;
}

}  // namespace

bool loadImageFile(const std::string &path, wxImage &image, std::string &why, uint64_t maxPixels)
{
    image = wxImage();
    std::vector<unsigned char> bytes;
    if (!readWholeFile(path, bytes, why))
        return false;
    return loadImageBytes(bytes.data(), bytes.size(), image, why, maxPixels);
}

namespace {

// The toolkit's handler for the bytes, once the size their header declares
// is within the budget and they are known to be whole; nothing is decoded
// before. Null with why otherwise.
wxImageHandler *checkedHandler(const unsigned char *bytes, size_t size, wxInputStream &stream,
                               std::string &why, uint64_t maxPixels)
{
    if (size == 0) {
        why = "the file is empty";
        return nullptr;
    }
    wxImageHandler *handler = handlerFor(stream);
    if (handler == nullptr) {
        why = "not a readable PNG, JPEG, BMP, GIF or XPM image";
        return nullptr;
    }
    const wxBitmapType type = wxBitmapType(handler->GetType());
    uint64_t width = 0, height = 0;
    if (!imageDeclaredSize(type, bytes, size, width, height, why) ||
        !imageWithinBudget(width, height, maxPixels, why) ||
        !imageDataIsWhole(type, bytes, size, why))
        return nullptr;
    return handler;
}

// Decodes bytes checkedHandler accepted. A transparent colour becomes the
// image's alpha channel.
bool decodeChecked(wxImageHandler *handler, wxInputStream &stream, const unsigned char *bytes,
                   size_t size, wxImage &image, std::string &why)
{
    const wxBitmapType type = wxBitmapType(handler->GetType());
    wxImage loaded;
    if (type == wxBITMAP_TYPE_GIF) {
        if (!decodeGifFirstFrame(bytes, size, loaded, why))
            return false;
    } else if (type == wxBITMAP_TYPE_BMP) {
        if (!decodeBmp(bytes, size, loaded, why))
            return false;
    } else if (type == wxBITMAP_TYPE_PNG && decodePngDirect(bytes, size, loaded, why)) {
        // decoded in one pass
    } else if (type == wxBITMAP_TYPE_JPEG && decodeJpegDirect(bytes, size, loaded, why)) {
        // decoded straight into the image's buffer
    } else if (!why.empty()) {
        return false;  // refused by the one-pass decoder or libjpeg
    } else if (!decodeWithToolkit(handler, stream, bytes, size, loaded, why)) {
        return false;
    }
    // The views and the tracer read transparency from the alpha channel.
    if (loaded.HasMask() && !loaded.HasAlpha())
        loaded.InitAlpha();
    image = loaded;
    return true;
}

}  // namespace

bool loadImageBytes(const unsigned char *bytes, size_t size, wxImage &image, std::string &why,
                    uint64_t maxPixels)
{
    image = wxImage();
    wxMemoryInputStream stream(bytes, size);
    wxImageHandler *handler = checkedHandler(bytes, size, stream, why, maxPixels);
    return handler != nullptr && decodeChecked(handler, stream, bytes, size, image, why);
}

bool loadTraceImage(const std::string &path, TraceImage &image, std::string &why,
                    uint64_t maxPixels)
{
    image = TraceImage();
    std::vector<unsigned char> bytes;
    if (!readWholeFile(path, bytes, why))
        return false;
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImageHandler *handler = checkedHandler(bytes.data(), bytes.size(), stream, why, maxPixels);
    if (handler == nullptr)
        return false;
    // A PNG or a JPEG goes straight into the record, without the toolkit's
    // layout in between.
    const wxBitmapType type = wxBitmapType(handler->GetType());
    if (type == wxBITMAP_TYPE_PNG || type == wxBITMAP_TYPE_JPEG) {
        const bool decoded = type == wxBITMAP_TYPE_PNG
                                 ? decodePngRgba(bytes.data(), bytes.size(), image, why)
                                 : decodeJpegRgba(bytes.data(), bytes.size(), image, why);
        if (decoded)
            return true;
        if (!why.empty())
            return false;
    }
    wxImage loaded;
    if (!decodeChecked(handler, stream, bytes.data(), bytes.size(), loaded, why))
        return false;
    bytes = std::vector<unsigned char>();
    image = ConvertWxImageToTraceImage(loaded);
    if (image.pImage == nullptr) {
        why = "the image is too large";
        return false;
    }
    return true;
}

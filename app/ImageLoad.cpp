#include "app/ImageLoad.h"

#include "app/ImageProcessHelper.h"

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/thread.h>

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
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

const char *formatName(wxBitmapType type)
{
    for (const ReadFormat &f : kReadFormats)
        if (f.type == type)
            return f.name;
    return "image";
}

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

// ---- whole-file checks --------------------------------------------------

namespace {

uint32_t be32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint32_t le32(const unsigned char *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint32_t le16(const unsigned char *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}

bool cutShort(wxBitmapType type, std::string &why)
{
    why = std::string("the ") + formatName(type) + " data is cut short";
    return false;
}

bool damaged(wxBitmapType type, const std::string &detail, std::string &why)
{
    why = std::string("the ") + formatName(type) + " data is damaged (" + detail + ")";
    return false;
}

// The CRC-32 of PNG chunks: zlib's, which reads several bytes a step.
uint32_t pngCrc(const unsigned char *data, size_t size)
{
    uLong c = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        const uInt n = uInt(std::min<size_t>(size, 1u << 30));
        c = crc32(c, data, n);
        data += n;
        size -= n;
    }
    return uint32_t(c);
}

bool pngIsWhole(const unsigned char *b, size_t size, std::string &why)
{
    const wxBitmapType type = wxBITMAP_TYPE_PNG;
    size_t pos = 8;
    for (bool first = true;; first = false) {
        if (size - pos < 8)
            return cutShort(type, why);
        const uint32_t length = be32(b + pos);
        const unsigned char *name = b + pos + 4;
        const std::string chunk(reinterpret_cast<const char *>(name), 4);
        for (int i = 0; i < 4; ++i)
            if (!((name[i] >= 'A' && name[i] <= 'Z') || (name[i] >= 'a' && name[i] <= 'z')))
                return damaged(type, "a chunk without a name", why);
        if (first && (chunk != "IHDR" || length != 13))
            return damaged(type, "no IHDR header", why);
        if (length > 0x7FFFFFFFu)
            return damaged(type, "chunk " + chunk + " has an impossible length", why);
        if (size - pos - 8 < size_t(length) + 4)
            return cutShort(type, why);
        if (pngCrc(name, size_t(length) + 4) != be32(b + pos + 8 + length))
            return damaged(type, "checksum mismatch in chunk " + chunk, why);
        pos += 12 + size_t(length);
        if (chunk == "IEND")
            return true;
    }
}

// Sub-blocks from pos to their zero terminator; pos ends after it.
bool skipGifSubBlocks(const unsigned char *b, size_t size, size_t &pos)
{
    while (pos < size) {
        const size_t n = b[pos++];
        if (n == 0)
            return true;
        pos += n;
    }
    return false;
}

// Header, colour table, then extensions and images up to the trailer 3B.
bool gifIsWhole(const unsigned char *b, size_t size, std::string &why)
{
    const wxBitmapType type = wxBITMAP_TYPE_GIF;
    if (size < 13)
        return cutShort(type, why);
    size_t pos = 13;
    if (b[10] & 0x80)
        pos += size_t(3) << ((b[10] & 7) + 1);
    int images = 0;
    while (pos < size) {
        const size_t at = pos;
        switch (b[pos++]) {
        case 0x3B:
            if (images == 0)
                return damaged(type, "no image in it", why);
            return true;
        case 0x21:  // extension: a label, then sub-blocks
            ++pos;
            if (pos >= size || !skipGifSubBlocks(b, size, pos))
                return cutShort(type, why);
            break;
        case 0x2C: {  // image: descriptor, local colours, code size, data
            if (size - pos < 10)
                return cutShort(type, why);
            const unsigned char flags = b[pos + 8];
            pos += 9;
            if (flags & 0x80)
                pos += size_t(3) << ((flags & 7) + 1);
            if (pos >= size)
                return cutShort(type, why);
            const unsigned codeSize = b[pos++];
            if (codeSize < 1 || codeSize > 11)
                return damaged(type, "impossible code size", why);
            if (!skipGifSubBlocks(b, size, pos))
                return cutShort(type, why);
            ++images;
            break;
        }
        default: {
            char detail[64];
            snprintf(detail, sizeof detail, "unknown block %02X at byte %zu", b[at], at);
            return damaged(type, detail, why);
        }
        }
    }
    return cutShort(type, why);
}

// The file reaches as far as its header says the pixel data goes.
bool bmpIsWhole(const unsigned char *b, size_t size, std::string &why)
{
    const wxBitmapType type = wxBITMAP_TYPE_BMP;
    if (size < 26)
        return cutShort(type, why);
    const uint64_t offset = le32(b + 10);
    const uint32_t header = le32(b + 14);
    uint64_t width, height, bpp, compression = 0, imageSize = 0;
    if (header == 12) {  // the old OS/2 header
        width = le16(b + 18);
        height = le16(b + 20);
        bpp = le16(b + 24);
    } else {
        if (header < 40)
            return damaged(type, "unknown header", why);
        if (size < 14 + uint64_t(header))
            return cutShort(type, why);
        const int32_t w = int32_t(le32(b + 18));
        const int32_t h = int32_t(le32(b + 22));  // negative: rows top down
        width = uint64_t(w < 0 ? -int64_t(w) : w);
        height = uint64_t(h < 0 ? -int64_t(h) : h);
        bpp = le16(b + 28);
        compression = le32(b + 30);
        imageSize = le32(b + 34);
    }
    if (offset < 14 + uint64_t(header))
        return damaged(type, "pixel data inside the header", why);
    uint64_t need = offset;
    // Uncompressed rows (also with bit fields) are padded to 4 bytes;
    // compressed data is as long as the header's image size.
    if (compression == 0 || compression == 3 || compression == 6)
        need += (width * bpp + 31) / 32 * 4 * height;
    else
        need += imageSize;
    if (uint64_t(size) < need)
        return cutShort(type, why);
    return true;
}

// The C strings of an XPM file, in order; comments skipped. A string the
// file ends inside is left out.
std::vector<std::string> xpmStrings(const unsigned char *b, size_t size)
{
    std::vector<std::string> strings;
    size_t pos = 0;
    while (pos < size) {
        if (b[pos] == '/' && pos + 1 < size && b[pos + 1] == '*') {
            const unsigned char *end = nullptr;
            for (size_t i = pos + 2; i + 1 < size; ++i)
                if (b[i] == '*' && b[i + 1] == '/') {
                    end = b + i;
                    break;
                }
            if (end == nullptr)
                break;
            pos = size_t(end - b) + 2;
        } else if (b[pos] == '"') {
            std::string s;
            size_t i = pos + 1;
            for (; i < size && b[i] != '"'; ++i) {
                if (b[i] == '\\' && i + 1 < size)
                    ++i;
                s += char(b[i]);
            }
            if (i >= size)
                break;
            strings.push_back(s);
            pos = i + 1;
        } else {
            ++pos;
        }
    }
    return strings;
}

// "width height colours chars-per-pixel", every colour line and every row
// of width pixels.
bool xpmIsWhole(const unsigned char *b, size_t size, std::string &why)
{
    const wxBitmapType type = wxBITMAP_TYPE_XPM;
    const std::vector<std::string> strings = xpmStrings(b, size);
    if (strings.empty())
        return cutShort(type, why);
    long width = 0, height = 0, colours = 0, cpp = 0;
    if (sscanf(strings[0].c_str(), "%ld %ld %ld %ld", &width, &height, &colours, &cpp) != 4 ||
        width <= 0 || height <= 0 || colours <= 0 || cpp <= 0 || cpp > 7 ||
        width > (1L << 20) || height > (1L << 20) || colours > (1L << 24))
        return damaged(type, "no valid size line", why);
    if (strings.size() < size_t(1 + colours + height))
        return cutShort(type, why);
    for (long row = 0; row < height; ++row)
        if (strings[size_t(1 + colours + row)].size() < size_t(width * cpp))
            return cutShort(type, why);
    return true;
}

// A JPEG whose data stops early still decodes, its missing rows filled in
// grey. The image data that follows the last start-of-scan marker (FF DA)
// must reach an end-of-image marker (FF D9); inside the data a literal FF
// is always followed by 00, so neither marker can occur there by chance.
bool jpegIsWhole(const unsigned char *b, size_t size, std::string &why)
{
    size_t lastScan = size;
    for (size_t i = 0; i + 1 < size; ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xDA)
            lastScan = i;
    if (lastScan == size)
        return cutShort(wxBITMAP_TYPE_JPEG, why);
    for (size_t i = lastScan + 2; i + 1 < size; ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xD9)
            return true;
    return cutShort(wxBITMAP_TYPE_JPEG, why);
}

}  // namespace

bool imageDataIsWhole(wxBitmapType type, const unsigned char *bytes, size_t size,
                      std::string &why)
{
    switch (type) {
    case wxBITMAP_TYPE_PNG:
        return pngIsWhole(bytes, size, why);
    case wxBITMAP_TYPE_GIF:
        return gifIsWhole(bytes, size, why);
    case wxBITMAP_TYPE_BMP:
        return bmpIsWhole(bytes, size, why);
    case wxBITMAP_TYPE_XPM:
        return xpmIsWhole(bytes, size, why);
    case wxBITMAP_TYPE_JPEG:
        return jpegIsWhole(bytes, size, why);
    default:
        return true;
    }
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
    bytes.clear();
    unsigned char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0)
        bytes.insert(bytes.end(), block, block + n);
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

}  // namespace

bool loadImageFile(const std::string &path, wxImage &image, std::string &why, uint64_t maxPixels)
{
    image = wxImage();
    std::vector<unsigned char> bytes;
    if (!readWholeFile(path, bytes, why))
        return false;
    return loadImageBytes(bytes.data(), bytes.size(), image, why, maxPixels);
}

bool loadImageBytes(const unsigned char *bytes, size_t size, wxImage &image, std::string &why,
                    uint64_t maxPixels)
{
    image = wxImage();
    if (size == 0) {
        why = "the file is empty";
        return false;
    }
    wxMemoryInputStream stream(bytes, size);
    wxImageHandler *handler = handlerFor(stream);
    if (handler == nullptr) {
        why = "not a readable PNG, JPEG, BMP, GIF or XPM image";
        return false;
    }
    const wxBitmapType type = wxBitmapType(handler->GetType());
    if (!imageDataIsWhole(type, bytes, size, why))
        return false;
    (void)maxPixels;

    wxImage loaded;
    bool decoded;
    DecodeLog log;
    {
        // The JPEG decoder prints its warnings itself when verbose; the
        // others report through the log, which collects them here.
        decoded = handler->LoadFile(&loaded, stream, type != wxBITMAP_TYPE_JPEG, -1);
    }
    const std::string format = formatName(type);
    if (!decoded || !loaded.IsOk()) {
        const std::string &said = !log.error.empty() ? log.error : log.warning;
        why = "the " + format + " data cannot be decoded" + (said.empty() ? "" : " (" + said + ")");
        return false;
    }
    if (!log.error.empty()) {
        why = "the " + format + " decoder reported: " + log.error;
        return false;
    }
    // The views and the tracer read transparency from the alpha channel.
    if (loaded.HasMask() && !loaded.HasAlpha())
        loaded.InitAlpha();
    image = loaded;
    return true;
}

bool loadTraceImage(const std::string &path, TraceImage &image, std::string &why,
                    uint64_t maxPixels)
{
    image = TraceImage();
    wxImage loaded;
    if (!loadImageFile(path, loaded, why, maxPixels))
        return false;
    image = ConvertWxImageToTraceImage(loaded);
    if (image.pImage == nullptr) {
        why = "the image is too large";
        return false;
    }
    return true;
}

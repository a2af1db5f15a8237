// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/files.h"

#include <cairo.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qmtest {

// mkdtemp creates the directory and overwrites the X's of its argument in place, hence the
// writable, null-terminated copy of the pattern. If it fails, m_path is not assigned here. An
// unset or empty TMPDIR falls back to /tmp.
ScratchDir::ScratchDir()
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/qm-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr)
        m_path = buf.data();
}

ScratchDir::~ScratchDir()
{
    if (!m_path.empty()) {
        // Restore write access that a test may have taken away, then remove.
        runCommand("chmod -R u+rwx " + shellQuote(m_path) + " 2>/dev/null; rm -rf " +
                   shellQuote(m_path));
    }
}

// Gives bare names, sorted because readdir promises no order. A directory that cannot be opened
// yields the same empty list as an empty one.
std::vector<std::string> ScratchDir::entries(const std::string &sub) const
{
    std::vector<std::string> names;
    DIR *d = opendir((sub.empty() ? m_path : file(sub)).c_str());
    if (d == nullptr)
        return names;
    while (dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// When the file cannot be opened, out keeps its former contents.
bool readFile(const std::string &path, std::string &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

bool writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return bool(out);
}

bool fileExists(const std::string &path)
{
    struct stat st;
    // stat follows symbolic links, so a dangling link counts as absent, while a directory counts
    // as existing.
    return stat(path.c_str(), &st) == 0;
}

std::string shellQuote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        // A single quote cannot be escaped inside single quotes, so the string is closed, an
        // escaped quote added and the string reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Captures standard output only and appends it to what output already holds. Returns the shell's
// exit status, or -1 if the pipe could not be opened or the shell did not exit normally.
int runCommand(const std::string &command, std::string *output)
{
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return -1;
    char buf[4096];
    size_t n;
    // Reads to the end even without an output string, so the command never blocks on a full pipe.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        if (output != nullptr)
            output->append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Picture::load(const std::string &pngPath, int backgroundGrey)
{
    cairo_surface_t *s = cairo_image_surface_create_from_png(pngPath.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        // Cairo reports failure through an error surface rather than null, so this one is released
        // too.
        cairo_surface_destroy(s);
        return false;
    }
    // Painted onto the background, so that (over white) transparent and
    // white backgrounds read alike.
    width = cairo_image_surface_get_width(s);
    height = cairo_image_surface_get_height(s);
    cairo_surface_t *flat = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t *cr = cairo_create(flat);
    const double grey = backgroundGrey / 255.0;
    cairo_set_source_rgb(cr, grey, grey, grey);
    cairo_paint(cr);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Pending drawing must reach the memory before the pixels are read directly.
    cairo_surface_flush(flat);
    const unsigned char *data = cairo_image_surface_get_data(flat);
    const int stride = cairo_image_surface_get_stride(flat);
    rgb.resize(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows are stride bytes apart, which may exceed width * 4. Each pixel is a
            // native-endian word, so shifts find the channels on either byte order: 0x00FF8000
            // gives 255, 128, 0.
            const uint32_t px = *reinterpret_cast<const uint32_t *>(data + y * stride + x * 4);
            uint8_t *d = &rgb[(size_t(y) * width + x) * 3];
            d[0] = uint8_t(px >> 16);
            d[1] = uint8_t(px >> 8);
            d[2] = uint8_t(px);
        }
    cairo_surface_destroy(flat);
    cairo_surface_destroy(s);
    return true;
}

}  // namespace qmtest

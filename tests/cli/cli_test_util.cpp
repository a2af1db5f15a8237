#include "cli_test_util.h"

#include <cairo.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/image.h>
#include <wx/init.h>
#include <wx/palette.h>
#include <wx/quantize.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace clitest {

std::string shellQuote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int runShell(const std::string &command, std::string *output)
{
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        if (output != nullptr)
            output->append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ToolRun runTool(const std::vector<std::string> &args)
{
    ScratchDir logs;
    std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY " + shellQuote(QM_CLI_BINARY);
    for (const std::string &a : args)
        cmd += " " + shellQuote(a);
    cmd += " 2>" + shellQuote(logs.file("stderr")) + " </dev/null";
    ToolRun r;
    r.status = runShell(cmd, &r.out);
    readFile(logs.file("stderr"), r.err);
    return r;
}

ScratchDir::ScratchDir()
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/qm-cli-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr)
        m_path = buf.data();
}

ScratchDir::~ScratchDir()
{
    if (!m_path.empty())
        runShell("chmod -R u+rwx " + shellQuote(m_path) + " 2>/dev/null; rm -rf " +
                 shellQuote(m_path));
}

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

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

static void ensureToolkit()
{
    static wxInitializer *toolkit = nullptr;
    if (toolkit == nullptr) {
        toolkit = new wxInitializer;
        wxInitAllImageHandlers();
    }
}

static bool saveImage(wxImage &img, const std::string &path)
{
    ensureToolkit();
    const std::string ext = path.substr(path.find_last_of('.') + 1);
    wxBitmapType type = wxBITMAP_TYPE_PNG;
    if (ext == "jpg")
        type = wxBITMAP_TYPE_JPEG;
    else if (ext == "bmp")
        type = wxBITMAP_TYPE_BMP;
    else if (ext == "gif")
        type = wxBITMAP_TYPE_GIF;
    else if (ext == "xpm")
        type = wxBITMAP_TYPE_XPM;
    if (type == wxBITMAP_TYPE_JPEG)
        img.SetOption(wxIMAGE_OPTION_QUALITY, 95);
    if (type == wxBITMAP_TYPE_GIF) {
        // GIF needs a palette.
        wxImage indexed;
        wxPalette *palette = nullptr;
        if (!wxQuantize::Quantize(img, indexed, &palette, 256, nullptr,
                                  wxQUANTIZE_FILL_DESTINATION_IMAGE))
            return false;
        indexed.SetPalette(*palette);
        delete palette;
        return indexed.SaveFile(wxString::FromUTF8(path.c_str()), type);
    }
    return img.SaveFile(wxString::FromUTF8(path.c_str()), type);
}

bool saveScene(const Scene &s, const std::string &path)
{
    ensureToolkit();
    wxImage img(s.width, s.height);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            if (x >= s.ox0 && x < s.ox1 && y >= s.oy0 && y < s.oy1)
                img.SetRGB(x, y, 255, 128, 0);
            else if (x >= s.bx0 && x < s.bx1 && y >= s.by0 && y < s.by1)
                img.SetRGB(x, y, 0, 64, 192);
            else
                img.SetRGB(x, y, 255, 255, 255);
        }
    return saveImage(img, path);
}

bool savePhoto(const std::string &path, int width, int height, unsigned seed)
{
    ensureToolkit();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 6.0);
    struct Blob {
        double x, y, r, cr, cg, cb;
    };
    std::vector<Blob> blobs;
    for (int i = 0; i < 6; ++i)
        blobs.push_back({unit(rng) * width, unit(rng) * height, (0.1 + 0.2 * unit(rng)) * width,
                         unit(rng) * 255, unit(rng) * 255, unit(rng) * 255});
    wxImage img(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double c[3] = {60 + 150.0 * x / width, 90 + 100.0 * y / height, 200 - 120.0 * x / width};
            for (const Blob &b : blobs) {
                const double d2 = ((x - b.x) * (x - b.x) + (y - b.y) * (y - b.y)) / (b.r * b.r);
                const double w = std::exp(-d2 * 2);
                c[0] += (b.cr - c[0]) * w;
                c[1] += (b.cg - c[1]) * w;
                c[2] += (b.cb - c[2]) * w;
            }
            unsigned char v[3];
            for (int k = 0; k < 3; ++k)
                v[k] = (unsigned char)std::max(0.0, std::min(255.0, c[k] + noise(rng)));
            img.SetRGB(x, y, v[0], v[1], v[2]);
        }
    return saveImage(img, path);
}

bool saveBar(const std::string &path)
{
    ensureToolkit();
    wxImage img(80, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 80; ++x) {
            const bool ink = x >= 10 && x < 70 && y >= 18 && y < 23;
            img.SetRGB(x, y, ink ? 0 : 255, ink ? 0 : 255, ink ? 0 : 255);
        }
    return saveImage(img, path);
}

bool Picture::load(const std::string &png)
{
    cairo_surface_t *s = cairo_image_surface_create_from_png(png.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    width = cairo_image_surface_get_width(s);
    height = cairo_image_surface_get_height(s);
    cairo_surface_t *flat = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t *cr = cairo_create(flat);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(flat);
    const unsigned char *data = cairo_image_surface_get_data(flat);
    const int stride = cairo_image_surface_get_stride(flat);
    rgb.resize(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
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

}  // namespace clitest

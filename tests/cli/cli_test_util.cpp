// SPDX-License-Identifier: GPL-3.0-or-later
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

// Runs the command-line tool through a shell and paints the pictures the tests feed to it.
// runTool() sends standard error to a file in a scratch folder and reads it back before that
// folder goes out of scope, so both output streams reach the caller apart. The save functions fill
// a wxImage pixel by pixel and pass it to saveImage(), which chooses the format by the path's
// extension. They call ensureToolkit() first, because the toolkit and its image handlers must be
// up before a picture is saved.
ToolRun runTool(const std::vector<std::string> &args)
{
    ScratchDir logs;
    std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY " + shellQuote(QM_CLI_BINARY);
    for (const std::string &a : args)
        cmd += " " + shellQuote(a);
    cmd += " 2>" + shellQuote(logs.file("stderr")) + " </dev/null";
    ToolRun r;
    r.status = runCommand(cmd, &r.out);
    readFile(logs.file("stderr"), r.err);
    return r;
}

// Starts wxWidgets on the first call and does nothing on later ones. The initializer is
// deliberately kept for the life of the process, since destroying it would shut the toolkit down
// under later images.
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
    // The match is case-sensitive, and an extension not listed below, or a path without a dot, is
    // written as PNG.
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
    // The option is stored on the caller's image, which is why the parameter is not const.
    if (type == wxBITMAP_TYPE_JPEG)
        img.SetOption(wxIMAGE_OPTION_QUALITY, 95);
    if (type == wxBITMAP_TYPE_GIF) {
        // GIF needs a palette.
        wxImage indexed;
        wxPalette *palette = nullptr;
        // Quantize allocates the palette and leaves it to the caller. SetPalette keeps its own
        // reference to the shared data, so the pointer can be deleted before the file is saved.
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
            // Ranges are half-open, so the default orange block covers columns 8 to 39 and is 32
            // pixels wide. Orange is tested first and wins where the blocks overlap.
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
    // The braces fix the order of the random draws from left to right, so a seed keeps giving the
    // same blobs. Radii run from 0.1 to 0.3 of the width.
    for (int i = 0; i < 6; ++i)
        blobs.push_back({unit(rng) * width, unit(rng) * height, (0.1 + 0.2 * unit(rng)) * width,
                         unit(rng) * 255, unit(rng) * 255, unit(rng) * 255});
    wxImage img(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The background before blobs and noise: red rises from 60 towards 210 and blue falls
            // from 200 towards 80 across the width, while green rises from 90 towards 190 down the
            // height.
            double c[3] = {60 + 150.0 * x / width, 90 + 100.0 * y / height, 200 - 120.0 * x / width};
            for (const Blob &b : blobs) {
                // Squared distance measured in blob radii. The weight below is 1 at the centre,
                // about 0.14 at one radius and fades smoothly beyond, so blobs have no hard edge;
                // later ones blend over earlier ones.
                const double d2 = ((x - b.x) * (x - b.x) + (y - b.y) * (y - b.y)) / (b.r * b.r);
                const double w = std::exp(-d2 * 2);
                c[0] += (b.cr - c[0]) * w;
                c[1] += (b.cg - c[1]) * w;
                c[2] += (b.cb - c[2]) * w;
            }
            unsigned char v[3];
            // Noise can push a channel outside 0 to 255, so it is clamped before the cast, which
            // would otherwise be undefined.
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
            // Rows 18 to 22 are ink, so the bar is 60 by 5 pixels and its centre line lies at y =
            // 20.5.
            const bool ink = x >= 10 && x < 70 && y >= 18 && y < 23;
            img.SetRGB(x, y, ink ? 0 : 255, ink ? 0 : 255, ink ? 0 : 255);
        }
    return saveImage(img, path);
}

bool saveFramedDrawing(const std::string &path)
{
    ensureToolkit();
    const int w = 320, h = 240;
    wxImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Distances are taken from the pixel's centre, not its corner.
            const double px = x + 0.5, py = y + 0.5;
            // Distance to the frame's outline, the ellipse (roughly) and the
            // diagonal from (30, 200) to (290, 40).
            const double frame = std::min(std::min(std::fabs(px - 10), std::fabs(px - 310)),
                                          std::min(std::fabs(py - 10), std::fabs(py - 230)));
            // The frame distance is to four endless lines. Without this test the strokes would run
            // on to the picture's edge: the pixel centred at (10.5, 2.5) is just 0.5 from x = 10.
            const bool inFrame = px > 8 && px < 312 && py > 8 && py < 232;
            const double ex = (px - 160) / 90, ey = (py - 120) / 60;
            // Scaled to a unit circle, then multiplied by 70, a value between the half-axes 60 and
            // 90. The stroke therefore comes out somewhat thicker at the left and right than at
            // the top and bottom.
            const double ellipse = std::fabs(std::sqrt(ex * ex + ey * ey) - 1) * 70;
            const double dx = 260, dy = -160, len = std::hypot(dx, dy);
            // Projects the pixel onto the diagonal, 0 at the start and 1 at the end. Clamping
            // makes pixels past an end measure to the end point, so the line stops there.
            const double t = std::max(0.0, std::min(1.0, ((px - 30) * dx + (py - 200) * dy) / (len * len)));
            const double diagonal = std::hypot(px - 30 - t * dx, py - 200 - t * dy);
            const bool ink = (inFrame && frame < 1.5) || ellipse < 1.5 || diagonal < 1.5;
            img.SetRGB(x, y, ink ? 0 : 255, ink ? 0 : 255, ink ? 0 : 255);
        }
    return saveImage(img, path);
}

bool saveFlat(const std::string &path, int width, int height, const std::string &colour)
{
    ensureToolkit();
    // Any other name, "none" included, gives black.
    const unsigned char v = colour == "white" ? 255 : colour == "grey50" ? 128 : 0;
    wxImage img(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.SetRGB(x, y, v, v, v);
    if (colour == "none") {
        // Creates the alpha channel, which must exist before single pixels can be given an alpha
        // value.
        img.SetAlpha();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                img.SetAlpha(x, y, 0);
    }
    return saveImage(img, path);
}

}  // namespace clitest

// SPDX-License-Identifier: GPL-3.0-or-later
// Loads image files through our loader and through the toolkit's own
// readers, and says for each how the two compare, one line a file:
//
//   CLASS <tab> FORMAT <tab> OUR-MS <tab> TOOLKIT-MS <tab> PATH <tab> DETAIL
//
// CLASS is "same" (both read it, the same pixels), "differ" (both read it,
// DETAIL says how they differ), "refused" (the toolkit reads it, we refuse
// it: DETAIL is our reason), "toolkit-refuses" (we read it, the toolkit
// does not), "both-refuse" (DETAIL is our reason) or "unknown" (no reader
// takes the bytes for an image). Pixels compare after the toolkit's mask
// colour becomes alpha, as our loader makes it.
//
// Paths come as arguments, or one a line on the standard input after "-".
// scripts/real-files.sh walks folders with it.
#include "imageio/ImageCheck.h"
#include "imageio/ImageLoad.h"

#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// How two decoded images differ, or "" when they do not.
std::string difference(const wxImage &ours, const wxImage &theirs)
{
    if (ours.GetWidth() != theirs.GetWidth() || ours.GetHeight() != theirs.GetHeight())
        return "sizes " + std::to_string(ours.GetWidth()) + "x" + std::to_string(ours.GetHeight()) +
               " and " + std::to_string(theirs.GetWidth()) + "x" +
               std::to_string(theirs.GetHeight());
    const size_t pixels = size_t(ours.GetWidth()) * size_t(ours.GetHeight());
    const unsigned char *a = ours.GetData(), *b = theirs.GetData();
    const unsigned char *aa = ours.HasAlpha() ? ours.GetAlpha() : nullptr;
    const unsigned char *ba = theirs.HasAlpha() ? theirs.GetAlpha() : nullptr;
    size_t colourDiffers = 0, colourVisible = 0, alphaDiffers = 0;
    int colourMost = 0, alphaMost = 0;
    for (size_t i = 0; i < pixels; ++i) {
        int most = 0;
        for (int c = 0; c < 3; ++c)
            most = std::max(most, std::abs(int(a[3 * i + c]) - int(b[3 * i + c])));
        const int alphaOurs = aa != nullptr ? aa[i] : 255, alphaTheirs = ba != nullptr ? ba[i] : 255;
        if (most != 0) {
            ++colourDiffers;
            colourMost = std::max(colourMost, most);
            if (alphaOurs != 0 || alphaTheirs != 0)
                ++colourVisible;
        }
        if (alphaOurs != alphaTheirs) {
            ++alphaDiffers;
            alphaMost = std::max(alphaMost, std::abs(alphaOurs - alphaTheirs));
        }
    }
    std::string out;
    if (colourDiffers != 0)
        out += std::to_string(colourDiffers) + " of " + std::to_string(pixels) +
               " pixels differ in colour, by up to " + std::to_string(colourMost) + " (" +
               std::to_string(colourVisible) + " of them not clear)";
    if (alphaDiffers != 0)
        out += std::string(out.empty() ? "" : "; ") + std::to_string(alphaDiffers) + " of " +
               std::to_string(pixels) + " pixels differ in alpha, by up to " +
               std::to_string(alphaMost);
    if (out.empty() && (aa == nullptr) != (ba == nullptr))
        out = std::string("an alpha channel without a translucent pixel in ") +
              (aa != nullptr ? "ours" : "the toolkit's");
    return out;
}

// The format the toolkit's handlers recognise in the file, or null.
const char *formatOf(const std::string &path)
{
    wxLogNull quiet;
    for (wxBitmapType type : {wxBITMAP_TYPE_PNG, wxBITMAP_TYPE_JPEG, wxBITMAP_TYPE_BMP,
                              wxBITMAP_TYPE_GIF, wxBITMAP_TYPE_XPM}) {
        wxImageHandler *handler = wxImage::FindHandler(type);
        if (handler != nullptr && wxImage::CanRead(path) && handler->CanRead(path))
            return imageFormatName(type);
    }
    return nullptr;
}

void compare(const std::string &path)
{
    const char *format = formatOf(path);
    const auto ourStart = std::chrono::steady_clock::now();
    wxImage ours;
    std::string why;
    const bool weRead = loadImageFile(path, ours, why);
    const double ourTime = millisecondsSince(ourStart);

    const auto theirStart = std::chrono::steady_clock::now();
    wxImage theirs;
    bool theyRead = false;
    if (format != nullptr) {
        wxLogNull quiet;
        theyRead = theirs.LoadFile(path) && theirs.IsOk();
        if (theyRead && theirs.HasMask() && !theirs.HasAlpha())
            theirs.InitAlpha();
    }
    const double theirTime = millisecondsSince(theirStart);

    std::string kind, detail;
    if (format == nullptr && !weRead) {
        kind = "unknown", detail = why;
    } else if (weRead && theyRead) {
        detail = difference(ours, theirs);
        kind = detail.empty() ? "same" : "differ";
    } else if (theyRead) {
        kind = "refused", detail = why;
    } else if (weRead) {
        kind = "toolkit-refuses";
    } else {
        kind = "both-refuse", detail = why;
    }
    printf("%s\t%s\t%.1f\t%.1f\t%s\t%s\n", kind.c_str(), format != nullptr ? format : "-", ourTime,
           theirTime, path.c_str(), detail.c_str());
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE... | -  (paths one a line on the standard input)\n",
                argv[0]);
        return 2;
    }
    if (!wxInitialize()) {
        fprintf(stderr, "cannot start the toolkit\n");
        return 1;
    }
    registerImageHandlers();
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-") == 0) {
            std::string line;
            while (std::getline(std::cin, line))
                if (!line.empty())
                    compare(line);
        } else {
            compare(argv[i]);
        }
    }
    wxUninitialize();
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Checks of an image file's bytes before any decoder sees them: that the
// file is whole and well-formed, and what size it declares. Both read only
// the bytes they are given, never past them, and allocate nothing that the
// file's own numbers decide.
//
// Reasons are one line without the path, in the words users see:
// "the GIF data is cut short", "the BMP data is damaged (unknown header)".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <wx/gdicmn.h>

// The name of a format in messages: "PNG", "JPEG", "BMP", "GIF", "XPM",
// else "image".
const char *imageFormatName(wxBitmapType type);

// Checks that bytes hold a whole, well-formed file of the handler's type:
// PNG chunks with consistent lengths and checksums up to IEND; GIF of a
// known version whose every frame fits its screen, blocks up to the
// trailer; BMP of a known header, depth and compression whose pixel data
// is as long as the header implies; XPM whose every colour line is
// well-formed and every row holds the declared width of known keys; a JPEG
// scan that reaches its end marker. Returns false with the reason in why;
// other types pass.
bool imageDataIsWhole(wxBitmapType type, const unsigned char *bytes, size_t size,
                      std::string &why);

// The width and height the file's header declares (for GIF its screen,
// which every frame must fit). False with why when the header is cut short
// or holds no usable size. Reads only the header, bounded by the bytes.
bool imageDeclaredSize(wxBitmapType type, const unsigned char *bytes, size_t size,
                       uint64_t &width, uint64_t &height, std::string &why);

// Where and how a BMP file keeps its pixels, as its headers say.
struct BmpLayout {
    uint32_t offset = 0;      // of the pixel data
    uint32_t headerSize = 0;  // of the information header: 12 (OS/2) to 124
    uint64_t width = 0, height = 0;
    bool topDown = false;      // rows from the top (a negative height in the file)
    uint32_t bpp = 0;          // 1, 4, 8, 16, 24 or 32
    uint32_t compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 and 6 bit fields
    uint32_t imageSize = 0;    // of compressed pixel data
    // Bit fields of 16- and 32-bit pixels: the file's, or the defaults of
    // uncompressed pixels (5-5-5, 8-8-8). alphaMask 0: no alpha field.
    uint32_t redMask = 0, greenMask = 0, blueMask = 0, alphaMask = 0;
    // The colour table of 1- to 8-bit pixels: entries of 3 bytes (OS/2)
    // or 4, as many as fit between the headers and the pixel data.
    uint32_t paletteOffset = 0, paletteEntrySize = 4, paletteEntries = 0;
};
bool bmpLayout(const unsigned char *bytes, size_t size, BmpLayout &layout, std::string &why);

// The C strings of an XPM image in order, comments skipped: the size line
// and as many strings as it says the colours and rows take (fewer when the
// file ends first; what follows them is not read), each well-formed colour
// line written as the toolkit's reader of strings takes it: the key, "c"
// and the one colour kept of its contexts. False with why when one of them
// holds a backslash or a control character other than the tab.
bool xpmStringsOf(const unsigned char *bytes, size_t size, std::vector<std::string> &strings,
                  std::string &why);

// "the image is too large (W × H pixels; the limit is N)" when width ×
// height exceeds maxPixels; else true.
bool imageWithinBudget(uint64_t width, uint64_t height, uint64_t maxPixels, std::string &why);

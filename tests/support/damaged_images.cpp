// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/damaged_images.h"

#include <cstdint>
#include <cstdio>
#include <sstream>

namespace qmtest {

namespace {

uint32_t be32(const std::string &b, size_t at)
{
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint8_t(b[at + 3]);
}

// The last byte of a format's data that a decoder can do without.
size_t endCut(const std::string &format, const std::string &good)
{
    if (format == "png")
        return good.size() - 12;  // no IEND chunk
    if (format == "jpg")
        return good.size() - 2;   // no end-of-image marker
    if (format == "xpm")
        return good.rfind('"');   // the last row without its closing quote
    return good.size() - 1;       // GIF: no trailer; BMP: one pixel byte short
}

}  // namespace

std::vector<DamagedImage> damagedCopies(const std::string &format, const std::string &good)
{
    std::vector<DamagedImage> copies;
    const size_t n = good.size();
    copies.push_back({format + "-cut-at-quarter", good.substr(0, n / 4), "cut short"});
    copies.push_back({format + "-cut-at-half", good.substr(0, n / 2), "cut short"});
    copies.push_back({format + "-cut-at-three-quarters", good.substr(0, n * 3 / 4), "cut short"});
    copies.push_back({format + "-cut-at-end", good.substr(0, endCut(format, good)), "cut short"});

    if (format == "png") {
        // One flipped bit in the middle of the first image data chunk.
        std::string bytes = good;
        const size_t idat = bytes.find("IDAT");
        if (idat != std::string::npos) {
            bytes[idat + 4 + be32(bytes, idat - 4) / 2] ^= 0x10;
            copies.push_back({"png-flipped-bit", bytes, "damaged"});
        }
    } else if (format == "gif") {
        // The trailer replaced by a byte that starts no block.
        std::string bytes = good;
        bytes[n - 1] = char(0x99);
        copies.push_back({"gif-bad-trailer", bytes, "damaged"});
    } else if (format == "bmp") {
        // A header that claims twice the rows the file holds.
        std::string bytes = good;
        uint32_t height = uint8_t(bytes[22]) | uint32_t(uint8_t(bytes[23])) << 8;
        height *= 2;
        bytes[22] = char(height & 0xFF);
        bytes[23] = char(height >> 8);
        copies.push_back({"bmp-taller-header", bytes, "cut short"});
    } else if (format == "xpm") {
        // A size line that declares five more rows than there are.
        std::string bytes = good;
        const size_t open = bytes.find('"');
        const size_t close = bytes.find('"', open + 1);
        std::istringstream in(bytes.substr(open + 1, close - open - 1));
        long width = 0, height = 0, colours = 0, cpp = 0;
        in >> width >> height >> colours >> cpp;
        char line[64];
        snprintf(line, sizeof line, "%ld %ld %ld %ld", width, height + 5, colours, cpp);
        bytes.replace(open + 1, close - open - 1, line);
        copies.push_back({"xpm-more-rows-declared", bytes, "cut short"});
    }
    return copies;
}

}  // namespace qmtest

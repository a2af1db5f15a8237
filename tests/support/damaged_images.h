// SPDX-License-Identifier: GPL-3.0-or-later
// Damaged copies of a good image file, for the tests of both front ends:
// the file cut at several points, and files whose structure lies about
// their contents. Pure bytes; the good file is made by the test.
#pragma once

#include <string>
#include <vector>

namespace qmtest {

struct DamagedImage {
    std::string name;    // e.g. "gif-cut-at-half"; usable as a file name stem
    std::string bytes;
    const char *reason;  // what the refusal must say: "cut short" or "damaged"
};

// The damaged copies of good, a whole file in format "png", "gif", "bmp",
// "xpm" or "jpg". Every copy must be refused.
std::vector<DamagedImage> damagedCopies(const std::string &format, const std::string &good);

}  // namespace qmtest

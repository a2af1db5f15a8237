// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the tests that work with files and external programs:
// a scratch folder, whole-file reads and writes, shell commands, and PNG
// pixels read back through cairo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qmtest {

// A folder under the temporary directory, removed with its contents (write
// access a test took away is restored first).
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }
    // Names in the folder, or in its subfolder sub, sorted.
    std::vector<std::string> entries(const std::string &sub = "") const;

private:
    std::string m_path;
};

bool readFile(const std::string &path, std::string &out);
bool writeFile(const std::string &path, const std::string &bytes);
bool fileExists(const std::string &path);

// Runs a shell command; returns its exit status (-1 when it did not exit
// normally) and, when asked, its standard output.
int runCommand(const std::string &command, std::string *output = nullptr);
std::string shellQuote(const std::string &s);

// A picture read from a PNG, composited over a grey background (white
// unless asked otherwise).
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3
    bool load(const std::string &pngPath, int backgroundGrey = 255);
    const uint8_t *at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

}  // namespace qmtest

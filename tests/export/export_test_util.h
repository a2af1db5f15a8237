// Shared helpers of the writer tests: hand-made results, a scratch folder,
// running the external readers, and reading rendered pixels back.
#pragma once

#include "engine/TraceData.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qmtest {

TraceCurve moveTo(float x, float y);
TraceCurve corner(float x1, float y1, float x2, float y2);
TraceCurve lineTo(float x, float y);  // a corner whose p1 equals p2
TraceCurve cubic(float x1, float y1, float x2, float y2, float x3, float y3);
TracePath makePath(std::vector<TraceCurve> curves, bool open = false);
// An axis-aligned rectangle of corner segments; reversed for a hole.
TracePath rectPath(float x0, float y0, float x1, float y1, bool reversed = false);
TraceResult layer(int r, int g, int b, std::vector<TracePath> paths, bool contour = false);

// A folder under the temporary directory, removed with its contents.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }
    std::vector<std::string> entries() const;  // names, sorted

private:
    std::string m_path;
};

bool readFile(const std::string &path, std::string &out);
bool writeFile(const std::string &path, const std::string &bytes);
bool fileExists(const std::string &path);

// Runs a shell command; returns its exit status and standard output.
int runCommand(const std::string &command, std::string *output = nullptr);
std::string shellQuote(const std::string &s);

// An RGBA picture read from a PNG, composited over white.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3
    bool load(const std::string &pngPath);
    const uint8_t *at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

}  // namespace qmtest

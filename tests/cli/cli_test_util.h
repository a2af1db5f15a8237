// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the command-line tests: running the tool, a scratch folder and
// generated images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace clitest {

struct ToolRun {
    int status = -1;  // exit status, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

// Runs quillmark-trace with the arguments (each quoted), without a display,
// standard error redirected to a file (so it is not a terminal).
ToolRun runTool(const std::vector<std::string> &args);

using qmtest::fileExists;
using qmtest::Picture;
using qmtest::readFile;
using qmtest::runCommand;
using qmtest::ScratchDir;
using qmtest::shellQuote;
using qmtest::writeFile;

// An RGB test picture: white, an orange block on the left, a blue block on
// the right. Saved through the toolkit in the format of the extension
// (png, jpg, bmp, gif, xpm).
struct Scene {
    int width = 96, height = 64;
    // Orange block and blue block, as [x0, x1) x [y0, y1).
    int ox0 = 8, ox1 = 40, oy0 = 12, oy1 = 52;
    int bx0 = 56, bx1 = 88, by0 = 12, by1 = 52;
};
bool saveScene(const Scene &scene, const std::string &path);
// A photograph stand-in: smooth colour gradients, a few soft blobs and
// seeded noise, saved as JPEG.
bool savePhoto(const std::string &path, int width, int height, unsigned seed);
// A black bar on white, for Line Mode.
bool saveBar(const std::string &path);
// A line drawing on white, 320 x 240, strokes 3 pixels wide: a frame 10
// pixels in from the edges, an ellipse in the middle and a diagonal across
// it. Its centre lines join curves to long straight edges.
bool saveFramedDrawing(const std::string &path);
// One colour all over, saved as PNG: "grey50", "white", or "none"
// (transparent black).
bool saveFlat(const std::string &path, int width, int height, const std::string &colour);

}  // namespace clitest

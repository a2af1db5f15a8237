// SPDX-License-Identifier: GPL-3.0-or-later
// Loading an image file for tracing, shared by the window and the
// command-line tool: reads the whole file, picks the toolkit's handler from
// the bytes, refuses a file that is not whole (the decoders fill in what is
// missing and report success), decodes it while collecting the toolkit's own
// error reports, and says why in one line when anything fails.
//
// Every function here may run on any thread once the handlers are
// registered: the window loads on a worker thread. Nothing here touches a
// window or a bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/image.h>
#include <wx/string.h>

#include "imageio/ImageCheck.h"
#include "records/TraceData.h"
#include "records/TraceSettings.h"

// Registers the image handlers the program reads (PNG, JPEG, GIF, XPM; BMP
// is built in). Call once, on the main thread, after the toolkit starts.
void registerImageHandlers();

// The open dialog's wildcard: "All images" first, then one entry per format
// that registerImageHandlers makes readable.
wxString imageOpenWildcard();

// The pixel budget of an image: an image that declares more pixels is
// refused before any decoder allocates for it.
constexpr uint64_t kDefaultMaxPixels = settings::kDefaultMaxPixels;

// Decodes the bytes of a whole image file into image. A transparent colour
// (GIF, XPM) becomes the image's alpha channel. On failure returns false,
// leaves image invalid and says why in one line ("the GIF data is cut
// short", "the image is too large (W × H pixels; the limit is N)").
bool loadImageBytes(const unsigned char *bytes, size_t size, wxImage &image, std::string &why,
                    uint64_t maxPixels = kDefaultMaxPixels);

// Reads path and decodes it as loadImageBytes does; the reason never holds
// the path ("the file is empty").
bool loadImageFile(const std::string &path, wxImage &image, std::string &why,
                   uint64_t maxPixels = kDefaultMaxPixels);

// loadImageFile, then the RGBA record the tracer reads (delete[] its
// pImage). On failure returns false with why, image left empty.
bool loadTraceImage(const std::string &path, TraceImage &image, std::string &why,
                    uint64_t maxPixels = kDefaultMaxPixels);

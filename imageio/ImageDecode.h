// SPDX-License-Identifier: GPL-3.0-or-later
// Decoders of GIF and BMP files that are safe on hostile bytes, both reading
// through the one bounded ByteReader: GIF through giflib, which is fuzzed
// where it is made, and BMP by our own reader over the layout the checks
// read, fuzzed with the loader. The toolkit's own
// decoders of these two formats write past their buffers on crafted files;
// OpenCV's BMP reader refuses run-length files whose runs pad their rows,
// misreads OS/2 colour tables and refuses 5-6-5 pixels.
//
// Call them, and the PNG and JPEG decoders below, only on bytes that
// imageDataIsWhole accepted and whose declared size is within the pixel
// budget (the JPEG decoder allocates what the frame header declares). Each
// may run on any thread.
#pragma once

#include <cstddef>
#include <string>

#include <wx/image.h>

#include "records/TraceData.h"

// The first frame of a GIF at its own size, colours from its local table
// or the global one. The transparent colour of the frame's graphic control
// becomes alpha 0 (with the RGB the toolkit's decoder gave it, magenta),
// as the toolkit's mask colour did. On failure false, with why.
bool decodeGifFirstFrame(const unsigned char *bytes, size_t size, wxImage &image,
                         std::string &why);

// A BMP file of any depth and compression imageDataIsWhole accepts: 1-,
// 4- and 8-bit indexed (also RLE4 and RLE8), 16- and 32-bit with bit
// fields, 24-bit; rows bottom up or top down; OS/2 headers. Alpha from a
// bit field with an alpha mask, and from the fourth byte of uncompressed
// 32-bit pixels when any of those bytes is not zero; an image without
// translucent pixels gets no alpha channel. On failure false, with why.
bool decodeBmp(const unsigned char *bytes, size_t size, wxImage &image, std::string &why);

// A well-formed PNG decoded in one pass, with the pixels the toolkit's
// decoder gives (16-bit samples keep their high byte, tRNS becomes alpha,
// an alpha channel without a translucent pixel is dropped). False, with
// image left empty and why empty, when the file is not one it takes
// (interlaced, an unknown critical chunk, data that does not fill the
// rows, a palette index past the palette): the toolkit then decodes or
// refuses it. False with why when the image data inflates far past what
// the rows need: the file is refused, and the toolkit must not see it.
bool decodePngDirect(const unsigned char *bytes, size_t size, wxImage &image, std::string &why);

// decodePngDirect into the tracer's RGBA record (alpha 255 where the file
// has none; delete[] its pImage), skipping the toolkit's layout. False,
// with image empty, where decodePngDirect declines or refuses (why as
// there), and on images larger than the record takes.
bool decodePngRgba(const unsigned char *bytes, size_t size, TraceImage &image, std::string &why);

// A JPEG decoded by libjpeg-turbo into the toolkit's layout, with the
// pixels the toolkit's own handler gives: the same library and settings,
// and CMYK turned into RGB as the handler turns it. False with why ("the
// JPEG data cannot be decoded", the handler's words) when the library
// stops on an error; false with why empty when the image is larger than
// one buffer takes or its buffer cannot be had: the toolkit then decodes
// or refuses it.
bool decodeJpegDirect(const unsigned char *bytes, size_t size, wxImage &image, std::string &why);

// decodeJpegDirect into the tracer's RGBA record (alpha 255; delete[] its
// pImage), the library writing the record's rows itself. False as there,
// with image empty; why empty also when the image is larger than the
// record takes.
bool decodeJpegRgba(const unsigned char *bytes, size_t size, TraceImage &image, std::string &why);

// SPDX-License-Identifier: GPL-3.0-or-later
// Fits an indexed map clustered from a smoothed copy of an image back to
// the image's own pixels.
//
// The smoothing that makes clean regions also blends away small details:
// a dark pore, a bright glint, a thin stroke of another shade takes the
// colour of the area around it. Here a pixel whose own colour lies nearer
// another palette entry than its label's, by more than a margin, takes that
// entry, so the details that stand out plainly are kept while the slight
// variations the smoothing removed stay removed. Each entry then moves to
// the mean of the image's pixels it labels: the colour that represents
// them best, where the clustering saw their smoothed colours.
#pragma once

#include "records/TraceData.h"
#include "quantize/imagemap.h"

// map: the clustering of image (its width and height, labels below
// colorCount). image: RGBA, 4 bytes a pixel, rows packed; its R, G and B
// are compared and averaged. margin: how much nearer, in RGB distance
// (0..441), another entry must be than the label's for a pixel to move.
// Pixels of alpha at most alphaMin are neither moved nor counted; an entry
// that labels none of the others keeps its colour. Afterwards entries no
// pixel takes, and repeated colours, are dropped and the palette is in
// ascending r + g + b, as the quantizer leaves it. Bands of rows run on
// every core; the result is the same at every thread count. False when
// cancelled (the map is then part-way).
bool fitPaletteToImage(IndexedMap_def *map, const TraceImage &image, double margin,
                       unsigned char alphaMin, const CancelFlag *cancel);

// K-means quantizer: clusters the colours of an RGB map into K palette
// entries with OpenCV's kmeans and returns an indexed map whose palette
// holds the cluster centres in ascending r + g + b.
#pragma once

#include "records/TraceData.h"
#include "quantize/imagemap.h"

// rgbMap is read only; each channel enters as its low 8 bits. K is
// colorCount, reduced to the pixel count when the map has fewer pixels.
// The palette always has K entries (equal centres stay separate entries).
// The random initial centres come from OpenCV's generator of the calling
// thread, seeded afresh on every call, so equal input gives equal output.
// Null when colorCount is outside 1..256, the map is empty, memory runs out
// or OpenCV fails, and when cancel is found set between two of the three
// clustering attempts (an attempt itself is never interrupted).
// The caller owns the result.
IndexedMap_def *rgbMapQuantize_kmeans(RgbMap_def *rgbMap, int colorCount, const CancelFlag *cancel);

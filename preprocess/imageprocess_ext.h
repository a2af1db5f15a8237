// SPDX-License-Identifier: GPL-3.0-or-later
// Edge-preserving smoothing and edge enhancement of 8-bit RGB matrices
// (channels in the order r, g, b), run before quantization so that the
// quantizer sees flat regions with crisp borders.
//
// None of the routines keeps state between calls. They fail only through
// the library's errors (cv::Exception: bilateralFilter's own checks, or
// removeEdgeAdvance3 given a src that is not 8-bit, 3-channel) or
// out-of-memory.
#pragma once

#include "records/TraceData.h"
#include "quantize/imagemap.h"

#include <opencv2/core.hpp>

#include <vector>

// Bilateral filter of src into dst (distinct images). Up to sigmaSpace 15
// the library's filter runs as asked; above, the filter runs at half
// resolution and its upsampled result, averaged with src, is filtered once
// more with half the sigmas. d = -1 lets the library derive the diameter.
// With a cancel flag the full-size filtering runs in bands of rows and
// stops between bands once the flag is set; dst is then incomplete.
// progress hears of the bands of both filterings, done of all of them.
void fastBilateralFilter(cv::Mat &src, cv::Mat &dst, int d, double sigmaColor, double sigmaSpace,
                         const CancelFlag *cancel = nullptr,
                         const StepProgress &progress = StepProgress());

// The library's bilateral filter (border reflect-101) over bands of rows of
// about 65 thousand pixels, testing the cancel flag between bands. A
// band is a view into the whole image, so the filter reads the rows around
// it as it would for the whole image: the result is the same as one call.
// The bands are shared out among up to hardware_concurrency threads (the
// calling one included), byte for byte the same whatever the count. Each
// thread tests the flag before every band. False when cancelled (dst
// incomplete); a library error in any band is rethrown on the caller.
// progress hears of every band done, done of all bands, from one thread
// at a time.
bool bilateralFilterInBands(const cv::Mat &src, cv::Mat &dst, int d, double sigmaColor,
                            double sigmaSpace, const CancelFlag *cancel,
                            const StepProgress &progress = StepProgress());

// Edge-preserving smoothing for large images: a bilateral filter along the
// rows and then one down the columns of that result, each with a line of
// 2 * round(1.5 * sigmaSpace) + 1 taps weighted like the library's filter
// (Gaussian in the distance, Gaussian in the L1 colour distance with
// sigmaColor / sqrt(2) in each pass; borders reflect-101). Near the look of
// the full filter at a small part of its cost: two lines of taps per pixel
// instead of a disc. src must be 8-bit,
// 3 channels; dst is a distinct image. Runs in bands of rows over up to
// hardware_concurrency threads, byte for byte the same whatever the count,
// and stops between bands once the flag is set: false then, dst incomplete.
// progress hears of the bands of both passes, done of all of them.
bool separableBilateralFilter(const cv::Mat &src, cv::Mat &dst, double sigmaColor, double sigmaSpace,
                              const CancelFlag *cancel = nullptr,
                              const StepProgress &progress = StepProgress());

// The ways the separable filter's rows can be computed: one pixel at a
// time, or several at once in SSE2, AVX2 or AVX-512 registers; the last
// also in AVX-512, its pass along the rows weighing each pair of pixels
// once for both. Each gives the same bytes; the filter above takes the last
// of smoothingKernels().
enum class SmoothingKernel { Plain, Sse2, Avx2, Avx512, Avx512Pairs };

// The kernels this build and processor can run, Plain first, the fastest
// last.
std::vector<SmoothingKernel> smoothingKernels();

// separableBilateralFilter with its rows computed by the given kernel,
// which must be one of smoothingKernels().
bool separableBilateralFilter(const cv::Mat &src, cv::Mat &dst, double sigmaColor, double sigmaSpace,
                              SmoothingKernel kernel, const CancelFlag *cancel = nullptr,
                              const StepProgress &progress = StepProgress());

// Edge enhancement of src (8-bit, 3 channels) into dst, a distinct image.
// strength < 0.001: dst becomes a copy of src. Otherwise only the interior
// (two pixels in from every border) of dst is written; the frame keeps dst's
// previous content. Up to 0.5 the interior is copied unchanged; above, every
// interior pixel moves by 2 * (strength - 0.5) towards the brighter or
// darker extreme of its step-2 neighbourhood, whichever colour is nearer,
// and is then snapped onto the neighbour nearest its sharpened value.
// dst is (re)allocated as a copy of src when its size or type differ.
void removeEdgeAdvance3(cv::Mat &src, cv::Mat &dst, float strength);

// Snaps every interior pixel of dst onto the colour of one of the eight
// neighbours in src at distance step, the one nearest the Laplacian-
// sharpened centre (see enhanceEdge). strength above 1 runs a step-2 pass
// of strength 1 first and continues with strength - 1 on its output.
// The headers share the caller's buffers; src and dst must be distinct
// 8-bit, 3-channel images of one size, else nothing is written.
void removeEdgeAdvance2(cv::Mat src, cv::Mat dst, float strength);

// samples: a 3 x 3 grid in row-major order, samples[4] the centre. Returns
// the outer sample nearest (L1) to the centre pushed away from its
// neighbourhood by 2 * x times the Laplacian; the earliest wins ties.
RGB enhanceEdge(const RGB samples[9], float x);

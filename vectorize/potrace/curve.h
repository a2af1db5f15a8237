// SPDX-License-Identifier: GPL-3.0-or-later
// curve: the outline tracer's records and their allocation.
//
// Reads nothing; fills nothing but what it allocates. The bitmap, the path
// record with its private part, and the internal curve are plain records;
// every array field says its size and who frees it. Allocation failures are
// reported by a null result or a status of 1, never by an exception.
//
// Everything lives in namespace qm: the test oracle links libpotrace, whose
// C symbols bear some of the same names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm {

// ---------------------------------------------------------------------------
// Bitmap

typedef uint32_t potrace_word;
enum { POTRACE_WORDBITS = 32 };

// Pixel (x, y) is bit 31 - x % 32 of map[y * dy + x / 32]: the most
// significant bit is the leftmost pixel. A set bit is ink.
struct potrace_bitmap {
    int32_t w = 0, h = 0;  // pixels
    int32_t dy = 0;        // words per row
    potrace_word *map = nullptr;  // map[h * dy], owned by whoever made the record
};

// A new bitmap of w x h pixels and dy = ceil(w / 32) words per row, its words
// zero-filled; null (errno ENOMEM) when it cannot be had. Free with bm_free.
potrace_bitmap *bm_new(int32_t w, int32_t h);
void bm_free(potrace_bitmap *bm);

// The pixel at (x, y); anything outside the bitmap reads as clear.
inline int bm_get(const potrace_bitmap *bm, int32_t x, int32_t y)
{
    if ((uint32_t)x >= (uint32_t)bm->w || (uint32_t)y >= (uint32_t)bm->h)
        return 0;
    const potrace_word word = bm->map[(ptrdiff_t)y * bm->dy + (x >> 5)];
    return (int)((word >> (31 - (x & 31))) & 1u);
}

// ---------------------------------------------------------------------------
// Points and curves

struct potrace_ipoint {
    int32_t x, y;  // a pixel corner
};

struct potrace_dpoint {
    double x, y;
};

enum { SEG_CURVE = 1, SEG_CORNER = 2 };

// The public curve of a path: n segments, closed (segment 0 starts at
// ctrl[n - 1][2]). It borrows the arrays of the path's published internal
// curve and owns nothing.
struct potrace_curve {
    int32_t n = 0;
    int32_t *tag = nullptr;              // tag[n]: SEG_CURVE or SEG_CORNER
    potrace_dpoint (*ctrl)[3] = nullptr;  // ctrl[n][3]
};

// The internal curve: the polygon's vertices and the segments built on them.
// All six arrays are owned by the record and freed by path_free.
struct privcurve {
    int32_t n = 0;
    int32_t *tag = nullptr;              // tag[n]
    potrace_dpoint (*ctrl)[3] = nullptr;  // ctrl[n][3]
    int32_t has_alpha = 0;               // set once the arrays below are valid
    potrace_dpoint *vertex = nullptr;    // vertex[n]
    double *alpha = nullptr;             // alpha[n]
    double *alpha0 = nullptr;            // alpha0[n], before clamping
    double *beta = nullptr;              // beta[n]
};

// Prefix sums of the points relative to the origin.
struct potrace_sums {
    double x, y, x2, xy, y2;
};

struct privpath {
    int32_t len = 0;
    potrace_ipoint *points = nullptr;  // points[len], owned
    int32_t *longest = nullptr;        // longest[len], owned
    int32_t x0 = 0, y0 = 0;            // origin: the first point
    potrace_sums *sums = nullptr;      // sums[len + 1], owned
    int32_t poly_len = 0;
    int32_t *poly = nullptr;           // poly[poly_len], owned
    privcurve curve;                   // smoothed curve, arrays owned
    privcurve opt_curve;               // optimised curve, arrays owned
    privcurve *final_curve = nullptr;  // the published one of the two; do not free separately
};

// One boundary path: an outline of ink ('+') or a hole ('-').
struct path {
    int32_t area = 0;  // pixels enclosed in the working bitmap when traced
    int32_t sign = 0;  // '+' or '-'
    potrace_curve curve;        // borrows priv->final_curve's arrays
    path *next = nullptr;       // flat list, in nesting order
    path *children = nullptr;   // first direct hole (or island inside a hole)
    path *sibling = nullptr;    // next path of the same parent
    privpath *priv = nullptr;   // owned
};

// ---------------------------------------------------------------------------
// Allocation. Every allocation of the tracer goes through these functions, so
// that a test can make the n-th one fail. potrace_malloc serves the tables a
// stage fills completely before reading them: zero-filling those would cost
// as much as the stage's own pass.

void *potrace_calloc(size_t count, size_t size);
void *potrace_malloc(size_t count, size_t size);
void *potrace_realloc(void *block, size_t size);
void potrace_free(void *block);

// Test seam: the next `count` allocations of this thread succeed and the one
// after fails (errno ENOMEM); a negative count switches failures off.
void potrace_fail_allocation_after(long count);

// A zero-filled path with its zero-filled private record; null when memory
// runs out.
path *path_new();
// Frees a path, its private record and every array they own; accepts null.
void path_free(path *p);
// Frees the tables a fitted path no longer needs: all but its points and
// the tag and ctrl arrays its public curve borrows. A path not fitted
// (final_curve null) loses its curves' tables with the rest.
void path_free_fit_tables(path *p);
// Frees a whole list through `next`.
void pathlist_free(path *plist);

// Clears the curve, sets n and allocates its six arrays zero-filled.
// Returns 0, or 1 (nothing allocated) when memory runs out.
int privcurve_init(privcurve *curve, int32_t n);
// Makes the public curve refer to the internal curve's n, tag and ctrl.
void privcurve_to_curve(privcurve *pc, potrace_curve *c);

}  // namespace qm

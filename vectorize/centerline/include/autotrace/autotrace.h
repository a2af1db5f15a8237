// SPDX-License-Identifier: GPL-3.0-or-later
/* Centre-line tracing library with the AutoTrace calls and records that the
 * line pipeline's bridge uses. Written for Quillmark Pro; a build that finds
 * a real AutoTrace through pkg-config uses that instead.
 *
 * What at_splines_new_full does (centre-line mode):
 *  1. Reduces the bitmap to two colours: a pixel whose luminance
 *     (0.299 R + 0.587 G + 0.114 B) is below 128 is a stroke pixel, every
 *     other pixel is background. Strokes take one colour, the mean of the
 *     stroke pixels; the background becomes white.
 *  2. Thins every stroke in place to a one-pixel, 8-connected skeleton
 *     (Zhang-Suen thinning followed by removal of the staircase pixels that
 *     do not hold the skeleton together). On return the bitmap holds the
 *     skeleton in the stroke colour and white (255, 255, 255) elsewhere.
 *     Single-plane bitmaps are handled the same way with grey values.
 *  3. Follows the skeleton into lines between end points and junctions
 *     (open lists, `open` set) and into loops without either (closed lists).
 *     A junction is a group of touching skeleton pixels with three or more
 *     neighbours; every line that meets it ends at the group's centre, so
 *     the lines of a crossing meet in one point. Isolated pixels give no
 *     line. Points are pixel centres. With preserve_width the lines are
 *     then joined into strokes (vectorize/centerline/stroke_graph.h): spurs
 *     shorter than the stroke they leave are dropped, a stroke runs on
 *     through a junction along its straightest continuation, and a stroke
 *     that comes back to its start is closed.
 *  4. Fits each line with straight segments and cubic Beziers:
 *     - corners: the angle at a point between the points corner_surround
 *       before and after it; a point is a corner when that angle is below
 *       corner_threshold degrees and strictly smaller than the angle at
 *       every other point within corner_surround, or when it is below
 *       corner_always_threshold. remove_adjacent_corners drops the blunter
 *       of two neighbouring corners. A straight run (180 degrees) never
 *       holds a corner;
 *     - filter_iterations passes of a (1, 2, 1) / 4 average over the points
 *       between two corners (the ends stay put);
 *     - a piece whose points all lie within line_threshold pixels of its
 *       chord becomes a straight segment; otherwise a cubic is fitted by
 *       least squares with end tangents over tangent_surround points and
 *       split at its worst point until every point lies within
 *       error_threshold pixels. A fitted cubic whose linearity (largest
 *       distance from the chord divided by the chord's length) is below
 *       line_reversion_threshold becomes a straight segment;
 *     - two straight segments meeting at a corner merge when all their
 *       points lie within line_threshold of the joint chord.
 *  5. Coordinates: x to the right, y up, origin at the bottom-left corner
 *     of the bitmap, so a pixel centre in row r (top row 0) of a bitmap of
 *     height h has y = h - r - 0.5. z is 0, or with preserve_width the
 *     width of the stroke the line follows, in pixels, the same at every
 *     point of a list: the median along the line of its pixels' distance
 *     to the background before thinning plus that of their deepest
 *     neighbour off the line (a stroke n pixels wide measures n), at
 *     least 1.
 *
 * Unused options: background_color (white is the background in centre-line
 * mode), color_count (the image is always reduced to two colours),
 * despeckle_level, despeckle_tightness, width_weight_factor.
 * With centerline off the library reports a warning and traces centre
 * lines all the same.
 *
 * Messages: the library never prints. Running out of memory is reported as
 * AT_MSG_FATAL through the message callback, after which at_splines_new_full
 * returns NULL. The progress callback, if any, receives values from 0 to 1;
 * the cancel callback, if any, is polled between steps and between lines,
 * and a cancelled run returns an empty spline list array.
 *
 * Bitmap dimensions are unsigned 32-bit here; there is no 65535 limit.
 * Every call is reentrant: no global state.
 */
#ifndef QM_AUTOTRACE_AUTOTRACE_H
#define QM_AUTOTRACE_AUTOTRACE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Tells code built against this header that it has our library. */
#define QM_CENTERLINE_LIBRARY 1

typedef float at_real;
typedef void *at_address;

typedef struct at_real_coord {
    at_real x, y, z;
} at_real_coord;

typedef struct at_color {
    unsigned char r, g, b;
} at_color;

typedef enum at_polynomial_degree {
    LINEARTYPE = 1,
    QUADRATICTYPE = 2, /* never produced */
    CUBICTYPE = 3
} at_polynomial_degree;

/* One spline: v[0] start, v[1] and v[2] controls, v[3] end. A straight
 * spline (LINEARTYPE) has its controls on the chord at 1/3 and 2/3. */
typedef struct at_spline_type {
    at_real_coord v[4];
    at_polynomial_degree degree;
    at_real linearity; /* largest distance from the chord / chord length */
} at_spline_type;

/* One traced line: length splines, each starting where the previous one
 * ended; a closed list ends where it started. */
typedef struct at_spline_list_type {
    at_spline_type *data; /* length entries, owned by the array */
    unsigned length;
    int clockwise;        /* closed lists: traversed clockwise (y up) */
    at_color color;       /* the stroke colour */
    int open;             /* 1: the line does not close on itself */
} at_spline_list_type;

typedef struct at_spline_list_array_type {
    at_spline_list_type *data; /* length entries, owned */
    unsigned length;
    int centerline;             /* copied from the options */
    int preserve_width;         /* copied from the options */
    at_real width_weight_factor;/* copied from the options */
    at_color *background_color; /* always NULL */
} at_spline_list_array_type;

/* Pixels: height rows of width pixels, top row first, np bytes per pixel
 * (3: R, G, B; 1: grey). */
typedef struct at_bitmap {
    unsigned int width;
    unsigned int height;
    unsigned int np;
    unsigned char *bitmap; /* width * height * np bytes, owned */
} at_bitmap;
typedef at_bitmap at_bitmap_type;

typedef struct at_fitting_opts_type {
    at_color *background_color;       /* default NULL; unused */
    unsigned color_count;             /* default 0; unused */
    at_real corner_always_threshold;  /* default 60.0 degrees */
    unsigned corner_surround;         /* default 4 points */
    at_real corner_threshold;         /* default 100.0 degrees */
    at_real error_threshold;          /* default 2.0 pixels */
    unsigned filter_iterations;       /* default 4 */
    at_real line_reversion_threshold; /* default 0.01 */
    at_real line_threshold;           /* default 1.0 pixel */
    int remove_adjacent_corners;      /* default 0 */
    unsigned tangent_surround;        /* default 3 points */
    unsigned despeckle_level;         /* default 0; unused */
    at_real despeckle_tightness;      /* default 2.0; unused */
    int centerline;                   /* default 0 */
    int preserve_width;               /* default 0; unused */
    at_real width_weight_factor;      /* default 6.0; unused */
} at_fitting_opts_type;

typedef enum at_msg_type {
    AT_MSG_NOT_SET = 0,
    AT_MSG_FATAL = 1,
    AT_MSG_WARNING = 2
} at_msg_type;

typedef void (*at_msg_func)(const char *msg, at_msg_type msg_type, at_address client_data);
typedef void (*at_progress_func)(at_real percentage, at_address client_data);
typedef int (*at_testcancel_func)(at_address client_data);

/* Options with the defaults listed above; NULL when out of memory. */
at_fitting_opts_type *at_fitting_opts_new(void);
void at_fitting_opts_free(at_fitting_opts_type *opts);

/* A zero-filled bitmap; NULL when out of memory or when width * height * np
 * does not fit the address space. */
at_bitmap *at_bitmap_new(unsigned int width, unsigned int height, unsigned int planes);
void at_bitmap_free(at_bitmap *bitmap);

/* Traces the bitmap, which it rewrites in place (see above). Returns a new
 * array that the caller frees with at_splines_free; NULL after a fatal
 * message or when bitmap or opts is NULL or the bitmap has neither 1 nor 3
 * planes (the latter two also reported as fatal). */
at_spline_list_array_type *at_splines_new_full(at_bitmap *bitmap, at_fitting_opts_type *opts,
                                               at_msg_func msg_func, at_address msg_data,
                                               at_progress_func notify_progress,
                                               at_address progress_data,
                                               at_testcancel_func test_cancel,
                                               at_address testcancel_data);
void at_splines_free(at_spline_list_array_type *splines);

#ifdef __cplusplus
}
#endif

#endif /* QM_AUTOTRACE_AUTOTRACE_H */

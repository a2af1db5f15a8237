// SPDX-License-Identifier: GPL-3.0-or-later
// trace: fits every boundary path with its optimal polygon, decides corners
// by the polygon's angle, and builds the path's curve of corners and cubic
// Bezier segments, optionally merged within a tolerance.
//
// Reads each path's points and sign; fills its sums, `longest`, polygon,
// internal curves and public curve. Each stage returns 0, or 1 when memory
// runs out (errno ENOMEM); it then frees its own tables, and whatever it had
// attached to the path is freed with the path.
#pragma once

#include "vectorize/potrace/curve.h"

namespace qm {

struct potrace_param;
struct potrace_progress;

// All stages on every path of the list, in list order; 0, or 1 at the first
// stage that runs out of memory, or 2 when the parameters' cancel flag is
// found set before a path.
int process_path(path *plist, const potrace_param *param, const potrace_progress *progress);
// All stages on one path, as process_path runs them: 0, or 1 when memory
// runs out. Touches nothing but the path, so paths may be fitted on
// different threads at once.
int fit_path(path *p, const potrace_param *param);

// The stages, in the order process_path runs them.
int calc_sums(privpath *pp);       // prefix sums of the points
int calc_longest(privpath *pp);    // longest straight subpath from each point
int best_polygon(privpath *pp);    // fewest segments, then least penalty
int adjust_vertices(privpath *pp); // sub-pixel vertices into pp->curve
void reverse_vertices(privcurve *curve);
// The corner rule: a vertex whose polygon angle has a cosine above
// cornerCosine is a corner, any other a Bezier curve with its alpha clamped
// into [0.55, 1]. At -0.4, a vertex sharper than about 113.6 degrees is a
// corner. Reads curve->vertex, fills tag, ctrl, alpha, alpha0 and beta.
const double DEFAULT_CORNER_COSINE = -0.4;
void smooth(privcurve *curve, double cornerCosine = DEFAULT_CORNER_COSINE);
// Merges runs of curve segments of pp->curve into pp->opt_curve.
int opti_curve(privpath *pp, double tolerance);

// Cosine of the angle at b between the directions to a and to c; not a
// number when a leg has zero length.
double getCosin(potrace_dpoint a, potrace_dpoint b, potrace_dpoint c);
// The parameter t in [0, 1] where the Bezier (p0, p1, p2, p3) runs parallel
// to the line q0 q1, or -1.0 when there is none.
double tangent(potrace_dpoint p0, potrace_dpoint p1, potrace_dpoint p2, potrace_dpoint p3,
               potrace_dpoint q0, potrace_dpoint q1);

}  // namespace qm

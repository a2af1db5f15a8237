// SPDX-License-Identifier: GPL-3.0-or-later
// decompose: a two-colour bitmap into its closed boundary paths.
//
// Reads the bitmap (never changes it) and the speck area and turn policy of
// the parameters. Fills a new path list: every outline of ink ('+') and every
// hole ('-') along pixel edges, each path's points, area and sign, specks of
// area at most speck_area dropped, in nesting order (each outline directly
// followed by its holes; islands inside holes come level by level after).
// Fails with -1 when memory runs out (errno ENOMEM), storing nothing and
// leaving nothing allocated. The parameters' cancel flag is tested before
// each path; once set, 1 is returned the same way.
#pragma once

#include "vectorize/potrace/curve.h"

namespace qm {

struct potrace_param;
struct potrace_progress;

// Turn policies; the system uses only minority.
enum { POTRACE_TURNPOLICY_MINORITY = 4 };

// 0 and *plistp = the first path (null for a bitmap without ink), -1, or 1
// when cancelled.
int bm_to_pathlist(const potrace_bitmap *bm, path **plistp, const potrace_param *param,
                   const potrace_progress *progress);

// 1 when set pixels outweigh clear ones around corner (x, y), at the first of
// the radii 2, 3, 4 where they differ; else 0.
int majority(const potrace_bitmap *bm, int32_t x, int32_t y);

// Inverts, in bm, exactly the pixels the path encloses. bm's bits beyond its
// width must be clear.
void xor_path(potrace_bitmap *bm, const path *p);

}  // namespace qm

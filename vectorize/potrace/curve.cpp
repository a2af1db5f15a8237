// SPDX-License-Identifier: GPL-3.0-or-later
// curve: allocation of the tracer's records.
#include "vectorize/potrace/curve.h"

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

namespace qm {

namespace {

// Allocations left before the injected failure; negative: never fail.
thread_local long allocationsBeforeFailure = -1;

// Counts down once per allocation. With a count of 2, two calls take it to 1 and then 0 and return
// false, and the third returns true. The counter then stays at 0, so later allocations on this
// thread fail too until it is set again.
bool injectedFailure()
{
    if (allocationsBeforeFailure < 0)
        return false;
    if (allocationsBeforeFailure == 0) {
        errno = ENOMEM;
        return true;
    }
    --allocationsBeforeFailure;
    return false;
}

}  // namespace

void potrace_fail_allocation_after(long count)
{
    allocationsBeforeFailure = count;
}

void *potrace_calloc(size_t count, size_t size)
{
    if (injectedFailure())
        return nullptr;
    // calloc(0, ...) may return null; a zero-length array is still a success.
    void *block = calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (block == nullptr)
        errno = ENOMEM;
    return block;
}

void *potrace_malloc(size_t count, size_t size)
{
    if (injectedFailure())
        return nullptr;
    // The division tests for overflow without computing the product, which would wrap; size is
    // checked first because dividing by zero is undefined.
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    void *block = malloc(count * size == 0 ? 1 : count * size);
    if (block == nullptr)
        errno = ENOMEM;
    return block;
}

void *potrace_realloc(void *block, size_t size)
{
    // A failure here, injected or real, leaves the old block allocated and still the caller's to
    // free, as findpath does after grow_points fails.
    if (injectedFailure())
        return nullptr;
    // A size of zero is raised to one byte, since realloc with zero may free the block and return
    // null, which would look like a failure.
    void *grown = realloc(block, size == 0 ? 1 : size);
    if (grown == nullptr)
        errno = ENOMEM;
    return grown;
}

void potrace_free(void *block)
{
    free(block);
}

// ---------------------------------------------------------------------------
// Bitmap

potrace_bitmap *bm_new(int32_t w, int32_t h)
{
    if (w < 0 || h < 0) {
        errno = EINVAL;
        return nullptr;
    }
    // Rounds up: w = 32 gives 31 / 32 + 1 = 1 and w = 33 gives 2. Zero needs its own case because
    // -1 / 32 truncates to 0 and would yield one word.
    const int32_t dy = w == 0 ? 0 : (w - 1) / POTRACE_WORDBITS + 1;
    // h * dy words of 4 bytes: at most 2^31 * 2^26 * 4, which a 64-bit size holds.
    const int64_t words = (int64_t)h * dy;
    if (words > (int64_t)(SIZE_MAX / sizeof(potrace_word))) {
        errno = ENOMEM;
        return nullptr;
    }
    potrace_bitmap *bm = (potrace_bitmap *)potrace_calloc(1, sizeof(potrace_bitmap));
    if (bm == nullptr)
        return nullptr;
    // An empty bitmap still gets a non-null map, so null here means only that memory ran out.
    bm->map = (potrace_word *)potrace_calloc((size_t)words, sizeof(potrace_word));
    if (bm->map == nullptr) {
        potrace_free(bm);
        return nullptr;
    }
    bm->w = w;
    bm->h = h;
    bm->dy = dy;
    return bm;
}

void bm_free(potrace_bitmap *bm)
{
    if (bm == nullptr)
        return;
    potrace_free(bm->map);
    potrace_free(bm);
}

// ---------------------------------------------------------------------------
// Paths and curves

path *path_new()
{
    // No constructor runs, so the zero bytes stand in for the member initialisers. This holds
    // while every default in path and privpath is zero or null.
    path *p = (path *)potrace_calloc(1, sizeof(path));
    if (p == nullptr)
        return nullptr;
    p->priv = (privpath *)potrace_calloc(1, sizeof(privpath));
    if (p->priv == nullptr) {
        potrace_free(p);
        return nullptr;
    }
    return p;
}

// Leaves the pointers dangling: the caller must discard or reset the record afterwards.
static void privcurve_free_arrays(privcurve *curve)
{
    potrace_free(curve->tag);
    potrace_free(curve->ctrl);
    potrace_free(curve->vertex);
    potrace_free(curve->alpha);
    potrace_free(curve->alpha0);
    potrace_free(curve->beta);
}

void path_free(path *p)
{
    if (p == nullptr)
        return;
    // The public curve and final_curve only borrow from this record, so neither is freed by
    // itself. Linked paths are left alone.
    if (privpath *priv = p->priv) {
        potrace_free(priv->points);
        potrace_free(priv->longest);
        potrace_free(priv->sums);
        potrace_free(priv->poly);
        privcurve_free_arrays(&priv->curve);
        privcurve_free_arrays(&priv->opt_curve);
        potrace_free(priv);
    }
    potrace_free(p);
}

void path_free_fit_tables(path *p)
{
    privpath *pp = p->priv;
    potrace_free(pp->longest);
    // Nulled so that the later path_free does not free the table twice.
    pp->longest = nullptr;
    potrace_free(pp->sums);
    pp->sums = nullptr;
    potrace_free(pp->poly);
    pp->poly = nullptr;
    pp->poly_len = 0;
    for (privcurve *c : {&pp->curve, &pp->opt_curve}) {
        // The published curve keeps its n, tag and ctrl, which the public curve still points to.
        if (c == pp->final_curve) {
            for (void **table : {(void **)&c->vertex, (void **)&c->alpha, (void **)&c->alpha0,
                                 (void **)&c->beta}) {
                potrace_free(*table);
                *table = nullptr;
            }
            c->has_alpha = 0;
        } else {
            privcurve_free_arrays(c);
            *c = privcurve();
        }
    }
}

void pathlist_free(path *plist)
{
    while (plist != nullptr) {
        // Read before the path is freed; children and siblings are released only if the next chain
        // reaches them.
        path *next = plist->next;
        plist->next = nullptr;
        path_free(plist);
        plist = next;
    }
}

// Overwrites the record without freeing, so it must own no arrays on entry; n must not be
// negative, as it is cast to size_t.
int privcurve_init(privcurve *curve, int32_t n)
{
    *curve = privcurve();
    curve->n = n;
    const size_t count = (size_t)n;
    curve->tag = (int32_t *)potrace_calloc(count, sizeof(int32_t));
    curve->ctrl = (potrace_dpoint(*)[3])potrace_calloc(count, 3 * sizeof(potrace_dpoint));
    curve->vertex = (potrace_dpoint *)potrace_calloc(count, sizeof(potrace_dpoint));
    curve->alpha = (double *)potrace_calloc(count, sizeof(double));
    curve->alpha0 = (double *)potrace_calloc(count, sizeof(double));
    curve->beta = (double *)potrace_calloc(count, sizeof(double));
    // One check serves all six, since freeing those that came back null does nothing.
    if (curve->tag == nullptr || curve->ctrl == nullptr || curve->vertex == nullptr ||
        curve->alpha == nullptr || curve->alpha0 == nullptr || curve->beta == nullptr) {
        privcurve_free_arrays(curve);
        *curve = privcurve();
        return 1;
    }
    return 0;
}

void privcurve_to_curve(privcurve *pc, potrace_curve *c)
{
    c->n = pc->n;
    c->tag = pc->tag;
    c->ctrl = pc->ctrl;
}

}  // namespace qm

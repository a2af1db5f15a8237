// SPDX-License-Identifier: GPL-3.0-or-later
// decompose: boundary paths of a bitmap, in nesting order.
#include "vectorize/potrace/decompose.h"

#include "vectorize/potrace/potracelib.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace qm {

namespace {

const potrace_word ALL_ONES = ~(potrace_word)0;

// The top `bits` bits of a word (0 < bits < 32): columns 0 .. bits - 1.
inline potrace_word top_bits(int32_t bits)
{
    return ALL_ONES << (POTRACE_WORDBITS - bits);
}

inline potrace_word *bm_row(potrace_bitmap *bm, int32_t y)
{
    return bm->map + (ptrdiff_t)y * bm->dy;
}

// The working copy: same size, excess bits of every row cleared, so that
// whole words can be searched and inverted.
potrace_bitmap *working_copy(const potrace_bitmap *bm)
{
    potrace_bitmap *copy = bm_new(bm->w, bm->h);
    if (copy == nullptr)
        return nullptr;
    const int32_t excess = bm->w % POTRACE_WORDBITS;
    for (int32_t y = 0; y < bm->h && copy->dy > 0; ++y) {
        potrace_word *row = bm_row(copy, y);
        memcpy(row, bm->map + (ptrdiff_t)y * bm->dy, (size_t)copy->dy * sizeof(potrace_word));
        if (excess != 0)
            row[copy->dy - 1] &= top_bits(excess);
    }
    return copy;
}

// Finds the next set pixel at or after the cursor, scanning rows downward
// from the cursor's row and each row left to right. Returns 0 and moves the
// cursor there, or 1 when none is left.
int findnext(const potrace_bitmap *bm, int32_t *xp, int32_t *yp)
{
    int32_t x0 = *xp & ~(POTRACE_WORDBITS - 1);
    for (int32_t y = *yp; y >= 0; --y) {
        const potrace_word *row = bm->map + (ptrdiff_t)y * bm->dy;
        for (int32_t x = x0; x < bm->w; x += POTRACE_WORDBITS) {
            const potrace_word word = row[x / POTRACE_WORDBITS];
            if (word != 0) {
                *xp = x + __builtin_clz(word);
                *yp = y;
                return 0;
            }
        }
        x0 = 0;
    }
    return 1;
}

// Grows the point array geometrically: 0, 130, 299, 518, ...
int grow_points(potrace_ipoint **points, int32_t *capacity)
{
    const int64_t grown = (int64_t)(1.3 * ((double)*capacity + 100));
    if (grown > INT32_MAX / 2) {
        errno = ENOMEM;
        return 1;
    }
    void *block = potrace_realloc(*points, (size_t)grown * sizeof(potrace_ipoint));
    if (block == nullptr)
        return 1;
    *points = (potrace_ipoint *)block;
    *capacity = (int32_t)grown;
    return 0;
}

// Whether an ambiguous turn at corner (x, y) goes right.
inline bool turn_right(const potrace_bitmap *bm, int32_t x, int32_t y, int32_t turn_policy)
{
    (void)turn_policy;  // minority is the only policy the system uses
    return majority(bm, x, y) == 0;
}

// Follows the boundary that starts down the left edge of pixel (x, y), set
// in the working copy, until it closes. Returns the new path (points, area,
// sign), or null when memory runs out.
path *findpath(const potrace_bitmap *bm, int32_t x, int32_t y, int32_t sign, int32_t turn_policy)
{
    potrace_ipoint *points = nullptr;
    int32_t len = 0, capacity = 0, area = 0;
    const int32_t x0 = x, y0 = y + 1;
    int32_t dx = 0, dy = -1;
    y = y0;
    for (;;) {
        if (len >= capacity && grow_points(&points, &capacity) != 0) {
            potrace_free(points);
            return nullptr;
        }
        points[len].x = x;
        points[len].y = y;
        ++len;

        x += dx;
        y += dy;
        area += x * dy;
        if (x == x0 && y == y0)
            break;

        // The two pixels ahead: u on the right of the direction, v on the left.
        const int u = bm_get(bm, x + (dx + dy - 1) / 2, y + (dy - dx - 1) / 2);
        const int v = bm_get(bm, x + (dx - dy - 1) / 2, y + (dy + dx - 1) / 2);
        int32_t t;
        if (u && !v) {
            if (turn_right(bm, x, y, turn_policy)) {
                t = dx, dx = dy, dy = -t;
            } else {
                t = dx, dx = -dy, dy = t;
            }
        } else if (u) {
            t = dx, dx = dy, dy = -t;
        } else if (!v) {
            t = dx, dx = -dy, dy = t;
        }
    }

    // Give back the unused capacity: most paths are short, and a bitmap of
    // many small paths would otherwise hold 130 points for each.
    if (len < capacity) {
        if (void *block = potrace_realloc(points, (size_t)len * sizeof(potrace_ipoint)))
            points = (potrace_ipoint *)block;  // on failure the larger array serves as well
    }
    path *p = path_new();
    if (p == nullptr) {
        potrace_free(points);
        return nullptr;
    }
    p->priv->points = points;
    p->priv->len = len;
    p->area = area;
    p->sign = sign;
    return p;
}

// Inverts the pixels of row y between column x and column xa (a multiple
// of 32), whichever side of xa x lies on.
void xor_to_ref(potrace_bitmap *bm, int32_t x, int32_t y, int32_t xa)
{
    potrace_word *row = bm_row(bm, y);
    const int32_t xhi = x & ~(POTRACE_WORDBITS - 1);
    const int32_t xlo = x & (POTRACE_WORDBITS - 1);
    const int32_t from = std::min(xhi, xa) / POTRACE_WORDBITS;
    const int32_t to = std::max(xhi, xa) / POTRACE_WORDBITS;
    int32_t i = from;
    for (; i + 1 < to; i += 2) {  // two words at a time
        uint64_t pair;
        memcpy(&pair, row + i, sizeof pair);
        pair = ~pair;
        memcpy(row + i, &pair, sizeof pair);
    }
    if (i < to)
        row[i] ^= ALL_ONES;
    if (xlo != 0)
        row[xhi / POTRACE_WORDBITS] ^= top_bits(xlo);
}

void clear_bm(potrace_bitmap *bm)
{
    if (bm->map != nullptr)
        memset(bm->map, 0, (size_t)bm->h * (size_t)bm->dy * sizeof(potrace_word));
}

// Clears rows ymin .. ymax - 1 over the words that cover columns xmin .. xmax.
void clear_box(potrace_bitmap *bm, int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax)
{
    const int32_t from = xmin / POTRACE_WORDBITS;
    const int32_t to = (xmax + POTRACE_WORDBITS - 1) / POTRACE_WORDBITS;
    for (int32_t y = ymin; y < ymax; ++y)
        memset(bm_row(bm, y) + from, 0, (size_t)(to - from) * sizeof(potrace_word));
}

// Appends p at *tail (a pointer to the last `next` field) and advances tail.
inline void append(path ***tail, path *p)
{
    **tail = p;
    *tail = &p->next;
}

// One pass of nesting: splits the list after `head` into the paths inside
// head (its children) and those outside, using bm (all clear on entry and on
// return). head->next becomes the outside list, head->children the inside one.
void split_at_head(potrace_bitmap *bm, path *head)
{
    path *rest = head->next;
    head->next = nullptr;
    xor_path(bm, head);

    const privpath *hp = head->priv;
    int32_t xmin = INT32_MAX, xmax = INT32_MIN, ymin = INT32_MAX, ymax = INT32_MIN;
    for (int32_t k = 0; k < hp->len; ++k) {
        xmin = std::min(xmin, hp->points[k].x);
        xmax = std::max(xmax, hp->points[k].x);
        ymin = std::min(ymin, hp->points[k].y);
        ymax = std::max(ymax, hp->points[k].y);
    }

    path *outside = nullptr, *inside = nullptr;
    path **outsideTail = &outside, **insideTail = &inside;
    while (rest != nullptr) {
        path *p = rest;
        const potrace_ipoint first = p->priv->points[0];
        if (first.y <= ymin) {
            // Discovery runs from the bottom row up: nothing later can be inside.
            append(&outsideTail, rest);
            break;
        }
        rest = p->next;
        p->next = nullptr;
        if (bm_get(bm, first.x, first.y - 1))
            append(&insideTail, p);
        else
            append(&outsideTail, p);
    }
    clear_box(bm, xmin, xmax, ymin, ymax);
    head->next = outside;
    head->children = inside;
}

// Rearranges the list (in discovery order) into nesting order, using bm as
// scratch. The tree links (children, sibling) describe the nesting.
path *pathlist_to_tree(path *plist, potrace_bitmap *bm)
{
    clear_bm(bm);
    for (path *p = plist; p != nullptr; p = p->next) {
        p->sibling = p->next;  // remembers the discovery order
        p->children = nullptr;
    }

    // A stack of sub-lists, linked through the `children` field of each
    // sub-list's first path (not yet used while it waits).
    path *stack = plist;
    while (stack != nullptr) {
        path *head = stack;
        stack = head->children;
        head->children = nullptr;
        split_at_head(bm, head);
        if (head->next != nullptr) {
            head->next->children = stack;
            stack = head->next;
        }
        if (head->children != nullptr) {
            head->children->children = stack;
            stack = head->children;
        }
    }

    // `next` now links paths of the same parent; make that the sibling link.
    for (path *p = plist; p != nullptr;) {
        path *discoveryNext = p->sibling;
        p->sibling = p->next;
        p = discoveryNext;
    }

    // Flat list, level by level: each chain of siblings with every member's
    // direct children after it; grandchildren chains wait in a queue linked
    // through the `next` field of each waiting chain's first path.
    path *queueFront = plist, *queueBack = plist;
    plist->next = nullptr;
    path *flat = nullptr;
    path **tail = &flat;
    while (queueFront != nullptr) {
        path *chain = queueFront;
        queueFront = chain->next;
        for (path *p = chain; p != nullptr; p = p->sibling) {
            append(&tail, p);
            for (path *q = p->children; q != nullptr; q = q->sibling) {
                append(&tail, q);
                if (path *grandchildren = q->children) {
                    grandchildren->next = nullptr;
                    if (queueFront == nullptr)
                        queueFront = grandchildren;
                    else
                        queueBack->next = grandchildren;
                    queueBack = grandchildren;
                }
            }
        }
    }
    *tail = nullptr;
    return flat;
}

}  // namespace

int majority(const potrace_bitmap *bm, int32_t x, int32_t y)
{
    for (int32_t i = 2; i < 5; ++i) {
        int32_t ct = 0;
        for (int32_t a = -i + 1; a <= i - 1; ++a) {
            ct += bm_get(bm, x + a, y + i - 1) ? 1 : -1;
            ct += bm_get(bm, x + i - 1, y + a - 1) ? 1 : -1;
            ct += bm_get(bm, x + a - 1, y - i) ? 1 : -1;
            ct += bm_get(bm, x - i, y + a) ? 1 : -1;
        }
        if (ct > 0)
            return 1;
        if (ct < 0)
            return 0;
    }
    return 0;
}

void xor_path(potrace_bitmap *bm, const path *p)
{
    const privpath *pp = p->priv;
    if (pp->len <= 0)
        return;
    const int32_t xa = pp->points[0].x & ~(POTRACE_WORDBITS - 1);
    int32_t y1 = pp->points[pp->len - 1].y;
    for (int32_t k = 0; k < pp->len; ++k) {
        const int32_t x = pp->points[k].x, y = pp->points[k].y;
        if (y != y1) {
            xor_to_ref(bm, x, std::min(y, y1), xa);
            y1 = y;
        }
    }
}

int bm_to_pathlist(const potrace_bitmap *bm, path **plistp, const potrace_param *param,
                   const potrace_progress *progress)
{
    (void)progress;  // no caller asks for progress
    potrace_bitmap *work = working_copy(bm);
    if (work == nullptr)
        return -1;

    path *plist = nullptr;
    path **tail = &plist;
    int32_t x = 0, y = bm->h - 1;
    while (findnext(work, &x, &y) == 0) {
        if (isCancelled(param->cancel)) {
            pathlist_free(plist);
            bm_free(work);
            return 1;
        }
        const int32_t sign = bm_get(bm, x, y) ? '+' : '-';
        path *p = findpath(work, x, y, sign, param->turn_policy);
        if (p == nullptr) {
            pathlist_free(plist);
            bm_free(work);
            return -1;
        }
        xor_path(work, p);
        if (p->area <= param->speck_area)
            path_free(p);
        else
            append(&tail, p);
    }

    if (plist != nullptr)
        plist = pathlist_to_tree(plist, work);
    bm_free(work);
    *plistp = plist;
    return 0;
}

}  // namespace qm

// SPDX-License-Identifier: GPL-3.0-or-later
// The libpotrace oracle. Only this file sees <potracelib.h>.
#include "potrace_oracle.h"

#include <potracelib.h>

#include <cstdlib>

namespace oracle {

struct Bitmap {
    potrace_bitmap_t bm;
};

Bitmap *bitmapNew(const uint8_t *pixels, int w, int h)
{
    const int bits = (int)(8 * sizeof(potrace_word));  // 64 on this machine
    Bitmap *b = new Bitmap;
    b->bm.w = w;
    b->bm.h = h;
    // Rounds up to whole words: with 64-bit words, w = 64 needs one word a row and w = 65 gives
    // (65 + 63) / 64 = 2.
    b->bm.dy = (w + bits - 1) / bits;
    const size_t words = (size_t)b->bm.dy * (size_t)h;
    // Zeroed memory means the loop below need only set ink bits, and the padding bits past w stay
    // 0. An empty bitmap still asks for one word, since calloc may return null for a size of 0.
    b->bm.map = (potrace_word *)calloc(words == 0 ? 1 : words, sizeof(potrace_word));
    // The leftmost pixel is the highest bit of its word: with 64-bit words, x = 0 is bit 63 of
    // word 0 and x = 65 is bit 62 of word 1.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (pixels[(size_t)y * w + x])
                b->bm.map[(size_t)y * b->bm.dy + x / bits] |= (potrace_word)1 << (bits - 1 - x % bits);
    return b;
}

void bitmapFree(Bitmap *bm)
{
    if (bm == nullptr)
        return;
    free(bm->bm.map);
    delete bm;
}

// Starts from libpotrace's defaults, so a field not set here keeps the library's value. The caller
// owns the result and frees it with potrace_param_free; null means the allocation failed.
static potrace_param_t *makeParam(const Options &options)
{
    potrace_param_t *param = potrace_param_default();
    if (param == nullptr)
        return nullptr;
    param->turdsize = options.turdsize;
    param->turnpolicy = POTRACE_TURNPOLICY_MINORITY;
    param->alphamax = options.alphamax;
    param->opticurve = options.opticurve;
    param->opttolerance = options.opttolerance;
    return param;
}

bool trace(const Bitmap *bm, const Options &options, std::vector<Path> &out)
{
    // Cleared first and filled only once the status is OK, so a failed trace leaves out empty.
    out.clear();
    potrace_param_t *param = makeParam(options);
    if (param == nullptr)
        return false;
    potrace_state_t *st = potrace_trace(param, &bm->bm);
    potrace_param_free(param);
    if (st == nullptr || st->status != POTRACE_STATUS_OK) {
        potrace_state_free(st);
        return false;
    }
    for (const potrace_path_t *p = st->plist; p != nullptr; p = p->next) {
        Path path;
        path.area = p->area;
        path.sign = p->sign;
        for (int i = 0; i < p->curve.n; ++i) {
            path.tag.push_back(p->curve.tag[i] == POTRACE_CORNER ? 2 : 1);
            // All three points are stored even for a corner, whose c[0] has no meaning, so that
            // segment i starts at ctrl[6 * i].
            for (int k = 0; k < 3; ++k) {
                path.ctrl.push_back(p->curve.c[i][k].x);
                path.ctrl.push_back(p->curve.c[i][k].y);
            }
        }
        out.push_back(std::move(path));
    }
    potrace_state_free(st);
    return true;
}

// Returns -1 on failure to keep it apart from 0, the valid count of a bitmap without paths.
int traceCount(const Bitmap *bm, const Options &options)
{
    potrace_param_t *param = makeParam(options);
    if (param == nullptr)
        return -1;
    potrace_state_t *st = potrace_trace(param, &bm->bm);
    potrace_param_free(param);
    int count = -1;
    if (st != nullptr && st->status == POTRACE_STATUS_OK) {
        count = 0;
        for (const potrace_path_t *p = st->plist; p != nullptr; p = p->next)
            ++count;
    }
    potrace_state_free(st);
    return count;
}

}  // namespace oracle

// SPDX-License-Identifier: GPL-3.0-or-later
// Our outline tracer against libpotrace on small bitmaps the bytes draw:
// both must give the same paths, vertices within 1e-9 (the comparison the
// oracle tests make). Byte 0: width, byte 1: height (1 to 64 each), byte 2
// bit 0: set the bits beyond the width in each row's last word, which the
// tracer must ignore; then one bit per pixel, row by row, missing bits blank.
#include "oracle_compare.h"
#include "potrace_oracle.h"
#include "tests/support/bitmaps.h"
#include "vectorize/potrace/potracelib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const int w = 1 + data[0] % 64, h = 1 + data[1] % 64;
    const bool garbage = (data[2] & 1) != 0;
    const uint8_t *bits = data + 3;
    const size_t nbits = (size - 3) * 8;

    testbm::Grid g(w, h);
    for (size_t i = 0; i < g.px.size() && i < nbits; ++i)
        g.px[i] = (bits[i / 8] >> (7 - i % 8)) & 1;

    std::vector<oracle::Path> expected;
    oracle::BitmapPtr obm(oracle::bitmapNew(g.px.data(), g.w, g.h));
    if (!oracle::trace(obm.get(), oracle::cornersOnly(), expected))
        return 0;  // libpotrace itself gave up: nothing to compare with

    qm::potrace_param param;
    testbm::Bitmap bm = testbm::toBitmap(g, garbage);
    qm::potrace_state *st = qm::potrace_trace(&param, bm.get());
    if (st == nullptr || st->status != qm::STATUS_OK) {
        fprintf(stderr, "our tracer failed on a %dx%d bitmap libpotrace traced\n", w, h);
        abort();
    }
    const std::string difference = oracle::firstCornerDifference(st->plist, expected);
    qm::potrace_state_free(st);
    if (!difference.empty()) {
        fprintf(stderr, "%dx%d bitmap%s: %s\n", w, h, garbage ? " (garbage bits)" : "",
                difference.c_str());
        abort();
    }
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Test bitmaps for the outline tracer: a plain pixel grid, the generators of
// the differential table, and the conversion into the tracer's bitmap.
#pragma once

#include "vectorize/potrace/curve.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace testbm {

// w x h pixels, row 0 first, non-zero for ink.
struct Grid {
    int w = 0, h = 0;
    std::vector<uint8_t> px;

    Grid() = default;
    Grid(int w_, int h_, uint8_t fill = 0) : w(w_), h(h_), px((size_t)w_ * h_, fill) {}
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
    uint8_t get(int x, int y) const { return inside(x, y) ? px[(size_t)y * w + x] : 0; }
    void set(int x, int y, uint8_t v = 1)
    {
        if (inside(x, y))
            px[(size_t)y * w + x] = v;
    }
    void flip(int x, int y)
    {
        if (inside(x, y))
            px[(size_t)y * w + x] ^= 1;
    }
    void rect(int x0, int y0, int x1, int y1, uint8_t v = 1)  // [x0, x1) x [y0, y1)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                set(x, y, v);
    }
    long ink() const
    {
        long n = 0;
        for (uint8_t v : px)
            n += v != 0;
        return n;
    }
};

struct BitmapDeleter {
    void operator()(qm::potrace_bitmap *bm) const { qm::bm_free(bm); }
};
using Bitmap = std::unique_ptr<qm::potrace_bitmap, BitmapDeleter>;

// The tracer's bitmap of a grid; with `garbage`, the bits beyond the width
// in the last word of each row are set.
inline Bitmap toBitmap(const Grid &g, bool garbage = false)
{
    Bitmap bm(qm::bm_new(g.w, g.h));
    for (int y = 0; y < g.h; ++y) {
        for (int x = 0; x < g.w; ++x)
            if (g.get(x, y))
                bm->map[(size_t)y * bm->dy + x / 32] |= 1u << (31 - x % 32);
        if (garbage && g.w % 32 != 0)
            bm->map[(size_t)y * bm->dy + bm->dy - 1] |= ~0u >> (g.w % 32);
    }
    return bm;
}

// Independent noise of the given ink density.
inline Grid noise(int w, int h, double density, uint32_t seed)
{
    Grid g(w, h);
    std::mt19937 rng(seed);
    std::bernoulli_distribution ink(density);
    for (auto &v : g.px)
        v = ink(rng) ? 1 : 0;
    return g;
}

// Discs toggled on top of each other: blobs, holes, islands in holes.
inline Grid blobs(int w, int h, int count, double maxRadius, uint32_t seed)
{
    Grid g(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(0, w), uy(0, h), ur(0.5, maxRadius);
    for (int i = 0; i < count; ++i) {
        const double cx = ux(rng), cy = uy(rng), r = ur(rng);
        for (int y = (int)(cy - r) - 1; y <= (int)(cy + r) + 1; ++y)
            for (int x = (int)(cx - r) - 1; x <= (int)(cx + r) + 1; ++x)
                if ((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy) <= r * r)
                    g.flip(x, y);
    }
    return g;
}

// Concentric square rings, `rings` of them, each `thick` wide with gaps as wide.
inline Grid nestedRings(int size, int rings, int thick)
{
    Grid g(size, size);
    for (int k = 0; k < rings; ++k) {
        const int o = 2 * k * thick;
        g.rect(o, o, size - o, size - o, 1);
        g.rect(o + thick, o + thick, size - o - thick, size - o - thick, 0);
    }
    return g;
}

inline Grid checkerboard(int w, int h, int cell = 1)
{
    Grid g(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            g.set(x, y, ((x / cell + y / cell) & 1) ? 1 : 0);
    return g;
}

// 2 x 2 dots one pixel apart: the most paths a bitmap can hold above the
// speck area.
inline Grid dots(int w, int h)
{
    Grid g(w, h);
    for (int y = 0; y + 1 < h; y += 3)
        for (int x = 0; x + 1 < w; x += 3)
            g.rect(x, y, x + 2, y + 2);
    return g;
}

// Blocks meeting only at their corners, diagonally, in both senses.
inline Grid cornerTouches(int cell)
{
    Grid g(8 * cell, 6 * cell);
    g.rect(cell, cell, 2 * cell, 2 * cell);
    g.rect(2 * cell, 2 * cell, 3 * cell, 3 * cell);
    g.rect(5 * cell, 2 * cell, 6 * cell, 3 * cell);
    g.rect(6 * cell, cell, 7 * cell, 2 * cell);
    g.rect(3 * cell, 3 * cell, 4 * cell, 4 * cell);
    g.rect(4 * cell, 4 * cell, 5 * cell, 5 * cell);
    return g;
}

// A page of "text": rows of short strokes and small rings.
inline Grid textPage(int w, int h, uint32_t seed)
{
    Grid g(w, h);
    std::mt19937 rng(seed);
    const int lineHeight = 24, glyph = 12;
    for (int top = 20; top + lineHeight < h - 20; top += lineHeight) {
        for (int left = 20; left + glyph < w - 20; left += glyph + 3) {
            if (rng() % 7 == 0) {
                left += glyph;  // a word break
                continue;
            }
            const int kind = (int)(rng() % 4);
            if (kind == 0) {
                g.rect(left, top, left + 2, top + 16);  // stem
            } else if (kind == 1) {                     // ring
                g.rect(left, top + 4, left + 10, top + 16);
                g.rect(left + 2, top + 6, left + 8, top + 14, 0);
            } else if (kind == 2) {                     // stem and bowl
                g.rect(left, top, left + 2, top + 16);
                g.rect(left, top + 6, left + 10, top + 16);
                g.rect(left + 2, top + 8, left + 8, top + 14, 0);
            } else {                                    // diagonal stroke
                for (int k = 0; k < 12; ++k)
                    g.rect(left + k * 10 / 12, top + 4 + k, left + k * 10 / 12 + 2, top + 5 + k);
            }
        }
    }
    return g;
}

struct Case {
    std::string name;
    Grid grid;
};

// Test failures name the case rather than dump its bytes.
inline void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The differential table: every shape the decomposition must agree on.
inline std::vector<Case> differentialTable()
{
    std::vector<Case> t;
    t.push_back({"no_ink", Grid(40, 30)});
    t.push_back({"all_ink", Grid(40, 30, 1)});
    t.push_back({"all_ink_33", Grid(33, 7, 1)});
    t.push_back({"one_pixel", Grid(1, 1, 1)});
    t.push_back({"checker_17x13", checkerboard(17, 13)});
    t.push_back({"checker_64x40", checkerboard(64, 40)});
    t.push_back({"checker_cells3", checkerboard(70, 50, 3)});
    t.push_back({"dots", dots(50, 40)});
    t.push_back({"rings", nestedRings(60, 5, 3)});
    t.push_back({"rings_thin", nestedRings(41, 10, 1)});
    t.push_back({"corner_touch_1", cornerTouches(1)});
    t.push_back({"corner_touch_4", cornerTouches(4)});
    t.push_back({"text", textPage(300, 120, 11)});
    for (int w : {1, 31, 32, 33, 100}) {
        t.push_back({"noise_w" + std::to_string(w), noise(w, 37, 0.45, 100 + w)});
        t.push_back({"blobs_w" + std::to_string(w), blobs(w, 60, 30, 9.0, 200 + w)});
    }
    for (int h : {1, 2}) {
        t.push_back({"row_h" + std::to_string(h), noise(150, h, 0.6, 300 + h)});
        t.push_back({"column_w" + std::to_string(h), noise(h, 150, 0.6, 400 + h)});
    }
    const double densities[] = {0.05, 0.2, 0.5, 0.8, 0.95};
    for (int k = 0; k < 5; ++k) {
        t.push_back({"noise_d" + std::to_string(k), noise(97, 83, densities[k], 500 + k)});
        t.push_back({"blobs_d" + std::to_string(k),
                     blobs(160, 120, 10 + 40 * k, 4.0 + 3 * k, 600 + k)});
    }
    return t;
}

}  // namespace testbm

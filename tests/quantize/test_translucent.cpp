// SPDX-License-Identifier: GPL-3.0-or-later
// Translucent quantizer: clustering on colour and opacity together.
#include "quantize/quantize_translucent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// A row of pixels: colour and alpha of each.
struct Row {
    std::vector<unsigned char> rgba;
    std::vector<uint8_t> alpha;
    void add(int r, int g, int b, int a, int times = 1)
    {
        for (int i = 0; i < times; i++) {
            rgba.insert(rgba.end(), {(unsigned char)r, (unsigned char)g, (unsigned char)b, 255});
            alpha.push_back(uint8_t(a));
        }
    }
    int width() const { return int(alpha.size()); }
};

}  // namespace

TEST(TranslucentClusters, AShadowsGradientBecomesLevelsOfRisingAlpha)
{
    // Black at every alpha from 10 to 240: three levels, each the mean of
    // a third of the ramp, ascending, and every pixel on the level nearest
    // its own alpha.
    Row row;
    for (int a = 10; a <= 240; a++)
        row.add(0, 0, 0, a);
    TranslucentClusters t;
    ASSERT_TRUE(clusterTranslucent(row.rgba.data(), row.alpha.data(), row.width(), 1, 3, t, nullptr));
    ASSERT_EQ(t.count(), 3);
    for (int j = 0; j < 3; j++) {
        EXPECT_TRUE(t.colour[size_t(j)].r == 0 && t.colour[size_t(j)].g == 0 && t.colour[size_t(j)].b == 0);
        EXPECT_NEAR(t.alpha[size_t(j)], 10 + 230 * (2 * j + 1) / 6, 6) << j;
    }
    // Nearest up to the rounding of the levels to whole alphas.
    for (int i = 0; i < row.width(); i++) {
        const int a = row.alpha[size_t(i)];
        const int own = std::abs(t.alpha[t.label[size_t(i)]] - a);
        for (int j = 0; j < 3; j++)
            EXPECT_LE(own, std::abs(t.alpha[size_t(j)] - a) + 1) << "alpha " << a << " level " << j;
    }
}

TEST(TranslucentClusters, ColourAndOpacityBothSeparate)
{
    // Red and blue at one alpha, and blue at a second: three entries,
    // colours straight (not darkened by their alpha); opaque and clear
    // pixels take no entry; equal values never give two entries.
    Row row;
    row.add(200, 0, 0, 120, 30);
    row.add(0, 0, 200, 120, 30);
    row.add(0, 0, 200, 40, 30);
    row.add(0, 0, 200, 255, 5);
    row.add(0, 0, 200, 0, 5);
    TranslucentClusters t;
    ASSERT_TRUE(clusterTranslucent(row.rgba.data(), row.alpha.data(), row.width(), 1, 8, t, nullptr));
    ASSERT_EQ(t.count(), 3);
    EXPECT_EQ(t.alpha[0], 40);
    EXPECT_EQ(t.alpha[1], 120);
    EXPECT_EQ(t.alpha[2], 120);
    EXPECT_NEAR(t.colour[0].b, 200, 3);  // premultiplied to 8 bits and back
    EXPECT_EQ(t.label[0], t.label[29]);
    EXPECT_NE(t.label[0], t.label[30]);
    EXPECT_EQ(t.label[60], 0);
    for (int i = 90; i < 100; i++)
        EXPECT_EQ(t.label[size_t(i)], kNoCluster) << i;
}

TEST(TranslucentClusters, SameInputSameLevelsAndCancelGivesNone)
{
    Row row;
    for (int i = 0; i < 500; i++)
        row.add((i * 37) % 256, (i * 91) % 256, (i * 13) % 256, 1 + (i * 53) % 254);
    TranslucentClusters a, b;
    ASSERT_TRUE(clusterTranslucent(row.rgba.data(), row.alpha.data(), row.width(), 1, 6, a, nullptr));
    ASSERT_TRUE(clusterTranslucent(row.rgba.data(), row.alpha.data(), row.width(), 1, 6, b, nullptr));
    ASSERT_EQ(a.count(), 6);
    EXPECT_EQ(a.alpha, b.alpha);
    EXPECT_EQ(a.label, b.label);
    for (int j = 1; j < a.count(); j++)
        EXPECT_LE(a.alpha[size_t(j - 1)], a.alpha[size_t(j)]);
    CancelFlag cancel(true);
    TranslucentClusters c;
    EXPECT_FALSE(clusterTranslucent(row.rgba.data(), row.alpha.data(), row.width(), 1, 6, c, &cancel));
}

TEST(TranslucentClusters, LevelsDependOnTheValuesNotOnTheOrderOfThePixels)
{
    // Some ten thousand distinct values, once in one order and once
    // shuffled: the same levels, every pixel on the same level, and that
    // level the nearest to the pixel in premultiplied colour and alpha (up
    // to the levels' rounding to whole values).
    Row row;
    for (int a = 1; a <= 254; a += 2)
        for (int c = 0; c < 256; c += 3)
            row.add(c, 255 - c, (c * a) % 256, a);
    const size_t n = row.alpha.size();
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; i++)
        order[i] = (i * 7919) % n;  // 7919 is prime and does not divide n
    Row shuffled;
    for (size_t i : order) {
        const unsigned char *p = &row.rgba[i * 4];
        shuffled.add(p[0], p[1], p[2], row.alpha[i]);
    }
    TranslucentClusters a, b;
    ASSERT_TRUE(clusterTranslucent(row.rgba.data(), row.alpha.data(), row.width(), 1, 12, a, nullptr));
    ASSERT_TRUE(clusterTranslucent(shuffled.rgba.data(), shuffled.alpha.data(), shuffled.width(), 1,
                                   12, b, nullptr));
    ASSERT_EQ(a.count(), 12);
    EXPECT_EQ(a.alpha, b.alpha);
    for (int j = 0; j < a.count(); j++)
        EXPECT_TRUE(a.colour[size_t(j)].r == b.colour[size_t(j)].r &&
                    a.colour[size_t(j)].g == b.colour[size_t(j)].g &&
                    a.colour[size_t(j)].b == b.colour[size_t(j)].b) << j;
    auto distance = [&](size_t i, int j) {
        const double al = row.alpha[i] / 255.0, el = a.alpha[size_t(j)] / 255.0;
        const RGB &e = a.colour[size_t(j)];
        const unsigned char *p = &row.rgba[i * 4];
        const double d[4] = {p[0] * al - e.r * el, p[1] * al - e.g * el, p[2] * al - e.b * el,
                             row.alpha[i] - double(a.alpha[size_t(j)])};
        return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3]);
    };
    for (size_t s = 0; s < n; s++) {
        const size_t i = order[s];
        ASSERT_EQ(a.label[i], b.label[s]) << i;
        const double own = distance(i, a.label[i]);
        for (int j = 0; j < a.count(); j++)
            ASSERT_LE(own, distance(i, j) + 3.0) << "pixel " << i << " level " << j;
    }
}

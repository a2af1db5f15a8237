// SPDX-License-Identifier: GPL-3.0-or-later
// Region segmentation: the forest, the adaptive merge threshold, smoothing,
// labels in first-pixel order, the small-region pass, averaging and cancel.
#include "preprocess/segment.h"

#include "records/Workers.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <cmath>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

using seg::edge;
using seg::image;
using seg::rgb;

bool sameImage(const cv::Mat &a, const cv::Mat &b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// An image from rows of grey levels, e.g. {"0011", "0211"} with digit d
// giving grey 100 * d.
image<rgb> greyImage(const std::vector<std::string> &rows)
{
    image<rgb> im(int32_t(rows[0].size()), int32_t(rows.size()));
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x) {
            const unsigned char v = (unsigned char)(100 * (rows[size_t(y)][size_t(x)] - '0'));
            im.at(x, y) = rgb{v, v, v};
        }
    return im;
}

struct Segmentation {
    int32_t regionCount = -7;
    std::vector<int32_t> labels;
};

// A sigma this small leaves the pixels as they are, so regions are exactly
// the 8-connected areas of one colour when k is small.
Segmentation segment(const image<rgb> &im, float sigma, float k, int32_t minSize,
                     const CancelFlag *cancel = nullptr)
{
    Segmentation s;
    s.labels.assign(size_t(im.width()) * size_t(im.height()), -7);
    seg::segment_image_mine(im, sigma, k, minSize, &s.regionCount, s.labels.data(), cancel);
    return s;
}

// Labels must run 0, 1, 2, ... in order of each region's first pixel, and
// use exactly regionCount values.
void expectConsecutive(const Segmentation &s)
{
    int32_t next = 0;
    for (int32_t l : s.labels) {
        ASSERT_GE(l, 0);
        ASSERT_LE(l, next);
        if (l == next)
            ++next;
    }
    EXPECT_EQ(next, s.regionCount);
}

// ---- universe and graph ------------------------------------------------------

TEST(Universe, JoinByRankAndSetCount)
{
    seg::universe u(5);
    EXPECT_EQ(u.setCount, 5);
    u.join(0, 1);  // equal ranks: 0 hangs under 1, whose rank grows
    EXPECT_EQ(u.find(0), 1);
    EXPECT_EQ(u.element(1).rank, 1);
    EXPECT_EQ(u.size(1), 2);
    u.join(1, 2);  // higher rank stays root
    EXPECT_EQ(u.find(2), 1);
    EXPECT_EQ(u.size(1), 3);
    EXPECT_EQ(u.element(1).rank, 1);
    u.join(3, 4);
    u.join(4, 1);  // equal ranks again: 4 goes under 1
    EXPECT_EQ(u.setCount, 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(u.find(i), 1);
    EXPECT_EQ(u.size(1), 5);
    EXPECT_EQ(u.element(1).rank, 2);
}

TEST(SegmentGraph, AdaptiveThresholdDecidesTheSecondMerge)
{
    // Edges 0-1 (weight 1) and 1-2 (weight 5). After the first merge the pair's
    // threshold is 1 + k / 2; the second edge joins when 5 fits under it.
    struct Case {
        float k;
        int32_t sets;
    } cases[] = {{0.5f, 3}, {4.0f, 2}, {7.9f, 2}, {8.0f, 1}, {10.0f, 1}};
    for (const Case &c : cases) {
        edge edges[] = {{5.0f, 1, 2}, {1.0f, 0, 1}};
        auto u = seg::segment_graph_mine(3, 2, edges, c.k, nullptr);
        EXPECT_EQ(u->setCount, c.sets) << "k = " << c.k;
        EXPECT_EQ(edges[0].weight, 1.0f) << "edges sorted in place";
    }
}

TEST(SegmentGraph, SortsByWeightThenPixels)
{
    edge edges[] = {{2, 3, 4}, {1, 5, 6}, {1, 2, 9}, {0, 7, 8}, {1, 2, 3}};
    auto u = seg::segment_graph_mine(10, 5, edges, 0.0f, nullptr);
    const edge expected[] = {{0, 7, 8}, {1, 2, 3}, {1, 2, 9}, {1, 5, 6}, {2, 3, 4}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(edges[i].weight, expected[i].weight) << i;
        EXPECT_EQ(edges[i].pixelA, expected[i].pixelA) << i;
        EXPECT_EQ(edges[i].pixelB, expected[i].pixelB) << i;
    }
    // k = 0: only the zero-weight edge merges.
    EXPECT_EQ(u->setCount, 9);
}

TEST(SegmentGraph, CancelledBeforeMergeReturnsUnmergedForest)
{
    CancelFlag cancel{true};
    edge edges[] = {{0, 0, 1}, {0, 1, 2}};
    auto u = seg::segment_graph_mine(3, 2, edges, 100.0f, &cancel);
    EXPECT_EQ(u->setCount, 3);
}

// ---- smooth ------------------------------------------------------------------

TEST(Smooth, ImpulseGivesSeparableMaskWithRepeatedBorders)
{
    // sigma 0.5: mask exp(0), exp(-2), exp(-8), normalised by
    // 2 * (m1 + m2) + m0.
    const double raw[3] = {1.0, std::exp(-2.0), std::exp(-8.0)};
    const double norm = 2 * (raw[1] + raw[2]) + raw[0];
    const double m[3] = {raw[0] / norm, raw[1] / norm, raw[2] / norm};
    auto weight = [&](int d) { return std::abs(d) < 3 ? m[std::abs(d)] : 0.0; };

    // Non-square, so a transposition mistake shows.
    image<float> in(7, 4);
    in.at(3, 1) = 1.0f;
    auto out = seg::smooth(in, 0.5f);
    ASSERT_EQ(out->width(), 7);
    ASSERT_EQ(out->height(), 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_NEAR(out->at(x, y), weight(x - 3) * weight(y - 1), 1e-6) << x << "," << y;

    // At a corner the repeated edge pixel adds the outer taps to the centre.
    image<float> corner(5, 6);
    corner.at(0, 0) = 1.0f;
    auto c = seg::smooth(corner, 0.5f);
    const double edgeSum = m[0] + m[1] + m[2];
    EXPECT_NEAR(c->at(0, 0), edgeSum * edgeSum, 1e-6);
    EXPECT_NEAR(c->at(1, 0), (m[1] + m[2]) * edgeSum, 1e-6);
    EXPECT_NEAR(c->at(2, 1), m[2] * (m[1] + m[2]), 1e-6);
}

// ---- segment_image_mine --------------------------------------------------------

TEST(SegmentImage, DiagonalNeighboursJoinAndLabelsFollowFirstPixels)
{
    // Both diagonals of the 2 x 2 blocks connect: the 1s through
    // (x+1, y+1), the 2s through (x+1, y-1).
    const image<rgb> im = greyImage({
        "120",
        "210",
        "000",
    });
    const Segmentation s = segment(im, 0.01f, 1.0f, 0);
    EXPECT_EQ(s.regionCount, 3);
    EXPECT_EQ(s.labels, (std::vector<int32_t>{0, 1, 2, 1, 0, 2, 2, 2, 2}));
}

TEST(SegmentImage, LabelsConsecutiveInFirstPixelOrder)
{
    // Region of '2' starts before the large '0' region's root could be
    // anywhere; labels still follow the first pixel of each region.
    const image<rgb> im = greyImage({
        "2200011",
        "0000011",
        "0330000",
        "0330002",
    });
    const Segmentation s = segment(im, 0.01f, 1.0f, 0);
    expectConsecutive(s);
    EXPECT_EQ(s.regionCount, 5);
    const std::vector<int32_t> expected = {
        0, 0, 1, 1, 1, 2, 2,
        1, 1, 1, 1, 1, 2, 2,
        1, 3, 3, 1, 1, 1, 1,
        1, 3, 3, 1, 1, 1, 4,
    };
    EXPECT_EQ(s.labels, expected);

    // Random images: always consecutive, whatever the merge order.
    std::mt19937 rng(17);
    for (int trial = 0; trial < 5; ++trial) {
        image<rgb> r(23, 17);
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 23; ++x) {
                const unsigned char v = (unsigned char)(rng() % 4 * 60);
                r.at(x, y) = rgb{v, (unsigned char)(255 - v), v};
            }
        expectConsecutive(segment(r, 0.5f, 150.0f, 3));
        expectConsecutive(segment(r, 0.8f, 20.0f, 0));
    }
}

TEST(SegmentImage, ThinImagesSegmentIntoRuns)
{
    // One row has only horizontal edges and one column only vertical ones:
    // every region is one unbroken run, and the obvious runs come out.
    const image<rgb> row = greyImage({"0001122200"});
    Segmentation s = segment(row, 0.01f, 1.0f, 0);
    EXPECT_EQ(s.regionCount, 4);
    EXPECT_EQ(s.labels, (std::vector<int32_t>{0, 0, 0, 1, 1, 2, 2, 2, 3, 3}));

    const image<rgb> column = greyImage({"0", "0", "1", "1", "1", "0", "2"});
    s = segment(column, 0.01f, 1.0f, 0);
    EXPECT_EQ(s.regionCount, 4);
    EXPECT_EQ(s.labels, (std::vector<int32_t>{0, 0, 1, 1, 1, 2, 3}));

    std::mt19937 rng(5);
    for (const cv::Size size : {cv::Size(41, 1), cv::Size(1, 41)}) {
        image<rgb> im(size.width, size.height);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                const unsigned char v = (unsigned char)(rng() % 3 * 100);
                im.at(x, y) = rgb{v, v, v};
            }
        const Segmentation r = segment(im, 0.5f, 100.0f, 0);
        expectConsecutive(r);
        for (size_t i = 1; i < r.labels.size(); ++i)
            EXPECT_TRUE(r.labels[i] == r.labels[i - 1] || r.labels[i] == r.labels[i - 1] + 1)
                << size << " pixel " << i;
    }
}

TEST(SegmentImage, SmallRegionsMergeIntoNeighbours)
{
    const image<rgb> im = greyImage({
        "000000",
        "000000",
        "002000",
        "000000",
        "000011",
        "000011",
    });
    struct Case {
        int32_t minSize, regions;
    } cases[] = {{0, 3}, {1, 3}, {2, 2}, {5, 1}, {1000, 1}};
    for (const Case &c : cases) {
        const Segmentation s = segment(im, 0.01f, 1.0f, c.minSize);
        EXPECT_EQ(s.regionCount, c.regions) << "minSize " << c.minSize;
        expectConsecutive(s);
    }
}

// segment_image_mine written out with the public pieces, step by step:
// split, smooth, initEdge in the documented sequence, segment_graph_mine,
// the small-region pass, labels by first pixel.
Segmentation referenceSegment(const image<rgb> &im, float sigma, float k, int32_t minSize)
{
    const int w = im.width(), h = im.height();
    image<float> r(w, h), g(w, h), b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            r.at(x, y) = im.at(x, y).r;
            g.at(x, y) = im.at(x, y).g;
            b.at(x, y) = im.at(x, y).b;
        }
    auto sr = seg::smooth(r, sigma), sg = seg::smooth(g, sigma), sb = seg::smooth(b, sigma);
    std::vector<edge> edges;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x < w - 1) {
                edges.push_back(seg::initEdge(*sr, *sg, *sb, x, y, x + 1, y));
                if (y < h - 1) {
                    edges.push_back(seg::initEdge(*sr, *sg, *sb, x, y, x, y + 1));
                    edges.push_back(seg::initEdge(*sr, *sg, *sb, x, y, x + 1, y + 1));
                }
                if (y > 0)
                    edges.push_back(seg::initEdge(*sr, *sg, *sb, x, y, x + 1, y - 1));
            } else if (y < h - 1) {
                edges.push_back(seg::initEdge(*sr, *sg, *sb, x, y, x, y + 1));
            }
        }
    auto u = seg::segment_graph_mine(w * h, int32_t(edges.size()), edges.data(), k, nullptr);
    for (const edge &e : edges) {
        const int32_t a = u->find(e.pixelA), c = u->find(e.pixelB);
        if (a != c && (u->size(a) < minSize || u->size(c) < minSize))
            u->join(a, c);
    }
    Segmentation s;
    s.regionCount = u->setCount;
    std::map<int32_t, int32_t> labelOf;
    for (int i = 0; i < w * h; ++i) {
        const int32_t root = u->find(i);
        if (!labelOf.count(root)) {
            const int32_t next = int32_t(labelOf.size());
            labelOf[root] = next;
        }
        s.labels.push_back(labelOf[root]);
    }
    return s;
}

TEST(SegmentImage, MatchesStepByStepReference)
{
    // Few grey levels give many equal weights, so the tie order of the
    // sorted edges matters for the small-region pass.
    std::mt19937 rng(23);
    struct Case {
        int w, h, levels;
        float sigma, k;
        int32_t minSize;
    } cases[] = {
        {31, 19, 3, 0.5f, 300.0f, 0}, {31, 19, 3, 0.5f, 30.0f, 4},  {24, 24, 2, 0.01f, 1.0f, 3},
        {40, 7, 5, 0.8f, 50.0f, 6},   {1, 30, 3, 0.5f, 10.0f, 2},   {30, 1, 3, 0.5f, 10.0f, 2},
        {2, 2, 2, 0.5f, 300.0f, 0},   {17, 13, 256, 0.5f, 40.0f, 5},
        // Taller than one band of rows: the bands' smoothing and edges must
        // join without a seam.
        {150, 140, 256, 0.5f, 300.0f, 0}, {90, 200, 4, 0.8f, 50.0f, 6},
        // Several bands whose edges share buckets: with many levels the
        // buckets hold hundreds of distinct weights, with few they hold
        // long runs of equal ones, which must stay in pixel order.
        {300, 260, 256, 0.5f, 300.0f, 0}, {260, 300, 3, 0.5f, 30.0f, 4},
    };
    // The edges are built and sorted on one thread or several.
    const int threadCounts[] = {1, 2, 3, 8};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " minSize " + std::to_string(c.minSize));
        image<rgb> im(c.w, c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const int step = 255 / std::max(c.levels - 1, 1);
                im.at(x, y) = rgb{(unsigned char)(int(rng() % unsigned(c.levels)) * step),
                                  (unsigned char)(int(rng() % unsigned(c.levels)) * step), 90};
            }
        const Segmentation expected = referenceSegment(im, c.sigma, c.k, c.minSize);
        for (int threads : threadCounts) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            setWorkerThreads(threads);
            const Segmentation got = segment(im, c.sigma, c.k, c.minSize);
            EXPECT_EQ(got.regionCount, expected.regionCount);
            EXPECT_EQ(got.labels, expected.labels);
        }
        setWorkerThreads(0);
    }
}

// An image of soft shapes, broad flat areas and gradients, with noise of
// the given amplitude: a band of rows merges many of its edges itself and
// leaves the rest, and broad areas soon reach into the neighbouring bands.
image<rgb> softImage(int w, int h, int noise, unsigned seed)
{
    std::mt19937 rng(seed);
    image<rgb> im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int r = 40 + 150 * x / std::max(w - 1, 1), g = 200, b = 60;
            const int dx = x - w / 3, dy = y - h / 2;
            if (dx * dx + dy * dy < (h / 4) * (h / 4))
                g = 30, b = 220;  // a disc
            if (y > 2 * h / 3)
                r = g = b = 128;  // a flat floor
            if ((x / 9 + y / 7) % 11 == 0)
                r = 255 - r;  // thin stripes
            auto jitter = [&](int v) {
                const int n = noise > 0 ? int(rng() % unsigned(2 * noise + 1)) - noise : 0;
                return (unsigned char)std::min(255, std::max(0, v + n));
            };
            im.at(x, y) = rgb{jitter(r), jitter(g), jitter(b)};
        }
    return im;
}

TEST(SegmentImage, BandsMergeAsTheWholeImage)
{
    // The bands of rows merge early along the edges they can decide; the
    // regions must be those of the plain merge over all edges in order,
    // whatever the size of the bands (8 rows at the least, up to a
    // sixteenth of the image), the noise and the thread count.
    struct Case {
        int w, h, noise;
        float sigma, k;
        int32_t minSize;
    } cases[] = {
        {600, 400, 0, 0.5f, 300.0f, 0},   {600, 400, 2, 0.5f, 300.0f, 0},
        {600, 400, 6, 0.5f, 300.0f, 9},   {600, 400, 2, 0.8f, 40.0f, 0},
        {500, 300, 1, 0.5f, 1000.0f, 25}, {1200, 40, 3, 0.5f, 300.0f, 0},
        {35, 900, 3, 0.5f, 300.0f, 4},    {257, 263, 20, 0.5f, 300.0f, 0},
        {700, 500, 1, 0.5f, 10.0f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " noise " + std::to_string(c.noise) +
                     " k " + std::to_string(c.k) + " minSize " + std::to_string(c.minSize));
        const image<rgb> im = softImage(c.w, c.h, c.noise, unsigned(c.w * 31 + c.noise));
        const Segmentation expected = referenceSegment(im, c.sigma, c.k, c.minSize);
        for (int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            setWorkerThreads(threads);
            const Segmentation got = segment(im, c.sigma, c.k, c.minSize);
            EXPECT_EQ(got.regionCount, expected.regionCount);
            EXPECT_TRUE(got.labels == expected.labels);
        }
        setWorkerThreads(0);
    }
}

TEST(SegmentImage, PhotoMatchesTheWholeImageMerge)
{
    // A photograph as it is, blurred (broad smooth areas, as after Area
    // Mode's smoothing) and enlarged twice with the blur (a giant region
    // forms across the bands early in the order).
    const cv::Mat photo = cv::imread(QM_SAMPLES_DIR "/landscape.jpg");
    ASSERT_FALSE(photo.empty());
    cv::Mat blurred, enlarged;
    cv::GaussianBlur(photo, blurred, cv::Size(7, 7), 2.0);
    cv::resize(blurred, enlarged, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
    struct Case {
        const cv::Mat *picture;
        const char *name;
        int32_t minSize;
    } cases[] = {{&photo, "photo", 0}, {&blurred, "blurred", 0}, {&blurred, "blurred", 20},
                 {&enlarged, "enlarged", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " minSize " + std::to_string(c.minSize));
        image<rgb> im(c.picture->cols, c.picture->rows);
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x) {
                const cv::Vec3b p = c.picture->at<cv::Vec3b>(y, x);
                im.at(x, y) = rgb{p[2], p[1], p[0]};
            }
        const Segmentation expected = referenceSegment(im, 0.5f, 300.0f, c.minSize);
        ASSERT_GT(expected.regionCount, 10);
        for (int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            setWorkerThreads(threads);
            const Segmentation got = segment(im, 0.5f, 300.0f, c.minSize);
            EXPECT_EQ(got.regionCount, expected.regionCount);
            EXPECT_TRUE(got.labels == expected.labels);
        }
        setWorkerThreads(0);
    }
}

TEST(SegmentImage, EqualWeightsTakenInPixelOrder)
{
    // The one-pixel region S (grey 100) is equally far from A (50, upper
    // right) and B (150, right and lower right). Edges of equal weight are
    // taken by pixelA, then pixelB: S's edge to its upper right neighbour
    // comes first, so the small-region pass joins S to A.
    image<rgb> im(5, 5);
    const char *layout[] = {"CCCAA", "CCCAA", "CCSBB", "CCCBB", "CCCBB"};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            const char c = layout[y][x];
            const unsigned char v = c == 'A' ? 50 : c == 'S' ? 100 : c == 'B' ? 150 : 250;
            im.at(x, y) = rgb{v, v, v};
        }
    const Segmentation s = segment(im, 0.01f, 1.0f, 2);
    EXPECT_EQ(s.regionCount, 3);
    EXPECT_EQ(s.labels[2 * 5 + 2], s.labels[3]) << "S joins A";
    EXPECT_NE(s.labels[2 * 5 + 2], s.labels[2 * 5 + 3]);

    // Mirrored: now B's edge to S starts at the lower pixel number (B is
    // left of S, A lower right), so S joins B.
    const char *mirrored[] = {"CCCCC", "CCCCC", "BBSCC", "BBCAA", "BBCAA"};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            const char c = mirrored[y][x];
            const unsigned char v = c == 'A' ? 50 : c == 'S' ? 100 : c == 'B' ? 150 : 250;
            im.at(x, y) = rgb{v, v, v};
        }
    const Segmentation m = segment(im, 0.01f, 1.0f, 2);
    EXPECT_EQ(m.regionCount, 3);
    EXPECT_EQ(m.labels[2 * 5 + 2], m.labels[2 * 5 + 1]) << "S joins B";
}

TEST(SegmentImage, CancelWritesNoOutput)
{
    CancelFlag cancel{true};
    const image<rgb> im = greyImage({"0120", "0120"});
    const Segmentation s = segment(im, 0.5f, 300.0f, 0, &cancel);
    EXPECT_EQ(s.regionCount, -7);
    for (int32_t l : s.labels)
        EXPECT_EQ(l, -7);
}

// ---- cv_performSegment -------------------------------------------------------

// The rewritten value of a uniform region of value v: v / 255 rounded to
// single precision, times 255, truncated; whatever the region's size.
unsigned char uniformResult(unsigned char v) { return (unsigned char)int(double(float(v / 255.0)) * 255.0); }

TEST(PerformSegment, UniformImageIsOneRegionOfTruncatedMean)
{
    const cv::Size sizes[] = {{1, 1}, {17, 1}, {1, 13}, {31, 23}};
    for (const cv::Size &size : sizes) {
        cv::Mat img(size, CV_8UC3, cv::Scalar(200, 7, 255));
        cv_performSegment(img, 0.5f, 150.0f, 5.0f, nullptr);
        const cv::Vec3b expected(uniformResult(200), uniformResult(7), uniformResult(255));
        for (auto it = img.begin<cv::Vec3b>(); it != img.end<cv::Vec3b>(); ++it)
            ASSERT_EQ(*it, expected) << size;
        EXPECT_GE(expected[0], 199);
        EXPECT_LE(expected[0], 200);
    }

    image<rgb> one(1, 1);
    one.at(0, 0) = rgb{1, 2, 3};
    const Segmentation s = segment(one, 0.5f, 300.0f, 0);
    EXPECT_EQ(s.regionCount, 1);
    EXPECT_EQ(s.labels, std::vector<int32_t>{0});
}

TEST(PerformSegment, RegionsPaintedWithTheirAverages)
{
    // The painted regions are those of segment_image_mine with sigma 0.5,
    // k = 2 * similarity and minSize = minimumSize - 5, each painted with
    // its pixels' average (truncated, so within one below the exact mean).
    std::mt19937 rng(9);
    cv::Mat img(14, 18, CV_8UC3);
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) {
            const int base = (x < 9) == (y < 7) ? 40 : 210;
            img.at<cv::Vec3b>(y, x) =
                cv::Vec3b(uchar(base + rng() % 9), uchar(base), uchar(255 - base - rng() % 5));
        }
    struct Case {
        float similarity, minimumSize;
    } cases[] = {{150, 5}, {20, 5}, {20, 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE("similarity " + std::to_string(c.similarity));
        image<rgb> copy(img.cols, img.rows);
        for (int y = 0; y < img.rows; ++y)
            std::memcpy(copy.row(y), img.ptr(y), size_t(img.cols) * 3);
        const Segmentation s = segment(copy, 0.5f, 2 * c.similarity, int32_t(c.minimumSize - 5));
        ASSERT_GT(s.regionCount, 1);

        std::vector<cv::Vec3d> sum(size_t(s.regionCount), cv::Vec3d(0, 0, 0));
        std::vector<int> count(size_t(s.regionCount), 0);
        for (int i = 0; i < img.rows * img.cols; ++i) {
            const cv::Vec3b p = img.at<cv::Vec3b>(i / img.cols, i % img.cols);
            sum[size_t(s.labels[size_t(i)])] += cv::Vec3d(p[0], p[1], p[2]);
            count[size_t(s.labels[size_t(i)])]++;
        }
        cv::Mat out = img.clone();
        cv_performSegment(out, 0.5f, c.similarity, c.minimumSize, nullptr);
        for (int i = 0; i < img.rows * img.cols; ++i) {
            const int32_t l = s.labels[size_t(i)];
            const cv::Vec3b p = out.at<cv::Vec3b>(i / img.cols, i % img.cols);
            for (int ch = 0; ch < 3; ++ch) {
                const double mean = sum[size_t(l)][ch] / count[size_t(l)];
                ASSERT_LE(p[ch], mean + 1e-3) << "pixel " << i;
                ASSERT_GT(p[ch], mean - 1.0 - 1e-3) << "pixel " << i;
            }
        }
    }
}

// Pixels whose colour differs from all eight neighbours: in a painted
// result these are exactly the one-pixel regions.
int isolatedPixels(const cv::Mat &m)
{
    int n = 0;
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            bool alone = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int yy = y + dy, xx = x + dx;
                    if ((dx || dy) && yy >= 0 && yy < m.rows && xx >= 0 && xx < m.cols &&
                        m.at<cv::Vec3b>(yy, xx) == m.at<cv::Vec3b>(y, x))
                        alone = false;
                }
            n += alone;
        }
    return n;
}

TEST(PerformSegment, MinimumSizeCountsFromFive)
{
    // minimumSize - 5 truncates toward zero; up to 6.9 no region is below
    // the limit (0 or 1). From 7 on, one-pixel regions are merged away.
    cv::Mat img(20, 20, CV_8UC3);
    cv::theRNG().state = 12345;
    cv::randu(img, 0, 256);
    cv::Mat plain = img.clone();
    cv_performSegment(plain, 0.5f, 0.5f, 5.0f, nullptr);
    ASSERT_GT(isolatedPixels(plain), 0);
    for (float minimumSize : {0.0f, 4.5f, 6.0f, 6.9f}) {
        cv::Mat m = img.clone();
        cv_performSegment(m, 0.5f, 0.5f, minimumSize, nullptr);
        EXPECT_TRUE(sameImage(m, plain)) << "minimumSize " << minimumSize;
    }
    cv::Mat merged = img.clone();
    cv_performSegment(merged, 0.5f, 0.5f, 7.0f, nullptr);
    EXPECT_EQ(isolatedPixels(merged), 0);
}

TEST(PerformSegment, SamePictureAtEveryThreadCount)
{
    // The bands' merge, the labels and the region averages are shared out
    // among the threads; the painted picture must not change with their
    // number, on a photograph and, enlarged, on one of several bands of
    // rows per thread.
    const cv::Mat photo = cv::imread(QM_SAMPLES_DIR "/landscape.jpg");
    ASSERT_FALSE(photo.empty());
    cv::Mat rgb, enlarged;
    cv::cvtColor(photo, rgb, cv::COLOR_BGR2RGB);
    cv::resize(rgb, enlarged, cv::Size(), 2.5, 2.5, cv::INTER_CUBIC);
    for (const cv::Mat *picture : {&rgb, &enlarged})
        for (const float minimumSize : {5.0f, 40.0f}) {
            SCOPED_TRACE(std::to_string(picture->cols) + " wide, minimum size " + std::to_string(minimumSize));
            setWorkerThreads(1);
            cv::Mat one = picture->clone();
            cv_performSegment(one, 0.5f, 150.0f, minimumSize, nullptr);
            ASSERT_FALSE(sameImage(one, *picture));
            for (int threads : {2, 3, 8}) {
                setWorkerThreads(threads);
                cv::Mat m = picture->clone();
                cv_performSegment(m, 0.5f, 150.0f, minimumSize, nullptr);
                EXPECT_TRUE(sameImage(m, one)) << threads << " threads";
            }
        }
    setWorkerThreads(0);
}

TEST(SetAverageColor, LargeRegionKeepsItsColour)
{
    // Four million pixels of one colour: per-pixel sums in single precision
    // would drift (200 turns into 196 at three million pixels).
    cv::Mat img(2000, 2000, CV_8UC3, cv::Scalar(200, 50, 3));
    std::vector<int32_t> labels(size_t(img.total()), 0);
    setAverageColor(img, labels.data(), 1, 0);
    const cv::Vec3b expected(uniformResult(200), uniformResult(50), uniformResult(3));
    EXPECT_GE(expected[0], 199);
    const cv::Mat want(img.size(), CV_8UC3, cv::Scalar(expected[0], expected[1], expected[2]));
    EXPECT_TRUE(sameImage(img, want));

    // Two labels interleaved: each gets the mean of its own pixels.
    cv::Mat two(3, 4, CV_8UC3);
    std::vector<int32_t> l(12);
    for (int i = 0; i < 12; ++i) {
        l[size_t(i)] = i % 2;
        two.at<cv::Vec3b>(i / 4, i % 4) = i % 2 ? cv::Vec3b(100, 110, 120) : cv::Vec3b(uchar(10 + i), 0, 255);
    }
    setAverageColor(two, l.data(), 2, 0);
    // Label 0 holds red 10, 12, ..., 20: mean 15.
    EXPECT_EQ(two.at<cv::Vec3b>(0, 0), cv::Vec3b(uniformResult(15), 0, uniformResult(255)));
    EXPECT_EQ(two.at<cv::Vec3b>(0, 1), cv::Vec3b(uniformResult(100), uniformResult(110), uniformResult(120)));
}

TEST(PerformSegment, CancelLeavesImageUntouched)
{
    cv::Mat img(40, 50, CV_8UC3);
    cv::randu(img, 0, 256);
    const cv::Mat before = img.clone();
    CancelFlag cancel{true};
    cv_performSegment(img, 0.5f, 150.0f, 5.0f, &cancel);
    EXPECT_TRUE(sameImage(img, before));

    // Cancelled at an arbitrary moment from another thread: the image is
    // either untouched or the complete result, never partly painted.
    cv::Mat complete = before.clone();
    cv_performSegment(complete, 0.5f, 150.0f, 5.0f, nullptr);
    ASSERT_FALSE(sameImage(complete, before));
    for (int delayUs : {0, 50, 200, 1000, 3000}) {
        cv::Mat m = before.clone();
        CancelFlag flag{false};
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            flag.store(true, std::memory_order_relaxed);
        });
        cv_performSegment(m, 0.5f, 150.0f, 5.0f, &flag);
        canceller.join();
        EXPECT_TRUE(sameImage(m, before) || sameImage(m, complete)) << "delay " << delayUs;
    }
}

TEST(PerformSegment, OtherMatrixTypesAreLeftAlone)
{
    cv::Mat grey(5, 5, CV_8UC1, cv::Scalar(9));
    cv_performSegment(grey, 0.5f, 150.0f, 5.0f, nullptr);
    EXPECT_EQ(cv::countNonZero(grey != 9), 0);
    cv::Mat empty;
    cv_performSegment(empty, 0.5f, 150.0f, 5.0f, nullptr);
    EXPECT_TRUE(empty.empty());
}

}  // namespace

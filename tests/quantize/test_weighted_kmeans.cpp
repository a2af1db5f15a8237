// SPDX-License-Identifier: GPL-3.0-or-later
// The assignment of points to their nearest centres: every vector kernel
// and every thread count against the plain loop, bit for bit.
#include "quantize/weighted_kmeans.h"
#include "records/Workers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// n points with coordinates on a grid of `levels` values (so that some lie
// at equal distances from two centres) and k centres, a few of them equal.
template <int D>
void randomSet(size_t n, int k, int levels, unsigned seed, KMeansPoints<D> &pts, KMeansState<D> &s)
{
    std::mt19937 rng(seed);
    pts.resize(n);
    for (size_t i = 0; i < n; i++) {
        for (int a = 0; a < D; a++)
            pts.v[size_t(a)][i] = float(rng() % unsigned(levels)) * (255.0f / float(levels - 1));
        pts.weight[i] = double(1 + rng() % 1000) / 7.0;
    }
    for (int a = 0; a < D; a++) {
        s.centre[size_t(a)].resize(size_t(k));
        for (int j = 0; j < k; j++)
            s.centre[size_t(a)][size_t(j)] =
                j % 5 == 4 ? s.centre[size_t(a)][size_t(j - 1)]  // a twin of the centre before
                           : float(rng() % 25600) / 100.0f;
    }
    s.label.assign(n, -1);
    s.dist.assign(n, -1.0f);
}

template <int D>
void expectKernelsAgree()
{
    struct Case {
        size_t n;
        int k, levels;
    };
    // Fewer points than a register, whole registers and a remainder, and
    // enough points and centres (four million distances) to be shared out
    // among threads; one centre, a few, many.
    const Case cases[] = {{1, 1, 256}, {7, 3, 4}, {17, 8, 256}, {1000, 2, 3}, {1025, 33, 256},
                          {40000, 8, 256}, {70001, 12, 5}, {5000, 256, 256}, {70001, 64, 7}};
    unsigned seed = 90;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "D " << D << " n " << c.n << " k " << c.k);
        KMeansPoints<D> pts;
        KMeansState<D> plain;
        randomSet(c.n, c.k, c.levels, ++seed, pts, plain);
        setWorkerThreads(1);
        kmeansAssign(pts, plain, AssignKernel::Plain);
        // The plain loop's answer, checked against the definition.
        for (size_t i = 0; i < c.n; i += 97) {
            float nearest = 0;
            int which = -1;
            for (int j = 0; j < c.k; j++) {
                float d = 0;
                for (int a = 0; a < D; a++) {
                    const float diff = pts.v[size_t(a)][i] - plain.centre[size_t(a)][size_t(j)];
                    d = a == 0 ? diff * diff : d + diff * diff;
                }
                if (which < 0 || d < nearest) {
                    nearest = d;
                    which = j;
                }
            }
            ASSERT_EQ(plain.label[i], which) << i;
            ASSERT_EQ(plain.dist[i], nearest) << i;
        }
        for (const AssignKernel kernel : assignKernels())
            for (int threads : {1, 2, 3}) {
                setWorkerThreads(threads);
                KMeansState<D> s = plain;
                s.label.assign(c.n, -1);
                s.dist.assign(c.n, -1.0f);
                s.error = 0;
                kmeansAssign(pts, s, kernel);
                EXPECT_EQ(s.label, plain.label) << "kernel " << int(kernel) << ", " << threads << " threads";
                EXPECT_EQ(0, std::memcmp(s.dist.data(), plain.dist.data(), c.n * sizeof(float)))
                    << "kernel " << int(kernel) << ", " << threads << " threads";
                EXPECT_EQ(0, std::memcmp(&s.error, &plain.error, sizeof(double)))
                    << "kernel " << int(kernel) << ", " << threads << " threads";
            }
        setWorkerThreads(0);
    }
}

TEST(WeightedKMeans, EveryAssignmentKernelAndThreadCountGivesThePlainLoopsBits)
{
    ASSERT_EQ(assignKernels().front(), AssignKernel::Plain);
    expectKernelsAgree<3>();
    expectKernelsAgree<4>();
}

}  // namespace

namespace {

// The attempts run side by side on several threads, each from where the
// generator would stand had the attempts before it drawn their starts:
// the clustering is the one a single thread finds, bit for bit.
template <int D>
void expectSameClusteringAtEveryThreadCount()
{
    struct Case {
        size_t n;
        int k, levels;
        bool firstHeaviest;
    };
    // Few points and many; the heaviest point first or drawn; K of one,
    // a few and many (the starts draw K - 1 times per trial).
    const Case cases[] = {{300, 1, 256, false}, {2000, 5, 6, false}, {20000, 8, 256, true},
                          {70000, 16, 64, false}, {9000, 48, 256, true}};
    unsigned seed = 400;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "D " << D << " n " << c.n << " k " << c.k);
        KMeansPoints<D> pts;
        KMeansState<D> unused;
        randomSet(c.n, c.k, c.levels, ++seed, pts, unused);
        KMeansPlan plan{0x1234567ULL + seed, 3, 20, 1e-4, 3, c.firstHeaviest, true};
        setWorkerThreads(1);
        KMeansState<D> one;
        ASSERT_TRUE(kmeansCluster(pts, c.k, plan, one, nullptr));
        int steps = 0;
        for (int threads : {2, 3, 8}) {
            setWorkerThreads(threads);
            KMeansState<D> s;
            const KMeansSteps hear{nullptr, [&] { steps++; }};
            ASSERT_TRUE(kmeansCluster(pts, c.k, plan, s, nullptr, hear));
            for (int a = 0; a < D; a++)
                EXPECT_EQ(s.centre[size_t(a)], one.centre[size_t(a)]) << threads << " threads";
            EXPECT_EQ(s.label, one.label) << threads << " threads";
            EXPECT_EQ(0, std::memcmp(&s.error, &one.error, sizeof(double))) << threads << " threads";
        }
        EXPECT_GT(steps, 0);
        // More attempts never fit worse.
        KMeansPlan once = plan;
        once.attempts = 1;
        KMeansState<D> first;
        ASSERT_TRUE(kmeansCluster(pts, c.k, once, first, nullptr));
        EXPECT_LE(one.error, first.error);
        setWorkerThreads(0);
    }
}

}  // namespace

TEST(WeightedKMeans, AttemptsSideBySideGiveTheOneThreadClustering)
{
    expectSameClusteringAtEveryThreadCount<3>();
    expectSameClusteringAtEveryThreadCount<4>();
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Weighted k-means over distinct points: the one clustering routine of the
// quantizers. The opaque quantizer clusters the colours of its histogram
// (three coordinates, r, g, b); the translucent one its premultiplied
// colours with their alpha (four). A point weighs what its pixels weigh,
// so iterating over the distinct points minimises the same squared error
// as iterating over every pixel.
//
// An attempt starts greedily (weighted k-means++: each further centre the
// best of a few candidates drawn by weight times squared distance to the
// nearest centre so far), then takes Lloyd steps until no centre moves by
// more than the plan's threshold. Deterministic: the draws come from the
// plan's seed, and the arithmetic runs in one fixed order.
#pragma once

#include "records/TraceData.h"

#include <array>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

// The points, one coordinate per array, and their weights.
template <int D>
struct KMeansPoints {
    std::array<std::vector<float>, D> v;  // D arrays of n coordinates
    std::vector<double> weight;           // n weights, none negative

    size_t size() const { return weight.size(); }
    void resize(size_t n)
    {
        for (std::vector<float> &c : v)
            c.resize(n);
        weight.resize(n);
    }
};

// A clustering: k centres, each point's label and its squared distance to
// that label's centre.
template <int D>
struct KMeansState {
    std::array<std::vector<float>, D> centre;  // D arrays of k coordinates
    std::vector<int32_t> label;                // n
    std::vector<float> dist;                   // n
    double error = DBL_MAX;                    // sum of weight * dist

    int k() const { return int(centre[0].size()); }
};

// How the clusterings start, settle and recover.
struct KMeansPlan {
    uint64_t seed;          // of the generator that feeds every attempt in turn
    int attempts;           // the one of least error is kept
    int steps;              // most Lloyd steps after an attempt's first assignment
    double settled;         // largest squared centre move that counts as settled
    int seedTrials;         // candidates drawn for each centre after the first
    bool firstHeaviest;     // first centre: the heaviest point, else drawn by weight
    bool restartEmptied;    // an emptied cluster restarts at the point farthest
                            // from its centre, else it keeps its place
};

// Hears of the clustering's steps: attemptStarting(a) before attempt a is
// seeded, stepDone() after its first assignment and after every Lloyd step.
struct KMeansSteps {
    std::function<void(int)> attemptStarting;
    std::function<void()> stepDone;
};

// The best of plan.attempts clusterings of pts into k centres, into best
// (label and dist sized to the points). With no more points than k every
// point is its own centre, the last repeated up to k (the repeats take no
// point). False when cancelled (tested before each attempt and each step).
template <int D>
bool kmeansCluster(const KMeansPoints<D> &pts, int k, const KMeansPlan &plan,
                   KMeansState<D> &best, const CancelFlag *cancel,
                   const KMeansSteps &steps = KMeansSteps());

// Every point's nearest centre, the first on ties, and the error. Large
// sets of points are shared out among workerThreads() threads; the same
// result at any count.
template <int D>
void kmeansAssign(const KMeansPoints<D> &pts, KMeansState<D> &s);

// The ways the assignment can run: a point at a time, or 8 or 16 points at
// once in AVX2 or AVX-512 registers. Each gives the same labels, distances
// and error bit for bit; kmeansAssign takes the last of assignKernels().
enum class AssignKernel { Plain, Avx2, Avx512 };

// The kernels this build and processor can run, Plain first.
std::vector<AssignKernel> assignKernels();

// kmeansAssign with the given kernel, one of assignKernels().
template <int D>
void kmeansAssign(const KMeansPoints<D> &pts, KMeansState<D> &s, AssignKernel kernel);

// Up to `count` Lloyd steps on an assigned clustering: the centres move to
// their clusters' weighted means and the points are assigned again, until
// no centre moves by more than plan.settled. False when cancelled.
template <int D>
bool kmeansSteps(const KMeansPoints<D> &pts, KMeansState<D> &s, int count, const KMeansPlan &plan,
                 const CancelFlag *cancel, const KMeansSteps &steps = KMeansSteps());

// A value per 32-bit key, zero until set. Keys of 24 bits from a large
// image get one entry per key (untouched pages of it are never faulted
// in); otherwise a hash table that grows with the keys met, since
// clearing the whole range would cost more than the keys themselves. A
// reference from [] is good until the next lookup of a key not met
// before. Key 0xFFFFFFFF is not held.
class KeyTable {
public:
    // False when out of memory. keys24 says every key is below 1 << 24.
    bool init(size_t pixels, bool keys24);
    uint32_t &operator[](uint32_t key)
    {
        if (m_dense)
            return m_dense.get()[key];
        size_t i = slotOf(key);
        if (m_slots[i].key == 0) {
            // At most half the slots are used, so probes stay short.
            if (2 * (m_used + 1) > m_slots.size()) {
                grow();
                i = slotOf(key);
            }
            m_slots[i].key = key + 1;
            m_used++;
        }
        return m_slots[i].value;
    }

    // The value of a key met before, without changing the table, so that
    // several threads may read it at once.
    uint32_t at(uint32_t key) const
    {
        return m_dense ? m_dense.get()[key] : m_slots[slotOf(key)].value;
    }

    // One entry per 24-bit key: entries apart may be written by threads
    // apart, through &table[0].
    bool dense() const { return m_dense != nullptr; }

private:
    struct Slot {
        uint32_t key;  // key + 1, 0 when free
        uint32_t value;
    };

    // Linear probing: the slot holding key, else the free slot to hold it.
    size_t slotOf(uint32_t key) const
    {
        const size_t mask = m_slots.size() - 1;
        size_t i = (size_t(key) * 0x9E3779B1u) & mask;
        while (m_slots[i].key != key + 1 && m_slots[i].key != 0)
            i = (i + 1) & mask;
        return i;
    }
    void grow();

    struct FreeTable {
        void operator()(uint32_t *t) const { std::free(t); }
    };
    std::unique_ptr<uint32_t, FreeTable> m_dense;  // 1 << 24 entries, or null
    std::vector<Slot> m_slots;                     // a power of two of them
    size_t m_used = 0;
};

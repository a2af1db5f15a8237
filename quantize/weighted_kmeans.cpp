// SPDX-License-Identifier: GPL-3.0-or-later
// Weighted k-means over distinct points. See weighted_kmeans.h.
#include "quantize/weighted_kmeans.h"

#include "records/Workers.h"


#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <random>

// The assignment has kernels for wider vector units, chosen when the
// processor has them.
#if defined(__x86_64__) && defined(__GNUC__)
#define QM_X86_DISPATCH 1
#include <immintrin.h>
#else
#define QM_X86_DISPATCH 0
#endif

namespace {

constexpr size_t kBlock = 1024;  // points per assignment block

// The coordinate arrays of the points, or of a centre's coordinates, held
// in registers: the hot loops read them through this.
template <int D>
struct Coords {
    static_assert(D == 3 || D == 4, "three or four coordinates");
    const float *v0, *v1, *v2, *v3;

    explicit Coords(const std::array<std::vector<float>, D> &v)
        : v0(v[0].data()), v1(v[1].data()), v2(v[2].data()), v3(v[D - 1].data())
    {
    }
    // Squared distance of point i to c, the coordinates summed in order.
    float distance(size_t i, float c0, float c1, float c2, float c3) const
    {
        const float d0 = v0[i] - c0, d1 = v1[i] - c1, d2 = v2[i] - c2;
        if constexpr (D == 4) {
            const float d3 = v3[i] - c3;
            return d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
        }
        return d0 * d0 + d1 * d1 + d2 * d2;
    }
    float distance(size_t i, const std::array<float, D> &c) const
    {
        return distance(i, c[0], c[1], c[2], c[D - 1]);
    }
};

template <int D>
std::array<float, D> pointAt(const KMeansPoints<D> &pts, size_t i)
{
    std::array<float, D> p;
    for (int a = 0; a < D; a++)
        p[size_t(a)] = pts.v[size_t(a)][i];
    return p;
}

// A uniform draw in [0, 1) from the top 53 bits of the generator.
double uniform(std::mt19937_64 &gen)
{
    return double(gen() >> 11) * (1.0 / 9007199254740992.0);
}

// Index of the point at which the running sum of p passes u * total.
size_t pick(const std::vector<double> &p, double total, double u)
{
    const double target = u * total;
    double sum = 0;
    size_t last = 0;
    for (size_t i = 0; i < p.size(); i++) {
        if (p[i] <= 0)
            continue;
        sum += p[i];
        last = i;
        if (sum > target)
            return i;
    }
    return last;  // rounding ran past the end
}

// The greedy start: the first centre the heaviest point or one drawn by
// weight; for each further one, plan.seedTrials candidates drawn by weight
// times the squared distance to the nearest centre so far, keeping the one
// that leaves the least weighted distance. A single draw per step lets the
// blended colours along edges take a centre of their own often enough to
// miss a whole flat region. Needs more points than centres.
template <int D>
void seedCentres(const KMeansPoints<D> &pts, int k, const KMeansPlan &plan, std::mt19937_64 &gen,
                 KMeansState<D> &s)
{
    const size_t n = pts.size();
    for (std::vector<float> &c : s.centre)
        c.assign(size_t(k), 0);
    const Coords<D> v(pts.v);
    std::vector<double> nearest(n), p(n), trial(n), bestTrial(n);
    size_t chosen = 0;
    if (plan.firstHeaviest) {
        for (size_t i = 1; i < n; i++)
            if (pts.weight[i] > pts.weight[chosen])
                chosen = i;
    } else {
        double total = 0;
        for (size_t i = 0; i < n; i++)
            total += pts.weight[i];
        chosen = pick(pts.weight, total, uniform(gen));
    }
    double total = 0;
    std::array<float, D> at = pointAt(pts, chosen);
    for (size_t i = 0; i < n; i++) {
        nearest[i] = double(v.distance(i, at));
        p[i] = pts.weight[i] * nearest[i];
        total += p[i];
    }
    for (int j = 0;; j++) {
        for (int a = 0; a < D; a++)
            s.centre[size_t(a)][size_t(j)] = at[size_t(a)];
        if (j + 1 == k)
            break;
        double bestPotential = DBL_MAX;
        size_t bestCandidate = 0;
        for (int t = 0; t < plan.seedTrials; t++) {
            const size_t candidate = pick(p, total, uniform(gen));
            const std::array<float, D> c = pointAt(pts, candidate);
            double potential = 0;
            for (size_t i = 0; i < n; i++) {
                trial[i] = std::min(nearest[i], double(v.distance(i, c)));
                potential += pts.weight[i] * trial[i];
            }
            if (potential < bestPotential) {
                bestPotential = potential;
                bestCandidate = candidate;
                bestTrial.swap(trial);
            }
        }
        at = pointAt(pts, bestCandidate);
        nearest.swap(bestTrial);
        total = 0;
        for (size_t i = 0; i < n; i++) {
            p[i] = pts.weight[i] * nearest[i];
            total += p[i];
        }
    }
}

// Weighted means of the clusters; an emptied cluster restarts at the point
// farthest from its centre or keeps its place, as the plan says. Returns
// the largest squared move.
template <int D>
double updateCentres(const KMeansPoints<D> &pts, KMeansState<D> &s, const KMeansPlan &plan)
{
    constexpr size_t kStride = D + 1;  // D weighted sums, then the weight
    const size_t n = pts.size();
    const size_t k = size_t(s.k());
    std::vector<double> sum(k * kStride, 0.0);
    const Coords<D> v(pts.v);
    const int32_t *label = s.label.data();
    const double *weight = pts.weight.data();
    for (size_t i = 0; i < n; i++) {
        double *t = &sum[size_t(label[i]) * kStride];
        const double w = weight[i];
        t[0] += w * v.v0[i];
        t[1] += w * v.v1[i];
        t[2] += w * v.v2[i];
        if constexpr (D == 4)
            t[3] += w * v.v3[i];
        t[D] += w;
    }
    double maxMove = 0;
    for (size_t j = 0; j < k; j++) {
        const double *t = &sum[j * kStride];
        std::array<float, D> c;
        if (t[D] > 0) {
            for (int a = 0; a < D; a++)
                c[size_t(a)] = float(t[a] / t[D]);
        } else {
            if (!plan.restartEmptied)
                continue;
            const size_t far = size_t(std::max_element(s.dist.begin(), s.dist.end()) - s.dist.begin());
            if (s.dist[far] <= 0)
                continue;  // every point sits on a centre already
            s.dist[far] = 0;
            c = pointAt(pts, far);
        }
        float move = 0;
        for (int a = 0; a < D; a++) {
            const float diff = c[size_t(a)] - s.centre[size_t(a)][j];
            move = a == 0 ? diff * diff : move + diff * diff;
            s.centre[size_t(a)][j] = c[size_t(a)];
        }
        maxMove = std::max(maxMove, double(move));
    }
    return maxMove;
}

// Every point its own centre, the last one repeated up to k.
template <int D>
void centresOnPoints(const KMeansPoints<D> &pts, int k, KMeansState<D> &s)
{
    const size_t n = pts.size();
    for (int a = 0; a < D; a++) {
        s.centre[size_t(a)].clear();
        for (int j = 0; j < k; j++)
            s.centre[size_t(a)].push_back(pts.v[size_t(a)][std::min(size_t(j), n - 1)]);
    }
    for (size_t i = 0; i < n; i++) {
        s.label[i] = int32_t(i);
        s.dist[i] = 0;
    }
    s.error = 0;
}

}  // namespace

namespace {

// Nearest centres of the points first .. end - 1 into best and label, one
// point at a time: for each centre in turn the squared distance, the
// coordinates summed in order, replaces the best so far when strictly
// smaller, so the first centre wins ties. The kernels below carry 8 or 16
// points at once through the same operations in the same order (no fused
// multiply-add: the targets leave it out and the file is built without
// contraction), so they give the same bits.
template <int D>
void assignPlain(const Coords<D> &v, const Coords<D> &centre, int k, size_t first, size_t end,
                 float *__restrict best, int32_t *__restrict label)
{
    for (size_t start = first; start < end; start += kBlock) {
        // Points go in blocks so that the centre loop stays in the cache.
        const size_t stop = std::min(end, start + kBlock);
        for (size_t i = start; i < stop; i++) {
            best[i] = FLT_MAX;
            label[i] = 0;
        }
        for (int j = 0; j < k; j++) {
            const float c0 = centre.v0[j], c1 = centre.v1[j], c2 = centre.v2[j], c3 = centre.v3[j];
            for (size_t i = start; i < stop; i++) {
                const float d = v.distance(i, c0, c1, c2, c3);
                const bool nearer = d < best[i];
                best[i] = nearer ? d : best[i];
                label[i] = nearer ? j : label[i];
            }
        }
    }
}

#if QM_X86_DISPATCH
template <int D>
__attribute__((target("avx2"))) void assignAvx2(const Coords<D> &v, const Coords<D> &centre, int k,
                                                size_t first, size_t end, float *__restrict best,
                                                int32_t *__restrict label)
{
    size_t i = first;
    for (; i + 8 <= end; i += 8) {
        const __m256 p0 = _mm256_loadu_ps(v.v0 + i), p1 = _mm256_loadu_ps(v.v1 + i),
                     p2 = _mm256_loadu_ps(v.v2 + i), p3 = _mm256_loadu_ps(v.v3 + i);
        __m256 nearest = _mm256_set1_ps(FLT_MAX);
        __m256i which = _mm256_setzero_si256();
        for (int j = 0; j < k; j++) {
            const __m256 d0 = _mm256_sub_ps(p0, _mm256_set1_ps(centre.v0[j]));
            const __m256 d1 = _mm256_sub_ps(p1, _mm256_set1_ps(centre.v1[j]));
            const __m256 d2 = _mm256_sub_ps(p2, _mm256_set1_ps(centre.v2[j]));
            __m256 d = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(d0, d0), _mm256_mul_ps(d1, d1)),
                                     _mm256_mul_ps(d2, d2));
            if constexpr (D == 4) {
                const __m256 d3 = _mm256_sub_ps(p3, _mm256_set1_ps(centre.v3[j]));
                d = _mm256_add_ps(d, _mm256_mul_ps(d3, d3));
            }
            const __m256 nearer = _mm256_cmp_ps(d, nearest, _CMP_LT_OQ);
            nearest = _mm256_blendv_ps(nearest, d, nearer);
            which = _mm256_blendv_epi8(which, _mm256_set1_epi32(j), _mm256_castps_si256(nearer));
        }
        _mm256_storeu_ps(best + i, nearest);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(label + i), which);
    }
    assignPlain(v, centre, k, i, end, best, label);
}

template <int D>
__attribute__((target("avx512f"))) void assignAvx512(const Coords<D> &v, const Coords<D> &centre, int k,
                                                     size_t first, size_t end, float *__restrict best,
                                                     int32_t *__restrict label)
{
    size_t i = first;
    for (; i + 16 <= end; i += 16) {
        const __m512 p0 = _mm512_loadu_ps(v.v0 + i), p1 = _mm512_loadu_ps(v.v1 + i),
                     p2 = _mm512_loadu_ps(v.v2 + i), p3 = _mm512_loadu_ps(v.v3 + i);
        __m512 nearest = _mm512_set1_ps(FLT_MAX);
        __m512i which = _mm512_setzero_si512();
        for (int j = 0; j < k; j++) {
            const __m512 d0 = _mm512_sub_ps(p0, _mm512_set1_ps(centre.v0[j]));
            const __m512 d1 = _mm512_sub_ps(p1, _mm512_set1_ps(centre.v1[j]));
            const __m512 d2 = _mm512_sub_ps(p2, _mm512_set1_ps(centre.v2[j]));
            __m512 d = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(d0, d0), _mm512_mul_ps(d1, d1)),
                                     _mm512_mul_ps(d2, d2));
            if constexpr (D == 4) {
                const __m512 d3 = _mm512_sub_ps(p3, _mm512_set1_ps(centre.v3[j]));
                d = _mm512_add_ps(d, _mm512_mul_ps(d3, d3));
            }
            const __mmask16 nearer = _mm512_cmp_ps_mask(d, nearest, _CMP_LT_OQ);
            nearest = _mm512_mask_mov_ps(nearest, nearer, d);
            which = _mm512_mask_mov_epi32(which, nearer, _mm512_set1_epi32(j));
        }
        _mm512_storeu_ps(best + i, nearest);
        _mm512_storeu_si512(label + i, which);
    }
    assignPlain(v, centre, k, i, end, best, label);
}
#endif

template <int D>
using AssignRange = void (*)(const Coords<D> &, const Coords<D> &, int, size_t, size_t, float *, int32_t *);

template <int D>
AssignRange<D> assignRange(AssignKernel kernel)
{
    switch (kernel) {
#if QM_X86_DISPATCH
    case AssignKernel::Avx2:
        return assignAvx2<D>;
    case AssignKernel::Avx512:
        return assignAvx512<D>;
#endif
    default:
        return assignPlain<D>;
    }
}

// Points per task when the assignment is shared out among the cores:
// below two of them one thread does it all.
constexpr size_t kAssignTask = size_t(1) << 14;
constexpr size_t kAssignShared = size_t(1) << 22;  // distances

}  // namespace

std::vector<AssignKernel> assignKernels()
{
    std::vector<AssignKernel> kernels{AssignKernel::Plain};
#if QM_X86_DISPATCH
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        kernels.push_back(AssignKernel::Avx2);
    if (__builtin_cpu_supports("avx512f"))
        kernels.push_back(AssignKernel::Avx512);
#endif
    return kernels;
}

namespace {

// Every point's nearest centre into s.label and s.dist; the error is left.
template <int D>
void assignLabels(const KMeansPoints<D> &pts, KMeansState<D> &s, AssignKernel kernel)
{
    const size_t n = pts.size();
    const int k = s.k();
    const Coords<D> v(pts.v);
    const Coords<D> centre(s.centre);
    const AssignRange<D> assign = assignRange<D>(kernel);
    float *best = s.dist.data();
    int32_t *label = s.label.data();
    // Each point's nearest centre depends on that point alone, so the
    // points are shared out in tasks, when there are enough of them to pay
    // for the threads: a vector unit measures a few million distances in
    // a millisecond.
    const int tasks = n * size_t(k) < kAssignShared ? 1 : int((n + kAssignTask - 1) / kAssignTask);
    if (tasks < 2)
        assign(v, centre, k, 0, n, best, label);
    else
        runTasks(tasks, workerThreads(), nullptr, [&](int task) {
            const size_t first = size_t(task) * kAssignTask;
            assign(v, centre, k, first, std::min(n, first + kAssignTask), best, label);
            return true;
        });
}

// The error of the assignment, summed in the points' order: the same sum
// at any thread count.
template <int D>
void sumError(const KMeansPoints<D> &pts, KMeansState<D> &s)
{
    double error = 0;
    for (size_t i = 0; i < pts.size(); i++)
        error += pts.weight[i] * double(s.dist[i]);
    s.error = error;
}

AssignKernel fastestKernel()
{
    static const AssignKernel fastest = assignKernels().back();
    return fastest;
}

// Lloyd steps as kmeansSteps, the error summed once, after the last.
template <int D>
bool lloydSteps(const KMeansPoints<D> &pts, KMeansState<D> &s, int count, const KMeansPlan &plan,
                const CancelFlag *cancel, const std::function<void()> &stepDone)
{
    for (int step = 0; step < count; step++) {
        if (isCancelled(cancel))
            return false;
        const double moved = updateCentres(pts, s, plan);
        assignLabels(pts, s, fastestKernel());
        if (stepDone)
            stepDone();
        if (moved <= plan.settled)
            break;
    }
    sumError(pts, s);
    return true;
}

}  // namespace

template <int D>
void kmeansAssign(const KMeansPoints<D> &pts, KMeansState<D> &s, AssignKernel kernel)
{
    assignLabels(pts, s, kernel);
    sumError(pts, s);
}

template <int D>
void kmeansAssign(const KMeansPoints<D> &pts, KMeansState<D> &s)
{
    kmeansAssign(pts, s, fastestKernel());
}

template <int D>
bool kmeansSteps(const KMeansPoints<D> &pts, KMeansState<D> &s, int count, const KMeansPlan &plan,
                 const CancelFlag *cancel, const KMeansSteps &steps)
{
    return lloydSteps(pts, s, count, plan, cancel, steps.stepDone);
}

template <int D>
bool kmeansCluster(const KMeansPoints<D> &pts, int k, const KMeansPlan &plan,
                   KMeansState<D> &best, const CancelFlag *cancel, const KMeansSteps &steps)
{
    const size_t n = pts.size();
    best.label.resize(n);
    best.dist.resize(n);
    if (n == 0)
        return true;
    if (n <= size_t(k)) {
        centresOnPoints(pts, k, best);
        return true;
    }
    // One generator feeds the attempts in turn, and each attempt's start
    // draws the same number of values (one for the first centre, seedTrials
    // for each further one), so attempt a starts from the generator moved on
    // by a of those: the attempts run side by side from the same draws.
    // (The first centre is drawn only when it is not the heaviest point.)
    const unsigned long long drawsPerAttempt =
        (plan.firstHeaviest ? 0ULL : 1ULL) +
        (unsigned long long)(k - 1) * (unsigned long long)std::max(0, plan.seedTrials);
    const int attempts = std::max(0, plan.attempts);
    std::vector<KMeansState<D>> tried(static_cast<size_t>(attempts));
    // The steps are heard one thread at a time.
    std::mutex heard;
    const std::function<void()> stepDone = [&] {
        if (!steps.stepDone)
            return;
        std::lock_guard<std::mutex> lock(heard);
        steps.stepDone();
    };
    const bool sideBySide = attempts > 1 && workerThreads() > 1;
    const bool done = runTasks(attempts, sideBySide ? attempts : 1, cancel, [&](int attempt) {
        if (steps.attemptStarting && !sideBySide)
            steps.attemptStarting(attempt);
        std::mt19937_64 gen(plan.seed);
        gen.discard(drawsPerAttempt * (unsigned long long)attempt);
        KMeansState<D> &s = tried[size_t(attempt)];
        s.label.resize(n);
        s.dist.resize(n);
        seedCentres(pts, k, plan, gen, s);
        assignLabels(pts, s, fastestKernel());
        stepDone();
        return lloydSteps(pts, s, plan.steps, plan, cancel, stepDone);
    });
    if (!done)
        return false;
    // The first attempt of least error, as when they ran one after another.
    for (KMeansState<D> &s : tried)
        if (s.error < best.error)
            std::swap(s, best);
    return true;
}

bool KeyTable::init(size_t pixels, bool keys24)
{
    constexpr size_t kDensePixels = size_t(1) << 20;
    constexpr size_t kFirstCapacity = size_t(1) << 12;
    m_dense.reset();
    if (keys24 && pixels >= kDensePixels) {
        m_dense.reset(static_cast<uint32_t *>(std::calloc(size_t(1) << 24, sizeof(uint32_t))));
        return m_dense != nullptr;
    }
    try {
        m_slots.assign(kFirstCapacity, Slot{0, 0});
    } catch (const std::bad_alloc &) {
        return false;
    }
    m_used = 0;
    return true;
}

void KeyTable::grow()
{
    std::vector<Slot> old(m_slots.size() * 2, Slot{0, 0});
    old.swap(m_slots);
    for (const Slot &slot : old)
        if (slot.key != 0)
            m_slots[slotOf(slot.key - 1)] = slot;
}

template bool kmeansCluster<3>(const KMeansPoints<3> &, int, const KMeansPlan &, KMeansState<3> &,
                               const CancelFlag *, const KMeansSteps &);
template bool kmeansCluster<4>(const KMeansPoints<4> &, int, const KMeansPlan &, KMeansState<4> &,
                               const CancelFlag *, const KMeansSteps &);
template void kmeansAssign<3>(const KMeansPoints<3> &, KMeansState<3> &);
template void kmeansAssign<3>(const KMeansPoints<3> &, KMeansState<3> &, AssignKernel);
template void kmeansAssign<4>(const KMeansPoints<4> &, KMeansState<4> &, AssignKernel);
template bool kmeansSteps<3>(const KMeansPoints<3> &, KMeansState<3> &, int, const KMeansPlan &,
                             const CancelFlag *, const KMeansSteps &);

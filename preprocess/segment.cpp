// SPDX-License-Identifier: GPL-3.0-or-later
// Graph-based region segmentation. See segment.h for the contract.
#include "preprocess/segment.h"

#include "records/Workers.h"
#include "preprocess/large_array.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace seg {

universe::universe(int32_t elements) : setCount(elements), elts(new uni_elt[size_t(elements)])
{
    for (int32_t i = 0; i < elements; ++i)
        elts[i] = uni_elt{0, i, 1};
}

void universe::join(int32_t x, int32_t y)
{
    if (elts[x].rank > elts[y].rank) {
        elts[y].parent = x;
        elts[x].size += elts[y].size;
    } else {
        elts[x].parent = y;
        elts[y].size += elts[x].size;
        if (elts[x].rank == elts[y].rank)
            elts[y].rank++;
    }
    setCount--;
}

static inline float colourDistance(float dr, float dg, float db)
{
    return std::sqrt(dr * dr + dg * dg + db * db);
}

edge initEdge(const image<float> &r, const image<float> &g, const image<float> &b,
              int32_t xa, int32_t ya, int32_t xb, int32_t yb)
{
    const int32_t w = r.width();
    edge e;
    e.pixelA = ya * w + xa;
    e.pixelB = yb * w + xb;
    e.weight = colourDistance(r.at(xa, ya) - r.at(xb, yb), g.at(xa, ya) - g.at(xb, yb),
                              b.at(xa, ya) - b.at(xb, yb));
    return e;
}

// Blurs the rows of src with the symmetric mask and writes them as the
// columns of dst (dst is src transposed in size).
static void convolveEven(const image<float> &src, image<float> &dst, const std::vector<float> &mask)
{
    const int32_t width = src.width();
    const int32_t height = src.height();
    const int32_t len = int32_t(mask.size());
    for (int32_t y = 0; y < height; ++y) {
        const float *in = src.row(y);
        for (int32_t x = 0; x < width; ++x) {
            float sum = mask[0] * in[x];
            for (int32_t i = 1; i < len; ++i)
                sum += mask[i] * (in[std::max(x - i, 0)] + in[std::min(x + i, width - 1)]);
            dst.at(y, x) = sum;
        }
    }
}

// The normalised half mask of a Gaussian: mask[0] the centre, mask[i] the
// pixels i before and after it.
static std::vector<float> gaussianMask(float sigma)
{
    sigma = std::max(sigma, 0.01f);
    const int32_t len = int32_t(std::ceil(sigma * 4.0f)) + 1;
    std::vector<float> mask(static_cast<size_t>(len));
    for (int32_t i = 0; i < len; ++i) {
        const float q = float(i) / sigma;
        mask[size_t(i)] = float(std::exp(-0.5 * double(q * q)));
    }
    float sum = 0;
    for (int32_t i = 1; i < len; ++i)
        sum += std::fabs(mask[size_t(i)]);
    sum = 2 * sum + std::fabs(mask[0]);
    for (float &m : mask)
        m /= sum;
    return mask;
}

std::unique_ptr<image<float>> smooth(const image<float> &src, float sigma)
{
    const std::vector<float> mask = gaussianMask(sigma);
    image<float> tmp(src.height(), src.width(), false);
    auto dst = std::make_unique<image<float>>(src.width(), src.height(), false);
    convolveEven(src, tmp, mask);
    convolveEven(tmp, *dst, mask);
    return dst;
}

// Unique order: weight, then pixelA, then pixelB. Any sort then gives the
// same sequence, so the small-region pass is reproducible.
static inline bool edgeBefore(const edge &a, const edge &b)
{
    if (a.weight != b.weight)
        return a.weight < b.weight;
    if (a.pixelA != b.pixelA)
        return a.pixelA < b.pixelA;
    return a.pixelB < b.pixelB;
}

// The merge of segment_graph_mine over any sorted edge sequence; `at(i)`
// yields edge i's weight and pixels. `available(n)` is called before edge
// n - 1 is first read and returns how many edges from the start may be
// read, at least n, or -1 to stop the merge. The forest offers find, join
// (of two roots, returning the new root), size, prefetch and each root's
// merge threshold, which starts at k.
template <class Forest, class EdgeAt, class Available>
static void mergeSorted(Forest &u, int32_t edgeCount, EdgeAt at, Available available, float k,
                        const CancelFlag *cancel)
{
    // The forest is far larger than the caches: the nodes of an edge some
    // way ahead are fetched, and nearer on, the nodes their parents were.
    const int32_t ahead = 32, nearer = 12;
    int32_t readable = 0;
    for (int32_t i = 0; i < edgeCount; ++i) {
        if (std::min(i + ahead, edgeCount - 1) >= readable) {
            readable = available(std::min(i + ahead, edgeCount - 1) + 1);
            if (readable < 0)
                break;
        }
        if (i + ahead < edgeCount) {
            const edge next = at(i + ahead);
            u.prefetch(next.pixelA);
            u.prefetch(next.pixelB);
        }
        if (i + nearer < edgeCount) {
            const edge next = at(i + nearer);
            u.prefetchParent(next.pixelA);
            u.prefetchParent(next.pixelB);
        }
        const edge e = at(i);
        const int32_t a = u.find(e.pixelA);
        const int32_t b = u.find(e.pixelB);
        if (a != b && e.weight <= u.threshold(a) && e.weight <= u.threshold(b)) {
            const int32_t root = u.join(a, b);
            u.threshold(root) = e.weight + k / float(u.size(root));
        }
        if ((i & 0xFFFF) == 0 && isCancelled(cancel))
            break;
    }
}

// The universe with a threshold table beside it.
struct UniverseWithThresholds {
    universe &u;
    std::vector<float> thresholds;

    UniverseWithThresholds(universe &forest, float k) : u(forest), thresholds(size_t(forest.setCount), k) {}
    int32_t find(int32_t x) { return u.find(x); }
    int32_t join(int32_t a, int32_t b)
    {
        u.join(a, b);
        return u.find(a);
    }
    int32_t size(int32_t x) const { return u.size(x); }
    void prefetch(int32_t x) const { u.prefetch(x); }
    void prefetchParent(int32_t x) const { u.prefetch(u.element(x).parent); }
    float &threshold(int32_t root) { return thresholds[size_t(root)]; }
};

std::unique_ptr<universe> segment_graph_mine(int32_t vertexCount, int32_t edgeCount, edge *edges,
                                             float k, const CancelFlag *cancel)
{
    std::sort(edges, edges + edgeCount, edgeBefore);
    auto u = std::make_unique<universe>(vertexCount);
    if (isCancelled(cancel))
        return u;
    UniverseWithThresholds forest(*u, k);
    auto all = [edgeCount](int32_t) { return edgeCount; };
    mergeSorted(forest, edgeCount, [edges](int32_t i) { return edges[i]; }, all, k, cancel);
    return u;
}

// segment_image_mine keeps its edges packed in 64 bits: the weight's bit
// pattern above, below it pixelA * 4 + the neighbour's direction. The
// directions are numbered in the order of the neighbour's pixel number
// (upper right, right, lower, lower right), so the keys compare as
// unsigned integers exactly as edgeBefore compares the edges (weights are
// never negative, so their bit patterns order like the values). The edges
// are built in ascending (pixelA, direction), that is in ascending order
// of the lower half of their keys.
//
// Each band of rows builds and sorts its own edges, merges along those it
// can decide (see mergeBand below) and hands on the rest, sorted, with a
// count per bucket (the weight's upper 16 bits below the sign). They are
// then written to their buckets, band after band, and each bucket, a few
// hundred kilobytes in a photograph, is sorted on its own while it is in
// the cache, beside the whole-image merge that reads them.
namespace {

enum { UpRight, Right, Down, DownRight };

// The edges are built and merged in bands of rows, each of which keeps a
// count per bucket: about sixteen bands, to share the work out among the cores,
// and none of more than about a million pixels, so that the cancel flag is
// seen every few tens of milliseconds on the largest images too.
constexpr int32_t kEdgeBands = 16;
constexpr int32_t kBandPixels = 1 << 20;
constexpr int32_t kMinBandRows = 8;

int32_t edgeBandRows(int32_t width, int32_t height)
{
    const int32_t byCount = (height + kEdgeBands - 1) / kEdgeBands;
    const int32_t bySize = kBandPixels / std::max(width, 1);
    return std::max(std::min(byCount, bySize), kMinBandRows);
}

// Buckets: bits 15 .. 30 of the weight, bits 47 .. 62 of the key.
constexpr int kBucketShift = 47;
constexpr uint32_t kBuckets = 1u << 16;
inline uint32_t bucketOf(uint64_t key)
{
    return uint32_t(key >> kBucketShift) & (kBuckets - 1);
}

// A pass over tens of millions of edges tests the cancel flag every
// million of them, so that a restart never waits for a whole pass.
constexpr size_t kCancelStride = (size_t(1) << 20) - 1;

// The keys in ordinary pages. They are written in a few thousand streams
// of one bucket each and read in order, which small pages serve as well as
// large ones; asked for 2 MB pages, a busy machine's kernel compacted
// memory for them, which cost more system time than the pages saved (0.8
// to 0.9 s against 0.3 s at 12 megapixels). The forest, read in no
// order, keeps its large pages.
LargeArray<uint64_t> allocateKeys(size_t count)
{
    void *p = std::malloc(std::max<size_t>(count * sizeof(uint64_t), 1));
    if (p == nullptr)
        throw std::bad_alloc();
    return LargeArray<uint64_t>(static_cast<uint64_t *>(p));
}

// The edge of a key; offset[d] is pixelB - pixelA for direction d.
inline edge edgeOf(uint64_t key, const int32_t offset[4])
{
    const uint32_t low = uint32_t(key);
    float weight;
    const uint32_t bits = uint32_t(key >> 32);
    std::memcpy(&weight, &bits, sizeof weight);
    const int32_t a = int32_t(low >> 2);
    return edge{weight, a, a + offset[low & 3]};
}

inline uint64_t packEdge(float weight, int32_t pixelA, int dir)
{
    uint32_t bits;
    std::memcpy(&bits, &weight, sizeof bits);
    return (uint64_t(bits) << 32) | (uint32_t(pixelA) << 2) | uint32_t(dir);
}

// The row loops of the band passes, four floats at a time where SSE2 is
// there (every x86-64): the same single-precision operations in the same
// order as the plain loops, so the same bits, which -O2 leaves unvectorised.

// out[x] = m * in[x] for x < n.
void scaleRow(float *out, const float *in, float m, int32_t n)
{
    int32_t x = 0;
#if defined(__SSE2__)
    const __m128 mm = _mm_set1_ps(m);
    for (; x + 4 <= n; x += 4)
        _mm_storeu_ps(out + x, _mm_mul_ps(mm, _mm_loadu_ps(in + x)));
#endif
    for (; x < n; ++x)
        out[x] = m * in[x];
}

// out[x] += m * (a[x] + b[x]) for x < n.
void addTapRow(float *out, const float *a, const float *b, float m, int32_t n)
{
    int32_t x = 0;
#if defined(__SSE2__)
    const __m128 mm = _mm_set1_ps(m);
    for (; x + 4 <= n; x += 4) {
        const __m128 tap = _mm_mul_ps(mm, _mm_add_ps(_mm_loadu_ps(a + x), _mm_loadu_ps(b + x)));
        _mm_storeu_ps(out + x, _mm_add_ps(_mm_loadu_ps(out + x), tap));
    }
#endif
    for (; x < n; ++x)
        out[x] += m * (a[x] + b[x]);
}

// Smoothed channel rows for the edges of one band of pixel rows, computed
// band by band instead of as whole images: the blur along the rows, then
// down the columns, with exactly the sums (and their order) of smooth(), so
// the weights are those of the whole-image passes. Each row holds the r, g
// and b planes one after another.
class SmoothedBand {
public:
    SmoothedBand(const rgb *const *rows, int32_t width, int32_t height, const std::vector<float> &mask)
        : src(rows), w(width), h(height), mask(mask), len(int32_t(mask.size()))
    {
    }

    // Smooths pixel rows [first, end) (clamped to the image); row(y) then
    // yields them.
    void compute(int32_t first, int32_t end)
    {
        first = std::max(first, 0);
        end = std::min(end, h);
        top = first;
        const int32_t acrossTop = std::max(first - (len - 1), 0);
        const int32_t acrossEnd = std::min(end + (len - 1), h);
        across.resize(size_t(acrossEnd - acrossTop) * 3 * size_t(w));
        // One channel of a row with len - 1 copies of its end pixels on
        // either side, in place of clamping each tap.
        const int32_t pad = len - 1;
        std::vector<float> padded(size_t(w) + 2 * size_t(pad));
        float *in = padded.data() + pad;
        for (int32_t y = acrossTop; y < acrossEnd; ++y) {
            const rgb *pixels = src[y];
            float *out = &across[size_t(y - acrossTop) * 3 * size_t(w)];
            for (int c = 0; c < 3; ++c, out += w) {
                for (int32_t x = 0; x < w; ++x)
                    in[x] = c == 0 ? pixels[x].r : c == 1 ? pixels[x].g : pixels[x].b;
                for (int32_t i = 1; i <= pad; ++i) {
                    in[-i] = in[0];
                    in[w - 1 + i] = in[w - 1];
                }
                scaleRow(out, in, mask[0], w);
                for (int32_t i = 1; i < len; ++i)
                    addTapRow(out, in - i, in + i, mask[size_t(i)], w);
            }
        }
        smoothed.resize(size_t(end - first) * 3 * size_t(w));
        const size_t stride = 3 * size_t(w);
        auto acrossRow = [&](int32_t y) { return &across[size_t(y - acrossTop) * stride]; };
        for (int32_t y = first; y < end; ++y) {
            const float *centre = acrossRow(y);
            float *out = &smoothed[size_t(y - first) * stride];
            scaleRow(out, centre, mask[0], int32_t(stride));
            for (int32_t i = 1; i < len; ++i)
                addTapRow(out, acrossRow(std::max(y - i, 0)), acrossRow(std::min(y + i, h - 1)),
                          mask[size_t(i)], int32_t(stride));
        }
    }

    // Planes r, g, b of smoothed row y, w floats each.
    const float *row(int32_t y) const { return &smoothed[size_t(y - top) * 3 * size_t(w)]; }

private:
    const rgb *const *src;
    int32_t w, h;
    const std::vector<float> &mask;
    int32_t len;
    int32_t top = 0;
    std::vector<float> across, smoothed;
};


// Distances between the pixels of row a, x = 0 .. count - 1, and those of
// row b from x + shift on; both rows are smoothed r, g, b planes.
void distances(const float *a, const float *b, int32_t width, int32_t shift, int32_t count, float *out)
{
    const float *ra = a, *ga = a + width, *ba = ga + width;
    const float *rb = b + shift, *gb = rb + width, *bb = gb + width;
    int32_t x = 0;
#if defined(__SSE2__)
    // As colourDistance: (dr * dr + dg * dg) + db * db, then the root.
    for (; x + 4 <= count; x += 4) {
        const __m128 dr = _mm_sub_ps(_mm_loadu_ps(ra + x), _mm_loadu_ps(rb + x));
        const __m128 dg = _mm_sub_ps(_mm_loadu_ps(ga + x), _mm_loadu_ps(gb + x));
        const __m128 db = _mm_sub_ps(_mm_loadu_ps(ba + x), _mm_loadu_ps(bb + x));
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dr, dr), _mm_mul_ps(dg, dg)), _mm_mul_ps(db, db));
        _mm_storeu_ps(out + x, _mm_sqrt_ps(sum));
    }
#endif
    for (; x < count; ++x)
        out[x] = colourDistance(ra[x] - rb[x], ga[x] - gb[x], ba[x] - bb[x]);
}

// Directions as bits of a mask, for the edges a caller asks for.
constexpr unsigned kAllDirections = 0xF;
constexpr unsigned bit(int direction) { return 1u << direction; }

// Calls emit(key) for every edge of pixel rows [first, end) in the given
// directions, in build order. A row's weights are worked out first,
// direction by direction.
template <class Emit>
void forEachEdge(const SmoothedBand &band, int32_t width, int32_t height, int32_t first, int32_t end,
                 const Emit &emit, unsigned directions = kAllDirections)
{
    std::vector<float> weights(4 * size_t(width));
    float *toUpRight = weights.data(), *toRight = toUpRight + width, *toDown = toRight + width,
          *toDownRight = toDown + width;
    const bool wantUpRight = directions & bit(UpRight), wantRight = directions & bit(Right),
               wantDown = directions & bit(Down), wantDownRight = directions & bit(DownRight);
    for (int32_t y = first; y < end; ++y) {
        const float *row = band.row(y);
        const bool up = y > 0 && wantUpRight, down = y < height - 1;
        const bool toBelow = down && wantDown, toBelowRight = down && wantDownRight;
        if (up)
            distances(row, band.row(y - 1), width, 1, width - 1, toUpRight);
        if (wantRight)
            distances(row, row, width, 1, width - 1, toRight);
        if (toBelow)
            distances(row, band.row(y + 1), width, 0, width, toDown);
        if (toBelowRight)
            distances(row, band.row(y + 1), width, 1, width - 1, toDownRight);
        const int32_t base = y * width;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t a = base + x;
            const bool right = x < width - 1;
            if (right && up)
                emit(packEdge(toUpRight[x], a, UpRight));
            if (right && wantRight)
                emit(packEdge(toRight[x], a, Right));
            if (toBelow)
                emit(packEdge(toDown[x], a, Down));
            if (right && toBelowRight)
                emit(packEdge(toDownRight[x], a, DownRight));
        }
    }
}

// Sorts keys[0 .. n-1], which share their bucket and are in build order:
// a stable radix sort on the rest of the weight (bits 32 .. 46), so that
// each run of equal weights stays in build order; scratch holds n keys.
// Short runs are sorted by insertion, on the whole key.
void sortBucket(uint64_t *keys, size_t n, std::vector<uint64_t> &scratch, const CancelFlag *cancel)
{
    if (n <= 48) {
        for (size_t i = 1; i < n; ++i) {
            const uint64_t key = keys[i];
            size_t j = i;
            for (; j > 0 && keys[j - 1] > key; --j)
                keys[j] = keys[j - 1];
            keys[j] = key;
        }
        return;
    }
    constexpr int kShift[2] = {32, 40};
    constexpr uint32_t kMask[2] = {0xFF, 0x7F};
    uint32_t count[2][256] = {};
    for (size_t i = 0; i < n; ++i) {
        count[0][(keys[i] >> kShift[0]) & kMask[0]]++;
        count[1][(keys[i] >> kShift[1]) & kMask[1]]++;
        if ((i & kCancelStride) == kCancelStride && isCancelled(cancel))
            return;
    }
    uint64_t *from = keys;
    for (int d = 0; d < 2; ++d) {
        uint32_t place = 0;
        bool oneValue = false;
        for (uint32_t v = 0; v <= kMask[d]; ++v) {
            const uint32_t m = count[d][v];
            oneValue = oneValue || m == n;
            count[d][v] = place;
            place += m;
        }
        if (oneValue)
            continue;
        if (scratch.size() < n)
            scratch.resize(n);
        uint64_t *to = from == keys ? scratch.data() : keys;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t key = from[i];
            to[count[d][(key >> kShift[d]) & kMask[d]]++] = key;
            if ((i & kCancelStride) == kCancelStride && isCancelled(cancel))
                return;
        }
        from = to;
    }
    if (from != keys)
        std::memcpy(keys, from, n * sizeof *keys);
}

// The disjoint-set forest of the image merge, one 8-byte record a pixel:
// a node's parent, or for a root minus its set's size, and beside it a
// root's merge threshold, so that a root costs one cache miss. Joins go by
// size; which element is a root never changes which pixels share a set,
// nor a set's size or threshold, so the regions are those of the
// universe's union by rank.
class PixelForest {
public:
    // The nodes are left for initialise() to set up, range by range.
    explicit PixelForest(int32_t elements) : nodes(allocateLargeArray<Node>(size_t(elements))) {}

    // Makes elements [first, end) sets of their own with threshold k.
    void initialise(int32_t first, int32_t end, float k)
    {
        for (int32_t i = first; i < end; ++i) {
            nodes[size_t(i)].up = -1;
            nodes[size_t(i)].threshold = k;
        }
    }

    // A node, its parent, or else a deeper root found by path halving:
    // each node passed on the way up is pointed at its grandparent, so later
    // finds climb half as far. Almost every node is a root or the child of
    // one, which costs no branch that goes either way.
    int32_t find(int32_t x)
    {
        const int32_t parent = nodes[size_t(x)].up;
        const int32_t near = parent < 0 ? x : parent;
        if (nodes[size_t(near)].up < 0)
            return near;
        for (;;) {
            const int32_t parent = nodes[size_t(x)].up;
            if (parent < 0)
                return x;
            const int32_t grandparent = nodes[size_t(parent)].up;
            if (grandparent < 0)
                return parent;
            nodes[size_t(x)].up = grandparent;
            x = grandparent;
        }
    }
    // The root of x without changing the forest, so that several threads
    // may look up at once while nobody joins.
    int32_t root(int32_t x) const
    {
        for (int32_t parent = nodes[size_t(x)].up; parent >= 0; parent = nodes[size_t(x)].up)
            x = parent;
        return x;
    }
    int32_t join(int32_t a, int32_t b)
    {
        if (size(a) < size(b))
            std::swap(a, b);
        nodes[size_t(a)].up += nodes[size_t(b)].up;
        nodes[size_t(b)].up = a;
        return a;
    }
    int32_t size(int32_t root) const { return -nodes[size_t(root)].up; }
    float &threshold(int32_t root) { return nodes[size_t(root)].threshold; }
    void prefetch(int32_t x) const { __builtin_prefetch(&nodes[size_t(x)]); }
    void prefetchParent(int32_t x) const
    {
        const int32_t parent = nodes[size_t(x)].up;
        __builtin_prefetch(&nodes[size_t(parent < 0 ? x : parent)]);
    }

    // Labels 0, 1, ... in order of each set's first element, the rows of
    // width elements shared out in bands of bandRows among the cores; the
    // roots are spent on it (a labelled root holds kLabelled and its label).
    // Each band finds its elements' roots and lists them in order of their
    // first element in the band; the lists, band after band, give every
    // set's first element in order, and the roots are numbered from them
    // before the bands write the labels. Returns the number of sets, or -1
    // when cancelled, the labels incomplete.
    int32_t label(int32_t *labels, int32_t width, int32_t height, int32_t bandRows, const CancelFlag *cancel)
    {
        const int32_t bands = (height + bandRows - 1) / bandRows;
        std::vector<std::vector<int32_t>> firsts(size_t(std::max(bands, 0)));
        const bool found = runInBands(height, bandRows, cancel, [&](int first, int end) {
            std::vector<int32_t> &list = firsts[size_t(first / bandRows)];
            std::unordered_set<int32_t> seen;
            int32_t previous = -1;
            for (int32_t i = first * width; i < end * width; ++i) {
                const int32_t r = root(i);
                labels[i] = r;
                if (r != previous && seen.insert(r).second)
                    list.push_back(r);
                previous = r;
            }
        });
        if (!found || isCancelled(cancel))
            return -1;
        int32_t next = 0;
        for (const std::vector<int32_t> &list : firsts)
            for (const int32_t r : list) {
                Node &root = nodes[size_t(r)];
                if (root.up != kLabelled) {
                    root.up = kLabelled;
                    root.label = next++;
                }
            }
        const bool labelled = runInBands(height, bandRows, cancel, [&](int first, int end) {
            for (int32_t i = first * width; i < end * width; ++i)
                labels[i] = nodes[size_t(labels[i])].label;
        });
        return labelled && !isCancelled(cancel) ? next : -1;
    }

private:
    // Below minus any set size, so still a root to find.
    static constexpr int32_t kLabelled = INT32_MIN;
    struct Node {
        int32_t up;  // parent, or for a root -size (kLabelled once labelled)
        union {
            float threshold;  // a root's, until labelling
            int32_t label;    // a labelled root's
        };
    };
    LargeArray<Node> nodes;  // one per element
};

// Where a segmentation's labels go: a caller's array, or when there is
// none, the memory the edges took, which is no longer read by then (there
// are about four edges of 8 bytes a pixel), so that no further memory is
// touched for them.
struct LabelSink {
    int32_t *labels = nullptr;   // width * height labels
    LargeArray<uint64_t> block;  // owns labels when they were not given
};

// Set in a band's sorted keys on the edges it merged itself: the sign bit
// of the weight, which is never negative.
constexpr uint64_t kMergedInBand = uint64_t(1) << 63;

// The whole-image merge over the edges the bands left, in the order of
// all edges: bucket after bucket, the bands' runs of the bucket (each
// sorted, in band order) are gathered, passing over those a band merged,
// and sorted while they are in the cache, which keeps equal weights in
// pixel order, and merged. listed[b] keys of band b's sorted list start at
// bandKeys + bandStarts[b].
// Progress: first + the share of the edges merged of `units` further
// units, of total. False when cancelled.
bool mergeLeftEdges(PixelForest &u, int32_t width, const uint64_t *bandKeys,
                    const std::vector<size_t> &bandStarts, const std::vector<size_t> &listed, float k,
                    const CancelFlag *cancel, const StepProgress &progress, int32_t first, int32_t units,
                    int32_t total)
{
    const size_t bands = listed.size();
    size_t left = 0;
    for (const size_t n : listed)
        left += n;
    const int32_t offset[4] = {1 - width, 1, width, width + 1};
    // The buckets are gathered and sorted on a thread of their own, a few
    // ahead of the merge, which takes them in order: the merge alone stays
    // on this thread, each of its steps depending on every join before it.
    constexpr size_t kAhead = 8;
    std::mutex mutex;  // protects ready, finished, stop and failure
    std::condition_variable changed;
    std::deque<std::vector<uint64_t>> ready;
    std::vector<std::vector<uint64_t>> spare;  // emptied buckets, for their room
    bool finished = false, stop = false;
    std::exception_ptr failure;
    // Alone: on this thread before the merge, every bucket at once.
    const auto gatherBuckets = [&](bool alone) {
        try {
            std::vector<size_t> at(bands, 0);
            std::vector<uint64_t> scratch;
            for (;;) {
                uint32_t v = kBuckets;
                for (size_t b = 0; b < bands; ++b)
                    if (at[b] < listed[b])
                        v = std::min(v, bucketOf(bandKeys[bandStarts[b] + at[b]]));
                if (v == kBuckets)
                    break;
                std::vector<uint64_t> bucket;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [&] { return alone || stop || ready.size() < kAhead; });
                    if (stop)
                        return;
                    if (!spare.empty()) {
                        bucket.swap(spare.back());
                        spare.pop_back();
                    }
                }
                bucket.clear();
                for (size_t b = 0; b < bands; ++b) {
                    const uint64_t *list = bandKeys + bandStarts[b];
                    size_t i = at[b];
                    for (; i < listed[b] && bucketOf(list[i]) == v; ++i)
                        if (!(list[i] & kMergedInBand))
                            bucket.push_back(list[i]);
                    at[b] = i;
                }
                sortBucket(bucket.data(), bucket.size(), scratch, cancel);
                if (isCancelled(cancel))
                    break;
                std::lock_guard<std::mutex> lock(mutex);
                ready.push_back(std::move(bucket));
                changed.notify_all();
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        changed.notify_all();
    };
    std::thread gatherer;
    try {
        gatherer = std::thread(gatherBuckets, false);
    } catch (const std::system_error &) {
        gatherBuckets(true);  // no thread to spare
    }
    const auto stopGathering = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
            changed.notify_all();
        }
        if (gatherer.joinable())
            gatherer.join();
    };
    size_t merged = 0;
    int32_t reported = 0;
    auto all = [](int32_t n) { return n; };
    std::vector<uint64_t> bucket;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!bucket.empty() || bucket.capacity() != 0)
                spare.push_back(std::move(bucket));
            changed.notify_all();
            changed.wait(lock, [&] { return !ready.empty() || finished; });
            if (ready.empty())
                break;
            bucket = std::move(ready.front());
            ready.pop_front();
            changed.notify_all();
        }
        if (isCancelled(cancel))
            break;
        const uint64_t *keys = bucket.data();
        mergeSorted(u, int32_t(bucket.size()), [keys, &offset](int32_t i) { return edgeOf(keys[i], offset); },
                    all, k, cancel);
        merged += bucket.size();
        const int32_t done = int32_t(merged * size_t(units) / std::max<size_t>(left, 1));
        if (done > reported) {
            reported = done;
            reportStep(progress, first + done, total);
        }
        if (isCancelled(cancel))
            break;
    }
    stopGathering();
    if (failure)
        std::rethrow_exception(failure);
    return !isCancelled(cancel);
}

// The merge goes in two parts. The bands of rows come first, over the
// cores: each builds the edges whose pixelA lies in it, sorts them and
// follows them in order over its own pixels' sets, which are the whole
// image's until an edge the band cannot decide touches them. Such a set is
// soiled: an edge to another band (its own or a neighbour's, which it
// builds too) soils the set at its end in the band, and an edge at a
// soiled set is left for the whole-image merge and soils the set at its
// other end as well, since that merge may join the two. Along an edge
// between two sets that are not soiled the band merges, or not, as the
// whole-image merge would; every other edge of the band goes to the
// whole-image merge that follows, in the order of all edges.
//
// That gives the whole-image merge's regions exactly. By induction over the
// order of the edges, a set the band has not soiled has the pixels, size
// and threshold it has in the whole-image merge at that point: an edge can
// change a set only through its ends, every edge at the band's pixels is
// seen by the band in order, and every one it does not decide soils the
// sets it touches. An edge the band decides reads and writes only such
// sets, which no edge left for later has touched before it; so deciding it
// first, band by band and each band's in their own order, leaves the
// whole-image merge to find every set as it would have.
//
// A band also sets up the forest's nodes of its pixels. Which band a row
// falls in depends on the image's size alone, so the same edges are merged
// early at any thread count.

// Band b holds the edges whose pixelA lies in its rows; starts[b] is the
// number of edges of the rows before it.
std::vector<size_t> bandEdgeStarts(int32_t width, int32_t height, int32_t bandRows)
{
    const int32_t bands = (height + bandRows - 1) / bandRows;
    std::vector<size_t> starts(size_t(bands) + 1, 0);
    size_t count = 0;
    const size_t w = size_t(width);
    for (int32_t y = 0; y < height; ++y) {
        if (y % bandRows == 0)
            starts[size_t(y / bandRows)] = count;
        count += (y > 0 ? w - 1 : 0) + (w - 1) + (y < height - 1 ? 2 * w - 1 : 0);
    }
    starts[size_t(bands)] = count;
    return starts;
}

// Sorts keys[0 .. n-1], in build order, by weight alone with a stable
// radix sort (bits 32 .. 62, in three digits), so that equal weights stay
// in build order; scratch holds n keys. Returns where the sorted keys are,
// keys or scratch.
uint64_t *sortByWeight(uint64_t *keys, uint64_t *scratch, size_t n)
{
    constexpr int kDigits = 3;
    constexpr int kShift[kDigits] = {32, 43, 53};
    constexpr uint32_t kMask[kDigits] = {0x7FF, 0x3FF, 0x3FF};
    std::vector<uint32_t> count(size_t(kDigits) * 2048, 0);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t key = keys[i];
        for (int d = 0; d < kDigits; ++d)
            count[size_t(d) * 2048 + ((key >> kShift[d]) & kMask[d])]++;
    }
    uint64_t *from = keys, *to = scratch;
    for (int d = 0; d < kDigits; ++d) {
        uint32_t *place = &count[size_t(d) * 2048];
        uint32_t start = 0;
        bool oneValue = false;
        for (uint32_t v = 0; v <= kMask[d]; ++v) {
            const uint32_t m = place[v];
            oneValue = oneValue || m == n;
            place[v] = start;
            start += m;
        }
        if (oneValue)
            continue;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t key = from[i];
            to[place[(key >> kShift[d]) & kMask[d]]++] = key;
        }
        std::swap(from, to);
    }
    return from;
}

// The working memory of one band at a time, handed from band to band on a
// thread so that it is allocated once per thread.
struct BandMemory {
    std::vector<uint64_t> keys, scratch;
    std::vector<uint8_t> soiled;  // per pixel of the band, read at roots
};

class BandMemoryPool {
public:
    std::unique_ptr<BandMemory> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (free.empty())
            return std::make_unique<BandMemory>();
        std::unique_ptr<BandMemory> m = std::move(free.back());
        free.pop_back();
        return m;
    }
    void give(std::unique_ptr<BandMemory> m)
    {
        std::lock_guard<std::mutex> lock(mutex);
        free.push_back(std::move(m));
    }

private:
    std::mutex mutex;
    std::vector<std::unique_ptr<BandMemory>> free;
};

// One band, rows [first, end): sets up the forest's nodes of its pixels,
// builds and sorts its edges, merges along those that stay inside a clean
// component and writes its other own edges, sorted, to out, and with
// keepMerged those it merged as well, marked with kMergedInBand (*listed
// receives how many it wrote). False when cancelled.
bool mergeBand(const rgb *const *rows, int32_t width, int32_t height, const std::vector<float> &mask,
               int32_t first, int32_t end, PixelForest &forest, float k, BandMemory &memory,
               bool keepMerged, uint64_t *out, size_t *listed, const CancelFlag *cancel)
{
    const int32_t base = first * width, limit = end * width;
    forest.initialise(base, limit, k);
    SmoothedBand band(rows, width, height, mask);
    band.compute(first - 1, end + 1);
    // Besides its own edges, the band sees the edges of the rows above and
    // below that reach into it; they only soil components.
    const size_t most = 4 * size_t(limit - base) + 3 * size_t(width);
    if (memory.keys.size() < most) {
        memory.keys.resize(most);
        memory.scratch.resize(most);
    }
    uint64_t *keys = memory.keys.data();
    size_t n = 0;
    auto emit = [keys, &n](uint64_t key) { keys[n++] = key; };
    if (first > 0)
        forEachEdge(band, width, height, first - 1, first, emit, bit(Down) | bit(DownRight));
    forEachEdge(band, width, height, first, end, emit);
    if (end < height)
        forEachEdge(band, width, height, end, end + 1, emit, bit(UpRight));
    if (isCancelled(cancel))
        return false;
    const uint64_t *sorted = sortByWeight(keys, memory.scratch.data(), n);

    // A root of the forest among the band's pixels is soiled once an edge
    // the band leaves to the whole-image merge touches its set: that merge
    // may join it to anything. The sets that are not soiled are exactly
    // those of the whole-image merge so far, and the band merges along an
    // edge between two of them as that merge would.
    std::vector<uint8_t> &soiled = memory.soiled;
    soiled.assign(size_t(limit - base), 0);
    const int32_t offset[4] = {1 - width, 1, width, width + 1};
    auto ends = [&offset](uint64_t key, int32_t &a, int32_t &b) {
        const uint32_t low = uint32_t(key);
        a = int32_t(low >> 2);
        b = a + offset[low & 3];
    };
    // Once the band's sets have grown into its neighbours', few edges stay
    // between unsoiled sets: when a stretch of sorted edges has fewer than
    // one in kFewMerged such, the rest are all left to the whole-image
    // merge, which is as exact (it is as if every set were soiled there)
    // and spares looking them up.
    constexpr size_t kStretch = size_t(1) << 14;
    constexpr size_t kFewMerged = 16;
    size_t mergedInStretch = 0;
    const size_t ahead = 16;
    size_t written = 0;
    size_t i = 0;
    auto leave = [&](uint64_t key) { out[written++] = key; };
    for (; i < n; ++i) {
        if ((i & (kStretch - 1)) == kStretch - 1) {
            if (mergedInStretch * kFewMerged < kStretch)
                break;
            mergedInStretch = 0;
            if ((i & kCancelStride) == kCancelStride && isCancelled(cancel))
                return false;
        }
        if (i + ahead < n) {
            int32_t a, b;
            ends(sorted[i + ahead], a, b);
            if (a >= base && a < limit)
                forest.prefetch(a);
            if (b >= base && b < limit)
                forest.prefetch(b);
        }
        const uint64_t key = sorted[i];
        int32_t a, b;
        ends(key, a, b);
        const bool aInside = a >= base && a < limit, bInside = b >= base && b < limit;
        if (!aInside || !bInside) {
            // An edge to another band soils the set at its end here; the
            // band's own such edges go to the whole-image merge.
            soiled[size_t(forest.find(aInside ? a : b) - base)] = 1;
            if (aInside)
                leave(key);
            continue;
        }
        const int32_t ra = forest.find(a), rb = forest.find(b);
        uint8_t &soiledA = soiled[size_t(ra - base)], &soiledB = soiled[size_t(rb - base)];
        if (soiledA | soiledB) {
            soiledA = soiledB = 1;
            leave(key);
            continue;
        }
        ++mergedInStretch;
        float weight;
        const uint32_t bits = uint32_t(key >> 32);
        std::memcpy(&weight, &bits, sizeof weight);
        if (ra != rb && weight <= forest.threshold(ra) && weight <= forest.threshold(rb)) {
            const int32_t root = forest.join(ra, rb);
            forest.threshold(root) = weight + k / float(forest.size(root));
        }
        if (keepMerged)
            out[written++] = key | kMergedInBand;
    }
    for (; i < n; ++i) {
        const uint64_t key = sorted[i];
        const int32_t a = int32_t(uint32_t(key) >> 2);
        if (a >= base && a < limit)
            leave(key);
    }
    *listed = written;
    return true;
}

// Every band merged over the cores (see mergeBand). bandKeys receives
// every band's sorted list at its start in bandStarts, listed its length.
// False when cancelled.
bool mergeBands(const rgb *const *rows, int32_t width, int32_t height, float sigma, float k,
                PixelForest &forest, bool keepMerged, uint64_t *bandKeys,
                const std::vector<size_t> &bandStarts, std::vector<size_t> &listed, int32_t bandRows,
                const CancelFlag *cancel, const StepProgress &progress, int32_t total)
{
    const std::vector<float> mask = gaussianMask(sigma);
    const int32_t bands = int32_t(bandStarts.size()) - 1;
    listed.assign(size_t(bands), 0);
    BandMemoryPool pool;
    const bool merged = runInBands(height, bandRows, cancel, [&](int first, int end) {
        const int32_t b = first / bandRows;
        std::unique_ptr<BandMemory> memory = pool.take();
        const bool done = mergeBand(rows, width, height, mask, first, end, forest, k, *memory, keepMerged,
                                    bandKeys + bandStarts[size_t(b)], &listed[size_t(b)], cancel);
        pool.give(std::move(memory));
        (void)done;  // a cancelled band is seen by runInBands
    }, progress, 0, total);
    return merged && !isCancelled(cancel);
}

// The small-region pass: every edge in the order of all edges, joining its
// two sets when either is below minSize pixels. Edges whose sets are
// already one, or both of minSize or more, are passed over first, band by
// band over the cores: sets only grow, so neither kind can join later.
// The rest are taken in order from the bands' sorted lists. False when
// cancelled.
bool removeSmallRegions(PixelForest &u, int32_t width, uint64_t *bandKeys, const std::vector<size_t> &bandStarts,
                        const std::vector<size_t> &listed, int32_t minSize, const CancelFlag *cancel)
{
    const int32_t bands = int32_t(bandStarts.size()) - 1;
    const int32_t offset[4] = {1 - width, 1, width, width + 1};
    auto ends = [&offset](uint64_t key, int32_t &a, int32_t &b) {
        const uint32_t low = uint32_t(key);
        a = int32_t(low >> 2);
        b = a + offset[low & 3];
    };
    std::vector<size_t> kept(size_t(bands), 0);
    const bool filtered = runTasks(bands, workerThreads(), cancel, [&](int band) {
        uint64_t *keys = bandKeys + bandStarts[size_t(band)];
        const size_t n = listed[size_t(band)];
        size_t k = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t key = keys[i] & ~kMergedInBand;
            int32_t a, b;
            ends(key, a, b);
            const int32_t ra = u.root(a), rb = u.root(b);
            if (ra != rb && (u.size(ra) < minSize || u.size(rb) < minSize))
                keys[k++] = key;
            if ((i & kCancelStride) == kCancelStride && isCancelled(cancel))
                return false;
        }
        kept[size_t(band)] = k;
        return true;
    });
    if (!filtered || isCancelled(cancel))
        return false;
    // The bands' lists merged by key, the smallest first.
    std::vector<std::pair<uint64_t, int32_t>> heads;  // key, band
    std::vector<size_t> at(size_t(bands), 0);
    for (int32_t b = 0; b < bands; ++b)
        if (kept[size_t(b)] > 0)
            heads.emplace_back(bandKeys[bandStarts[size_t(b)]], b);
    auto later = [](const std::pair<uint64_t, int32_t> &x, const std::pair<uint64_t, int32_t> &y) {
        return x.first > y.first;
    };
    std::make_heap(heads.begin(), heads.end(), later);
    size_t taken = 0;
    while (!heads.empty()) {
        std::pop_heap(heads.begin(), heads.end(), later);
        const auto [key, b] = heads.back();
        if (++at[size_t(b)] < kept[size_t(b)]) {
            heads.back().first = bandKeys[bandStarts[size_t(b)] + at[size_t(b)]];
            std::push_heap(heads.begin(), heads.end(), later);
        } else {
            heads.pop_back();
        }
        int32_t pa, pb;
        ends(key, pa, pb);
        const int32_t ra = u.find(pa), rb = u.find(pb);
        // Both sets must differ: joining a set with itself would corrupt
        // the sizes.
        if (ra != rb && (u.size(ra) < minSize || u.size(rb) < minSize))
            u.join(ra, rb);
        if ((++taken & 0xFFFF) == 0 && isCancelled(cancel))
            return false;
    }
    return true;
}

// The body of segment_image_mine over rows of pixels; returns true when
// labels were written.
bool segmentImage(const rgb *const *rows, int32_t width, int32_t height, float sigma, float k,
                  int32_t minSize, int32_t *regionCount, LabelSink &out, const CancelFlag *cancel,
                  const StepProgress &progress)
{
    const int32_t bandRows = edgeBandRows(width, height);
    const std::vector<size_t> bandStarts = bandEdgeStarts(width, height, bandRows);
    const int32_t bands = int32_t(bandStarts.size()) - 1;
    const size_t pixels = size_t(width) * size_t(height);
    // Progress units: each band, as many for the whole-image merge, the
    // labels.
    const int32_t total = 2 * bands + 1;
    LargeArray<uint64_t> bandKeys = allocateKeys(bandStarts.back());
    PixelForest forest{int32_t(pixels)};
    // Every set has at least one element, so below 2 nothing can merge.
    const bool smallRegions = minSize > 1;
    std::vector<size_t> listed;
    if (!mergeBands(rows, width, height, sigma, k, forest, smallRegions, bandKeys.get(), bandStarts, listed,
                    bandRows, cancel, progress, total) ||
        !mergeLeftEdges(forest, width, bandKeys.get(), bandStarts, listed, k, cancel, progress, bands, bands,
                        total))
        return false;

    if (smallRegions && !removeSmallRegions(forest, width, bandKeys.get(), bandStarts, listed, minSize, cancel))
        return false;
    if (out.labels) {
        bandKeys.reset();
    } else {
        out.block = bandStarts.back() * 2 >= pixels ? std::move(bandKeys) : allocateKeys(pixels / 2 + 1);
        out.labels = reinterpret_cast<int32_t *>(out.block.get());
    }
    if (isCancelled(cancel))
        return false;
    const int32_t sets = forest.label(out.labels, width, height, bandRows, cancel);
    if (sets < 0)
        return false;
    *regionCount = sets;
    reportStep(progress, total, total);
    return true;
}

std::vector<const rgb *> rowsOf(const image<rgb> &im)
{
    std::vector<const rgb *> rows(size_t(std::max(im.height(), 0)));
    for (int32_t y = 0; y < im.height(); ++y)
        rows[size_t(y)] = im.row(y);
    return rows;
}

}  // namespace

void segment_image_mine(const image<rgb> &im, float sigma, float k, int32_t minSize,
                        int32_t *regionCount, int32_t *labels, const CancelFlag *cancel)
{
    LabelSink out;
    out.labels = labels;
    segmentImage(rowsOf(im).data(), im.width(), im.height(), sigma, k, minSize, regionCount, out, cancel,
                 StepProgress());
}

}  // namespace seg

void setAverageColor(cv::Mat image, const int32_t *labels, int32_t regionCount, float)
{
    // Channel sums are kept exactly, in integers. Summing value / 255 in
    // single precision, pixel by pixel, drifts once a region has some
    // hundred thousand pixels: a flat region of 200 in a 12-megapixel photo
    // would come back as 227. Being exact, the sums are the same however
    // the rows are shared out: each core sums a share of them, and the
    // shares are added up.
    struct Sums {
        int64_t c[3];
        int64_t count;
    };
    const int rows = image.rows, cols = image.cols;
    const size_t regions = size_t(std::max(regionCount, 0));
    const int shares = std::max(1, std::min(workerThreads(), rows));
    std::vector<std::vector<Sums>> partial;
    partial.resize(size_t(shares));
    runTasks(shares, shares, nullptr, [&](int share) {
        std::vector<Sums> &sums = partial[size_t(share)];
        sums.assign(regions, Sums{{0, 0, 0}, 0});
        const int first = int(int64_t(rows) * share / shares), end = int(int64_t(rows) * (share + 1) / shares);
        const int32_t *label = labels + size_t(first) * size_t(cols);
        for (int y = first; y < end; ++y) {
            const unsigned char *p = image.ptr<unsigned char>(y);
            for (int x = 0; x < cols; ++x, p += 3) {
                Sums &s = sums[size_t(*label++)];
                s.c[0] += p[0];
                s.c[1] += p[1];
                s.c[2] += p[2];
                s.count++;
            }
        }
        return true;
    });
    std::vector<Sums> &sums = partial[0];
    for (size_t share = 1; share < partial.size(); ++share)
        for (size_t i = 0; i < regions; ++i) {
            const Sums &more = partial[share][i];
            for (int c = 0; c < 3; ++c)
                sums[i].c[c] += more.c[c];
            sums[i].count += more.count;
        }

    // Mean of value / 255 in single precision, times 255, truncated: a
    // region of one colour keeps it or comes back one lower.
    struct Colour {
        unsigned char c[3];
    };
    std::vector<Colour> mean(regions, Colour{{0, 0, 0}});
    for (size_t i = 0; i < regions; ++i) {
        if (sums[i].count == 0)
            continue;
        for (int c = 0; c < 3; ++c) {
            const float m = float(double(sums[i].c[c]) / 255.0 / double(sums[i].count));
            mean[i].c[c] = (unsigned char)int(double(m) * 255.0);
        }
    }

    runTasks(shares, shares, nullptr, [&](int share) {
        const int first = int(int64_t(rows) * share / shares), end = int(int64_t(rows) * (share + 1) / shares);
        const int32_t *label = labels + size_t(first) * size_t(cols);
        for (int y = first; y < end; ++y) {
            unsigned char *p = image.ptr<unsigned char>(y);
            for (int x = 0; x < cols; ++x, p += 3) {
                const Colour &m = mean[size_t(*label++)];
                p[0] = m.c[0];
                p[1] = m.c[1];
                p[2] = m.c[2];
            }
        }
        return true;
    });
}

void cv_performSegment(cv::Mat &image, float, float similarity, float minimumSize,
                       const CancelFlag *cancel, const StepProgress &progress)
{
    if (image.type() != CV_8UC3 || image.dims != 2)
        return;
    const int32_t width = image.cols, height = image.rows;
    seg::LabelSink labels;
    int32_t regionCount = 0;

    // The matrix's rows are read in place: three bytes a pixel, r, g, b.
    static_assert(sizeof(seg::rgb) == 3, "seg::rgb is three packed bytes");
    std::vector<const seg::rgb *> rows(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
        rows[size_t(y)] = reinterpret_cast<const seg::rgb *>(image.ptr<unsigned char>(y));
    const bool labelled = seg::segmentImage(rows.data(), width, height, 0.5f, 2 * similarity,
                                            int32_t(double(minimumSize) - 5.0), &regionCount,
                                            labels, cancel, progress);
    if (labelled && !isCancelled(cancel))
        setAverageColor(image, labels.labels, regionCount, 0);
}

// Graph-based region segmentation. See segment.h for the contract.
#include "preprocess/segment.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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

std::unique_ptr<image<float>> smooth(const image<float> &src, float sigma)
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
// yields edge i's weight and pixels.
template <class EdgeAt>
static void mergeSorted(universe &u, int32_t edgeCount, EdgeAt at, float k, const CancelFlag *cancel)
{
    std::vector<float> threshold(size_t(u.setCount), k);
    const int32_t ahead = 16;
    for (int32_t i = 0; i < edgeCount; ++i) {
        if (i + ahead < edgeCount) {
            const edge next = at(i + ahead);
            u.prefetch(next.pixelA);
            u.prefetch(next.pixelB);
        }
        const edge e = at(i);
        int32_t a = u.find(e.pixelA);
        int32_t b = u.find(e.pixelB);
        if (a != b && e.weight <= threshold[size_t(a)] && e.weight <= threshold[size_t(b)]) {
            u.join(a, b);
            a = u.find(a);
            threshold[size_t(a)] = e.weight + k / float(u.size(a));
        }
        if (isCancelled(cancel))
            break;
    }
}

std::unique_ptr<universe> segment_graph_mine(int32_t vertexCount, int32_t edgeCount, edge *edges,
                                             float k, const CancelFlag *cancel)
{
    std::sort(edges, edges + edgeCount, edgeBefore);
    auto u = std::make_unique<universe>(vertexCount);
    if (isCancelled(cancel))
        return u;
    mergeSorted(*u, edgeCount, [edges](int32_t i) { return edges[i]; }, k, cancel);
    return u;
}

// segment_image_mine keeps its edges packed in 64 bits: the weight's bit
// pattern above, below it pixelA * 4 + the neighbour's direction. The
// directions are numbered in the order of the neighbour's pixel number
// (upper right, right, lower, lower right), and the edges are built in
// ascending (pixelA, direction). A stable sort on the weight alone then
// yields exactly the order of edgeBefore, at 8 instead of 12 bytes an edge
// and with a radix sort instead of comparisons. Weights are never negative,
// so their bit patterns order like the values.
namespace {

enum { UpRight, Right, Down, DownRight };

struct PackedEdges {
    std::unique_ptr<uint64_t[]> keys;  // capacity maxEdgeCount, not initialised
    size_t count = 0;                  // keys in use
    int32_t offset[4];                 // pixelB - pixelA per direction

    PackedEdges(int32_t width, size_t capacity)
        : keys(new uint64_t[capacity]), offset{1 - width, 1, width, width + 1}
    {
    }

    edge at(int32_t i) const
    {
        const uint64_t key = keys[size_t(i)];
        const uint32_t low = uint32_t(key);
        float weight;
        const uint32_t bits = uint32_t(key >> 32);
        std::memcpy(&weight, &bits, sizeof weight);
        const int32_t a = int32_t(low >> 2);
        return edge{weight, a, a + offset[low & 3]};
    }
};

inline uint64_t packEdge(float weight, int32_t pixelA, int dir)
{
    uint32_t bits;
    std::memcpy(&bits, &weight, sizeof bits);
    return (uint64_t(bits) << 32) | (uint32_t(pixelA) << 2) | uint32_t(dir);
}

void buildPackedEdges(const image<float> &r, const image<float> &g, const image<float> &b,
                      PackedEdges &out, const CancelFlag *cancel)
{
    const int32_t width = r.width();
    const int32_t height = r.height();
    uint64_t *key = out.keys.get();
    for (int32_t y = 0; y < height; ++y) {
        if (isCancelled(cancel))
            return;  // the caller tests the flag too
        const float *r0 = r.row(y), *g0 = g.row(y), *b0 = b.row(y);
        const float *rUp = y > 0 ? r.row(y - 1) : nullptr, *gUp = y > 0 ? g.row(y - 1) : nullptr,
                    *bUp = y > 0 ? b.row(y - 1) : nullptr;
        const float *rDn = y < height - 1 ? r.row(y + 1) : nullptr, *gDn = y < height - 1 ? g.row(y + 1) : nullptr,
                    *bDn = y < height - 1 ? b.row(y + 1) : nullptr;
        const int32_t base = y * width;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t a = base + x;
            const bool right = x < width - 1;
            if (right && rUp)
                *key++ = packEdge(colourDistance(r0[x] - rUp[x + 1], g0[x] - gUp[x + 1], b0[x] - bUp[x + 1]), a,
                                  UpRight);
            if (right)
                *key++ = packEdge(colourDistance(r0[x] - r0[x + 1], g0[x] - g0[x + 1], b0[x] - b0[x + 1]), a,
                                  Right);
            if (rDn)
                *key++ = packEdge(colourDistance(r0[x] - rDn[x], g0[x] - gDn[x], b0[x] - bDn[x]), a, Down);
            if (right && rDn)
                *key++ = packEdge(colourDistance(r0[x] - rDn[x + 1], g0[x] - gDn[x + 1], b0[x] - bDn[x + 1]), a,
                                  DownRight);
        }
    }
    out.count = size_t(key - out.keys.get());
}

// A pass over tens of millions of edges tests the cancel flag every
// million of them, so that a restart never waits for a whole pass.
constexpr size_t kCancelStride = (size_t(1) << 20) - 1;

// Stable LSD radix sort of keys on their upper 32 bits, in three digits of
// 11, 11 and 10 bits; a digit that is the same in every key is skipped.
// False when the cancel flag is found set (keys are then in no useful
// order).
bool sortByWeight(std::unique_ptr<uint64_t[]> &keys, size_t n, const CancelFlag *cancel)
{
    const int shifts[3] = {32, 43, 54};
    std::vector<size_t> count(3 * 2048, 0);
    for (size_t i = 0; i < n; ++i) {
        for (int d = 0; d < 3; ++d)
            count[size_t(d) * 2048 + ((keys[i] >> shifts[d]) & 2047)]++;
        if ((i & kCancelStride) == 0 && isCancelled(cancel))
            return false;
    }
    std::unique_ptr<uint64_t[]> scratch;
    for (int d = 0; d < 3; ++d) {
        if (isCancelled(cancel))
            return false;
        size_t *c = &count[size_t(d) * 2048];
        if (std::find(c, c + 2048, n) != c + 2048)
            continue;  // one bucket holds everything
        size_t start = 0;
        for (int i = 0; i < 2048; ++i) {
            const size_t m = c[i];
            c[i] = start;
            start += m;
        }
        if (!scratch)
            scratch.reset(new uint64_t[n]);
        for (size_t i = 0; i < n; ++i) {
            const uint64_t key = keys[i];
            scratch[c[(key >> shifts[d]) & 2047]++] = key;
            if ((i & kCancelStride) == 0 && isCancelled(cancel))
                return false;
        }
        keys.swap(scratch);
    }
    return true;
}

}  // namespace

static size_t maxEdgeCount(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return 0;
    const size_t w = size_t(width), h = size_t(height);
    return (w - 1) * h + w * (h - 1) + 2 * (w - 1) * (h - 1);
}

// The body of segment_image_mine; returns true when labels were written.
static bool segmentImage(const image<rgb> &im, float sigma, float k, int32_t minSize,
                         int32_t *regionCount, int32_t *labels, const CancelFlag *cancel)
{
    const int32_t width = im.width();
    const int32_t height = im.height();

    std::unique_ptr<image<float>> channel[3];
    for (auto &c : channel)
        c = std::make_unique<image<float>>(width, height, false);
    for (int32_t y = 0; y < height; ++y) {
        const rgb *in = im.row(y);
        float *r = channel[0]->row(y), *g = channel[1]->row(y), *b = channel[2]->row(y);
        for (int32_t x = 0; x < width; ++x) {
            r[x] = in[x].r;
            g[x] = in[x].g;
            b[x] = in[x].b;
        }
    }
    if (isCancelled(cancel))
        return false;

    for (auto &c : channel)
        c = smooth(*c, sigma);
    if (isCancelled(cancel))
        return false;

    PackedEdges edges(width, maxEdgeCount(width, height));
    buildPackedEdges(*channel[0], *channel[1], *channel[2], edges, cancel);
    const int32_t edgeCount = int32_t(edges.count);
    // The smoothed channels are not needed past this point; freeing them
    // before the sort and merge lowers the peak memory.
    for (auto &c : channel)
        c.reset();
    if (isCancelled(cancel))
        return false;

    if (!sortByWeight(edges.keys, edges.count, cancel))
        return false;
    auto u = std::make_unique<universe>(width * height);
    if (isCancelled(cancel))
        return false;
    mergeSorted(*u, edgeCount, [&edges](int32_t i) { return edges.at(i); }, k, cancel);
    if (isCancelled(cancel))
        return false;

    // Every set has at least one element, so below 2 nothing can merge.
    if (minSize > 1) {
        for (int32_t i = 0; i < edgeCount; ++i) {
            const edge e = edges.at(i);
            const int32_t a = u->find(e.pixelA);
            const int32_t b = u->find(e.pixelB);
            // Both sets must differ: joining a set with itself would corrupt
            // the sizes and the set count.
            if (a != b && (u->size(a) < minSize || u->size(b) < minSize))
                u->join(a, b);
        }
    }
    edges.keys.reset();
    *regionCount = u->setCount;
    if (isCancelled(cancel))
        return false;

    // Each root's label, given when the root is first met.
    std::vector<int32_t> rootLabel(size_t(width) * size_t(height), -1);
    int32_t next = 0;
    const int32_t n = width * height;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t root = u->find(i);
        int32_t &label = rootLabel[size_t(root)];
        if (label < 0)
            label = next++;
        labels[i] = label;
    }
    return true;
}

void segment_image_mine(const image<rgb> &im, float sigma, float k, int32_t minSize,
                        int32_t *regionCount, int32_t *labels, const CancelFlag *cancel)
{
    segmentImage(im, sigma, k, minSize, regionCount, labels, cancel);
}

}  // namespace seg

void setAverageColor(cv::Mat image, const int32_t *labels, int32_t regionCount, float)
{
    // Channel sums are kept exactly, in integers. Summing value / 255 in
    // single precision, pixel by pixel, drifts once a region has some
    // hundred thousand pixels: a flat region of 200 in a 12-megapixel photo
    // would come back as 227.
    struct Sums {
        int64_t c[3];
        int64_t count;
    };
    std::vector<Sums> sums(size_t(std::max(regionCount, 0)), Sums{{0, 0, 0}, 0});

    const int rows = image.rows, cols = image.cols;
    const int32_t *label = labels;
    for (int y = 0; y < rows; ++y) {
        const unsigned char *p = image.ptr<unsigned char>(y);
        for (int x = 0; x < cols; ++x, p += 3) {
            Sums &s = sums[size_t(*label++)];
            s.c[0] += p[0];
            s.c[1] += p[1];
            s.c[2] += p[2];
            s.count++;
        }
    }

    // Mean of value / 255 in single precision, times 255, truncated: a
    // region of one colour keeps it or comes back one lower.
    struct Colour {
        unsigned char c[3];
    };
    std::vector<Colour> mean(sums.size(), Colour{{0, 0, 0}});
    for (size_t i = 0; i < sums.size(); ++i) {
        if (sums[i].count == 0)
            continue;
        for (int c = 0; c < 3; ++c) {
            const float m = float(double(sums[i].c[c]) / 255.0 / double(sums[i].count));
            mean[i].c[c] = (unsigned char)int(double(m) * 255.0);
        }
    }

    label = labels;
    for (int y = 0; y < rows; ++y) {
        unsigned char *p = image.ptr<unsigned char>(y);
        for (int x = 0; x < cols; ++x, p += 3) {
            const Colour &m = mean[size_t(*label++)];
            p[0] = m.c[0];
            p[1] = m.c[1];
            p[2] = m.c[2];
        }
    }
}

void cv_performSegment(cv::Mat &image, float, float similarity, float minimumSize,
                       const CancelFlag *cancel)
{
    if (image.type() != CV_8UC3 || image.dims != 2)
        return;
    const int32_t width = image.cols, height = image.rows;
    std::unique_ptr<int32_t[]> labels(new int32_t[size_t(width) * size_t(height)]);
    int32_t regionCount = 0;

    bool labelled;
    {
        seg::image<seg::rgb> copy(width, height, false);
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(copy.row(y), image.ptr<unsigned char>(y), size_t(width) * 3);
        labelled = seg::segmentImage(copy, 0.5f, 2 * similarity, int32_t(double(minimumSize) - 5.0),
                                     &regionCount, labels.get(), cancel);
    }
    if (labelled && !isCancelled(cancel))
        setAverageColor(image, labels.get(), regionCount, 0);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "vectorize/ink_width.h"

#include "records/PathWalk.h"
#include "records/Workers.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Pt {
    double x, y;
};

// The grey page, read between pixel centres; paper beyond the border.
struct Tone {
    const unsigned char *px;
    int32_t w, h;
    size_t stride;
    double paper;
    bool inverted;  // light lines on dark paper: greys read as 255 - grey

    double at(int32_t x, int32_t y) const
    {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return paper;
        const double v = px[size_t(y) * stride + size_t(x)];
        return inverted ? 255.0 - v : v;
    }
    // Pixel (x, y) covers [x, x + 1) x [y, y + 1); its centre is x + 0.5.
    double sample(double x, double y) const
    {
        const double fx = x - 0.5, fy = y - 0.5;
        const double x0 = std::floor(fx), y0 = std::floor(fy);
        const double ax = fx - x0, ay = fy - y0;
        const int32_t ix = int32_t(x0), iy = int32_t(y0);
        const double top = at(ix, iy) * (1 - ax) + at(ix + 1, iy) * ax;
        const double bottom = at(ix, iy + 1) * (1 - ax) + at(ix + 1, iy + 1) * ax;
        return top * (1 - ay) + bottom * ay;
    }
};

// The path flattened into a polyline: cubics cut into pieces of about a
// pixel of their control polygon.
struct Flattener {
    std::vector<Pt> points;
    Pt first{0, 0};
    void moveTo(const TracePoint &p)
    {
        first = {p.x, p.y};
        points.push_back(first);
    }
    void lineTo(const TracePoint &p) { points.push_back({p.x, p.y}); }
    void curveTo(const TracePoint &c1, const TracePoint &c2, const TracePoint &p)
    {
        const Pt a = points.empty() ? first : points.back();
        const double len = std::hypot(c1.x - a.x, c1.y - a.y) + std::hypot(c2.x - c1.x, c2.y - c1.y) +
                           std::hypot(p.x - c2.x, p.y - c2.y);
        const int n = std::max(1, std::min(100000, int(std::ceil(len))));
        for (int i = 1; i <= n; ++i) {
            const double t = double(i) / n, u = 1 - t;
            const double k0 = u * u * u, k1 = 3 * u * u * t, k2 = 3 * u * t * t, k3 = t * t * t;
            points.push_back({k0 * a.x + k1 * c1.x + k2 * c2.x + k3 * p.x,
                              k0 * a.y + k1 * c1.y + k2 * c2.y + k3 * p.y});
        }
    }
    void closePath() { points.push_back(first); }
};

constexpr double kLongestLine = 1e7;  // pixels

// Points a pixel apart along the polyline, each with the unit normal.
struct Station {
    Pt at, normal;
};

std::vector<Station> stations(const std::vector<Pt> &line, bool open, double skipEnds)
{
    std::vector<double> along(line.size(), 0.0);
    for (size_t i = 1; i < line.size(); ++i)
        along[i] = along[i - 1] + std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
    std::vector<Station> out;
    if (line.size() < 2 || !(along.back() > 0.0))
        return out;
    // Our tracer's lines lie on the page; a line longer than any on it
    // (points far outside) is not measured.
    const double total = along.back();
    if (!(total <= kLongestLine))
        return out;
    // An open line's ends lie where the stroke tapers or meets another;
    // they are left out while enough of the line remains.
    const double skip = open ? std::min(skipEnds, total / 4) : 0.0;
    size_t seg = 1;
    for (double s = skip + 0.5; s <= total - skip; s += 1.0) {
        while (seg + 1 < line.size() && along[seg] < s)
            ++seg;
        const double piece = along[seg] - along[seg - 1];
        const double f = piece > 0 ? (s - along[seg - 1]) / piece : 0.0;
        const Pt p{line[seg - 1].x + f * (line[seg].x - line[seg - 1].x),
                   line[seg - 1].y + f * (line[seg].y - line[seg - 1].y)};
        // The direction over two pixels either way, steadier than one piece.
        const auto pointAt = [&](double t) {
            t = std::max(0.0, std::min(total, t));
            size_t k = size_t(std::upper_bound(along.begin(), along.end(), t) - along.begin());
            k = std::max<size_t>(1, std::min(k, line.size() - 1));
            const double len = along[k] - along[k - 1];
            const double g = len > 0 ? (t - along[k - 1]) / len : 0.0;
            return Pt{line[k - 1].x + g * (line[k].x - line[k - 1].x),
                      line[k - 1].y + g * (line[k].y - line[k - 1].y)};
        };
        const Pt a = pointAt(s - 2.0), b = pointAt(s + 2.0);
        const double dx = b.x - a.x, dy = b.y - a.y, d = std::hypot(dx, dy);
        if (!(d > 0.0))
            continue;
        out.push_back({p, {-dy / d, dx / d}});
    }
    return out;
}

constexpr double kStep = 0.25;  // along a profile across the line, pixels
constexpr double kReach = 2.0;  // beyond the binarised edge, pixels
constexpr double kRise = 0.1;   // darkening again by this much of full ink is another stroke
// The blur a page's thin lines are fitted with, in pixels (sigma).
constexpr double kLeastBlur = 0.3, kMostBlur = 3.0;
constexpr size_t kFitGroups = 128;
constexpr size_t kFitLength = 8;  // stations a line needs to take part
// A fit this much closer than at the darkest ink seen is taken.
constexpr double kBetterFit = 0.8;

double reachOf(const TracePath &path)
{
    return double(path.strokeWidth) / 2 + kReach;
}

// The darkest grey across the line at a station.
double darkest(const Tone &tone, const Station &st, double reach)
{
    double least = 255.0;
    for (double t = -reach; t <= reach + 1e-9; t += kStep)
        least = std::min(least, tone.sample(st.at.x + t * st.normal.x, st.at.y + t * st.normal.y));
    return least;
}

// The darkness across the line at a station, paper - grey summed over
// pixels, each step's darkness at most cap. The sum starts at the darkest
// point within half of the binarised width and goes out either way until
// the paper, or until the profile darkens again (another stroke close by),
// or to the reach.
double inkAcross(const Tone &tone, const Station &st, double reach, double half, double cap)
{
    const int steps = int(std::ceil(reach / kStep));
    std::vector<double> dark(size_t(2 * steps + 1));
    for (int k = -steps; k <= steps; ++k) {
        const double t = k * kStep;
        const double v = tone.sample(st.at.x + t * st.normal.x, st.at.y + t * st.normal.y);
        dark[size_t(k + steps)] = std::min(cap, tone.paper - v);
    }
    const int within = int(half / kStep);
    int peak = steps;
    for (int k = steps - within; k <= steps + within; ++k)
        if (dark[size_t(k)] > dark[size_t(peak)])
            peak = k;
    const double rise = kRise * std::min(cap, 255.0);
    double sum = dark[size_t(peak)];
    for (const int dir : {-1, 1}) {
        double least = dark[size_t(peak)];
        for (int k = peak + dir; k >= 0 && k <= 2 * steps; k += dir) {
            const double d = dark[size_t(k)];
            if (d <= 0.0 || d > least + rise)
                break;
            least = std::min(least, d);
            sum += d;
        }
    }
    return sum * kStep;
}

// What a thin line shows of itself: the darkness across it (area) and at
// its darkest (depth), both in grey levels below the paper, and its length.
struct ThinLine {
    double area, depth, length;
};

// How far the thin lines stray from blurred strokes of full ink depth c:
// a stroke w wide, blurred by a Gaussian of sigma, shows area c w and
// depth c erf(w / (2 sqrt(2) sigma)). The root mean square of the depths'
// misfit at the best sigma, weighted by length.
double misfit(const std::vector<ThinLine> &thin, double c)
{
    const auto rms = [&](double sigma) {
        double sum = 0.0, weight = 0.0;
        for (const ThinLine &l : thin) {
            const double d = l.depth - c * std::erf(l.area / (2.0 * std::sqrt(2.0) * c * sigma));
            sum += l.length * d * d;
            weight += l.length;
        }
        return std::sqrt(sum / weight);
    };
    double best = 1e300, at = kLeastBlur;
    for (double sigma = kLeastBlur; sigma <= kMostBlur + 1e-9; sigma += 0.1) {
        const double r = rms(sigma);
        if (r < best)
            best = r, at = sigma;
    }
    for (double sigma = at - 0.09; sigma <= at + 0.09 + 1e-9; sigma += 0.01)
        if (sigma > 0.0)
            best = std::min(best, rms(sigma));
    return best;
}

// Full ink for a page without heavy lines. Blur makes a thin line paler,
// the more so the thinner it is, while the ink across it stays: lines of
// several widths tell how dark full ink is and how much the page is
// blurred. Depths from the darkest the lines reach (least) to the paper
// are tried; the one the lines fit best is taken when it fits clearly
// better than least, least otherwise (the lines all alike, say).
double fullInkDepth(std::vector<ThinLine> thin, double least, double paper)
{
    if (thin.size() < 2 || !(least > 0.0))
        return least;
    // Lines of about the same area go together, at most kFitGroups groups.
    std::sort(thin.begin(), thin.end(),
              [](const ThinLine &a, const ThinLine &b) { return a.area < b.area; });
    std::vector<ThinLine> groups;
    const size_t per = (thin.size() + kFitGroups - 1) / kFitGroups;
    for (size_t first = 0; first < thin.size(); first += per) {
        ThinLine g{0.0, 0.0, 0.0};
        for (size_t k = first; k < std::min(thin.size(), first + per); ++k) {
            g.area += thin[k].area * thin[k].length;
            g.depth += thin[k].depth * thin[k].length;
            g.length += thin[k].length;
        }
        groups.push_back({g.area / g.length, g.depth / g.length, g.length});
    }
    const double atLeast = misfit(groups, least);
    double best = atLeast, depth = least;
    for (double c = least + 4.0; c <= paper; c += 4.0) {
        const double r = misfit(groups, c);
        if (r < best)
            best = r, depth = c;
    }
    for (double c = std::max(least, depth - 3.0); c <= std::min(paper, depth + 3.0); c += 1.0) {
        const double r = misfit(groups, c);
        if (r < best)
            best = r, depth = c;
    }
    return best < kBetterFit * atLeast ? depth : least;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(mid), v.end());
    return v[mid];
}

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    const size_t k = std::min(v.size() - 1, size_t(q * double(v.size())));
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(k), v.end());
    return v[k];
}

// Runs each(i) for every line i below n on the worker threads, a few
// dozen lines a task; each(i) writes line i's slots only.
template <class Each>
void forEachLine(size_t n, const Each &each)
{
    constexpr size_t kLinesATask = 32;
    const int tasks = int((n + kLinesATask - 1) / kLinesATask);
    runTasks(tasks, workerThreads(), nullptr, [&](int t) {
        const size_t first = size_t(t) * kLinesATask;
        for (size_t i = first; i < std::min(n, first + kLinesATask); ++i)
            each(i);
        return true;
    });
}

double pageMedian(const unsigned char *tone, int32_t width, int32_t height, size_t stride)
{
    std::vector<uint64_t> histogram(256, 0);
    for (int32_t y = 0; y < height; ++y) {
        const unsigned char *row = tone + size_t(y) * stride;
        for (int32_t x = 0; x < width; ++x)
            ++histogram[row[x]];
    }
    const uint64_t half = (uint64_t(width) * uint64_t(height) + 1) / 2;
    uint64_t seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += histogram[size_t(v)];
        if (seen >= half)
            return double(v);
    }
    return 255.0;
}

}  // namespace

void inkWidths(const unsigned char *tone, int32_t width, int32_t height, size_t stride,
               TraceResult &lines)
{
    if (tone == nullptr || width <= 0 || height <= 0)
        return;
    Tone page{tone, width, height, stride, pageMedian(tone, width, height, stride), false};

    // Every line's stations, and the darkest grey across it at each. Each
    // line is read into its own slots on the worker threads; what is
    // gathered across lines is gathered afterwards in the lines' order.
    const size_t n = lines.paths.size();
    std::vector<std::vector<Station>> at(n);
    std::vector<std::vector<double>> least(n), centreOf(n);
    forEachLine(n, [&](size_t i) {
        const TracePath &path = lines.paths[i];
        if (!(path.strokeWidth > 0.0f) || !pathIsFinite(path))
            return;
        Flattener flat;
        walkPath(path, flat);
        at[i] = stations(flat.points, path.open, double(path.strokeWidth) / 2 + 1);
        centreOf[i].reserve(at[i].size());
        for (const Station &st : at[i])
            centreOf[i].push_back(page.sample(st.at.x, st.at.y));
    });
    std::vector<double> centre;
    for (std::vector<double> &c : centreOf) {
        centre.insert(centre.end(), c.begin(), c.end());
        c = std::vector<double>();
    }
    // Lines lighter than the paper: the page is read the other way round.
    if (!centre.empty() && median(centre) > page.paper) {
        page.inverted = true;
        page.paper = 255.0 - page.paper;
    }
    std::vector<double> lineInk(n, 0.0);
    forEachLine(n, [&](size_t i) {
        if (at[i].empty())
            return;
        const double reach = reachOf(lines.paths[i]);
        least[i].reserve(at[i].size());
        for (const Station &st : at[i])
            least[i].push_back(darkest(page, st, reach));
        if (double(lines.paths[i].strokeWidth) >= kHeavyWidth)
            lineInk[i] = median(least[i]);
    });
    std::vector<double> heavyInk, heavyLength, thinInk;
    for (size_t i = 0; i < n; ++i) {
        if (at[i].empty())
            continue;
        if (double(lines.paths[i].strokeWidth) >= kHeavyWidth) {
            heavyInk.push_back(lineInk[i]);
            heavyLength.push_back(double(at[i].size()));
        } else {
            thinInk.insert(thinInk.end(), least[i].begin(), least[i].end());
        }
    }
    // Full ink for the thin lines.
    double ink = 0.0;
    if (!heavyInk.empty()) {
        std::vector<size_t> order(heavyInk.size());
        for (size_t k = 0; k < order.size(); ++k)
            order[k] = k;
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return heavyInk[a] < heavyInk[b]; });
        double total = 0.0, seen = 0.0;
        for (const double l : heavyLength)
            total += l;
        for (const size_t k : order) {
            seen += heavyLength[k];
            ink = heavyInk[k];
            if (seen * 2 >= total)
                break;
        }
    } else {
        ink = quantile(thinInk, 0.05);
        std::vector<double> areaOf(n, 0.0);
        forEachLine(n, [&](size_t i) {
            if (at[i].size() < kFitLength)
                return;
            const double reach = reachOf(lines.paths[i]);
            const double half = double(lines.paths[i].strokeWidth) / 2;
            std::vector<double> across;
            across.reserve(at[i].size());
            for (const Station &st : at[i])
                across.push_back(inkAcross(page, st, reach, half, 1e9));
            areaOf[i] = median(across);
        });
        std::vector<ThinLine> thin;
        for (size_t i = 0; i < n; ++i)
            if (at[i].size() >= kFitLength)
                thin.push_back({areaOf[i], page.paper - median(least[i]), double(at[i].size())});
        ink = page.paper - fullInkDepth(std::move(thin), page.paper - ink, page.paper);
    }

    forEachLine(n, [&](size_t i) {
        if (at[i].empty())
            return;
        TracePath &path = lines.paths[i];

        const double own = double(path.strokeWidth) >= kHeavyWidth ? lineInk[i] : ink;
        // Ink hardly darker than the paper says nothing of the width.
        if (page.paper - own < 16.0)
            return;
        const double reach = reachOf(path);
        std::vector<double> across;
        across.reserve(at[i].size());
        for (const Station &st : at[i])
            across.push_back(inkAcross(page, st, reach, double(path.strokeWidth) / 2,
                                       page.paper - own) /
                             (page.paper - own));
        const double w = median(across);
        path.strokeWidth = float(std::max(kMinInkWidth, std::min(double(path.strokeWidth), w)));
    });
}

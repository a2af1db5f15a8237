// SPDX-License-Identifier: GPL-3.0-or-later
// Line Mode against drawings whose truth is known.
//
//   line_quality make DIR [SCALE]
//       Writes DIR/<scene>-clean.png (the drawing, anti-aliased black on
//       white) and DIR/<scene>-photo.jpg (the same drawing "photographed":
//       a lighting gradient, paper texture, a dark margin, slight blur,
//       noise and JPEG compression) for the scenes "strokes" (lines, arcs,
//       loops, a T and an X junction, wobble; widths 2 to 8), "dots" (the
//       same with filled dots and blobs), "fine" (the strokes drawn 1 and 2
//       pixels wide), "ruled" (faint rules across the page under the
//       strokes, which count as strokes) and "perspective" (the page seen
//       at a slant); and strokes-shadow.jpg, strokes-vignette.jpg and
//       strokes-grey40.jpg, the strokes under a hard shadow over the lower
//       right half, strong vignetting and evenly on paper at 40 % grey.
//       SCALE (default 1) multiplies the 1024 x 768 size and every length.
//   line_quality score SCENE SCALE TRACE.svg RENDER.png
//       Scores one trace of a scene (written by quillmark-trace; RENDER is
//       the SVG rendered by a real reader at the image's size) and prints
//       one line: centre-line precision, recall and F1 within 2 pixels of
//       the drawn centre lines (dots and blobs left out), the length of
//       line in the dark margin, the median width error of the paths, the
//       render's PSNR against the clean drawing, the render's ink against
//       the drawing's, and subpaths against drawn strokes.
//   line_quality real IMAGE TRACE.svg RENDER.png
//       Scores a trace of a real page against the ink a local cut finds
//       (OpenCV's Gaussian adaptive threshold over a block an eighth of the
//       shorter side, C = 8, pieces under 12 pixels dropped), thinned to
//       centre lines: precision, recall and F1 within 2 pixels, the
//       render's ink against the cut's, and subpaths.
//
// bench/line-quality.sh runs it over an older revision and the current
// tree.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kW = 1024, kH = 768;
constexpr int kMargin = 40;  // the photographed page's dark band on the left
constexpr double kNear = 2.0;

struct Stroke {
    std::vector<cv::Point2d> points;
    double width;
    bool closed;
    double strength = 1.0;  // the ink's darkness: 1 black, less for faint rules
};

struct Blob {
    cv::Point2d centre;
    double rx, ry;
};

struct Scene {
    std::vector<Stroke> strokes;
    std::vector<Blob> blobs;
};

std::vector<cv::Point2d> segment(cv::Point2d a, cv::Point2d b)
{
    std::vector<cv::Point2d> p;
    const int n = std::max(2, int(std::hypot(b.x - a.x, b.y - a.y) / 2));
    for (int i = 0; i <= n; ++i)
        p.push_back(a + (b - a) * (double(i) / n));
    return p;
}

std::vector<cv::Point2d> ellipse(cv::Point2d c, double rx, double ry, double a0, double a1,
                                 bool closed)
{
    std::vector<cv::Point2d> p;
    const int n = 360;
    for (int i = 0; i < (closed ? n : n + 1); ++i) {
        const double a = (a0 + (a1 - a0) * i / n) * M_PI / 180.0;
        p.push_back({c.x + rx * std::cos(a), c.y + ry * std::sin(a)});
    }
    return p;
}

// A slight perspective: the page seen from below its bottom edge, the top
// a tenth narrower than the bottom and a little shorter.
cv::Point2d perspective(cv::Point2d p)
{
    const double u = p.x / kW - 0.5, v = p.y / kH;
    const double squeeze = 0.9 + 0.1 * v;
    return {kW * (0.5 + u * squeeze), kH * (0.04 + 0.96 * v * (0.94 + 0.06 * v))};
}

Scene makeScene(const std::string &name, double s)
{
    Scene sc;
    // "fine": every stroke 1 or 2 pixels wide, anti-aliased, whatever the scale.
    const bool fine = name == "fine";
    int count = 0;
    auto add = [&](std::vector<cv::Point2d> p, double w, bool closed = false) {
        for (cv::Point2d &q : p)
            q = (name == "perspective" ? perspective(q) : q) * s;
        const double width = fine ? double(1 + (count % 2)) : w * s;
        ++count;
        sc.strokes.push_back({p, width, closed});
    };
    if (name == "ruled")  // faint rules across the page, under the drawing
        for (double y = 130; y < 768; y += 64) {
            add(segment({0, y}, {1023, y}), 1.5);
            sc.strokes.back().strength = 0.45;
        }
    add(segment({80, 100}, {940, 100}), 3);
    add(segment({100, 700}, {480, 270}), 5);
    add(ellipse({700, 400}, 120, 120, 200, 340, false), 4);
    add(ellipse({300, 420}, 90, 90, 0, 360, true), 3);
    add(ellipse({820, 620}, 120, 60, 0, 360, true), 6);
    {
        std::vector<cv::Point2d> wave;
        for (double x = 150; x <= 650; x += 2)
            wave.push_back({x, 700 + 20 * std::sin(x / 40)});
        add(wave, 2.5);
    }
    add(segment({400, 560}, {650, 560}), 4);  // T: bar
    add(segment({525, 560}, {525, 660}), 4);  //    stem
    add(segment({600, 150}, {900, 300}), 3);  // X
    add(segment({600, 300}, {900, 150}), 3);
    {
        std::vector<cv::Point2d> wobble;
        for (double y = 180; y <= 560; y += 2)
            wobble.push_back({60 + 6 * std::sin(y / 15), y});
        add(wobble, 4);
    }
    add(segment({150, 170}, {350, 260}), 8);
    if (name == "dots") {
        for (const Blob b : {Blob{{300, 420}, 14, 14}, Blob{{460, 200}, 6, 6}, Blob{{960, 420}, 10, 10},
                             Blob{{420, 420}, 28, 20}, Blob{{860, 480}, 22, 30}})
            sc.blobs.push_back({b.centre * s, b.rx * s, b.ry * s});
    }
    return sc;
}

// The drawing, anti-aliased: ink drawn four times as large, then averaged.
cv::Mat renderDrawing(const Scene &sc, double s)
{
    const int k = 4, w = int(kW * s), h = int(kH * s);
    cv::Mat big(h * k, w * k, CV_8UC1, cv::Scalar(255));
    for (const Stroke &st : sc.strokes) {
        std::vector<cv::Point> p;
        for (const cv::Point2d &q : st.points)
            p.push_back(cv::Point(int(std::lround(q.x * k)), int(std::lround(q.y * k))));
        const double grey = std::lround(255.0 * (1.0 - st.strength));
        cv::polylines(big, p, st.closed, cv::Scalar(grey), std::max(1, int(std::lround(st.width * k))),
                      cv::LINE_8);
    }
    for (const Blob &b : sc.blobs)
        cv::ellipse(big, cv::Point(int(b.centre.x * k), int(b.centre.y * k)),
                    cv::Size(int(b.rx * k), int(b.ry * k)), 0, 0, 360, cv::Scalar(0), cv::FILLED);
    cv::Mat small;
    cv::resize(big, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    return small;
}

// How the page is lit in a photograph.
enum class Light {
    Gradient,  // from the top left, with a dark band along the left edge
    Shadow,    // even, but a hard shadow over the lower right half
    Vignette,  // bright in the middle, a third of that in the corners
    Grey40,    // even and dim: the paper at 40 % grey
};

// The paper's brightness at (x, y) of a w x h page, texture aside.
double paperLight(Light light, int x, int y, int w, int h)
{
    const double u = double(x) / w, v = double(y) / h;
    switch (light) {
    case Light::Gradient:
        return 240.0 - 170.0 * (u * 0.7 + v * 0.3);
    case Light::Shadow:
        return u + 0.6 * v > 0.8 ? 105.0 : 230.0;
    case Light::Vignette: {
        const double r2 = ((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5)) / 0.5;
        return 235.0 * (1.0 - 0.67 * r2);
    }
    case Light::Grey40:
        return 153.0;
    }
    return 0.0;
}

// Paper lit from the top left, textured, with a dark band along the left
// edge (the paper on the dark side about as dark as the ink on the
// light side); ink keeps a quarter of the light; blur, noise, JPEG. The
// other lights leave out the band.
std::vector<unsigned char> photograph(const cv::Mat &drawing, unsigned seed,
                                      Light light = Light::Gradient)
{
    const int w = drawing.cols, h = drawing.rows;
    std::mt19937 rng(seed);
    cv::Mat texture(12, 16, CV_32F), fine(h, w, CV_32F);
    cv::randn(texture, 0, 6);
    cv::resize(texture, texture, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
    cv::theRNG().state = seed;
    cv::randn(fine, 0, 4);
    cv::GaussianBlur(fine, fine, cv::Size(0, 0), 0.8);
    cv::Mat page(h, w, CV_32F);
    const int margin = int(kMargin * w / double(kW));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double lit = paperLight(light, x, y, w, h);
            double paper = lit + texture.at<float>(y, x) + fine.at<float>(y, x);
            if (x < margin && light == Light::Gradient)
                paper = 40.0 + fine.at<float>(y, x);
            const double ink = 1.0 - drawing.at<unsigned char>(y, x) / 255.0;
            page.at<float>(y, x) = float(paper * (1.0 - 0.75 * ink));
        }
    cv::GaussianBlur(page, page, cv::Size(0, 0), 1.0);
    cv::Mat noise(h, w, CV_32F);
    cv::randn(noise, 0, 3);
    page += noise;
    cv::Mat grey, colour;
    page.convertTo(grey, CV_8U);
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", colour, jpeg, {cv::IMWRITE_JPEG_QUALITY, 70});
    return jpeg;
}

bool writeJpeg(const std::string &path, const std::vector<unsigned char> &jpeg)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(jpeg.data()), std::streamsize(jpeg.size()));
    return bool(out);
}

int make(const std::string &dir, double s)
{
    for (const char *name : {"strokes", "dots", "fine", "ruled", "perspective"}) {
        const Scene sc = makeScene(name, s);
        const cv::Mat drawing = renderDrawing(sc, s);
        cv::Mat colour;
        cv::cvtColor(drawing, colour, cv::COLOR_GRAY2BGR);
        if (!cv::imwrite(dir + "/" + name + "-clean.png", colour) ||
            !writeJpeg(dir + "/" + name + "-photo.jpg", photograph(drawing, 11)))
            return 1;
        if (std::string(name) != "strokes")
            continue;
        const std::pair<const char *, Light> lights[] = {
            {"shadow", Light::Shadow}, {"vignette", Light::Vignette}, {"grey40", Light::Grey40}};
        for (const auto &[suffix, light] : lights)
            if (!writeJpeg(dir + "/" + name + "-" + suffix + ".jpg", photograph(drawing, 11, light)))
                return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Reading a trace back: quillmark-trace's own SVG, one command per line.

struct Subpath {
    std::vector<cv::Point2d> points;  // flattened, about half a pixel apart
    double width;                     // 0: no stroke-width (a hairline); -1 a fill
};

std::vector<Subpath> readSvg(const std::string &path)
{
    std::ifstream in(path);
    std::vector<Subpath> out;
    double width = 0.0;
    cv::Point2d pen;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("<path", 0) == 0) {
            const size_t w = line.find("stroke-width=\"");
            width = w == std::string::npos ? 0.0 : std::atof(line.c_str() + w + 14);
            if (line.rfind("<path fill=\"", 0) == 0)
                width = -1.0;
            continue;
        }
        if (line.empty())
            continue;
        std::istringstream ss(line.substr(1));
        if (line[0] == 'M') {
            ss >> pen.x >> pen.y;
            out.push_back({{pen}, width});
        } else if (line[0] == 'L' && !out.empty()) {
            cv::Point2d p;
            ss >> p.x >> p.y;
            const int n = std::max(1, int(std::hypot(p.x - pen.x, p.y - pen.y) * 2));
            for (int i = 1; i <= n; ++i)
                out.back().points.push_back(pen + (p - pen) * (double(i) / n));
            pen = p;
        } else if (line[0] == 'C' && !out.empty()) {
            cv::Point2d a, b, c;
            ss >> a.x >> a.y >> b.x >> b.y >> c.x >> c.y;
            const double len = std::hypot(a.x - pen.x, a.y - pen.y) + std::hypot(b.x - a.x, b.y - a.y) +
                               std::hypot(c.x - b.x, c.y - b.y);
            const int n = std::max(1, int(len * 2));
            for (int i = 1; i <= n; ++i) {
                const double t = double(i) / n, u = 1 - t;
                out.back().points.push_back(pen * (u * u * u) + a * (3 * u * u * t) +
                                            b * (3 * u * t * t) + c * (t * t * t));
            }
            pen = c;
        }
    }
    return out;
}

bool inside(const cv::Mat &m, cv::Point2d p)
{
    return p.x >= 0 && p.y >= 0 && p.x < m.cols && p.y < m.rows;
}

// A trace's render (RGBA, by a real reader) over white, in grey; empty,
// with a message, when it is not a w x h picture.
cv::Mat renderedGrey(const std::string &png, int w, int h)
{
    const cv::Mat render = cv::imread(png, cv::IMREAD_UNCHANGED);
    if (render.empty() || render.cols != w || render.rows != h) {
        fprintf(stderr, "%s: not a %dx%d picture\n", png.c_str(), w, h);
        return cv::Mat();
    }
    cv::Mat grey(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const cv::Vec4b p = render.channels() == 4 ? render.at<cv::Vec4b>(y, x) : cv::Vec4b(0, 0, 0, 0);
            const double a = p[3] / 255.0;
            const double g = (0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2]) * a + 255.0 * (1 - a);
            grey.at<unsigned char>(y, x) = (unsigned char)std::lround(g);
        }
    return grey;
}

// The ink of a grey picture on white, in pixels: the darkness of each, 0 to 1.
double inkOf(const cv::Mat &grey)
{
    return double(grey.total()) - cv::sum(grey)[0] / 255.0;
}

int score(const std::string &sceneName, double s, const std::string &svg, const std::string &png)
{
    const Scene sc = makeScene(sceneName, s);
    const int w = int(kW * s), h = int(kH * s);
    // Truth: centre lines, one label per stroke, and the blobs' areas.
    cv::Mat truth(h, w, CV_32S, cv::Scalar(0)), blobs(h, w, CV_8UC1, cv::Scalar(0));
    for (size_t i = 0; i < sc.strokes.size(); ++i) {
        std::vector<cv::Point> p;
        for (const cv::Point2d &q : sc.strokes[i].points)
            p.push_back(cv::Point(int(q.x), int(q.y)));
        cv::polylines(truth, p, sc.strokes[i].closed, cv::Scalar(int(i) + 1), 1, cv::LINE_8);
    }
    for (const Blob &b : sc.blobs)
        cv::ellipse(blobs, cv::Point(int(b.centre.x), int(b.centre.y)),
                    cv::Size(int(b.rx + 3 * s), int(b.ry + 3 * s)), 0, 0, 360, cv::Scalar(255),
                    cv::FILLED);
    cv::Mat truthMask = truth == 0, truthDist, truthLabels;
    cv::distanceTransform(truthMask, truthDist, truthLabels, cv::DIST_L2, cv::DIST_MASK_5,
                          cv::DIST_LABEL_PIXEL);
    std::vector<int> strokeOfLabel(size_t(w) * h + 2, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (truth.at<int>(y, x))
                strokeOfLabel[size_t(truthLabels.at<int>(y, x))] = truth.at<int>(y, x);

    const std::vector<Subpath> paths = readSvg(svg);
    cv::Mat traced(h, w, CV_8UC1, cv::Scalar(255));
    double near = 0, all = 0, marginLength = 0;
    std::vector<double> widthErrors;
    const int margin = int(kMargin * s);
    size_t lines = 0, filled = 0;
    for (const Subpath &sp : paths) {
        // Filled outlines (the filled parts, or a Color Mode trace) are no
        // centre lines.
        if (sp.width < 0) {
            ++filled;
            continue;
        }
        ++lines;
        std::vector<int> votes(sc.strokes.size() + 1, 0);
        for (size_t i = 0; i < sp.points.size(); ++i) {
            const cv::Point2d p = sp.points[i];
            if (!inside(traced, p))
                continue;
            const cv::Point q(int(p.x), int(p.y));
            traced.at<unsigned char>(q) = 0;
            if (i > 0 && p.x < margin)
                marginLength += std::hypot(p.x - sp.points[i - 1].x, p.y - sp.points[i - 1].y);
            if (blobs.at<unsigned char>(q))
                continue;
            ++all;
            if (truthDist.at<float>(q) <= kNear) {
                ++near;
                ++votes[size_t(strokeOfLabel[size_t(truthLabels.at<int>(q))])];
            }
        }
        const size_t best = size_t(std::max_element(votes.begin() + 1, votes.end()) - votes.begin());
        if (votes[best] > 0)
            widthErrors.push_back(std::fabs((sp.width > 0 ? sp.width : 1.0) -
                                            sc.strokes[best - 1].width));
    }
    cv::Mat tracedDist;
    cv::distanceTransform(traced, tracedDist, cv::DIST_L2, cv::DIST_MASK_5);
    double found = 0, drawn = 0;
    for (const Stroke &st : sc.strokes)
        for (const cv::Point2d &p : st.points) {
            const cv::Point q(int(p.x), int(p.y));
            if (!inside(traced, p) || blobs.at<unsigned char>(q))
                continue;
            ++drawn;
            found += tracedDist.at<float>(q) <= kNear;
        }
    const double precision = all > 0 ? near / all : 0, recall = drawn > 0 ? found / drawn : 0;
    const double f1 = precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0;
    double widthError = -1;
    if (!widthErrors.empty()) {
        std::nth_element(widthErrors.begin(), widthErrors.begin() + long(widthErrors.size() / 2),
                         widthErrors.end());
        widthError = widthErrors[widthErrors.size() / 2];
    }

    // The render over white against the clean drawing.
    const cv::Mat drawing = renderDrawing(sc, s);
    const cv::Mat grey = renderedGrey(png, w, h);
    if (grey.empty())
        return 1;
    const double mse = cv::norm(grey, drawing, cv::NORM_L2SQR) / (double(w) * h);
    const double psnr = 10.0 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
    const double coverage = inkOf(grey) / std::max(1.0, inkOf(drawing)) - 1.0;

    printf("P %.3f  R %.3f  F1 %.3f  margin %5.0f px  width err %5.2f  PSNR %5.2f dB  ink %+4.0f %%  lines %3zu / %zu strokes, %zu filled\n",
           precision, recall, f1, marginLength, widthError, psnr, 100.0 * coverage, lines,
           sc.strokes.size(), filled);
    return 0;
}

// ---------------------------------------------------------------------------
// Real pages, whose truth nobody drew: the ink a local cut finds (OpenCV's
// Gaussian adaptive threshold over a block an eighth of the shorter side,
// C = 8, specks under 12 pixels dropped), thinned to its centre lines.

cv::Mat localCut(const cv::Mat &grey)
{
    const int block = (std::min(grey.cols, grey.rows) / 8) | 1;
    cv::Mat ink, labels, stats, centroids;
    cv::adaptiveThreshold(grey, ink, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV,
                          std::max(3, block), 8);
    cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    for (int y = 0; y < ink.rows; ++y)
        for (int x = 0; x < ink.cols; ++x) {
            const int l = labels.at<int>(y, x);
            if (l > 0 && stats.at<int>(l, cv::CC_STAT_AREA) < 12)
                ink.at<unsigned char>(y, x) = 0;
        }
    return ink;
}

// Zhang and Suen's thinning of a 0 / 255 mask.
cv::Mat thinned(cv::Mat ink)
{
    ink = ink / 255;
    cv::Mat marks;
    for (bool changed = true; changed;) {
        changed = false;
        for (int pass = 0; pass < 2; ++pass) {
            marks = cv::Mat::zeros(ink.size(), CV_8UC1);
            for (int y = 1; y + 1 < ink.rows; ++y)
                for (int x = 1; x + 1 < ink.cols; ++x) {
                    if (!ink.at<unsigned char>(y, x))
                        continue;
                    const int n[8] = {ink.at<unsigned char>(y - 1, x), ink.at<unsigned char>(y - 1, x + 1),
                                      ink.at<unsigned char>(y, x + 1), ink.at<unsigned char>(y + 1, x + 1),
                                      ink.at<unsigned char>(y + 1, x), ink.at<unsigned char>(y + 1, x - 1),
                                      ink.at<unsigned char>(y, x - 1), ink.at<unsigned char>(y - 1, x - 1)};
                    int b = 0, a = 0;
                    for (int i = 0; i < 8; ++i) {
                        b += n[i];
                        a += !n[i] && n[(i + 1) % 8];
                    }
                    const bool side = pass == 0 ? !(n[0] && n[2] && n[4]) && !(n[2] && n[4] && n[6])
                                                : !(n[0] && n[2] && n[6]) && !(n[0] && n[4] && n[6]);
                    if (b >= 2 && b <= 6 && a == 1 && side)
                        marks.at<unsigned char>(y, x) = 1;
                }
            if (cv::countNonZero(marks)) {
                ink -= marks;
                changed = true;
            }
        }
    }
    return ink * 255;
}

int scoreReal(const std::string &image, const std::string &svg, const std::string &png)
{
    const cv::Mat grey = cv::imread(image, cv::IMREAD_GRAYSCALE);
    if (grey.empty()) {
        fprintf(stderr, "%s: cannot read it\n", image.c_str());
        return 1;
    }
    const int w = grey.cols, h = grey.rows;
    const cv::Mat cut = localCut(grey), centre = thinned(cut);
    cv::Mat truthDist;
    cv::distanceTransform(centre == 0, truthDist, cv::DIST_L2, cv::DIST_MASK_5);

    cv::Mat traced(h, w, CV_8UC1, cv::Scalar(255));
    double near = 0, all = 0;
    size_t lines = 0, filled = 0;
    for (const Subpath &sp : readSvg(svg)) {
        if (sp.width < 0) {
            ++filled;
            continue;
        }
        ++lines;
        for (const cv::Point2d &p : sp.points) {
            if (!inside(traced, p))
                continue;
            const cv::Point q(int(p.x), int(p.y));
            traced.at<unsigned char>(q) = 0;
            ++all;
            near += truthDist.at<float>(q) <= kNear;
        }
    }
    cv::Mat tracedDist;
    cv::distanceTransform(traced, tracedDist, cv::DIST_L2, cv::DIST_MASK_5);
    double found = 0, drawn = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (centre.at<unsigned char>(y, x)) {
                ++drawn;
                found += tracedDist.at<float>(y, x) <= kNear;
            }
    const double precision = all > 0 ? near / all : 0, recall = drawn > 0 ? found / drawn : 0;
    const double f1 = precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0;

    const cv::Mat render = renderedGrey(png, w, h);
    if (render.empty())
        return 1;
    const double coverage = inkOf(render) / std::max(1.0, double(cv::countNonZero(cut))) - 1.0;
    printf("P %.3f  R %.3f  F1 %.3f  ink %+4.0f %% of the cut's  lines %4zu, %zu filled\n", precision,
           recall, f1, 100.0 * coverage, lines, filled);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "make" && argc >= 3)
        return make(argv[2], argc > 3 ? std::atof(argv[3]) : 1.0);
    if (what == "score" && argc == 6)
        return score(argv[2], std::atof(argv[3]), argv[4], argv[5]);
    if (what == "real" && argc == 5)
        return scoreReal(argv[2], argv[3], argv[4]);
    fprintf(stderr, "usage: line_quality make DIR [SCALE] | score SCENE SCALE TRACE.svg RENDER.png"
                    " | real IMAGE TRACE.svg RENDER.png\n");
    return 2;
}

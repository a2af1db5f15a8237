// SPDX-License-Identifier: GPL-3.0-or-later
// Line Mode against drawings whose truth is known.
//
//   line_quality make DIR [SCALE]
//       Writes DIR/<scene>-clean.png (the drawing, anti-aliased black on
//       white) and DIR/<scene>-photo.jpg (the same drawing "photographed":
//       a lighting gradient, paper texture, a dark margin, slight blur,
//       noise and JPEG compression) for the scenes "strokes" (lines, arcs,
//       loops, a T and an X junction, wobble; widths 2 to 8) and "dots" (the
//       same with filled dots and blobs). SCALE (default 1) multiplies the
//       1024 x 768 size and every length.
//   line_quality score SCENE SCALE TRACE.svg RENDER.png
//       Scores one trace of a scene (written by quillmark-trace; RENDER is
//       the SVG rendered by a real reader at the image's size) and prints
//       one line: centre-line precision, recall and F1 within 2 pixels of
//       the drawn centre lines (dots and blobs left out), the length of
//       line in the dark margin, the median width error of the paths, the
//       render's PSNR against the clean drawing, and subpaths against drawn
//       strokes.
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

Scene makeScene(const std::string &name, double s)
{
    Scene sc;
    auto add = [&](std::vector<cv::Point2d> p, double w, bool closed = false) {
        for (cv::Point2d &q : p)
            q *= s;
        sc.strokes.push_back({p, w * s, closed});
    };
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
        cv::polylines(big, p, st.closed, cv::Scalar(0), std::max(1, int(std::lround(st.width * k))),
                      cv::LINE_8);
    }
    for (const Blob &b : sc.blobs)
        cv::ellipse(big, cv::Point(int(b.centre.x * k), int(b.centre.y * k)),
                    cv::Size(int(b.rx * k), int(b.ry * k)), 0, 0, 360, cv::Scalar(0), cv::FILLED);
    cv::Mat small;
    cv::resize(big, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    return small;
}

// Paper lit from the top left, textured, with a dark band along the left
// edge (the paper on the dark side about as dark as the ink on the
// light side); ink keeps a quarter of the light; blur, noise, JPEG.
std::vector<unsigned char> photograph(const cv::Mat &drawing, unsigned seed)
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
            const double light = 240.0 - 170.0 * (double(x) / w * 0.7 + double(y) / h * 0.3);
            double paper = light + texture.at<float>(y, x) + fine.at<float>(y, x);
            if (x < margin)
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

int make(const std::string &dir, double s)
{
    for (const char *name : {"strokes", "dots"}) {
        const Scene sc = makeScene(name, s);
        const cv::Mat drawing = renderDrawing(sc, s);
        cv::Mat colour;
        cv::cvtColor(drawing, colour, cv::COLOR_GRAY2BGR);
        if (!cv::imwrite(dir + "/" + name + "-clean.png", colour))
            return 1;
        const std::vector<unsigned char> jpeg = photograph(drawing, 11);
        std::ofstream(dir + "/" + name + "-photo.jpg", std::ios::binary)
            .write(reinterpret_cast<const char *>(jpeg.data()), std::streamsize(jpeg.size()));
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
    cv::Mat render = cv::imread(png, cv::IMREAD_UNCHANGED), grey(h, w, CV_8UC1);
    if (render.empty() || render.cols != w || render.rows != h) {
        fprintf(stderr, "%s: not a %dx%d picture\n", png.c_str(), w, h);
        return 1;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const cv::Vec4b p = render.channels() == 4 ? render.at<cv::Vec4b>(y, x) : cv::Vec4b(0, 0, 0, 0);
            const double a = p[3] / 255.0;
            const double g = (0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2]) * a + 255.0 * (1 - a);
            grey.at<unsigned char>(y, x) = (unsigned char)std::lround(g);
        }
    const double mse = cv::norm(grey, drawing, cv::NORM_L2SQR) / (double(w) * h);
    const double psnr = 10.0 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));

    printf("P %.3f  R %.3f  F1 %.3f  margin %5.0f px  width err %5.2f  PSNR %5.2f dB  lines %3zu / %zu strokes, %zu filled\n",
           precision, recall, f1, marginLength, widthError, psnr, lines, sc.strokes.size(),
           filled);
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
    fprintf(stderr, "usage: line_quality make DIR [SCALE] | score SCENE SCALE TRACE.svg RENDER.png\n");
    return 2;
}

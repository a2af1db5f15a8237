// SPDX-License-Identifier: GPL-3.0-or-later
// The vector view's costs for a 50,000-path result at fit zoom: the render
// thread's time to a finished picture, the GUI thread's paint of it, the
// turning of the finished pixels into a bitmap, and the GUI thread's wait
// when a zoom or pan restarts a running render. Also the drawing alone, with
// no 1 ms yields, which is what a second paint pass of the filled layers on
// the GUI thread would cost.
//
// Needs an X display for the toolkit benchmarks (run under xvfb-run); the
// render benchmarks run without one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>

#include "app/views/VectorRenderThread.h"
#include "app/views/wxSVGPanel.h"

namespace {

constexpr int kImageW = 4000, kImageH = 3000;  // a 12-megapixel photo
constexpr int kViewW = 1200, kViewH = 900;     // the Result page's client area
constexpr int kPaths = 50000;

// Eight layers of closed blobs like traced outlines: a move, then 6..12
// cubic segments around a centre, radii skewed small; seeded.
std::vector<TraceResult> makeResult()
{
    std::mt19937 rng(6406);
    std::uniform_real_distribution<float> cx(0.0f, float(kImageW)), cy(0.0f, float(kImageH));
    std::exponential_distribution<float> radius(1.0f / 12.0f);
    std::uniform_int_distribution<int> segments(6, 12);
    std::uniform_real_distribution<float> wobble(0.7f, 1.3f);
    std::vector<TraceResult> result(8);
    for (int l = 0; l < 8; ++l) {
        result[l].layerIndex = l;
        result[l].color = {255 - l * 30, l * 30, (l * 70) % 256, 255};
    }
    for (int i = 0; i < kPaths; ++i) {
        const float x0 = cx(rng), y0 = cy(rng), r = 2.0f + radius(rng);
        const int n = segments(rng);
        TracePath p;
        p.index = i / 8 + 1;
        std::vector<TracePoint> pts(n);
        for (int k = 0; k < n; ++k) {
            const float a = 6.2831853f * k / n, rr = r * wobble(rng);
            pts[k] = {x0 + rr * std::cos(a), y0 + rr * std::sin(a)};
        }
        TraceCurve m;
        m.index = 1;
        m.type = CURVE_MOVETO;
        m.p1 = pts[n - 1];
        p.curves.push_back(m);
        for (int k = 0; k < n; ++k) {
            const TracePoint a = pts[(k + n - 1) % n], b = pts[k];
            TraceCurve c;
            c.index = k + 2;
            c.type = CURVE_CUBIC;
            c.p1 = {a.x + (b.x - a.x) / 3 + 1.0f, a.y + (b.y - a.y) / 3 - 1.0f};
            c.p2 = {a.x + 2 * (b.x - a.x) / 3 - 1.0f, a.y + 2 * (b.y - a.y) / 3 + 1.0f};
            c.p3 = b;
            p.curves.push_back(c);
        }
        result[i % 8].paths.push_back(std::move(p));
    }
    return result;
}

const std::vector<TraceResult> &theResult()
{
    static const std::vector<TraceResult> result = makeResult();
    return result;
}

// The panel keeps one unchanging copy that every render shares.
std::shared_ptr<const std::vector<TraceResult>> sharedResult()
{
    static const auto shared = std::make_shared<const std::vector<TraceResult>>(theResult());
    return shared;
}

CZoomInfo fitZoom()
{
    return CZoomInfo{zoomFitRatio(kImageW, kImageH, kViewW, kViewH), 0.0, 0.0};
}

struct Done {
    std::mutex mutex;  // protects count
    std::condition_variable cv;
    int count = 0;
    static void callback(int, void *data)
    {
        auto *self = static_cast<Done *>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        ++self->count;
        self->cv.notify_all();
    }
    void waitFor(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return count >= n; });
    }
};

// Start to completion callback, as the panel sees it (1 ms yield per
// hundred paths included).
void BM_RenderThreadToDone(benchmark::State &state)
{
    const auto result = sharedResult();
    const CZoomInfo zoom = fitZoom();
    VectorRenderThread thread;
    Done done;
    for (auto _ : state) {
        thread.StartThread(result, kImageW, kImageH, kViewW, kViewH, &zoom, &Done::callback,
                           &done);
        done.waitFor(done.count + 1);
    }
}
BENCHMARK(BM_RenderThreadToDone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The drawing alone on the calling thread, no yields.
void BM_DrawLayersNoYield(benchmark::State &state)
{
    const auto &result = theResult();
    const CZoomInfo zoom = fitZoom();
    const int stride = kViewW * 4;
    std::vector<unsigned char> pixels(size_t(stride) * kViewH);
    for (auto _ : state) {
        std::fill(pixels.begin(), pixels.end(), 0);
        benchmark::DoNotOptimize(renderVectorLayers(result, kImageW, kImageH, zoom, pixels.data(),
                                                    kViewW, kViewH, stride, nullptr, false));
    }
}
BENCHMARK(BM_DrawLayersNoYield)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// GUI thread's time in StartThread when a zoom or pan restarts a running
// render, at a seeded random point into the running render, as the panel
// calls it (shared result).
void BM_RestartWhileRendering(benchmark::State &state)
{
    const auto result = sharedResult();
    const CZoomInfo zoom = fitZoom();
    VectorRenderThread thread;
    Done done;
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> delayMs(0, 300);
    for (auto _ : state) {
        state.PauseTiming();
        thread.StartThread(result, kImageW, kImageH, kViewW, kViewH, &zoom, &Done::callback,
                           &done);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(rng)));
        state.ResumeTiming();
        thread.StartThread(result, kImageW, kImageH, kViewW, kViewH, &zoom, &Done::callback,
                           &done);
    }
    thread.StopThread();
}
BENCHMARK(BM_RestartWhileRendering)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The copy of the result alone: what setVectorInfo would cost the GUI
// thread per delivered result if the window did not move it in.
void BM_CopyResult(benchmark::State &state)
{
    const auto &result = theResult();
    for (auto _ : state) {
        std::vector<TraceResult> copy = result;
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_CopyResult)->Unit(benchmark::kMillisecond)->Iterations(10);

// ---- toolkit benchmarks: need the display ----

class BenchSVGPanel : public wxSVGPanel {
public:
    using wxSVGPanel::wxSVGPanel;
    void paintInto(wxDC &dc) { paintView(dc); }
};

// Runs the toolkit's events until pred holds.
template <class F>
void pumpUntil(F pred)
{
    while (!pred()) {
        wxTheApp->Yield(true);
        wxMilliSleep(1);
    }
}

// A shown frame at the view's size holding one panel; destroyed with it.
template <class Panel>
struct PanelWindow {
    CZoomInfo zoom;
    wxFrame *frame = nullptr;
    Panel *panel = nullptr;
    PanelWindow()
    {
        frame = new wxFrame(nullptr, wxID_ANY, "bench");
        panel = new Panel(&zoom, frame);
        frame->SetClientSize(kViewW, kViewH);
        frame->Show();
        pumpUntil([&] { return panel->GetClientSize() == wxSize(kViewW, kViewH); });
    }
    ~PanelWindow()
    {
        frame->Destroy();
        wxTheApp->Yield(true);
    }
};

// The result page at fit zoom with the shared result rendered.
struct Window : PanelWindow<BenchSVGPanel> {
    Window()
    {
        zoom = fitZoom();
        panel->setVectorInfo(theResult(), kImageW, kImageH);
        // Done, and its picture made a bitmap by the panel's timer.
        pumpUntil([&] { return panel->getRenderThread().GetRenderedBmp() != nullptr; });
    }
};

// Finished picture to a bitmap: once per finished render, on the GUI
// thread, whole (the panel spreads it over ticks of a few milliseconds).
void BM_PictureToBitmap(benchmark::State &state)
{
    const auto result = sharedResult();
    const CZoomInfo zoom = fitZoom();
    VectorRenderThread thread;
    Done done;
    thread.StartThread(result, kImageW, kImageH, kViewW, kViewH, &zoom, &Done::callback, &done);
    done.waitFor(1);
    for (auto _ : state) {
        // Each render drops the previous bitmap.
        state.PauseTiming();
        thread.StartThread(result, kImageW, kImageH, kViewW, kViewH, &zoom, &Done::callback,
                           &done);
        done.waitFor(done.count + 1);
        state.ResumeTiming();
        while (!thread.buildBitmap(1e9)) {
        }
        benchmark::DoNotOptimize(thread.GetRenderedBmp());
    }
}
BENCHMARK(BM_PictureToBitmap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The paint handler's work once the picture is ready: checkerboard and the
// picture, into a client-sized buffer.
void BM_PaintFinishedPicture(benchmark::State &state)
{
    Window win;
    wxBitmap target(kViewW, kViewH, 24);
    for (auto _ : state) {
        wxMemoryDC dc(target);
        win.panel->paintInto(dc);
    }
}
BENCHMARK(BM_PaintFinishedPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// A full repaint on screen: Refresh plus a synchronous Update.
void BM_RepaintOnScreen(benchmark::State &state)
{
    Window win;
    for (auto _ : state) {
        win.panel->Refresh(false);
        win.panel->Update();
    }
}
BENCHMARK(BM_RepaintOnScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// A 12-megapixel photo on the raster page at fit zoom: the paint handler's
// work per repaint, against stretching the whole bitmap (the reference).
class BenchImagePanel : public wxImagePanel {
public:
    using wxImagePanel::wxImagePanel;
    void paintInto(wxDC &dc) { paintRaster(dc); }
    bool shrinking() const { return m_shrinker.busy(); }
};

wxImage photoImage()
{
    wxImage img(kImageW, kImageH);
    unsigned char *p = img.GetData();
    for (int y = 0; y < kImageH; ++y)
        for (int x = 0; x < kImageW; ++x, p += 3) {
            p[0] = (unsigned char)(x * 7 + y);
            p[1] = (unsigned char)(y * 3);
            p[2] = (unsigned char)((x ^ y) & 0xFF);
        }
    // Previews carry the image's alpha, as the window's bitmaps do.
    img.InitAlpha();
    return img;
}

wxBitmap photoBitmap()
{
    return wxBitmap(photoImage());
}

void BM_PaintLargeRaster(benchmark::State &state)
{
    PanelWindow<BenchImagePanel> win;
    BenchImagePanel *panel = win.panel;
    wxBitmap photo = photoBitmap();
    panel->setBitmap(&photo, true);
    wxBitmap target(kViewW, kViewH, 24);
    for (auto _ : state) {
        wxMemoryDC dc(target);
        panel->paintInto(dc);
    }
}
BENCHMARK(BM_PaintLargeRaster)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The same, given the photo's pixels as the window gives its previews: the
// shrink runs off the GUI thread first, then each repaint only blits.
void BM_PaintLargeRasterFromPixels(benchmark::State &state)
{
    PanelWindow<BenchImagePanel> win;
    BenchImagePanel *panel = win.panel;
    const wxImage pixels = photoImage();
    wxBitmap photo(pixels);
    panel->setBitmap(&photo, true, pixels);
    wxBitmap target(kViewW, kViewH, 24);
    {
        wxMemoryDC dc(target);
        panel->paintInto(dc);  // asks for the shrink
    }
    pumpUntil([&] { return !panel->shrinking(); });
    for (auto _ : state) {
        wxMemoryDC dc(target);
        panel->paintInto(dc);
    }
}
BENCHMARK(BM_PaintLargeRasterFromPixels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_PaintLargeRasterStretchWhole(benchmark::State &state)
{
    wxBitmap photo = photoBitmap();
    const float ratio = zoomFitRatio(kImageW, kImageH, kViewW, kViewH);
    const int w = int(kImageW * ratio), h = int(kImageH * ratio);
    wxBitmap target(kViewW, kViewH, 24);
    for (auto _ : state) {
        wxMemoryDC dc(target);
        wxMemoryDC src(photo);
        dc.StretchBlit(0, 0, w, h, &src, 0, 0, kImageW, kImageH, wxCOPY, false);
    }
}
BENCHMARK(BM_PaintLargeRasterStretchWhole)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const bool display = std::getenv("DISPLAY") != nullptr;
    if (!display) {
        // Without a display only the render benchmarks can run.
        std::fprintf(stderr, "no DISPLAY: skipping the toolkit benchmarks\n");
        benchmark::RunSpecifiedBenchmarks(std::string("BM_(RenderThread|DrawLayers|Restart|Copy).*"));
        return 0;
    }
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv))
        return 1;
    wxTheApp->CallOnInit();
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator activate(&loop);
        benchmark::RunSpecifiedBenchmarks();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}

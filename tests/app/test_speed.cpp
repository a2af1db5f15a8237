// SPDX-License-Identifier: GPL-3.0-or-later
// Measurement, not a check: the longest stall of the GUI thread on a large
// photo while it opens, while a slider is dragged, while the previews of
// the run after the drag arrive and while its result arrives and is shown.
// Disabled by default; run with
//   QM_SPEED_PHOTO=<photo> app_gui_tests --gtest_also_run_disabled_tests
//       --gtest_filter='*Stall*'
// Without QM_SPEED_PHOTO a seeded 4000 x 3000 stand-in photo is made.
#include "tests/app/gui_helpers.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>

#include <wx/filename.h>
#include <wx/timer.h>

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

wxString standInPhoto()
{
    const int w = 4000, h = 3000;
    wxImage image(w, h);
    unsigned char *p = image.GetData();
    std::mt19937 rng(12);
    std::normal_distribution<double> noise(0.0, 9.0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x, p += 3) {
            const double u = x / double(w), v = y / double(h);
            const double blob = std::exp(-((u - 0.4) * (u - 0.4) + (v - 0.5) * (v - 0.5)) * 18.0);
            p[0] = static_cast<unsigned char>(std::clamp(60 + 150 * u + 40 * blob + noise(rng), 0.0, 255.0));
            p[1] = static_cast<unsigned char>(std::clamp(90 + 120 * v * blob + noise(rng), 0.0, 255.0));
            p[2] = static_cast<unsigned char>(std::clamp(180 - 120 * v + noise(rng), 0.0, 255.0));
        }
    }
    const wxString path = wxFileName::GetTempDir() + "/qm-speed-standin.png";
    image.SaveFile(path, wxBITMAP_TYPE_PNG);
    return path;
}

// Processor time of the calling thread.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Timer ticks every 5 ms; the largest gap beyond 5 ms is the stall. Each
// gap counts toward the phase named when it ended. Beside the clock, the
// GUI thread's own processor time within each gap: on a loaded machine
// the clock also counts time other programs took, this does not.
class StallProbe : public wxTimer {
public:
    void Notify() override
    {
        const Clock::time_point now = Clock::now();
        const double cpu = threadCpuMs();
        if (beforeTick)
            beforeTick();
        if (m_started) {
            gaps.push_back(msBetween(m_last, now));
            double &longest = longestByPhase[phase];
            longest = std::max(longest, gaps.back() - 5.0);
            double &busiest = busiestByPhase[phase];
            busiest = std::max(busiest, cpu - m_lastCpu);
        }
        m_started = true;
        m_last = now;
        m_lastCpu = cpu;
    }
    std::vector<double> gaps;
    std::string phase = "idle";
    std::map<std::string, double> longestByPhase;  // clock, ms beyond 5
    std::map<std::string, double> busiestByPhase;  // GUI-thread processor ms
    std::function<void()> beforeTick;  // may move phase on

private:
    bool m_started = false;
    Clock::time_point m_last;
    double m_lastCpu = 0.0;
};

// Moves the Enhance Edge slider back and forth every 16 ms, as a drag does.
class Dragger : public wxTimer {
public:
    explicit Dragger(TestFrame *frame) : m_frame(frame) {}
    void Notify() override
    {
        m_value += m_step;
        if (m_value >= 90 || m_value <= 10)
            m_step = -m_step;
        wxSlider *slider = m_frame->m_sliderEnhanceEdge;
        slider->SetValue(m_value);
        wxScrollEvent event(wxEVT_SCROLL_THUMBTRACK, slider->GetId(), m_value, wxHORIZONTAL);
        event.SetEventObject(slider);
        slider->GetEventHandler()->ProcessEvent(event);
        ++moves;
    }
    int moves = 0;

private:
    TestFrame *m_frame;
    int m_value = 45;
    int m_step = 3;
};

struct DragFigures {
    double maxStallMs;
    double p99GapMs;
    double busiestCpuMs;  // GUI-thread processor time within one gap
    int moves;
};

DragFigures dragFor(TestFrame *frame, double seconds)
{
    StallProbe probe;
    Dragger dragger(frame);
    probe.Start(5);
    dragger.Start(16);
    pumpFor(static_cast<int>(seconds * 1000));
    dragger.Stop();
    probe.Stop();
    std::vector<double> gaps = probe.gaps;
    std::sort(gaps.begin(), gaps.end());
    DragFigures f{};
    f.maxStallMs = gaps.empty() ? 0 : gaps.back() - 5.0;
    f.p99GapMs = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100];
    f.busiestCpuMs = probe.busiestByPhase[probe.phase];
    f.moves = dragger.moves;
    return f;
}

}  // namespace

TEST_F(FrameTest, DISABLED_SliderDragStallOnALargePhoto)
{
    const char *given = getenv("QM_SPEED_PHOTO");
    const wxString photo = given != nullptr ? wxString(given) : standInPhoto();

    // Reference in the same run: the same drag with no image open.
    const DragFigures idle = dragFor(frame, 5.0);

    g_handlerTiming = HandlerTiming();
    g_handlerTiming.enabled = true;

    // Open: the call itself and the first paints, until the engine reports.
    StallProbe openProbe;
    openProbe.phase = g_handlerTiming.phase = "open";
    openProbe.Start(5);
    pumpFor(50);
    const Clock::time_point t0 = Clock::now();
    frame->openFile(photo);  // decodes off the GUI thread
    const double openCallMs = msBetween(t0, Clock::now());
    ASSERT_TRUE(pumpUntil([&] { return !frame->isLoading(); }, 120));
    const double openMs = msBetween(t0, Clock::now());
    ASSERT_EQ(frame->openedPath(), photo);
    ASSERT_TRUE(pumpUntil([&] { return !frame->status().empty(); }, 120));
    pumpFor(1000);  // the first paints of the photo
    openProbe.Stop();

    g_handlerTiming.phase = "drag";
    std::vector<double> stalls;
    double dragBusiest = 0.0;
    for (int run = 0; run < 3; ++run) {
        const DragFigures busy = dragFor(frame, 5.0);
        stalls.push_back(busy.maxStallMs);
        dragBusiest = std::max(dragBusiest, busy.busiestCpuMs);
        printf("run %d: longest stall %.1f ms, 99th percentile tick gap %.1f ms, %d moves\n", run,
               busy.maxStallMs, busy.p99GapMs, busy.moves);
    }
    std::sort(stalls.begin(), stalls.end());
    // The run after the drag delivers full-size previews, then the result,
    // which the GUI thread turns into bitmaps and paints. The result phase
    // begins when the Result page takes a new result.
    const std::vector<TraceResult> *resultBefore = &frame->m_viewResult->getResult();
    const Clock::time_point t1 = Clock::now();
    StallProbe probe;
    probe.phase = g_handlerTiming.phase = "previews";
    probe.beforeTick = [&] {
        if (&frame->m_viewResult->getResult() != resultBefore)
            probe.phase = g_handlerTiming.phase = "results";
    };
    g_handlerTiming.slowestMs = 0.0;
    probe.Start(5);
    ASSERT_TRUE(pumpUntil(
        [&] { return frame->status().Strip(wxString::both) == "Image vectorization completed."; },
        600));
    const double runMs = msBetween(t1, Clock::now());
    pumpFor(2000);  // the result's render, its bitmap and the repaint
    probe.Stop();
    g_handlerTiming.phase = "repaints";
    printf("slowest handler meanwhile: %.1f ms, event type %d on a %s (paint is %d, timer %d)\n",
           g_handlerTiming.slowestMs, g_handlerTiming.slowestEventType,
           g_handlerTiming.slowestWhere.utf8_str().data(), static_cast<int>(wxEVT_PAINT),
           static_cast<int>(wxEVT_TIMER));
    for (int page = 0; page < 3; ++page) {
        if (g_handlerTiming.slowestWindow == frame->m_notebookView->GetPage(page))
            printf("  that is view page %d\n", page);
    }
    size_t paths = 0;
    for (const TraceResult &layer : frame->m_viewResult->getResult())
        paths += layer.paths.size();
    // One synchronous repaint of each view page at fit zoom, once its
    // picture is ready.
    frame->m_viewOriginal->ZoomFit();
    for (int page = 0; page < 3; ++page) {
        frame->m_notebookView->SetSelection(static_cast<size_t>(page));
        pumpFor(1500);  // the Result page renders its vectors off the GUI thread first
        wxWindow *view = frame->m_notebookView->GetPage(static_cast<size_t>(page));
        const Clock::time_point p0 = Clock::now();
        view->Refresh();
        view->Update();
        printf("repaint of page %d at fit zoom: %.0f ms\n", page, msBetween(p0, Clock::now()));
    }
    g_handlerTiming.enabled = false;
    printf("photo %s: %dx%d\n", photo.utf8_str().data(), frame->m_bmpSource.GetWidth(),
           frame->m_bmpSource.GetHeight());
    printf("openFile returned after %.1f ms; the photo was shown after %.0f ms\n", openCallMs,
           openMs);
    printf("idle drag: longest stall %.1f ms; drag on the photo: median of 3 longest stalls "
           "%.1f ms (max %.1f)\n",
           idle.maxStallMs, stalls[1], stalls[2]);
    printf("last run after the drag: %.0f ms to \"Image vectorization completed.\" (%zu paths)\n",
           runMs, paths);
    printf("longest stall: open %.1f ms, drag %.1f ms, previews arriving %.1f ms, results "
           "arriving %.1f ms\n",
           openProbe.longestByPhase["open"], stalls[2], probe.longestByPhase["previews"],
           probe.longestByPhase["results"]);
    printf("GUI-thread processor time within one gap: open %.1f ms, drag %.1f ms, previews "
           "arriving %.1f ms, results arriving %.1f ms\n",
           openProbe.busiestByPhase["open"], dragBusiest, probe.busiestByPhase["previews"],
           probe.busiestByPhase["results"]);
    // The same phases by the GUI thread's processor time in one handler:
    // what the window's own code costs, whatever else the machine runs.
    std::map<std::string, double> &cpu = g_handlerTiming.slowestCpuMsByPhase;
    printf("longest handler by GUI-thread processor time: open %.1f ms, drag %.1f ms, previews "
           "arriving %.1f ms, results arriving %.1f ms\n",
           cpu["open"], cpu["drag"], cpu["previews"], cpu["results"]);
}

// Open to result in the window, to set beside a whole command-line run on
// the same photo with the same (default) settings. Prints its figure.
TEST_F(FrameTest, DISABLED_OpenToResultOnALargePhoto)
{
    const char *given = getenv("QM_SPEED_PHOTO");
    const wxString photo = given != nullptr ? wxString(given) : standInPhoto();
    pumpFor(200);
    const Clock::time_point t0 = Clock::now();
    frame->openFile(photo);
    ASSERT_TRUE(pumpUntil(
        [&] { return frame->status().Strip(wxString::both) == "Image vectorization completed."; },
        600));
    const double resultMs = msBetween(t0, Clock::now());
    size_t paths = 0;
    // The Result page takes the layers on its next tick.
    pumpUntil(
        [&] {
            paths = 0;
            for (const TraceResult &layer : frame->m_viewResult->getResult())
                paths += layer.paths.size();
            return paths > 0;
        },
        30);
    printf("photo %s: %dx%d, open to \"Image vectorization completed.\" %.0f ms (%zu paths)\n",
           photo.utf8_str().data(), frame->m_bmpSource.GetWidth(), frame->m_bmpSource.GetHeight(),
           resultMs, paths);
    EXPECT_GT(paths, 0u);
}

namespace {

// The command line's arguments for the settings a run of the window used.
std::vector<std::string> cliArguments(const TraceSettings &s)
{
    std::vector<std::string> args;
    const auto add = [&args](const char *option, double value) {
        args.push_back(option);
        args.push_back(std::to_string(static_cast<long>(std::lround(value))));
    };
    if (s.traceType == TRACE_EDGE) {
        args.insert(args.end(), {"--mode", "line"});
        add("--threshold", s.cannyLowThreshold);
        add("--reduce-noises", s.bilateralPara);
        add("--smooth-lines", s.lineSmooth);
        if (s.lineSkeleton)
            args.push_back("--skeleton");
        if (s.lineCentreLines)
            args.push_back("--centerlines");
        if (drawsHairlines(s))
            args.push_back("--hairline");
        return args;
    }
    args.insert(args.end(), {"--mode", s.segmentation ? "area" : "color"});
    add("--colors", s.nrColors);
    add("--smooth-radius", s.bilateralPara);
    // Enhance Edge as the window shows it, 0.00 to 1.00.
    char strength[16];
    snprintf(strength, sizeof strength, "%.2f", double(s.sharpValue));
    args.insert(args.end(), {"--enhance-edge", strength});
    if (s.traceType == TRACE_GRAY)
        args.push_back("--gray");
    if (!s.multiScanStack)
        args.push_back("--no-stack");
    if (s.contourLine)
        args.push_back("--contour");
    if (s.segmentation) {
        add("--combine-regions", s.segSimThresh);
        add("--remove-small-regions", s.segMinsize);
    }
    return args;
}

// Wall milliseconds of one whole quillmark-trace run, or -1 when it failed.
double timeCli(const wxString &photo, const std::vector<std::string> &args)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return -1.0;
    self[n] = '\0';
    // build/tests/app/app_gui_tests -> build/cli/quillmark-trace
    const wxString cli = wxFileName(wxString::FromUTF8(self)).GetPath() + "/../../cli/quillmark-trace";
    const wxString out = wxFileName::GetTempDir() + "/qm-first-answer.svg";
    wxString command = "\"" + cli + "\" \"" + photo + "\" -o \"" + out + "\"";
    for (const std::string &a : args)
        command += " " + wxString(a);
    const Clock::time_point t0 = Clock::now();
    const int rc = system((command + " >/dev/null 2>&1").utf8_str().data());
    const double ms = msBetween(t0, Clock::now());
    return rc == 0 ? ms : -1.0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

// Measurement: how long after a change the Result page answers, first
// (from the photo's reduced copy) and in full, beside a command-line run
// of the same settings on the same photo, and the longest time the
// progress read-out stood still meanwhile. Disabled by default; run with
//   QM_SPEED_PHOTO=<photo> app_gui_tests --gtest_also_run_disabled_tests
//       --gtest_filter='*FirstAnswer*'
// (bench/photo-12mp.sh makes a real 12-megapixel photo). Fails when the
// first answer's median exceeds 250 ms or its longest 500 ms, or the
// read-out stood still for more than 500 ms.
TEST_F(FrameTest, DISABLED_FirstAnswerAfterAChange)
{
    const char *given = getenv("QM_SPEED_PHOTO");
    const wxString photo = given != nullptr ? wxString(given) : standInPhoto();
    // "Image vectorization completed." or "...: no paths found."
    const auto completed = [&] {
        return frame->status().Strip(wxString::both).StartsWith("Image vectorization completed");
    };
    ASSERT_TRUE(openAndWait(frame, photo));
    ASSERT_TRUE(pumpUntil(completed, 600));
    pumpFor(500);

    struct Change {
        const char *name;
        std::function<void()> make;
    };
    // Each setting at 8 colours and at 48, both modes that cluster, then
    // Line Mode on both branches.
    const std::vector<Change> changes = {
        {"Smooth Radius", [&] { moveSlider(frame->m_sliderSmoothRadius, 10); }},
        {"Enhance Edge", [&] { moveSlider(frame->m_sliderEnhanceEdge, 60); }},
        {"Area Mode", [&] { selectModePage(1); }},
        {"Color Mode", [&] { selectModePage(0); }},
        {"Color Number 48", [&] { moveSlider(frame->m_sliderColorNumber, 48); }},
        {"Smooth Radius", [&] { moveSlider(frame->m_sliderSmoothRadius, 15); }},
        {"Enhance Edge", [&] { moveSlider(frame->m_sliderEnhanceEdge, 30); }},
        {"Area Mode", [&] { selectModePage(1); }},
        {"Color Mode", [&] { selectModePage(0); }},
        {"Color Number 64", [&] { moveSlider(frame->m_sliderColorNumber, 64); }},
        {"Color Number 8", [&] { moveSlider(frame->m_sliderColorNumber, 8); }},
        {"Line Mode", [&] { selectModePage(2); }},
        {"Threshold", [&] { moveSlider(frame->m_sliderThreshold3, 20); }},
        {"Skeleton", [&] { clickCheckBox(frame->m_checkBoxSkeletonization3); }},
        {"Threshold", [&] { moveSlider(frame->m_sliderThreshold3, 40); }},
    };
    std::vector<double> firsts, fulls, clis;
    double stillMost = 0.0;
    const char *stillWhere = "";
    for (const Change &change : changes) {
        const Clock::time_point t0 = Clock::now();
        change.make();
        const uint64_t serial = frame->engine()->requestSerial();
        ASSERT_TRUE(pumpUntil([&] { return frame->shownSerial() == serial; }, 600)) << change.name;
        const double first = msBetween(t0, Clock::now());
        const bool firstWasPreview = frame->shownProxy();
        // Until the full result: the longest time the progress read-out
        // stood still.
        wxString shownProgress;
        Clock::time_point progressMoved = Clock::now();
        double stillMs = 0.0;
        ASSERT_TRUE(pumpUntil(
            [&] {
                const wxString now = frame->progressLabel()->GetLabel() +
                                     wxString::Format(" %d", frame->progressGauge()->GetValue());
                const Clock::time_point at = Clock::now();
                if (now != shownProgress) {
                    shownProgress = now;
                    progressMoved = at;
                }
                stillMs = std::max(stillMs, msBetween(progressMoved, at));
                return frame->shownSerial() == serial && !frame->shownProxy();
            },
            600))
            << change.name;
        const double full = msBetween(t0, Clock::now());
        ASSERT_TRUE(pumpUntil(completed, 600));
        const TraceSettings used = frame->engine()->settingsSnapshot();
        pumpFor(300);
        const double cli = timeCli(photo, cliArguments(used));
        ASSERT_GT(cli, 0.0) << change.name;
        printf("%-16s %2d colours: first answer %5.0f ms (%s), full result %5.0f ms, CLI %5.0f "
               "ms; progress still for at most %.0f ms\n",
               change.name, used.nrColors, first, firstWasPreview ? "preview" : "full", full, cli,
               stillMs);
        fflush(stdout);
        firsts.push_back(first);
        fulls.push_back(full);
        clis.push_back(cli);
        if (stillMs > stillMost) {
            stillMost = stillMs;
            stillWhere = change.name;
        }
    }
    const double firstMedian = median(firsts);
    const double firstMost = *std::max_element(firsts.begin(), firsts.end());
    printf("first answer median %.0f ms, max %.0f ms; full result median %.0f ms; CLI %.0f ms; "
           "progress still for at most %.0f ms (%s)\n",
           firstMedian, firstMost, median(fulls), median(clis), stillMost, stillWhere);
    EXPECT_LE(firstMedian, 250.0);
    EXPECT_LE(firstMost, 500.0);
    EXPECT_LE(stillMost, 500.0) << stillWhere;
}

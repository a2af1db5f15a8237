// SPDX-License-Identifier: GPL-3.0-or-later
// Entry of the main window tests: starts the toolkit on the X display and
// runs the tests inside an active event loop; plus the shared helpers.
#include "tests/app/gui_helpers.h"
#include "tests/support/toolkit_start.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <random>

#include <wx/checkbox.h>
#include <wx/dcmemory.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

namespace {

std::vector<EngineCall> g_calls;

}  // namespace

std::vector<EngineCall> &engineCalls()
{
    return g_calls;
}

void recordEngineCall(const char *call, double value)
{
    g_calls.push_back({call, value});
}

std::vector<double> callsNamed(const std::string &name)
{
    std::vector<double> values;
    for (const EngineCall &call : g_calls) {
        if (call.name == name)
            values.push_back(call.value);
    }
    return values;
}

void FrameTest::SetUp()
{
    g_calls.clear();
    setEngineCallObserver(recordEngineCall);
    frame = new TestFrame();
    frame->Show();
    ASSERT_TRUE(pumpUntil([&] { return frame->IsShownOnScreen(); }, 30.0));
    pumpFor(30);
}

void FrameTest::TearDown()
{
    if (frame != nullptr) {
        frame->Destroy();
        EXPECT_TRUE(pumpUntil([&] { return !wxPendingDelete.Member(frame); }, 30.0));
        frame = nullptr;
    }
    // The next test's window must not hear this engine's last reports.
    EXPECT_TRUE(waitForEngineShutdown(120000));
    setEngineCallObserver(nullptr);
}

void FrameTest::moveSlider(wxSlider *slider, int value)
{
    slider->SetValue(value);
    wxScrollEvent event(wxEVT_SCROLL_THUMBTRACK, slider->GetId(), slider->GetValue(),
                        wxHORIZONTAL);
    event.SetEventObject(slider);
    slider->GetEventHandler()->ProcessEvent(event);
}

void FrameTest::clickCheckBox(wxCheckBox *box)
{
    box->SetValue(!box->GetValue());
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetInt(box->GetValue() ? 1 : 0);
    event.SetEventObject(box);
    box->GetEventHandler()->ProcessEvent(event);
}

void FrameTest::selectModePage(int page)
{
    // SetSelection raises the page-changed event, as a click on a tab does.
    frame->m_notebookMode->SetSelection(static_cast<size_t>(page));
    pumpFor(20);
}

void FrameTest::sendMenuCommand(int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(event);
}

wxString writeTestPng(const std::string &name, int width, int height, unsigned seed)
{
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), 255, 255, 255);
    std::mt19937 rng(seed);
    const unsigned char palette[4][3] = {{200, 30, 30}, {30, 140, 40}, {20, 60, 200}, {240, 200, 20}};
    for (int i = 0; i < 12; ++i) {
        const int w = 4 + static_cast<int>(rng() % static_cast<unsigned>(std::max(1, width / 3)));
        const int h = 4 + static_cast<int>(rng() % static_cast<unsigned>(std::max(1, height / 3)));
        const int x = static_cast<int>(rng() % static_cast<unsigned>(std::max(1, width - w)));
        const int y = static_cast<int>(rng() % static_cast<unsigned>(std::max(1, height - h)));
        const unsigned char *c = palette[rng() % 4];
        image.SetRGB(wxRect(x, y, w, h), c[0], c[1], c[2]);
    }
    wxString folder = wxFileName::GetTempDir() + "/qm-app-tests-" + wxString::Format("%d", getpid());
    wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
    const wxString path = folder + "/" + wxString(name);
    image.SaveFile(path, wxBITMAP_TYPE_PNG);
    return path;
}

namespace {

// Processor time of the calling thread.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Times every event handler the toolkit runs, for the speed measurement.
class TimingApp : public wxApp {
public:
    void HandleEvent(wxEvtHandler *handler, wxEventFunction func, wxEvent &event) const override
    {
        if (!g_handlerTiming.enabled) {
            wxApp::HandleEvent(handler, func, event);
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuMs();
        wxApp::HandleEvent(handler, func, event);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        double &cpu = g_handlerTiming.slowestCpuMsByPhase[g_handlerTiming.phase];
        cpu = std::max(cpu, threadCpuMs() - cpuStart);
        if (ms > g_handlerTiming.slowestMs) {
            g_handlerTiming.slowestMs = ms;
            g_handlerTiming.slowestEventType = event.GetEventType();
            wxWindow *window = wxDynamicCast(event.GetEventObject(), wxWindow);
            g_handlerTiming.slowestWindow = window;
            g_handlerTiming.slowestWhere =
                window != nullptr ? wxString(window->GetClassInfo()->GetClassName()) : "?";
        }
    }
};

}  // namespace

HandlerTiming g_handlerTiming;

int main(int argc, char **argv)
{
    // A whole-program run that a test started in a process of its own.
    if (const char *child = getenv("QM_APP_TEST_CHILD"))
        return runTestChild(child, argc, argv);

    // The arguments as given, before the test framework takes its own out.
    std::vector<char *> given(argv, argv + argc + 1);
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    wxApp::SetInstance(new TimingApp());
    if (!qmtest::startToolkitOrRestart(argc, argv, given))
        return 1;
    wxTheApp->CallOnInit();
    wxInitAllImageHandlers();
    // Errors go to the test log, never into a modal message box.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    int rc = 0;
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator activate(&loop);
        rc = RUN_ALL_TESTS();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}

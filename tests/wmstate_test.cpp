// The window's ICCCM WM_STATE written by another client, with no window manager and under
// openbox: the program takes its minimised state from what the window manager does, so the
// window stays on screen, keeps painting and draws one frame for each toggle of the sphere.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "artifacts.h"
#include "projection.h"
#include "program_figures.h"
#include "support.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

using namespace std::chrono_literals;
using support::Image;
using support::Process;
using support::VirtualDisplay;

namespace {

constexpr int kBar = 19;

// Writes the window's WM_STATE as another client would: the state and no icon window.
void WriteWmState(Display *display, Window window, long state) {
  Atom wmState = XInternAtom(display, "WM_STATE", False);
  long data[2] = {state, 0};
  XChangeProperty(display, window, wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(data), 2);
  XSync(display, False);
}

class WmState : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    VirtualDisplay::Options options;
    options.windowManager = GetParam();
    display_ = std::make_unique<VirtualDisplay>(options);
    char path[] = "/tmp/tamsivora-stats-XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0)
      close(fd);
    stats_ = path;
    Launch();
  }
  // Starts the program and waits until its window is on screen.
  void Launch() {
    program_ =
        std::make_unique<Process>(std::vector<std::string>{support::BuiltProgram("tamsivora")},
                                  std::map<std::string, std::string>{{"DISPLAY", display_->name()},
                                                                     {"WINAPI_STATS", stats_}});
    window_ = support::WaitForWindow(X(), "Kelvoran", "Tamsivora");
    ASSERT_NE(window_, 0u) << program_->errors();
    ASSERT_TRUE(support::WaitUntil([&] { return support::IsWindowViewable(X(), window_); }));
  }
  // Ends the program by File > Exit sent with winmsg; the frames it presented, or -1.
  long End() {
    EXPECT_EQ(Send({"WM_COMMAND", "40001"}), "1\n");
    auto status = program_->wait(20000ms);
    EXPECT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(status.value_or(-1), 1) << program_->errors();
    EXPECT_EQ(program_->errors(), "");
    return FramesPresented(stats_);
  }
  void TearDown() override { std::remove(stats_.c_str()); }

  Display *X() { return display_->connection(); }
  // Sends a message with winmsg and returns its answer; the program has then handled every
  // event the server sent it before the request.
  std::string Send(const std::vector<std::string> &message) {
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", window_);
    std::vector<std::string> argv{support::BuiltProgram("winmsg"), "--window", id};
    argv.insert(argv.end(), message.begin(), message.end());
    Process winmsg(argv, std::map<std::string, std::string>{{"DISPLAY", display_->name()}});
    auto status = winmsg.wait(10000ms);
    EXPECT_EQ(status.value_or(-1), 0) << winmsg.errors();
    return winmsg.output();
  }
  // What the client area shows now.
  Image Capture() {
    support::Rect frame = support::RootGeometry(X(), window_);
    return support::CaptureScreen(X(), {frame.x, frame.y + kBar, frame.width, frame.height - kBar});
  }
  // Toggles the sphere and waits until the picture shows it drawn or gone.
  bool Toggle(bool sphere) {
    EXPECT_EQ(Send({"WM_COMMAND", "40002"}), "1\n");
    return support::WaitUntil(
        [&] { return (support::CountPixels(Capture(), projection::kLine) > 500) == sphere; });
  }

  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<Process> program_;
  std::string stats_;
  Window window_ = 0;
};

INSTANTIATE_TEST_SUITE_P(WmState, WmState, ::testing::Values(false, true), [](const auto &info) {
  return info.param ? "openbox" : "no_window_manager";
});

TEST_P(WmState, AnotherClientsWriteNeitherHidesNorStopsTheWindow) {
  struct Step {
    const char *name;
    long written; // the state another client writes before the toggle
  };
  // An iconic state written over a picture the next toggle would change, each time.
  const Step steps[] = {{"iconic", IconicState},       {"normal", NormalState},
                        {"withdrawn", WithdrawnState}, {"iconic again", IconicState},
                        {"normal again", NormalState}, {"iconic at last", IconicState}};
  long toggles = 0;
  bool sphere = false;
  for (const Step &step : steps) {
    WriteWmState(X(), window_, step.written);
    // The answer comes once the program has taken the property's change.
    EXPECT_EQ(Send({"WM_COMMAND", "0"}), "0\n") << step.name;
    EXPECT_TRUE(support::IsWindowViewable(X(), window_)) << step.name;
    sphere = !sphere;
    ++toggles;
    EXPECT_TRUE(Toggle(sphere)) << step.name << ": the picture did not change";
    EXPECT_TRUE(support::IsWindowViewable(X(), window_)) << step.name;
    if (&step == steps)
      support::SavePng(Capture(), support::ArtifactDir() + "/sphere-after-iconic.png");
  }
  support::SavePng(Capture(), support::ArtifactDir() + "/grey-after-all.png");
  EXPECT_EQ(End(), 1 + toggles) << "the first frame and one for each toggle";
}

// What openbox itself does still counts, after another client's writes as before them: its
// iconifying and restoring, and its iconic state for a window on another desktop, with
// another client's write of that state while the window is away.
class ManagedWmState : public WmState {};
INSTANTIATE_TEST_SUITE_P(WmState, ManagedWmState, ::testing::Values(true),
                         [](const auto &) { return "openbox"; });

TEST_P(ManagedWmState, TheWindowManagersOwnChangesStillMinimiseAndRestore) {
  WriteWmState(X(), window_, IconicState);
  WriteWmState(X(), window_, NormalState);
  Window root = DefaultRootWindow(X());
  struct Way {
    const char *name;
    std::function<void()> hide, show, writeWhileAway;
  };
  const Way ways[] = {
      {"iconified", [&] { support::SendToRoot(X(), window_, "WM_CHANGE_STATE", IconicState); },
       [&] { support::SendToRoot(X(), window_, "_NET_ACTIVE_WINDOW", 2, CurrentTime); }, [] {}},
      {"on another desktop",
       [&] { support::SendToRoot(X(), root, "_NET_CURRENT_DESKTOP", 1, CurrentTime); },
       [&] { support::SendToRoot(X(), root, "_NET_CURRENT_DESKTOP", 0, CurrentTime); },
       [&] { WriteWmState(X(), window_, IconicState); }},
  };
  long toggles = 0;
  bool sphere = false;
  for (const Way &way : ways) {
    way.hide();
    ASSERT_TRUE(support::WaitUntil([&] { return !support::IsWindowViewable(X(), window_); }))
        << way.name;
    EXPECT_EQ(support::PropertyCardinals(X(), window_, "WM_STATE").at(0), IconicState);
    way.writeWhileAway();
    Send({"WM_COMMAND", "0"});
    way.show();
    ASSERT_TRUE(support::WaitUntil([&] { return support::IsWindowViewable(X(), window_); }))
        << way.name;
    sphere = !sphere;
    ++toggles;
    EXPECT_TRUE(Toggle(sphere)) << way.name << ": the picture did not change";
  }
  // A paint the shrink to nothing posts may still be waiting when the window is restored,
  // and then joins the restoring one: one or two frames for each way.
  long frames = End();
  EXPECT_GE(frames, 1 + toggles + 2);
  EXPECT_LE(frames, 1 + toggles + 4);
}

} // namespace

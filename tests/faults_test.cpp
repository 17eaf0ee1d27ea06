// Faults of the platform under the running program: its X server gone, its connection
// killed, its window destroyed by another client, its window manager killed and restarted.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "projection.h"
#include "support.h"

#include <memory>

using namespace std::chrono_literals;
using support::Process;
using support::VirtualDisplay;

namespace {

class Faults : public ::testing::Test {
protected:
  void Start(bool windowManager, const std::map<std::string, std::string> &environment = {}) {
    VirtualDisplay::Options options;
    options.windowManager = windowManager;
    display_ = std::make_unique<VirtualDisplay>(options);
    std::map<std::string, std::string> variables = environment;
    variables["DISPLAY"] = display_->name();
    program_ = std::make_unique<Process>(
        std::vector<std::string>{support::BuiltProgram("tamsivora")}, variables);
    window_ = support::WaitForWindow(display_->connection(), "Kelvoran", "Tamsivora");
    ASSERT_NE(window_, 0u);
    ASSERT_TRUE(support::WaitUntil(
        [&] { return support::IsWindowViewable(display_->connection(), window_); }));
  }
  // The exit code, once the program has ended within a few seconds.
  int Ended() {
    auto status = program_->wait(20000ms);
    EXPECT_TRUE(status.has_value()) << "the program hangs";
    return status.value_or(-1);
  }

  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<Process> program_;
  Window window_ = 0;
};

TEST_F(Faults, TheXServerGoingAwayEndsItWithOneLine) {
  Start(false);
  display_->stopServer();
  int status = Ended();
  EXPECT_NE(status, 0);
  EXPECT_NE(status, 1);
  EXPECT_FALSE(program_->signaled()) << "it crashed";
  EXPECT_EQ(program_->errors(), "tamsivora: the X display was lost\n");
}

TEST_F(Faults, ItsConnectionKilledEndsItTheSameWay) {
  Start(false);
  XKillClient(display_->connection(), window_);
  XSync(display_->connection(), False);
  int status = Ended();
  EXPECT_NE(status, 0);
  EXPECT_NE(status, 1);
  EXPECT_FALSE(program_->signaled());
  EXPECT_EQ(program_->errors(), "tamsivora: the X display was lost\n");
}

// Another client destroying the window, or only the client area's window inside it, ends
// the program as a close does, quietly, with the sphere turning or not.
struct Destroyed {
  const char *name;
  bool clientAreaOnly;
  bool sphere;
};
void PrintTo(const Destroyed &destroyed, std::ostream *out) {
  *out << destroyed.name;
}

class DestroyedFromOutside : public Faults, public ::testing::WithParamInterface<Destroyed> {};

INSTANTIATE_TEST_SUITE_P(Faults, DestroyedFromOutside,
                         ::testing::Values(Destroyed{"window", false, false},
                                           Destroyed{"client_area", true, false},
                                           Destroyed{"client_area_while_drawing", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(DestroyedFromOutside, EndsTheProgramAsACloseWithNothingPrinted) {
  Start(false);
  Display *x = display_->connection();
  if (GetParam().sphere) {
    // Edit > gluSphere() from the keyboard, then a stream of repaints while it goes.
    for (const char *key : {"F10", "Right", "Down", "Return"})
      support::Key(x, key);
    ASSERT_TRUE(support::WaitUntil([&] {
      return support::CountPixels(support::CaptureWindow(x, window_), projection::kLine) > 500;
    })) << "no sphere drawn";
  }
  Window target = window_;
  if (GetParam().clientAreaOnly) {
    auto inside = support::Children(x, window_);
    ASSERT_EQ(inside.size(), 1u);
    target = inside[0];
  }
  XDestroyWindow(x, target);
  XSync(x, False);
  EXPECT_EQ(Ended(), 1);
  EXPECT_FALSE(program_->signaled());
  EXPECT_EQ(program_->errors(), "");
}

TEST_F(Faults, TheWindowManagerKilledAndRestartedLeavesItUsable) {
  Start(true);
  display_->stopWindowManager();
  ASSERT_TRUE(support::WaitUntil(
      [&] { return support::IsWindowViewable(display_->connection(), window_); }));
  display_->startWindowManager();
  ASSERT_TRUE(support::WaitUntil([&] {
    return support::IsWindowViewable(display_->connection(), window_) &&
           !support::FindWindows(display_->connection(), "Kelvoran", "Tamsivora").empty();
  }));
  // Managed again once the window manager has put its frame around it.
  ASSERT_TRUE(support::WaitUntil([&] {
    Display *x = display_->connection();
    Window root, parent, *children = nullptr;
    unsigned count;
    if (!XQueryTree(x, window_, &root, &parent, &children, &count))
      return false;
    if (children)
      XFree(children);
    return parent != root && !support::PropertyCardinals(x, window_, "_NET_FRAME_EXTENTS").empty();
  }));
  // Its menu still works: File > Exit by the mouse.
  support::Rect frame = support::RootGeometry(display_->connection(), window_);
  support::Click(display_->connection(), frame.x + 12, frame.y + 9);
  Window popup = 0;
  ASSERT_TRUE(support::WaitUntil([&] {
    auto popups = support::MappedOverrideRedirect(display_->connection());
    popup = popups.size() == 1 ? popups[0] : 0;
    return popup != 0;
  }));
  support::Rect box = support::RootGeometry(display_->connection(), popup);
  support::Click(display_->connection(), box.x + box.width / 2, box.y + box.height / 2);
  EXPECT_EQ(Ended(), 1) << program_->errors();
}

// Xvfb has no indirect GLX, so a context asked for that way is refused by the server. The
// program has no log: the error the layer expects and handles is not printed, and without a
// context the window still opens, answers its menu and closes.
TEST_F(Faults, AContextTheServerRefusesPrintsNothing) {
  Start(false, {{"LIBGL_ALWAYS_INDIRECT", "1"}});
  for (const char *key : {"F10", "Down", "Return"})
    support::Key(display_->connection(), key);
  EXPECT_EQ(Ended(), 1);
  EXPECT_EQ(program_->errors(), "");
}

} // namespace

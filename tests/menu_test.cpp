// The real program's menu on a private X server, driven by real input: keys typed ahead
// reach the menu in the order they were typed, however fast, and every way a menu must end
// ends it, leaving the window as responsive as before.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "projection.h"
#include "artifacts.h"
#include "servers.h"
#include "program_figures.h"
#include "support.h"

#include <X11/Xutil.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace std::chrono_literals;
using support::Image;
using support::Process;
using support::Rect;
using support::VirtualDisplay;

namespace {

constexpr int kBar = 19;
constexpr std::uint32_t kBarFace = 0xf0f0f0;
constexpr std::uint32_t kHighlight = 0x0078d7;

// The program on a display of its own, with or without a window manager.
class MenuSession {
public:
  explicit MenuSession(bool windowManager) {
    VirtualDisplay::Options options;
    options.windowManager = windowManager;
    display_ = std::make_unique<VirtualDisplay>(options);
    managed_ = windowManager;
    char path[] = "/tmp/tamsivora-stats-XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0)
      close(fd);
    stats_ = path;
    program_ =
        std::make_unique<Process>(std::vector<std::string>{support::BuiltProgram("tamsivora")},
                                  std::map<std::string, std::string>{{"DISPLAY", display_->name()},
                                                                     {"WINAPI_STATS", stats_}});
    window_ = support::WaitForWindow(X(), "Kelvoran", "Tamsivora");
    if (window_)
      support::WaitUntil([&] { return support::IsWindowViewable(X(), window_); });
    support::Pause(200ms);
  }
  ~MenuSession() { std::remove(stats_.c_str()); }

  Display *X() { return display_->connection(); }
  Window window() const { return window_; }
  bool managed() const { return managed_; }
  Process &program() { return *program_; }
  Rect Geometry() { return support::RootGeometry(X(), window_); }

  // The root position of the middle of a bar title: 0 File, 1 Edit.
  std::pair<int, int> Title(int index) {
    Rect frame = Geometry();
    return {frame.x + (index == 0 ? 12 : 45), frame.y + kBar / 2};
  }
  // Whether the title is drawn highlighted on the bar.
  bool TitleLit(int index) {
    auto [x, y] = Title(index);
    return support::CaptureScreen(X(), {x, y - 6, 1, 1}).at(0, 0) == kHighlight;
  }
  bool NoTitleLit() {
    Rect frame = Geometry();
    Image bar = support::CaptureScreen(X(), {frame.x, frame.y, 80, kBar});
    return support::CountPixels(bar, kHighlight) == 0;
  }
  bool PopupShown() { return !support::MappedOverrideRedirect(X()).empty(); }
  bool WaitForPopup() {
    return support::WaitUntil([&] { return support::MappedOverrideRedirect(X()).size() == 1; });
  }

  // Types keys one after the other with no pause between them.
  void Type(const std::vector<std::string> &keys) {
    for (const auto &key : keys)
      support::Key(X(), key);
  }

  // Whether the File pop-up is open: no round of the tests opens it, only Settle does.
  bool FilePopupShown() {
    auto popups = support::MappedOverrideRedirect(X());
    return popups.size() == 1 && support::RootGeometry(X(), popups[0]).x == Geometry().x;
  }

  // Waits until the program has taken every key typed so far: the File pop-up opens only
  // once what came before its keys is done, and two Escapes then leave the menu.
  ::testing::AssertionResult Settle() {
    Type({"F10", "Down"});
    if (!support::WaitUntil([&] { return FilePopupShown(); }, 60000ms))
      return ::testing::AssertionFailure() << "the menu never took F10 and Down";
    Type({"Escape", "Escape"});
    if (!support::WaitUntil([&] { return !PopupShown() && NoTitleLit(); }))
      return ::testing::AssertionFailure() << "Escape did not leave the menu";
    return ::testing::AssertionSuccess();
  }

  // The client area as it is on the screen now.
  Image Client() {
    Rect frame = Geometry();
    return support::CaptureScreen(X(), {frame.x, frame.y + kBar, frame.width, frame.height - kBar});
  }

  // Whether the client area shows the sphere at this angle, or only grey for a negative one.
  ::testing::AssertionResult Shows(double angle) {
    Image image = Client();
    if (image.pixels.empty())
      return ::testing::AssertionFailure() << "the client area is not on the screen";
    if (angle < 0) {
      int grey = support::CountPixels(image, projection::kBackground);
      if (grey == static_cast<int>(image.pixels.size()))
        return ::testing::AssertionSuccess();
      support::SavePng(image, support::ArtifactDir() + "/not-grey.png");
      return ::testing::AssertionFailure()
             << "not all grey: " << grey << " of " << image.pixels.size();
    }
    const projection::View view{952.0 / 722.0, image.width, image.height};
    projection::Fit fit = projection::Compare(image, projection::BuildModel(view, angle));
    if (fit.Agrees())
      return ::testing::AssertionSuccess();
    support::SavePng(image, support::ArtifactDir() + "/not-the-sphere.png");
    return ::testing::AssertionFailure()
           << "not the sphere at " << angle << " degrees: red " << fit.red << ", off the lines "
           << fit.redOutside << ", matched " << fit.Matched();
  }

  // Asks the window to close as the window manager's close button does; the exit code and
  // the frames presented, or -1 for each that did not come.
  std::pair<int, long> Close() {
    if (managed_)
      support::SendToRoot(X(), window_, "_NET_CLOSE_WINDOW", CurrentTime, 2);
    else
      support::SendDeleteWindow(X(), window_);
    auto code = program_->wait(20000ms);
    return {code ? *code : -1, FramesPresented(stats_)};
  }

private:
  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<Process> program_;
  std::string stats_;
  Window window_ = 0;
  bool managed_ = false;
};

// Keys typed ahead at no delay: each round toggles the sphere once through the menu.
struct TypedAhead {
  const char *name;
  std::vector<std::string> round;
  int rounds;
  bool windowManager;
};
void PrintTo(const TypedAhead &c, std::ostream *out) {
  *out << c.name;
}

class KeysTypedAhead : public ::testing::TestWithParam<TypedAhead> {};

const std::vector<std::string> kF10Round{"F10", "Right", "Down", "Return"};
const std::vector<std::string> kAltRound{"alt", "Right", "Return", "Return"};
const TypedAhead kTypedAhead[] = {
    {"F10_1", kF10Round, 1, false},          {"F10_3", kF10Round, 3, false},
    {"F10_10", kF10Round, 10, false},        {"F10_101", kF10Round, 101, false},
    {"Alt_1", kAltRound, 1, false},          {"Alt_3", kAltRound, 3, false},
    {"Alt_10", kAltRound, 10, false},        {"Alt_101", kAltRound, 101, false},
    {"F10_10_openbox", kF10Round, 10, true}, {"Alt_10_openbox", kAltRound, 10, true},
};
INSTANTIATE_TEST_SUITE_P(Rounds, KeysTypedAhead, ::testing::ValuesIn(kTypedAhead),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(KeysTypedAhead, EachRoundTogglesTheSphereOnce) {
  const TypedAhead &c = GetParam();
  MenuSession session(c.windowManager);
  ASSERT_NE(session.window(), 0u) << session.program().errors();
  std::vector<std::string> keys;
  for (int i = 0; i < c.rounds; ++i)
    keys.insert(keys.end(), c.round.begin(), c.round.end());
  session.Type(keys);
  ASSERT_TRUE(session.Settle());
  EXPECT_FALSE(session.PopupShown());
  // The sphere shows after an odd number of toggles, turned 10 degrees for each frame
  // it was in before: toggles 1, 3, 5... drew it.
  int shownFrames = (c.rounds + 1) / 2;
  EXPECT_TRUE(session.Shows(c.rounds % 2 ? 10.0 * ((shownFrames - 1) % 36) : -1.0));
  auto [code, frames] = session.Close();
  EXPECT_EQ(code, 1) << session.program().errors();
  EXPECT_EQ(frames, 1 + c.rounds) << "the first frame and one for each toggle";
  EXPECT_EQ(session.program().errors(), "");
}

// A way a menu that is open must end.
struct Ending {
  const char *name;
  bool windowManager;
  long extraFrames; // frames the ending itself causes, besides the first and the toggle
  void (*end)(MenuSession &session);
};
void PrintTo(const Ending &c, std::ostream *out) {
  *out << c.name;
}

// Opens the Edit pop-up by a click on its title.
void OpenEdit(MenuSession &session) {
  auto [x, y] = session.Title(1);
  support::Click(session.X(), x, y);
  ASSERT_TRUE(session.WaitForPopup());
}

// A small window of the test's own, away from the program's, mapped and then given the
// focus as a window manager or a pager would.
Window ActivateAnotherWindow(MenuSession &session) {
  Display *x = session.X();
  Window other = XCreateSimpleWindow(x, DefaultRootWindow(x), 1100, 900, 100, 60, 0, 0, 0xffffff);
  XStoreName(x, other, "Other");
  XMapWindow(x, other);
  XSync(x, False);
  support::WaitUntil([&] { return support::IsWindowViewable(x, other); });
  if (session.managed()) {
    support::SendToRoot(x, other, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
  } else {
    XSetInputFocus(x, other, RevertToParent, CurrentTime);
    XSync(x, False);
  }
  support::WaitUntil([&] {
    Window focus;
    int revert;
    XGetInputFocus(x, &focus, &revert);
    return focus == other;
  });
  return other;
}

// Gives the program's window the focus back.
void Reactivate(MenuSession &session) {
  Display *x = session.X();
  if (session.managed())
    support::SendToRoot(x, session.window(), "_NET_ACTIVE_WINDOW", 2, CurrentTime);
  else
    XSetInputFocus(x, session.window(), RevertToParent, CurrentTime);
  XSync(x, False);
  support::WaitUntil([&] {
    Window focus;
    int revert;
    XGetInputFocus(x, &focus, &revert);
    return focus == session.window();
  });
}

// Activates another window while the Edit pop-up is open, then gives the focus back.
void EndByActivatingAnother(MenuSession &s) {
  OpenEdit(s);
  ActivateAnotherWindow(s);
  EXPECT_TRUE(support::WaitUntil([&] { return !s.PopupShown(); })) << "the pop-up stayed";
  Reactivate(s);
}

// Presses the button on File, drags over Edit and releases it away from the menu: in the
// client area without a window manager, on the desktop with one.
void EndByReleasingAwayAfterADrag(MenuSession &s) {
  auto [fileX, fileY] = s.Title(0);
  auto [editX, editY] = s.Title(1);
  support::MovePointer(s.X(), fileX, fileY);
  support::PressButton(s.X(), 1);
  ASSERT_TRUE(s.WaitForPopup());
  support::MovePointer(s.X(), editX, editY);
  ASSERT_TRUE(support::WaitUntil([&] { return s.TitleLit(1); }));
  Rect frame = s.Geometry();
  if (s.managed())
    support::MovePointer(s.X(), 1200, 1000);
  else
    support::MovePointer(s.X(), frame.x + 400, frame.y + 400);
  support::ReleaseButton(s.X(), 1);
  EXPECT_TRUE(support::WaitUntil([&] { return !s.PopupShown() && s.NoTitleLit(); }))
      << "the menu stayed open";
}

const Ending kEndings[] = {
    {"Minimised", true, 2,
     [](MenuSession &s) {
       OpenEdit(s);
       support::SendToRoot(s.X(), s.window(), "WM_CHANGE_STATE", IconicState);
       ASSERT_TRUE(
           support::WaitUntil([&] { return !support::IsWindowViewable(s.X(), s.window()); }));
       EXPECT_TRUE(support::WaitUntil([&] { return !s.PopupShown(); })) << "the pop-up stayed";
       Reactivate(s);
       ASSERT_TRUE(
           support::WaitUntil([&] { return support::IsWindowViewable(s.X(), s.window()); }));
       // Restored, it paints once; what follows starts from that picture.
       EXPECT_TRUE(support::WaitUntil([&] { return s.Shows(-1.0); }));
     }},
    {"AnotherWindowActivated", false, 0, EndByActivatingAnother},
    {"AnotherWindowActivated_openbox", true, 0, EndByActivatingAnother},
    {"ReleasedAwayAfterADrag", false, 0, EndByReleasingAwayAfterADrag},
    {"ReleasedAwayAfterADrag_openbox", true, 0, EndByReleasingAwayAfterADrag},
    {"AnotherClientHoldsThePointer", false, 0,
     [](MenuSession &s) {
       // The test's own connection takes the pointer, as a drag in another program does.
       Display *x = s.X();
       ASSERT_EQ(XGrabPointer(x, DefaultRootWindow(x), False, ButtonPressMask, GrabModeAsync,
                              GrabModeAsync, None, None, CurrentTime),
                 GrabSuccess);
       XSync(x, False);
       s.Type({"F10", "Down"});
       support::Pause(300ms);
       EXPECT_FALSE(s.PopupShown()) << "a menu opened without the pointer";
       XUngrabPointer(x, CurrentTime);
       XSync(x, False);
       // A click on the desktop changes nothing; nothing of a menu is left to close.
       support::Click(x, 1200, 1000);
       support::Pause(200ms);
       EXPECT_TRUE(s.NoTitleLit());
     }},
};

class MenuEnding : public ::testing::TestWithParam<Ending> {};
INSTANTIATE_TEST_SUITE_P(Ways, MenuEnding, ::testing::ValuesIn(kEndings),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(MenuEnding, LeavesNoPopupAndTheNextToggleIsOneFrame) {
  const Ending &c = GetParam();
  MenuSession session(c.windowManager);
  ASSERT_NE(session.window(), 0u) << session.program().errors();
  c.end(session);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(session.PopupShown());
  // The menu is over: Return toggles nothing; a whole round through it toggles once.
  session.Type({"Return"});
  ASSERT_TRUE(session.Settle());
  EXPECT_TRUE(session.Shows(-1.0));
  session.Type(kF10Round);
  ASSERT_TRUE(session.Settle());
  EXPECT_TRUE(session.Shows(0.0));
  auto [code, frames] = session.Close();
  EXPECT_EQ(code, 1) << session.program().errors();
  EXPECT_EQ(frames, 2 + c.extraFrames);
  EXPECT_EQ(session.program().errors(), "");
}

// The window manager's close button, or its close request, while a pop-up is open.
class ClosedWithTheMenuOpen : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(WindowManager, ClosedWithTheMenuOpen, ::testing::Values(false, true),
                         [](const auto &info) { return WindowManagerName(info.param); });

TEST_P(ClosedWithTheMenuOpen, EndsTheProgramWithOneAndNoPopupLeft) {
  MenuSession session(GetParam());
  ASSERT_NE(session.window(), 0u) << session.program().errors();
  OpenEdit(session);
  ASSERT_FALSE(HasFatalFailure());
  auto [code, frames] = session.Close();
  EXPECT_EQ(code, 1) << session.program().errors();
  EXPECT_EQ(frames, 1);
  EXPECT_FALSE(session.PopupShown());
}

// A command chosen from the keyboard: its frame comes, and the bar is left as it was before
// the menu opened, with no title lit, once the frame is on the screen.
class CommandChosen : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(WindowManager, CommandChosen, ::testing::Values(false, true),
                         [](const auto &info) { return WindowManagerName(info.param); });

TEST_P(CommandChosen, LeavesTheBarAsItWasOnceItsFrameShows) {
  MenuSession session(GetParam());
  ASSERT_NE(session.window(), 0u) << session.program().errors();
  Rect frame = session.Geometry();
  auto bar = [&] {
    return support::CaptureScreen(session.X(), {frame.x, frame.y, frame.width, kBar});
  };
  // The titles come right after the first frame: the bar at rest is the one with them.
  Image resting;
  ASSERT_TRUE(support::WaitUntil([&] {
    resting = bar();
    return support::CountPixels(resting, kBarFace) < static_cast<int>(resting.pixels.size());
  }));
  session.Type({"F10", "Right", "Down"});
  ASSERT_TRUE(session.WaitForPopup());
  ASSERT_TRUE(support::WaitUntil([&] { return session.TitleLit(1); }));
  session.Type({"Return"});
  EXPECT_TRUE(support::WaitUntil([&] { return session.Shows(0.0); }));
  EXPECT_TRUE(support::WaitUntil([&] { return bar().pixels == resting.pixels; }))
      << "the bar is not as it was before the menu";
  EXPECT_FALSE(session.PopupShown());
  auto [code, frames] = session.Close();
  EXPECT_EQ(code, 1) << session.program().errors();
  EXPECT_EQ(frames, 2) << "the first frame and the command's";
  EXPECT_EQ(session.program().errors(), "");
}

// While its pop-up is open, the title stays lit however the window changes size.
TEST(MenuAcrossResizes, TheOpenTitleStaysLit) {
  MenuSession session(false);
  ASSERT_NE(session.window(), 0u) << session.program().errors();
  OpenEdit(session);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(support::WaitUntil([&] { return session.TitleLit(1); }));
  for (auto [width, height] : {std::pair{600, 400}, {1000, 700}}) {
    XResizeWindow(session.X(), session.window(), width, height);
    XSync(session.X(), False);
    ASSERT_TRUE(support::WaitUntil([&] { return session.Geometry().width == width; }));
    support::Pause(300ms);
    EXPECT_TRUE(session.PopupShown());
    EXPECT_TRUE(session.TitleLit(1)) << "at " << width << "x" << height;
    Rect frame = session.Geometry();
    Image bar = support::CaptureScreen(session.X(), {frame.x + 100, frame.y, 200, kBar});
    EXPECT_EQ(support::CountPixels(bar, kBarFace), 200 * kBar) << "the bar was not redrawn";
  }
  session.Type({"Escape", "Escape"});
  auto [code, frames] = session.Close();
  EXPECT_EQ(code, 1);
}

} // namespace

// The real program on a private X server, driven by real input: its window,
// menu bar and pop-ups, every way of closing it, minimising, resizing, and
// its exit codes.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "artifacts.h"
#include "projection.h"
#include "servers.h"
#include "support.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <functional>
#include <memory>

using namespace std::chrono_literals;
using support::Image;
using support::Process;
using support::Rect;
using support::VirtualDisplay;

namespace {

constexpr int kBar = 19;

// Whether a pixel is dark enough to be text.
bool Dark(std::uint32_t pixel) {
  return ((pixel >> 16) & 0xff) < 128 && ((pixel >> 8) & 0xff) < 128 && (pixel & 0xff) < 128;
}

// Counts the dark pixels in a rectangle of an image.
int DarkPixels(const Image &image, int x0, int y0, int x1, int y1) {
  int count = 0;
  for (int y = y0; y < y1 && y < image.height; ++y)
    for (int x = x0; x < x1 && x < image.width; ++x)
      count += Dark(image.at(x, y));
  return count;
}

using support::SendToRoot;

// Whether another client holds the pointer, so that this one cannot take it.
bool PointerHeld(Display *x) {
  int taken = XGrabPointer(x, DefaultRootWindow(x), False, ButtonPressMask, GrabModeAsync,
                           GrabModeAsync, None, None, CurrentTime);
  if (taken == GrabSuccess)
    XUngrabPointer(x, CurrentTime);
  XSync(x, False);
  return taken == AlreadyGrabbed;
}

// The program on a server of its own, and what the tests do to it.
class ProgramOnServer : public ::testing::Test {
public:
  // Starts a server of this setting and the program on it, and waits until its window is up
  // and it has done all its start-up.
  void Launch(const Setting &setting, const std::vector<std::string> &arguments = {}) {
    setting_ = setting;
    display_ = std::make_unique<VirtualDisplay>(ServerOptions(setting));
    std::vector<std::string> argv{support::BuiltProgram("tamsivora")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    program_ = std::make_unique<Process>(argv, Environment());
    window_ = support::WaitForWindow(X(), "Kelvoran", "Tamsivora");
    ASSERT_NE(window_, 0u) << program_->errors();
    ASSERT_TRUE(support::WaitUntil([&] { return support::IsWindowViewable(X(), window_); }));
    ASSERT_TRUE(Settle());
  }
  std::map<std::string, std::string> Environment() { return {{"DISPLAY", display_->name()}}; }
  Display *X() { return display_->connection(); }
  Rect Geometry() { return support::RootGeometry(X(), window_); }
  // Root position of a point of the menu bar.
  std::pair<int, int> OnBar(int x) {
    Rect frame = Geometry();
    return {frame.x + x, frame.y + kBar / 2};
  }
  // The one pop-up on screen, once it is there.
  Window WaitForPopup() {
    Window popup = 0;
    support::WaitUntil([&] {
      auto popups = support::MappedOverrideRedirect(X());
      popup = popups.size() == 1 ? popups[0] : 0;
      return popup != 0;
    });
    return popup;
  }
  // The window manager's frame around our window.
  Rect Decoration() {
    Window root, parent, *children = nullptr;
    unsigned count;
    XQueryTree(X(), window_, &root, &parent, &children, &count);
    if (children)
      XFree(children);
    return support::RootGeometry(X(), parent);
  }
  // Types keys one after the other with no pause between them.
  void Type(const std::vector<std::string> &keys) {
    for (const auto &key : keys)
      support::Key(X(), key);
  }
  // Waits until the program has done all it was sent: a command it does not know is
  // answered (0) once everything that came before it is done.
  ::testing::AssertionResult Settle() {
    Process winmsg({support::BuiltProgram("winmsg"), "--class", "Kelvoran", "WM_COMMAND", "0"},
                   Environment());
    auto code = winmsg.wait(20000ms);
    if (!code || *code != 0 || winmsg.output() != "0\n")
      return ::testing::AssertionFailure()
             << "winmsg's unknown command was not answered 0: " << winmsg.output()
             << winmsg.errors();
    return ::testing::AssertionSuccess();
  }
  // Once the program has settled, the window's picture as soon as it is as expected (or the
  // last one, when it never is).
  Image Showing(Window window, const std::function<bool(const Image &)> &expected) {
    EXPECT_TRUE(Settle());
    Image image;
    support::WaitUntil([&] {
      image = support::CaptureWindow(X(), window);
      return expected(image);
    });
    return image;
  }
  // Whether a picture of the window is grey below a bar with the title "File" on it.
  static bool GreyUnderItsBar(const Image &image) {
    return image.at(400, 300) == projection::kBackground && DarkPixels(image, 0, 0, 33, kBar) > 10;
  }
  void ExpectExit(int code) {
    auto status = program_->wait(20000ms);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, code) << program_->errors();
    EXPECT_FALSE(program_->signaled());
  }
  void Save(const std::string &name, const Image &image) {
    support::SavePng(image, support::ArtifactDir() + "/" + name + ".png");
  }

  Setting setting_{};
  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<Process> program_;
  Window window_ = 0;
};

class Running : public ProgramOnServer, public ::testing::WithParamInterface<Setting> {
protected:
  void SetUp() override { Launch(GetParam(), arguments_); }

  std::vector<std::string> arguments_;
};

auto SettingName = [](const auto &info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Servers, Running, ::testing::Values(kBare, kOpenbox, kNoBackingStore),
                         SettingName);

TEST_P(Running, OpensItsWindowGreyWithItsMenuBar) {
  Rect frame = Geometry();
  EXPECT_EQ(frame.width, 952);
  EXPECT_EQ(frame.height, 722 + kBar);
  EXPECT_EQ(support::WindowName(X(), window_), "Tamsivora");
  Image image = support::CaptureWindow(X(), window_);
  Save("window", image);
  // The bar: a light strip with dark text under "File" and "Edit" and none further right.
  EXPECT_GT(DarkPixels(image, 0, 0, 33, kBar), 10);
  EXPECT_GT(DarkPixels(image, 33, 0, 70, kBar), 10);
  EXPECT_EQ(DarkPixels(image, 80, 0, 952, kBar), 0);
  EXPECT_EQ(image.at(500, 5), 0xf0f0f0u);
  // The client area: the scene's clear colour everywhere, and no sphere yet.
  int notGrey = 0;
  for (int y = kBar; y < image.height; y += 7)
    for (int x = 0; x < image.width; x += 7)
      notGrey += image.at(x, y) != projection::kBackground;
  EXPECT_EQ(notGrey, 0);
  // Closed by the window manager's request (or the ICCCM message without one).
  if (GetParam().windowManager)
    SendToRoot(X(), window_, "_NET_CLOSE_WINDOW", CurrentTime, 2);
  else
    support::Key(X(), "alt+F4");
  ExpectExit(1);
}

TEST_P(Running, EditPopupOpensUnderItsTitleAndPutsBackWhatItCovered) {
  Image before = support::CaptureWindow(X(), window_);
  auto [x, y] = OnBar(50);
  support::Click(X(), x, y);
  Window popup = WaitForPopup();
  ASSERT_NE(popup, 0u);
  // Text in the pop-up once it is drawn; the title drawn highlighted.
  Image items = Showing(popup, [](const Image &image) {
    return DarkPixels(image, 0, 0, image.width, image.height) > 20;
  });
  Rect box = support::RootGeometry(X(), popup);
  Image open = support::CaptureScreen(X(), {Geometry().x, Geometry().y, 300, 120});
  Save("edit-popup", open);
  EXPECT_GT(box.x, Geometry().x + 25);
  EXPECT_EQ(box.y, Geometry().y + kBar);
  EXPECT_GT(box.width, 60);
  EXPECT_GT(DarkPixels(items, 0, 0, items.width, items.height), 20);
  int bx = box.x - Geometry().x;
  EXPECT_NE(open.at(bx + 2, 2), 0xf0f0f0u);

  Type({"Escape", "Escape"});
  ASSERT_TRUE(support::WaitUntil([&] { return support::MappedOverrideRedirect(X()).empty(); }));
  Image after = Showing(window_, [&](const Image &image) { return image.pixels == before.pixels; });
  Save("after-popup", after);
  EXPECT_EQ(after.pixels, before.pixels) << "closing the menu left a mark";
  support::Key(X(), "alt+F4");
  ExpectExit(1);
}

TEST_P(Running, MinimiseAndRestoreKeepItWorking) {
  if (GetParam().windowManager) {
    SendToRoot(X(), window_, "WM_CHANGE_STATE", IconicState);
    ASSERT_TRUE(support::WaitUntil([&] { return !support::IsWindowViewable(X(), window_); }));
    ASSERT_TRUE(Settle());
    SendToRoot(X(), window_, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
    ASSERT_TRUE(support::WaitUntil([&] { return support::IsWindowViewable(X(), window_); }));
  } else {
    // Without a window manager nothing iconifies; the window stays as it is.
    SendToRoot(X(), window_, "WM_CHANGE_STATE", IconicState);
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(support::IsWindowViewable(X(), window_));
  }
  Image image = Showing(window_, GreyUnderItsBar);
  EXPECT_EQ(image.at(400, 300), projection::kBackground);
  EXPECT_GT(DarkPixels(image, 0, 0, 33, kBar), 10);
  Type({"F10", "Down", "Return"});
  ExpectExit(1);
}

TEST_P(Running, ResizedItRepaintsAndTheBarFollows) {
  Rect frame = Geometry();
  XResizeWindow(X(), window_, 500, 300);
  XSync(X(), False);
  ASSERT_TRUE(support::WaitUntil([&] { return Geometry().width == 500; }));
  XResizeWindow(X(), window_, 1100, 800);
  XSync(X(), False);
  ASSERT_TRUE(support::WaitUntil([&] { return Geometry().width == 1100; }));
  Image image = Showing(window_, [](const Image &image) {
    return image.at(1050, 700) == projection::kBackground && image.at(1050, 5) == 0xf0f0f0u;
  });
  Save("resized", image);
  EXPECT_EQ(image.at(1050, 700), projection::kBackground);
  EXPECT_EQ(image.at(1050, 5), 0xf0f0f0u);
  EXPECT_EQ(frame.width, 952);
  support::Key(X(), "alt+F4");
  ExpectExit(1);
}

// Started with arguments, which it takes no notice of.
class WithArguments : public Running {
protected:
  WithArguments() { arguments_ = {"--help", "-x", "a file.txt", ""}; }
};
INSTANTIATE_TEST_SUITE_P(Servers, WithArguments, ::testing::Values(kBare, kOpenbox), SettingName);

TEST_P(WithArguments, ChangeNothing) {
  EXPECT_EQ(Geometry().width, 952);
  EXPECT_EQ(Geometry().height, 722 + kBar);
  Type({"F10", "Down", "Return"});
  ExpectExit(1);
}

// Resizing and iconifying through the window manager's own controls.
class Managed : public Running {};
INSTANTIATE_TEST_SUITE_P(Servers, Managed, ::testing::Values(kOpenbox), SettingName);

TEST_P(Managed, DraggingTheCornerResizesIt) {
  Rect frame = Decoration();
  int x = frame.x + frame.width - 2, y = frame.y + frame.height - 2;
  support::MovePointer(X(), x, y);
  support::PressButton(X(), 1);
  // The window manager takes the pointer once it has begun the resize.
  ASSERT_TRUE(support::WaitUntil([&] { return PointerHeld(X()); }));
  // openbox follows a drag paced as a hand moves, not one given all at once.
  for (int step = 1; step <= 10; ++step) {
    support::MovePointer(X(), x + 10 * step, y + 8 * step);
    support::Pause(20ms);
  }
  support::ReleaseButton(X(), 1);
  ASSERT_TRUE(support::WaitUntil([&] { return Geometry().width >= 952 + 90; })) << Geometry().width;
  Image image = Showing(window_, [](const Image &image) {
    return image.at(image.width - 5, image.height - 5) == projection::kBackground &&
           image.at(image.width - 5, 5) == 0xf0f0f0u;
  });
  Save("dragged", image);
  EXPECT_EQ(image.at(image.width - 5, image.height - 5), projection::kBackground);
  EXPECT_EQ(image.at(image.width - 5, 5), 0xf0f0f0u);
  support::Key(X(), "alt+F4");
  ExpectExit(1);
}

TEST_P(Managed, TheIconifyButtonMinimisesAndActivatingRestores) {
  Rect frame = Decoration();
  int titleMiddle = frame.y + (Geometry().y - frame.y) / 2;
  // openbox's title bar ends in iconify, maximise and close, each about 16 pixels wide.
  support::Click(X(), frame.x + frame.width - 12 - 2 * 16, titleMiddle);
  ASSERT_TRUE(support::WaitUntil([&] { return !support::IsWindowViewable(X(), window_); }));
  EXPECT_EQ(support::PropertyCardinals(X(), window_, "WM_STATE").at(0), IconicState);
  SendToRoot(X(), window_, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
  ASSERT_TRUE(support::WaitUntil([&] { return support::IsWindowViewable(X(), window_); }));
  Image image = Showing(window_, GreyUnderItsBar);
  EXPECT_EQ(image.at(400, 300), projection::kBackground);
  EXPECT_GT(DarkPixels(image, 0, 0, 33, kBar), 10);
  support::Key(X(), "alt+F4");
  ExpectExit(1);
}

// One way of closing the program, and the servers it is tried on.
struct Closing {
  const char *name;
  bool windowManager; // whether the way needs one (tried on openbox only), or any server does
  void (*close)(ProgramOnServer &session);
};

// Every way of closing it: File ▸ Exit by the mouse and the keyboard, and the window
// manager's close button, Alt+F4 and window menu.
const Closing kClosings[] = {
    {"FileExitByMouse", false,
     [](ProgramOnServer &s) {
       auto [x, y] = s.OnBar(12);
       support::Click(s.X(), x, y);
       Window popup = s.WaitForPopup();
       ASSERT_NE(popup, 0u);
       Rect box = support::RootGeometry(s.X(), popup);
       EXPECT_EQ(box.x, s.Geometry().x);
       EXPECT_EQ(box.y, s.Geometry().y + kBar);
       s.Save("file-popup", support::CaptureScreen(s.X(), {0, 0, 400, 200}));
       support::Click(s.X(), box.x + box.width / 2, box.y + box.height / 2);
     }},
    {"FileExitByKeyboard", false,
     [](ProgramOnServer &s) {
       s.Type({"F10", "Down", "Return"});
     }},
    {"ByTheCloseButton", true,
     [](ProgramOnServer &s) {
       Rect frame = s.Decoration();
       Rect client = s.Geometry();
       s.Save("decorated", support::CaptureScreen(s.X(), {frame.x, frame.y, frame.width, 40}));
       int titleMiddle = frame.y + (client.y - frame.y) / 2;
       support::Click(s.X(), frame.x + frame.width - 12, titleMiddle);
     }},
    {"ByAltF4", true, [](ProgramOnServer &s) { support::Key(s.X(), "alt+F4"); }},
    {"ByTheWindowMenu", true,
     [](ProgramOnServer &s) {
       // A right click on the title bar opens openbox's window menu; Close is its last item.
       Rect frame = s.Decoration();
       support::Click(s.X(), frame.x + 100, frame.y + (s.Geometry().y - frame.y) / 2, 3);
       // The menu, once it shows, covers the program's grey right of and below the click.
       ASSERT_TRUE(support::WaitUntil([&] {
         Image covered = support::CaptureScreen(s.X(), {frame.x + 200, frame.y + 120, 1, 1});
         return covered.at(0, 0) != projection::kBackground;
       })) << "no window menu";
       s.Save("window-menu", support::CaptureScreen(s.X(), {frame.x, frame.y, 400, 300}));
       s.Type({"Up", "Return"});
     }},
};

// A way of closing on one server.
struct ClosingCase {
  Setting setting;
  Closing closing;
};
// Names the case in test output.
void PrintTo(const ClosingCase &c, std::ostream *out) {
  *out << c.closing.name << " on " << c.setting.name;
}
// Each way on every server it can be tried on.
std::vector<ClosingCase> ClosingCases() {
  std::vector<ClosingCase> cases;
  for (const Closing &closing : kClosings)
    for (const Setting &setting : {kBare, kOpenbox, kNoBackingStore})
      if (setting.windowManager || !closing.windowManager)
        cases.push_back({setting, closing});
  return cases;
}

class Closed : public ProgramOnServer, public ::testing::WithParamInterface<ClosingCase> {
protected:
  void SetUp() override { Launch(GetParam().setting); }
};
INSTANTIATE_TEST_SUITE_P(Ways, Closed, ::testing::ValuesIn(ClosingCases()), [](const auto &info) {
  return std::string(info.param.closing.name) + "_" + info.param.setting.name;
});

TEST_P(Closed, EndsWithOne) {
  GetParam().closing.close(*this);
  ASSERT_FALSE(HasFatalFailure());
  ExpectExit(1);
}

TEST(Headless, NoDisplayExitsZeroSilently) {
  Process program({support::BuiltProgram("tamsivora")}, {{"DISPLAY", ":7654"}});
  auto status = program.wait(20000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(program.output(), "");
  EXPECT_EQ(program.errors(), "");
}

} // namespace

// Start-up with and without GLX on the server: the error box the program shows
// when it finds no pixel format, before its window, and no box when it does.

#include <set>

namespace {

// How a start-up is tried: the window manager, and the menu commands given at the end.
struct StartUp {
  const char *name;
  bool windowManager;
  bool sphereFirst; // Edit ▸ gluSphere() before File ▸ Exit
};
// Names the case in test output.
void PrintTo(const StartUp &startUp, std::ostream *out) {
  *out << startUp.name;
}

// The width of the dark drawing in the upper half of an image: a message box's line of text.
int TextWidth(const Image &image) {
  int left = image.width, right = -1;
  for (int y = 0; y < image.height / 2; ++y)
    for (int x = 0; x < image.width; ++x)
      if (Dark(image.at(x, y))) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  return right < 0 ? 0 : right - left + 1;
}

class StartingUp : public ::testing::TestWithParam<StartUp> {
protected:
  // Starts a server, with GLX or without, and the program on it.
  void Launch(bool glx) {
    VirtualDisplay::Options options;
    options.windowManager = GetParam().windowManager;
    if (!glx)
      options.serverArgs = {"-extension", "GLX"};
    display_ = std::make_unique<VirtualDisplay>(options);
    program_ = std::make_unique<Process>(
        std::vector<std::string>{support::BuiltProgram("tamsivora")},
        std::map<std::string, std::string>{{"DISPLAY", display_->name()}});
  }
  // The test's own connection to the server.
  Display *X() { return display_->connection(); }
  // The main window, once it exists.
  Window Main() {
    auto found = support::FindWindows(X(), "Kelvoran", "Tamsivora");
    return found.size() == 1 ? found[0] : 0;
  }
  // Whether the main window is on screen.
  bool MainViewable() {
    Window main = Main();
    return main && support::IsWindowViewable(X(), main);
  }
  // Every window named "Error" there is now; each one is noted in boxesSeen_.
  std::vector<Window> Boxes() {
    auto boxes = support::FindWindows(X(), "", "Error");
    boxesSeen_.insert(boxes.begin(), boxes.end());
    return boxes;
  }
  // Watches for a while that no box shows up.
  void ExpectNoBoxFor(std::chrono::milliseconds time) {
    auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
      EXPECT_EQ(Boxes().size(), 0u) << "an error box showed";
      support::Pause(20ms);
    }
  }
  // Chooses the menu commands by keyboard, ending with File ▸ Exit, and waits for the exit.
  void ExitByTheMenu() {
    std::vector<const char *> keys{"F10", "Down", "Return"};
    if (GetParam().sphereFirst)
      keys.insert(keys.begin(), {"F10", "Right", "Down", "Return"});
    for (const char *key : keys)
      support::Key(X(), key);
    auto status = program_->wait(20000ms);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 1);
    EXPECT_FALSE(program_->signaled());
    EXPECT_EQ(program_->errors(), "");
    EXPECT_EQ(program_->output(), "");
  }

  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<Process> program_;
  std::set<Window> boxesSeen_;
};

const StartUp kStartUps[] = {{"bare", false, false},
                             {"bare_sphere", false, true},
                             {"openbox", true, false},
                             {"openbox_sphere", true, true}};
INSTANTIATE_TEST_SUITE_P(Servers, StartingUp, ::testing::ValuesIn(kStartUps),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(StartingUp, WithoutGLXOneErrorBoxComesBeforeTheWindowAndTheProgramGoesOn) {
  Launch(false);
  // The box, and the main window not on screen at any moment until it is there.
  Window box = 0;
  bool mainShownFirst = false;
  ASSERT_TRUE(support::WaitUntil(
      [&] {
        mainShownFirst = mainShownFirst || MainViewable();
        auto boxes = Boxes();
        box = boxes.size() == 1 ? boxes[0] : 0;
        return box && support::IsWindowViewable(X(), box);
      },
      10000ms))
      << program_->errors();
  EXPECT_FALSE(mainShownFirst) << "the main window showed before the box";
  EXPECT_EQ(support::PropertyText(X(), box, "WM_NAME"), "Error");

  // Painted once it has the focus: the text above the button, dark on the face.
  ASSERT_TRUE(support::WaitUntil([&] {
    Window focus;
    int revert;
    XGetInputFocus(X(), &focus, &revert);
    return focus == box;
  }));
  Image image;
  ASSERT_TRUE(support::WaitUntil([&] {
    image = support::CaptureWindow(X(), box);
    return DarkPixels(image, 0, 0, image.width, image.height / 2) > 30 &&
           std::abs(TextWidth(image) - 136) <= 6;
  })) << "no line of text in the box";
  support::SavePng(image, support::ArtifactDir() + "/error-box.png");
  EXPECT_GT(DarkPixels(image, 0, 0, image.width, image.height / 2), 30);
  // One line as wide as "ChoosePixelFormat failed" in the box's font (136 pixels);
  // "SetPixelFormat failed" is 113.
  EXPECT_NEAR(TextWidth(image), 136, 6) << "not the ChoosePixelFormat text";
  EXPECT_FALSE(MainViewable()) << "the main window is on screen while the box is up";
  EXPECT_TRUE(program_->running());

  // Return dismisses it, since it has the focus; the window then opens, with no second box.
  support::Key(X(), "Return");
  ASSERT_TRUE(support::WaitUntil([&] { return Boxes().empty() && MainViewable(); }))
      << Boxes().size() << " boxes; " << program_->errors();
  ExpectNoBoxFor(1000ms);
  EXPECT_EQ(boxesSeen_.size(), 1u) << "more than one box";
  EXPECT_TRUE(MainViewable());
  ExitByTheMenu();
}

TEST_P(StartingUp, WithGLXNoErrorBoxShows) {
  Launch(true);
  ASSERT_TRUE(support::WaitUntil(
      [&] {
        EXPECT_EQ(Boxes().size(), 0u) << "an error box showed during start-up";
        return MainViewable();
      },
      10000ms))
      << program_->errors();
  ExpectNoBoxFor(1000ms);
  EXPECT_TRUE(boxesSeen_.empty());
  ExitByTheMenu();
}

} // namespace

// The program's window procedure, commands and start-up in process, on a
// private X server, with real input from another client.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "app.h"
#include "loop.h"
#include "projection.h"
#include "recorder.h"
#include "resource.h"
#include "scene.h"
#include "servers.h"
#include "x11/x11.h"
#include "support.h"

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

using namespace winapi; // the layer's own state and operations, which these tests reach

using namespace std::chrono_literals;
using support::VirtualDisplay;

namespace {

// Runs an input script from a child process with its own X connection.
class InputScript {
public:
  InputScript(const std::string &displayName, std::function<void(Display *)> script) {
    pid_ = fork();
    if (pid_ == 0) {
      Display *display = XOpenDisplay(displayName.c_str());
      if (!display)
        _exit(2);
      script(display);
      XSync(display, False);
      _exit(0);
    }
  }
  ~InputScript() {
    if (!finished())
      kill(pid_, SIGKILL);
    finished(true);
  }
  // True once the script has run to its end.
  bool finished(bool block = false) {
    if (done_)
      return true;
    int status;
    done_ = waitpid(pid_, &status, block ? 0 : WNOHANG) == pid_;
    return done_;
  }

private:
  pid_t pid_;
  bool done_ = false;
};

bool quitFetched = false; // the pump below took WM_QUIT from the queue

// The loop of the tests, noting when it takes WM_QUIT.
bool PumpUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 5000ms) {
  return ::PumpUntil(condition, timeout, &quitFetched);
}

class Program : public ::testing::TestWithParam<Setting> {
protected:
  void SetUp() override {
    display_ = std::make_unique<VirtualDisplay>(ServerOptions(GetParam()));
    display_->setCurrent();
    sphereVisible = 0;
    quitFetched = false;
    recorder_.Install();
    window_ = CreateMainWindow(GetModuleHandleA(nullptr), SW_SHOWDEFAULT);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    recorder_.Uninstall();
    ResetLayer();
  }
  // Root position of the menu bar's top-left corner.
  POINT BarOrigin() {
    support::Rect frame = support::RootGeometry(display_->connection(), x11::Frame(window_));
    return {frame.x, frame.y};
  }
  // Root position of the middle of a bar title.
  POINT Title(int index) {
    POINT origin = BarOrigin();
    int file = TextWidth("File") + 14;
    int edit = TextWidth("Edit") + 14;
    int x = index == 0 ? file / 2 : file + edit / 2;
    return {origin.x + x, origin.y + 9};
  }
  // Root position of the first item of the pop-up under a title.
  POINT FirstItem(int index) {
    POINT title = Title(index);
    return {title.x + 15, BarOrigin().y + kMenuBarHeight + 11};
  }
  int Count(UINT message) {
    int count = 0;
    for (const Call &call : recorder_.calls)
      count += call.message == message;
    return count;
  }

  std::unique_ptr<VirtualDisplay> display_;
  Recorder recorder_;
  HWND window_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Servers, Program, ::testing::Values(kBare, kOpenbox, kNoBackingStore),
                         [](const auto &info) { return info.param.name; });

TEST_P(Program, StartsWithItsClassCaptionMenuAndSize) {
  EXPECT_EQ(recorder_.TopLevelNames()[0], "WM_NCCREATE");
  EXPECT_EQ(recorder_.TopLevelNames()[2], "WM_CREATE");
  EXPECT_EQ(recorder_.Count("WM_PAINT"), 1);
  EXPECT_TRUE(IsWindowVisible(window_));
  RECT client;
  GetClientRect(window_, &client);
  EXPECT_EQ(client.right, 952);
  EXPECT_EQ(client.bottom, 722);

  HMENU menu = GetMenu(window_);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->items.size(), 2u);
  EXPECT_EQ(menu->items[0].text, "File");
  EXPECT_EQ(menu->items[1].text, "Edit");
  EXPECT_EQ(menu->items[0].popup->items.at(0).id, static_cast<UINT>(IDM_EXIT));
  EXPECT_EQ(menu->items[1].popup->items.at(0).id, static_cast<UINT>(IDM_SPHERE));

  Display *test = display_->connection();
  EXPECT_EQ(support::FindWindows(test, "Kelvoran", "Tamsivora").size(), 1u);
  XWindowAttributes attributes;
  XGetWindowAttributes(test, x11::Frame(window_), &attributes);
  EXPECT_EQ(attributes.width, 952);
  EXPECT_EQ(attributes.height, 722 + 19);
}

TEST_P(Program, CommandsAreCarriedOutOrAnsweredZero) {
  struct Case {
    WPARAM wParam;
    LRESULT result;
    int visibleAfter;
    UINT posted; // the message it leaves in the queue, 0 for none
  };
  const Case cases[] = {
      {IDM_SPHERE, 1, 1, WM_PAINT},
      {IDM_SPHERE, 1, 0, WM_PAINT},
      {MAKEWPARAM(IDM_SPHERE, 1), 1, 1, WM_PAINT}, // the notification code plays no part
      {12345, 0, 1, 0},
      {0, 0, 1, 0},
      {MAKEWPARAM(0, IDM_SPHERE), 0, 1, 0},
      {IDM_EXIT, 1, 1, WM_CLOSE},
  };
  for (const Case &c : cases) {
    recorder_.Clear();
    LRESULT result = SendMessageA(window_, WM_COMMAND, c.wParam, 0);
    EXPECT_EQ(result, c.result) << c.wParam;
    EXPECT_EQ(sphereVisible, c.visibleAfter) << c.wParam;
    EXPECT_TRUE(recorder_.defaulted.empty()) << "WM_COMMAND reached default processing";
    MSG msg;
    bool queued = PeekMessageA(&msg, window_, 0, 0, PM_REMOVE);
    if (c.posted) {
      ASSERT_TRUE(queued) << c.wParam;
      EXPECT_EQ(msg.message, c.posted) << c.wParam;
      EXPECT_EQ(msg.wParam, 0u);
      EXPECT_EQ(msg.lParam, 0);
    } else {
      EXPECT_FALSE(queued) << c.wParam << " left " << MessageName(msg.message);
    }
  }
  EXPECT_TRUE(IsWindow(window_)); // nothing was dispatched, so Exit has not closed it yet
}

TEST_P(Program, TheToggleCausesExactlyOneFrame) {
  Pump(200ms);
  recorder_.Clear();
  PostMessageA(window_, WM_COMMAND, IDM_SPHERE, 0);
  Pump(300ms);
  EXPECT_EQ(sphereVisible, 1);
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"WM_COMMAND", "WM_PAINT"}))
      << recorder_.Dump();
}

TEST_P(Program, EditSphereByKeyboardTogglesAfterTheMenuLoop) {
  Pump(200ms);
  // F10 or a lone Alt enters the menu bar; the second toggle turns the sphere off again.
  for (const char *enter : {"F10", "alt"}) {
    int expected = 1 - sphereVisible;
    recorder_.Clear();
    InputScript input(display_->name(), [=](Display *d) {
      for (const char *key : {enter, "Right", "Down", "Return"}) {
        support::Key(d, key);
        support::Pause(150ms);
      }
    });
    ASSERT_TRUE(PumpUntil([&] { return input.finished() && sphereVisible == expected; }))
        << enter << "\n"
        << recorder_.Dump();
    Pump(300ms);
    EXPECT_EQ(sphereVisible, expected);
    auto names = recorder_.TopLevelNames();
    auto command = std::find(names.begin(), names.end(), "WM_COMMAND");
    ASSERT_NE(command, names.end()) << recorder_.Dump();
    // Only the posted repaint and the key's release follow; the menu repainted nothing.
    std::vector<std::string> after(command, names.end());
    std::erase(after, "WM_KEYUP");
    EXPECT_EQ(after, (std::vector<std::string>{"WM_COMMAND", "WM_PAINT"})) << recorder_.Dump();
    EXPECT_EQ(Count(WM_PAINT), 1) << recorder_.Dump();
    for (const char *name : {"WM_ENTERMENULOOP", "WM_INITMENU", "WM_INITMENUPOPUP", "WM_MENUSELECT",
                             "WM_EXITMENULOOP"})
      EXPECT_NE(recorder_.Find(name), nullptr) << name;
    // The command came after the loop had ended, from the queue.
    const Call *exit = recorder_.Find("WM_EXITMENULOOP");
    const Call *cmd = recorder_.Find("WM_COMMAND");
    EXPECT_LT(exit, cmd);
    EXPECT_EQ(cmd->depth, 0);
    EXPECT_EQ(cmd->wParam, static_cast<WPARAM>(IDM_SPHERE));
    EXPECT_EQ(cmd->result, 1);
  }
}

TEST_P(Program, EditSphereByMouseTogglesAndAnotherClickTogglesBack) {
  Pump(200ms);
  for (int expected : {1, 0}) {
    recorder_.Clear();
    POINT title = Title(1), item = FirstItem(1);
    InputScript input(display_->name(), [=](Display *d) {
      support::Click(d, title.x, title.y);
      support::Pause(300ms);
      support::MovePointer(d, item.x, item.y);
      support::Pause(150ms);
      support::Click(d, item.x, item.y);
    });
    ASSERT_TRUE(PumpUntil([&] { return input.finished() && sphereVisible == expected; }))
        << recorder_.Dump();
    Pump(300ms);
    EXPECT_EQ(Count(WM_COMMAND), 1);
    EXPECT_EQ(Count(WM_PAINT), 1) << recorder_.Dump();
  }
}

TEST_P(Program, LettersSelectNothingAndEscapeLeavesTheMenu) {
  Pump(200ms);
  recorder_.Clear();
  InputScript input(display_->name(), [](Display *d) {
    for (const char *key : {"alt+e", "F10", "Down", "e", "g", "Escape", "Escape"}) {
      support::Key(d, key);
      support::Pause(150ms);
    }
  });
  ASSERT_TRUE(PumpUntil([&] { return input.finished(); }));
  Pump(300ms);
  EXPECT_EQ(sphereVisible, 0);
  EXPECT_EQ(Count(WM_COMMAND), 0) << recorder_.Dump();
  EXPECT_EQ(Count(WM_ENTERMENULOOP), 2);
  EXPECT_EQ(Count(WM_EXITMENULOOP), 2);
  EXPECT_TRUE(support::MappedOverrideRedirect(display_->connection()).empty());
}

TEST_P(Program, FileExitByMouseEndsTheLoopAndWinMainReturnsOne) {
  POINT title = Title(0), item = FirstItem(0);
  InputScript input(display_->name(), [=](Display *d) {
    support::Pause(300ms);
    support::Click(d, title.x, title.y);
    support::Pause(300ms);
    support::Click(d, item.x, item.y);
  });
  // The same loop as WinMain's, on the window made in set-up.
  MSG msg;
  int result = -1;
  while ((result = GetMessageA(&msg, nullptr, 0, 0)) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(msg.wParam, 0u); // PostQuitMessage(0)
  EXPECT_FALSE(IsWindow(window_));
  const Call *close = recorder_.Find("WM_CLOSE");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->depth, 0); // posted by the command, then dispatched
  EXPECT_EQ(recorder_.Find("WM_DESTROY")->depth, 1);
  for (UINT message : recorder_.defaulted)
    EXPECT_NE(message, static_cast<UINT>(WM_CLOSE));
}

TEST_P(Program, AltF4Closes) {
  Pump(200ms);
  InputScript input(display_->name(), [](Display *d) { support::Key(d, "alt+F4"); });
  ASSERT_TRUE(PumpUntil([&] { return quitFetched; })) << recorder_.Dump();
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_NE(recorder_.Find("WM_CLOSE"), nullptr);
}

// The layer run twice in one process: reset, it starts afresh and gives the same messages
// again, while the sphere's state and angle, which are the program's, carry over.
TEST(TwiceInOneProcess, GivesTheSameMessagesAndPicturesThatFollowTheProgramsState) {
  sphereVisible = 0;
  std::vector<std::string> sequences[2];
  std::vector<double> pictures[2]; // the sphere's angle in each picture, -1 for grey
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    VirtualDisplay display;
    display.setCurrent();
    Recorder recorder;
    recorder.Install();
    HWND window = CreateMainWindow(GetModuleHandleA(nullptr), SW_SHOWDEFAULT);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(layer.classes.size(), 1u) << "the class of the run before is gone";
    // Grey or the sphere, and which angle: the picture is matched against both.
    auto picture = [&] {
      support::Image image = support::CaptureWindow(display.connection(), x11::Client(window));
      if (support::CountPixels(image, projection::kBackground) ==
          static_cast<int>(image.pixels.size()))
        return -1.0;
      const projection::View view{952.0 / 722.0, image.width, image.height};
      for (double angle = 0; angle < 360; angle += 10)
        if (projection::Compare(image, projection::BuildModel(view, angle)).Agrees())
          return angle;
      return -2.0; // neither
    };
    Pump(200ms);
    pictures[run].push_back(picture());
    long frames = figures.framesPresented;
    PostMessageA(window, WM_COMMAND, IDM_SPHERE, 0);
    ASSERT_TRUE(PumpUntil([&] { return figures.framesPresented == frames + 1; }));
    Pump(100ms);
    pictures[run].push_back(picture());
    PostMessageA(window, WM_COMMAND, IDM_EXIT, 0);
    bool quit = false;
    ASSERT_TRUE(::PumpUntil([&] { return quit; }, 5000ms, &quit));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(figures.dcsHandedOut, figures.dcsReleased);
    sequences[run] = recorder.Names();
    recorder.Uninstall();
    ResetLayer();
  }
  EXPECT_EQ(sequences[0], sequences[1]);
  // Hidden, then shown; the second run starts with it shown, turned 10 degrees further by
  // the one frame it was in, and the toggle hides it.
  EXPECT_EQ(pictures[0], (std::vector<double>{-1, 0}));
  EXPECT_EQ(pictures[1], (std::vector<double>{10, -1}));
}

} // namespace

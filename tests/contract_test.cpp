// What every backend must do alike, one table of cases run on each: X11 on an X server of its
// own, Wayland natively on sway, and the backend without a display. The real servers are
// driven from outside as a user or a window manager would drive them, the last through its
// own input; the layer runs in process.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "layer.h"
#include "loop.h"
#include "null/null.h"
#include "probes.h"
#include "recorder.h"
#include "wayland/wayland.h"
#include "x11/x11.h"
#include "support.h"

#include <csignal>
#include <filesystem>
#include <map>
#include <functional>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace winapi; // the layer's own state and operations, which these tests reach

using namespace std::chrono_literals;
using support::VirtualDisplay;

namespace {

enum class Kind { kX11, kWayland, kNull };

HWND Create(const char *caption) {
  return CreateWindowExA(0, "Probe", caption, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleA(nullptr),
                         nullptr);
}

// The last WM_SIZE a window got, if any.
const Call *LastSize(const Recorder &recorder, HWND window) {
  const Call *size = nullptr;
  for (const Call &call : recorder.calls)
    if (call.window == window && call.message == WM_SIZE)
      size = &call;
  return size;
}

// What a procedure that opens a modal loop or destroys its window from a message the window
// system caused is armed to do, and what it saw.
struct Reentry {
  bool boxOnFocus = false;                // the next WM_SETFOCUS opens a message box
  bool destroyOnSize = false;             // the next WM_SIZE destroys the window
  std::function<void(HWND box)> closeBox; // asks the window system to close the box
  int boxResult = -1;                     // what MessageBoxA returned, once it has
  // The core was inside a call into the backend, or the backend without a display in its own
  // handling, as the procedure ran.
  bool boxOpenedInside = false;
  bool destroyedInside = false;
};
Reentry reentry;

// Opens a message box from WM_SETFOCUS, which its posted WM_USER has closed from outside, and
// destroys the window from WM_SIZE, each once armed.
LRESULT CALLBACK ReenteringProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETFOCUS && reentry.boxOnFocus) {
    reentry.boxOnFocus = false;
    reentry.boxOpenedInside = traces.inBackend > 0 || null::Handling();
    PostMessageA(window, WM_USER, 0, 0);
    reentry.boxResult = MessageBoxA(window, "Opened from WM_SETFOCUS", "Box", MB_OK);
    return 0;
  }
  if (message == WM_USER) {
    std::vector<HWND> windows = layer.windows;
    for (HWND box : windows)
      if (box->owner == window)
        reentry.closeBox(box);
    return 0;
  }
  if (message == WM_SIZE && reentry.destroyOnSize) {
    reentry.destroyOnSize = false;
    reentry.destroyedInside = traces.inBackend > 0 || null::Handling();
    DestroyWindow(window);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// Whether a window got a message since the recorder was last cleared.
bool Got(const Recorder &recorder, HWND window, UINT message) {
  for (const Call &call : recorder.calls)
    if (call.window == window && call.message == message)
      return true;
  return false;
}

// One backend with its window system, what the window system's user does to the layer's
// windows there, and the cases every backend must pass.
class Contract : public ::testing::TestWithParam<Kind> {
public:
  void SetUp() override {
    if (GetParam() == Kind::kNull) {
      setenv("WINAPI_BACKEND", "null", 1);
      unsetenv("DISPLAY");
      return;
    }
    VirtualDisplay::Options options;
    if (GetParam() == Kind::kWayland)
      options.wayland = VirtualDisplay::Wayland::sway;
    display_ = std::make_unique<VirtualDisplay>(options);
    if (GetParam() == Kind::kWayland) {
      // The compositor's socket by its whole path, and a runtime folder of this process's
      // user for what the layer keeps there.
      std::map<std::string, std::string> environment = display_->clientEnvironment();
      std::string socket =
          environment.at("XDG_RUNTIME_DIR") + "/" + environment.at("WAYLAND_DISPLAY");
      setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
      char folder[] = "/tmp/contract-runtime-XXXXXX";
      ASSERT_NE(mkdtemp(folder), nullptr);
      runtime_ = folder;
      setenv("XDG_RUNTIME_DIR", folder, 1);
      unsetenv("DISPLAY");
    } else {
      display_->setCurrent();
    }
  }
  void TearDown() override {
    End();
    unsetenv("WINAPI_BACKEND");
    if (!runtime_.empty())
      std::filesystem::remove_all(runtime_);
  }

  // A fresh layer for a case, with the probe class and the recorder.
  void Begin() {
    End();
    recorder_.Clear();
    recorder_.Install();
    ASSERT_NE(probes::Register("Probe"), 0);
  }
  void End() {
    recorder_.Uninstall();
    ResetLayer();
  }

  // The cases.
  void ShowTakesNothingElseMeanwhile();
  void AConfiguresSizeReachesTheFirstSize();
  void FocusComesAndGoes();
  void ACloseRequestEndsTheWindow();
  void AProcedureMayOpenABoxOrDestroyItsWindow();
  void ALostDisplayEndsTheProcessWithOneLine();

private:
  // Lets what showing a window started come to an end: on a real server for a while, on the
  // backend without a display until it has nothing queued.
  void Settle() {
    if (GetParam() == Kind::kNull)
      PumpUntil([] { return null::Queued() == 0; });
    else
      Pump(300ms);
  }
  // Gives a window a new size from outside the program, as the window system's user would.
  void ResizeFromOutside(HWND window, const std::string &caption, int width, int height) {
    switch (GetParam()) {
    case Kind::kX11:
      XResizeWindow(display_->connection(), x11::Frame(window), width, height);
      XSync(display_->connection(), False);
      break;
    case Kind::kWayland:
      display_->swaymsg({"[title=\"" + caption + "\"] floating enable, resize set " +
                         std::to_string(width) + " " + std::to_string(height)});
      break;
    case Kind::kNull:
      null::Configure(window, width, height);
      break;
    }
  }
  // Waits until the window system has said something to the program that it has not read.
  bool AwaitNews() {
    if (GetParam() == Kind::kNull)
      return null::Queued() > 0;
    int connection = GetParam() == Kind::kWayland ? wl_display_get_fd(wayland::State().display)
                                                  : ConnectionNumber(x11::State().display);
    pollfd watched{connection, POLLIN, 0};
    return poll(&watched, 1, 5000) == 1;
  }
  // Gives the focus to a shown window from outside, as a user clicking on it would.
  void FocusFromOutside(HWND window, const std::string &caption) {
    switch (GetParam()) {
    case Kind::kX11:
      XSetInputFocus(display_->connection(), x11::Frame(window), RevertToParent, CurrentTime);
      XSync(display_->connection(), False);
      break;
    case Kind::kWayland:
      display_->swaymsg({"[title=\"" + caption + "\"] focus"});
      break;
    case Kind::kNull:
      null::Focus(window, true);
      break;
    }
  }
  // Asks a window to close as the window manager's close button does.
  void RequestClose(HWND window, const std::string &caption) {
    switch (GetParam()) {
    case Kind::kX11:
      support::SendDeleteWindow(display_->connection(), x11::Frame(window));
      XSync(display_->connection(), False);
      break;
    case Kind::kWayland:
      display_->swaymsg({"[title=\"" + caption + "\"] kill"});
      break;
    case Kind::kNull:
      null::RequestClose(window);
      break;
    }
  }
  // Whether the window system still has a window of that caption.
  bool Listed(const std::string &caption) {
    switch (GetParam()) {
    case Kind::kX11:
      return !support::FindWindows(display_->connection(), "Probe", caption).empty();
    case Kind::kWayland:
      for (const support::View &view : support::Views(*display_))
        if (view.title == caption)
          return true;
      return false;
    case Kind::kNull:
      for (HWND window : layer.windows)
        if (window->caption == caption)
          return true;
      return false;
    }
    return false;
  }

  std::unique_ptr<VirtualDisplay> display_;
  std::string runtime_; // the runtime folder on sway
  Recorder recorder_;
};

// Showing a window waits until the window system shows it and takes nothing else meanwhile:
// a size given from outside to a window already shown reaches it only from the loop after.
void Contract::ShowTakesNothingElseMeanwhile() {
  HWND first = Create("First");
  ASSERT_NE(first, nullptr);
  ShowWindow(first, SW_SHOWNORMAL);
  UpdateWindow(first);
  Settle();
  RECT before;
  GetClientRect(first, &before);

  // The first window is given another size; the news has reached the program, unread.
  ResizeFromOutside(first, "First", 500, 300);
  ASSERT_TRUE(AwaitNews()) << "the window system said nothing";

  HWND second = Create("Second");
  ASSERT_NE(second, nullptr);
  recorder_.Clear();
  ShowWindow(second, SW_SHOWNORMAL);
  for (const Call &call : recorder_.calls)
    EXPECT_EQ(call.window, second) << MessageName(call.message) << " reached the first window "
                                   << "while the second was being shown\n"
                                   << recorder_.Dump();
  EXPECT_TRUE(IsWindowVisible(second));

  // The loop then gives the first window its new size.
  recorder_.Clear();
  ASSERT_TRUE(PumpUntil([&] {
    RECT client;
    GetClientRect(first, &client);
    return client.right != before.right || client.bottom != before.bottom;
  })) << "the first window kept its size";
  EXPECT_TRUE(Got(recorder_, first, WM_SIZE)) << recorder_.Dump();
}

// The size the window system gives a window as it maps it is the one its first WM_SIZE
// reports, and its first paint covers: a size given while it was hidden, on X11 and the
// backend without a display. Sway sizes a window only once it has mapped it: there the size
// of its tile (never the window's own on its output) reaches the loop's next WM_SIZE.
void Contract::AConfiguresSizeReachesTheFirstSize() {
  HWND window = Create("Configured");
  ASSERT_NE(window, nullptr);
  if (GetParam() != Kind::kWayland)
    ResizeFromOutside(window, "Configured", 500, 300);
  if (GetParam() == Kind::kX11) {
    ASSERT_TRUE(AwaitNews());
  }
  recorder_.Clear();
  ShowWindow(window, SW_SHOWNORMAL);
  std::vector<std::string> names = recorder_.TopLevelNames();
  EXPECT_EQ(names, (std::vector<std::string>{"WM_SHOWWINDOW", "WM_ERASEBKGND", "WM_SIZE"}))
      << recorder_.Dump();
  RECT client;
  GetClientRect(window, &client);
  const Call *size = LastSize(recorder_, window);
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->lParam, MAKELPARAM(client.right, client.bottom));
  if (GetParam() == Kind::kWayland) {
    std::optional<support::View> view;
    EXPECT_TRUE(support::WaitUntil([&] {
      Pump(20ms);
      view = support::WaitForView(*display_, "", "Configured");
      const Call *last = LastSize(recorder_, window);
      return view && last && last->lParam == MAKELPARAM(view->rect.width, view->rect.height);
    })) << recorder_.Dump();
    ASSERT_TRUE(view);
    EXPECT_NE(view->rect.width, 952) << "sway left the window its own size";
    EXPECT_NE(view->rect.height, 741);
    return;
  }
  EXPECT_EQ(client.right, 500);
  EXPECT_EQ(client.bottom, 300);
  recorder_.Clear();
  UpdateWindow(window);
  ASSERT_FALSE(recorder_.paints.empty());
  EXPECT_EQ(recorder_.paints.front().right, 500);
  EXPECT_EQ(recorder_.paints.front().bottom, 300);
}

// A window shown takes the focus, loses it to another shown after it, and takes it back when
// given it from outside.
void Contract::FocusComesAndGoes() {
  HWND first = Create("First");
  ShowWindow(first, SW_SHOWNORMAL);
  ASSERT_TRUE(PumpUntil([&] { return Got(recorder_, first, WM_SETFOCUS); })) << recorder_.Dump();
  EXPECT_TRUE(first->focused);

  recorder_.Clear();
  HWND second = Create("Second");
  ShowWindow(second, SW_SHOWNORMAL);
  ASSERT_TRUE(PumpUntil([&] {
    return Got(recorder_, first, WM_KILLFOCUS) && Got(recorder_, second, WM_SETFOCUS);
  })) << recorder_.Dump();
  EXPECT_FALSE(first->focused);
  EXPECT_TRUE(second->focused);

  recorder_.Clear();
  FocusFromOutside(first, "First");
  ASSERT_TRUE(PumpUntil([&] {
    return Got(recorder_, second, WM_KILLFOCUS) && Got(recorder_, first, WM_SETFOCUS);
  })) << recorder_.Dump();
  EXPECT_TRUE(first->focused);
  EXPECT_FALSE(second->focused);
  EXPECT_EQ(Native().FocusedWindow(), first);
}

// The window manager's close request is the system command to close, then WM_CLOSE, whose
// default processing destroys the window, which the window system then no longer has.
void Contract::ACloseRequestEndsTheWindow() {
  HWND window = Create("Closing");
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  Settle();
  recorder_.Clear();
  RequestClose(window, "Closing");
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(window); })) << recorder_.Dump();
  std::vector<std::string> names = recorder_.Names();
  std::erase_if(names, [](const std::string &name) {
    return name == "WM_KILLFOCUS" || name == "WM_SHOWWINDOW";
  });
  EXPECT_EQ(names,
            (std::vector<std::string>{"WM_SYSCOMMAND", "WM_CLOSE", "WM_DESTROY", "WM_NCDESTROY"}))
      << recorder_.Dump();
  EXPECT_EQ(recorder_.Find("WM_SYSCOMMAND")->wParam & 0xFFF0, static_cast<WPARAM>(SC_CLOSE));
  EXPECT_EQ(recorder_.Find("WM_DESTROY")->depth, 2); // sent from inside WM_CLOSE
  EXPECT_TRUE(support::WaitUntil([&] { return !Listed("Closing"); }));
}

// A procedure opens a message box from the WM_SETFOCUS a focus given from outside caused, and
// destroys its window from the WM_SIZE a size given from outside caused: each runs once the
// backend has returned to the core, not from inside its event handling, which the box's own
// loop would re-enter. The box shows, is closed from outside and returns; the window goes,
// from the window system too, and the loop goes on for the others.
void Contract::AProcedureMayOpenABoxOrDestroyItsWindow() {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = ReenteringProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = "Reentering";
  ASSERT_NE(RegisterClassA(&windowClass), 0);
  reentry = {};
  reentry.closeBox = [this](HWND box) { RequestClose(box, "Box"); };
  HWND window =
      CreateWindowExA(0, "Reentering", "Owner", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                      400, 300, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  HWND bystander = Create("Bystander");
  ShowWindow(bystander, SW_SHOWNORMAL);
  UpdateWindow(bystander);
  ASSERT_TRUE(PumpUntil([&] { return bystander->focused && !window->focused; }))
      << recorder_.Dump();

  recorder_.Clear();
  reentry.boxOnFocus = true;
  FocusFromOutside(window, "Owner");
  ASSERT_TRUE(PumpUntil([] { return reentry.boxResult != -1; }, 10000ms))
      << "the box never returned\n"
      << recorder_.Dump();
  EXPECT_EQ(reentry.boxResult, IDOK);
  EXPECT_FALSE(reentry.boxOpenedInside) << "the box was opened from the backend's handling";
  EXPECT_TRUE(IsWindowEnabled(window));
  for (HWND each : layer.windows)
    EXPECT_EQ(each->owner, nullptr) << "the box is still there";
  // The box's loop ran inside WM_SETFOCUS: it dispatched the WM_USER that closed it and
  // disabled and enabled its owner around it.
  std::vector<std::pair<std::string, int>> seen;
  for (const Call &call : recorder_.calls)
    if (call.window == window &&
        (call.message == WM_SETFOCUS || call.message == WM_ENABLE || call.message == WM_USER))
      seen.emplace_back(MessageName(call.message), call.depth);
  ASSERT_GE(seen.size(), 4u) << recorder_.Dump();
  seen.resize(4);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{
                      {"WM_SETFOCUS", 0}, {"WM_ENABLE", 1}, {"WM_USER", 1}, {"WM_ENABLE", 1}}))
      << recorder_.Dump();
  EXPECT_TRUE(support::WaitUntil([&] {
    Pump(20ms);
    return !Listed("Box");
  })) << "the window system still shows the box";

  recorder_.Clear();
  reentry.destroyOnSize = true;
  ResizeFromOutside(window, "Owner", 420, 260);
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(window); })) << recorder_.Dump();
  EXPECT_FALSE(reentry.destroyedInside) << "the window was destroyed from the backend's handling";
  EXPECT_TRUE(support::WaitUntil([&] {
    Pump(20ms);
    return !Listed("Owner");
  })) << "the window system still shows the window destroyed";

  // The loop goes on for the window left.
  recorder_.Clear();
  RECT before;
  GetClientRect(bystander, &before);
  ResizeFromOutside(bystander, "Bystander", 380, 240);
  ASSERT_TRUE(PumpUntil([&] {
    RECT client;
    GetClientRect(bystander, &client);
    return client.right != before.right || client.bottom != before.bottom;
  })) << recorder_.Dump();
  EXPECT_TRUE(Got(recorder_, bystander, WM_SIZE)) << recorder_.Dump();
}

// The display lost under a shown window ends the process with exit code 3 and one line.
void Contract::ALostDisplayEndsTheProcessWithOneLine() {
  End();
  int status[2], errors[2];
  ASSERT_EQ(pipe(status), 0);
  ASSERT_EQ(pipe(errors), 0);
  pid_t child = fork();
  if (child == 0) {
    close(status[0]);
    close(errors[0]);
    dup2(errors[1], 2);
    layer.programName = "contract";
    HWND window = probes::Register("Probe", probes::PlainProc, 0) ? Create("Lost") : nullptr;
    if (!window)
      _exit(90);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    if (write(status[1], "S", 1) != 1)
      _exit(91);
    if (GetParam() == Kind::kNull)
      null::LoseDisplay();
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0))
      DispatchMessageA(&msg);
    _exit(92);
  }
  close(status[1]);
  close(errors[1]);
  char shown = 0;
  pollfd watched{status[0], POLLIN, 0};
  ASSERT_EQ(poll(&watched, 1, 10000), 1) << "the child showed no window";
  EXPECT_EQ(read(status[0], &shown, 1), 1);
  if (display_)
    display_->stopServer();
  int exitStatus = 0;
  bool ended =
      support::WaitUntil([&] { return waitpid(child, &exitStatus, WNOHANG) == child; }, 10000ms);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &exitStatus, 0);
  }
  std::string said;
  char buffer[256];
  for (ssize_t got; (got = read(errors[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(got));
  close(status[0]);
  close(errors[0]);
  ASSERT_TRUE(ended) << "the child still runs without its display";
  EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 3) << exitStatus;
  const char *line = GetParam() == Kind::kX11       ? "contract: the X display was lost\n"
                     : GetParam() == Kind::kWayland ? "contract: the Wayland display was lost\n"
                                                    : "contract: the in-memory display was lost\n";
  EXPECT_EQ(said, line);
}

// The table: every backend runs every case, the lost display last, as it takes the server.
struct Case {
  const char *name;
  void (Contract::*run)();
};
const Case kCases[] = {
    {"Show takes nothing else meanwhile", &Contract::ShowTakesNothingElseMeanwhile},
    {"a configure's size reaches the first WM_SIZE", &Contract::AConfiguresSizeReachesTheFirstSize},
    {"focus in and out", &Contract::FocusComesAndGoes},
    {"close request", &Contract::ACloseRequestEndsTheWindow},
    {"a procedure opens a box or destroys its window",
     &Contract::AProcedureMayOpenABoxOrDestroyItsWindow},
    {"lost display", &Contract::ALostDisplayEndsTheProcessWithOneLine},
};

INSTANTIATE_TEST_SUITE_P(Backends, Contract,
                         ::testing::Values(Kind::kX11, Kind::kWayland, Kind::kNull),
                         [](const auto &info) {
                           return info.param == Kind::kX11       ? "x11"
                                  : info.param == Kind::kWayland ? "sway"
                                                                 : "null";
                         });

TEST_P(Contract, EveryCaseHolds) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    auto start = std::chrono::steady_clock::now();
    Begin();
    (this->*c.run)();
    End();
    RecordProperty(c.name, std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count()));
  }
}

} // namespace

// Showing a window on either backend waits until the window system shows it and takes
// nothing else meanwhile: what comes for another window stays queued, in order, for the loop.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "layer.h"
#include "loop.h"
#include "recorder.h"
#include "wayland/wayland.h"
#include "x11/x11.h"
#include "xsupport.h"

#include <poll.h>

using namespace winapi; // the layer's own state and operations, which these tests reach

using namespace std::chrono_literals;
using xsupport::VirtualDisplay;

namespace {

LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

HWND Create(const char *caption) {
  return CreateWindowExA(0, "Probe", caption, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleA(nullptr),
                         nullptr);
}

// The backend's connection, to see that the window system has said something.
int ConnectionOf(bool wayland) {
  return wayland ? wl_display_get_fd(wayland::State().display)
                 : ConnectionNumber(x11::State().display);
}

// On an X server of its own (false), or natively on sway (true).
class Showing : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    VirtualDisplay::Options options;
    if (GetParam())
      options.wayland = VirtualDisplay::Wayland::sway;
    display_ = std::make_unique<VirtualDisplay>(options);
    if (GetParam()) {
      for (const auto &[name, value] : display_->clientEnvironment())
        if (name == "WAYLAND_DISPLAY" || name == "XDG_RUNTIME_DIR")
          setenv(name.c_str(), value.c_str(), 1);
      unsetenv("DISPLAY");
    } else {
      display_->setCurrent();
    }
    recorder_.Install();
  }
  void TearDown() override {
    recorder_.Uninstall();
    ResetLayer();
  }
  // Resizes a shown window from outside the program, as the window system's user would.
  void ResizeFromOutside(HWND window, int width, int height) {
    if (GetParam()) {
      display_->swaymsg({"[title=\"First\"] floating enable, resize set " + std::to_string(width) +
                         " " + std::to_string(height)});
      return;
    }
    Display *other = display_->connection();
    XResizeWindow(other, x11::Frame(window), width, height);
    XSync(other, False);
  }

  std::unique_ptr<VirtualDisplay> display_;
  Recorder recorder_;
};

INSTANTIATE_TEST_SUITE_P(Backends, Showing, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "wayland" : "x11"; });

TEST_P(Showing, TakesNothingForAnotherWindowWhileItWaits) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = PlainProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = "Probe";
  ASSERT_NE(RegisterClassA(&windowClass), 0);
  HWND first = Create("First");
  ASSERT_NE(first, nullptr);
  ShowWindow(first, SW_SHOWNORMAL);
  UpdateWindow(first);
  Pump(300ms);
  RECT before;
  GetClientRect(first, &before);

  // The first window is given another size; the news has reached the program, unread.
  ResizeFromOutside(first, 500, 300);
  pollfd connection{ConnectionOf(GetParam()), POLLIN, 0};
  ASSERT_EQ(poll(&connection, 1, 5000), 1) << "the window system said nothing";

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
  bool sized = false;
  for (const Call &call : recorder_.calls)
    sized |= call.window == first && call.message == WM_SIZE;
  EXPECT_TRUE(sized) << recorder_.Dump();
}

} // namespace

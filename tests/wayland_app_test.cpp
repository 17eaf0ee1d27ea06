// The program's window procedure and the layer in process on a native sway: a toggle is one
// frame and nothing else paints; a minimised window, which Wayland never says is minimised,
// has no size, presents frames without waiting, and comes back at its size with one repaint
// when the user works in it again; a window takes the scale of the output it is on.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "app.h"
#include "loop.h"
#include "artifacts.h"
#include "projection.h"
#include "recorder.h"
#include "resource.h"
#include "scene.h"
#include "wayland/wayland.h"
#include "support.h"

#include <cstdlib>
#include <dlfcn.h>

using namespace winapi; // the layer's own state and operations, which these tests reach

using namespace std::chrono_literals;
using support::VirtualDisplay;

namespace {

class OnNativeSway : public ::testing::TestWithParam<int> {
protected:
  void SetUp() override {
    VirtualDisplay::Options options;
    options.wayland = VirtualDisplay::Wayland::sway;
    options.scale = GetParam();
    display_ = std::make_unique<VirtualDisplay>(options);
    for (const auto &[name, value] : display_->clientEnvironment())
      if (name == "WAYLAND_DISPLAY" || name == "XDG_RUNTIME_DIR")
        setenv(name.c_str(), value.c_str(), 1);
    unsetenv("DISPLAY");
    sphereVisible = 0;
    recorder_.Install();
    window_ = CreateMainWindow(GetModuleHandleA(nullptr), SW_SHOWDEFAULT);
    ASSERT_NE(window_, nullptr);
    view_ = support::WaitForView(*display_, "Kelvoran", "Tamsivora");
    ASSERT_TRUE(view_);
    // Settled once sway has laid the window out and the program has drawn it at that size.
    Pump(500ms);
  }
  void TearDown() override {
    recorder_.Uninstall();
    ResetLayer();
  }
  // The window procedure's WM_SIZE calls since the recorder was cleared: type, width, height.
  std::vector<std::tuple<WPARAM, int, int>> Sizes() {
    std::vector<std::tuple<WPARAM, int, int>> sizes;
    for (const Call &call : recorder_.calls)
      if (call.window == window_ && call.message == WM_SIZE)
        sizes.emplace_back(call.wParam, LOWORD(call.lParam), HIWORD(call.lParam));
    return sizes;
  }

  std::unique_ptr<VirtualDisplay> display_;
  std::optional<support::View> view_;
  Recorder recorder_;
  HWND window_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Scales, OnNativeSway, ::testing::Values(1, 2),
                         [](const auto &info) { return "scale_" + std::to_string(info.param); });

TEST_P(OnNativeSway, TheClientAreaIsTheLayoutsSizeInPixelsAndEachToggleIsOneFrame) {
  RECT client;
  GetClientRect(window_, &client);
  EXPECT_EQ(client.right, view_->rect.width * GetParam());
  EXPECT_EQ(client.bottom, (view_->rect.height - 19) * GetParam());
  for (int round = 0; round < 3; ++round) {
    recorder_.Clear();
    long before = figures.framesPresented;
    PostMessageA(window_, WM_COMMAND, IDM_SPHERE, 0);
    Pump(300ms);
    EXPECT_EQ(figures.framesPresented - before, 1) << "round " << round;
    EXPECT_EQ(recorder_.Count("WM_PAINT"), 1) << recorder_.Dump();
  }
}

TEST_P(OnNativeSway, MinimisedItHasNoSizePresentsWithoutWaitingAndThePointerBringsItBack) {
  RECT before;
  GetClientRect(window_, &before);
  recorder_.Clear();
  ShowWindow(window_, SW_MINIMIZE);
  Pump(300ms); // whatever sway answers to the request, it does not restore the window
  EXPECT_TRUE(IsIconic(window_));
  ASSERT_EQ(Sizes().size(), 1u) << recorder_.Dump();
  EXPECT_EQ(Sizes()[0], std::make_tuple(WPARAM{SIZE_MINIMIZED}, 0, 0));
  RECT client;
  GetClientRect(window_, &client);
  EXPECT_EQ(client.right, 0);
  EXPECT_EQ(client.bottom, 0);
  // The program posts itself a paint when its client area shrinks, to 0 by 0 here too; the
  // layer adds none.
  EXPECT_EQ(recorder_.Count("WM_PAINT"), 1) << recorder_.Dump();

  // Frames presented while it is minimised do not wait for the compositor to show them.
  HDC dc = GetDC(window_);
  long presented = figures.framesPresented;
  for (int frame = 0; frame < 200; ++frame)
    SwapBuffers(dc);
  ReleaseDC(window_, dc);
  EXPECT_EQ(figures.framesPresented - presented, 200);

  // The pointer entering it brings it back as it was, with one repaint.
  recorder_.Clear();
  support::MovePointer(*display_, view_->rect.x + view_->rect.width / 2,
                       view_->rect.y + view_->rect.height / 2);
  ASSERT_TRUE(PumpUntil([&] { return !IsIconic(window_); }, 5000ms)) << recorder_.Dump();
  Pump(300ms);
  ASSERT_FALSE(Sizes().empty());
  EXPECT_EQ(std::get<0>(Sizes().back()), WPARAM{SIZE_RESTORED});
  EXPECT_EQ(std::get<1>(Sizes().back()), before.right);
  EXPECT_EQ(std::get<2>(Sizes().back()), before.bottom);
  EXPECT_EQ(recorder_.Count("WM_PAINT"), 1) << recorder_.Dump();
  GetClientRect(window_, &client);
  EXPECT_EQ(client.right, before.right);

  // Minimised again, the compositor's next configure brings it back too.
  ShowWindow(window_, SW_MINIMIZE);
  Pump(300ms);
  ASSERT_TRUE(IsIconic(window_));
  recorder_.Clear();
  display_->swaymsg({"[app_id=\"Kelvoran\"] floating enable"});
  ASSERT_TRUE(PumpUntil([&] { return !IsIconic(window_); }, 5000ms)) << recorder_.Dump();
  Pump(300ms);
  EXPECT_EQ(std::get<0>(Sizes().front()), WPARAM{SIZE_RESTORED});
}

TEST_P(OnNativeSway, AHeldKeyRepeatsAsTheCompositorSays) {
  recorder_.Clear();
  // sway asks for 25 repeats a second after 600 ms; the key is held for a second.
  support::Process hold(
      display_->clientCommand({"wtype", "-s", "50", "-P", "Right", "-s", "1000", "-p", "Right"}),
      display_->clientEnvironment());
  ASSERT_TRUE(PumpUntil([&] { return recorder_.Count("WM_KEYUP") > 0; }, 5000ms))
      << recorder_.Dump();
  std::vector<LPARAM> downs;
  for (const Call &call : recorder_.calls)
    if (call.message == WM_KEYDOWN && call.wParam == VK_RIGHT)
      downs.push_back(call.lParam);
  ASSERT_GE(downs.size(), 5u) << "the key did not repeat";
  EXPECT_LE(downs.size(), 16u) << "the key repeated faster than asked";
  EXPECT_EQ(downs[0] & (1L << 30), 0) << "the first press is marked as a repeat";
  for (std::size_t i = 1; i < downs.size(); ++i)
    EXPECT_NE(downs[i] & (1L << 30), 0) << "a repeat is not marked as one";
}

// weston draws no frames, so libdecor's plugin draws the window's, with a minimise button that
// calls libdecor_frame_set_minimized. The plugin finds that call through the process's global
// scope, where the program's own definition comes first: the same lookup here reaches the
// layer, which minimises the window as WM_SYSCOMMAND does.
// What sway shows of a rectangle of its layout, at that many pixels for each of its units, as
// grim takes it for the desktop's user.
support::Image Picture(VirtualDisplay &display, const support::Rect &area, int scale) {
  auto environment = display.clientEnvironment();
  std::string file = environment.at("HOME") + "/picture.png";
  std::string geometry = std::to_string(area.x) + "," + std::to_string(area.y) + " " +
                         std::to_string(area.width) + "x" + std::to_string(area.height);
  support::Process grim(
      display.clientCommand({"grim", "-l", "0", "-s", std::to_string(scale), "-g", geometry, file}),
      environment);
  if (grim.wait(10000ms) != 0)
    return {};
  return support::LoadPng(file);
}

// The sphere at one of its angles, centred and round, in a picture of the client area whose
// aspect is the scene's; at scale 2 drawn sharp, with lines one pixel wide rather than two.
::testing::AssertionResult ShowsTheSphere(const support::Image &image, int scale) {
  for (int angle = 0; angle < 360; angle += 10) {
    projection::Fit fit = projection::Compare(
        image, projection::BuildModel({952.0 / 722, image.width, image.height}, angle));
    if (!fit.Agrees())
      continue;
    long red = 0, blocked = 0;
    for (int y = 0; y + 1 < image.height; y += 2)
      for (int x = 0; x + 1 < image.width; x += 2) {
        int count = projection::IsRed(image.at(x, y)) + projection::IsRed(image.at(x + 1, y)) +
                    projection::IsRed(image.at(x, y + 1)) +
                    projection::IsRed(image.at(x + 1, y + 1));
        red += count;
        blocked += count == 4 ? 4 : 0;
      }
    if (scale == 2 && red && double(blocked) / red >= 0.25)
      return ::testing::AssertionFailure() << "the lines are two pixels wide: drawn at scale 1";
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no sphere at any angle";
}

// On a sway of two outputs, the window moved from one to the other and its output's scale
// changed: each change is one WM_SIZE of the new size in pixels, and the picture is sharp. The
// window keeps the scene's aspect, so that the sphere stays round.
TEST(OnTwoOutputs, TheWindowTakesTheScaleOfTheOutputItIsOn) {
  VirtualDisplay::Options options;
  options.wayland = VirtualDisplay::Wayland::sway;
  options.outputs = 2;
  VirtualDisplay display(options);
  for (const auto &[name, value] : display.clientEnvironment())
    if (name == "WAYLAND_DISPLAY" || name == "XDG_RUNTIME_DIR")
      setenv(name.c_str(), value.c_str(), 1);
  unsetenv("DISPLAY");
  sphereVisible = 1;
  Recorder recorder;
  recorder.Install();
  HWND window = CreateMainWindow(GetModuleHandleA(nullptr), SW_SHOWDEFAULT);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(support::WaitForView(display, "Kelvoran", "Tamsivora"));
  Pump(500ms); // laid out by sway and drawn at that size
  display.swaymsg({"[app_id=\"Kelvoran\"] floating enable, resize set 476 380"});
  auto sized = [&](int scale) {
    RECT client;
    GetClientRect(window, &client);
    return client.right == 476 * scale && client.bottom == 361 * scale;
  };
  ASSERT_TRUE(PumpUntil([&] { return sized(1); }))
      << "sway did not resize it: " << display.swaymsg({"-t", "get_tree"});
  // Not on the output whose scale changes: nothing changes.
  display.swaymsg({"output HEADLESS-2 scale 2"});
  Pump(300ms);
  ASSERT_TRUE(sized(1));

  struct Step {
    const char *command;
    int scale;
  };
  // The window stays inside its output as that output's scale changes.
  const Step steps[] = {{"[app_id=\"Kelvoran\"] move container to output HEADLESS-2", 2},
                        {"output HEADLESS-2 scale 1", 1},
                        {"output HEADLESS-2 scale 2", 2},
                        {"[app_id=\"Kelvoran\"] move container to output HEADLESS-1", 1}};
  for (const Step &step : steps) {
    SCOPED_TRACE(step.command);
    recorder.Clear();
    long frames = figures.framesPresented;
    display.swaymsg({step.command});
    ASSERT_TRUE(PumpUntil([&] { return sized(step.scale); }))
        << recorder.Dump() << display.swaymsg({"-t", "get_outputs"});
    Pump(300ms);
    std::vector<LPARAM> sizes;
    for (const Call &call : recorder.calls)
      if (call.window == window && call.message == WM_SIZE)
        sizes.push_back(call.lParam);
    EXPECT_EQ(sizes, std::vector<LPARAM>{MAKELPARAM(476 * step.scale, 361 * step.scale)})
        << recorder.Dump();
    EXPECT_GE(figures.framesPresented - frames, 1) << "not drawn anew";
    auto view = support::WaitForView(display, "Kelvoran", "Tamsivora");
    ASSERT_TRUE(view);
    const support::Rect &r = view->rect;
    support::Image client;
    EXPECT_TRUE(support::WaitUntil([&] {
      client = projection::Snapped(
          Picture(display, {r.x, r.y + 19, r.width, r.height - 19}, step.scale));
      return client.width == 476 * step.scale && ShowsTheSphere(client, step.scale);
    })) << ShowsTheSphere(client, step.scale).message()
        << " in " << client.width << "x" << client.height;
    support::SavePng(client, support::ArtifactDir() + "/scale-" + std::to_string(step.scale) + "-" +
                                 std::to_string(&step - steps) + ".png");
  }
  recorder.Uninstall();
  ResetLayer();
}

TEST(OnWeston, LibdecorsMinimiseButtonMinimisesTheWindowAsWindowsDoes) {
  VirtualDisplay::Options options;
  options.wayland = VirtualDisplay::Wayland::weston;
  VirtualDisplay display(options);
  for (const auto &[name, value] : display.clientEnvironment())
    if (name == "WAYLAND_DISPLAY" || name == "XDG_RUNTIME_DIR")
      setenv(name.c_str(), value.c_str(), 1);
  unsetenv("DISPLAY");
  Recorder recorder;
  recorder.Install();
  HWND window = CreateMainWindow(GetModuleHandleA(nullptr), SW_SHOWDEFAULT);
  ASSERT_NE(window, nullptr);
  libdecor_frame *frame = wayland::Of(window).decorated;
  ASSERT_NE(frame, nullptr) << "no libdecor frame on weston";
  Pump(300ms);
  // The bar's face on weston's screen, which its desktop takes away from a minimised window.
  auto barShown = [&] {
    return support::CountPixels(display.capture({0, 0, options.width, options.height}), 0xf0f0f0) >
           1000;
  };
  ASSERT_TRUE(support::WaitUntil(barShown)) << "the window is not on weston's screen";
  recorder.Clear();
  using Call = void (*)(libdecor_frame *);
  auto minimize = reinterpret_cast<Call>(dlsym(RTLD_DEFAULT, "libdecor_frame_set_minimized"));
  ASSERT_NE(minimize, nullptr);
  minimize(frame);
  ASSERT_TRUE(PumpUntil([&] { return IsIconic(window) != FALSE; }, 5000ms)) << recorder.Dump();
  const ::Call *command = recorder.Find("WM_SYSCOMMAND");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->wParam & 0xFFF0, WPARAM{SC_MINIMIZE});
  const ::Call *size = recorder.Find("WM_SIZE");
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->wParam, WPARAM{SIZE_MINIMIZED});
  EXPECT_EQ(size->lParam, 0);
  // And libdecor's own definition, which the layer's calls on, has asked weston to minimise.
  EXPECT_TRUE(support::WaitUntil([&] { return !barShown(); })) << "weston still shows it";
  recorder.Uninstall();
  ResetLayer();
}

} // namespace

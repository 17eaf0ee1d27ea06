// The Wayland desktops without X: a headless sway with Xwayland disabled, at scale 1 and 2,
// with weston's event demo on it found in sway's tree, pictured, pointed at, clicked and typed
// to; weston's headless backend with a plain shm client and an EGL one on it; GNOME's mutter
// with the event demo on it, found by its colours, pictured, pointed at and typed to; and KDE's
// KWin with both clients, found by its scripting, maximised, restored, closed and typed to.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "artifacts.h"
#include "support.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>

using namespace std::chrono_literals;
using support::Image;
using Json = nlohmann::json;
using support::Process;
using support::Rect;
using support::View;
using support::VirtualDisplay;

namespace {

// weston's event demo: a red box on a dark ground, with a frame of its own drawing.
constexpr std::uint32_t kRed = 0xFF0000;
constexpr const char *kEventDemo = "org.freedesktop.weston.eventdemo";

// A native sway of one output of 1280 by 1024 pixels at the scale.
VirtualDisplay::Options NativeSway(int scale) {
  VirtualDisplay::Options options;
  options.wayland = VirtualDisplay::Wayland::sway;
  options.scale = scale;
  return options;
}

// weston's headless desktop, 800 by 600, drawn with the renderer.
VirtualDisplay::Options Weston(VirtualDisplay::Renderer renderer) {
  VirtualDisplay::Options options;
  options.wayland = VirtualDisplay::Wayland::weston;
  options.width = 800;
  options.height = 600;
  options.renderer = renderer;
  return options;
}

// Starts a desktop and says how long that took.
std::unique_ptr<VirtualDisplay> Started(const VirtualDisplay::Options &options, const char *what) {
  auto start = std::chrono::steady_clock::now();
  auto display = std::make_unique<VirtualDisplay>(options);
  std::cout << what << " was up in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count()
            << " ms\n";
  return display;
}

// weston's event demo as a client of the desktop, writing a line for each key, button and
// motion its window gets; stdbuf makes its stdout line by line and keeps the pid the demo's.
std::unique_ptr<Process> EventDemo(VirtualDisplay &display) {
  return std::make_unique<Process>(
      display.clientCommand(
          {"stdbuf", "-oL", "weston-eventdemo", "--log-key", "--log-button", "--log-motion"}),
      display.clientEnvironment());
}

// Whether the client has written, or writes within the time, a line with all these words.
bool Logged(Process &client, const std::vector<std::string> &words) {
  return support::WaitUntil([&] {
    std::istringstream lines(client.output());
    for (std::string line; std::getline(lines, line);)
      if (std::all_of(words.begin(), words.end(), [&](const std::string &word) {
            return line.find(word) != std::string::npos;
          }))
        return true;
    return false;
  });
}

// Types the keys every desktop's input must bring to the demo with the focus, and checks
// that each came as its keysym, with the modifiers' state the demo sees (Alt 0x2, Control 0x4,
// Shift 0x1): F10, Return, Escape, Alt alone (a press and a release of Alt_L, with Alt's
// state set while it is down), ctrl+a and a capital E; an unknown name throws.
void ExpectTheKeysArrive(VirtualDisplay &display, Process &demo) {
  for (const char *key : {"F10", "Return", "Escape", "alt", "ctrl+a", "E"})
    support::Key(display, key);
  EXPECT_TRUE(Logged(demo, {"unicode: 65479, state: pressed"})) << demo.output();  // F10
  EXPECT_TRUE(Logged(demo, {"unicode: 65293, state: released"})) << demo.output(); // Return
  EXPECT_TRUE(Logged(demo, {"unicode: 65307, state: pressed"})) << demo.output();  // Escape
  EXPECT_TRUE(Logged(demo, {"unicode: 65513, state: pressed, modifiers: 0x0"}))    // Alt_L
      << demo.output();
  EXPECT_TRUE(Logged(demo, {"unicode: 65513, state: released, modifiers: 0x2"})) << demo.output();
  EXPECT_TRUE(Logged(demo, {"unicode: 97, state: pressed, modifiers: 0x4"})) // ctrl+a
      << demo.output();
  EXPECT_TRUE(Logged(demo, {"unicode: 69, state: pressed, modifiers: 0x1"})) // shift+E
      << demo.output();
  EXPECT_THROW(support::Key(display, "NoSuchKey"), std::invalid_argument);
}

// The demo's words for a motion to a point of its window (surface coordinates, in the layout).
std::string MotionTo(int x, int y) {
  return "x: " + std::to_string(x) + ".000000, y: " + std::to_string(y) + ".000000";
}

// The output sway lists under the name, from get_outputs.
Json Output(VirtualDisplay &display, const std::string &name) {
  Json outputs = Json::parse(display.swaymsg({"-t", "get_outputs"}));
  for (const Json &output : outputs)
    if (output.value("name", "") == name)
      return output;
  return Json::object();
}

// How many pixels of the image are not this colour.
int PixelsOtherThan(const Image &image, std::uint32_t colour) {
  return static_cast<int>(image.pixels.size()) - support::CountPixels(image, colour);
}

// The box around the pixels of the image that are not this colour, in its own pixels.
Rect ExtentOtherThan(const Image &image, std::uint32_t colour) {
  int left = image.width, top = image.height, right = -1, bottom = -1;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.at(x, y) != colour) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  return right < 0 ? Rect{0, 0, 0, 0} : Rect{left, top, right - left + 1, bottom - top + 1};
}

// The processes still running with this runtime folder in their environment.
std::vector<support::ProcessEntry> RunningIn(const std::string &runtime) {
  std::vector<support::ProcessEntry> found;
  for (const support::ProcessEntry &process : support::Processes()) {
    std::vector<std::string> settings = support::EnvironmentOf(process.pid);
    if (process.running() &&
        std::find(settings.begin(), settings.end(), "XDG_RUNTIME_DIR=" + runtime) != settings.end())
      found.push_back(process);
  }
  return found;
}

} // namespace

namespace support {

// How Google Test names a renderer in a test's description.
void PrintTo(VirtualDisplay::Renderer renderer, std::ostream *out) {
  *out << (renderer == VirtualDisplay::Renderer::gl ? "gl" : "pixman");
}

} // namespace support

TEST(WaylandDesktop, NativeSwayHasNoXAndItsClientIsFoundPicturedPointedAtAndTypedTo) {
  auto display = Started(NativeSway(1), "native sway");
  EXPECT_THROW(display->connection(), std::logic_error);
  EXPECT_THROW(display->name(), std::logic_error);
  EXPECT_THROW(display->setCurrent(), std::logic_error);
  EXPECT_THROW(display->startWindowManager(), std::logic_error);
  std::map<std::string, std::string> environment = display->clientEnvironment();
  EXPECT_EQ(environment["WAYLAND_DISPLAY"], display->waylandDisplay());
  EXPECT_EQ(environment["DISPLAY"], support::kUnset);
  EXPECT_EQ(environment["WAYLAND_SOCKET"], support::kUnset);
  std::string runtime = environment["XDG_RUNTIME_DIR"];
  EXPECT_TRUE(std::filesystem::is_socket(runtime + "/" + display->waylandDisplay()));
  Json output = Output(*display, "HEADLESS-1");
  EXPECT_EQ(output["scale"], 1.0);
  EXPECT_EQ(output["rect"]["width"], 1280);
  EXPECT_EQ(output["rect"]["height"], 1024);

  auto demo = EventDemo(*display);
  std::optional<View> view = support::WaitForView(*display, kEventDemo);
  ASSERT_TRUE(view) << demo->errors();
  EXPECT_EQ(view->title, "EventDemo");
  EXPECT_EQ(view->shell, "xdg_shell");
  EXPECT_EQ(view->pid, demo->pid());
  EXPECT_TRUE(view->visible);
  EXPECT_FALSE(view->floating);
  // Tiled alone, with no title bar or border, it fills the output.
  EXPECT_EQ(view->rect.x, 0);
  EXPECT_EQ(view->rect.y, 0);
  EXPECT_EQ(view->rect.width, 1280);
  EXPECT_EQ(view->rect.height, 1024);

  // There is no X server to fall back to: the tree has no X view, an X program finds no
  // display, and no Xwayland runs for this desktop.
  for (const View &each : support::Views(*display))
    EXPECT_EQ(each.shell, "xdg_shell") << each.appId;
  Process xdpyinfo(display->clientCommand({"xdpyinfo"}), environment);
  EXPECT_NE(xdpyinfo.wait(10000ms), 0);
  EXPECT_NE(xdpyinfo.errors().find("unable to open display"), std::string::npos)
      << xdpyinfo.errors();
  for (const support::ProcessEntry &process : RunningIn(runtime))
    EXPECT_NE(process.command, "Xwayland");

  // The demo's red box, once it has drawn at the size sway gave it, with the pointer away
  // from it at the far corner.
  support::MovePointer(*display, 1270, 1014);
  Image shown;
  EXPECT_TRUE(support::WaitUntil([&] {
    shown = display->capture(view->rect);
    return support::CountPixels(shown, kRed) > 10000 &&
           PixelsOtherThan(shown, 0x000000) > 1280 * 1024 / 2;
  })) << support::CountPixels(shown, kRed)
      << " red pixels";
  support::SavePng(shown, support::ArtifactDir() + "/eventdemo.png");
  ASSERT_EQ(shown.width, 1280);
  ASSERT_EQ(shown.height, 1024);
  // The box is a fixed 250 by 200, solid.
  auto [redWidth, redHeight] = support::ColourExtent(shown, kRed);
  EXPECT_EQ(redWidth, 250);
  EXPECT_EQ(redHeight, 200);
  EXPECT_EQ(support::CountPixels(shown, kRed), redWidth * redHeight);

  // The pointer at a point of the layout is there in the window, which takes its clicks.
  support::MovePointer(*display, 300, 200);
  EXPECT_TRUE(Logged(*demo, {"motion", MotionTo(300, 200)})) << demo->output();
  support::Click(*display, 310, 220);
  EXPECT_TRUE(Logged(*demo, {"motion", MotionTo(310, 220)})) << demo->output();
  EXPECT_TRUE(Logged(*demo, {"button: 272, state: pressed, x: 310, y: 220"})) << demo->output();
  EXPECT_TRUE(Logged(*demo, {"button: 272, state: released, x: 310, y: 220"})) << demo->output();

  // Keys arrive as their keysyms (the demo writes them as "unicode").
  ExpectTheKeysArrive(*display, *demo);
  support::Key(*display, "Down");
  EXPECT_TRUE(Logged(*demo, {"unicode: 65364, state: pressed"})) << demo->output(); // Down

  // Alt+F4 closes the demo's window, as its toolkit does, and the view leaves the tree.
  support::Key(*display, "alt+F4");
  EXPECT_EQ(demo->wait(5000ms), 0) << demo->output();
  EXPECT_TRUE(support::WaitUntil([&] { return support::Views(*display).empty(); }));
}

TEST(WaylandDesktop, NativeSwayAtScaleTwoHasLayoutCoordinatesAndPicturesOfTwiceThePixels) {
  auto display = Started(NativeSway(2), "native sway at scale 2");
  Json output = Output(*display, "HEADLESS-1");
  EXPECT_EQ(output["scale"], 2.0);
  EXPECT_EQ(output["rect"]["width"], 640);
  EXPECT_EQ(output["rect"]["height"], 512);
  EXPECT_EQ(output["current_mode"]["width"], 1280);
  EXPECT_EQ(output["current_mode"]["height"], 1024);

  auto demo = EventDemo(*display);
  std::optional<View> view = support::WaitForView(*display, kEventDemo, "EventDemo");
  ASSERT_TRUE(view) << demo->errors();
  EXPECT_EQ(view->rect.x, 0);
  EXPECT_EQ(view->rect.y, 0);
  EXPECT_EQ(view->rect.width, 640);
  EXPECT_EQ(view->rect.height, 512);

  // The whole layout is a picture of the output's pixels; the demo's red box is the size it is
  // at scale 1, twice over in each direction.
  support::MovePointer(*display, 635, 507);
  Image shown;
  EXPECT_TRUE(support::WaitUntil([&] {
    shown = display->capture(view->rect);
    return support::CountPixels(shown, kRed) > 40000 &&
           PixelsOtherThan(shown, 0x000000) > 1280 * 1024 / 2;
  })) << support::CountPixels(shown, kRed)
      << " red pixels";
  support::SavePng(shown, support::ArtifactDir() + "/eventdemo.png");
  ASSERT_EQ(shown.width, 1280);
  ASSERT_EQ(shown.height, 1024);
  auto [redWidth, redHeight] = support::ColourExtent(shown, kRed);
  EXPECT_EQ(redWidth, 2 * 250);
  EXPECT_EQ(redHeight, 2 * 200);
  EXPECT_EQ(support::CountPixels(shown, kRed), redWidth * redHeight);
  Image corner = display->capture({10, 20, 30, 40});
  EXPECT_EQ(corner.width, 60);
  EXPECT_EQ(corner.height, 80);
  EXPECT_EQ(display->capture({600, 500, 100, 100}).width, 80); // cut at the layout's edge

  // The pointer goes where the layout says, and the window has it at the same point: its
  // surface coordinates are layout units too.
  support::Click(*display, 320, 256);
  EXPECT_TRUE(Logged(*demo, {"motion", MotionTo(320, 256)})) << demo->output();
  EXPECT_TRUE(Logged(*demo, {"button: 272, state: pressed, x: 320, y: 256"})) << demo->output();
  support::Click(*display, 100, 150, 3); // the right button
  EXPECT_TRUE(Logged(*demo, {"button: 273, state: released, x: 100, y: 150"})) << demo->output();
  support::Key(*display, "Escape");
  EXPECT_TRUE(Logged(*demo, {"unicode: 65307, state: pressed"})) << demo->output();
}

TEST(WaylandDesktop, WestonHeadlessShowsASharedMemoryClientAndStops) {
  auto display = Started(Weston(VirtualDisplay::Renderer::pixman), "weston");
  EXPECT_THROW(display->connection(), std::logic_error);
  EXPECT_THROW(display->swaymsg({"-t", "get_tree"}), std::logic_error);
  EXPECT_THROW(support::Key(*display, "Return"), std::logic_error);
  std::map<std::string, std::string> environment = display->clientEnvironment();
  EXPECT_EQ(environment["DISPLAY"], support::kUnset);
  std::string socket = environment["XDG_RUNTIME_DIR"] + "/" + environment["WAYLAND_DISPLAY"];
  EXPECT_TRUE(std::filesystem::is_socket(socket));
  EXPECT_EQ(std::filesystem::status(environment["XDG_RUNTIME_DIR"]).permissions(),
            std::filesystem::perms::owner_all);

  // Before any window: the background all over, and no panel.
  Image empty = display->capture({0, 0, 800, 600});
  ASSERT_EQ(empty.width, 800);
  EXPECT_EQ(support::CountPixels(empty, support::kWestonBackground), 800 * 600);

  // weston-simple-shm is a window of 250 by 250 pixels, where weston's shell puts it.
  Process client(display->clientCommand({"weston-simple-shm"}), environment);
  Image shown;
  Rect extent{};
  EXPECT_TRUE(support::WaitUntil([&] {
    shown = display->capture({0, 0, 800, 600});
    extent = ExtentOtherThan(shown, support::kWestonBackground);
    return extent.width == 250 && extent.height == 250;
  })) << extent.width
      << "x" << extent.height << "; " << client.errors();
  support::SavePng(shown, support::ArtifactDir() + "/simple-shm.png");
  EXPECT_GT(PixelsOtherThan(display->capture(extent), 0xFFFFFF), 250 * 250 / 2);
  EXPECT_TRUE(client.running()) << client.errors();

  // Once stopped, the desktop and its folder are gone.
  display->stopServer();
  EXPECT_FALSE(std::filesystem::exists(environment["XDG_RUNTIME_DIR"]));
  EXPECT_TRUE(RunningIn(environment["XDG_RUNTIME_DIR"]).empty());
  EXPECT_THROW(display->capture({0, 0, 10, 10}), std::runtime_error);
}

// An EGL client draws through Mesa's software rasteriser into shared memory, with either of
// weston's renderers.
class WestonRenderer : public ::testing::TestWithParam<VirtualDisplay::Renderer> {};

TEST_P(WestonRenderer, ShowsAnEglClient) {
  auto display =
      Started(Weston(GetParam()),
              GetParam() == VirtualDisplay::Renderer::gl ? "weston with GL" : "weston with pixman");
  Process client(display->clientCommand({"weston-simple-egl"}), display->clientEnvironment());
  // Its triangle turns: some pixels are mostly red, some mostly green, some mostly blue.
  auto mostly = [](const Image &image, int channel) {
    return std::count_if(image.pixels.begin(), image.pixels.end(), [&](std::uint32_t pixel) {
      int value = pixel >> (16 - 8 * channel) & 0xFF;
      int others = (pixel >> 16 & 0xFF) + (pixel >> 8 & 0xFF) + (pixel & 0xFF) - value;
      return value > 160 && others < 160;
    });
  };
  Image shown;
  EXPECT_TRUE(support::WaitUntil(
      [&] {
        shown = display->capture({0, 0, 800, 600});
        return mostly(shown, 0) > 50 && mostly(shown, 1) > 50 && mostly(shown, 2) > 50;
      },
      10000ms))
      << client.errors();
  support::SavePng(shown, support::ArtifactDir() + "/simple-egl.png");
  Rect extent = ExtentOtherThan(shown, support::kWestonBackground);
  EXPECT_EQ(extent.width, 250);
  EXPECT_EQ(extent.height, 250);
  EXPECT_TRUE(client.running()) << client.errors();
}

INSTANTIATE_TEST_SUITE_P(WaylandDesktop, WestonRenderer,
                         ::testing::Values(VirtualDisplay::Renderer::pixman,
                                           VirtualDisplay::Renderer::gl),
                         [](const auto &info) {
                           return info.param == VirtualDisplay::Renderer::gl ? "gl" : "pixman";
                         });

// GNOME's mutter, headless, with the event demo on it: found by its red box in a picture,
// pointed at, clicked and typed to through mutter's remote desktop, pictured with and without
// the pointer, and stopped with all of its session.
TEST(WaylandDesktop, GnomeShowsItsClientTakesItsInputAndStopsWithItsWholeSession) {
  VirtualDisplay::Options options;
  options.wayland = VirtualDisplay::Wayland::gnome;
  auto display = Started(options, "mutter");
  EXPECT_THROW(display->connection(), std::logic_error);
  EXPECT_THROW(display->swaymsg({"-t", "get_tree"}), std::logic_error);
  std::map<std::string, std::string> environment = display->clientEnvironment();
  EXPECT_EQ(environment["WAYLAND_DISPLAY"], display->waylandDisplay());
  EXPECT_EQ(environment["DISPLAY"], support::kUnset);
  EXPECT_EQ(environment["DBUS_SESSION_BUS_ADDRESS"].rfind("unix:", 0), 0u);
  std::string runtime = environment["XDG_RUNTIME_DIR"];
  EXPECT_TRUE(std::filesystem::is_socket(runtime + "/" + display->waylandDisplay()));
  EXPECT_EQ(std::filesystem::status(runtime).permissions(), std::filesystem::perms::owner_all);
  std::vector<std::string> commands;
  for (const support::ProcessEntry &process : RunningIn(runtime))
    commands.push_back(process.command);
  for (const char *service : {"mutter", "pipewire", "wireplumber", "dbus-daemon"})
    EXPECT_NE(std::find(commands.begin(), commands.end(), service), commands.end()) << service;

  auto demo = EventDemo(*display);
  std::optional<Rect> box = support::WaitForColourBox(*display, kRed, 250, 200);
  ASSERT_TRUE(box) << demo->errors();
  support::SavePng(display->capture({0, 0, 1280, 1024}), support::ArtifactDir() + "/mutter.png");
  EXPECT_EQ(box->width, 250);
  EXPECT_EQ(box->height, 200);
  Image corner = display->capture({box->x - 5, box->y - 5, 10, 10});
  ASSERT_EQ(corner.width, 10);
  EXPECT_EQ(support::CountPixels(corner, kRed), 25) << "the box's corner is not where it was";
  EXPECT_EQ(display->capture({1270, 1014, 100, 100}).width, 10); // cut at the monitor's edge

  // The demo has the pointer in its surface's coordinates: two points as far apart as on the
  // screen, and the button pressed and released at the second.
  support::MovePointer(*display, box->x + 10, box->y + 10);
  std::string first;
  ASSERT_TRUE(support::WaitUntil([&] {
    std::istringstream lines(demo->output());
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("motion", 0) == 0)
        first = line;
    return !first.empty();
  })) << demo->output();
  double x = 0, y = 0;
  ASSERT_EQ(std::sscanf(first.c_str() + first.find("x: "), "x: %lf, y: %lf", &x, &y), 2) << first;
  int surfaceX = static_cast<int>(x) + 20, surfaceY = static_cast<int>(y) + 40;
  support::Click(*display, box->x + 30, box->y + 50);
  EXPECT_TRUE(Logged(*demo, {"motion", MotionTo(surfaceX, surfaceY)})) << demo->output();
  std::string at = ", x: " + std::to_string(surfaceX) + ", y: " + std::to_string(surfaceY);
  EXPECT_TRUE(Logged(*demo, {"button: 272, state: pressed" + at})) << demo->output();
  EXPECT_TRUE(Logged(*demo, {"button: 272, state: released" + at})) << demo->output();
  support::Click(*display, box->x + 30, box->y + 50, 3);
  EXPECT_TRUE(Logged(*demo, {"button: 273, state: released" + at})) << demo->output();
  EXPECT_THROW(support::PressButton(*display, 4), std::invalid_argument);

  // Keys arrive as their keysyms, the first one too.
  ExpectTheKeysArrive(*display, *demo);
  support::Key(*display, "Down");
  EXPECT_TRUE(Logged(*demo, {"unicode: 65364, state: pressed"})) << demo->output(); // Down

  // The pointer over the red box (the demo's hand): drawn into the picture that has it, with
  // dark and light pixels around its point, and not into the other.
  support::MovePointer(*display, box->x + 100, box->y + 100);
  Rect around{box->x + 100 - 24, box->y + 100 - 24, 48, 48};
  Image pointed;
  EXPECT_TRUE(support::WaitUntil([&] {
    pointed = display->captureWithPointer(around);
    return support::CountPixels(pointed, 0x000000) > 20 &&
           support::CountPixels(pointed, 0xFFFFFF) > 5;
  })) << support::CountPixels(pointed, kRed)
      << " red of " << pointed.pixels.size();
  support::SavePng(pointed, support::ArtifactDir() + "/pointer.png");
  EXPECT_EQ(support::CountPixels(display->capture(around), kRed), 48 * 48);

  // mutter's Alt+F4 asks the demo to close, and it does.
  support::Key(*display, "alt+F4");
  EXPECT_EQ(demo->wait(5000ms), 0) << demo->output();

  // Once stopped, mutter, its services, its bus and its folder are gone.
  auto start = std::chrono::steady_clock::now();
  display->stopServer();
  std::cout << "mutter stopped in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count()
            << " ms\n";
  EXPECT_FALSE(std::filesystem::exists(runtime));
  EXPECT_TRUE(RunningIn(runtime).empty());
  EXPECT_THROW(display->capture({0, 0, 10, 10}), std::runtime_error);
  EXPECT_THROW(support::Key(*display, "Return"), std::runtime_error);
}

// KWin's virtual desktop: weston's plain shm client found by its scripting, pictured, maximised,
// restored and closed there; weston's event demo pointed at, clicked and typed to through its
// fake input, and pictured with the pointer; then KWin stopped with all it started.
TEST(WaylandDesktop, KwinListsPicturesMaximisesRestoresClosesAndTakesInput) {
  VirtualDisplay::Options options;
  options.wayland = VirtualDisplay::Wayland::kde;
  auto display = Started(options, "KWin");
  EXPECT_THROW(display->connection(), std::logic_error);
  EXPECT_THROW(display->swaymsg({"-t", "get_tree"}), std::logic_error);
  std::map<std::string, std::string> environment = display->clientEnvironment();
  EXPECT_EQ(environment["DISPLAY"], support::kUnset);
  EXPECT_EQ(environment["WAYLAND_DISPLAY"], display->waylandDisplay());
  std::string runtime = environment["XDG_RUNTIME_DIR"];
  EXPECT_TRUE(std::filesystem::is_socket(runtime + "/" + display->waylandDisplay()));
  EXPECT_EQ(std::filesystem::status(runtime).permissions(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(support::KdeWindows(*display).empty());
  // Before any window, KWin's empty desktop is black.
  Image empty = display->capture({0, 0, 1280, 1024});
  ASSERT_EQ(empty.width, 1280);
  ASSERT_EQ(empty.height, 1024);
  EXPECT_EQ(support::CountPixels(empty, 0x000000), 1280 * 1024);
  // Pictured with the pointer, KWin's own arrow is there, its tip at the pointer's place: light
  // pixels (its fill and outline) from that point down and to the right, none above or left.
  support::MovePointer(*display, 100, 100);
  Image arrow = display->captureWithPointer({90, 90, 40, 40});
  support::SavePng(arrow, support::ArtifactDir() + "/kwin-arrow.png");
  Rect drawn = ExtentOtherThan(arrow, 0x000000);
  EXPECT_GE(drawn.x, 8);
  EXPECT_GE(drawn.y, 8);
  EXPECT_LE(drawn.x, 10);
  EXPECT_LE(drawn.y, 10);
  EXPECT_GT(drawn.height, 10);
  EXPECT_GT(PixelsOtherThan(arrow, 0x000000), 40);
  EXPECT_EQ(support::CountPixels(display->capture({90, 90, 40, 40}), 0x000000), 40 * 40);

  // weston-simple-shm: 250 by 250, undecorated, placed in the middle, and drawn there.
  auto shm = std::make_unique<Process>(display->clientCommand({"weston-simple-shm"}), environment);
  auto window = support::WaitForKdeWindow(*display, "org.freedesktop.weston.simple-shm");
  ASSERT_TRUE(window) << shm->errors();
  EXPECT_EQ(window->caption, "simple-shm");
  EXPECT_EQ(window->pid, shm->pid());
  EXPECT_EQ(window->frame.width, 250);
  EXPECT_EQ(window->frame.height, 250);
  EXPECT_EQ(window->surface.width, 250);
  EXPECT_FALSE(window->maximized);
  EXPECT_TRUE(window->active);
  Rect placed = window->frame;
  EXPECT_EQ(placed.x, (1280 - 250) / 2);
  EXPECT_EQ(placed.y, (1024 - 250) / 2);
  Image shown;
  Rect extent{};
  EXPECT_TRUE(support::WaitUntil([&] {
    shown = display->capture({0, 0, 1280, 1024});
    extent = ExtentOtherThan(shown, 0x000000);
    return extent.x == placed.x && extent.y == placed.y && extent.width == 250 &&
           extent.height == 250;
  })) << extent.x
      << "," << extent.y << " " << extent.width << "x" << extent.height;
  support::SavePng(shown, support::ArtifactDir() + "/kwin-simple-shm.png");
  Image inside = display->capture(placed);
  EXPECT_EQ(inside.width, 250);
  EXPECT_GT(PixelsOtherThan(inside, 0x000000), 250 * 250 * 3 / 4);
  EXPECT_EQ(display->capture({1200, 1000, 200, 200}).width, 80); // cut at the output's edge

  // Maximised it goes to the corner (it keeps its fixed size); restored, back where it was.
  support::MaximizeKdeWindow(*display, *window, true);
  EXPECT_TRUE(support::WaitUntil([&] {
    window = support::WaitForKdeWindow(*display, "org.freedesktop.weston.simple-shm");
    return window && window->maximized && window->frame.x == 0 && window->frame.y == 0;
  }));
  support::MaximizeKdeWindow(*display, *window, false);
  EXPECT_TRUE(support::WaitUntil([&] {
    window = support::WaitForKdeWindow(*display, "org.freedesktop.weston.simple-shm");
    return window && !window->maximized && window->frame.x == placed.x &&
           window->frame.y == placed.y;
  }));
  // Closed by KWin, the client ends, and its window leaves the list.
  support::CloseKdeWindow(*display, *window);
  EXPECT_TRUE(shm->wait(5000ms)) << shm->errors();
  EXPECT_TRUE(support::WaitUntil([&] { return support::KdeWindows(*display).empty(); }));
  EXPECT_THROW(support::CloseKdeWindow(*display, *window), std::runtime_error);

  // The event demo draws its own frame and resizes: maximised it fills the output.
  auto demo = EventDemo(*display);
  window = support::WaitForKdeWindow(*display, kEventDemo, "EventDemo");
  ASSERT_TRUE(window) << demo->errors();
  // Its frame and shadow are its own, in its surface: KWin's frame (the window's geometry) is
  // inside it.
  EXPECT_LT(window->surface.x, window->frame.x);
  EXPECT_LT(window->surface.y, window->frame.y);
  EXPECT_GT(window->surface.x + window->surface.width, window->frame.x + window->frame.width);
  EXPECT_GT(window->surface.y + window->surface.height, window->frame.y + window->frame.height);
  Rect before = window->frame;
  support::MaximizeKdeWindow(*display, *window, true);
  EXPECT_TRUE(support::WaitUntil([&] {
    window = support::WaitForKdeWindow(*display, kEventDemo);
    return window && window->maximized && window->frame.width == 1280 &&
           window->frame.height == 1024;
  })) << window->frame.width
      << "x" << window->frame.height;
  support::SavePng(display->capture({0, 0, 1280, 1024}),
                   support::ArtifactDir() + "/kwin-eventdemo.png");

  // The pointer at a point of the output is there in the window, at that point of its surface,
  // and the window takes its clicks.
  Rect surface = window->surface;
  // The window came under a pointer that rested: the first motion is its entering.
  int x = 300, y = 200;
  support::MovePointer(*display, x - 50, y - 50);
  support::MovePointer(*display, x, y);
  EXPECT_TRUE(Logged(*demo, {"motion", MotionTo(x - surface.x, y - surface.y)})) << demo->output();
  support::Click(*display, x + 10, y + 20);
  EXPECT_TRUE(Logged(*demo, {"button: 272, state: pressed"})) << demo->output();
  EXPECT_TRUE(Logged(*demo, {"button: 272, state: released"})) << demo->output();
  ExpectTheKeysArrive(*display, *demo);
  support::Key(*display, "exclam");
  EXPECT_TRUE(Logged(*demo, {"unicode: 33, state: pressed, modifiers: 0x1"})) // shift+1
      << demo->output();

  // With the pointer drawn, the picture around it has the pointer's pixels, which the plain
  // one lacks.
  Rect around{x - 8, y - 8, 48, 48};
  Image plain = display->capture(around), pointed;
  EXPECT_TRUE(support::WaitUntil([&] {
    pointed = display->captureWithPointer(around);
    return plain.pixels != pointed.pixels;
  }));
  support::SavePng(pointed, support::ArtifactDir() + "/kwin-pointer.png");
  int changed = 0;
  for (size_t i = 0; i < plain.pixels.size(); ++i)
    changed += plain.pixels[i] != pointed.pixels[i];
  EXPECT_GT(changed, 40) << "no pointer in the picture";

  // Restored, at its old size; Alt+F4 is KWin's own shortcut for closing it.
  support::MaximizeKdeWindow(*display, *window, false);
  EXPECT_TRUE(support::WaitUntil([&] {
    window = support::WaitForKdeWindow(*display, kEventDemo);
    return window && !window->maximized && window->frame.width == before.width &&
           window->frame.height == before.height;
  }));
  support::Key(*display, "alt+F4");
  EXPECT_EQ(demo->wait(5000ms), 0) << demo->output();

  // Once stopped, KWin, its bus and its folder are gone.
  std::string folder = std::filesystem::path(runtime).parent_path();
  display->stopServer();
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(RunningIn(runtime).empty());
  EXPECT_THROW(display->capture({0, 0, 10, 10}), std::runtime_error);
  EXPECT_THROW(support::KdeWindows(*display), std::runtime_error);
}

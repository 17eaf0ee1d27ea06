// The virtual display of the Wayland kind: a headless sway with its Xwayland, two monitors side
// by side, and the real program on it run as the desktop's user, pictured through sway and
// closed the way a sway user closes a window.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "artifacts.h"
#include "projection.h"
#include "support.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace std::chrono_literals;
using support::Image;
using support::Process;
using support::Rect;
using support::VirtualDisplay;

namespace {

// Two outputs of 1920 by 1080 under sway.
VirtualDisplay::Options TwoMonitors() {
  VirtualDisplay::Options options;
  options.xwayland = true;
  options.outputs = 2;
  options.width = 1920;
  options.height = 1080;
  return options;
}

// The text without its white space, so JSON can be matched whatever its layout.
std::string Squeezed(const std::string &text) {
  std::string result;
  std::copy_if(text.begin(), text.end(), std::back_inserter(result),
               [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
  return result;
}

// The value of a field of /proc/<pid>/status ("Uid" gives the real one first).
std::string StatusField(int pid, const std::string &field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) {
      std::istringstream values(line.substr(field.size() + 1));
      std::string first;
      values >> first;
      return first;
    }
  return "";
}

// Whether the process's environment has the variable.
bool HasVariable(int pid, const std::string &name) {
  std::ifstream environ("/proc/" + std::to_string(pid) + "/environ");
  for (std::string entry; std::getline(environ, entry, '\0');)
    if (entry.rfind(name + "=", 0) == 0)
      return true;
  return false;
}

// What the window itself holds (not the screen), read from Xwayland.
Image WindowContents(Display *display, Window window, int width, int height) {
  Image image;
  XImage *shot = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!shot)
    return image;
  image.width = width;
  image.height = height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(shot, x, y) & 0xffffff));
  XDestroyImage(shot);
  return image;
}

// The processes still running (not ended and waiting to be collected) that have this in their
// environment: sway, Xwayland and the programs on them all have the desktop's runtime folder.
std::vector<int> RunningWith(const std::string &variable) {
  std::vector<int> found;
  for (const support::ProcessEntry &process : support::Processes()) {
    std::vector<std::string> settings = support::EnvironmentOf(process.pid);
    if (process.running() &&
        std::find(settings.begin(), settings.end(), variable) != settings.end())
      found.push_back(process.pid);
  }
  return found;
}

TEST(XwaylandDisplay, TwoOutputsAreTwoMonitorsSideBySideWithTheResourcesOnTheRoot) {
  VirtualDisplay::Options options = TwoMonitors();
  options.resources = "Xft.dpi: 144\n";
  VirtualDisplay display(options);
  Display *x = display.connection();
  EXPECT_EQ(support::PropertyText(x, DefaultRootWindow(x), "RESOURCE_MANAGER"), "Xft.dpi: 144\n");
  EXPECT_EQ(DisplayWidth(x, DefaultScreen(x)), 3840);
  EXPECT_EQ(DisplayHeight(x, DefaultScreen(x)), 1080);

  int count = 0;
  XRRMonitorInfo *monitors = XRRGetMonitors(x, DefaultRootWindow(x), True, &count);
  ASSERT_EQ(count, 2);
  std::vector<Rect> seen;
  for (int i = 0; i < count; ++i)
    seen.push_back({monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height});
  XRRFreeMonitors(monitors);
  std::sort(seen.begin(), seen.end(), [](const Rect &a, const Rect &b) { return a.x < b.x; });
  EXPECT_EQ(seen[0].x, 0);
  EXPECT_EQ(seen[0].y, 0);
  EXPECT_EQ(seen[0].width, 1920);
  EXPECT_EQ(seen[0].height, 1080);
  EXPECT_EQ(seen[1].x, 1920);
  EXPECT_EQ(seen[1].y, 0);
  EXPECT_EQ(seen[1].width, 1920);
  EXPECT_EQ(seen[1].height, 1080);

  std::string outputs = Squeezed(display.swaymsg({"-t", "get_outputs"}));
  EXPECT_NE(outputs.find("\"name\":\"HEADLESS-1\""), std::string::npos) << outputs;
  EXPECT_NE(outputs.find("\"rect\":{\"x\":0,\"y\":0,\"width\":1920,\"height\":1080}"),
            std::string::npos)
      << outputs;
  EXPECT_NE(outputs.find("\"rect\":{\"x\":1920,\"y\":0,\"width\":1920,\"height\":1080}"),
            std::string::npos)
      << outputs;
  EXPECT_EQ(outputs.find("HEADLESS-3"), std::string::npos) << outputs;
}

TEST(XwaylandDisplay, TheProgramRunsAsTheDesktopsUserIsPicturedAndClosesWhenSwayKillsIt) {
  VirtualDisplay display(TwoMonitors());
  Display *x = display.connection();
  std::string path = support::BuiltProgram("tamsivora");
  Process program(display.clientCommand({path}), display.clientEnvironment());

  Window window = support::WaitForWindow(x, "Kelvoran", "Tamsivora");
  ASSERT_NE(window, 0u) << program.errors();
  ASSERT_TRUE(support::WaitUntil([&] { return support::IsWindowViewable(x, window); }));

  // The pid is the program's own, running as the desktop's user when the test is root, with
  // no Wayland display to be drawn to.
  EXPECT_EQ(std::filesystem::canonical("/proc/" + std::to_string(program.pid()) + "/exe"),
            std::filesystem::canonical(path));
  if (geteuid() == 0) {
    EXPECT_NE(StatusField(program.pid(), "Uid"), "0");
  }
  EXPECT_FALSE(HasVariable(program.pid(), "WAYLAND_DISPLAY"));

  // The window is mapped at the size the program made it; sway then takes it in and tiles it
  // over the first output, the focused one.
  std::string tree;
  EXPECT_TRUE(support::WaitUntil([&] {
    tree = Squeezed(display.swaymsg({"-t", "get_tree"}));
    return tree.find("\"class\":\"Kelvoran\"") != std::string::npos;
  })) << tree;
  EXPECT_NE(tree.find("\"shell\":\"xwayland\""), std::string::npos) << tree;
  Rect frame{};
  EXPECT_TRUE(support::WaitUntil([&] {
    frame = support::RootGeometry(x, window);
    return frame.x >= 0 && frame.x + frame.width <= 1920 && frame.width > 1800 &&
           frame.height > 1000;
  })) << frame.width
      << "x" << frame.height << "+" << frame.x << "+" << frame.y;

  // The lower half of the window is the client area's grey once it is drawn; what the screen
  // shows of the whole window is, pixel for pixel, what the window holds: root coordinates are
  // sway's layout coordinates.
  Rect lower{frame.x, frame.y + frame.height / 2, frame.width, frame.height / 2};
  Image grey;
  EXPECT_TRUE(support::WaitUntil(
      [&] {
        grey = display.capture(lower);
        return support::CountPixels(grey, projection::kBackground) == lower.width * lower.height;
      },
      10000ms))
      << support::CountPixels(grey, projection::kBackground) << " of " << lower.width * lower.height
      << " pixels are the background";
  Image shown = display.capture(frame);
  support::SavePng(shown, support::ArtifactDir() + "/window.png");
  ASSERT_EQ(shown.width, frame.width);
  ASSERT_EQ(shown.height, frame.height);
  Image held = WindowContents(x, window, frame.width, frame.height);
  ASSERT_EQ(held.pixels.size(), shown.pixels.size());
  int differing = 0;
  for (size_t i = 0; i < held.pixels.size(); ++i)
    differing += held.pixels[i] != shown.pixels[i];
  EXPECT_EQ(differing, 0) << "of " << held.pixels.size() << " pixels";
  // Beside it, and all over the second output, is sway's own background.
  Image second = display.capture({1920, 0, 1920, 1080});
  support::SavePng(second, support::ArtifactDir() + "/second-output.png");
  ASSERT_EQ(second.width, 1920);
  EXPECT_EQ(support::CountPixels(second, second.at(0, 0)), 1920 * 1080);
  EXPECT_EQ(support::CountPixels(second, projection::kBackground), 0);

  display.swaymsg({"[class=\"Kelvoran\"]", "kill"});
  auto code = program.wait(20000ms);
  ASSERT_TRUE(code.has_value()) << "the program did not end";
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(program.errors(), "");
}

// Stopping the server, or the display going with the program still on it, leaves nothing of
// the desktop running and removes its folders.
TEST(XwaylandDisplay, StoppedOrGoneItLeavesNothingRunning) {
  for (bool stopServer : {true, false}) {
    auto display = std::make_unique<VirtualDisplay>(TwoMonitors());
    std::string runtime = display->clientEnvironment()["XDG_RUNTIME_DIR"];
    std::string variable = "XDG_RUNTIME_DIR=" + runtime;
    Process program(display->clientCommand({support::BuiltProgram("tamsivora")}),
                    display->clientEnvironment());
    ASSERT_NE(support::WaitForWindow(display->connection(), "Kelvoran", "Tamsivora"), 0u)
        << program.errors();
    // sway, its Xwayland and the program at least.
    EXPECT_GE(RunningWith(variable).size(), 3u);
    if (stopServer) {
      display->stopServer();
      EXPECT_THROW(display->connection(), std::runtime_error);
    } else {
      display.reset();
    }
    EXPECT_FALSE(std::filesystem::exists(runtime));
    // The program loses its display and ends by itself.
    EXPECT_TRUE(program.wait(10000ms).has_value());
    EXPECT_EQ(RunningWith(variable), std::vector<int>{});
  }
}

// On weston's own Xwayland, weston ending takes its frames, and the windows in them, away just
// before the X server goes: the program then ends as on a lost display, with one line. Another
// client destroying its window while the server stays ends it as a close, quietly.
struct WestonEnding {
  const char *name;
  bool westonEnds;
};
void PrintTo(const WestonEnding &ending, std::ostream *out) {
  *out << ending.name;
}

class OnWestonsXwayland : public ::testing::TestWithParam<WestonEnding> {};

INSTANTIATE_TEST_SUITE_P(Endings, OnWestonsXwayland,
                         ::testing::Values(WestonEnding{"weston_ends", true},
                                           WestonEnding{"window_destroyed", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(OnWestonsXwayland, TheProgramShownInWestonsFrameEndsAsTheDisplayOrTheWindowWent) {
  VirtualDisplay::Options options;
  options.wayland = VirtualDisplay::Wayland::weston;
  options.xwayland = true;
  VirtualDisplay display(options);
  Display *x = display.connection();
  Process program(display.clientCommand({support::BuiltProgram("tamsivora")}),
                  display.clientEnvironment());
  Window window = support::WaitForWindow(x, "Kelvoran", "Tamsivora");
  ASSERT_NE(window, 0u) << program.errors();
  ASSERT_TRUE(support::WaitUntil([&] { return support::IsWindowViewable(x, window); }));
  EXPECT_FALSE(HasVariable(program.pid(), "WAYLAND_DISPLAY"));
  // weston's window manager has put it in a frame of its own, and weston shows its grey.
  ASSERT_TRUE(support::WaitUntil([&] {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, window, &root, &parent, &children, &count))
      return false;
    if (children)
      XFree(children);
    return parent != root;
  }));
  Image screen;
  EXPECT_TRUE(support::WaitUntil(
      [&] {
        screen = display.capture({0, 0, 1280, 1024});
        return support::CountPixels(screen, projection::kBackground) > 952 * 300;
      },
      10000ms))
      << support::CountPixels(screen, projection::kBackground) << " grey pixels";
  support::SavePng(screen, support::ArtifactDir() + "/weston-xwayland.png");

  if (GetParam().westonEnds) {
    display.stopServer();
  } else {
    XDestroyWindow(x, window);
    XSync(x, False);
  }
  auto code = program.wait(20000ms);
  ASSERT_TRUE(code.has_value()) << "the program did not end";
  EXPECT_FALSE(program.signaled());
  EXPECT_EQ(*code, GetParam().westonEnds ? 3 : 1);
  EXPECT_EQ(program.errors(), GetParam().westonEnds ? "tamsivora: the X display was lost\n" : "");
}

// A sway that exits at once fails the display with what it said.
TEST(XwaylandDisplay, ASwayThatCannotStartFailsWithWhatItSaid) {
  std::string folder = support::ArtifactDir() + "/bin";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/sway")
      << "#!/bin/sh\necho \"sway: no headless outputs today\" >&2\nexit 1\n";
  std::filesystem::permissions(folder + "/sway", std::filesystem::perms::all);
  std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (folder + ":" + path).c_str(), 1);
  try {
    VirtualDisplay display(TwoMonitors());
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error &error) {
    std::string what = error.what();
    EXPECT_NE(what.find("sway exited with code 1"), std::string::npos) << what;
    EXPECT_NE(what.find("no headless outputs today"), std::string::npos) << what;
  }
  setenv("PATH", path.c_str(), 1);
}

// A program sway's user cannot reach is refused before it is started, saying what is in the way.
TEST(XwaylandDisplay, AProgramTheDesktopsUserCannotReachIsRefusedClearly) {
  if (geteuid() != 0)
    GTEST_SKIP() << "the programs run as this user";
  VirtualDisplay display(TwoMonitors());
  std::string folder = support::ArtifactDir() + "/private";
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  std::filesystem::copy_file(support::BuiltProgram("tamsivora"), folder + "/tamsivora",
                             std::filesystem::copy_options::overwrite_existing);
  try {
    display.clientCommand({folder + "/tamsivora"});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error &error) {
    std::string blocked = std::filesystem::canonical(folder).string();
    EXPECT_NE(std::string(error.what()).find("may not enter " + blocked), std::string::npos)
        << error.what();
  }
  std::filesystem::remove_all(folder);
}

} // namespace

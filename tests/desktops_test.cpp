// The real program on the desktops people use: tiling and maximising window managers, other
// depths, dots per inch, fonts and monitors. Each starts the program, takes the first picture
// the desktop shows of it, toggles the sphere from another program, and closes it.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "artifacts.h"
#include "fontsets.h"
#include "ink.h"
#include "projection.h"
#include "support.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

using namespace std::chrono_literals;
using fontsets::FontSet;
using ink::Ink;
using ink::InkIn;
using ink::Runs;
using support::Image;
using support::Process;
using support::Rect;
using support::VirtualDisplay;

namespace {

// The command run in a mount namespace of its own where a library (by its soname: Xft's, or
// FreeType's, which fontconfig and Xft load too) is an empty file, as on a machine without
// it: the program loads its font stack itself and must do without.
std::vector<std::string> WithoutLibrary(const std::string &soname,
                                        const std::vector<std::string> &command) {
  std::vector<std::string> argv = {
      "unshare",
      "--mount",
      "--propagation",
      "private",
      "sh",
      "-c",
      "library=$(readlink -f \"$(ldconfig -p | sed -n \"s/.*$0 .*=> //p\" | head -n1)\") "
      "&& mount --bind /dev/null \"$library\" && exec \"$@\"",
      soname};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// One desktop: the server and window manager, and what the program runs with.
struct Desktop {
  const char *name;
  VirtualDisplay::Options options;
  FontSet fonts = FontSet::kSystem;
  int bar = 19;                               // the menu bar's height there
  Rect made = {0, 0, 952, 722};               // the client area it is made with at 96 dots per inch
  std::optional<Rect> within = {};            // where on the screen the window must be, if said
  std::vector<std::string> swayCommands = {}; // run before the program starts
  const char *without = nullptr; // the soname of a library not installed, as far as it can see
};
void PrintTo(const Desktop &desktop, std::ostream *out) {
  *out << desktop.name;
}

// A metric given at 96 dots per inch at another, rounded as the layer rounds it.
int AtDpi(int pixels, int dpi) {
  return (pixels * dpi + 48) / 96;
}

// Options with X resources that set the dots per inch, as a desktop's settings do.
VirtualDisplay::Options WithDpi(int dpi) {
  VirtualDisplay::Options options;
  options.windowManager = true;
  options.resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
  return options;
}

// Options with openbox on a screen of this depth.
VirtualDisplay::Options AtDepth(int depth) {
  VirtualDisplay::Options options;
  options.windowManager = true;
  options.depth = depth;
  return options;
}

// Options for Xwayland under sway, with outputs of 1920x1080 side by side.
VirtualDisplay::Options UnderSway(int outputs) {
  VirtualDisplay::Options options;
  options.xwayland = true;
  options.outputs = outputs;
  options.width = 1920;
  options.height = 1080;
  return options;
}

// Options with a window manager of the kind asked for.
VirtualDisplay::Options Managed(bool tiling, const std::string &openboxApplications = "") {
  VirtualDisplay::Options options;
  options.windowManager = true;
  options.tiling = tiling;
  options.openboxApplications = openboxApplications;
  return options;
}

const Desktop kDesktops[] = {
    {"i3", Managed(true)},
    {"openbox_maximising",
     Managed(false, "<application class=\"Kelvoran\"><maximized>true</maximized></application>")},
    {"no_fonts", Managed(false), FontSet::kNone},
    {"no_xft_library",
     Managed(false),
     FontSet::kSystem,
     19,
     {0, 0, 952, 722},
     {},
     {},
     "libXft.so.2"},
    {"no_freetype_library",
     Managed(false),
     FontSet::kSystem,
     19,
     {0, 0, 952, 722},
     {},
     {},
     "libfreetype.so.6"},
    {"no_dejavu", Managed(false), FontSet::kNoDejaVu},
    {"a_symbol_font_only", Managed(false), FontSet::kSymbolOnly},
    {"depth_16", AtDepth(16)},
    {"depth_24", AtDepth(24)},
    {"depth_30", AtDepth(30)},
    {"dpi_96", WithDpi(96)},
    {"dpi_144", WithDpi(144), FontSet::kSystem, AtDpi(19, 144)},
    {"dpi_192", WithDpi(192), FontSet::kSystem, AtDpi(19, 192)},
    // Three quarters of 1920x1080 less the frame, the caption and the bar.
    {"xwayland_under_sway", UnderSway(1), FontSet::kSystem, 19, {0, 0, 1432, 764}},
    // On the first of two monitors side by side, floating at the size it asked for.
    {"xwayland_two_monitors",
     UnderSway(2),
     FontSet::kSystem,
     19,
     {0, 0, 1432, 764},
     Rect{0, 0, 1920, 1080},
     {"for_window [class=\"Kelvoran\"] floating enable"}},
};

class OnDesktop : public ::testing::TestWithParam<Desktop> {
protected:
  void SetUp() override {
    const Desktop &desktop = GetParam();
    display_ = std::make_unique<VirtualDisplay>(desktop.options);
    for (const std::string &command : desktop.swayCommands)
      display_->swaymsg({command});
    auto environment =
        fontsets::FontEnvironment(desktop.fonts, support::ArtifactDir() + "/fontconfig");
    for (const auto &[name, value] : display_->clientEnvironment())
      environment[name] = value;
    std::vector<std::string> command = {support::BuiltProgram("tamsivora")};
    if (desktop.without) {
      if (geteuid() != 0)
        GTEST_SKIP() << "hiding a library from the program takes a mount namespace, so root";
      command = WithoutLibrary(desktop.without, command);
    }
    program_ = std::make_unique<Process>(display_->clientCommand(command), environment);
    window_ = support::WaitForWindow(X(), "Kelvoran", "Tamsivora");
    ASSERT_NE(window_, 0u) << program_->errors();
    ASSERT_TRUE(support::WaitUntil([&] { return support::IsWindowViewable(X(), window_); }));
  }
  Display *X() { return display_->connection(); }

  // The client area as the screen shows it, below the menu bar.
  Image Client() {
    Rect frame = support::RootGeometry(X(), window_);
    int bar = GetParam().bar;
    return projection::Snapped(
        display_->capture({frame.x, frame.y + bar, frame.width, frame.height - bar}));
  }
  // The menu bar as the screen shows it.
  Image Bar() {
    Rect frame = support::RootGeometry(X(), window_);
    return display_->capture({frame.x, frame.y, frame.width, GetParam().bar});
  }
  void Save(const std::string &name, const Image &image) {
    support::SavePng(image, support::ArtifactDir() + "/" + name + ".png");
  }
  // Asks a running winmsg for something and gives what it printed.
  std::string Winmsg(const std::vector<std::string> &arguments) {
    std::vector<std::string> argv{support::BuiltProgram("winmsg"), "--window",
                                  std::to_string(window_)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Process winmsg(argv, {{"DISPLAY", display_->name()}});
    winmsg.wait(20000ms);
    return winmsg.output();
  }
  // Closes the window the way a user of the desktop does.
  void Close() {
    if (GetParam().options.xwayland)
      display_->swaymsg({"[class=\"Kelvoran\"] kill"});
    else
      support::SendToRoot(X(), window_, "_NET_CLOSE_WINDOW", CurrentTime, 2);
  }

  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<Process> program_;
  Window window_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Desktops, OnDesktop, ::testing::ValuesIn(kDesktops),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(OnDesktop, TheFirstPictureFillsTheWindowTheToggleDrawsTheSphereAndItCloses) {
  const Desktop &desktop = GetParam();
  // Settled: a request the program does not know is answered once all before it is drawn.
  // A compositor shows what was drawn a frame later.
  EXPECT_EQ(Winmsg({"WM_COMMAND", "0"}), "0\n");
  Image first;
  int grey = 0;
  support::WaitUntil(
      [&] {
        first = Client();
        grey = support::CountPixels(first, projection::kBackground);
        return first.width > 0 && grey == first.width * first.height;
      },
      2000ms);
  Save("first", first);
  ASSERT_GT(first.width, 0);
  EXPECT_EQ(grey, first.width * first.height)
      << "the first picture covers " << 100.0 * grey / (first.width * first.height) << " % of "
      << first.width << "x" << first.height;
  Rect frame = support::RootGeometry(X(), window_);
  if (desktop.within) {
    const Rect &area = *desktop.within;
    EXPECT_TRUE(frame.x >= area.x && frame.y >= area.y &&
                frame.x + frame.width <= area.x + area.width &&
                frame.y + frame.height <= area.y + area.height)
        << "the window at " << frame.x << "," << frame.y << " " << frame.width << "x"
        << frame.height << " is not on the monitor it should be";
  }

  // The client area is below a bar of the height asked for, which reads "File" and "Edit":
  // two words of letters, each about as wide as the bar is high, with a narrow letter among
  // them (a symbol font's glyphs are each about as wide as they are high), inside the bar.
  auto inside = support::Children(X(), window_);
  ASSERT_EQ(inside.size(), 1u) << "not one client-area window in the frame";
  EXPECT_EQ(support::RootGeometry(X(), inside[0]).y - frame.y, desktop.bar);
  Image bar = Bar();
  Save("bar", bar);
  EXPECT_TRUE(ink::ShowsTwoTitles(bar, 5));
  if (desktop.without) {
    std::ifstream maps("/proc/" + std::to_string(program_->pid()) + "/maps");
    std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    std::string library(desktop.without);
    library.resize(library.find(".so"));
    EXPECT_NE(mapped.find("tamsivora"), std::string::npos) << "these are not the program's maps";
    EXPECT_EQ(mapped.find(library), std::string::npos)
        << "the program has " << library << " after all";
  }

  // The scene was set up for the size the window was made with; the viewport is the size the
  // desktop gave, so the sphere is stretched to it, in the middle. The window is made
  // 952x722 inside at 96 dots per inch on a 1280x1024 screen; a higher bar takes from that.
  EXPECT_EQ(Winmsg({"WM_COMMAND", "40002"}), "1\n");
  EXPECT_EQ(Winmsg({"WM_COMMAND", "0"}), "0\n");
  double aspect = double(desktop.made.width) / (desktop.made.height + 19 - desktop.bar);
  Image toggled;
  projection::Fit fit;
  support::WaitUntil(
      [&] {
        toggled = Client();
        const projection::View view{aspect, toggled.width, toggled.height};
        fit = projection::Compare(toggled, projection::BuildModel(view, 0));
        return fit.Agrees();
      },
      2000ms);
  Save("sphere", toggled);
  EXPECT_TRUE(fit.Agrees()) << "not the sphere at 0 degrees, centred: red " << fit.red
                            << ", off the lines " << fit.redOutside << ", matched "
                            << fit.Matched();

  Close();
  auto code = program_->wait(20000ms);
  ASSERT_TRUE(code.has_value()) << "the program did not end";
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(program_->errors(), "");
}

// The menu's metrics scale with the dots per inch: the bar, the pop-up's items, and the text
// inside both, "gluSphere()" with its descenders too.
class AtDpis : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Dpis, AtDpis, ::testing::Values(96, 144, 192),
                         [](const auto &info) { return "dpi_" + std::to_string(info.param); });

TEST_P(AtDpis, TheMenuBarAndItsItemsScaleAndTheirTextFits) {
  int dpi = GetParam();
  VirtualDisplay::Options options = WithDpi(dpi);
  options.windowManager = false;
  VirtualDisplay display(options);
  Process program({support::BuiltProgram("tamsivora")}, {{"DISPLAY", display.name()}});
  Display *x = display.connection();
  Window window = support::WaitForWindow(x, "Kelvoran", "Tamsivora");
  ASSERT_NE(window, 0u) << program.errors();
  ASSERT_TRUE(support::WaitUntil([&] { return support::IsWindowViewable(x, window); }));
  int bar = AtDpi(19, dpi), item = AtDpi(21, dpi);
  Rect frame = support::RootGeometry(x, window);
  auto inside = support::Children(x, window);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(support::RootGeometry(x, inside[0]).y - frame.y, bar);

  // Edit opens below its title; its one item is "gluSphere()".
  Image strip;
  ASSERT_TRUE(support::WaitUntil([&] {
    strip = support::CaptureScreen(x, {frame.x, frame.y, frame.width, bar});
    return Runs(strip, 5).size() == 2;
  })) << "no two titles on the bar";
  Ink edit = Runs(strip, 5)[1];
  support::Click(x, frame.x + (edit.left + edit.right) / 2, frame.y + bar / 2);
  Window popup = 0;
  ASSERT_TRUE(support::WaitUntil([&] {
    auto popups = support::MappedOverrideRedirect(x);
    popup = popups.size() == 1 ? popups[0] : 0;
    return popup != 0;
  })) << "the Edit menu did not open";
  Rect box = support::RootGeometry(x, popup);
  EXPECT_EQ(box.y, frame.y + bar) << "the pop-up is not right below the bar";
  EXPECT_EQ(box.height, 2 + item) << "the item is not of the height asked for";
  Image shown;
  ASSERT_TRUE(support::WaitUntil([&] {
    shown = support::CaptureWindow(x, popup);
    return InkIn(shown, {1, 1, shown.width - 2, item}).count > 20;
  })) << "no text in the pop-up";
  usleep(200000);
  shown = support::CaptureWindow(x, popup);
  support::SavePng(shown, support::ArtifactDir() + "/popup.png");
  Ink text = InkIn(shown, {1, 1, shown.width - 2, item});
  EXPECT_GE(text.top, 2) << "the text reaches the top of its item";
  EXPECT_LE(text.bottom, item - 1) << "the text reaches the bottom of its item";
  EXPECT_LT(text.right, shown.width - 2) << "the text reaches the pop-up's edge";
  support::Key(x, "Escape");
  support::Key(x, "Escape");

  support::SendDeleteWindow(x, window);
  auto code = program.wait(20000ms);
  ASSERT_TRUE(code.has_value()) << "the program did not end";
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(program.errors(), "");
}

// On an 8-bit PseudoColor screen there is no visual to draw GL on: the box says so first, in
// text that can be read; the window then opens with a menu that can be read, and it closes.
TEST(ColormappedScreen, TheBoxThenAReadableMenuThenAClose) {
  VirtualDisplay::Options options;
  options.depth = 8;
  VirtualDisplay display(options);
  Process program({support::BuiltProgram("tamsivora")}, {{"DISPLAY", display.name()}});
  Display *x = display.connection();
  Window box = support::WaitForWindow(x, "", "Error");
  ASSERT_NE(box, 0u) << program.errors();
  ASSERT_TRUE(support::WaitUntil([&] { return support::IsWindowViewable(x, box); }));
  Image picture;
  ASSERT_TRUE(support::WaitUntil([&] {
    picture = support::CaptureWindow(x, box);
    return InkIn(picture, {0, 0, picture.width, picture.height / 2}).count > 30;
  })) << "no text in the box";
  usleep(300000);
  picture = support::CaptureWindow(x, box);
  support::SavePng(picture, support::ArtifactDir() + "/box.png");
  Ink text = InkIn(picture, {0, 0, picture.width, picture.height / 2});
  EXPECT_NEAR(text.width(), 136, 6) << "not one line of \"ChoosePixelFormat failed\"";
  EXPECT_LT(text.cover(), 0.5) << "the text is dark boxes";
  support::Key(x, "Return");

  Window window = support::WaitForWindow(x, "Kelvoran", "Tamsivora");
  ASSERT_NE(window, 0u) << program.errors();
  ASSERT_TRUE(support::WaitUntil([&] { return support::IsWindowViewable(x, window); }));
  ASSERT_TRUE(support::WaitUntil([&] {
    picture = support::CaptureWindow(x, window);
    return InkIn(picture, {0, 0, 40, 19}).count > 10;
  })) << "no title on the menu bar";
  usleep(300000);
  picture = support::CaptureWindow(x, window);
  support::SavePng(picture, support::ArtifactDir() + "/window.png");
  Ink file = InkIn(picture, {0, 0, 32, 19});
  EXPECT_NEAR(file.width(), 17, 4) << "not \"File\"";
  EXPECT_LT(file.cover(), 0.5) << "the title is a dark box";

  // The screenshot command reads such a screen through its colormap too.
  std::string path = support::ArtifactDir() + "/screenshot.png";
  Process screenshot({support::BuiltProgram("screenshot"), path, std::to_string(window)},
                     {{"DISPLAY", display.name()}});
  ASSERT_EQ(screenshot.wait(20000ms), 0) << screenshot.errors();
  Image shot = support::LoadPng(path);
  ASSERT_EQ(shot.width, picture.width);
  EXPECT_EQ(shot.pixels, picture.pixels) << "the screenshot is not what the screen shows";

  support::SendDeleteWindow(x, window);
  auto code = program.wait(20000ms);
  ASSERT_TRUE(code.has_value()) << "the program did not end";
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(program.errors(), "");
}

} // namespace

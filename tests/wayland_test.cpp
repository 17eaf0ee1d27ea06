// The real program natively on Wayland, with no X server to fall back on: on a headless sway
// without Xwayland, at output scales 1 and 2, found, pictured, driven by the keyboard and the
// pointer, resized, toggled and ended from another program, closed by the compositor and left
// by it; on weston's headless desktop, which draws no decorations, in libdecor's frame; and on
// GNOME's mutter, found by its colours, in that frame too, its menus driven by keys and clicks.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "artifacts.h"
#include "desktop_program.h"
#include "fontsets.h"
#include "ink.h"
#include "projection.h"
#include "support.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace std::chrono_literals;
using ink::Ink;
using ink::Runs;
using support::Image;
using support::Process;
using support::Rect;
using support::View;
using support::VirtualDisplay;

namespace {

constexpr int kBar = 19;                     // the menu bar's height in the compositor's units
constexpr std::uint32_t kBarFace = 0xf0f0f0; // its colour
constexpr char kStarted[] = "0\n";           // what the program answers a command it lacks

// A native desktop: sway at a scale, or weston.
VirtualDisplay::Options Native(VirtualDisplay::Wayland kind, int scale = 1) {
  VirtualDisplay::Options options;
  options.wayland = kind;
  options.scale = scale;
  return options;
}

// The program on a native Wayland desktop, run as the desktop's user sees it.
class Session : public DesktopProgram {
public:
  using DesktopProgram::DesktopProgram;

  int scale() { return display().options().scale; }

  // The program's window in sway's tree, once there is one.
  std::optional<View> WaitForWindow() {
    auto view = support::WaitForView(display(), "Kelvoran", "Tamsivora");
    if (view)
      view_ = *view;
    return view;
  }
  const View &view() const { return view_; }
  // Where the window is on a desktop that lists no windows (mutter): its client area is the
  // box of grey it first shows, with the bar above it, once that box is of the size the window
  // is made with (a frame or two of mutter's may show it a little smaller first).
  bool FindByItsGrey(int width, int height) {
    std::optional<Rect> grey;
    support::WaitUntil([&] {
      grey = support::WaitForColourBox(display(), projection::kBackground, 400, 300);
      return grey && grey->width == width && grey->height == height;
    });
    if (grey)
      view_.rect = {grey->x, grey->y - kBar, grey->width, grey->height + kBar};
    return grey.has_value();
  }
  void Refresh() { view_ = support::WaitForView(display(), "Kelvoran", "Tamsivora").value(); }

  // The client area as the compositor shows it, in pixels, below the bar.
  Image Client() {
    const Rect &r = view_.rect;
    return projection::Snapped(display().capture({r.x, r.y + kBar, r.width, r.height - kBar}));
  }
  Image Bar() { return display().capture({view_.rect.x, view_.rect.y, view_.rect.width, kBar}); }

  // Whether the client area shows the sphere at this angle, or only grey for a negative one,
  // as sway shows it, which may be a frame behind what was drawn.
  ::testing::AssertionResult Shows(double angle, const std::string &name) {
    Image image;
    projection::Fit fit;
    int grey = 0;
    bool shown = support::WaitUntil(
        [&] {
          image = Client();
          if (angle < 0) {
            grey = support::CountPixels(image, projection::kBackground);
            return image.width > 0 && grey == image.width * image.height;
          }
          fit = projection::Compare(
              image, projection::BuildModel({Aspect(), image.width, image.height}, angle));
          return fit.Agrees();
        },
        3000ms);
    support::SavePng(image, support::ArtifactDir() + "/" + name + ".png");
    if (shown)
      return ::testing::AssertionSuccess();
    if (angle < 0)
      return ::testing::AssertionFailure()
             << "not all grey: " << grey << " of " << image.width * image.height;
    return ::testing::AssertionFailure()
           << "not the sphere at " << angle << " degrees: red " << fit.red << ", off the lines "
           << fit.redOutside << ", matched " << fit.Matched();
  }
  // The scene's aspect: the client area the window is made with on a 1280 by 1024 output,
  // whose height the layer makes a whole number of the scale's pixels.
  double Aspect() {
    int height = 722 + 19 - kBar * scale();
    return 952.0 / (height - height % scale());
  }

private:
  View view_;
};

// Red pixels in whole two-by-two blocks of red, against all red pixels: a picture drawn at the
// output's scale has one-pixel lines, one drawn at half of it and stretched has none other.
double RedInBlocks(const Image &image) {
  long red = 0, blocked = 0;
  for (int y = 0; y + 1 < image.height; y += 2)
    for (int x = 0; x + 1 < image.width; x += 2) {
      int count = projection::IsRed(image.at(x, y)) + projection::IsRed(image.at(x + 1, y)) +
                  projection::IsRed(image.at(x, y + 1)) + projection::IsRed(image.at(x + 1, y + 1));
      red += count;
      blocked += count == 4 ? 4 : 0;
    }
  return red ? double(blocked) / red : 0.0;
}

class OnSway : public ::testing::TestWithParam<int> {
protected:
  void SetUp() override {
    session_ = std::make_unique<Session>(Native(VirtualDisplay::Wayland::sway, GetParam()));
    ASSERT_TRUE(session_->WaitForWindow()) << session_->program().errors();
    ASSERT_TRUE(session_->Settle()) << session_->program().errors();
  }
  Session &S() { return *session_; }
  // The middle of a title on the bar, found by its ink, in the compositor's coordinates.
  std::pair<int, int> Title(int index) {
    std::vector<Ink> words;
    support::WaitUntil([&] { return (words = Runs(S().Bar(), 5 * S().scale())).size() == 2; });
    EXPECT_EQ(words.size(), 2u) << "the bar does not show two titles";
    if (words.size() != 2)
      return {0, 0};
    const Ink &word = words[index];
    return {S().view().rect.x + (word.left + word.right) / 2 / S().scale(),
            S().view().rect.y + kBar / 2};
  }
  // Clicks a title and waits until its pop-up shows below the bar, as a user sees it before
  // clicking an item: a click that beats the pop-up's grab ends the menu.
  void OpenByClick(int x, int y) {
    support::Click(S().display(), x, y);
    const Rect &r = S().view().rect;
    EXPECT_TRUE(support::WaitUntil([&] {
      Image shown = S().display().capture({r.x, r.y + kBar, 300, 40});
      return support::ColourBox(shown, 0xa0a0a0).height > 10;
    })) << "no pop-up below the title";
  }
  std::unique_ptr<Session> session_;
};

INSTANTIATE_TEST_SUITE_P(Scales, OnSway, ::testing::Values(1, 2),
                         [](const auto &info) { return "scale_" + std::to_string(info.param); });

TEST_P(OnSway, AnXdgShellWindowWhoseFirstPictureIsGreyAndWhoseSphereIsCentredRoundAndSharp) {
  const View &view = S().view();
  EXPECT_EQ(view.shell, "xdg_shell");
  EXPECT_EQ(view.pid, S().program().pid());
  for (const View &other : support::Views(S().display()))
    EXPECT_NE(other.shell, "xwayland") << "an X window on a desktop without X";
  ASSERT_TRUE(S().Shows(-1, "first")) << "the first picture is not grey all over";
  Image client = S().Client();
  EXPECT_EQ(client.width, view.rect.width * S().scale()) << "the buffer is not at the scale";

  // The bar reads "File" and "Edit": two words inside it, with a narrow letter each ("i"),
  // as large at scale 2 as at 96 dots per inch twice over.
  Image bar = S().Bar();
  support::SavePng(bar, support::ArtifactDir() + "/bar.png");
  EXPECT_EQ(bar.height, kBar * S().scale());
  EXPECT_GT(support::CountPixels(bar, kBarFace), bar.width * bar.height / 2);
  EXPECT_TRUE(ink::ShowsTwoTitles(bar, 5 * S().scale()));

  // Toggled from another program: the sphere in the first frame drawn with it.
  EXPECT_EQ(S().Winmsg({"WM_COMMAND", "40002"}), std::make_pair(std::string("1\n"), 0));
  ASSERT_TRUE(S().Shows(0, "sphere"));
  if (S().scale() == 2) {
    EXPECT_LT(RedInBlocks(S().Client()), 0.25) << "the lines are not one pixel wide";
  }
  EXPECT_EQ(S().Winmsg({"--post", "WM_COMMAND", "40001"}).second, 0);
  EXPECT_EQ(S().Ended(), 1);
  EXPECT_EQ(S().program().errors(), "");
}

TEST_P(OnSway, TheMenuByKeyboardAndByPointerTogglesWithOneFrameEachAndFileExitEnds) {
  // F10, the Edit title, its item: one frame with the sphere, at 0 degrees.
  support::Key(S().display(), "F10");
  support::Key(S().display(), "Right");
  support::Key(S().display(), "Down");
  support::Key(S().display(), "Return");
  ASSERT_TRUE(S().Shows(0, "by-keyboard"));

  // A click on Edit opens it, a click on its item closes it and toggles: grey, with no frame
  // of the sphere between.
  auto [x, y] = Title(1);
  OpenByClick(x, y);
  support::Click(S().display(), x, S().view().rect.y + kBar + 11);
  ASSERT_TRUE(S().Shows(-1, "by-pointer"));
  // On once more: the sphere's second frame, turned once.
  OpenByClick(x, y);
  support::Click(S().display(), x, S().view().rect.y + kBar + 11);
  ASSERT_TRUE(S().Shows(10, "again"));

  // A click outside an open menu closes it, and nothing else happens.
  OpenByClick(x, y);
  support::Click(S().display(), S().view().rect.x + S().view().rect.width / 2,
                 S().view().rect.y + S().view().rect.height / 2);
  ASSERT_TRUE(S().Settle());
  ASSERT_TRUE(S().Shows(10, "after-outside"));

  // Alt alone enters the menu bar as F10 does; File's one item is Exit.
  support::Key(S().display(), "alt");
  support::Key(S().display(), "Down");
  support::Key(S().display(), "Return");
  EXPECT_EQ(S().Ended(), 1);
  EXPECT_EQ(S().program().errors(), "");
}

TEST_P(OnSway, AResizeGivesAFirstFrameAtTheNewSizeAndTheCompositorClosesIt) {
  S().display().swaymsg({"[app_id=\"Kelvoran\"] floating enable, resize set 600 400"});
  ASSERT_TRUE(support::WaitUntil([&] {
    S().Refresh();
    return S().view().rect.width == 600 && S().view().rect.height == 400;
  })) << "sway did not resize the window";
  ASSERT_TRUE(S().Settle());
  ASSERT_TRUE(S().Shows(-1, "resized"));
  Image client = S().Client();
  EXPECT_EQ(client.width, 600 * S().scale());
  EXPECT_EQ(client.height, (400 - kBar) * S().scale());

  S().display().swaymsg({"[app_id=\"Kelvoran\"] kill"});
  EXPECT_EQ(S().Ended(), 1);
  EXPECT_EQ(S().program().errors(), "");
}

TEST_P(OnSway, AltF4Closes) {
  support::Key(S().display(), "alt+F4");
  EXPECT_EQ(S().Ended(), 1);
  EXPECT_EQ(S().program().errors(), "");
}

class PopupOnSway : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Scales, PopupOnSway, ::testing::Values(1, 2, 3),
                         [](const auto &info) { return "scale_" + std::to_string(info.param); });

// A menu's pop-up at any scale is whole pixels of the compositor's, with its border line on
// all four sides.
TEST_P(PopupOnSway, ShowsAllFourLinesOfItsBorder) {
  constexpr std::uint32_t kBorder = 0xa0a0a0;
  VirtualDisplay::Options options = Native(VirtualDisplay::Wayland::sway, GetParam());
  options.width = 1200; // a whole number of units at scales 2 and 3
  options.height = 960;
  Session session(options);
  ASSERT_TRUE(session.WaitForWindow()) << session.program().errors();
  ASSERT_TRUE(session.Settle()) << session.program().errors();
  support::Key(session.display(), "F10");
  support::Key(session.display(), "Right");
  support::Key(session.display(), "Down");
  const Rect &view = session.view().rect;
  Image below;
  Rect box{0, 0, 0, 0};
  // The whole pop-up is there once its bottom line is, below the highlighted item.
  ASSERT_TRUE(support::WaitUntil([&] {
    below = session.display().capture({view.x, view.y + kBar, 300, 100});
    box = support::ColourBox(below, kBorder);
    return box.height > 3 * GetParam() &&
           below.at(box.x + box.width / 2, box.y + box.height - 1) == kBorder;
  })) << "no pop-up below the bar";
  support::SavePng(below, support::ArtifactDir() + "/popup.png");
  EXPECT_EQ(box.width % GetParam(), 0) << box.width << " is not whole units";
  EXPECT_EQ(box.height % GetParam(), 0) << box.height << " is not whole units";
  int missing[4] = {0, 0, 0, 0}; // top, bottom, left, right
  for (int x = box.x; x < box.x + box.width; ++x) {
    missing[0] += below.at(x, box.y) != kBorder;
    missing[1] += below.at(x, box.y + box.height - 1) != kBorder;
  }
  for (int y = box.y; y < box.y + box.height; ++y) {
    missing[2] += below.at(box.x, y) != kBorder;
    missing[3] += below.at(box.x + box.width - 1, y) != kBorder;
  }
  EXPECT_EQ(missing[0], 0) << "the top line has gaps";
  EXPECT_EQ(missing[1], 0) << "the bottom line has gaps";
  EXPECT_EQ(missing[2], 0) << "the left line has gaps";
  EXPECT_EQ(missing[3], 0) << "the right line has gaps";
  // Just inside the line, the pop-up's face.
  EXPECT_NE(below.at(box.x + box.width - 2, box.y + box.height - 2), kBorder);
  support::Key(session.display(), "Escape");
  support::Key(session.display(), "Escape");
  EXPECT_EQ(session.Winmsg({"--post", "WM_COMMAND", "40001"}).second, 0);
  EXPECT_EQ(session.Ended(), 1);
  EXPECT_EQ(session.program().errors(), "");
}

// GNOME's mutter, which lists no windows: the program is found by its grey, in libdecor's
// frame, and driven through mutter's remote desktop.
TEST(OnGnome, TheFirstPictureIsGreyTheMenuTogglesByKeyboardAndPointerAndFileExitEnds) {
  auto start = std::chrono::steady_clock::now();
  Session session(Native(VirtualDisplay::Wayland::gnome));
  ASSERT_TRUE(session.Settle()) << session.program().errors();
  ASSERT_TRUE(session.FindByItsGrey(952, 722)) << "no grey client area on the screen";
  const Rect &window = session.view().rect;
  EXPECT_EQ(window.width, 952);
  EXPECT_EQ(window.height - kBar, 722);
  ASSERT_TRUE(session.Shows(-1, "first")) << "the first picture is not grey all over";
  Image bar = session.Bar();
  support::SavePng(bar, support::ArtifactDir() + "/bar.png");
  EXPECT_GT(support::CountPixels(bar, kBarFace), bar.width * bar.height / 2);
  ASSERT_TRUE(ink::ShowsTwoTitles(bar, 5));
  // Above the bar, libdecor's title bar, not the desktop's background.
  Image over = session.display().capture({window.x, window.y - 20, window.width, 20});
  EXPECT_EQ(support::CountPixels(over, kBarFace), 0);
  EXPECT_GT(ink::InkIn(over, {0, 0, over.width, over.height}).count, window.width * 10)
      << "no dark title bar above the window";

  // F10, the Edit title, its item: one frame with the sphere, at 0 degrees.
  support::Key(session.display(), "F10");
  support::Key(session.display(), "Right");
  support::Key(session.display(), "Down");
  // The pop-up hangs from the bar below its Edit title, with libdecor's title bar above.
  std::vector<Ink> titles = Runs(bar, 5);
  ASSERT_EQ(titles.size(), 2u);
  Rect popup{0, 0, 0, 0};
  Image near;
  EXPECT_TRUE(support::WaitUntil([&] {
    near = session.display().capture({window.x, window.y - 20, 300, 100});
    popup = support::ColourBox(near, 0xa0a0a0);
    return popup.height > 10;
  })) << "no pop-up near the bar";
  support::SavePng(near, support::ArtifactDir() + "/popup.png");
  EXPECT_EQ(popup.y, 20 + kBar) << "the pop-up is not right below the bar";
  EXPECT_LE(popup.x, titles[1].left);
  EXPECT_GT(popup.x, titles[0].right);
  support::Key(session.display(), "Return");
  ASSERT_TRUE(session.Shows(0, "by-keyboard"));

  // A click on Edit opens it, a click on its item closes it and toggles: grey; once more, the
  // sphere's second frame, turned once.
  // The item is clicked once the pop-up shows, as a user sees it before clicking: mutter
  // dismisses a pop-up whose grab a click outside it beats.
  auto middle = [&](const Ink &title) { return window.x + (title.left + title.right) / 2; };
  auto chooseItemOf = [&](const Ink &title) {
    support::Click(session.display(), middle(title), window.y + kBar / 2);
    EXPECT_TRUE(support::WaitUntil([&] {
      Image shown = session.display().capture({window.x, window.y + kBar, 300, 40});
      return support::ColourBox(shown, 0xa0a0a0).height > 10;
    })) << "no pop-up below the title";
    support::Click(session.display(), middle(title), window.y + kBar + 11);
  };
  chooseItemOf(titles[1]);
  ASSERT_TRUE(session.Shows(-1, "by-pointer"));
  chooseItemOf(titles[1]);
  ASSERT_TRUE(session.Shows(10, "again"));

  // File's one item is Exit.
  chooseItemOf(titles[0]);
  EXPECT_EQ(session.Ended(), 1);
  EXPECT_EQ(session.program().errors(), "");
  std::cout << "the program's session on mutter took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count()
            << " ms\n";
}

// GNOME's way to close a window: the close button of its title bar, which libdecor draws, and
// mutter's Alt+F4.
class OnGnomeClosed : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Ways, OnGnomeClosed, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "alt_f4" : "close_button"; });

TEST_P(OnGnomeClosed, EndsTheProgramWithExitCodeOne) {
  Session session(Native(VirtualDisplay::Wayland::gnome));
  ASSERT_TRUE(session.Settle()) << session.program().errors();
  ASSERT_TRUE(session.FindByItsGrey(952, 722)) << "no grey client area on the screen";
  const Rect &window = session.view().rect;
  if (GetParam()) {
    support::Key(session.display(), "alt+F4");
  } else {
    // The close button is the last of the title bar's, at its right end, above the bar.
    Image title = session.display().capture({window.x, window.y - 24, window.width, 24});
    ASSERT_GT(ink::InkIn(title, {0, 0, title.width, title.height}).count, window.width * 10)
        << "no title bar above the window";
    support::Click(session.display(), window.x + window.width - 12, window.y - 12);
  }
  EXPECT_EQ(session.Ended(), 1);
  EXPECT_EQ(session.program().errors(), "");
}

TEST(OnSwayLost, TheCompositorGoneEndsTheProgramWithOneLineAndItsChannelGoes) {
  Session session(Native(VirtualDisplay::Wayland::sway));
  ASSERT_TRUE(session.WaitForWindow()) << session.program().errors();
  ASSERT_TRUE(session.Settle());
  std::string runtime = session.display().clientEnvironment().at("XDG_RUNTIME_DIR");
  std::vector<std::filesystem::path> sockets;
  for (const auto &entry : std::filesystem::directory_iterator(runtime + "/winapi-channel"))
    sockets.push_back(entry.path());
  ASSERT_EQ(sockets.size(), 1u) << "the window is not on the channel";
  session.display().stopServer();
  EXPECT_EQ(session.Ended(), 3);
  EXPECT_EQ(session.program().errors(), "tamsivora: the Wayland display was lost\n");
}

// With no font fontconfig may give, the bar's titles are drawn in the built-in font, at each
// scale, and the program says so once.
class OnSwayWithoutAFont : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Scales, OnSwayWithoutAFont, ::testing::Values(1, 2),
                         [](const auto &info) { return "scale_" + std::to_string(info.param); });

TEST_P(OnSwayWithoutAFont, TheBarShowsBothTitlesInTheBuiltInFontAndSaysSoOnce) {
  // A folder the desktop's user may read, with a configuration of no fonts.
  char name[] = "/tmp/tamsivora-fonts-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  std::string folder = std::string(name) + "/fontconfig";
  auto environment = fontsets::FontEnvironment(fontsets::FontSet::kNone, folder);
  std::filesystem::permissions(
      name, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                std::filesystem::perms::others_exec);
  struct Removed {
    std::string path;
    ~Removed() { std::filesystem::remove_all(path); }
  } removed{name};
  int scale = GetParam();
  Session session(Native(VirtualDisplay::Wayland::sway, scale), environment);
  ASSERT_TRUE(session.WaitForWindow()) << session.program().errors();
  ASSERT_TRUE(session.Settle());
  Image bar;
  EXPECT_TRUE(support::WaitUntil([&] {
    bar = session.Bar();
    return ink::ShowsTwoTitles(bar, 5 * scale);
  })) << ink::ShowsTwoTitles(bar, 5 * scale).message();
  support::SavePng(bar, support::ArtifactDir() + "/bar.png");
  EXPECT_EQ(session.Winmsg({"--post", "WM_COMMAND", "40001"}).second, 0);
  EXPECT_EQ(session.Ended(), 1);
  EXPECT_EQ(session.program().errors(),
            "tamsivora: no font found: the menus are drawn in a built-in one\n");
}

// How the box of a missing pixel format is dismissed.
enum class Dismissal { kReturn, kSpace, kEscape, kClose, kClickOnOk };
struct BoxDismissal {
  const char *name;
  Dismissal how;
};
void PrintTo(const BoxDismissal &dismissal, std::ostream *out) {
  *out << dismissal.name;
}

class OnSwayWithoutEgl : public ::testing::TestWithParam<BoxDismissal> {};

INSTANTIATE_TEST_SUITE_P(Dismissals, OnSwayWithoutEgl,
                         ::testing::Values(BoxDismissal{"return", Dismissal::kReturn},
                                           BoxDismissal{"space", Dismissal::kSpace},
                                           BoxDismissal{"escape", Dismissal::kEscape},
                                           BoxDismissal{"closed", Dismissal::kClose},
                                           BoxDismissal{"click_on_ok", Dismissal::kClickOnOk}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(OnSwayWithoutEgl, TheBoxOfAMissingPixelFormatComesFirstAndGoesAsABoxDoes) {
  Session session(Native(VirtualDisplay::Wayland::sway),
                  {{"__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/egl.json"}});
  auto box = support::WaitForView(session.display(), "tamsivora", "Error");
  ASSERT_TRUE(box) << session.program().errors();
  EXPECT_EQ(box->shell, "xdg_shell");
  for (const View &view : support::Views(session.display()))
    EXPECT_NE(view.appId, "Kelvoran") << "the main window showed before the box";
  // sway places a floating window once it shows: its place is read again until the text is
  // there.
  Image shown;
  ASSERT_TRUE(support::WaitUntil([&] {
    box = support::WaitForView(session.display(), "tamsivora", "Error");
    shown = box ? session.display().capture(box->rect) : Image{};
    return ink::InkIn(shown, {0, 0, shown.width, shown.height / 2}).count > 30;
  })) << "no text in the box";
  support::SavePng(shown, support::ArtifactDir() + "/error-box.png");
  EXPECT_NEAR(ink::InkIn(shown, {0, 0, shown.width, shown.height / 2}).width(), 136, 6)
      << "not one line of \"ChoosePixelFormat failed\"";
  switch (GetParam().how) {
  case Dismissal::kReturn:
    support::Key(session.display(), "Return");
    break;
  case Dismissal::kSpace:
    support::Key(session.display(), "space");
    break;
  case Dismissal::kEscape:
    support::Key(session.display(), "Escape");
    break;
  case Dismissal::kClose:
    session.display().swaymsg({"[app_id=\"tamsivora\"] kill"});
    break;
  case Dismissal::kClickOnOk: {
    // OK is the text of the lower half; the button is around it.
    Ink ok = ink::InkIn(shown, {0, shown.height / 2, shown.width, shown.height / 2});
    ASSERT_GT(ok.count, 0) << "no OK in the box";
    support::Click(session.display(), box->rect.x + (ok.left + ok.right) / 2,
                   box->rect.y + (ok.top + ok.bottom) / 2);
    break;
  }
  }
  ASSERT_TRUE(session.WaitForWindow()) << "the window did not open after the box";
  EXPECT_FALSE(support::WaitForView(session.display(), "tamsivora", "Error", 0ms));
  EXPECT_EQ(session.Winmsg({"--post", "WM_COMMAND", "40001"}).second, 0);
  EXPECT_EQ(session.Ended(), 1);
}

// A piece of a picture.
Image Crop(const Image &image, const Rect &area) {
  Image piece;
  piece.width = area.width;
  piece.height = area.height;
  for (int y = area.y; y < area.y + area.height; ++y)
    for (int x = area.x; x < area.x + area.width; ++x)
      piece.pixels.push_back(image.at(x, y));
  return piece;
}

// weston draws no decorations and offers none to draw: libdecor's frame draws them, around the
// window's own surfaces; without its plugin there is a window all the same.
struct Weston {
  const char *name;
  std::map<std::string, std::string> environment;
  bool decorated;
};
void PrintTo(const Weston &weston, std::ostream *out) {
  *out << weston.name;
}

class OnWeston : public ::testing::TestWithParam<Weston> {};

INSTANTIATE_TEST_SUITE_P(
    Frames, OnWeston,
    ::testing::Values(Weston{"libdecor", {}, true},
                      Weston{"no_plugin", {{"LIBDECOR_PLUGIN_DIR", "/nonexistent"}}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(OnWeston, TheFirstPictureIsGreyInItsFrameAndWinmsgEndsIt) {
  // weston's pixman renderer takes the unused byte of an XRGB8888 buffer for alpha, and Mesa's
  // software rasteriser leaves it 0 there: its GL renderer shows such buffers as they are.
  VirtualDisplay::Options options = Native(VirtualDisplay::Wayland::weston);
  options.renderer = VirtualDisplay::Renderer::gl;
  Session session(options, GetParam().environment);
  ASSERT_TRUE(session.Settle()) << session.program().errors();
  // The window is where the grey is: its client area of the size it was made, below the bar,
  // below the frame's title bar. weston may place it partly below the output's edge.
  Image screen;
  Rect grey{};
  support::WaitUntil([&] {
    screen = session.display().capture({0, 0, 1280, 1024});
    grey = support::DenseBox(screen, projection::kBackground, 100, 100);
    Image inside = Crop(screen, grey);
    return grey.width > 0 &&
           support::CountPixels(inside, projection::kBackground) == grey.width * grey.height;
  });
  support::SavePng(screen, support::ArtifactDir() + "/weston.png");
  EXPECT_EQ(grey.width, 952) << "no grey client area of the width it was made";
  EXPECT_TRUE(grey.height == 722 || grey.y + grey.height == screen.height)
      << "the client area is " << grey.height << " high";
  ASSERT_GE(grey.y, kBar + 4);
  Image bar = Crop(screen, {grey.x, grey.y - kBar, 952, kBar});
  support::SavePng(bar, support::ArtifactDir() + "/bar.png");
  EXPECT_GT(support::CountPixels(bar, kBarFace), 952 * kBar / 2) << "no menu bar above it";
  EXPECT_EQ(Runs(bar, 5).size(), 2u) << "the bar does not show two titles";
  // Above the bar, the frame's title bar, or weston's background without one.
  std::uint32_t over = screen.at(grey.x + 476, grey.y - kBar - 4);
  if (GetParam().decorated) {
    EXPECT_NE(over, support::kWestonBackground) << "no title bar above the window";
  } else {
    EXPECT_EQ(over, support::kWestonBackground) << "a frame without a plugin to draw it";
  }
  EXPECT_EQ(session.Winmsg({"--post", "WM_COMMAND", "40001"}).second, 0);
  EXPECT_EQ(session.Ended(), 1);
  // libdecor says when it has no plugin; the program itself says nothing.
  if (GetParam().decorated) {
    EXPECT_EQ(session.program().errors(), "");
  } else {
    EXPECT_NE(session.program().errors().find("falling back on no decorations"), std::string::npos);
  }
}

// The height of the title bar libdecor's cairo plugin draws above the window.
constexpr int kTitleBar = 24;

// What weston's picture shows of the program's window: its client area drawn (all of its grey
// that is on the output), and whether all of the window's own surface is there, the client area
// at its size with the bar above it, framed by libdecor's title bar above that: one colour left
// of its centred title, not weston's background, of the plugin's whole height or, where the
// surface is nearer the output's top than that, of all the rows above the bar.
struct Placement {
  bool drawn = false;
  bool cut = false; // less of the surface than its size is on the output
  bool framed = false;
  int titleRows = 0;
  std::string what;
};
Placement Judge(const Image &screen) {
  Placement placement;
  Rect grey = support::DenseBox(screen, projection::kBackground, 100, 100);
  placement.drawn =
      grey.width > 0 &&
      support::CountPixels(Crop(screen, grey), projection::kBackground) == grey.width * grey.height;
  placement.cut = grey.width != 952 || grey.height != 722 || grey.y < kBar;
  std::ostringstream what;
  what << "the client area is " << grey.width << "x" << grey.height << " at " << grey.x << ","
       << grey.y;
  if (placement.drawn && !placement.cut) {
    int bar = support::CountPixels(Crop(screen, {grey.x, grey.y - kBar, 952, kBar}), kBarFace);
    int column = grey.x + 100, below = grey.y - kBar - 1, top = below + 1;
    std::uint32_t title = below >= 0 ? screen.at(column, below) : 0;
    while (top > 0 && screen.at(column, top - 1) == title)
      --top;
    placement.titleRows = below - top + 1;
    int room = std::min(kTitleBar, grey.y - kBar);
    placement.framed = bar > 952 * kBar / 2 && placement.titleRows == room &&
                       (room == 0 || title != support::kWestonBackground);
    what << ", with " << bar << " pixels of the bar's face above it and a title bar of "
         << placement.titleRows << " rows above that in 0x" << std::hex << title;
  }
  placement.what = what.str();
  return placement;
}

// weston's desktop shell places a new window's surface at random where all of it fits on the
// output: each of ten starts on one weston shows all of the client area and the bar there in
// libdecor's frame, and winmsg ends each. The frame's title bar lies outside the surface, above
// it, and weston 10 does not count it: a surface placed nearer the output's top than its height
// has it cut by the edge.
TEST(OnWestonPlacement, EachStartShowsAllOfTheWindowsSurfaceOnTheOutputInItsFrame) {
  VirtualDisplay::Options options = Native(VirtualDisplay::Wayland::weston);
  options.renderer = VirtualDisplay::Renderer::gl;
  VirtualDisplay display(options);
  auto winmsg = [&](const std::vector<std::string> &arguments) {
    std::vector<std::string> argv{support::BuiltProgram("winmsg"), "--class", "Kelvoran"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Process sent(display.clientCommand(argv), display.clientEnvironment());
    auto code = sent.wait(20000ms);
    return std::make_pair(sent.output(), code ? *code : -1);
  };
  int whole = 0;
  for (int start = 1; start <= 10; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    Process program(display.clientCommand({support::BuiltProgram("tamsivora")}),
                    display.clientEnvironment());
    ASSERT_TRUE(support::WaitUntil(
        [&] {
          return winmsg({"WM_COMMAND", "0"}).first == kStarted;
        },
        10000ms))
        << program.errors();
    // Until the client area is drawn and either cut by the output's edge or framed.
    Image screen;
    Placement placement;
    support::WaitUntil([&] {
      screen = display.capture({0, 0, 1280, 1024});
      placement = Judge(screen);
      return placement.drawn && (placement.cut || placement.framed);
    });
    support::SavePng(screen, support::ArtifactDir() + "/start-" + std::to_string(start) + ".png");
    EXPECT_TRUE(!placement.cut && placement.framed) << placement.what;
    whole += !placement.cut && placement.framed;
    EXPECT_EQ(winmsg({"--post", "WM_COMMAND", "40001"}).second, 0);
    auto code = program.wait(20000ms);
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(program.errors(), "");
  }
  EXPECT_EQ(whole, 10) << "starts with all of the window's surface on the output";
}
} // namespace

// The real program natively on KDE's KWin: its window at the size it was made in KWin's frame,
// grey with the bar's two titles in its first picture, maximised and restored to that size
// again, closed by KWin, and ended by File > Exit from the keyboard, from the pointer and from
// another program; the pointer over the bar is the arrow of the program's cursor theme.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "artifacts.h"
#include "desktop_program.h"
#include "ink.h"
#include "projection.h"
#include "cursor_shape.h"
#include "support.h"

using namespace std::chrono_literals;
using ink::Ink;
using ink::Runs;
using support::Image;
using support::KdeWindow;
using support::Process;
using support::Rect;
using support::VirtualDisplay;

namespace {

constexpr int kBar = 19;                     // the menu bar's height
constexpr std::uint32_t kBarFace = 0xf0f0f0; // its colour
// The window the layer makes on a 1280 by 1024 output: its client area of 952 by 722 below
// the bar.
constexpr int kWidth = 952, kHeight = 722 + kBar;

// KWin's desktop of 1280 by 1024.
VirtualDisplay::Options Kde() {
  VirtualDisplay::Options options;
  options.wayland = VirtualDisplay::Wayland::kde;
  return options;
}

// The program on KWin, as KWin lists its window.
class Session : public DesktopProgram {
public:
  explicit Session(const std::map<std::string, std::string> &more = {})
      : DesktopProgram(Kde(), more) {}

  // The program's window once KWin lists it, and then as it lists it now.
  std::optional<KdeWindow> WaitForWindow() {
    auto window = support::WaitForKdeWindow(display(), "Kelvoran", "Tamsivora");
    if (window)
      window_ = *window;
    return window;
  }
  const KdeWindow &window() const { return window_; }
  // Waits until the window KWin lists holds the condition; false when it does not in the time.
  template <typename F> bool WaitForState(F condition) {
    return support::WaitUntil(
        [&] {
          auto window = support::WaitForKdeWindow(display(), "Kelvoran", "Tamsivora", 0ms);
          if (window)
            window_ = *window;
          return window && condition(window_);
        },
        10000ms);
  }

  // The window's own area, the bar and the client area below it, as KWin shows them.
  Image Whole() { return display().capture(window_.surface); }
  Image Bar() {
    const Rect &r = window_.surface;
    return display().capture({r.x, r.y, r.width, kBar});
  }
  Image Client() {
    const Rect &r = window_.surface;
    return display().capture({r.x, r.y + kBar, r.width, r.height - kBar});
  }
  // Whether the client area is grey all over, once KWin shows it so.
  ::testing::AssertionResult ShowsGrey(const std::string &name) {
    Image image;
    bool grey = support::WaitUntil(
        [&] {
          image = Client();
          return image.width > 0 &&
                 support::CountPixels(image, projection::kBackground) == image.width * image.height;
        },
        5000ms);
    support::SavePng(image, support::ArtifactDir() + "/" + name + ".png");
    if (grey)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "not all grey: " << support::CountPixels(image, projection::kBackground) << " of "
           << image.width * image.height;
  }

private:
  KdeWindow window_;
};

// The window's size on its surface, for the failure messages.
std::string SizeOf(const KdeWindow &window) {
  return std::to_string(window.surface.width) + "x" + std::to_string(window.surface.height) +
         " (frame " + std::to_string(window.frame.width) + "x" +
         std::to_string(window.frame.height) + ")";
}

TEST(OnKde, TheWindowIsAtItsSizeGreyWithTwoTitlesAndMaximisedRestoredAndClosedByKWin) {
  auto start = std::chrono::steady_clock::now();
  Session session;
  ASSERT_TRUE(session.WaitForWindow()) << session.program().errors();
  EXPECT_EQ(session.window().pid, session.program().pid());
  ASSERT_TRUE(session.Settle()) << session.program().errors();
  // The size it was made at, whole: never the one pixel of an empty surface.
  bool madeAtItsSize = session.WaitForState([](const KdeWindow &window) {
    return window.surface.width == kWidth && window.surface.height == kHeight;
  });
  support::SavePng(session.display().capture({0, 0, 1280, 1024}),
                   support::ArtifactDir() + "/desktop.png");
  ASSERT_TRUE(madeAtItsSize) << "the window is " << SizeOf(session.window());
  KdeWindow made = session.window();
  EXPECT_FALSE(made.maximized);
  EXPECT_TRUE(made.active);
  // KWin draws the frame (the window asks it to): around the window, not in it, with a title
  // bar above it that reads the window's title.
  EXPECT_LE(made.frame.x, made.surface.x);
  EXPECT_GE(made.frame.width, kWidth);
  ASSERT_LT(made.frame.y, made.surface.y) << "KWin draws no title bar";
  Image title = session.display().capture(
      {made.frame.x, made.frame.y, made.frame.width, made.surface.y - made.frame.y});
  support::SavePng(title, support::ArtifactDir() + "/title.png");
  EXPECT_GT(ink::InkIn(title, {title.width / 3, 0, title.width / 3, title.height}).count, 30)
      << "no title in the middle of KWin's title bar";

  // The first picture: grey all over the client area, the bar above it reading two titles.
  ASSERT_TRUE(session.ShowsGrey("first"));
  Image bar = session.Bar();
  support::SavePng(bar, support::ArtifactDir() + "/bar.png");
  EXPECT_GT(support::CountPixels(bar, kBarFace), bar.width * bar.height / 2);
  EXPECT_TRUE(ink::ShowsTwoTitles(bar, 5));

  // Maximised: larger, to the edges of the output (KWin's frame and all), and grey all over.
  support::MaximizeKdeWindow(session.display(), made, true);
  ASSERT_TRUE(session.WaitForState([](const KdeWindow &window) {
    return window.maximized && window.frame.width == 1280 && window.frame.height == 1024 &&
           window.surface.width > kWidth && window.surface.height > kHeight;
  })) << "the maximised window is "
      << SizeOf(session.window());
  ASSERT_TRUE(session.Settle());
  EXPECT_TRUE(session.ShowsGrey("maximised"));
  EXPECT_TRUE(ink::ShowsTwoTitles(session.Bar(), 5));

  // Restored: the size it was made at, where it was.
  support::MaximizeKdeWindow(session.display(), session.window(), false);
  ASSERT_TRUE(session.WaitForState([&](const KdeWindow &window) {
    return !window.maximized && window.surface.width == kWidth && window.surface.height == kHeight;
  })) << "the restored window is "
      << SizeOf(session.window());
  EXPECT_EQ(session.window().frame.x, made.frame.x);
  EXPECT_EQ(session.window().frame.y, made.frame.y);
  EXPECT_EQ(session.window().frame.width, made.frame.width);
  EXPECT_EQ(session.window().frame.height, made.frame.height);
  ASSERT_TRUE(session.Settle());
  EXPECT_TRUE(session.ShowsGrey("restored"));

  // Closed by KWin, as its close button does: the program ends as its window's closing says.
  support::CloseKdeWindow(session.display(), session.window());
  EXPECT_EQ(session.Ended(), 1);
  EXPECT_EQ(session.program().errors(), "");
  std::cout << "the case took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count()
            << " ms\n";
}

using cursors::Shape;
using cursors::ThemeArrow;

// How many pixels of the picture differ from the arrow blended over the background, as a
// compositor blends premultiplied pixels, by more than rounding in a channel; -1 when the sizes
// differ.
int Unlike(const Image &shown, const Shape &arrow, const Image &background) {
  if (shown.width != arrow.width || shown.height != arrow.height ||
      background.width != arrow.width || background.height != arrow.height)
    return -1;
  int unlike = 0;
  for (int i = 0; i < arrow.width * arrow.height; ++i) {
    std::uint32_t source = arrow.pixels[i], under = background.pixels[i];
    std::uint32_t alpha = source >> 24;
    bool differs = false;
    for (int shift = 0; shift < 24; shift += 8) {
      int blended = std::min<int>(255, ((source >> shift) & 0xff) +
                                           ((under >> shift) & 0xff) * (255 - alpha) / 255);
      differs = differs || std::abs(blended - int((shown.pixels[i] >> shift) & 0xff)) > 3;
    }
    unlike += differs;
  }
  return unlike;
}

TEST(OnKde, ThePointerOverTheBarIsTheThemesArrow) {
  // A theme other than KWin's own (Adwaita, through the theme "default"), so that the arrow
  // shown is the one the program set.
  Session session({{"XCURSOR_THEME", "DMZ-White"}, {"XCURSOR_SIZE", "24"}});
  Shape arrow = ThemeArrow("DMZ-White", 24), kwins = ThemeArrow("default", 24);
  ASSERT_GT(arrow.width, 0) << "the theme has no arrow";
  ASSERT_TRUE(session.WaitForWindow()) << session.program().errors();
  ASSERT_TRUE(session.Settle()) << session.program().errors();
  ASSERT_TRUE(session.WaitForState([](const KdeWindow &window) {
    return window.surface.width == kWidth && window.surface.height == kHeight;
  })) << "the window is "
      << SizeOf(session.window());
  const Rect &at = session.window().surface;
  int x = at.x + at.width - 60, y = at.y + kBar / 2;
  Rect around{x - arrow.xhot, y - arrow.yhot, arrow.width, arrow.height};
  // The bar there as it is (capture() leaves the pointer out), then with the pointer once the
  // program has taken its entering from the client area.
  Image behind = session.display().capture(around), shown;
  support::MovePointer(session.display(), x - 100, at.y + at.height / 2);
  support::MovePointer(session.display(), x, y);
  ASSERT_TRUE(session.Settle());
  int unlike = -1;
  bool alike = support::WaitUntil([&] {
    shown = session.display().captureWithPointer(around);
    return (unlike = Unlike(shown, arrow, behind)) == 0;
  });
  support::SavePng(shown, support::ArtifactDir() + "/bar-pointer.png");
  EXPECT_TRUE(alike) << unlike << " pixels are not the theme's arrow over the bar";
  EXPECT_NE(Unlike(shown, kwins, behind), 0) << "KWin's own arrow, not the program's";
  EXPECT_EQ(session.Winmsg({"--post", "WM_COMMAND", "40001"}).second, 0);
  EXPECT_EQ(session.Ended(), 1);
}

// How File > Exit is chosen.
enum class Exit { kKeyboard, kPointer, kWinmsg };
struct ExitBy {
  const char *name;
  Exit how;
};
void PrintTo(const ExitBy &exit, std::ostream *out) {
  *out << exit.name;
}

class OnKdeExit : public ::testing::TestWithParam<ExitBy> {};

INSTANTIATE_TEST_SUITE_P(Ways, OnKdeExit,
                         ::testing::Values(ExitBy{"keyboard", Exit::kKeyboard},
                                           ExitBy{"pointer", Exit::kPointer},
                                           ExitBy{"winmsg", Exit::kWinmsg}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(OnKdeExit, FileExitEndsTheProgram) {
  Session session;
  ASSERT_TRUE(session.WaitForWindow()) << session.program().errors();
  ASSERT_TRUE(session.Settle()) << session.program().errors();
  ASSERT_TRUE(session.WaitForState([](const KdeWindow &window) {
    return window.active && window.surface.width == kWidth && window.surface.height == kHeight;
  })) << "the window is "
      << SizeOf(session.window());
  ASSERT_TRUE(session.ShowsGrey("before"));
  const Rect &at = session.window().surface;
  switch (GetParam().how) {
  case Exit::kKeyboard:
    // Alt alone enters the menu bar; File's one item is Exit.
    support::Key(session.display(), "alt");
    support::Key(session.display(), "Down");
    support::Key(session.display(), "Return");
    break;
  case Exit::kPointer: {
    // A click on File, found by its ink on the bar, opens it; a click on its item chooses it.
    std::vector<Ink> words;
    support::WaitUntil([&] { return (words = Runs(session.Bar(), 5)).size() == 2; });
    ASSERT_EQ(words.size(), 2u) << "the bar does not show two titles";
    int x = at.x + (words[0].left + words[0].right) / 2;
    support::Click(session.display(), x, at.y + kBar / 2);
    // Its item is clicked once the pop-up shows, as a user sees it first.
    EXPECT_TRUE(support::WaitUntil([&] {
      Image shown = session.display().capture({at.x, at.y + kBar, 300, 40});
      return support::ColourBox(shown, 0xa0a0a0).height > 10;
    })) << "no pop-up below the title";
    support::Click(session.display(), x, at.y + kBar + 11);
    break;
  }
  case Exit::kWinmsg:
    EXPECT_EQ(session.Winmsg({"--post", "WM_COMMAND", "40001"}).second, 0);
    break;
  }
  EXPECT_EQ(session.Ended(), 1);
  EXPECT_EQ(session.program().errors(), "");
}

} // namespace

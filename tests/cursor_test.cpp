// The pointer's shape over what the layer draws: the cursor theme's arrow over the menu bar,
// the menus and the message box, and nothing of the layer's over a client area whose class
// has no cursor, which keeps the shape the pointer came with. On a private Xvfb the shape is
// read back from the server; on a native sway it is seen in the program's requests and, with
// the pointer left shown, in sway's pictures at scales 1 and 2.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "artifacts.h"
#include "ink.h"
#include "cursor_shape.h"
#include "support.h"

#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <regex>
#include <sstream>

using namespace std::chrono_literals;
using support::Image;
using support::Process;
using support::Rect;
using support::VirtualDisplay;

namespace {

constexpr int kBar = 19;
constexpr char kAnswered[] = "0\n"; // what the program answers a command it lacks

using cursors::Shape;
using cursors::ThemeArrow;

// What the X server shows as the pointer now.
Shape ShownOn(Display *display) {
  Shape shape;
  XFixesCursorImage *image = XFixesGetCursorImage(display);
  if (!image)
    return shape;
  shape.width = image->width;
  shape.height = image->height;
  shape.xhot = image->xhot;
  shape.yhot = image->yhot;
  for (int i = 0; i < image->width * image->height; ++i)
    shape.pixels.push_back(static_cast<std::uint32_t>(image->pixels[i]));
  XFree(image);
  return shape;
}

// The program, or its error box without GLX, on an Xvfb of its own, with a cursor theme.
class OnXvfb {
public:
  OnXvfb(const VirtualDisplay::Options &options, const std::string &theme, int size)
      : display_(options),
        program_({support::BuiltProgram("tamsivora")}, {{"DISPLAY", display_.name()},
                                                        {"XCURSOR_THEME", theme},
                                                        {"XCURSOR_SIZE", std::to_string(size)}}),
        arrow_(ThemeArrow(theme, size)) {
    int ignored;
    fixes_ = XFixesQueryExtension(X(), &ignored, &ignored);
  }

  Display *X() { return display_.connection(); }
  bool HasFixes() const { return fixes_; }
  const Shape &Arrow() const { return arrow_; }
  Shape Shown() { return ShownOn(X()); }
  // Waits until the server shows this shape as the pointer.
  bool Shows(const Shape &shape) {
    return support::WaitUntil([&] { return Shown() == shape; });
  }
  // Waits until the program has handled every event before this: a command it does not
  // know is answered once all that came before it is done.
  bool Settle() {
    Process winmsg({support::BuiltProgram("winmsg"), "--class", "Kelvoran", "WM_COMMAND", "0"},
                   {{"DISPLAY", display_.name()}});
    return winmsg.wait(20000ms) == 0 && winmsg.output() == kAnswered;
  }

private:
  VirtualDisplay display_;
  Process program_;
  Shape arrow_;
  bool fixes_ = false;
};

// With no window manager, and in openbox's frame.
class CursorOnX11 : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Desktops, CursorOnX11, ::testing::Values(false, true),
                         [](const auto &info) {
                           return info.param ? "openbox" : "no_window_manager";
                         });

TEST_P(CursorOnX11, TheArrowOverTheBarAndTheMenuAndTheClientAreaKeepsTheShapeItCameWith) {
  OnXvfb x({.windowManager = GetParam()}, "DMZ-White", 32);
  ASSERT_TRUE(x.HasFixes());
  ASSERT_GT(x.Arrow().width, 0) << "the theme has no arrow";
  Window window = support::WaitForWindow(x.X(), "Kelvoran", "Tamsivora");
  ASSERT_TRUE(window);
  ASSERT_TRUE(x.Settle());
  Rect frame = support::RootGeometry(x.X(), window);
  int right = frame.x + frame.width;
  int screen = DisplayWidth(x.X(), DefaultScreen(x.X()));
  ASSERT_GT(screen - right, 20) << "no desktop right of the window";
  int middle = frame.y + kBar + (frame.height - kBar) / 2;
  int outside = (right + screen) / 2;

  // The desktop's own shape (the root window's cursor), which the client area keeps when
  // the pointer comes to it from there.
  support::MovePointer(x.X(), outside, middle);
  Shape desktop = x.Shown();
  ASSERT_NE(desktop, x.Arrow());
  struct Step {
    const char *where;
    int x, y;
    bool arrow;
  };
  const Step steps[] = {
      {"the client area, from the desktop", frame.x + frame.width / 2, middle, false},
      {"the bar, between the titles and the end", frame.x + frame.width - 40, frame.y + 9, true},
      {"the client area, from the bar", frame.x + frame.width - 40, frame.y + kBar + 20, true},
      {"the desktop", outside, middle, false},
      {"the client area, from the desktop again", frame.x + 30, middle, false},
      {"the File title", frame.x + 12, frame.y + 9, true},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.where);
    support::MovePointer(x.X(), step.x, step.y);
    const Shape &expected = step.arrow ? x.Arrow() : desktop;
    EXPECT_TRUE(x.Shows(expected)) << "shows " << x.Shown() << ", not " << expected;
    ASSERT_TRUE(x.Settle());
    EXPECT_EQ(x.Shown(), expected) << "changed once the program took the move in";
  }

  // The Edit menu: the arrow over its pop-up, and over the client area while it is open.
  support::Click(x.X(), frame.x + 45, frame.y + 9);
  ASSERT_TRUE(
      support::WaitUntil([&] { return support::MappedOverrideRedirect(x.X()).size() == 1; }));
  Window popup = support::MappedOverrideRedirect(x.X()).front();
  Rect menu = support::RootGeometry(x.X(), popup);
  for (auto [px, py] :
       {std::pair{menu.x + menu.width / 2, menu.y + menu.height / 2},
        std::pair{menu.x + 3, menu.y + 2}, std::pair{frame.x + frame.width / 2, middle}}) {
    support::MovePointer(x.X(), px, py);
    ASSERT_TRUE(x.Settle());
    EXPECT_EQ(x.Shown(), x.Arrow()) << "at " << px << "," << py << " with the menu open";
  }
  // Its item chosen by a click over the client area: the menu goes, and the client area
  // keeps the arrow the pointer had on it.
  support::Click(x.X(), menu.x + menu.width / 2, menu.y + menu.height / 2);
  ASSERT_TRUE(support::WaitUntil([&] { return support::MappedOverrideRedirect(x.X()).empty(); }));
  ASSERT_TRUE(x.Settle());
  EXPECT_EQ(x.Shown(), x.Arrow()) << "where the menu was";
}

TEST(CursorOnX11Box, TheArrowOverTheMessageBox) {
  OnXvfb x({.serverArgs = {"-extension", "GLX"}}, "Adwaita", 24);
  ASSERT_TRUE(x.HasFixes());
  ASSERT_GT(x.Arrow().width, 0) << "the theme has no arrow";
  Window box = support::WaitForWindow(x.X(), "", "Error");
  ASSERT_TRUE(box);
  ASSERT_TRUE(support::WaitUntil([&] { return support::IsWindowViewable(x.X(), box); }));
  Rect area = support::RootGeometry(x.X(), box);
  support::MovePointer(x.X(), area.x / 2, area.y / 2);
  Shape desktop = x.Shown();
  ASSERT_NE(desktop, x.Arrow());
  // Its text, its face and its OK button, each reached from the desktop straight on.
  for (auto [px, py] : {std::pair{area.x + 20, area.y + 20},
                        std::pair{area.x + area.width / 2, area.y + area.height / 2},
                        std::pair{area.x + area.width / 2, area.y + area.height - 20}}) {
    support::MovePointer(x.X(), px, py);
    EXPECT_TRUE(x.Shows(x.Arrow())) << "at " << px << "," << py << ": " << x.Shown();
    support::MovePointer(x.X(), area.x / 2, area.y / 2);
    EXPECT_TRUE(x.Shows(desktop)) << "on the desktop";
  }
}

// A picture of a cursor of the theme shown over a background, as a compositor blends its
// premultiplied pixels.
Image Over(const Shape &cursor, const Image &background) {
  Image blended = background;
  for (int y = 0; y < std::min(cursor.height, background.height); ++y)
    for (int x = 0; x < std::min(cursor.width, background.width); ++x) {
      std::uint32_t source = cursor.pixels[y * cursor.width + x], under = background.at(x, y);
      std::uint32_t alpha = source >> 24, pixel = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        std::uint32_t channel =
            ((source >> shift) & 0xff) + ((under >> shift) & 0xff) * (255 - alpha) / 255;
        pixel |= std::min<std::uint32_t>(channel, 255) << shift;
      }
      blended.pixels[y * blended.width + x] = pixel;
    }
  return blended;
}

// Whether two pictures of a size agree to within rounding in every channel of every pixel.
bool Alike(const Image &one, const Image &other) {
  if (one.width != other.width || one.height != other.height || one.pixels.empty())
    return false;
  for (std::size_t i = 0; i < one.pixels.size(); ++i)
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs(int((one.pixels[i] >> shift) & 0xff) - int((other.pixels[i] >> shift) & 0xff)) >
          3)
        return false;
  return true;
}

// One run on a native sway: its scale, and the theme and size the program is started with.
struct SwayCase {
  int scale;
  const char *theme;
  int size; // XCURSOR_SIZE, 0 for none: 24
};
void PrintTo(const SwayCase &run, std::ostream *out) {
  *out << "scale " << run.scale << ", " << run.theme << " at "
       << (run.size ? std::to_string(run.size) : "no size");
}

// The program natively on sway with its pointer left shown, its requests and events written
// to its standard error by libwayland.
class CursorOnSway : public ::testing::TestWithParam<SwayCase> {
protected:
  // Starts sway and the program, without EGL when asked, and waits for its first window: the
  // main one, or the box that says it has no pixel format.
  void Start(bool egl) {
    VirtualDisplay::Options options;
    options.wayland = VirtualDisplay::Wayland::sway;
    options.scale = GetParam().scale;
    options.showPointer = true;
    display_ = std::make_unique<VirtualDisplay>(options);
    auto environment = display_->clientEnvironment();
    environment["WAYLAND_DEBUG"] = "1";
    environment["XCURSOR_THEME"] = GetParam().theme;
    if (GetParam().size)
      environment["XCURSOR_SIZE"] = std::to_string(GetParam().size);
    else
      environment["XCURSOR_SIZE"] = support::kUnset;
    if (!egl)
      environment["__EGL_VENDOR_LIBRARY_FILENAMES"] = "/nonexistent/egl.json";
    program_ = std::make_unique<Process>(
        display_->clientCommand({support::BuiltProgram("tamsivora")}), environment);
    auto view = egl ? support::WaitForView(*display_, "Kelvoran", "Tamsivora")
                    : support::WaitForView(*display_, "tamsivora", "Error");
    ASSERT_TRUE(view) << program_->errors().substr(0, 4000);
    view_ = *view;
    if (egl) {
      ASSERT_TRUE(Settle());
    }
  }

  // What sway shows of a rectangle now, its pictures being a frame behind at times: the
  // same picture twice over.
  Image Steady(const Rect &area) {
    Image last, now;
    EXPECT_TRUE(support::WaitUntil([&] {
      last = now;
      now = display_->capture(area);
      return !now.pixels.empty() && now.pixels == last.pixels;
    }));
    return now;
  }

  int Scale() const { return GetParam().scale; }
  const Rect &Window() const { return view_.rect; }
  VirtualDisplay &Display() { return *display_; }

  // Waits until the program has handled every event before this: a command it does not
  // know is answered once all that came before it is done.
  bool Settle() {
    std::vector<std::string> argv{support::BuiltProgram("winmsg"), "--class", "Kelvoran",
                                  "WM_COMMAND", "0"};
    Process winmsg(display_->clientCommand(argv), display_->clientEnvironment());
    return winmsg.wait(20000ms) == 0 && winmsg.output() == kAnswered;
  }

  // The lines of the program's log from this one on, and where the log ends now.
  std::vector<std::string> LogFrom(std::size_t first) {
    std::vector<std::string> lines;
    std::istringstream log(program_->errors());
    for (std::string line; std::getline(log, line);)
      lines.push_back(line);
    lines.erase(lines.begin(), lines.begin() + std::min(first, lines.size()));
    return lines;
  }
  std::size_t LogEnd() { return LogFrom(0).size(); }

  // The pointer's first entering of a surface from this line of the log on: its serial and
  // surface, or nullopt when none comes in the time.
  std::optional<std::pair<std::string, std::string>> EnterFrom(std::size_t first) {
    static const std::regex enter(R"(wl_pointer@\d+\.enter\((\d+), (wl_surface@\d+),)");
    std::optional<std::pair<std::string, std::string>> found;
    support::WaitUntil([&] {
      for (const std::string &line : LogFrom(first)) {
        std::smatch match;
        if (line.find(" -> ") == std::string::npos && std::regex_search(line, match, enter)) {
          found = std::pair{match[1].str(), match[2].str()};
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // The shape the program asked for with an enter's serial from this line of the log on:
  // the cursor surface's buffer's size, its buffer scale and the hotspot; nullopt when it
  // asked for none.
  struct Asked {
    int width = 0, height = 0, bufferScale = 1, x = 0, y = 0;
  };
  std::optional<Asked> SetCursorFrom(std::size_t first, const std::string &serial) {
    std::regex setCursor(R"( -> wl_pointer@\d+\.set_cursor\()" + serial +
                         R"(, (wl_surface@\d+), (-?\d+), (-?\d+)\))");
    std::vector<std::string> log = LogFrom(0);
    for (std::size_t i = first; i < log.size(); ++i) {
      std::smatch match;
      if (!std::regex_search(log[i], match, setCursor))
        continue;
      Asked asked;
      std::string surface = match[1].str();
      asked.x = std::stoi(match[2].str());
      asked.y = std::stoi(match[3].str());
      // The buffer the cursor surface was last given before, its size when it was made, and
      // the surface's scale.
      std::regex attach(" -> " + surface + R"(\.attach\((wl_buffer@\d+), )");
      std::regex scale(" -> " + surface + R"(\.set_buffer_scale\((\d+)\))");
      std::string buffer;
      for (std::size_t j = 0; j < log.size(); ++j) {
        std::smatch part;
        if (std::regex_search(log[j], part, attach))
          buffer = part[1].str();
        else if (std::regex_search(log[j], part, scale))
          asked.bufferScale = std::stoi(part[1].str());
      }
      std::regex made(R"(create_buffer\(new id )" + buffer + R"(, \d+, (\d+), (\d+),)");
      for (const std::string &line : log) {
        std::smatch part;
        if (!buffer.empty() && std::regex_search(line, part, made)) {
          asked.width = std::stoi(part[1].str());
          asked.height = std::stoi(part[2].str());
        }
      }
      return asked;
    }
    return std::nullopt;
  }

  // The middle of a title on the bar, found by its ink, in the compositor's coordinates.
  std::pair<int, int> Title(int index) {
    std::vector<ink::Ink> words;
    Rect bar{Window().x, Window().y, Window().width, kBar};
    support::WaitUntil(
        [&] { return (words = ink::Runs(display_->capture(bar), 5 * Scale())).size() == 2; });
    EXPECT_EQ(words.size(), 2u) << "the bar does not show two titles";
    if (words.size() != 2)
      return {0, 0};
    return {Window().x + (words[index].left + words[index].right) / 2 / Scale(),
            Window().y + kBar / 2};
  }

  // Where the arrow's picture falls with the pointer at a point: the rectangle, in the
  // compositor's coordinates, its top left corner at the hotspot's offset.
  Rect Around(const Shape &arrow, int x, int y) const {
    return {x - arrow.xhot / Scale(), y - arrow.yhot / Scale(), arrow.width / Scale(),
            arrow.height / Scale()};
  }
  // Waits until sway's picture of the rectangle shows the arrow over this background.
  ::testing::AssertionResult ShowsArrow(const Shape &arrow, const Rect &area,
                                        const Image &background, const std::string &name) {
    Image expected = Over(arrow, background), shown;
    bool alike =
        support::WaitUntil([&] { return Alike(shown = display_->capture(area), expected); });
    support::SavePng(shown, support::ArtifactDir() + "/" + name + ".png");
    support::SavePng(expected, support::ArtifactDir() + "/" + name + "-expected.png");
    if (alike)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "sway's picture of " << name << " shows no arrow";
  }

  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<Process> program_;
  support::View view_;
};

INSTANTIATE_TEST_SUITE_P(Cases, CursorOnSway,
                         ::testing::Values(SwayCase{1, "Adwaita", 32}, SwayCase{2, "DMZ-White", 0}),
                         [](const auto &info) {
                           std::string theme = info.param.theme;
                           theme.erase(std::remove(theme.begin(), theme.end(), '-'), theme.end());
                           return "scale_" + std::to_string(info.param.scale) + "_" + theme;
                         });

TEST_P(CursorOnSway, TheThemesArrowOnEnteringTheBarAndAPopupAndNothingOnTheClientArea) {
  Start(true);
  Shape arrow = ThemeArrow(GetParam().theme, (GetParam().size ? GetParam().size : 24) * Scale());
  ASSERT_GT(arrow.width, 0) << "the theme has no arrow";
  const Rect &window = Window();
  int barX = window.x + window.width - 60, barY = window.y + kBar / 2;
  int clientX = barX - 100, clientY = window.y + kBar + 40;
  Rect onBar = Around(arrow, barX, barY), onClient = Around(arrow, clientX, clientY);

  // With the pointer far from both places, what they show without it.
  support::MovePointer(Display(), window.x + window.width / 4, window.y + window.height * 3 / 4);
  ASSERT_TRUE(Settle());
  Image barBehind = Steady(onBar), clientBehind = Steady(onClient);

  // Onto the bar: the arrow, asked for with the enter's serial, drawn at the scale.
  std::size_t mark = LogEnd();
  support::MovePointer(Display(), barX, barY);
  auto enterBar = EnterFrom(mark);
  ASSERT_TRUE(enterBar) << "the pointer never entered the bar";
  ASSERT_TRUE(Settle());
  auto asked = SetCursorFrom(mark, enterBar->first);
  ASSERT_TRUE(asked) << "no set_cursor on entering the bar";
  EXPECT_EQ(asked->width, arrow.width);
  EXPECT_EQ(asked->height, arrow.height);
  EXPECT_EQ(asked->bufferScale, Scale());
  EXPECT_EQ(asked->x, arrow.xhot / Scale());
  EXPECT_EQ(asked->y, arrow.yhot / Scale());
  EXPECT_TRUE(ShowsArrow(arrow, onBar, barBehind, "bar"));

  // Into the client area: nothing asked for, so the pointer keeps the arrow it came with.
  mark = LogEnd();
  support::MovePointer(Display(), clientX, clientY);
  auto enterClient = EnterFrom(mark);
  ASSERT_TRUE(enterClient) << "the pointer never entered the client area";
  EXPECT_NE(enterClient->second, enterBar->second);
  ASSERT_TRUE(Settle());
  EXPECT_FALSE(SetCursorFrom(mark, enterClient->first)) << "a shape set over the client area";
  EXPECT_TRUE(ShowsArrow(arrow, onClient, clientBehind, "client"));

  // The Edit menu's pop-up: the arrow on entering it.
  auto [editX, editY] = Title(1);
  support::Click(Display(), editX, editY);
  ASSERT_TRUE(Settle());
  mark = LogEnd();
  support::MovePointer(Display(), editX, window.y + kBar + 8);
  auto enterPopup = EnterFrom(mark);
  ASSERT_TRUE(enterPopup) << "the pointer never entered the pop-up";
  EXPECT_NE(enterPopup->second, enterBar->second);
  EXPECT_NE(enterPopup->second, enterClient->second);
  ASSERT_TRUE(Settle());
  asked = SetCursorFrom(mark, enterPopup->first);
  ASSERT_TRUE(asked) << "no set_cursor on entering the pop-up";
  EXPECT_EQ(asked->width, arrow.width);
  EXPECT_EQ(asked->bufferScale, Scale());
  support::Key(Display(), "Escape");
}

TEST_P(CursorOnSway, TheThemesArrowOnEnteringTheMessageBox) {
  Start(false);
  Shape arrow = ThemeArrow(GetParam().theme, (GetParam().size ? GetParam().size : 24) * Scale());
  ASSERT_GT(arrow.width, 0) << "the theme has no arrow";
  // sway places a floating window once it shows: its place is read again until its text is
  // there.
  ASSERT_TRUE(support::WaitUntil([&] {
    auto box = support::WaitForView(Display(), "tamsivora", "Error");
    Image shown = box ? Display().capture(box->rect) : Image{};
    view_ = box ? *box : view_;
    return ink::InkIn(shown, {0, 0, shown.width, shown.height / 2}).count > 30;
  })) << "no text in the box";
  // From the desktop, which no surface covers, onto the box's face below its text.
  support::MovePointer(Display(), 2, 2);
  int x = Window().x + Window().width / 4, y = Window().y + Window().height / 2;
  Rect around = Around(arrow, x, y);
  Image behind = Steady(around);
  std::size_t mark = LogEnd();
  support::MovePointer(Display(), x, y);
  auto enter = EnterFrom(mark);
  ASSERT_TRUE(enter) << "the pointer never entered the box";
  std::optional<Asked> asked;
  EXPECT_TRUE(support::WaitUntil([&] { return (asked = SetCursorFrom(mark, enter->first)); }))
      << "no set_cursor on entering the box";
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->width, arrow.width);
  EXPECT_EQ(asked->height, arrow.height);
  EXPECT_EQ(asked->bufferScale, Scale());
  EXPECT_TRUE(ShowsArrow(arrow, around, behind, "box"));
}

} // namespace

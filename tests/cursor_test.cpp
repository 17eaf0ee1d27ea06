// The pointer's shape over what the layer draws: the cursor theme's arrow over the menu bar,
// the menus and the message box, and nothing of the layer's over a client area whose class
// has no cursor, which keeps the shape the pointer came with. On a private Xvfb the shape is
// read back from the server; on a native sway it is seen in the program's requests and, with
// the pointer left shown, in sway's pictures at scales 1 and 2.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "artifacts.h"
#include "ink.h"
#include "xsupport.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/extensions/Xfixes.h>

#include <regex>

using namespace std::chrono_literals;
using xsupport::Image;
using xsupport::Process;
using xsupport::Rect;
using xsupport::VirtualDisplay;

namespace {

constexpr int kBar = 19;
constexpr char kAnswered[] = "0\n"; // what the program answers a command it lacks

// A cursor's picture: its size, hotspot and premultiplied ARGB pixels.
struct Shape {
  int width = 0, height = 0, xhot = 0, yhot = 0;
  std::vector<std::uint32_t> pixels;
  bool operator==(const Shape &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Shape &shape) {
  return out << shape.width << "x" << shape.height << " hotspot " << shape.xhot << ","
             << shape.yhot;
}

// The theme's arrow as libXcursor loads it for that theme and size.
Shape ThemeArrow(const std::string &theme, int size) {
  Shape shape;
  XcursorImage *image = XcursorLibraryLoadImage("left_ptr", theme.c_str(), size);
  if (!image)
    return shape;
  shape = {static_cast<int>(image->width), static_cast<int>(image->height),
           static_cast<int>(image->xhot), static_cast<int>(image->yhot),
           std::vector<std::uint32_t>(image->pixels, image->pixels + image->width * image->height)};
  XcursorImageDestroy(image);
  return shape;
}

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
  OnXvfb(bool glx, const std::string &theme, int size)
      : display_(glx ? VirtualDisplay::Options{}
                     : VirtualDisplay::Options{.serverArgs = {"-extension", "GLX"}}),
        program_({xsupport::BuiltProgram("tamsivora")}, {{"DISPLAY", display_.name()},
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
    return xsupport::WaitUntil([&] { return Shown() == shape; });
  }
  // Waits until the program has handled every event before this: a command it does not
  // know is answered once all that came before it is done.
  bool Settle() {
    Process winmsg({xsupport::BuiltProgram("winmsg"), "--class", "Kelvoran", "WM_COMMAND", "0"},
                   {{"DISPLAY", display_.name()}});
    return winmsg.wait(20000ms) == 0 && winmsg.output() == kAnswered;
  }

private:
  VirtualDisplay display_;
  Process program_;
  Shape arrow_;
  bool fixes_ = false;
};

TEST(CursorOnX11, TheArrowOverTheBarAndTheMenuAndTheClientAreaKeepsTheShapeItCameWith) {
  OnXvfb x(true, "DMZ-White", 32);
  ASSERT_TRUE(x.HasFixes());
  ASSERT_GT(x.Arrow().width, 0) << "the theme has no arrow";
  Window window = xsupport::WaitForWindow(x.X(), "Kelvoran", "Tamsivora");
  ASSERT_TRUE(window);
  ASSERT_TRUE(x.Settle());
  Rect frame = xsupport::RootGeometry(x.X(), window);
  int right = frame.x + frame.width;
  int screen = DisplayWidth(x.X(), DefaultScreen(x.X()));
  ASSERT_GT(screen - right, 20) << "no desktop right of the window";
  int middle = frame.y + kBar + (frame.height - kBar) / 2;
  int outside = (right + screen) / 2;

  // The desktop's own shape (the X server's root cursor), which the client area keeps when
  // the pointer comes to it from there.
  xsupport::MovePointer(x.X(), outside, middle);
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
    xsupport::MovePointer(x.X(), step.x, step.y);
    const Shape &expected = step.arrow ? x.Arrow() : desktop;
    EXPECT_TRUE(x.Shows(expected)) << "shows " << x.Shown() << ", not " << expected;
    ASSERT_TRUE(x.Settle());
    EXPECT_EQ(x.Shown(), expected) << "changed once the program took the move in";
  }

  // The Edit menu: the arrow over its pop-up, and over the client area while it is open.
  xsupport::Click(x.X(), frame.x + 45, frame.y + 9);
  ASSERT_TRUE(
      xsupport::WaitUntil([&] { return xsupport::MappedOverrideRedirect(x.X()).size() == 1; }));
  Window popup = xsupport::MappedOverrideRedirect(x.X()).front();
  Rect menu = xsupport::RootGeometry(x.X(), popup);
  for (auto [px, py] :
       {std::pair{menu.x + menu.width / 2, menu.y + menu.height / 2},
        std::pair{menu.x + 3, menu.y + 2}, std::pair{frame.x + frame.width / 2, middle}}) {
    xsupport::MovePointer(x.X(), px, py);
    ASSERT_TRUE(x.Settle());
    EXPECT_EQ(x.Shown(), x.Arrow()) << "at " << px << "," << py << " with the menu open";
  }
  // Its item chosen by a click over the client area: the menu goes, and the client area
  // keeps the arrow the pointer had on it.
  xsupport::Click(x.X(), menu.x + menu.width / 2, menu.y + menu.height / 2);
  ASSERT_TRUE(xsupport::WaitUntil([&] { return xsupport::MappedOverrideRedirect(x.X()).empty(); }));
  ASSERT_TRUE(x.Settle());
  EXPECT_EQ(x.Shown(), x.Arrow()) << "where the menu was";
}

TEST(CursorOnX11, TheArrowOverTheMessageBox) {
  OnXvfb x(false, "Adwaita", 24);
  ASSERT_TRUE(x.HasFixes());
  ASSERT_GT(x.Arrow().width, 0) << "the theme has no arrow";
  Window box = xsupport::WaitForWindow(x.X(), "", "Error");
  ASSERT_TRUE(box);
  ASSERT_TRUE(xsupport::WaitUntil([&] { return xsupport::IsWindowViewable(x.X(), box); }));
  Rect area = xsupport::RootGeometry(x.X(), box);
  xsupport::MovePointer(x.X(), area.x / 2, area.y / 2);
  Shape desktop = x.Shown();
  ASSERT_NE(desktop, x.Arrow());
  // Its text, its face and its OK button, the last coming from the desktop straight on.
  for (auto [px, py] : {std::pair{area.x + 20, area.y + 20},
                        std::pair{area.x + area.width / 2, area.y + area.height / 2},
                        std::pair{area.x + area.width / 2, area.y + area.height - 20}}) {
    xsupport::MovePointer(x.X(), px, py);
    EXPECT_TRUE(x.Shows(x.Arrow())) << "at " << px << "," << py << ": " << x.Shown();
    xsupport::MovePointer(x.X(), area.x / 2, area.y / 2);
    EXPECT_TRUE(x.Shows(desktop)) << "on the desktop";
  }
}

} // namespace

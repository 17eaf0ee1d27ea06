// The test support itself, checked against real Xvfb, openbox and processes.
#include <gtest/gtest.h>

#include "artifacts.h"
#include "support.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <png.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

using namespace std::chrono_literals;
using namespace support;

namespace {

// A plain Xlib top-level window with WM_CLASS and a name, as a client makes it.
struct ProbeWindow {
  // The connection is borrowed, and the destructor still uses it, so a probe must go before the
  // display it was made on. Tests get that order by declaring the VirtualDisplay first.
  Display *display;
  Window window;
  ProbeWindow(Display *display, Rect area, const std::string &name, unsigned long background = 0,
              bool overrideRedirect = false)
      : display(display) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = background;
    attributes.override_redirect = overrideRedirect;
    // Selected at creation, so no event can slip by before the mask is in place. NextEvent would
    // time out on a type missing here, and the click and key tests need both presses and releases.
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                            KeyReleaseMask | StructureNotifyMask;
    window = XCreateWindow(display, DefaultRootWindow(display), area.x, area.y, area.width,
                           area.height, 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
    // Instance first, class second. FindWindowsTest relies on the two differing: a search for
    // "SupportProbe" must match and one for "probe" must not.
    XClassHint hint{const_cast<char *>("probe"), const_cast<char *>("SupportProbe")};
    XSetClassHint(display, window, &hint);
    XStoreName(display, window, name.c_str());
    // Keep openbox from moving it, so its place on the screen is known.
    XSizeHints size{};
    // Just the flags matter. They mark the position given to XCreateWindow as deliberate; the
    // hint's own x and y stay zero.
    size.flags = USPosition | PPosition;
    XSetWMNormalHints(display, window, &size);
    XSync(display, False);
  }
  // The sync makes the server finish the destruction before the scope ends, so code after it can
  // count on the window id being dead, as GoneWindowsAreHarmless does.
  ~ProbeWindow() {
    XDestroyWindow(display, window);
    XSync(display, False);
  }
  // Maps it and waits until the server shows it.
  void show() {
    // Under a window manager the map request is redirected to it, so the sync alone does not prove
    // the window is up and the state has to be polled. A failed ASSERT here leaves show() but not
    // the calling test.
    XMapWindow(display, window);
    XSync(display, False);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowViewable(display, window); })) << "never mapped";
  }
};

// The window it is a child of now (a frame, once a window manager took it).
Window ParentOf(Display *display, Window window) {
  Window root, parent, *children = nullptr;
  unsigned count;
  XQueryTree(display, window, &root, &parent, &children, &count);
  // Xlib allocates the child list and leaves it null for a window without children.
  if (children)
    XFree(children);
  return parent;
}

// The next event of a type for a window, waiting for it to arrive.
std::optional<XEvent> NextEvent(Display *display, Window window, int type) {
  XEvent event;
  // Takes just the matching event out of the queue and leaves the others in place, so a test can
  // ask for the press and then the release whatever else arrived between them. Running out of time
  // gives nullopt.
  if (WaitUntil([&] { return XCheckTypedWindowEvent(display, window, type, &event) == True; }))
    return event;
  return std::nullopt;
}

// The pixel value that shows a colour on a TrueColor screen.
unsigned long PixelOf(Display *display, std::uint32_t rgb) {
  XColor colour{};
  // Xlib wants 16-bit channels. Multiplying by 0x101 repeats the byte, which maps the full range
  // exactly: 0xCC becomes 0xCCCC and 0xFF becomes 0xFFFF.
  colour.red = static_cast<unsigned short>((rgb >> 16 & 0xFF) * 0x101);
  colour.green = static_cast<unsigned short>((rgb >> 8 & 0xFF) * 0x101);
  colour.blue = static_cast<unsigned short>((rgb & 0xFF) * 0x101);
  XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &colour);
  return colour.pixel;
}

// While it lives, orphaned descendants of the test come to it instead of
// init, so a test can collect them and see how they ended.
struct OrphanAdopter {
  // The setting belongs to the whole process and takes effect when a parent dies, so the adopter
  // has to exist before the process whose children it should receive ends.
  OrphanAdopter() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~OrphanAdopter() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  // The signal that ended an adopted process, or 0 when it did not end by one in time;
  // one still running is killed then, so it cannot outlive the test.
  static int KilledBy(pid_t pid) {
    int status = 0;
    // waitpid gives 0 while the process runs and -1 while it is not yet a child of this one. Both
    // keep the poll going, which covers the moment before an orphan is handed over.
    if (WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }))
      return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // Returns 0 although the process now dies of SIGKILL, so that a test expecting SIGKILL from
    // elsewhere is not satisfied by this kill. The blocking waitpid then removes the zombie.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return 0;
  }
};

} // namespace

TEST(VirtualDisplayTest, TwoAtOnceGetTheirOwnDisplays) {
  VirtualDisplay first, second({640, 480});
  EXPECT_NE(first.name(), second.name());
  for (VirtualDisplay *display : {&first, &second}) {
    // Searching backwards from position 0 can match at index 0 alone, so this asks whether the
    // name starts with a colon.
    ASSERT_EQ(display->name().rfind(':', 0), 0u) << display->name();
    Display *connection = display->connection();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection, display->connection()) << "opened more than once";
  }
  // The default screen size. ReadsBackExactColoursAndPlaces depends on it too, where captures run
  // over the bottom and right edges.
  EXPECT_EQ(DisplayWidth(first.connection(), 0), 1280);
  EXPECT_EQ(DisplayHeight(first.connection(), 0), 1024);
  EXPECT_EQ(DisplayWidth(second.connection(), 0), 640);
  EXPECT_EQ(DisplayHeight(second.connection(), 0), 480);
}

TEST(VirtualDisplayTest, SetCurrentPointsDisplayAtIt) {
  VirtualDisplay display;
  display.setCurrent();
  EXPECT_EQ(std::string(getenv("DISPLAY")), display.name());
  // A null name makes Xlib read DISPLAY, so this connects through the variable and not through the
  // object. It is a separate connection and is closed here.
  Display *own = XOpenDisplay(nullptr);
  ASSERT_NE(own, nullptr);
  XCloseDisplay(own);
}

TEST(VirtualDisplayTest, ServerArgumentsReachXvfb) {
  // Without XTEST the input helpers must refuse rather than go nowhere.
  VirtualDisplay display({.serverArgs = {"-extension", "XTEST"}});
  EXPECT_THROW(MovePointer(display.connection(), 1, 1), std::runtime_error);
}

TEST(VirtualDisplayTest, BadServerArgumentsFailWithXvfbsMessage) {
  try {
    VirtualDisplay display({.serverArgs = {"-no-such-option"}});
    FAIL() << "started anyway on " << display.name();
  } catch (const std::runtime_error &error) {
    // Two checks: the failure is reported as an exit of Xvfb, and the server's own complaint,
    // which names the option, is carried along in the exception.
    EXPECT_NE(std::string(error.what()).find("Xvfb exited"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("no-such-option"), std::string::npos) << error.what();
  }
}

TEST(VirtualDisplayTest, StoppedServerIsLostToItsClients) {
  VirtualDisplay display;
  Process client({"xprop", "-root", "-spy", "WM_NAME"}, {{"DISPLAY", display.name()}});
  // xprop prints the property once it is connected, then waits for changes.
  ASSERT_TRUE(WaitUntil([&] { return !client.output().empty(); })) << client.errors();
  // Rules out a client that printed something and then failed by itself, which would also give the
  // non-zero exit code expected below.
  ASSERT_TRUE(client.running());
  display.stopServer();
  auto code = client.wait(5000ms);
  ASSERT_TRUE(code.has_value()) << "xprop still connected";
  EXPECT_NE(*code, 0);
  // No use asking the old name: another test's Xvfb may take it right away.
  EXPECT_THROW(display.connection(), std::runtime_error);
}

TEST(VirtualDisplayTest, OnXvfbClientsRunAsTheyAreAndCaptureReadsTheServer) {
  VirtualDisplay display;
  Display *x = display.connection();
  std::vector<std::string> argv{"/bin/true", "an argument"};
  EXPECT_EQ(display.clientCommand(argv), argv);
  EXPECT_EQ(display.clientEnvironment(),
            (std::map<std::string, std::string>{{"DISPLAY", display.name()}}));
  // Without a window manager the probe stays exactly where it was put, wholly inside the 100 by
  // 100 capture, so the green count must be its full area of 1200 pixels.
  ProbeWindow probe(x, {10, 20, 30, 40}, "Captured", PixelOf(x, 0x00FF00));
  probe.show();
  Image image = display.capture({0, 0, 100, 100});
  ASSERT_EQ(image.width, 100);
  EXPECT_EQ(image.pixels, CaptureScreen(x, {0, 0, 100, 100}).pixels);
  EXPECT_EQ(CountPixels(image, 0x00FF00), 30 * 40);
  // There is no sway behind an Xvfb display, so the call is a misuse by the test and is reported
  // as logic_error, unlike the runtime_error of a failing server.
  EXPECT_THROW(display.swaymsg({"-t", "get_tree"}), std::logic_error);
}

TEST(VirtualDisplayTest, WindowManagerStartsAndStops) {
  VirtualDisplay display;
  Display *x = display.connection();
  ProbeWindow probe(x, {50, 60, 300, 200}, "Managed");
  // Mapped before any window manager runs, so openbox has to adopt an existing window and not just
  // frame new ones.
  probe.show();
  Window root = DefaultRootWindow(x);
  EXPECT_EQ(ParentOf(x, probe.window), root);
  // The second round shows that a window manager can be started again on the same display after
  // the first was stopped.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    display.startWindowManager();
    // Read without waiting: the property must already be on the root window when
    // startWindowManager returns. Framing may come later, so that is polled.
    auto check = PropertyCardinals(x, root, "_NET_SUPPORTING_WM_CHECK");
    ASSERT_EQ(check.size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return ParentOf(x, probe.window) != root; }))
        << "openbox did not frame the window";
    display.stopWindowManager();
    // Also checked without waiting, so stopWindowManager may not return until the window is a
    // direct child of the root again.
    EXPECT_EQ(ParentOf(x, probe.window), root) << "the frame outlived openbox";
  }
}

// Finding a client window, with and without openbox framing it.
class FindWindowsTest : public testing::TestWithParam<bool> {};

TEST_P(FindWindowsTest, FindsClientWindowsByClassAndName) {
  VirtualDisplay display({.windowManager = GetParam()});
  Display *x = display.connection();
  ProbeWindow probe(x, {100, 120, 320, 240}, "Probe window");
  ProbeWindow other(x, {500, 120, 100, 100}, "Other window");
  probe.show();
  other.show();
  Window root = DefaultRootWindow(x);
  // Fixes the window tree before the searches start. Once framed, the client is no longer a direct
  // child of the root, so the search has to look below the top level; mapping and framing are
  // separate steps, hence the wait.
  if (GetParam())
    ASSERT_TRUE(WaitUntil([&] { return ParentOf(x, probe.window) != root; })) << "not framed";
  else
    ASSERT_EQ(ParentOf(x, probe.window), root);

  EXPECT_EQ(WaitForWindow(x, "SupportProbe", "Probe window"), probe.window);
  // An empty class matches any class, just as an empty name does in the searches around it.
  EXPECT_EQ(WaitForWindow(x, "", "Other window"), other.window);
  EXPECT_EQ(FindWindows(x, "SupportProbe").size(), 2u);
  // The wait wants exactly one match. With two it runs to its limit and returns 0, so the limit is
  // kept short.
  EXPECT_EQ(WaitForWindow(x, "SupportProbe", "", 200ms), 0u) << "two match, not exactly one";
  EXPECT_TRUE(FindWindows(x, "probe").empty()) << "matched the instance part of WM_CLASS";
  EXPECT_TRUE(FindWindows(x, "SupportProbe", "Probe").empty()) << "matched part of the name";
  EXPECT_EQ(WindowName(x, probe.window), "Probe window");

  // A UTF-8 _NET_WM_NAME wins over WM_NAME, and either finds the window.
  std::string utf8 = "Gr\xC3\xBC\xC3\x9F"
                     "e";
  // WM_NAME keeps its old value "Probe window", so the window now has two names, and the searches
  // below must succeed with each of them.
  XChangeProperty(x, probe.window, XInternAtom(x, "_NET_WM_NAME", False),
                  XInternAtom(x, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(utf8.data()),
                  static_cast<int>(utf8.size()));
  XSync(x, False);
  EXPECT_EQ(WindowName(x, probe.window), utf8);
  EXPECT_EQ(WaitForWindow(x, "SupportProbe", utf8), probe.window);
  EXPECT_EQ(WaitForWindow(x, "SupportProbe", "Probe window"), probe.window);

  // The client area in root coordinates, whatever frame is around it.
  Rect geometry = RootGeometry(x, probe.window);
  EXPECT_EQ(geometry.width, 320);
  EXPECT_EQ(geometry.height, 240);
  // The exact place is known in the bare case alone, since a frame's border and title bar may
  // shift the client area. Its size is the same in both.
  if (!GetParam()) {
    EXPECT_EQ(geometry.x, 100);
    EXPECT_EQ(geometry.y, 120);
  }
  Window child;
  int rootX, rootY;
  // Asks the server where the window's own origin lies on the root, as a reference independent of
  // RootGeometry that also holds inside a frame.
  XTranslateCoordinates(x, probe.window, root, 0, 0, &rootX, &rootY, &child);
  EXPECT_EQ(geometry.x, rootX);
  EXPECT_EQ(geometry.y, rootY);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutOpenbox, FindWindowsTest, testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Openbox" : "Bare"; });

TEST(WindowQueryTest, GoneWindowsAreHarmless) {
  VirtualDisplay display;
  Display *x = display.connection();
  Window gone;
  {
    // The inner scope destroys the window while its id lives on as a plain number. Requests for
    // such an id raise X errors, and Xlib's default handler ends the process, so each helper below
    // has to absorb them and return its empty value.
    ProbeWindow probe(x, {0, 0, 10, 10}, "Short-lived");
    gone = probe.window;
  }
  EXPECT_FALSE(IsWindowViewable(x, gone));
  EXPECT_EQ(WindowName(x, gone), "");
  EXPECT_TRUE(PropertyCardinals(x, gone, "WM_NORMAL_HINTS").empty());
  EXPECT_EQ(RootGeometry(x, gone).width, 0);
  EXPECT_TRUE(Children(x, gone).empty());
  EXPECT_TRUE(FindWindows(x, "SupportProbe").empty());
}

TEST(WindowQueryTest, ReadsPropertiesOfEachKind) {
  VirtualDisplay display;
  Display *x = display.connection();
  ProbeWindow probe(x, {0, 0, 10, 10}, "Properties");
  // Xlib takes format 32 data as an array of C longs, even where a long has 64 bits. Atom and long
  // both fit that, whereas an array of 32-bit integers would be misread.
  Atom types[] = {XInternAtom(x, "_NET_WM_WINDOW_TYPE_DIALOG", False),
                  XInternAtom(x, "_NET_WM_WINDOW_TYPE_NORMAL", False)};
  XChangeProperty(x, probe.window, XInternAtom(x, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char *>(types), 2);
  // The values probe the sign: -1 has to come back as -1 and not as 4294967295, and 0x7FFFFFFF is
  // the largest 32-bit value that stays positive.
  long numbers[] = {0, 7, -1, 0x7FFFFFFF};
  XChangeProperty(x, probe.window, XInternAtom(x, "XSUPPORT_NUMBERS", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char *>(numbers), 4);
  XSync(x, False);

  EXPECT_EQ(PropertyAtomNames(x, probe.window, "_NET_WM_WINDOW_TYPE"),
            (std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_NORMAL"}));
  EXPECT_EQ(PropertyCardinals(x, probe.window, "XSUPPORT_NUMBERS"),
            (std::vector<long>{0, 7, -1, 0x7FFFFFFF}));
  // WM_CLASS holds two strings, each with its terminating NUL: 6 bytes for "probe" and 13 for
  // "SupportProbe". The explicit length of 19 keeps std::string from stopping at the first NUL.
  EXPECT_EQ(PropertyText(x, probe.window, "WM_CLASS"), std::string("probe\0SupportProbe\0", 19));
  EXPECT_EQ(PropertyText(x, probe.window, "WM_NAME"), "Properties");
  EXPECT_EQ(PropertyText(x, probe.window, "XSUPPORT_UNSET"), "");
  EXPECT_TRUE(PropertyCardinals(x, probe.window, "XSUPPORT_UNSET").empty());
}

TEST(WindowQueryTest, ListsMappedOverrideRedirectWindows) {
  VirtualDisplay display({.windowManager = true});
  Display *x = display.connection();
  // Override-redirect keeps openbox from managing the window, so it remains a direct child of the
  // root. It is created here but mapped later, because the first check needs it unmapped.
  ProbeWindow menu(x, {10, 10, 50, 80}, "Menu", 0, true);
  ProbeWindow normal(x, {100, 10, 50, 80}, "Normal");
  normal.show();
  // Neither window qualifies yet: the menu is not mapped, and the normal one is mapped but not
  // override-redirect.
  EXPECT_TRUE(MappedOverrideRedirect(x).empty());
  menu.show();
  EXPECT_EQ(MappedOverrideRedirect(x), std::vector<Window>{menu.window});
  // The server lists children from bottom to top, so the last entry is the topmost.
  std::vector<Window> children = Children(x, DefaultRootWindow(x));
  EXPECT_EQ(children.back(), menu.window) << "the newest mapped window is on top";
  XUnmapWindow(x, menu.window);
  XSync(x, False);
  EXPECT_TRUE(MappedOverrideRedirect(x).empty());
}

// Clicks land where they are aimed, framed by openbox or not.
class ClickTest : public testing::TestWithParam<bool> {};

TEST_P(ClickTest, ArrivesAtThePointClicked) {
  VirtualDisplay display({.windowManager = GetParam()});
  Display *x = display.connection();
  ProbeWindow probe(x, {200, 150, 300, 200}, "Clicks");
  probe.show();
  // Taken after mapping, so it gives the client area's real origin, which the window-relative
  // points below are added to. In the bare case the click at 20,30 lands at 220,180 on the screen.
  Rect area = RootGeometry(x, probe.window);
  struct Case {
    int x, y;
    unsigned button;
  };
  // 0,0 and 299,199 are the first and last pixels of the 300 by 200 window, so an error of one
  // pixel outwards misses it.
  for (Case click : {Case{20, 30, 1}, Case{299, 199, 3}, Case{0, 0, 2}}) {
    SCOPED_TRACE(testing::Message()
                 << "button " << click.button << " at " << click.x << "," << click.y);
    Click(x, area.x + click.x, area.y + click.y, click.button);
    auto press = NextEvent(x, probe.window, ButtonPress);
    ASSERT_TRUE(press.has_value());
    EXPECT_EQ(press->xbutton.x, click.x);
    EXPECT_EQ(press->xbutton.y, click.y);
    EXPECT_EQ(press->xbutton.x_root, area.x + click.x);
    EXPECT_EQ(press->xbutton.button, click.button);
    auto release = NextEvent(x, probe.window, ButtonRelease);
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(release->xbutton.button, click.button);
  }
  // Separate press and release, with the pointer moved in between.
  MovePointer(x, area.x + 10, area.y + 10);
  PressButton(x, 1);
  // The pointer stays inside the window, and the release must report the place where it was let
  // go, not where the button went down.
  MovePointer(x, area.x + 40, area.y + 50);
  ReleaseButton(x, 1);
  auto press = NextEvent(x, probe.window, ButtonPress);
  auto release = NextEvent(x, probe.window, ButtonRelease);
  ASSERT_TRUE(press && release);
  EXPECT_EQ(press->xbutton.x, 10);
  EXPECT_EQ(release->xbutton.x, 40);
  EXPECT_EQ(release->xbutton.y, 50);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutOpenbox, ClickTest, testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Openbox" : "Bare"; });

TEST(KeyTest, CombinationsArriveWithTheirModifiers) {
  VirtualDisplay display;
  Display *x = display.connection();
  ProbeWindow probe(x, {0, 0, 200, 200}, "Keys");
  probe.show();
  // No window manager runs here to hand out the focus, and key events go to the focused window.
  // The server refuses the focus to a window that is not viewable, so show() has to come first.
  XSetInputFocus(x, probe.window, RevertToParent, CurrentTime);
  XSync(x, False);
  struct Case {
    const char *combination;
    KeySym unshifted; // the key's own symbol
    unsigned modifiers;
  };
  // The last case asks for a capital letter without naming a modifier: Key has to press shift
  // itself, so the event carries the symbol e with ShiftMask.
  const Case cases[] = {
      {"e", XK_e, 0},
      {"F10", XK_F10, 0},
      {"Return", XK_Return, 0},
      {"Escape", XK_Escape, 0},
      {"alt+F4", XK_F4, Mod1Mask},
      {"ctrl+Right", XK_Right, ControlMask},
      {"ctrl+shift+e", XK_e, ControlMask | ShiftMask},
      {"E", XK_e, ShiftMask},
  };
  for (const Case &key : cases) {
    SCOPED_TRACE(key.combination);
    Key(x, key.combination);
    // Modifier keys come first; the key itself is the last press.
    std::optional<XEvent> press, event;
    // For "ctrl+shift+e" the two modifier presses are taken and dropped before the e is found. If
    // the key never comes, NextEvent times out and the loop ends with press empty.
    while ((event = NextEvent(x, probe.window, KeyPress)))
      if (XLookupKeysym(&event->xkey, 0) == key.unshifted) {
        press = event;
        break;
      }
    ASSERT_TRUE(press.has_value()) << "no press of the key";
    // An event's state holds the modifiers as they were just before it, so this also proves they
    // went down ahead of the key. The mask leaves out locks such as Caps Lock.
    EXPECT_EQ(press->xkey.state & (ShiftMask | ControlMask | Mod1Mask), key.modifiers);
    auto release = NextEvent(x, probe.window, KeyRelease);
    ASSERT_TRUE(release.has_value());
    // Nothing stays held afterwards.
    char keys[32];
    // One bit for each of 256 keys, so 32 zero bytes mean nothing is held. The reply also brings
    // in the events the server sent before it, which lets the checks below look at the queue
    // without waiting.
    XQueryKeymap(x, keys);
    EXPECT_EQ(std::count(keys, keys + 32, 0), 32) << "a key is still down";
    // Drains the releases of the modifiers, so that the next case does not take one of them for
    // its own.
    while (XCheckTypedWindowEvent(x, probe.window, KeyRelease, &*release)) {
    }
    XEvent stray;
    // Any further press in the queue would mean the key was sent twice or had begun to repeat.
    EXPECT_FALSE(XCheckTypedWindowEvent(x, probe.window, KeyPress, &stray));
  }
  EXPECT_THROW(Key(x, "NoSuchKeyName"), std::invalid_argument);
  EXPECT_THROW(Key(x, "ctrl+"), std::invalid_argument);
}

TEST(CaptureTest, ReadsBackExactColoursAndPlaces) {
  VirtualDisplay display;
  Display *x = display.connection();
  // The bytes within each colour differ, so channels read in the wrong order would show.
  const std::uint32_t fill = 0x3366CC, mark = 0xF0E1D2;
  ProbeWindow probe(x, {40, 30, 120, 90}, "Colours", PixelOf(x, fill));
  probe.show();
  GC gc = XCreateGC(x, probe.window, 0, nullptr);
  XSetForeground(x, gc, PixelOf(x, mark));
  // Covers columns 100 to 119 and rows 10 to 14. The mark lies off centre, so a picture that is
  // mirrored or has its axes swapped fails the comparison below.
  XFillRectangle(x, probe.window, gc, 100, 10, 20, 5); // right edge, near the top
  XFreeGC(x, gc);
  XSync(x, False);

  Image image = CaptureWindow(x, probe.window);
  ASSERT_EQ(image.width, 120);
  ASSERT_EQ(image.height, 90);
  for (int py = 0; py < image.height; ++py)
    for (int px = 0; px < image.width; ++px) {
      bool marked = px >= 100 && py >= 10 && py < 15;
      ASSERT_EQ(image.at(px, py), marked ? mark : fill) << "at " << px << "," << py;
    }

  // A piece of the screen across the window's corner, and one cut by the edge.
  Image corner = CaptureScreen(x, {35, 25, 10, 10});
  ASSERT_EQ(corner.width, 10);
  // The piece covers screen columns 35 to 44 and rows 25 to 34. Its last pixel is 44,34, inside
  // the window that starts at 40,30, and its first lies outside.
  EXPECT_EQ(corner.at(9, 9), fill);
  EXPECT_NE(corner.at(0, 0), fill);
  Image cut = CaptureScreen(x, {-5, 1020, 20, 10});
  // Columns -5 to 14 lose the five left of the screen, which leaves 15. Rows 1020 to 1029 end at
  // the screen's height of 1024, which leaves 4.
  EXPECT_EQ(cut.width, 15);
  EXPECT_EQ(cut.height, 4);
  EXPECT_TRUE(CaptureScreen(x, {2000, 0, 10, 10}).pixels.empty());

  // Saved as PNG in this test's own folder, it reads back the same.
  std::string dir = ArtifactDir();
  EXPECT_EQ(std::filesystem::path(dir).filename(), "CaptureTest.ReadsBackExactColoursAndPlaces");
  std::string path = dir + "/window.png";
  // A file left by an earlier run could otherwise be read back in place of the new one.
  std::filesystem::remove(path);
  ASSERT_TRUE(SavePng(image, path));
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&png, path.c_str())) << png.message;
  // Has to be set between the two read calls: the first fills in the file's own format, and this
  // picks the layout the second converts to. The buffer size is computed from it, 3 bytes a pixel.
  png.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(png));
  ASSERT_TRUE(png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) << png.message;
  ASSERT_EQ(png.width, 120u);
  ASSERT_EQ(png.height, 90u);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    std::uint32_t pixel = rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
    ASSERT_EQ(pixel, image.pixels[i]) << "pixel " << i;
  }
  EXPECT_FALSE(SavePng(image, dir + "/no/such/folder/window.png"));
}

TEST(CaptureTest, LoadPngReadsBackWhatSavePngWrote) {
  Image image;
  image.width = 3;
  image.height = 2;
  image.pixels = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xFFFFFF, 0x000000};
  std::string path = ArtifactDir() + "/pixels.png";
  ASSERT_TRUE(SavePng(image, path));
  Image read = LoadPng(path);
  EXPECT_EQ(read.width, 3);
  EXPECT_EQ(read.height, 2);
  EXPECT_EQ(read.pixels, image.pixels);
  // A file that cannot be read gives an empty image and no exception, so callers check for empty
  // pixels.
  EXPECT_TRUE(LoadPng(ArtifactDir() + "/no-such.png").pixels.empty());
}

TEST(CaptureTest, WindowPartlyOffTheScreenIsClipped) {
  VirtualDisplay display({.width = 400, .height = 300});
  Display *x = display.connection();
  ProbeWindow probe(x, {350, 280, 100, 100}, "Clipped", PixelOf(x, 0x00FF00));
  probe.show();
  Image image = CaptureWindow(x, probe.window);
  // The window spans columns 350 to 449 and rows 280 to 379 on a 400 by 300 screen, so 50 columns
  // and 20 rows are visible.
  EXPECT_EQ(image.width, 50);
  EXPECT_EQ(image.height, 20);
  EXPECT_EQ(std::count(image.pixels.begin(), image.pixels.end(), 0x00FF00u), 50 * 20);
}

TEST(ProcessTest, KeepsExitCodeAndOutput) {
  Process process({"/bin/sh", "-c", "echo hi; echo err >&2; exit 7"});
  EXPECT_EQ(process.wait(5000ms), 7);
  EXPECT_FALSE(process.running());
  EXPECT_FALSE(process.signaled());
  EXPECT_EQ(process.output(), "hi\n");
  EXPECT_EQ(process.errors(), "err\n");
}

TEST(ProcessTest, WaitTimesOutThenSignalEndsIt) {
  Process process({"sleep", "10"});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(process.wait(100ms), std::nullopt);
  // Just a lower bound, since a busy machine may make the wait longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_TRUE(process.running());
  process.kill(SIGTERM);
  // Death by a signal is given as 128 plus its number, as shells do, so SIGTERM reads as 143.
  // signaled() tells that apart from a program that exits with 143 itself.
  EXPECT_EQ(process.wait(5000ms), 128 + SIGTERM);
  EXPECT_TRUE(process.signaled());
}

TEST(ProcessTest, EnvironmentAdditionsAndLargeOutput) {
  // The shell exits with 3 if PATH is empty, which shows that the given variables are added to the
  // inherited environment and do not replace it. The million bytes on stderr are far more than a
  // pipe holds by default.
  Process process({"/bin/sh", "-c",
                   "echo \"$XSUPPORT_PROBE\"; test -n \"$PATH\" || exit 3;"
                   " head -c 1000000 /dev/zero | tr '\\0' a >&2"},
                  {{"XSUPPORT_PROBE", "value"}});
  // A full pipe would block the child; it must finish regardless.
  EXPECT_EQ(process.wait(10000ms), 0);
  EXPECT_EQ(process.output(), "value\n");
  EXPECT_EQ(process.errors(), std::string(1000000, 'a'));
}

TEST(ProcessTest, AnUnsetVariableIsTakenOutOfTheChildsEnvironment) {
  setenv("XSUPPORT_UNSET_PROBE", "inherited", 1);
  // Without a colon, the expansion gives "none" for a variable that is unset but not for an empty
  // one, so setting it to an empty string would fail the test.
  Process process({"/bin/sh", "-c", "echo \"${XSUPPORT_UNSET_PROBE-none}\""},
                  {{"XSUPPORT_UNSET_PROBE", kUnset}});
  EXPECT_EQ(process.wait(5000ms), 0);
  EXPECT_EQ(process.output(), "none\n");
  unsetenv("XSUPPORT_UNSET_PROBE");
}

TEST(ProcessTest, MissingProgramThrows) {
  // One program is given by path and the other has to be looked up. In both cases the failed start
  // must surface in the constructor, not as an exit code later.
  EXPECT_THROW(Process({"/nonexistent/program"}), std::runtime_error);
  EXPECT_THROW(Process({"tamsivora-no-such-program"}), std::runtime_error);
}

TEST(ProcessTest, DestructorEndsTheChildAndWhatItStarted) {
  OrphanAdopter adopter;
  pid_t child, grandchild;
  {
    // The shell prints the pid of its background sleep and then waits, so both processes are alive
    // when the destructor runs.
    Process process({"/bin/sh", "-c", "sleep 30 & echo $!; wait"});
    // Waits for the newline, so that the pid is not parsed half-written.
    ASSERT_TRUE(WaitUntil([&] { return process.output().find('\n') != std::string::npos; }));
    child = process.pid();
    grandchild = std::stoi(process.output());
  }
  // Collected already: no zombie is left behind.
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
  // ECHILD says that this process has no such child any more, so the destructor itself has already
  // waited for it.
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(OrphanAdopter::KilledBy(grandchild), SIGKILL) << "what it started lived on";
}

TEST(ProcessTest, ChildDiesWithTheTestProcess) {
  OrphanAdopter adopter;
  // The sleep is started by the forked process, so its pid has to travel back through this pipe.
  int pids[2];
  ASSERT_EQ(pipe(pids), 0);
  pid_t middle = fork();
  if (middle == 0) {
    // Stands in for a test process that is killed: no destructors run.
    Process *process = new Process({"sleep", "30"});
    pid_t pid = process->pid();
    ssize_t written = write(pids[1], &pid, sizeof pid);
    // _exit skips the exit handlers and static destructors that the fork copied from the test, so
    // nothing in the middle process ends the sleep before its own death does.
    _exit(written == sizeof pid ? 0 : 1);
  }
  pid_t orphan = 0;
  ssize_t got = read(pids[0], &orphan, sizeof orphan);
  close(pids[0]);
  close(pids[1]);
  int status;
  waitpid(middle, &status, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof orphan));
  EXPECT_EQ(OrphanAdopter::KilledBy(orphan), SIGKILL) << "it outlived the process that started it";
}

TEST(ViewsOfTest, ReadsTheViewsOfATreeAndRefusesWhatIsNotJson) {
  // An output with a workspace that holds a tiled native view and a floating X one, with what
  // sway writes for each: an X window has no app_id but a class, a number may have a fraction.
  std::vector<View> views = ViewsOf(R"( {"id": 1, "type": "root", "rect": {"x": 0, "y": 0},
    "nodes": [{"id": 3, "type": "output", "nodes": [{"id": 4, "type": "workspace",
      "nodes": [{"id": 7, "shell": "xdg_shell", "app_id": "caf\u00e9 \ud83d\ude00",
                 "name": "\"/\\\n", "pid": 42, "focused": true, "visible": true,
                 "rect": {"x": 10, "y": 20, "width": 500, "height": 400},
                 "window_rect": {"x": 2, "y": 30, "width": 496, "height": 3.68e2},
                 "nodes": [], "floating_nodes": []}],
      "floating_nodes": [{"id": 9, "shell": "xwayland", "app_id": null, "name": "X",
                          "window_properties": {"class": "Kelvoran"}, "pid": "none",
                          "rect": {"x": 100, "y": 50}, "window_rect": {"x": 1, "y": 2,
                          "width": 30, "height": 40}, "nodes": null}]}]}]} )");
  // Root, output and workspace have ids too but do not count as views; the two nodes with a shell
  // do.
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].id, 7);
  EXPECT_EQ(views[0].shell, "xdg_shell");
  EXPECT_EQ(views[0].appId, "caf\xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(views[0].title, "\"/\\\n");
  // window_rect is relative to rect, so the origins add up: 10 + 2 = 12 and 20 + 30 = 50. Width
  // and height come from window_rect alone, and 3.68e2 reads as 368.
  EXPECT_EQ(views[0].rect.x, 12);
  EXPECT_EQ(views[0].rect.y, 50);
  EXPECT_EQ(views[0].rect.width, 496);
  EXPECT_EQ(views[0].rect.height, 368);
  EXPECT_EQ(views[0].pid, 42);
  EXPECT_TRUE(views[0].focused);
  EXPECT_TRUE(views[0].visible);
  EXPECT_FALSE(views[0].floating);
  // What is not there, or not of the type asked for, reads as nothing.
  EXPECT_EQ(views[1].id, 9);
  // app_id is null for the X window, so the class from window_properties takes its place.
  EXPECT_EQ(views[1].appId, "Kelvoran");
  EXPECT_EQ(views[1].rect.x, 101);
  EXPECT_EQ(views[1].rect.y, 52);
  EXPECT_EQ(views[1].rect.width, 30);
  EXPECT_EQ(views[1].pid, 0);
  EXPECT_FALSE(views[1].focused);
  EXPECT_FALSE(views[1].visible);
  // Follows from the node being listed under floating_nodes, as it has no such field of its own.
  EXPECT_TRUE(views[1].floating);
  EXPECT_TRUE(ViewsOf("[]").empty());

  for (const char *bad : {"", "{", "[1,]", "{\"a\" 1}", "01", "1.", "-", "\"\\x\"", "\"a", "[1] 2",
                          "tru", "\"\t\"", "{\"a\":1,}", "\"\\u12\""})
    EXPECT_THROW(ViewsOf(bad), std::runtime_error) << bad;
  // Nesting this deep has to end in the same exception and not in an exhausted stack.
  std::string deep(100000, '[');
  EXPECT_THROW(ViewsOf(deep), std::runtime_error);
}

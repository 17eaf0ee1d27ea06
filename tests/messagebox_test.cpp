// MessageBoxA on a private X server, shown by a child process and driven with
// real input: its window, look and placement, what dismisses it and what does
// not, and how the program's other windows fare while it is up.
// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "artifacts.h"
#include "servers.h"
#include "support.h"

#include "layer.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace winapi; // the layer's own state and operations, which these tests reach

using namespace std::chrono_literals;
using support::Image;
using support::Rect;
using support::VirtualDisplay;

namespace {

constexpr char kProgram[] = "boxprobe";
constexpr char kText[] = "ChoosePixelFormat failed";
constexpr std::uint32_t kFace = 0xF0F0F0;
constexpr std::uint32_t kOwnerBlue = 0x0078D7;

int reportFd = -1; // in a child: where Report writes

// Tells the test something from inside a child, one line at a time.
void Report(const std::string &line) {
  std::string text = line + "\n";
  if (write(reportFd, text.data(), text.size()) < 0)
    _exit(120);
}

// A child process that runs the layer on the test's display. It reports lines
// through a pipe and, when its body is done, exits only once the test lets it.
class BoxChild {
public:
  explicit BoxChild(const std::function<int()> &body) {
    int report[2], release[2];
    if (pipe(report) != 0 || pipe(release) != 0)
      std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(report[0]);
      close(release[1]);
      reportFd = report[1];
      layer.programName = kProgram;
      int code = body();
      char byte;
      while (read(release[0], &byte, 1) > 0) {
      }
      _exit(code);
    }
    close(report[1]);
    close(release[0]);
    report_ = report[0];
    release_ = release[1];
  }
  ~BoxChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(report_);
    if (release_ >= 0)
      close(release_);
  }
  BoxChild(const BoxChild &) = delete;
  BoxChild &operator=(const BoxChild &) = delete;

  int pid() const { return pid_; }

  // The next line the child reports, or nullopt if none comes within the time.
  std::optional<std::string> next(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd readable{report_, POLLIN, 0};
      if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      char chunk[256];
      ssize_t got = read(report_, chunk, sizeof chunk);
      if (got <= 0)
        return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Lets the child exit and returns its exit code (128 + signal when killed).
  std::optional<int> finish(std::chrono::milliseconds timeout) {
    close(release_);
    release_ = -1;
    auto end = std::chrono::steady_clock::now() + timeout;
    int status;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end)
        return std::nullopt;
      usleep(2000);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Processor time the child has used so far, in clock ticks.
  long cpuTicks() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(content.substr(content.rfind(')') + 2));
    std::string field;
    long user = 0, system = 0;
    for (int index = 3; fields >> field; ++index) {
      if (index == 14)
        user = std::stol(field);
      if (index == 15) {
        system = std::stol(field);
        break;
      }
    }
    return user + system;
  }

private:
  pid_t pid_ = -1;
  int report_ = -1;
  int release_ = -1;
  std::string buffer_;
};

// Shows the usual error box without an owner and reports its result.
int ShowErrorBox() {
  int result = MessageBoxA(nullptr, kText, "Error", MB_OK);
  Report("result " + std::to_string(result));
  return result;
}

bool IsDark(std::uint32_t pixel) {
  return ((pixel >> 16) & 0xff) < 110 && ((pixel >> 8) & 0xff) < 110 && (pixel & 0xff) < 110;
}

// The OK button's outline in a capture of the box: the bottom-most drawing
// under the middle of the box, followed along its edges.
std::optional<Rect> FindButton(const Image &image) {
  int middle = image.width / 2, bottom = image.height - 1;
  while (bottom > 0 && image.at(middle, bottom) == kFace)
    --bottom;
  if (bottom <= 0)
    return std::nullopt;
  int left = middle, right = middle, top = bottom;
  while (left > 0 && image.at(left - 1, bottom) != kFace)
    --left;
  while (right < image.width - 1 && image.at(right + 1, bottom) != kFace)
    ++right;
  while (top > 0 && image.at(left, top - 1) != kFace)
    --top;
  return Rect{left, top, right - left + 1, bottom - top + 1};
}

// Dark pixels inside an area of a capture.
int CountDark(const Image &image, const Rect &area) {
  int count = 0;
  for (int y = area.y; y < area.y + area.height; ++y)
    for (int x = area.x; x < area.x + area.width; ++x)
      count += IsDark(image.at(x, y));
  return count;
}

// Runs of rows holding dark pixels above a given row: the lines of text drawn.
int TextRows(const Image &image, int above) {
  int runs = 0;
  bool inRun = false;
  for (int y = 0; y < above; ++y) {
    bool dark = CountDark(image, {0, y, image.width, 1}) > 0;
    runs += dark && !inRun;
    inRun = dark;
  }
  return runs;
}

// The window with the window manager's frame around it, in root coordinates.
Rect OuterRect(Display *display, Window window) {
  Rect rect = support::RootGeometry(display, window);
  auto frame = support::PropertyCardinals(display, window, "_NET_FRAME_EXTENTS");
  if (frame.size() == 4)
    rect = {rect.x - static_cast<int>(frame[0]), rect.y - static_cast<int>(frame[2]),
            rect.width + static_cast<int>(frame[0] + frame[1]),
            rect.height + static_cast<int>(frame[2] + frame[3])};
  return rect;
}

Window FocusedWindow(Display *display) {
  Window focus;
  int revert;
  XGetInputFocus(display, &focus, &revert);
  return focus;
}

// What the box shows once it has been drawn: its face, text and button.
struct Shown {
  Window window = 0;
  Image image;
  Rect button{}; // in the box's coordinates
};

// Waits for the box, its focus and its painting, and captures it.
Shown WaitForBox(Display *display, const char *caption = "Error") {
  Shown shown;
  shown.window = support::WaitForWindow(display, kProgram, caption);
  if (!shown.window)
    return shown;
  support::WaitUntil([&] { return FocusedWindow(display) == shown.window; });
  support::WaitUntil([&] {
    shown.image = support::CaptureWindow(display, shown.window);
    auto button = FindButton(shown.image);
    if (!button || button->height < 10 ||
        CountDark(shown.image, {0, 0, shown.image.width, button->y}) == 0)
      return false;
    shown.button = *button;
    return true;
  });
  // Focus arriving late redraws the button; wait until the picture holds still.
  support::WaitUntil([&] {
    usleep(100000);
    Image again = support::CaptureWindow(display, shown.window);
    bool still = again.pixels == shown.image.pixels;
    shown.image = again;
    return still;
  });
  return shown;
}

// The centre of the box's OK button in root coordinates.
std::pair<int, int> ButtonCentre(Display *display, const Shown &shown) {
  Rect box = support::RootGeometry(display, shown.window);
  return {box.x + shown.button.x + shown.button.width / 2,
          box.y + shown.button.y + shown.button.height / 2};
}

// Sends the window manager's close request: through the window manager when
// one runs, else as the window manager itself would deliver it.
void RequestClose(Display *display, Window window, bool managed) {
  if (managed)
    support::SendToRoot(display, window, "_NET_CLOSE_WINDOW", CurrentTime, 2); // from a pager
  else
    support::SendDeleteWindow(display, window);
  XSync(display, False);
}

// The layer in child processes on a server of the test's own.
class MessageBox : public OnServer {};

INSTANTIATE_TEST_SUITE_P(WindowManager, MessageBox, ::testing::Values(false, true),
                         [](const auto &info) { return WindowManagerName(info.param); });

TEST_P(MessageBox, IsAFocusedFixedSizeDialogCentredOnTheScreen) {
  BoxChild child(ShowErrorBox);
  Display *display = Test();
  Shown shown = WaitForBox(display);
  ASSERT_NE(shown.window, 0u);

  EXPECT_EQ(support::WindowName(display, shown.window), "Error");
  EXPECT_EQ(support::PropertyText(display, shown.window, "WM_NAME"), "Error");
  EXPECT_EQ(support::PropertyAtomNames(display, shown.window, "_NET_WM_WINDOW_TYPE"),
            std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DIALOG"});
  EXPECT_EQ(support::PropertyCardinals(display, shown.window, "_NET_WM_PID"),
            std::vector<long>{child.pid()});
  auto protocols = support::PropertyAtomNames(display, shown.window, "WM_PROTOCOLS");
  EXPECT_NE(std::find(protocols.begin(), protocols.end(), "WM_DELETE_WINDOW"), protocols.end());
  XClassHint classHint{};
  ASSERT_TRUE(XGetClassHint(display, shown.window, &classHint));
  EXPECT_STREQ(classHint.res_name, kProgram);
  EXPECT_STREQ(classHint.res_class, kProgram);
  XFree(classHint.res_name);
  XFree(classHint.res_class);
  Window owner = 0;
  EXPECT_FALSE(XGetTransientForHint(display, shown.window, &owner));
  EXPECT_EQ(FocusedWindow(display), shown.window);

  Rect box = support::RootGeometry(display, shown.window);
  EXPECT_GE(box.width, 178);
  EXPECT_GE(box.height, 88);
  XSizeHints size{};
  long supplied;
  ASSERT_TRUE(XGetWMNormalHints(display, shown.window, &size, &supplied));
  ASSERT_EQ(size.flags & (PMinSize | PMaxSize), PMinSize | PMaxSize);
  EXPECT_EQ(size.min_width, box.width);
  EXPECT_EQ(size.max_width, box.width);
  EXPECT_EQ(size.min_height, box.height);
  EXPECT_EQ(size.max_height, box.height);

  // The whole box, any frame included, sits in the middle of the 1280x1024 screen.
  Rect outer = OuterRect(display, shown.window);
  EXPECT_NEAR(outer.x + outer.width / 2.0, 640, 1.5);
  EXPECT_NEAR(outer.y + outer.height / 2.0, 512, 1.5);
  if (Managed()) {
    EXPECT_GT(outer.height, box.height) << "openbox should have framed the box";
  }

  const Image &image = shown.image;
  support::SavePng(image, support::ArtifactDir() + "/box.png");
  support::SavePng(support::CaptureScreen(
                       display, {outer.x - 20, outer.y - 20, outer.width + 40, outer.height + 40}),
                   support::ArtifactDir() + "/box-on-screen.png");
  for (auto [x, y] : {std::pair{2, 2},
                      {image.width - 3, 2},
                      {2, image.height - 3},
                      {image.width - 3, image.height - 3},
                      {image.width / 2, 4}})
    EXPECT_EQ(image.at(x, y), kFace) << "face at " << x << "," << y;

  // The text: dark, one line, starting at a left margin, above the button.
  const Rect &button = shown.button;
  Rect textArea{0, 0, image.width, button.y - 4};
  EXPECT_GT(CountDark(image, textArea), 40);
  EXPECT_EQ(TextRows(image, textArea.height), 1);
  int firstDarkColumn = image.width;
  for (int x = 0; x < image.width && firstDarkColumn == image.width; ++x)
    if (CountDark(image, {x, 0, 1, textArea.height}) > 0)
      firstDarkColumn = x;
  EXPECT_GE(firstDarkColumn, 8);
  EXPECT_LE(firstDarkColumn, 20);

  // The button: about the size of a Windows push button, centred under the text,
  // with a dark outline all round and "OK" inside on the face colour.
  EXPECT_GE(button.width, 60);
  EXPECT_LE(button.width, 100);
  EXPECT_GE(button.height, 20);
  EXPECT_LE(button.height, 30);
  EXPECT_NEAR(button.x + button.width / 2.0, image.width / 2.0, 1.5);
  EXPECT_GE(image.height - (button.y + button.height), 8);
  int bottom = button.y + button.height - 1, right = button.x + button.width - 1;
  EXPECT_TRUE(IsDark(image.at(button.x, button.y + button.height / 2)));
  EXPECT_TRUE(IsDark(image.at(right, button.y + button.height / 2)));
  EXPECT_TRUE(IsDark(image.at(button.x + button.width / 2, button.y)));
  EXPECT_TRUE(IsDark(image.at(button.x + button.width / 2, bottom)));
  Rect label{button.x + 6, button.y + 6, button.width - 12, button.height - 12};
  EXPECT_GT(CountDark(image, label), 10);
  int faceInside = 0;
  for (int y = label.y; y < label.y + label.height; ++y)
    for (int x = label.x; x < label.x + label.width; ++x)
      faceInside += image.at(x, y) == kFace;
  EXPECT_GT(faceInside, label.width * label.height / 2)
      << "the button's face is not the face colour";

  support::Key(display, "Return");
  EXPECT_EQ(child.next(2s), "result 1");
  EXPECT_EQ(child.finish(2s), 1);
}

TEST_P(MessageBox, ClicksAndKeysThatMustNotDismissIt) {
  BoxChild child(ShowErrorBox);
  Display *display = Test();
  Shown shown = WaitForBox(display);
  ASSERT_NE(shown.window, 0u);
  Rect box = support::RootGeometry(display, shown.window);
  auto [okX, okY] = ButtonCentre(display, shown);
  std::pair<int, int> face{box.x + 6, box.y + 6};
  std::pair<int, int> ok{okX, okY};
  std::pair<int, int> offBox{box.x + box.width + 40, box.y + box.height + 40};
  auto buttonImage = [&] {
    Image image = support::CaptureWindow(display, shown.window);
    const Rect &b = shown.button;
    std::vector<std::uint32_t> pixels;
    for (int y = b.y; y < b.y + b.height; ++y)
      for (int x = b.x; x < b.x + b.width; ++x)
        pixels.push_back(image.at(x, y));
    return pixels;
  };
  auto released = buttonImage();

  struct Drag {
    const char *name;
    std::pair<int, int> press, release;
    unsigned button;
  } drags[] = {
      {"press on OK, release off the box", ok, offBox, 1},
      {"press on OK, release on the face", ok, face, 1},
      {"press on the face, release on OK", face, ok, 1},
      {"right button on OK", ok, ok, 3},
      {"middle button on OK", ok, ok, 2},
  };
  for (const Drag &drag : drags) {
    SCOPED_TRACE(drag.name);
    support::MovePointer(display, drag.press.first, drag.press.second);
    support::PressButton(display, drag.button);
    bool armed = drag.press == ok && drag.button == 1;
    if (armed) {
      EXPECT_TRUE(support::WaitUntil([&] { return buttonImage() != released; }, 2s))
          << "OK is not drawn pressed while held";
      support::SavePng(support::CaptureWindow(display, shown.window),
                       support::ArtifactDir() + "/pressed.png");
    }
    support::MovePointer(display, drag.release.first, drag.release.second);
    if (armed && drag.release != ok) {
      EXPECT_TRUE(support::WaitUntil([&] { return buttonImage() == released; }, 2s))
          << "OK still looks pressed with the pointer away from it";
    }
    support::ReleaseButton(display, drag.button);
    EXPECT_EQ(child.next(300ms), std::nullopt);
    EXPECT_EQ(support::FindWindows(display, kProgram, "Error").size(), 1u);
  }
  support::MovePointer(display, offBox.first, offBox.second);

  for (const char *key : {"a", "Tab", "Shift_L", "F4", "BackSpace", "Up"}) {
    SCOPED_TRACE(key);
    support::Key(display, key);
    EXPECT_EQ(child.next(300ms), std::nullopt);
    EXPECT_EQ(support::FindWindows(display, kProgram, "Error").size(), 1u);
  }
  support::Key(display, "Return");
  EXPECT_EQ(child.next(2s), "result 1");
  EXPECT_EQ(child.finish(2s), 1);
}

TEST_P(MessageBox, RepaintsWhatAnotherWindowUncovers) {
  BoxChild child(ShowErrorBox);
  Display *display = Test();
  Shown shown = WaitForBox(display);
  ASSERT_NE(shown.window, 0u);
  Rect box = support::RootGeometry(display, shown.window);

  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0x204080;
  Window cover = XCreateWindow(display, DefaultRootWindow(display), box.x - 10, box.y - 10,
                               box.width + 20, box.height + 20, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, cover);
  XSync(display, False);
  EXPECT_TRUE(support::WaitUntil(
      [&] { return support::CaptureWindow(display, shown.window).at(2, 2) == 0x204080; }));
  XDestroyWindow(display, cover);
  XSync(display, False);
  EXPECT_TRUE(support::WaitUntil(
      [&] { return support::CaptureWindow(display, shown.window).pixels == shown.image.pixels; },
      3s))
      << "the box was not drawn again after being uncovered";

  support::Key(display, "Escape");
  EXPECT_EQ(child.next(2s), "result 1");
  EXPECT_EQ(child.finish(2s), 1);
}

// Procedure of the owner window: paints itself blue and reports input and posted messages.
LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_PAINT: {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    FillRect(dc, &paint.rcPaint, GetSysColorBrush(13)); // the highlight blue, kOwnerBlue
    EndPaint(window, &paint);
    return 0;
  }
  case WM_LBUTTONDOWN:
  case WM_LBUTTONUP:
  case WM_KEYDOWN:
  case WM_CHAR:
    Report("input " + std::to_string(message));
    return 0;
  case WM_USER:
    Report("posted");
    return 0;
  default:
    return DefWindowProcA(window, message, wParam, lParam);
  }
}

// Shows a window, posts it a message and shows a box, owned by the window or by nobody,
// then dispatches what is left in the queue.
int ShowBoxBesideWindow(bool owned) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = OwnerProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "BoxOwner";
  RegisterClassA(&windowClass);
  HWND owner = CreateWindowExA(0, "BoxOwner", "Owner", WS_OVERLAPPEDWINDOW, 60, 50, 700, 500,
                               nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  ShowWindow(owner, SW_SHOWNORMAL);
  UpdateWindow(owner);
  PostMessageA(owner, WM_USER, 0, 0);
  int result = MessageBoxA(owned ? owner : nullptr, kText, "Error", MB_OK);
  Report("result " + std::to_string(result) + (IsWindowEnabled(owner) ? " enabled" : " disabled"));
  auto end = std::chrono::steady_clock::now() + 300ms;
  MSG msg;
  while (std::chrono::steady_clock::now() < end) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    WaitForEvents(10);
  }
  Report("done");
  return result;
}

// The window beside the box: where its client area is, and the colour it shows there.
struct Beside {
  Window window = 0;
  Rect client{};
};
Beside FindBeside(Display *display) {
  Beside beside;
  beside.window = support::WaitForWindow(display, "BoxOwner");
  auto clients = support::Children(display, beside.window);
  if (!clients.empty())
    beside.client = support::RootGeometry(display, clients.front());
  return beside;
}

TEST_P(MessageBox, OverItsOwnerItKeepsItPaintedAndTakesItsInput) {
  BoxChild child([] { return ShowBoxBesideWindow(true); });
  Display *display = Test();
  Beside owner = FindBeside(display);
  ASSERT_NE(owner.window, 0u);
  Shown shown = WaitForBox(display);
  ASSERT_NE(shown.window, 0u);
  // The box's loop is the thread's queue: the message posted before it was dispatched.
  EXPECT_EQ(child.next(2s), "posted");

  Window transientFor = 0;
  EXPECT_TRUE(XGetTransientForHint(display, shown.window, &transientFor));
  EXPECT_EQ(transientFor, owner.window);
  Rect ownerOuter = OuterRect(display, owner.window), boxOuter = OuterRect(display, shown.window);
  EXPECT_NEAR(boxOuter.x + boxOuter.width / 2.0, ownerOuter.x + ownerOuter.width / 2.0, 1.5);
  EXPECT_NEAR(boxOuter.y + boxOuter.height / 2.0, ownerOuter.y + ownerOuter.height / 2.0, 1.5);

  // Spoil part of the owner's client area; the box must let the owner repaint it.
  ASSERT_GT(owner.client.width, 0);
  Window client = support::Children(display, owner.window).front();
  auto ownerPixel = [&] {
    return support::CaptureScreen(display, {owner.client.x + 10, owner.client.y + 10, 1, 1})
        .at(0, 0);
  };
  ASSERT_TRUE(support::WaitUntil([&] { return ownerPixel() == kOwnerBlue; }))
      << "the owner did not paint itself before the box";
  GC gc = XCreateGC(display, client, 0, nullptr);
  XSetForeground(display, gc, 0x000000);
  XFillRectangle(display, client, gc, 0, 0, 100, 100);
  XFreeGC(display, gc);
  XClearArea(display, client, 0, 0, 100, 100, True);
  XSync(display, False);
  EXPECT_TRUE(support::WaitUntil([&] { return ownerPixel() == kOwnerBlue; }, 3s))
      << "the owner was not repainted while the box was up";
  support::SavePng(support::CaptureScreen(display, ownerOuter),
                   support::ArtifactDir() + "/owner-and-box.png");

  // The owner is disabled while its box is up: a click on it reaches nobody.
  support::Click(display, owner.client.x + 20, owner.client.y + 20);
  EXPECT_EQ(child.next(300ms), std::nullopt);
  auto [okX, okY] = ButtonCentre(display, shown);
  support::Click(display, okX, okY);
  EXPECT_EQ(child.next(2s), "result 1 enabled");
  EXPECT_EQ(child.next(2s), "done");
  EXPECT_EQ(child.finish(2s), 1);
}

TEST_P(MessageBox, WithoutAnOwnerOtherWindowsKeepTheirInput) {
  BoxChild child([] { return ShowBoxBesideWindow(false); });
  Display *display = Test();
  Beside other = FindBeside(display);
  ASSERT_NE(other.window, 0u);
  Shown shown = WaitForBox(display);
  ASSERT_NE(shown.window, 0u);
  EXPECT_EQ(child.next(2s), "posted");
  Window transientFor = 0;
  EXPECT_FALSE(XGetTransientForHint(display, shown.window, &transientFor));
  // The box disables nothing: a click on the other window reaches it while the box is up.
  int x = other.client.x + 20, y = other.client.y + 20;
  support::Click(display, x, y);
  EXPECT_EQ(child.next(2s), "input " + std::to_string(WM_LBUTTONDOWN));
  EXPECT_EQ(child.next(2s), "input " + std::to_string(WM_LBUTTONUP));
  EXPECT_EQ(support::FindWindows(display, kProgram, "Error").size(), 1u);
  // Clicked, the other window may have come over the box; Escape goes to the box once it
  // has the focus again.
  if (Managed())
    support::SendToRoot(display, shown.window, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
  else
    XSetInputFocus(display, shown.window, RevertToParent, CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(support::WaitUntil([&] { return FocusedWindow(display) == shown.window; }));
  support::Key(display, "Escape");
  EXPECT_EQ(child.next(2s), "result 1 enabled");
  EXPECT_EQ(child.next(2s), "done");
  EXPECT_EQ(child.finish(2s), 1);
}

// A quit posted before the box: the box ends at once, and the quit waits for the loop after.
int QuitBeforeTheBox() {
  PostQuitMessage(7);
  int result = MessageBoxA(nullptr, kText, "Error", MB_OK);
  MSG msg;
  BOOL got = GetMessageA(&msg, nullptr, 0, 0);
  Report("result " + std::to_string(result) + " then " + std::to_string(got) + " " +
         std::to_string(msg.wParam));
  return result;
}

TEST_P(MessageBox, AQuitEndsItAtOnceAndIsLeftForTheLoopAfter) {
  BoxChild child(QuitBeforeTheBox);
  EXPECT_EQ(child.next(5s), "result 1 then 0 7");
  EXPECT_EQ(child.finish(2s), 1);
}

TEST_P(MessageBox, WaitsWithoutUsingTheProcessor) {
  BoxChild child(ShowErrorBox);
  Display *display = Test();
  Shown shown = WaitForBox(display);
  ASSERT_NE(shown.window, 0u);
  usleep(100000);
  long before = child.cpuTicks();
  usleep(1000000);
  long used = child.cpuTicks() - before;
  EXPECT_LE(used, sysconf(_SC_CLK_TCK) / 20) << "the box spins while it waits";
  support::Key(display, "Escape");
  EXPECT_EQ(child.next(2s), "result 1");
  EXPECT_EQ(child.finish(2s), 1);
}

// One way of dismissing the box.
struct Dismissal {
  const char *name;
  void (*dismiss)(Display *display, const Shown &shown, bool managed);
};

const Dismissal kDismissals[] = {
    {"Return", [](Display *d, const Shown &, bool) { support::Key(d, "Return"); }},
    {"KeypadEnter", [](Display *d, const Shown &, bool) { support::Key(d, "KP_Enter"); }},
    {"Space", [](Display *d, const Shown &, bool) { support::Key(d, "space"); }},
    {"Escape", [](Display *d, const Shown &, bool) { support::Key(d, "Escape"); }},
    {"AltF4", [](Display *d, const Shown &, bool) { support::Key(d, "alt+F4"); }},
    {"ClickOnOk",
     [](Display *d, const Shown &shown, bool) {
       auto [x, y] = ButtonCentre(d, shown);
       support::Click(d, x, y);
     }},
    {"CloseRequest",
     [](Display *d, const Shown &shown, bool managed) { RequestClose(d, shown.window, managed); }},
};

void PrintTo(const Dismissal &dismissal, std::ostream *out) {
  *out << dismissal.name;
}

class Dismissing : public ::testing::TestWithParam<std::tuple<bool, Dismissal>> {};

INSTANTIATE_TEST_SUITE_P(Ways, Dismissing,
                         ::testing::Combine(::testing::Values(false, true),
                                            ::testing::ValuesIn(kDismissals)),
                         [](const auto &info) {
                           return WindowManagerName(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

TEST_P(Dismissing, ReturnsOkOnlyAfterTheBoxIsGone) {
  auto [managed, dismissal] = GetParam();
  VirtualDisplay::Options options;
  options.windowManager = managed;
  VirtualDisplay display(options);
  display.setCurrent();
  Display *test = display.connection();
  support::MovePointer(test, 5, 5); // keys must reach the box by its focus, not the pointer
  BoxChild child(ShowErrorBox);
  Shown shown = WaitForBox(test);
  ASSERT_NE(shown.window, 0u);
  EXPECT_EQ(FocusedWindow(test), shown.window);
  EXPECT_EQ(child.next(200ms), std::nullopt) << "returned before being dismissed";

  dismissal.dismiss(test, shown, managed);
  EXPECT_EQ(child.next(2s), "result 1");
  // The child waits after returning: the box must already be gone.
  EXPECT_TRUE(support::FindWindows(test, kProgram).empty());
  XWindowAttributes attributes;
  auto handler = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  EXPECT_FALSE(XGetWindowAttributes(test, shown.window, &attributes));
  XSetErrorHandler(handler);
  EXPECT_EQ(child.finish(2s), 1);
}

// Measures boxes of several texts shown one after another by one child.
TEST(MessageBoxLayout, GrowsWithItsLinesAndWrapsLongOnes) {
  VirtualDisplay display;
  display.setCurrent();
  std::string longLine;
  for (int i = 0; i < 60; ++i)
    longLine += "word" + std::to_string(i) + " ";
  struct Case {
    const char *caption;
    std::string text;
  } cases[] = {
      {"One", "A short line"},
      {"Four", "First line\nThe second line is a little LONGER than the first\n\nFourth"},
      {"CarriageReturns", "First line\r\nSecond line"},
      {"Long", longLine},
  };
  BoxChild child([&] {
    for (const Case &c : cases)
      Report("result " + std::to_string(MessageBoxA(nullptr, c.text.c_str(), c.caption, MB_OK)));
    return 0;
  });
  Display *test = display.connection();
  std::map<std::string, Rect> sizes;
  std::map<std::string, int> rows;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.caption);
    Shown shown = WaitForBox(test, c.caption);
    ASSERT_NE(shown.window, 0u);
    support::SavePng(shown.image, support::ArtifactDir() + "/" + c.caption + ".png");
    sizes[c.caption] = support::RootGeometry(test, shown.window);
    rows[c.caption] = TextRows(shown.image, shown.button.y - 4);
    support::Key(test, "Return");
    ASSERT_EQ(child.next(2s), "result 1");
  }
  EXPECT_EQ(rows["One"], 1);
  EXPECT_EQ(sizes["One"].width, 178) << "a short text keeps the smallest width";
  EXPECT_EQ(sizes["One"].height, 88);

  // Four lines, the third empty: three runs of text, three more line heights.
  EXPECT_EQ(rows["Four"], 3);
  int extra = sizes["Four"].height - sizes["One"].height;
  EXPECT_GE(extra, 3 * 10);
  EXPECT_LE(extra, 3 * 18);
  EXPECT_GT(sizes["Four"].width, sizes["One"].width);

  EXPECT_EQ(rows["CarriageReturns"], 2);

  // A line too long for the screen is broken at spaces.
  EXPECT_GE(rows["Long"], 2);
  EXPECT_LE(sizes["Long"].width, 1280 * 5 / 8 + 2);
  EXPECT_GE(sizes["Long"].width, 1280 / 3);
  EXPECT_EQ(child.finish(2s), 0);
}

TEST(MessageBoxWithoutDisplay, ReturnsZeroAtOnce) {
  int unused = 4000;
  while (access(("/tmp/.X11-unix/X" + std::to_string(unused)).c_str(), F_OK) == 0)
    ++unused;
  struct Case {
    const char *name;
    std::optional<std::string> display;
  } cases[] = {
      {"no DISPLAY", std::nullopt},
      {"no server at DISPLAY", ":" + std::to_string(unused)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BoxChild child([&] {
      if (c.display)
        setenv("DISPLAY", c.display->c_str(), 1);
      else
        unsetenv("DISPLAY");
      return MessageBoxA(nullptr, kText, "Error", MB_OK);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(child.finish(2s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
}

} // namespace

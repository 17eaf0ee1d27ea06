// The layer in process on the backend without a display: the queue, messages through
// creation, showing, sizes and closing, default processing, the menu and the message box,
// driven by the backend's own input and read back from its pixels. No server runs, so each
// case takes milliseconds; the same behaviour is checked on real servers by the other suites.
#include <gtest/gtest.h>

#include "instruments.h"
#include "layer.h"
#include "loop.h"
#include "null/null.h"
#include "probes.h"
#include "recorder.h"
#include "artifacts.h"
#include "support.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace winapi; // the layer's own state and operations, which these tests reach

using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kBarFace = 0xf0f0f0;
constexpr std::uint32_t kHighlight = 0x0078d7;
constexpr UINT kExit = 40001, kSphere = 40002; // the items of menu 101

using probes::Create;
using probes::PlainProc;
using probes::RefusingProc;
using probes::Register;

// What a test does when a window of the Hooked class gets a message: its next input, given
// when the layer is ready for it, as a user acts on what the screen shows. A hook runs once,
// unless it answers false for a message it was not waiting for.
std::map<UINT, std::function<bool(WPARAM)>> hooks;
LRESULT CALLBACK HookedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (auto hook = hooks.find(message); hook != hooks.end()) {
    std::function<bool(WPARAM)> act = std::move(hook->second);
    hooks.erase(hook);
    if (!act(wParam))
      hooks[message] = std::move(act);
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// The pixel without its alpha, 0xRRGGBB.
std::uint32_t Rgb(const null::Picture &picture, int x, int y) {
  return picture.At(x, y) & 0xffffffu;
}

// A window as the screen would show it, its menu bar strip above its client area, kept with the
// test's pictures.
void SavePicture(HWND window, const std::string &name) {
  null::Picture bar = null::PictureOf(window, Part::kMenuBar);
  null::Picture client = null::PictureOf(window, Part::kClient);
  support::Image image;
  image.width = client.width;
  image.height = bar.height + client.height;
  for (const null::Picture *part : {&bar, &client})
    for (std::uint32_t pixel : part->pixels)
      image.pixels.push_back(pixel & 0xffffffu);
  support::SavePng(image, support::ArtifactDir() + "/" + name + ".png");
}

// The windows of the layer's own classes that are on screen: pop-up menus and boxes.
std::vector<HWND> ShownOwnWindows() {
  std::vector<HWND> shown;
  for (HWND window : layer.windows)
    if (window->windowClass->ownClass && null::IsShown(window))
      shown.push_back(window);
  return shown;
}

// Dispatches messages until none is left and the backend has nothing queued: nothing more
// comes without new input.
void Drain() {
  MSG msg;
  while (null::Queued() > 0 || PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
}

// Each case on a backend of its own, chosen as a user chooses it.
class NullLayer : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("WINAPI_BACKEND", "null", 1);
    recorder_.Install();
  }
  void TearDown() override {
    recorder_.Uninstall();
    hooks.clear();
    ResetLayer();
    unsetenv("WINAPI_BACKEND");
  }
  Recorder recorder_;
};

TEST_F(NullLayer, IsChosenOnlyWhenAskedFor) {
  EXPECT_NE(Register("Probe"), 0);
  HWND window = Create("Probe");
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(null::IsShown(window));
  ResetLayer();
  // Without the choice and without a display there is no window.
  unsetenv("WINAPI_BACKEND");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(Register("Probe"), 0);
}

TEST_F(NullLayer, CreationSendsCreateMessagesAndShowAndUpdatePaintOnce) {
  ASSERT_NE(Register("Probe", PlainProc, COLOR_WINDOW + 1, 101), 0);
  HWND window = Create("Probe");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(recorder_.Names(),
            (std::vector<std::string>{"WM_NCCREATE", "WM_NCCALCSIZE", "WM_CREATE"}));
  EXPECT_FALSE(IsWindowVisible(window));
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 960 - 8); // three quarters of 1280x1024 less frame, caption and bar
  EXPECT_EQ(client.bottom, 768 - 8 - 19 - 19);

  recorder_.Clear();
  ShowWindow(window, SW_SHOWDEFAULT);
  EXPECT_EQ(recorder_.TopLevelNames(),
            (std::vector<std::string>{"WM_SHOWWINDOW", "WM_ERASEBKGND", "WM_SIZE"}));
  EXPECT_EQ(recorder_.Find("WM_SIZE")->lParam, MAKELPARAM(952, 722));
  EXPECT_TRUE(null::IsShown(window));
  recorder_.Clear();
  UpdateWindow(window);
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"WM_PAINT", "WM_ERASEBKGND"}));
  recorder_.Clear();
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << MessageName(msg.message);

  // The class brush filled the client area; the bar is its face with two titles in text.
  null::Picture picture = null::PictureOf(window, Part::kClient);
  ASSERT_EQ(picture.width, 952);
  ASSERT_EQ(picture.height, 722);
  for (auto [x, y] : {std::pair{0, 0}, {951, 0}, {0, 721}, {951, 721}, {476, 361}})
    EXPECT_EQ(Rgb(picture, x, y), 0xffffffu) << x << "," << y;
  null::Picture bar = null::PictureOf(window, Part::kMenuBar);
  ASSERT_EQ(bar.width, 952);
  ASSERT_EQ(bar.height, 19);
  EXPECT_EQ(Rgb(bar, 951, 18), kBarFace);
  int dark = 0;
  for (int y = 0; y < bar.height; ++y)
    for (int x = 0; x < 80; ++x)
      dark += Rgb(bar, x, y) == 0;
  EXPECT_GT(dark, 20) << "no titles on the bar";
  SavePicture(window, "window");
}

TEST_F(NullLayer, MinimiseMaximiseRestoreAndHide) {
  ASSERT_NE(Register("Probe"), 0);
  HWND window = Create("Probe");
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  recorder_.Clear();

  ShowWindow(window, SW_MINIMIZE);
  ASSERT_NE(recorder_.Find("WM_SIZE"), nullptr);
  EXPECT_EQ(recorder_.Find("WM_SIZE")->wParam, static_cast<WPARAM>(SIZE_MINIMIZED));
  EXPECT_TRUE(IsIconic(window));
  EXPECT_FALSE(null::IsShown(window));
  Drain();
  EXPECT_EQ(recorder_.Count("WM_PAINT"), 0);
  recorder_.Clear();
  ShowWindow(window, SW_RESTORE);
  EXPECT_EQ(recorder_.Find("WM_SIZE")->lParam, MAKELPARAM(952, 741));
  Drain();
  EXPECT_EQ(recorder_.Count("WM_PAINT"), 1) << recorder_.Dump();

  // With no window manager a maximised window fills the screen.
  recorder_.Clear();
  ShowWindow(window, SW_SHOWMAXIMIZED);
  ASSERT_TRUE(PumpUntil([&] {
    const Call *size = recorder_.Find("WM_SIZE");
    return size && size->wParam == SIZE_MAXIMIZED;
  })) << recorder_.Dump();
  EXPECT_EQ(recorder_.Find("WM_SIZE")->lParam, MAKELPARAM(1280, 1024));
  null::Picture picture = null::PictureOf(window, Part::kClient);
  ASSERT_EQ(picture.width, 1280);
  EXPECT_EQ(Rgb(picture, 1279, 1023), 0xffffffu);

  recorder_.Clear();
  EXPECT_TRUE(ShowWindow(window, SW_HIDE));
  EXPECT_EQ(recorder_.Names().at(0), "WM_SHOWWINDOW");
  EXPECT_FALSE(null::IsShown(window));
  EXPECT_FALSE(ShowWindow(window, SW_HIDE));
  InvalidateRect(window, nullptr, TRUE);
  Drain();
  EXPECT_EQ(recorder_.Count("WM_PAINT"), 0);
}

TEST_F(NullLayer, CreationAnsweredMinusOneFailsAndClassesRegisterOnceByName) {
  ASSERT_NE(Register("Refusing", RefusingProc), 0);
  EXPECT_EQ(Create("Refusing"), nullptr);
  EXPECT_TRUE(layer.windows.empty());
  EXPECT_EQ(recorder_.Names().back(), "WM_NCDESTROY");

  EXPECT_NE(Register("Once"), 0);
  EXPECT_EQ(Register("ONCE"), 0);
  EXPECT_EQ(Create("Missing"), nullptr);
  HWND window = Create("Once");
  EXPECT_FALSE(UnregisterClassA("Once", nullptr));
  DestroyWindow(window);
  EXPECT_TRUE(UnregisterClassA("Once", nullptr));
}

// The screen set before the backend opens is the one windows are placed and sized on, and the
// layer's metrics follow its dots per inch.
TEST_F(NullLayer, TheScreenSetIsTheOneWindowsAreMadeOn) {
  null::SetScreen({100, 50, 2020, 1130}, 192);
  ASSERT_NE(Register("Probe", PlainProc, COLOR_WINDOW + 1, 101), 0);
  HWND window = Create("Probe");
  null::SetScreen({0, 0, 1280, 1024}, 96); // for the backends opened after
  ASSERT_NE(window, nullptr);
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 1440 - 8);           // three quarters of the work area, less the frame
  EXPECT_EQ(client.bottom, 810 - 8 - 19 - 38); // and the caption, and a bar of twice the height
  POINT origin = Native().ScreenOrigin(window);
  EXPECT_EQ(origin.x, 100 + 4);
  EXPECT_EQ(origin.y, 50 + 4 + 19);
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  null::Picture bar = null::PictureOf(window, Part::kMenuBar);
  EXPECT_EQ(bar.height, 38);
  // The built-in font at 192 dots per inch: each dot of it a square of two pixels.
  EXPECT_EQ(Native().TextWidth("File"), 2 * 4 * 6);
}

TEST_F(NullLayer, GrowingInvalidatesOnlyTheUncoveredPartAndShrinkingNothing) {
  ASSERT_NE(Register("Probe"), 0);
  HWND window = Create("Probe");
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  auto resize = [&](int width, int height) {
    recorder_.Clear();
    null::Configure(window, width, height);
    PumpUntil([&] { return null::Queued() == 0 && !GetUpdateRect(window, nullptr, FALSE); });
  };
  resize(700, 500);
  ASSERT_NE(recorder_.Find("WM_SIZE"), nullptr) << recorder_.Dump();
  EXPECT_EQ(recorder_.Find("WM_SIZE")->lParam, MAKELPARAM(700, 500));
  EXPECT_EQ(recorder_.Count("WM_PAINT"), 0) << recorder_.Dump();

  resize(900, 500);
  EXPECT_EQ(recorder_.Find("WM_SIZE")->lParam, MAKELPARAM(900, 500));
  ASSERT_EQ(recorder_.Count("WM_PAINT"), 1) << recorder_.Dump();
  EXPECT_EQ(recorder_.paints.at(0).left, 700);
  EXPECT_EQ(recorder_.paints.at(0).right, 900);
  EXPECT_EQ(recorder_.paints.at(0).bottom, 500);
  EXPECT_EQ(null::PictureOf(window, Part::kClient).width, 900);
}

TEST_F(NullLayer, GetMessageSleepsUntilSomethingArrivesAndTheTimeoutHolds) {
  ASSERT_NE(Register("Probe"), 0);
  HWND window = Create("Probe");
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageA(&msg);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(winapi::WaitForEvents(50));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  // Another thread asks for the close after a while, as a window manager would.
  std::jthread closer([window] {
    std::this_thread::sleep_for(200ms);
    null::RequestClose(window);
  });
  rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  start = std::chrono::steady_clock::now();
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  auto waited = std::chrono::steady_clock::now() - start;
  getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_SYSCOMMAND));
  EXPECT_GE(waited, 150ms);
  auto cpu = [](const rusage &usage) {
    return usage.ru_utime.tv_sec * 1000000L + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_sec * 1000000L + usage.ru_stime.tv_usec;
  };
  EXPECT_LT(cpu(after) - cpu(before), 50000) << "GetMessageA used CPU while waiting";

  // Something queued ends a wait at once.
  null::Focus(window, true);
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(winapi::WaitForEvents(5000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(NullLayer, DeviceContextsAreCountedAndReleasedOnce) {
  ASSERT_NE(Register("Probe"), 0);
  HWND window = Create("Probe");
  HDC first = GetDC(window);
  HDC second = GetDC(window);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ReleaseDC(window, first), 1);
  EXPECT_EQ(ReleaseDC(window, first), 0);
  EXPECT_EQ(ReleaseDC(window, second), 1);
  EXPECT_EQ(figures.dcsHandedOut, 2);
  EXPECT_EQ(figures.dcsReleased, 2);
}

TEST_F(NullLayer, HasNoPixelFormats) {
  ASSERT_NE(Register("Probe"), 0);
  HWND window = Create("Probe");
  HDC dc = GetDC(window);
  PIXELFORMATDESCRIPTOR wanted{};
  wanted.nSize = sizeof wanted;
  wanted.nVersion = 1;
  wanted.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  wanted.iPixelType = PFD_TYPE_RGBA;
  wanted.cColorBits = 24;
  EXPECT_EQ(ChoosePixelFormat(dc, &wanted), 0);
  ReleaseDC(window, dc);
}

// The columns of the bar's titles: runs of columns with text, a title's letters together.
std::vector<std::pair<int, int>> Titles(const null::Picture &bar) {
  std::vector<std::pair<int, int>> titles;
  int gap = 100;
  for (int x = 0; x < bar.width; ++x) {
    bool ink = false;
    for (int y = 0; y < bar.height; ++y)
      ink |= Rgb(bar, x, y) != kBarFace && Rgb(bar, x, y) != kHighlight;
    if (ink && gap > 4)
      titles.push_back({x, x});
    if (ink)
      titles.back().second = x;
    gap = ink ? 0 : gap + 1;
  }
  return titles;
}

// A window with menu 101, shown and focused, with nothing left to take.
class NullMenu : public NullLayer {
protected:
  void SetUp() override {
    NullLayer::SetUp();
    ASSERT_NE(Register("Menued", HookedProc, COLOR_WINDOW + 1, 101), 0);
    window_ = Create("Menued");
    ASSERT_NE(window_, nullptr);
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
    ASSERT_TRUE(Settle());
    ASSERT_EQ(null::FocusHolder(), window_);
    titles_ = Titles(null::PictureOf(window_, Part::kMenuBar));
    ASSERT_EQ(titles_.size(), 2u) << "the bar does not show File and Edit";
    recorder_.Clear();
  }
  // Pumps until every event is read and no menu is open.
  bool Settle() {
    return PumpUntil([] { return null::Queued() == 0 && !layer.menu; });
  }
  // The screen point in the middle of a bar title: 0 File, 1 Edit.
  POINT Title(int index) const {
    POINT origin = Native().ScreenOrigin(window_);
    return {origin.x + (titles_[index].first + titles_[index].second) / 2, origin.y + 9};
  }
  int Toggles() const {
    int count = 0;
    for (const Call &call : recorder_.calls)
      count += call.message == WM_COMMAND && LOWORD(call.wParam) == kSphere;
    return count;
  }
  void F10Round() {
    for (std::uint32_t key : {XKB_KEY_F10, XKB_KEY_Right, XKB_KEY_Down, XKB_KEY_Return})
      null::Type(key);
  }

  HWND window_ = nullptr;
  std::vector<std::pair<int, int>> titles_;
};

// Keys typed ahead at no delay: each round toggles once through the menu.
TEST_F(NullMenu, KeysTypedAheadEachToggleOnce) {
  struct Round {
    const char *name;
    std::vector<std::uint32_t> keys;
    int rounds;
  } rounds[] = {
      {"F10", {XKB_KEY_F10, XKB_KEY_Right, XKB_KEY_Down, XKB_KEY_Return}, 1},
      {"F10", {XKB_KEY_F10, XKB_KEY_Right, XKB_KEY_Down, XKB_KEY_Return}, 25},
      {"Alt", {XKB_KEY_Alt_L, XKB_KEY_Right, XKB_KEY_Return, XKB_KEY_Return}, 1},
      {"Alt", {XKB_KEY_Alt_L, XKB_KEY_Right, XKB_KEY_Return, XKB_KEY_Return}, 25},
  };
  for (const Round &round : rounds) {
    SCOPED_TRACE(std::string(round.name) + " x" + std::to_string(round.rounds));
    recorder_.Clear();
    for (int i = 0; i < round.rounds; ++i)
      for (std::uint32_t key : round.keys)
        null::Type(key);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Toggles(), round.rounds) << recorder_.Dump();
    EXPECT_TRUE(ShownOwnWindows().empty());
  }
}

// The pointer: the title pressed opens its pop-up and lights it, an item clicked is chosen.
TEST_F(NullMenu, ByThePointerTheTitleIsLitAndTheItemChosen) {
  bool lit = false, popupBelowTitle = false;
  POINT origin = Native().ScreenOrigin(window_);
  hooks[WM_INITMENUPOPUP] = [&](WPARAM) {
    // Its one item hangs below the title.
    null::Click({Title(1).x, origin.y + 19 + 10});
    return true;
  };
  hooks[WM_MENUSELECT] = [&](WPARAM selected) {
    if (LOWORD(selected) != kSphere)
      return false;
    null::Picture bar = null::PictureOf(window_, Part::kMenuBar);
    lit = Rgb(bar, titles_[1].first - 3, 2) == kHighlight;
    SavePicture(window_, "open-title");
    std::vector<HWND> popups = ShownOwnWindows();
    if (popups.size() == 1) {
      SavePicture(popups[0], "popup");
      POINT at = Native().ScreenOrigin(popups[0]);
      int left = origin.x + titles_[1].first;
      popupBelowTitle = at.y == origin.y + 19 && at.x <= left && at.x > left - 10;
    }
    return true;
  };
  null::Click(Title(1));
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(lit) << "the open title is not lit";
  EXPECT_TRUE(popupBelowTitle) << "no pop-up hung below the title";
  EXPECT_EQ(Toggles(), 1) << recorder_.Dump();
  EXPECT_TRUE(ShownOwnWindows().empty());
  null::Picture bar = null::PictureOf(window_, Part::kMenuBar);
  for (int x = 0; x < bar.width; ++x)
    ASSERT_NE(Rgb(bar, x, 2), kHighlight) << "a title stayed lit at " << x;
}

// Every way an open menu must end ends it, and the next round toggles once.
TEST_F(NullMenu, EveryEndingLeavesNoPopupAndTheNextRoundTogglesOnce) {
  ASSERT_NE(Register("Other"), 0);
  HWND other = CreateWindowExA(0, "Other", "Other", WS_OVERLAPPEDWINDOW, 1000, 800, 200, 150,
                               nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  struct Ending {
    const char *name;
    std::function<void()> end;
  } endings[] = {
      {"Escape twice", [] { null::Type(XKB_KEY_Escape), null::Type(XKB_KEY_Escape); }},
      {"focus lost", [&] { null::Focus(window_, false); }},
      {"another window activated", [&] { null::Focus(other, true); }},
      {"click in the client area",
       [&] {
         POINT origin = Native().ScreenOrigin(window_);
         null::Click({origin.x + 400, origin.y + 400});
       }},
      {"click off every window",
       [] {
         null::Click({1270, 1015});
       }},
      {"released away after a drag",
       [&] {
         null::MovePointer(Title(0));
         null::MovePointer({Title(0).x + 300, Title(0).y + 300});
         null::Button(0, false);
       }},
  };
  ShowWindow(other, SW_SHOWNOACTIVATE);
  for (const Ending &ending : endings) {
    SCOPED_TRACE(ending.name);
    recorder_.Clear();
    hooks[WM_INITMENUPOPUP] = [&](WPARAM) { return ending.end(), true; };
    bool drag = std::string(ending.name) == "released away after a drag";
    null::MovePointer(Title(1));
    null::Button(0, true);
    if (!drag)
      null::Button(0, false);
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(ShownOwnWindows().empty());
    EXPECT_EQ(Toggles(), 0);
    EXPECT_EQ(recorder_.Count("WM_EXITMENULOOP"), 1) << recorder_.Dump();
    null::Focus(window_, true);
    F10Round();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Toggles(), 1) << recorder_.Dump();
  }
}

// A close request while a pop-up is open ends the menu and then the window.
TEST_F(NullMenu, ACloseRequestWithAPopupOpenEndsTheMenuAndTheWindow) {
  hooks[WM_INITMENUPOPUP] = [&](WPARAM) { return null::RequestClose(window_), true; };
  null::Click(Title(0));
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(window_); }));
  EXPECT_TRUE(ShownOwnWindows().empty());
  EXPECT_EQ(layer.menu, nullptr);
}

// Default processing: Alt+F4 is the system command to close, which ends the window; F10
// alone goes to the menu, which Escape twice leaves with nothing chosen.
TEST_F(NullMenu, DefaultProcessingClosesOnAltF4AndTakesF10ToTheMenu) {
  null::Type(XKB_KEY_F10);
  null::Type(XKB_KEY_Escape);
  null::Type(XKB_KEY_Escape);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(recorder_.Count("WM_ENTERMENULOOP"), 1) << recorder_.Dump();
  EXPECT_EQ(recorder_.Count("WM_EXITMENULOOP"), 1);
  EXPECT_EQ(Toggles(), 0);

  recorder_.Clear();
  null::Key(XKB_KEY_Alt_L, true);
  null::Type(XKB_KEY_F4);
  null::Key(XKB_KEY_Alt_L, false);
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(window_); }));
  std::vector<std::string> closing;
  for (const Call &call : recorder_.calls)
    if (call.message == WM_SYSCOMMAND || call.message == WM_CLOSE || call.message == WM_DESTROY)
      closing.push_back(MessageName(call.message) + "@" + std::to_string(call.depth));
  EXPECT_EQ(closing, (std::vector<std::string>{"WM_SYSCOMMAND@0", "WM_CLOSE@1", "WM_DESTROY@2"}))
      << recorder_.Dump();
  EXPECT_EQ(recorder_.Find("WM_SYSCOMMAND")->wParam & 0xFFF0, static_cast<WPARAM>(SC_CLOSE));
}
constexpr std::uint32_t kFace = 0xF0F0F0;

// The OK button's outline in the box's client area: the bottom-most drawing under its middle,
// followed along its edges.
RECT FindButton(const null::Picture &box) {
  int middle = box.width / 2, bottom = box.height - 1;
  while (bottom > 0 && Rgb(box, middle, bottom) == kFace)
    --bottom;
  int left = middle, right = middle, top = bottom;
  while (left > 0 && Rgb(box, left - 1, bottom) != kFace)
    --left;
  while (right < box.width - 1 && Rgb(box, right + 1, bottom) != kFace)
    ++right;
  while (top > 0 && Rgb(box, left, top - 1) != kFace)
    --top;
  return {left, top, right + 1, bottom + 1};
}

// Dark pixels of a picture above a row: the box's text.
int DarkAbove(const null::Picture &picture, int row) {
  int dark = 0;
  for (int y = 0; y < row; ++y)
    for (int x = 0; x < picture.width; ++x) {
      std::uint32_t pixel = Rgb(picture, x, y);
      dark += (pixel >> 16 & 0xff) < 110 && (pixel >> 8 & 0xff) < 110 && (pixel & 0xff) < 110;
    }
  return dark;
}

// The message box on screen, if one is.
HWND ShownBox() {
  for (HWND window : ShownOwnWindows())
    if (window->style & WS_CAPTION)
      return window;
  return nullptr;
}

// A window of the test's shown and focused, whose losing the focus to a box shown over it
// lets the test act on the box.
class NullMessageBox : public NullLayer {
protected:
  void SetUp() override {
    NullLayer::SetUp();
    ASSERT_NE(Register("Watch", HookedProc), 0);
    watch_ = CreateWindowExA(0, "Watch", "Watch", WS_OVERLAPPEDWINDOW, 100, 100, 600, 400, nullptr,
                             nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(watch_, nullptr);
    ShowWindow(watch_, SW_SHOWNORMAL);
    UpdateWindow(watch_);
    ASSERT_TRUE(PumpUntil([&] { return null::FocusHolder() == watch_; }));
    null::MovePointer({5, 5}); // keys must reach the box by its focus, not the pointer
  }
  // Shows a box, runs the test's look at it once it has the focus, and gives its result.
  int ShowBox(HWND owner, const std::function<void(HWND box)> &onShown) {
    hooks[WM_KILLFOCUS] = [&](WPARAM) {
      HWND box = ShownBox();
      EXPECT_NE(box, nullptr) << "the focus went elsewhere than to a box";
      if (!box)
        return null::Type(XKB_KEY_Escape), true;
      onShown(box);
      return true;
    };
    return MessageBoxA(owner, "ChoosePixelFormat failed", "Error", MB_OK);
  }
  // The screen point in the middle of the box's button.
  static POINT ButtonCentre(HWND box) {
    RECT button = FindButton(null::PictureOf(box, Part::kClient));
    POINT origin = Native().ScreenOrigin(box);
    return {origin.x + (button.left + button.right) / 2,
            origin.y + (button.top + button.bottom) / 2};
  }

  HWND watch_ = nullptr;
};

TEST_F(NullMessageBox, IsAFocusedDialogCentredOnItsOwnerWhichTakesNoInputMeanwhile) {
  struct Case {
    const char *name;
    bool owned;
  } cases[] = {{"without an owner", false}, {"over its owner", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bool looked = false;
    int result = ShowBox(c.owned ? watch_ : nullptr, [&](HWND box) {
      looked = true;
      null::Picture picture = null::PictureOf(box, Part::kClient);
      RECT button = FindButton(picture);
      EXPECT_GE(button.bottom - button.top, 10);
      EXPECT_GE(button.right - button.left, 40);
      EXPECT_GT(DarkAbove(picture, button.top - 4), 30) << "no text above the button";
      EXPECT_EQ(Rgb(picture, 2, 2), kFace);
      EXPECT_EQ(null::PictureOf(box, Part::kMenuBar).width, 0);
      // In the middle of its owner, or of the screen.
      POINT origin = Native().ScreenOrigin(box);
      POINT centre = {origin.x + box->clientWidth / 2, origin.y + box->clientHeight / 2};
      POINT owner = Native().ScreenOrigin(watch_);
      POINT expected =
          c.owned ? POINT{owner.x + watch_->clientWidth / 2, owner.y + watch_->clientHeight / 2}
                  : POINT{640, 512};
      EXPECT_LE(std::abs(centre.x - expected.x), 12) << centre.x;
      EXPECT_LE(std::abs(centre.y - expected.y), 12) << centre.y;
      EXPECT_EQ(IsWindowEnabled(watch_), !c.owned);
      SavePicture(box, c.owned ? "owned-box" : "box");
      null::Type(XKB_KEY_Return);
    });
    EXPECT_TRUE(looked);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(ShownBox(), nullptr);
    EXPECT_TRUE(IsWindowEnabled(watch_));
    // The focus comes back to the window that had it.
    ASSERT_TRUE(PumpUntil([&] { return null::FocusHolder() == watch_; }));
  }
}

// One way of dismissing the box.
struct Dismissal {
  const char *name;
  std::function<void(HWND box)> dismiss;
};

TEST_F(NullMessageBox, EachDismissalReturnsOkOnlyOnceTheBoxIsGone) {
  const Dismissal dismissals[] = {
      {"Return", [](HWND) { null::Type(XKB_KEY_Return); }},
      {"KeypadEnter", [](HWND) { null::Type(XKB_KEY_KP_Enter); }},
      {"Space", [](HWND) { null::Type(XKB_KEY_space, ' '); }},
      {"Escape", [](HWND) { null::Type(XKB_KEY_Escape); }},
      {"AltF4",
       [](HWND) {
         null::Key(XKB_KEY_Alt_L, true);
         null::Type(XKB_KEY_F4);
         null::Key(XKB_KEY_Alt_L, false);
       }},
      {"ClickOnOk", [](HWND box) { null::Click(ButtonCentre(box)); }},
      {"CloseRequest", [](HWND box) { null::RequestClose(box); }},
  };
  for (const Dismissal &dismissal : dismissals) {
    SCOPED_TRACE(dismissal.name);
    HWND shown = nullptr;
    int result = ShowBox(nullptr, [&](HWND box) {
      shown = box;
      dismissal.dismiss(box);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_NE(shown, nullptr);
    EXPECT_FALSE(IsWindow(shown)) << "the box outlived its call";
    ASSERT_TRUE(PumpUntil([&] { return null::FocusHolder() == watch_; }));
  }
}

// What must not dismiss it: other keys, a click beside the button, a press on it released
// away from it, a click on another window.
TEST_F(NullMessageBox, ClicksAndKeysThatMustNotDismissIt) {
  int dismissedBy = 0;
  int result = ShowBox(nullptr, [&](HWND box) {
    POINT centre = ButtonCentre(box);
    POINT origin = Native().ScreenOrigin(box);
    null::Type(XKB_KEY_a, 'a');
    null::Type(XKB_KEY_Tab);
    null::Click({origin.x + 5, origin.y + 5});
    null::MovePointer(centre);
    null::Button(0, true);
    null::MovePointer({origin.x + 5, origin.y + 5});
    null::Button(0, false);
    null::Click({150, 300}); // on the test's window
    hooks[WM_LBUTTONUP] = [&](WPARAM) {
      // Still up after all of that: Escape ends it.
      dismissedBy = ShownBox() ? 1 : -1;
      null::Type(XKB_KEY_Escape);
      return true;
    };
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dismissedBy, 1) << "the box went before Escape";
}

// A quit ends the box at once and is left for the loop it returns to.
TEST_F(NullMessageBox, AQuitEndsItAtOnceAndIsLeftForTheLoopAfter) {
  PostQuitMessage(5);
  int result = ShowBox(nullptr, [](HWND) {});
  EXPECT_NE(result, 0);
  EXPECT_EQ(ShownBox(), nullptr);
  MSG msg;
  EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 5u);
}

// The descriptor an ending signal writes to: written from the window procedure as the session
// ends, so the parent sees what the child's procedure was told.
int endingReport = -1;
LRESULT CALLBACK EndingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_QUERYENDSESSION || message == WM_ENDSESSION) {
    char said = message == WM_QUERYENDSESSION ? 'Q' : 'E';
    if (write(endingReport, &said, 1) != 1)
      _exit(93);
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// SIGTERM wakes the thread asleep in GetMessageA: the session ends as on Windows, and the
// process with 128 + the signal.
TEST(NullEndingSignal, WakesTheWaitAndEndsTheSession) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    endingReport = report[1];
    setenv("WINAPI_BACKEND", "null", 1);
    CatchEndingSignals();
    HWND window = Register("Ending", EndingProc) ? Create("Ending") : nullptr;
    if (!window)
      _exit(90);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageA(&msg);
    if (write(report[1], "S", 1) != 1)
      _exit(91);
    while (GetMessageA(&msg, nullptr, 0, 0))
      DispatchMessageA(&msg);
    _exit(92);
  }
  close(report[1]);
  std::string said;
  auto readSome = [&] {
    pollfd watched{report[0], POLLIN, 0};
    char buffer[16];
    ssize_t got = poll(&watched, 1, 5000) == 1 ? read(report[0], buffer, sizeof buffer) : 0;
    if (got > 0)
      said.append(buffer, static_cast<std::size_t>(got));
    return got > 0;
  };
  ASSERT_TRUE(readSome()) << "the child showed no window";
  ASSERT_EQ(said, "S");
  kill(child, SIGTERM);
  while (readSome()) {
  }
  int status = 0;
  bool ended = support::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  close(report[0]);
  ASSERT_TRUE(ended) << "the signal did not end the wait";
  EXPECT_EQ(said, "SQE");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
}

} // namespace

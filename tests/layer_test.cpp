// The Win32 layer in process, on a private X server: classes, windows, the
// queue, painting, sizes, closing and device contexts.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "layer.h"
#include "x11/x11.h"
#include "loop.h"
#include "probes.h"
#include "recorder.h"
#include "servers.h"
#include "x11/requests.h"
#include "artifacts.h"
#include "support.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace winapi; // the layer's own state and operations, which these tests reach

using namespace std::chrono_literals;
using support::VirtualDisplay;

namespace {

using probes::PlainProc;
using probes::RefusingProc;
using probes::Register;

// WS_OVERLAPPEDWINDOW gives the window its frame and caption, so the sizes expected below take off
// 8 pixels of frame both ways and 19 of caption in height.
HWND Create(const char *name) {
  return probes::Create(name, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN);
}

// The tests of this fixture run on a server with and without a window manager, which GetParam()
// tells, and read what reached the window procedure from recorder_. They look at the result
// through Test(), a second X connection, so they see what another client sees.
class Layer : public OnServer {
protected:
  // The base makes the server first, and the recorder is in place before a test creates its first
  // window, so creation messages are recorded too.
  void SetUp() override {
    OnServer::SetUp();
    recorder_.Install();
  }
  // The recorder comes out before the layer is reset, so what the reset does is not recorded.
  void TearDown() override {
    recorder_.Uninstall();
    ResetLayer();
  }

  Recorder recorder_;
};

// false runs without a window manager and true with one. Where the two behave differently, a test
// branches on GetParam().
INSTANTIATE_TEST_SUITE_P(WindowManager, Layer, ::testing::Values(false, true),
                         [](const auto &info) { return WindowManagerName(info.param); });

TEST_P(Layer, CreationSendsCreateMessagesAndLeavesTheWindowHidden) {
  ASSERT_NE(Register("Probe"), 0);
  HWND window = Create("Probe");
  ASSERT_NE(window, nullptr);
  // The list is compared as a whole, so an extra message or another order fails as well as a
  // lacking one.
  EXPECT_EQ(recorder_.Names(),
            (std::vector<std::string>{"WM_NCCREATE", "WM_NCCALCSIZE", "WM_CREATE"}));
  EXPECT_FALSE(IsWindowVisible(window));
  XWindowAttributes attributes;
  XGetWindowAttributes(Test(), x11::Frame(window), &attributes);
  EXPECT_EQ(attributes.map_state, IsUnmapped);

  // Three quarters of 1280x1024 less frame, caption and no menu bar.
  RECT client;
  GetClientRect(window, &client);
  // With the numbers: 1280 * 3 / 4 = 960, less 8 is 952 wide, and 1024 * 3 / 4 = 768, less 27 is
  // 741 high.
  EXPECT_EQ(client.right, 960 - 8);
  EXPECT_EQ(client.bottom, 768 - 8 - 19);
}

TEST_P(Layer, ShowAndUpdatePaintOnceAndTheFirstExposureAddsNoPaint) {
  // The brush is a system colour's index plus one, as Win32 takes it, since zero would mean no
  // brush. The last argument gives the class a menu, whose bar takes 19 more pixels from the
  // client area: 741 - 19 = 722.
  ASSERT_NE(Register("Probe", PlainProc, COLOR_WINDOW + 1, 101), 0);
  HWND window = Create("Probe");
  ASSERT_NE(window, nullptr);
  // Forgets the creation messages, so the lists below hold just what showing sends.
  recorder_.Clear();
  ShowWindow(window, SW_SHOWDEFAULT);
  // As on Windows, showing erases what it shows before it reports the size.
  EXPECT_EQ(recorder_.TopLevelNames(),
            (std::vector<std::string>{"WM_SHOWWINDOW", "WM_ERASEBKGND", "WM_SIZE"}));
  // WM_SIZE packs the client width into the low word of lParam and the height into the high word.
  EXPECT_EQ(recorder_.Find("WM_SIZE")->lParam, MAKELPARAM(952, 722));
  EXPECT_EQ(recorder_.Find("WM_SIZE")->wParam, static_cast<WPARAM>(SIZE_RESTORED));
  EXPECT_TRUE(support::IsWindowViewable(Test(), x11::Frame(window)));

  recorder_.Clear();
  // UpdateWindow sends WM_PAINT straight to the procedure without the queue, so it is recorded
  // before anything is pumped. The erase comes after it in the list because it is sent while the
  // paint is being handled.
  UpdateWindow(window);
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"WM_PAINT", "WM_ERASEBKGND"}));
  recorder_.Clear();
  // The server's Expose for the newly mapped window arrives in this time. The area is painted
  // already, so it must not lead to a second WM_PAINT.
  Pump(400ms);
  EXPECT_EQ(recorder_.Count("WM_PAINT"), 0) << recorder_.Dump();

  // The class brush (the window colour, white) filled the whole client area.
  support::Image image = support::CaptureWindow(Test(), x11::Client(window));
  ASSERT_EQ(image.width, 952);
  ASSERT_EQ(image.height, 722);
  // The four corners and the middle: the last column is 952 - 1 = 951 and the last row 722 - 1 =
  // 721.
  for (auto [x, y] : {std::pair{0, 0}, {951, 0}, {0, 721}, {951, 721}, {476, 361}})
    EXPECT_EQ(image.at(x, y), 0xffffffu) << x << "," << y;
  support::SavePng(support::CaptureWindow(Test(), x11::Frame(window)),
                   support::ArtifactDir() + "/window.png");
}

TEST_P(Layer, MinimiseAndRestoreFromCode) {
  ASSERT_NE(Register("Probe"), 0);
  HWND window = Create("Probe");
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  // Lets the exposures of the first showing come in before the recorder is cleared, or they would
  // be counted against the minimising.
  Pump(100ms);
  recorder_.Clear();

  ShowWindow(window, SW_MINIMIZE);
  ASSERT_NE(recorder_.Find("WM_SIZE"), nullptr);
  EXPECT_EQ(recorder_.Find("WM_SIZE")->wParam, static_cast<WPARAM>(SIZE_MINIMIZED));
  // A minimised window has no client area, so both the message and GetClientRect give 0 by 0.
  EXPECT_EQ(recorder_.Find("WM_SIZE")->lParam, 0);
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 0);
  EXPECT_EQ(client.bottom, 0);
  EXPECT_TRUE(IsIconic(window));
  Pump(200ms);
  EXPECT_EQ(recorder_.Count("WM_PAINT"), 0);

  recorder_.Clear();
  ShowWindow(window, SW_RESTORE);
  ASSERT_NE(recorder_.Find("WM_SIZE"), nullptr);
  EXPECT_EQ(recorder_.Find("WM_SIZE")->wParam, static_cast<WPARAM>(SIZE_RESTORED));
  // This class has no menu, so the restored height is 741 and not the 722 of the window with a
  // bar.
  EXPECT_EQ(recorder_.Find("WM_SIZE")->lParam, MAKELPARAM(952, 741));
  Pump(400ms);
  // Restoring from code and the server's exposure of the mapped window must end in one paint
  // together, not one each.
  EXPECT_EQ(recorder_.Count("WM_PAINT"), 1) << recorder_.Dump();
  EXPECT_TRUE(support::IsWindowViewable(Test(), x11::Frame(window)));
}

TEST_P(Layer, StartingMinimisedSetsNoPaintAndRestoresLater) {
  ASSERT_NE(Register("Probe"), 0);
  HWND window = Create("Probe");
  recorder_.Clear();
  ShowWindow(window, SW_SHOWMINIMIZED);
  ASSERT_NE(recorder_.Find("WM_SIZE"), nullptr);
  EXPECT_EQ(recorder_.Find("WM_SIZE")->wParam, static_cast<WPARAM>(SIZE_MINIMIZED));
  // UpdateWindow must send nothing here, since a minimised window has nothing to paint.
  UpdateWindow(window);
  Pump(300ms);
  EXPECT_EQ(recorder_.Count("WM_PAINT"), 0);
  EXPECT_FALSE(support::IsWindowViewable(Test(), x11::Frame(window)));
  // WM_STATE is the window manager's property, so it exists just where one runs. Its first value
  // is the state.
  if (GetParam()) {
    EXPECT_EQ(support::PropertyCardinals(Test(), x11::Frame(window), "WM_STATE").at(0),
              IconicState);
  }
  recorder_.Clear();
  ShowWindow(window, SW_RESTORE);
  Pump(400ms);
  EXPECT_EQ(recorder_.Count("WM_PAINT"), 1) << recorder_.Dump();
}

TEST_P(Layer, MaximiseAndHide) {
  ASSERT_NE(Register("Probe"), 0);
  HWND window = Create("Probe");
  recorder_.Clear();
  ShowWindow(window, SW_SHOWMAXIMIZED);
  // A window manager answers the request to maximise in its own time, so the events are pumped
  // until the latest WM_SIZE says maximised. Earlier ones may still carry another state, which is
  // why the loop keeps the last it finds.
  ASSERT_TRUE(support::WaitUntil([&] {
    Pump(20ms);
    const Call *size = nullptr;
    for (const Call &call : recorder_.calls)
      if (call.message == WM_SIZE)
        size = &call;
    return size && size->wParam == SIZE_MAXIMIZED;
  })) << recorder_.Dump();
  RECT client;
  GetClientRect(window, &client);
  // Without a window manager the layer fills the screen itself; with one, its frame stays.
  EXPECT_EQ(client.right, 1280);
  // More than 1023 means the full 1024 rows of the screen. With a window manager its title bar
  // takes some of them, and more than 900 must be left.
  EXPECT_GT(client.bottom, GetParam() ? 900 : 1023);
  Pump(300ms);
  support::Image image = support::CaptureWindow(Test(), x11::Client(window));
  // The bottom right corner lies outside the 952 by 741 the window was created with, so white
  // there shows that the added area was painted too.
  EXPECT_EQ(image.at(image.width - 1, image.height - 1), 0xffffffu);

  recorder_.Clear();
  // ShowWindow returns whether the window was visible before the call, not whether it succeeded:
  // TRUE here, and FALSE for the second hiding below.
  EXPECT_TRUE(ShowWindow(window, SW_HIDE));
  EXPECT_EQ(recorder_.Names().at(0), "WM_SHOWWINDOW");
  EXPECT_EQ(recorder_.calls.at(0).wParam, static_cast<WPARAM>(FALSE));
  EXPECT_FALSE(IsWindowVisible(window));
  // IsWindowVisible changes at once, but the unmapping is seen on the other connection just when
  // the server has carried it out, hence the wait.
  ASSERT_TRUE(support::WaitUntil([&] {
    Pump(10ms);
    return !support::IsWindowViewable(Test(), x11::Frame(window));
  }));
  EXPECT_FALSE(ShowWindow(window, SW_HIDE)); // it was hidden already
  InvalidateRect(window, nullptr, TRUE);
  Pump(200ms);
  EXPECT_EQ(recorder_.Count("WM_PAINT"), 0); // hidden windows are not painted
}

TEST_P(Layer, AMaximisedWindowMinimisedAndRestoredComesBackMaximised) {
  ASSERT_NE(Register("Probe"), 0);
  HWND window = Create("Probe");
  ShowWindow(window, SW_SHOWMAXIMIZED);
  // Gives the latest WM_SIZE recorded, or null when there is none. It is called anew after
  // pumping, since the list goes on growing.
  auto lastSize = [&] {
    const Call *size = nullptr;
    for (const Call &call : recorder_.calls)
      if (call.message == WM_SIZE)
        size = &call;
    return size;
  };
  ASSERT_TRUE(support::WaitUntil([&] {
    Pump(20ms);
    return lastSize() && lastSize()->wParam == SIZE_MAXIMIZED;
  })) << recorder_.Dump();
  RECT maximised;
  GetClientRect(window, &maximised);
  Display *test = Test();
  // Minimised and restored by the window manager where one runs, else from code.
  if (GetParam()) {
    // WM_CHANGE_STATE sent to the root is how X clients ask a window manager to iconify a window.
    // The layer learns of it from the events that follow, not from a call of its own.
    support::SendToRoot(test, x11::Frame(window), "WM_CHANGE_STATE", IconicState);
    ASSERT_TRUE(support::WaitUntil([&] {
      Pump(20ms);
      return IsIconic(window);
    }));
    // Asks the window manager to activate the window, which brings it back from its icon. The 2
    // marks the request as coming from a pager or the like, acting for the user.
    support::SendToRoot(test, x11::Frame(window), "_NET_ACTIVE_WINDOW", 2, CurrentTime);
  } else {
    ShowWindow(window, SW_MINIMIZE);
    ShowWindow(window, SW_RESTORE);
  }
  ASSERT_TRUE(support::WaitUntil([&] {
    Pump(20ms);
    return !IsIconic(window) && support::IsWindowViewable(test, x11::Frame(window));
  }));
  // Leaves time for late size changes, so that a window which came back maximised and then shrank
  // would be caught.
  Pump(300ms);
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, maximised.right);
  EXPECT_EQ(client.bottom, maximised.bottom);
  ASSERT_NE(lastSize(), nullptr);
  // The last size reported must say maximised. SIZE_RESTORED here would mean the layer forgot the
  // state while the window was an icon.
  EXPECT_EQ(lastSize()->wParam, static_cast<WPARAM>(SIZE_MAXIMIZED)) << recorder_.Dump();
  if (GetParam()) {
    // The window manager's view must agree with the layer's. It keeps maximising as two states,
    // one for each direction, and both must be set.
    auto states = support::PropertyAtomNames(test, x11::Frame(window), "_NET_WM_STATE");
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_MAXIMIZED_VERT"),
              states.end());
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_MAXIMIZED_HORZ"),
              states.end());
  }
}

TEST_P(Layer, CreationAnsweredMinusOneFails) {
  // RefusingProc answers the creation with -1, which by Win32's rule makes CreateWindow destroy
  // the window and return null.
  ASSERT_NE(Register("Refusing", RefusingProc), 0);
  EXPECT_EQ(Create("Refusing"), nullptr);
  // A refused window must leave nothing behind: no entry in the layer, WM_NCDESTROY as its last
  // message, and no X window of its class on the server.
  EXPECT_TRUE(layer.windows.empty());
  EXPECT_EQ(recorder_.Names().back(), "WM_NCDESTROY");
  EXPECT_TRUE(support::FindWindows(Test(), "Refusing").empty());
}

TEST_P(Layer, ClassesRegisterOnceByName) {
  EXPECT_NE(Register("Once"), 0);
  EXPECT_EQ(Register("Once"), 0);
  EXPECT_EQ(Register("ONCE"), 0); // names compare without case
  EXPECT_NE(Register("Other"), 0);
  EXPECT_EQ(Create("Missing"), nullptr);
  HWND window = Create("Once");
  EXPECT_FALSE(UnregisterClassA("Once", nullptr)); // a window still uses it
  DestroyWindow(window);
  // With its last window destroyed the class can go, and its name is free to be registered again.
  EXPECT_TRUE(UnregisterClassA("Once", nullptr));
  EXPECT_NE(Register("Once"), 0);
}

TEST_P(Layer, XPropertiesNameTheClassCaptionAndProcess) {
  ASSERT_NE(Register("Probe"), 0);
  // Set before the window is made, as it comes back below as res_name, while res_class is the name
  // of the window's class.
  layer.programName = "probe-program";
  HWND window = Create("Probe");
  ShowWindow(window, SW_SHOW);
  Display *test = Test();
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(test, x11::Frame(window), &hint));
  EXPECT_STREQ(hint.res_class, "Probe");
  EXPECT_STREQ(hint.res_name, "probe-program");
  // XGetClassHint allocates both strings, and the caller frees each of them.
  XFree(hint.res_name);
  XFree(hint.res_class);
  EXPECT_EQ(support::PropertyText(test, x11::Frame(window), "WM_NAME"), "Test window");
  EXPECT_EQ(support::PropertyText(test, x11::Frame(window), "_NET_WM_NAME"), "Test window");
  EXPECT_EQ(support::PropertyCardinals(test, x11::Frame(window), "_NET_WM_PID"),
            (std::vector<long>{getpid()}));
  // A process id means something just on its own machine, so the host's name has to stand beside
  // _NET_WM_PID.
  EXPECT_FALSE(support::PropertyText(test, x11::Frame(window), "WM_CLIENT_MACHINE").empty());
  auto protocols = support::PropertyAtomNames(test, x11::Frame(window), "WM_PROTOCOLS");
  // Without WM_DELETE_WINDOW in the list a window manager cannot ask the window to close, and may
  // cut the program's connection instead. _NET_WM_PING promises the answer that PingIsAnswered
  // tests.
  EXPECT_NE(std::find(protocols.begin(), protocols.end(), "WM_DELETE_WINDOW"), protocols.end());
  EXPECT_NE(std::find(protocols.begin(), protocols.end(), "_NET_WM_PING"), protocols.end());
  EXPECT_EQ(support::FindWindows(test, "Probe", "Test window").size(), 1u);
}

TEST_P(Layer, CloseRequestBecomesSysCommandThenCloseThenDestroy) {
  ASSERT_NE(Register("Probe"), 0);
  HWND window = Create("Probe");
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  ::Window frame = x11::Frame(window);
  recorder_.Clear();

  support::SendDeleteWindow(Test(), frame);
  // Makes sure the server has the request before the layer's connection is pumped for it.
  XSync(Test(), False);

  Pump(300ms);
  EXPECT_FALSE(IsWindow(window));
  auto names = recorder_.Names();
  std::vector<std::string> expected{"WM_SYSCOMMAND", "WM_CLOSE", "WM_DESTROY", "WM_NCDESTROY"};
  EXPECT_EQ(names, expected) << recorder_.Dump();
  // The low four bits of a WM_SYSCOMMAND's wParam are the system's own, so they are masked off
  // before the command is compared.
  EXPECT_EQ(recorder_.Find("WM_SYSCOMMAND")->wParam & 0xFFF0, static_cast<WPARAM>(SC_CLOSE));
  EXPECT_EQ(recorder_.Find("WM_DESTROY")->depth, 2); // sent from inside WM_CLOSE
  EXPECT_TRUE(support::FindWindows(Test(), "Probe").empty());
}

TEST_P(Layer, ShowingDispatchesNothingElseWhileItWaits) {
  ASSERT_NE(Register("Probe"), 0);
  HWND window = Create("Probe");
  ASSERT_NE(window, nullptr);
  // A message posted before, and another program's send that comes meanwhile.
  PostMessageA(window, WM_USER + 5, 0, 0);
  Display *other = Test();
  ::Window replyTo = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
  // Built as another program would build it: WM_COMMAND with wParam 7, and the small window above
  // as the place for the reply.
  XEvent request = requests::EncodeRequest({WM_COMMAND, 7, 0, replyTo, 1}, x11::Frame(window),
                                           XInternAtom(other, requests::kRequestType, False));
  // With an empty event mask the server delivers the event to the client that created the window,
  // which is the layer.
  XSendEvent(other, x11::Frame(window), False, NoEventMask, &request);
  // And a new size given from outside while it was hidden, which comes with the map.
  XResizeWindow(other, x11::Frame(window), 500, 300);
  // All of it has to be at the server before ShowWindow starts to wait, or the test would not show
  // that the waiting leaves it alone.
  XSync(other, False);
  recorder_.Clear();
  ShowWindow(window, SW_SHOWNORMAL);
  // Neither WM_COMMAND nor the posted message may appear here: while it waits for the map,
  // ShowWindow takes in the new size but runs nothing else.
  EXPECT_EQ(recorder_.TopLevelNames(),
            (std::vector<std::string>{"WM_SHOWWINDOW", "WM_ERASEBKGND", "WM_SIZE"}))
      << recorder_.Dump();
  EXPECT_EQ(recorder_.Find("WM_SIZE")->lParam, MAKELPARAM(500, 300));
  EXPECT_TRUE(support::IsWindowViewable(Test(), x11::Frame(window)));
  // The loop then runs the send before it hands out the posted message, as Windows does.
  recorder_.Clear();
  Pump(300ms);
  auto names = recorder_.TopLevelNames();
  // When the paint comes does not matter here, so it is left out before the order of the other two
  // is compared.
  std::erase_if(names, [](const std::string &name) { return name == "WM_PAINT"; });
  // The recorder shows a message without a name as its number: WM_USER is 0x400, and 5 more is
  // 0x405.
  EXPECT_EQ(names, (std::vector<std::string>{"WM_COMMAND", "0x405"})) << recorder_.Dump();
}

TEST_P(Layer, PingIsAnswered) {
  ASSERT_NE(Register("Probe"), 0);
  HWND window = Create("Probe");
  ShowWindow(window, SW_SHOW);
  Display *test = Test();
  ::Window root = DefaultRootWindow(test);
  // The answer to a ping is sent to the root window, and reaches this connection just because it
  // selects these events there.
  XSelectInput(test, root, SubstructureNotifyMask);
  XEvent ping{};
  ping.xclient.type = ClientMessage;
  ping.xclient.window = x11::Frame(window);
  ping.xclient.message_type = XInternAtom(test, "WM_PROTOCOLS", False);
  ping.xclient.format = 32;
  ping.xclient.data.l[0] = static_cast<long>(XInternAtom(test, "_NET_WM_PING", False));
  // Stands where the timestamp goes. The answer must bring it back unchanged, so it tells this
  // ping's answer from other messages.
  ping.xclient.data.l[1] = 4242;
  ping.xclient.data.l[2] = static_cast<long>(x11::Frame(window));
  XSendEvent(test, x11::Frame(window), False, NoEventMask, &ping);
  XSync(test, False);
  Pump(200ms);
  bool answered = support::WaitUntil([&] {
    XEvent event;
    // Takes client messages off the queue until one matches. The window must be the root, which
    // tells the answer from the ping, as that named the frame.
    while (XCheckTypedEvent(test, ClientMessage, &event))
      if (event.xclient.window == root && event.xclient.data.l[1] == 4242 &&
          event.xclient.data.l[2] == static_cast<long>(x11::Frame(window)))
        return true;
    return false;
  });
  EXPECT_TRUE(answered);
}

TEST_P(Layer, GrowingInvalidatesOnlyTheUncoveredPartAndShrinkingNothing) {
  ASSERT_NE(Register("Probe"), 0);
  HWND window = Create("Probe");
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  Pump(100ms);
  ::Window frame = x11::Frame(window);
  // Resizes from the other connection, as a user's drag would, and pumps until WM_SIZE has come.
  // The 300 ms after it let a paint follow, so that a count of zero means something.
  auto resize = [&](int width, int height) {
    recorder_.Clear();
    XResizeWindow(Test(), frame, width, height);
    XSync(Test(), False);
    support::WaitUntil([&] {
      Pump(20ms);
      return recorder_.Find("WM_SIZE") != nullptr;
    });
    Pump(300ms);
  };
  // Smaller than the 952 by 741 before in both directions, so everything still visible is painted
  // already.
  resize(700, 500);
  ASSERT_NE(recorder_.Find("WM_SIZE"), nullptr) << recorder_.Dump();
  EXPECT_EQ(recorder_.Find("WM_SIZE")->lParam, MAKELPARAM(700, 500));
  EXPECT_EQ(recorder_.Count("WM_PAINT"), 0) << recorder_.Dump();

  // Grows in width alone. The strip from column 700 to 900 over all 500 rows is new, and the
  // update rectangle must be just that.
  resize(900, 500);
  ASSERT_NE(recorder_.Find("WM_SIZE"), nullptr);
  EXPECT_EQ(recorder_.Find("WM_SIZE")->lParam, MAKELPARAM(900, 500));
  ASSERT_EQ(recorder_.Count("WM_PAINT"), 1) << recorder_.Dump();
  EXPECT_EQ(recorder_.paints.at(0).left, 700);
  EXPECT_EQ(recorder_.paints.at(0).top, 0);
  EXPECT_EQ(recorder_.paints.at(0).right, 900);
  EXPECT_EQ(recorder_.paints.at(0).bottom, 500);
}

TEST_P(Layer, GetMessageSleepsUntilSomethingArrives) {
  ASSERT_NE(Register("Probe"), 0);
  HWND window = Create("Probe");
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  Pump(100ms);
  ::Window frame = x11::Frame(window);
  // Copied before the fork, since the child opens a connection of its own: two processes must not
  // share one X connection.
  std::string name = display_->name();
  pid_t child = fork();
  if (child == 0) {
    // Another client closes the window after a while.
    Display *other = XOpenDisplay(name.c_str());
    usleep(500000);
    support::SendDeleteWindow(other, frame);
    XSync(other, False);
    // _exit leaves without running the exit handlers and destructors the child inherited, which
    // belong to the parent.
    _exit(0);
  }
  rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  auto start = std::chrono::steady_clock::now();
  MSG msg;
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  auto waited = std::chrono::steady_clock::now() - start;
  getrusage(RUSAGE_SELF, &after);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_SYSCOMMAND));
  // The child sleeps 500 ms from the fork, while the clock here starts a little later, so 400 ms
  // leaves room for the difference.
  EXPECT_GE(waited, 400ms);
  // User and system time together in microseconds, for this process without the child. The limit
  // is a tenth of a second, where a loop that polled without sleeping would use about the whole
  // half second.
  auto cpu = [](const rusage &usage) {
    return usage.ru_utime.tv_sec * 1000000L + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_sec * 1000000L + usage.ru_stime.tv_usec;
  };
  EXPECT_LT(cpu(after) - cpu(before), 100000) << "GetMessageA used CPU while waiting";
}

TEST_P(Layer, DeviceContextsAreCountedAndReleasedOnce) {
  ASSERT_NE(Register("Probe"), 0);
  HWND window = Create("Probe");
  HDC first = GetDC(window);
  HDC second = GetDC(window);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(layer.liveDCs.size(), 2u);
  EXPECT_EQ(ReleaseDC(window, first), 1);
  // The second release of the same context is refused with 0 and must not be counted, so the
  // figures below stay at two each.
  EXPECT_EQ(ReleaseDC(window, first), 0);
  EXPECT_EQ(ReleaseDC(window, second), 1);
  EXPECT_EQ(layer.liveDCs.size(), 0u);
  EXPECT_EQ(figures.dcsHandedOut, 2);
  EXPECT_EQ(figures.dcsReleased, 2);
  // A null window gets no context here, where Windows would give the one of the whole screen.
  EXPECT_EQ(GetDC(nullptr), nullptr);
}

// An X error no trap expects is reported, one line each, once the events before it are
// handled; an error on a window another client destroyed is expected, and is not.
TEST_P(Layer, UnexpectedErrorsAreReportedAndThoseOnWindowsDestroyedFromOutsideAreNot) {
  ASSERT_NE(Register("Probe"), 0);
  HWND window = Create("Probe");
  ASSERT_NE(window, nullptr);
  // The layer's own connection, as the server reports an error to the connection whose request
  // caused it.
  Display *display = x11::State().display;
  ::testing::internal::CaptureStderr();
  XMapWindow(display, 0x7ffffff); // no window of anybody's
  // X errors come back later than the call that caused them, so the layer has to be pumped before
  // the report can be read.
  Pump(200ms);
  std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("X error: BadWindow"), std::string::npos) << reported;
  EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;

  ::Window frame = x11::Frame(window);
  // The server sends the news of the destruction ahead of the error for the request below. Once
  // the layer has handled that event it knows the window is gone, and can tell the error is
  // expected.
  XDestroyWindow(Test(), frame);
  XSync(Test(), False);
  ::testing::internal::CaptureStderr();
  XMapWindow(display, frame); // before the layer knows it is gone
  Pump(200ms);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The queue rules need no window manager: one display is enough, or none, on the backend
// without a display (true).
class Queue : public ::testing::TestWithParam<bool> {
protected:
  // The backend or the display is chosen before the first call of the layer, since registering the
  // class already needs it. A failed assertion here keeps the test's body from running.
  void SetUp() override {
    if (GetParam()) {
      setenv("WINAPI_BACKEND", "null", 1);
    } else {
      display_ = std::make_unique<VirtualDisplay>();
      display_->setCurrent();
    }
    ASSERT_NE(Register("Probe"), 0);
    window_ = Create("Probe");
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    // Runs while display_ still exists, as the fixture's members go after TearDown, so the layer
    // is done with its server before that stops.
    ResetLayer();
    // Left set, it would carry the null backend into later tests of the same process, such as
    // NoDisplay, which expects registering to fail.
    unsetenv("WINAPI_BACKEND");
  }
  // Stays empty on the backend without a display.
  std::unique_ptr<VirtualDisplay> display_;
  HWND window_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Backends, Queue, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "null" : "x11"; });

TEST_P(Queue, PostedMessagesComeInOrderThenQuitThenPaint) {
  ShowWindow(window_, SW_SHOW);
  // The window needs painting before anything is posted, and the paint must still come last: it is
  // made when the queue has nothing else, not put in line.
  InvalidateRect(window_, nullptr, TRUE);
  for (UINT i = 0; i < 3; ++i)
    ASSERT_TRUE(PostMessageA(window_, WM_USER + i, i, 0));
  PostQuitMessage(7);
  MSG msg;
  for (UINT i = 0; i < 3; ++i) {
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_USER + i);
    EXPECT_EQ(msg.wParam, i);
  }
  // GetMessageA returns FALSE for WM_QUIT, with the exit code in wParam. The quit is handed out
  // once, so the next call goes on to the paint.
  EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
  // WM_PAINT stays while the update region does; painting ends it.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
  // The window procedure paints and so empties the update region, after which there is no message
  // left.
  DispatchMessageA(&msg);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_P(Queue, APostedPaintIsDeliveredWithAnEmptyUpdate) {
  ShowWindow(window_, SW_SHOW);
  // Paints all that is due, so the WM_PAINT found below can come just from the post.
  UpdateWindow(window_);
  ASSERT_TRUE(PostMessageA(window_, WM_PAINT, 0, 0));
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, &paint);
  EXPECT_NE(dc, nullptr);
  // BeginPaint still gives a context, but with nothing to update its rectangle is empty. The
  // posted paint is taken off the queue like other messages and does not come back.
  EXPECT_EQ(paint.rcPaint.right - paint.rcPaint.left, 0);
  EndPaint(window_, &paint);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_P(Queue, AtMostTenThousandPostedMessagesWait) {
  for (int i = 0; i < 10000; ++i)
    ASSERT_TRUE(PostMessageA(window_, WM_USER, i, 0)) << i;
  // The 10001st is refused rather than pushing out an older one: the first message taken below is
  // still number 0.
  EXPECT_FALSE(PostMessageA(window_, WM_USER, 10000, 0));
  MSG msg;
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.wParam, 0u);
  // Taking one message made room for exactly one more, so the post after this fails again.
  EXPECT_TRUE(PostMessageA(window_, WM_USER, 10001, 0));
  EXPECT_FALSE(PostMessageA(window_, WM_USER, 10002, 0));
}

TEST_P(Queue, PostingToADestroyedWindowFailsAndItsMessagesGo) {
  ASSERT_TRUE(PostMessageA(window_, WM_USER, 1, 0));
  DestroyWindow(window_);
  EXPECT_FALSE(PostMessageA(window_, WM_USER, 2, 0));
  MSG msg;
  // The message posted while the window lived was dropped with it, and is not delivered to a
  // handle that no longer exists.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(SendMessageA(window_, WM_USER, 0, 0), 0);
}

TEST(NoDisplay, ClassAndWindowCannotBeMade) {
  // Both ways of having no display are tried, a name no server answers to and no name at all. They
  // show as 0 from registering and null from creating, not as the end of the process.
  setenv("DISPLAY", ":7777", 1);
  EXPECT_EQ(Register("Probe"), 0);
  EXPECT_EQ(Create("Probe"), nullptr);
  unsetenv("DISPLAY");
  EXPECT_EQ(Register("Probe"), 0);
  ResetLayer();
}

} // namespace

namespace {

// A window manager that maximises the window as it maps it: the size it gives is the one
// the window is shown with, and the first paint covers all of it.
TEST(ShownByAWindowManager, TakesTheSizeItWasGivenBeforeTheFirstPaint) {
  VirtualDisplay::Options options;
  options.windowManager = true;
  // The rule matches the X class of the window, which the layer takes from the name the window
  // class was registered with.
  options.openboxApplications =
      "<application class=\"Probe\"><maximized>true</maximized></application>";
  VirtualDisplay display(options);
  display.setCurrent();
  Recorder recorder;
  recorder.Install();
  ASSERT_NE(Register("Probe"), 0);
  HWND window = Create("Probe");
  ASSERT_NE(window, nullptr);
  // ShowWindow must take in the window manager's size before it returns. Otherwise UpdateWindow
  // would paint 952 by 741, and a second paint would follow for the rest.
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 1280);
  EXPECT_GT(client.bottom, 900);
  const Call *size = recorder.Find("WM_SIZE");
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->lParam, MAKELPARAM(client.right, client.bottom)) << recorder.Dump();
  ASSERT_FALSE(recorder.paints.empty());
  // The first paint reaches the far corner of the client area, which together with the single
  // WM_PAINT below shows that it was not done in pieces.
  EXPECT_EQ(recorder.paints.front().right, client.right);
  EXPECT_EQ(recorder.paints.front().bottom, client.bottom);
  Pump(300ms);
  // Nothing was left to paint: the picture is whole at once.
  EXPECT_EQ(recorder.Count("WM_PAINT"), 1) << recorder.Dump();
  support::Image image = support::CaptureWindow(display.connection(), x11::Client(window));
  EXPECT_EQ(image.at(image.width - 1, image.height - 1), 0xffffffu);
  // No fixture cleans up here, so the recorder is taken out and the layer reset by hand, in that
  // order and while the display still runs.
  recorder.Uninstall();
  ResetLayer();
}

} // namespace

namespace {

// A monitor a test sets up with RandR: where it is, and whether it is the primary one.
struct MonitorSetting {
  // In pixels on the X screen that all the monitors share.
  int x, y, width, height;
  bool primary;
};

// The screens a window made at CW_USEDEFAULT is placed and sized on: three quarters of the
// primary monitor's work area, at its corner.
struct Screens {
  const char *name;
  // The size of the whole X screen, which holds all the monitors: 3840 by 1080 for two of 1920
  // side by side.
  int width, height;
  std::vector<std::string> serverArgs;
  std::vector<MonitorSetting> monitors;     // set with RandR; none leaves the server's own
  // Four numbers for each desktop, one desktop after another: left, top, width and height. They
  // are long because Xlib takes 32-bit property values as longs, whatever the size of a long.
  std::vector<long> workArea;               // the window manager's _NET_WORKAREA; none unset
  // Left, top, right and bottom, unlike the widths and heights of the other fields.
  RECT expected;                            // the work area the window goes by
  std::vector<support::Rect> xinerama = {}; // screens joined by Xinerama, without RandR
  long currentDesktop = -1;                 // the window manager's _NET_CURRENT_DESKTOP; -1 unset
};
// Google Test names the case by this in its messages, where it would otherwise print the bytes of
// the structure.
void PrintTo(const Screens &screens, std::ostream *out) {
  *out << screens.name;
}

// Replaces the server's monitors with these: the first takes the server's one output, the
// others have none, as virtual monitors do.
void SetMonitors(Display *display, const std::vector<MonitorSetting> &monitors) {
  Window root = DefaultRootWindow(display);
  XRRScreenResources *resources = XRRGetScreenResources(display, root);
  ASSERT_TRUE(resources && resources->noutput > 0);
  RROutput output = resources->outputs[0];
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    // Room for one output in the first monitor and for none in the others, so outputs[0] may be
    // written just for the first.
    XRRMonitorInfo *info = XRRAllocateMonitor(display, i == 0 ? 1 : 0);
    // Each monitor needs its own name, since setting one under a name in use replaces the monitor
    // that has it.
    std::string name = "TEST-" + std::to_string(i);
    info->name = XInternAtom(display, name.c_str(), False);
    info->primary = monitors[i].primary;
    info->x = monitors[i].x;
    info->y = monitors[i].y;
    info->width = monitors[i].width;
    info->height = monitors[i].height;
    // In millimetres, as 254 / 960 is 25.4 / 96: 1920 pixels make 508 mm, which is 20 inches.
    // Multiplying first keeps the whole-number division from giving 0.
    info->mwidth = monitors[i].width * 254 / 960; // 96 dots per inch
    info->mheight = monitors[i].height * 254 / 960;
    if (i == 0)
      info->outputs[0] = output;
    XRRSetMonitor(display, root, info);
    XRRFreeMonitors(info);
  }
  XRRFreeScreenResources(resources);
  // The layer asks over another connection, so the server must have the monitors before it does.
  XSync(display, False);
}

class DefaultPlace : public ::testing::TestWithParam<Screens> {};

// The primary monitor is taken, and without one the monitor at the origin, even when it is listed
// second. The work area is then cut to that monitor: 0, 32, 3840 by 1048 across both leaves 0 to
// 1920 and 32 to 1080. With two desktops the current one picks its four numbers: desktop 1 of 0,
// 0, 1280, 994, 0, 40, 1280, 984 starts at the fifth, so the area runs from 40 to 40 + 984 = 1024.
const Screens kScreens[] = {
    {"one_screen", 1280, 1024, {}, {}, {}, {0, 0, 1280, 1024}},
    {"two_monitors_side_by_side",
     3840,
     1080,
     {},
     {{0, 0, 1920, 1080, false}, {1920, 0, 1920, 1080, false}},
     {},
     {0, 0, 1920, 1080}},
    {"the_right_one_primary",
     3840,
     1080,
     {},
     {{0, 0, 1920, 1080, false}, {1920, 0, 1920, 1080, true}},
     {},
     {1920, 0, 3840, 1080}},
    {"none_at_the_origin",
     3840,
     1080,
     {},
     {{1920, 0, 1920, 1080, false}, {0, 0, 1920, 1080, false}},
     {},
     {0, 0, 1920, 1080}},
    {"a_panel_across_both",
     3840,
     1080,
     {},
     {{0, 0, 1920, 1080, false}, {1920, 0, 1920, 1080, false}},
     {0, 32, 3840, 1048},
     {0, 32, 1920, 1080}},
    {"a_panel_on_one_screen", 1280, 1024, {}, {}, {0, 0, 1280, 994}, {0, 0, 1280, 994}},
    {"xinerama_side_by_side",
     1920,
     540,
     {},
     {},
     {},
     {0, 0, 960, 540},
     {{0, 0, 960, 540}, {960, 0, 960, 540}}},
    {"the_second_desktop_current",
     1280,
     1024,
     {},
     {},
     {0, 0, 1280, 1024, 0, 40, 1280, 984},
     {0, 40, 1280, 1024},
     {},
     1},
    {"the_first_of_two_desktops_current",
     1280,
     1024,
     {},
     {},
     {0, 0, 1280, 994, 0, 40, 1280, 984},
     {0, 0, 1280, 994},
     {},
     0},
};

INSTANTIATE_TEST_SUITE_P(Screens, DefaultPlace, ::testing::ValuesIn(kScreens),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(DefaultPlace, IsThreeQuartersOfThePrimaryMonitorsWorkAreaAtItsCorner) {
  // The test's own Xlib calls go through the X11 backend's table, filled in before the layer
  // opens its display.
  ASSERT_TRUE(x11::LoadLibraries());
  const Screens &screens = GetParam();
  VirtualDisplay::Options options;
  options.width = screens.width;
  options.height = screens.height;
  options.serverArgs = screens.serverArgs;
  options.xineramaScreens = screens.xinerama;
  VirtualDisplay display(options);
  Display *x = display.connection();
  if (!screens.monitors.empty())
    SetMonitors(x, screens.monitors);
  // The test writes the property in a window manager's place. An empty list leaves it unset, and
  // the monitor's whole area counts.
  if (!screens.workArea.empty()) {
    XChangeProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_WORKAREA", False), XA_CARDINAL,
                    32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(screens.workArea.data()),
                    static_cast<int>(screens.workArea.size()));
    XSync(x, False);
  }
  // 0 is a real desktop, the first, so -1 stands for no property.
  if (screens.currentDesktop >= 0) {
    XChangeProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_CURRENT_DESKTOP", False),
                    XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&screens.currentDesktop), 1);
    XSync(x, False);
  }
  // The layer opens its display with the first call after this, when monitors and properties are
  // all in place.
  display.setCurrent();
  ASSERT_NE(Register("Probe"), 0);
  HWND window = Create("Probe");
  ASSERT_NE(window, nullptr);
  const RECT &work = screens.expected;
  // The division drops the remainder: a work area 994 high gives 2982 / 4 = 745, and a client area
  // of 745 - 27 = 718.
  int width = (work.right - work.left) * 3 / 4, height = (work.bottom - work.top) * 3 / 4;
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, width - 8);
  EXPECT_EQ(client.bottom, height - 8 - 19);
  ShowWindow(window, SW_SHOWNORMAL);
  support::Rect frame = support::RootGeometry(x, x11::Frame(window));
  // The outer corner lies on the work area's, and the X window starts inside the 4 pixels of frame
  // and the 19 of caption. For the right monitor as primary that is 1920 + 4 = 1924 across and 0 +
  // 23 = 23 down.
  EXPECT_EQ(frame.x, work.left + 4);
  EXPECT_EQ(frame.y, work.top + 4 + 19);
  ResetLayer();
}

} // namespace

// Other programs talking to windows of the layer over its own channel, as programs on a Wayland
// display are talked to: the real winmsg against windows made here on an X display and offered
// on the channel directly, served as the thread fetches messages; which windows are offered and
// found; peers that break the format, stall, crowd in or run as another user; sockets left by
// killed copies; directories others may use; the sockets gone on every way out; and winmsg's
// choice between the channel and the X display.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "channel.h"
#include "layer.h"
#include "x11/x11.h"
#include "support.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <grp.h>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace winapi; // the layer's own state and operations, which these tests reach

using namespace std::chrono_literals;
using support::kUnset;
using support::Process;
using support::VirtualDisplay;

namespace {

// The program's commands, as resources/resource.h defines them, and two of the tests' own.
constexpr WPARAM kIdmExit = 40001, kIdmSphere = 40002;
constexpr WPARAM kRunsALoop = 99;    // WM_USER with it fetches messages until kEndsTheLoop comes
constexpr WPARAM kEndsTheLoop = 777; // a WM_COMMAND

constexpr uid_t kNobody = 65534;

// What the window procedures were asked from outside, in order, and what they did.
std::vector<std::pair<UINT, WPARAM>> asked;
int toggles = 0;
// What WM_USER kRunsALoop does meanwhile; it answers with what this returns.
std::function<LRESULT()> whileInALoop;

// Takes what the channel has and carries it out, and dispatches the messages that come, as a
// Wayland backend's pump would, until the condition holds or the time is up.
bool ServeUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 10s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  MSG msg;
  while (true) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageA(&msg);
    channel::Take();
    if (condition())
      return true;
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::vector<pollfd> waited = channel::Descriptors();
    poll(waited.data(), waited.size(), 5);
  }
}

// Serves whatever comes for a while.
void ServeFor(std::chrono::milliseconds time) {
  ServeUntil([] { return false; }, time);
}

// The program's answers: WM_USER gives lParam in the high half of the result and wParam in the
// low half, so that a test sees both arrive whole; WM_COMMAND shows or hides the sphere, or
// destroys the window, as File > Exit does, and is 0 for any other command.
LRESULT CALLBACK TalkedToProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER || message == WM_COMMAND)
    asked.emplace_back(message, wParam);
  if (message == WM_USER) {
    if (wParam == kRunsALoop && whileInALoop)
      return whileInALoop();
    return static_cast<LRESULT>(static_cast<std::uint64_t>(lParam) << 32 | wParam);
  }
  if (message == WM_COMMAND) {
    switch (LOWORD(wParam)) {
    case kIdmSphere:
      ++toggles;
      return 1;
    case kIdmExit:
      DestroyWindow(window);
      return 1;
    default:
      return 0;
    }
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// What one run of winmsg did.
struct Outcome {
  int status;
  std::string output, errors;
};

// A connection the test makes itself to a window's socket, as a careless or hostile program
// may, with none of winmsg's checks.
class RawPeer {
public:
  // Connects to the socket at the path, without waiting.
  explicit RawPeer(const std::string &path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  }
  ~RawPeer() { close(fd_); }
  RawPeer(const RawPeer &) = delete;
  RawPeer &operator=(const RawPeer &) = delete;

  bool connected() const { return connected_; } // whether the connection was made
  // Writes the bytes whole; false when the socket would not take them all now.
  bool Write(const std::string &bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads what came; false once the window's end has closed.
  bool Read() {
    char chunk[65536];
    while (true) {
      ssize_t count = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (count > 0)
        received_.append(chunk, static_cast<std::size_t>(count));
      else
        return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  // The answers among the frames read so far, in order.
  std::vector<wire::Answer> Answers() {
    Read();
    std::vector<wire::Answer> answers;
    auto *bytes = reinterpret_cast<const std::uint8_t *>(received_.data());
    std::size_t at = 0;
    while (true) {
      wire::Frame frame = wire::Split(bytes + at, received_.size() - at, false);
      if (frame.shape != wire::Frame::kWhole)
        return answers;
      if (auto answer = wire::DecodeAnswer(frame))
        answers.push_back(*answer);
      at += frame.size;
    }
  }
  const std::string &received() const { return received_; }

private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

// Peers of the user that connect to a socket and close again, over and over, as a careless or
// hostile program may: half of them write garbage first, the others nothing. Each runs in a
// child of its own until this goes.
class Churners {
public:
  Churners(const std::string &path, int count) {
    for (int i = 0; i < count; ++i) {
      pid_t child = fork();
      if (child == 0)
        Churn(path, i % 2 == 1);
      if (child > 0)
        children_.push_back(child);
    }
  }
  ~Churners() {
    for (pid_t child : children_) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  Churners(const Churners &) = delete;
  Churners &operator=(const Churners &) = delete;
  std::size_t size() const { return children_.size(); }

private:
  [[noreturn]] static void Churn(const std::string &path, bool garbage) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    while (true) {
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        usleep(1000); // the backlog is full
      else if (garbage)
        send(fd, "\xff\xfe garbage", 10, MSG_NOSIGNAL | MSG_DONTWAIT);
      close(fd);
    }
  }
  std::vector<pid_t> children_;
};

// The frame of a post of this message.
std::string Post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  return wire::EncodeRequest({wire::kPost, message, static_cast<std::uint32_t>(wParam),
                              static_cast<std::int32_t>(lParam), 0});
}
// The frame of a send of this message, whose answer repeats the serial.
std::string Send(UINT message, std::uint32_t serial, WPARAM wParam = 0, LPARAM lParam = 0) {
  return wire::EncodeRequest({wire::kSend, message, static_cast<std::uint32_t>(wParam),
                              static_cast<std::int32_t>(lParam), serial});
}

class OverTheChannel : public ::testing::Test {
protected:
  // A display of its own, and a runtime folder of its own for the channel.
  void SetUp() override {
    display_ = std::make_unique<VirtualDisplay>();
    display_->setCurrent();
    char runtime[] = "/tmp/channel-test-XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    runtime_ = runtime;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    asked.clear();
    toggles = 0;
    whileInALoop = nullptr;
    RegisterClasses();
  }
  // Ends the layer, its channel with it, and removes the runtime folder.
  void TearDown() override {
    whileInALoop = nullptr;
    ResetLayer();
    unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored);
  }
  // The classes of the windows here: the program's, and one of another program's.
  void RegisterClasses() {
    for (const char *name : {"Kelvoran", "Elsewhere"}) {
      WNDCLASSA windowClass{};
      windowClass.lpfnWndProc = TalkedToProc;
      windowClass.hInstance = GetModuleHandleA(nullptr);
      windowClass.lpszClassName = name;
      ASSERT_NE(RegisterClassA(&windowClass), 0);
    }
  }
  // Makes a window and offers it on the channel.
  HWND Make(const char *caption = "Tamsivora", const char *className = "Kelvoran") {
    HWND window = CreateWindowExA(0, className, caption, WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    EXPECT_NE(window, nullptr);
    EXPECT_TRUE(channel::Offer(window));
    return window;
  }
  // Ends this copy of the layer and starts anew, as the next copy of a program would.
  void StartAnew() {
    ResetLayer();
    RegisterClasses();
  }

  // The channel's directory, the id of a window on it and the path of its socket.
  std::string Directory() const { return runtime_ + "/" + wire::kDirectoryName; }
  static std::string Id(HWND window) { return wire::SocketName(channel::IdOf(window)); }
  std::string SocketOf(HWND window) const { return Directory() + "/" + Id(window); }
  // Whether anything is at the path, a link or a socket too.
  static bool Exists(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
  }

  // What winmsg is run with: the channel's runtime folder, a Wayland display's name and no X
  // display, with these changes.
  std::map<std::string, std::string>
  Environment(const std::map<std::string, std::string> &changes = {}) const {
    std::map<std::string, std::string> environment{{"XDG_RUNTIME_DIR", runtime_},
                                                   {"WAYLAND_DISPLAY", "wayland-channel-test"},
                                                   {"DISPLAY", kUnset}};
    for (const auto &[name, value] : changes)
      environment[name] = value;
    return environment;
  }
  // Runs winmsg to its end, serving the channel meanwhile unless told not to.
  Outcome Winmsg(const std::vector<std::string> &arguments,
                 const std::map<std::string, std::string> &changes = {}, bool served = true) {
    std::vector<std::string> argv{support::BuiltProgram("winmsg")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Process winmsg(argv, Environment(changes));
    if (served)
      ServeUntil([&] { return !winmsg.running(); });
    auto status = winmsg.wait(10000ms);
    EXPECT_TRUE(status.has_value()) << "winmsg did not end";
    return {status.value_or(-1), winmsg.output(), winmsg.errors()};
  }
  // Sends to one window by its id and expects it to answer; the answer.
  std::string SendTo(HWND window, const std::vector<std::string> &message) {
    std::vector<std::string> arguments{"--window", Id(window)};
    arguments.insert(arguments.end(), message.begin(), message.end());
    Outcome outcome = Winmsg(arguments);
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    return outcome.output;
  }

  std::unique_ptr<VirtualDisplay> display_;
  std::string runtime_;
};

// Sends and posts.

TEST_F(OverTheChannel, ASendIsAnsweredWithWhatTheProcedureReturned) {
  HWND window = Make();
  ASSERT_NE(window, nullptr);
  struct Case {
    std::vector<std::string> message;
    const char *answer;
    std::pair<UINT, WPARAM> asked;
  };
  const Case cases[] = {
      {{"WM_USER"}, "0\n", {WM_USER, 0}},
      {{"WM_USER", "5", "-3"}, "-12884901883\n", {WM_USER, 5}},
      {{"WM_USER", "4294967295", "2147483647"}, "9223372036854775807\n", {WM_USER, 0xFFFFFFFF}},
      {{"WM_USER", "0", "-2147483648"}, "-9223372036854775808\n", {WM_USER, 0}},
      {{"0x400", "0x10"}, "16\n", {WM_USER, 16}},
      {{"WM_COMMAND", "40002"}, "1\n", {WM_COMMAND, kIdmSphere}},
      {{"WM_COMMAND", "12345"}, "0\n", {WM_COMMAND, 12345}},
      {{"WM_COMMAND", "0xFFFF9C42", "-1"}, "1\n", {WM_COMMAND, 0xFFFF9C42}},
  };
  const std::vector<std::string> choices[] = {
      {"--window", Id(window)}, {"--class", "Kelvoran"}, {"--caption", "Tamsivora"}};
  for (const std::vector<std::string> &choice : choices) {
    for (const Case &c : cases) {
      SCOPED_TRACE(choice[0] + " " + c.message[0]);
      asked.clear();
      std::vector<std::string> arguments = choice;
      arguments.insert(arguments.end(), c.message.begin(), c.message.end());
      Outcome outcome = Winmsg(arguments);
      EXPECT_EQ(outcome.status, 0) << outcome.errors;
      EXPECT_EQ(outcome.output, c.answer);
      EXPECT_EQ(asked, (std::vector<std::pair<UINT, WPARAM>>{c.asked}));
    }
  }
  EXPECT_EQ(toggles, 6);
}

TEST_F(OverTheChannel, APostReturnsAtOnceAndIsCarriedOutWhenTheThreadFetchesMessages) {
  HWND window = Make();
  ASSERT_NE(window, nullptr);
  Outcome post = Winmsg({"--window", Id(window), "--post", "WM_COMMAND", "40002"}, {}, false);
  EXPECT_EQ(post.status, 0) << post.errors;
  EXPECT_EQ(post.output, "");
  EXPECT_EQ(toggles, 0);
  EXPECT_TRUE(asked.empty());
  // Describing itself takes the thread too: a search by class gets no answer meanwhile.
  Outcome unanswered = Winmsg({"--class", "Kelvoran", "--timeout", "300", "WM_USER"}, {}, false);
  EXPECT_EQ(unanswered.status, 5);
  EXPECT_NE(unanswered.errors.find("did not say which it is within 300 ms"), std::string::npos)
      << unanswered.errors;
  Outcome late = Winmsg({"--window", Id(window), "--timeout", "300", "WM_USER"}, {}, false);
  EXPECT_EQ(late.status, 5);
  EXPECT_NE(late.errors.find("did not answer within 300 ms"), std::string::npos) << late.errors;
  EXPECT_TRUE(ServeUntil([] { return toggles == 1; }));
  // The send that gave up is still carried out, its answer unread; as over X11, it runs as it
  // is read, and the post it came after waits in the queue until then.
  ServeFor(100ms);
  EXPECT_EQ(asked, (std::vector<std::pair<UINT, WPARAM>>{{WM_USER, 0}, {WM_COMMAND, kIdmSphere}}));
}

TEST_F(OverTheChannel, RequestsWaitWhileTheThreadDoesNotFetchThenRunInTheOrderTheyCame) {
  HWND window = Make();
  ASSERT_NE(window, nullptr);
  constexpr std::uint32_t kRefused = 0x7000, kSends = 500;
  RawPeer peer(SocketOf(window));
  ASSERT_TRUE(peer.connected());
  std::string requests = Send(WM_CLOSE, kRefused) + Post(WM_PAINT);
  for (std::uint32_t i = 0; i < kSends; ++i)
    requests += Send(WM_COMMAND, i + 1, i);
  requests += Post(WM_USER, 3) + Send(WM_CLOSE, kRefused + 1);
  ASSERT_TRUE(peer.Write(requests));
  usleep(300000);
  EXPECT_TRUE(peer.Answers().empty());
  EXPECT_TRUE(asked.empty());

  ASSERT_TRUE(ServeUntil([&] { return peer.Answers().size() >= kSends + 2; }));
  ServeFor(100ms);
  std::vector<wire::Answer> answers = peer.Answers();
  std::uint32_t id = channel::IdOf(window);
  ASSERT_EQ(answers.size(), kSends + 2);
  EXPECT_EQ(answers.front(), (wire::Answer{kRefused, 0, false, id}));
  for (std::uint32_t i = 0; i < kSends; ++i)
    EXPECT_EQ(answers[i + 1], (wire::Answer{i + 1, 0, true, id})) << i;
  EXPECT_EQ(answers.back(), (wire::Answer{kRefused + 1, 0, false, id}));
  ASSERT_EQ(asked.size(), kSends + 1);
  for (std::uint32_t i = 0; i < kSends; ++i)
    EXPECT_EQ(asked[i], (std::pair<UINT, WPARAM>{WM_COMMAND, i})) << i;
  EXPECT_EQ(asked.back(), (std::pair<UINT, WPARAM>{WM_USER, 3}));
}

TEST_F(OverTheChannel, WhatIsNotTakenIsRefusedWhenSentAndDroppedWhenPosted) {
  HWND window = Make();
  ASSERT_NE(window, nullptr);
  for (const char *message : {"WM_CREATE", "WM_DESTROY", "WM_PAINT", "WM_CLOSE", "WM_SIZE",
                              "WM_SYSCOMMAND", "WM_QUIT", "0x401", "0x10111", "0", "0xFFFFFFFF"}) {
    SCOPED_TRACE(message);
    Outcome sent = Winmsg({"--window", Id(window), message, "61536", "0"});
    EXPECT_EQ(sent.status, 6);
    EXPECT_NE(sent.errors.find("window " + Id(window) + " refused message"), std::string::npos)
        << sent.errors;
    EXPECT_EQ(Winmsg({"--window", Id(window), "--post", message, "61536"}).status, 0);
  }
  EXPECT_EQ(SendTo(window, {"WM_COMMAND", "12345"}), "0\n");
  EXPECT_EQ(asked, (std::vector<std::pair<UINT, WPARAM>>{{WM_COMMAND, 12345}}));
  EXPECT_TRUE(IsWindow(window));
}

TEST_F(OverTheChannel, APostThatFindsTheQueueFullIsRefusedAsPostMessageRefusesIt) {
  HWND window = Make();
  ASSERT_NE(window, nullptr);
  while (PostMessageA(window, WM_NULL, 0, 0)) {
  }
  ASSERT_EQ(layer.queue.posted.size(), kPostedQueueLimit);
  long refused = figures.postedRefused;
  EXPECT_EQ(Winmsg({"--window", Id(window), "--post", "WM_COMMAND", "40002"}, {}, false).status, 0);
  // Only the channel is taken, not the queue.
  EXPECT_TRUE(support::WaitUntil([&] {
    channel::Take();
    return figures.postedRefused > refused;
  }));
  EXPECT_EQ(figures.postedRefused, refused + 1);
  EXPECT_EQ(layer.queue.posted.size(), kPostedQueueLimit);
  EXPECT_TRUE(
      std::none_of(layer.queue.posted.begin(), layer.queue.posted.end(),
                   [](const QueuedMessage &queued) { return queued.msg.message != WM_NULL; }));
}

TEST_F(OverTheChannel, ASendWhoseProcedureFetchesMessagesLetsOtherPeersBeServedMeanwhile) {
  HWND window = Make();
  ASSERT_NE(window, nullptr);
  Outcome inner{};
  whileInALoop = [&]() -> LRESULT {
    Process other({support::BuiltProgram("winmsg"), "--window", Id(window), "WM_COMMAND",
                   std::to_string(kEndsTheLoop)},
                  Environment());
    bool ended = ServeUntil([&] {
      return std::find(asked.begin(), asked.end(),
                       std::make_pair(UINT(WM_COMMAND), kEndsTheLoop)) != asked.end() &&
             !other.running();
    });
    inner = {other.wait(1000ms).value_or(-1), other.output(), other.errors()};
    return ended ? 2 : -1;
  };
  EXPECT_EQ(SendTo(window, {"WM_USER", std::to_string(kRunsALoop)}), "2\n");
  EXPECT_EQ(inner.status, 0) << inner.errors;
  EXPECT_EQ(inner.output, "0\n");
  EXPECT_EQ(asked, (std::vector<std::pair<UINT, WPARAM>>{{WM_USER, kRunsALoop},
                                                         {WM_COMMAND, kEndsTheLoop}}));
}

// Finding windows.

TEST_F(OverTheChannel, WindowsAreFoundByClassAndCaptionInTheOrderTheyWereMade) {
  HWND first = Make("Tamsivora", "Kelvoran");
  HWND second = Make("Other", "Kelvoran");
  HWND third = Make("Tamsivora", "Elsewhere");
  ASSERT_TRUE(first && second && third);
  std::string a = Id(first), b = Id(second), c = Id(third);
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string output;
    std::string says;
  };
  const Case cases[] = {
      {{"--class", "Kelvoran", "--list"}, 0, a + "\n" + b + "\n", ""},
      {{"--caption", "Tamsivora", "--list"}, 0, a + "\n" + c + "\n", ""},
      {{"--class", "Kelvoran", "--caption", "Other", "--list"}, 0, b + "\n", ""},
      {{"--class", "Nothing", "--list"}, 3, "", "no window matches"},
      {{"--class", "Kelvoran", "--caption", "Nothing", "WM_USER"}, 3, "", "no window matches"},
      {{"--class", "Kelvoran", "WM_USER", "1"}, 4, "", "2 windows match; say --all"},
      {{"--class", "Kelvoran", "--all", "WM_USER", "1"}, 0, a + " 1\n" + b + " 1\n", ""},
      {{"--caption", "Tamsivora", "--first", "WM_USER", "2"}, 0, "2\n", ""},
      {{"--window", b, "--class", "Kelvoran", "WM_USER", "3"}, 0, "3\n", ""},
      {{"--window", b, "--class", "Elsewhere", "WM_USER"}, 3, "", "no such window"},
      {{"--window", c, "--caption", "Other", "WM_USER"}, 3, "", "no such window"},
      {{"--window", "0x7fffff0", "WM_USER"}, 3, "", "no such window"},
      {{"--window", "07", "WM_USER"}, 3, "", "no such window"},
      {{"--class", "Kelvoran", "--all", "--post", "WM_USER", "4"}, 0, "", ""},
  };
  for (const Case &each : cases) {
    SCOPED_TRACE(each.arguments[0] + " " + each.arguments[1] + " " + each.arguments[2]);
    Outcome outcome = Winmsg(each.arguments);
    EXPECT_EQ(outcome.status, each.status) << outcome.errors;
    EXPECT_EQ(outcome.output, each.output);
    EXPECT_NE(outcome.errors.find(each.says), std::string::npos) << outcome.errors;
  }
  Outcome several = Winmsg({"--class", "Kelvoran", "WM_USER"});
  EXPECT_NE(several.errors.find("  " + a + "\n  " + b + "\n"), std::string::npos) << several.errors;
  ServeFor(50ms);
  std::vector<std::pair<UINT, WPARAM>> expected{{WM_USER, 1}, {WM_USER, 1}, {WM_USER, 2},
                                                {WM_USER, 3}, {WM_USER, 4}, {WM_USER, 4}};
  EXPECT_EQ(asked, expected);

  // A caption is read when the window is asked: a new one is found at once.
  first->caption = "Renamed";
  EXPECT_EQ(Winmsg({"--caption", "Renamed", "--list"}).output, a + "\n");
  EXPECT_EQ(Winmsg({"--caption", "Tamsivora", "--list"}).output, c + "\n");
}

TEST_F(OverTheChannel, OnlyTheProgramsWindowsWithACaptionAreOffered) {
  HWND window = Make();
  ASSERT_NE(window, nullptr);
  const WindowClass *own = LayerClass("ChannelTestOwn", DefWindowProcA, 0, nullptr);
  ASSERT_NE(own, nullptr);
  struct Case {
    const char *what;
    const char *className;
    DWORD style;
    bool offered;
  };
  const Case cases[] = {
      {"a window with a caption", "Kelvoran", WS_OVERLAPPEDWINDOW, true},
      {"a pop-up with a caption", "Kelvoran", WS_POPUP | WS_CAPTION, true},
      {"a pop-up without one", "Kelvoran", WS_POPUP | WS_SYSMENU, false},
      {"a window of the layer's own, as its menus and boxes", "ChannelTestOwn",
       WS_POPUP | WS_CAPTION, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HWND made = CreateWindowExA(0, c.className, "Tamsivora", c.style, 0, 0, 100, 100, nullptr,
                                nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(channel::Offerable(made), c.offered);
    EXPECT_EQ(channel::Offer(made), c.offered);
    EXPECT_EQ(channel::IdOf(made) != 0, c.offered);
    Outcome list = Winmsg({"--caption", "Tamsivora", "--list"});
    EXPECT_EQ(list.output, Id(window) + "\n" + (c.offered ? Id(made) + "\n" : ""));
    DestroyWindow(made);
  }
}

// Sockets left behind.

TEST_F(OverTheChannel, ASocketLeftByAKilledCopyIsPassedOverAndClearedByTheNextCopy) {
  HWND window = Make();
  ASSERT_NE(window, nullptr);
  // A live copy of another program, which no clearing may take away.
  Process live({support::BuiltProgram("channel_copy"), "Kelvoran", "Tamsivora", "0"},
               {{"XDG_RUNTIME_DIR", runtime_}});
  ASSERT_TRUE(support::WaitUntil([&] { return live.output().find('\n') != std::string::npos; }))
      << live.errors();
  std::string liveId = live.output().substr(0, live.output().find('\n'));
  // A copy killed with its socket still there, and a socket a program bound and closed.
  Process killed({support::BuiltProgram("channel_copy"), "Kelvoran", "Tamsivora", "0"},
                 {{"XDG_RUNTIME_DIR", runtime_}});
  ASSERT_TRUE(support::WaitUntil([&] { return killed.output().find('\n') != std::string::npos; }))
      << killed.errors();
  std::string killedId = killed.output().substr(0, killed.output().find('\n'));
  killed.kill(SIGKILL);
  ASSERT_TRUE(killed.wait(5000ms).has_value());
  std::string bound = "0x7ff0401"; // named as a window is, and nobody listens on it
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                  (Directory() + "/" + bound).c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    listen(fd, 1);
    close(fd);
  }
  for (const std::string &stale : {killedId, bound})
    ASSERT_TRUE(Exists(Directory() + "/" + stale)) << stale;

  // Not counted as windows: one of this class answers here, the other copy is the second.
  Outcome list = Winmsg({"--class", "Kelvoran", "--list"});
  EXPECT_EQ(list.status, 0) << list.errors;
  EXPECT_EQ(list.output, Id(window) + "\n" + liveId + "\n");
  EXPECT_EQ(list.errors, "");
  Outcome first = Winmsg({"--class", "Kelvoran", "--first", "WM_USER", "7"});
  EXPECT_EQ(first.output, "7\n");
  for (const std::string &stale : {killedId, bound}) {
    Outcome direct = Winmsg({"--window", stale, "WM_USER"});
    EXPECT_EQ(direct.status, 3) << stale;
    EXPECT_NE(direct.errors.find("no such window"), std::string::npos) << direct.errors;
    EXPECT_TRUE(Exists(Directory() + "/" + stale)) << "winmsg leaves clearing to the programs";
  }

  // The next copy that opens the channel clears them, and leaves the live one be.
  StartAnew();
  HWND again = Make();
  ASSERT_NE(again, nullptr);
  for (const std::string &stale : {killedId, bound})
    EXPECT_FALSE(Exists(Directory() + "/" + stale)) << stale;
  EXPECT_TRUE(Exists(Directory() + "/" + liveId));
  Outcome after = Winmsg({"--class", "Kelvoran", "--list"});
  EXPECT_EQ(after.output, liveId + "\n" + Id(again) + "\n");
  EXPECT_EQ(Winmsg({"--window", liveId, "WM_USER"}).output, "1\n");
}

// Peers that misbehave.

TEST_F(OverTheChannel, APeerThatBreaksTheFormatIsClosedAndOneThatStallsHoldsUpNobody) {
  HWND window = Make();
  ASSERT_NE(window, nullptr);
  std::string describes;
  for (int i = 0; i < 20000; ++i)
    describes += wire::EncodeRequest({});
  struct Case {
    const char *what;
    std::string bytes;
    bool closed;
  };
  const Case cases[] = {
      {"garbage", std::string("\xff\xfe\xfd\xfc garbage", 12), true},
      {"another version", std::string("\x02\x02\x0c\x00", 4) + std::string(12, '\0'), true},
      {"a kind the window writes", std::string("\x01\x83\x11\x00", 4) + std::string(17, '\0'),
       true},
      {"an unknown kind", std::string("\x01\x07\x00\x00", 4), true},
      {"a post one byte short", std::string("\x01\x02\x0b\x00", 4) + std::string(11, '\0'), true},
      {"a send of 65535 bytes", std::string("\x01\x03\xff\xff", 4), true},
      {"a describe with a body", std::string("\x01\x01\x01\x00\x00", 5), true},
      {"a good send, then garbage", Send(WM_USER, 1, 5) + "\xff", true},
      {"half a send, then silence", Send(WM_USER, 1, 5).substr(0, 10), false},
      {"one byte, then silence", std::string("\x01", 1), false},
      {"describes it never reads the answers of", describes, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    asked.clear();
    RawPeer peer(SocketOf(window));
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(peer.Write(c.bytes));
    ServeFor(100ms);
    // Another peer is served at once meanwhile.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendTo(window, {"WM_USER", "9"}), "9\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ServeFor(50ms);
    bool open = peer.Read();
    EXPECT_EQ(!open, c.closed);
    if (c.closed) { // a whole request before the break is still carried out
      EXPECT_EQ(peer.Answers().size(), c.bytes.size() > 16 && c.bytes[1] == 3 ? 1u : 0u);
    } else if (c.bytes.size() < 100) {
      EXPECT_EQ(peer.received(), "");
    }
    EXPECT_EQ(asked.back(), (std::pair<UINT, WPARAM>{WM_USER, 9}));
  }
  EXPECT_TRUE(IsWindow(window));
}

TEST_F(OverTheChannel, ACrowdOfSilentPeersMakesRoomForANewOne) {
  HWND window = Make();
  ASSERT_NE(window, nullptr);
  std::vector<std::unique_ptr<RawPeer>> crowd;
  for (std::size_t i = 0; i < kPeerLimit + 8; ++i) {
    crowd.push_back(std::make_unique<RawPeer>(SocketOf(window)));
    ASSERT_TRUE(crowd.back()->connected()) << i;
    ServeFor(5ms);
  }
  ServeFor(50ms);
  EXPECT_LE(layer.channel.peers.size(), kPeerLimit);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SendTo(window, {"WM_USER", "8"}), "8\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ServeFor(50ms);
  std::size_t open = 0;
  for (auto &peer : crowd)
    open += peer->Read() ? 1 : 0;
  EXPECT_LE(open, kPeerLimit);
  EXPECT_FALSE(crowd.front()->Read()) << "the quietest goes first";
  EXPECT_TRUE(crowd.back()->Read());
}

TEST_F(OverTheChannel, PeersThatConnectAndCloseOverAndOverMakeRoomForEverySendOfWinmsg) {
  HWND window = Make();
  ASSERT_NE(window, nullptr);
  Churners churners(SocketOf(window), 8);
  ASSERT_EQ(churners.size(), 8u);
  ServeFor(200ms);
  constexpr int kSends = 50;
  int answered = 0;
  for (int i = 0; i < kSends; ++i) {
    std::vector<std::string> found = i % 2 ? std::vector<std::string>{"--window", Id(window)}
                                           : std::vector<std::string>{"--class", "Kelvoran"};
    found.insert(found.end(), {"WM_USER", std::to_string(i)});
    Outcome outcome = Winmsg(found);
    bool right = outcome.status == 0 && outcome.output == std::to_string(i) + "\n";
    EXPECT_TRUE(right) << i << ": " << outcome.status << " " << outcome.errors;
    answered += right ? 1 : 0;
  }
  std::cout << answered << " of " << kSends << " sends answered among 8 churning peers\n";
  EXPECT_EQ(answered, kSends);
}

TEST_F(OverTheChannel, APeerOfAnotherUserIsClosedUnanswered) {
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can connect as another user";
  HWND window = Make();
  ASSERT_NE(window, nullptr);
  // Only as the directory and the socket let others in, which the channel never does itself.
  ASSERT_EQ(chmod(runtime_.c_str(), 0711), 0);
  ASSERT_EQ(chmod(Directory().c_str(), 0711), 0);
  ASSERT_EQ(chmod(SocketOf(window).c_str(), 0666), 0);
  std::string path = SocketOf(window);
  std::string request = wire::EncodeRequest({}) + Send(WM_USER, 1, 5);
  // What the child saw: 0 the end, unanswered; 1 an answer; 2 no connection; 3 silence.
  pid_t child = fork();
  if (child == 0) {
    gid_t none[1] = {static_cast<gid_t>(kNobody)};
    if (setgroups(1, none) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
      _exit(4);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
      _exit(2);
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
      _exit(0); // closed before all of it went
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, 5000) <= 0)
      _exit(3);
    char byte;
    _exit(read(fd, &byte, 1) > 0 ? 1 : 0);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  EXPECT_TRUE(ServeUntil([&] { return waitpid(child, &status, WNOHANG) == child; }));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(asked.empty());
  chmod(Directory().c_str(), 0700);
  EXPECT_EQ(SendTo(window, {"WM_USER", "6"}), "6\n");
}

// Directories and the ways out.

TEST_F(OverTheChannel, ADirectoryOthersMayUseOrThatIsNotTheUsersOwnIsNotUsed) {
  struct Case {
    const char *what;
    std::function<void(const std::string &)> make;
    bool rootOnly;
  };
  const Case cases[] = {
      {"one others may enter", [](const std::string &path) { mkdir(path.c_str(), 0711); }, false},
      {"one the group may read", [](const std::string &path) { mkdir(path.c_str(), 0750); }, false},
      {"a link to a directory of the user's",
       [](const std::string &path) {
         mkdir((path + "-real").c_str(), 0700);
         EXPECT_EQ(symlink((path + "-real").c_str(), path.c_str()), 0);
       },
       false},
      {"a file", [](const std::string &path) { close(creat(path.c_str(), 0600)); }, false},
      {"another user's",
       [](const std::string &path) {
         mkdir(path.c_str(), 0700);
         EXPECT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
       },
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && geteuid() != 0)
      continue;
    StartAnew();
    std::filesystem::remove_all(runtime_);
    mkdir(runtime_.c_str(), 0700);
    c.make(Directory());
    HWND window = CreateWindowExA(0, "Kelvoran", "Tamsivora", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(channel::Offer(window));
    EXPECT_EQ(channel::IdOf(window), 0u);
    EXPECT_TRUE(channel::Descriptors().empty());
    Outcome refused = Winmsg({"--class", "Kelvoran", "--list"});
    EXPECT_EQ(refused.status, 7);
    EXPECT_NE(
        refused.errors.find("is not a directory of the user's own that only the user may use"),
        std::string::npos)
        << refused.errors;
  }
  // Without a runtime folder there is no channel; a new one is made for the user alone.
  StartAnew();
  unsetenv("XDG_RUNTIME_DIR");
  HWND window = CreateWindowExA(0, "Kelvoran", "Tamsivora", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  EXPECT_FALSE(channel::Offer(window));
  Outcome none = Winmsg({"--class", "Kelvoran", "--list"}, {{"XDG_RUNTIME_DIR", kUnset}});
  EXPECT_EQ(none.status, 7);
  EXPECT_NE(none.errors.find("XDG_RUNTIME_DIR names no directory"), std::string::npos)
      << none.errors;
  StartAnew();
  std::filesystem::remove_all(runtime_);
  mkdir(runtime_.c_str(), 0755);
  setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  HWND made = Make();
  ASSERT_NE(made, nullptr);
  struct stat status;
  ASSERT_EQ(lstat(Directory().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat(SocketOf(made).c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(OverTheChannel, ARuntimeFolderOthersMayWriteToOrThatIsNotTheUsersHoldsNoChannel) {
  struct Case {
    const char *what;
    mode_t mode;
    bool anotherUsers;
  };
  const Case cases[] = {
      {"one anybody may write to", 0777, false},
      {"one anybody may write to, sticky as /tmp", 01777, false},
      {"one the group may write to", 0770, false},
      {"one the group may only write to", 0720, false},
      {"another user's", 0700, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.anotherUsers && geteuid() != 0)
      continue;
    StartAnew();
    std::filesystem::remove_all(runtime_);
    ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
    ASSERT_EQ(chmod(runtime_.c_str(), c.mode), 0);
    if (c.anotherUsers) {
      ASSERT_EQ(chown(runtime_.c_str(), kNobody, kNobody), 0);
    }
    HWND window = CreateWindowExA(0, "Kelvoran", "Tamsivora", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    ::testing::internal::CaptureStderr();
    bool offered = channel::Offer(window);
    bool again = channel::Offer(window);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(offered);
    EXPECT_FALSE(again);
    EXPECT_EQ(channel::IdOf(window), 0u);
    EXPECT_TRUE(channel::Descriptors().empty());
    EXPECT_FALSE(Exists(Directory())) << "nothing is made in it";
    EXPECT_NE(said.find("no window is offered to other programs: XDG_RUNTIME_DIR " + runtime_ +
                        " is not a folder of the user's that only the user may write to\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    chmod(runtime_.c_str(), 0700);
  }
}

TEST_F(OverTheChannel, OnlyTheUsersSocketsAreRemovedAndAnythingElseUnderTheirNamesIsLeftAlone) {
  ASSERT_EQ(mkdir(Directory().c_str(), 0700), 0);
  // Names this process's windows would take first, and names of other processes'.
  auto own = [](std::uint32_t number) {
    return wire::SocketName(static_cast<std::uint32_t>(getpid()) << wire::kIdShift | number);
  };
  // A socket nobody listens on, as a killed program leaves it, outside the directory.
  std::string elsewhere = runtime_ + "/elsewhere";
  auto bindClosed = [](const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bool bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return bound;
  };
  ASSERT_TRUE(bindClosed(elsewhere));
  enum Kind { kFile, kFifo, kLink, kOthersSocket };
  struct Planted {
    std::string name;
    Kind kind;
    const char *why;
  };
  std::vector<Planted> planted = {
      {own(1), kFile, "it is a file, not a socket"},
      {"." + own(2), kFile, "it is a file, not a socket"},
      {own(3), kFifo, "it is a FIFO, not a socket"},
      {"." + own(4), kLink, "it is a symbolic link, not a socket"},
      {own(5), kLink, "it is a symbolic link, not a socket"},
      {"0x7ff0401", kFile, "it is a file, not a socket"},
      {".0x7ff0802", kFifo, "it is a FIFO, not a socket"},
      {"0x7ff0c03", kLink, "it is a symbolic link, not a socket"},
      {".0x1", kFile, "it is a file, not a socket"},
  };
  if (geteuid() == 0) {
    planted.push_back({own(6), kOthersSocket, "it is another user's socket"});
    planted.push_back({"0x7ff1001", kOthersSocket, "it is another user's socket"});
  }
  for (const Planted &each : planted) {
    std::string path = Directory() + "/" + each.name;
    switch (each.kind) {
    case kFile: {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0) << path;
      std::string bytes = "not a socket: " + each.name;
      ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      close(fd);
      break;
    }
    case kFifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
      break;
    case kLink:
      ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0) << path;
      break;
    case kOthersSocket:
      ASSERT_TRUE(bindClosed(path)) << path;
      ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0) << path;
      break;
    }
  }
  // Everything still there as it was made.
  auto untouched = [&] {
    for (const Planted &each : planted) {
      SCOPED_TRACE(each.name);
      std::string path = Directory() + "/" + each.name;
      struct stat status;
      if (lstat(path.c_str(), &status) != 0) {
        ADD_FAILURE() << "gone";
        continue;
      }
      switch (each.kind) {
      case kFile: {
        EXPECT_TRUE(S_ISREG(status.st_mode));
        std::ifstream file(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes, "not a socket: " + each.name);
        break;
      }
      case kFifo:
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
        break;
      case kLink:
        EXPECT_TRUE(S_ISLNK(status.st_mode));
        EXPECT_EQ(std::filesystem::read_symlink(path), elsewhere);
        break;
      case kOthersSocket:
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        EXPECT_EQ(status.st_uid, kNobody);
        break;
      }
    }
    EXPECT_TRUE(Exists(elsewhere));
  };

  // The program starts with as many windows as names of its own were planted, runs and ends;
  // the next copy starts and ends.
  std::uint32_t ownNames = geteuid() == 0 ? 6 : 5;
  std::vector<HWND> windows;
  std::string listed;
  ::testing::internal::CaptureStderr();
  for (std::uint32_t i = 0; i < ownNames; ++i)
    windows.push_back(Make());
  std::string said = ::testing::internal::GetCapturedStderr();
  for (std::uint32_t i = 0; i < ownNames; ++i) {
    ASSERT_NE(windows[i], nullptr);
    EXPECT_EQ(channel::IdOf(windows[i]),
              static_cast<std::uint32_t>(getpid()) << wire::kIdShift | (ownNames + 1 + i));
    listed += Id(windows[i]) + "\n";
  }
  for (const Planted &each : planted) {
    std::string line = "leaving " + each.name + " in " + Directory() + " alone: " + each.why + "\n";
    std::size_t at = said.find(line);
    EXPECT_NE(at, std::string::npos) << line << said;
    EXPECT_EQ(said.find(line, at + 1), std::string::npos) << "told once: " << line;
  }
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), static_cast<long>(planted.size())) << said;
  untouched();
  Outcome list = Winmsg({"--class", "Kelvoran", "--list"});
  EXPECT_EQ(list.status, 0) << list.errors;
  EXPECT_EQ(list.output, listed);
  EXPECT_EQ(SendTo(windows.front(), {"WM_USER", "3"}), "3\n");
  for (HWND window : windows) {
    std::string socket = SocketOf(window);
    DestroyWindow(window);
    EXPECT_FALSE(Exists(socket));
  }
  untouched();
  StartAnew();
  ::testing::internal::CaptureStderr();
  HWND next = Make();
  ::testing::internal::GetCapturedStderr();
  ASSERT_NE(next, nullptr);
  StartAnew();
  untouched();
}

TEST_F(OverTheChannel, TheSocketGoesWithItsWindowAndBeforeAnExit) {
  HWND destroyed = Make();
  HWND exited = Make();
  ASSERT_TRUE(destroyed && exited);
  std::string path = SocketOf(destroyed);
  std::uint32_t id = channel::IdOf(destroyed);
  RawPeer before(path);
  ASSERT_TRUE(before.connected());
  ServeFor(50ms); // taken in, then asked what waits while the window goes
  ASSERT_TRUE(before.Write(Send(WM_USER, 1) + Post(WM_COMMAND, kIdmSphere)));
  EXPECT_TRUE(Exists(path));
  EXPECT_TRUE(DestroyWindow(destroyed));
  EXPECT_FALSE(Exists(path));
  // What waited is answered as refused, and what comes later too; a question who it is ends it.
  ASSERT_TRUE(ServeUntil([&] { return !before.Answers().empty(); }));
  ASSERT_TRUE(before.Write(Send(WM_USER, 2)));
  ASSERT_TRUE(ServeUntil([&] { return before.Answers().size() == 2; }));
  EXPECT_EQ(before.Answers()[0], (wire::Answer{1, 0, false, id}));
  EXPECT_EQ(before.Answers()[1], (wire::Answer{2, 0, false, id}));
  ASSERT_TRUE(before.Write(wire::EncodeRequest({})));
  EXPECT_TRUE(ServeUntil([&] { return !before.Read(); }));
  EXPECT_EQ(toggles, 0);
  EXPECT_TRUE(asked.empty());
  Outcome gone = Winmsg({"--window", wire::SocketName(id), "WM_USER"});
  EXPECT_EQ(gone.status, 3);

  // File > Exit sent destroys the window while its answer is on the way.
  std::string exitedPath = SocketOf(exited);
  EXPECT_EQ(SendTo(exited, {"WM_COMMAND", "40001"}), "1\n");
  EXPECT_FALSE(IsWindow(exited));
  EXPECT_FALSE(Exists(exitedPath));

  HWND one = Make(), two = Make();
  ASSERT_TRUE(one && two);
  std::vector<std::string> paths{SocketOf(one), SocketOf(two)};
  channel::RemoveAllBeforeExit();
  for (const std::string &each : paths)
    EXPECT_FALSE(Exists(each)) << each;
  Outcome none = Winmsg({"--class", "Kelvoran", "--list"});
  EXPECT_EQ(none.status, 3);
  EXPECT_NE(none.errors.find("no window matches"), std::string::npos) << none.errors;
}

// winmsg's choice of where to look.

TEST_F(OverTheChannel, WinmsgLooksWhereTheOptionsAndTheEnvironmentSay) {
  HWND window = Make();
  ASSERT_NE(window, nullptr);
  char frame[32];
  std::snprintf(frame, sizeof frame, "0x%lx\n", x11::Frame(window));
  std::string onChannel = Id(window) + "\n", onX = frame;
  std::string xDisplay = display_->name();
  struct Case {
    const char *what;
    std::vector<std::string> options;
    std::map<std::string, std::string> environment;
    int status;
    std::string output;
    const char *says;
  };
  const Case cases[] = {
      {"a Wayland display", {}, {}, 0, onChannel, ""},
      {"a Wayland display and an X one", {}, {{"DISPLAY", xDisplay}}, 0, onChannel, ""},
      {"an X display", {}, {{"WAYLAND_DISPLAY", kUnset}, {"DISPLAY", xDisplay}}, 0, onX, ""},
      {"an empty WAYLAND_DISPLAY",
       {},
       {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", xDisplay}},
       0,
       onX,
       ""},
      {"--x11 on a Wayland display", {"--x11"}, {{"DISPLAY", xDisplay}}, 0, onX, ""},
      {"--channel on an X display",
       {"--channel"},
       {{"WAYLAND_DISPLAY", kUnset}, {"DISPLAY", xDisplay}},
       0,
       onChannel,
       ""},
      {"a Wayland display without a runtime folder",
       {},
       {{"XDG_RUNTIME_DIR", kUnset}, {"DISPLAY", xDisplay}},
       0,
       onX,
       ""},
      {"an X display that is not there", {}, {{"WAYLAND_DISPLAY", kUnset}}, 0, onChannel, ""},
      {"neither",
       {},
       {{"XDG_RUNTIME_DIR", kUnset}},
       7,
       "",
       "XDG_RUNTIME_DIR names no directory, so there is no window channel, and cannot open the X "
       "display"},
      {"neither, the X display first",
       {},
       {{"XDG_RUNTIME_DIR", "/nonexistent"}, {"WAYLAND_DISPLAY", kUnset}, {"DISPLAY", ":7655"}},
       7,
       "",
       "cannot open the X display, and there is no window channel /nonexistent/winapi-channel"},
      {"--channel without the channel",
       {"--channel"},
       {{"XDG_RUNTIME_DIR", "/nonexistent"}, {"DISPLAY", xDisplay}},
       7,
       "",
       "winmsg: there is no window channel"},
      {"--x11 without the X display", {"--x11"}, {}, 7, "", "winmsg: cannot open the X display\n"},
      {"both", {"--x11", "--channel"}, {}, 2, "", "--x11 and --channel exclude each other"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--class", "Kelvoran", "--list"});
    Outcome outcome = Winmsg(arguments, c.environment);
    EXPECT_EQ(outcome.status, c.status) << outcome.errors;
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_NE(outcome.errors.find(c.says), std::string::npos) << outcome.errors;
  }
  // A window id is the channel's there, and the X display's there.
  EXPECT_EQ(Winmsg({"--window", Id(window), "WM_USER", "4"}).output, "4\n");
  Outcome x = Winmsg({"--x11", "--window", onX.substr(0, onX.size() - 1), "--post", "WM_USER", "5"},
                     {{"DISPLAY", xDisplay}});
  EXPECT_EQ(x.status, 0) << x.errors;
  EXPECT_TRUE(ServeUntil([] { return !asked.empty() && asked.back().second == 5; }));
  std::string usage = Winmsg({"--help"}).output;
  EXPECT_NE(usage.find("--channel"), std::string::npos);
  EXPECT_NE(usage.find("WAYLAND_DISPLAY"), std::string::npos);
  // A window only on the X display, as a program on a Wayland desktop's Xwayland has it, is
  // found there when none on the channel matches.
  channel::Withdraw(window);
  Outcome onlyX = Winmsg({"--class", "Kelvoran", "--list"}, {{"DISPLAY", xDisplay}});
  EXPECT_EQ(onlyX.status, 0) << onlyX.errors;
  EXPECT_EQ(onlyX.output, onX);
  Outcome nowhere =
      Winmsg({"--class", "Kelvoran", "--caption", "None such", "--list"}, {{"DISPLAY", xDisplay}});
  EXPECT_EQ(nowhere.status, 3) << nowhere.errors;
}

// Copies of a program of their own, which end as programs do.

// How a copy ends: by returning from main with the given code, or when its display is lost.
struct Ending {
  const char *what;
  const char *exitCode; // what main returns
  bool displayLost;
  int status;
};

// Names an ending in the tests' output.
void PrintTo(const Ending &ending, std::ostream *out) {
  *out << ending.what;
}

class CopiesEnding : public OverTheChannel, public ::testing::WithParamInterface<Ending> {};

TEST_P(CopiesEnding, TheirSocketsGoWhateverTheWayOut) {
  const Ending &ending = GetParam();
  Process copy({support::BuiltProgram("channel_copy"), "Kelvoran", "Tamsivora", ending.exitCode},
               {{"XDG_RUNTIME_DIR", runtime_}});
  ASSERT_TRUE(support::WaitUntil([&] { return copy.output().find('\n') != std::string::npos; }))
      << copy.errors();
  std::string id = copy.output().substr(0, copy.output().find('\n'));
  ASSERT_TRUE(Exists(Directory() + "/" + id));
  EXPECT_EQ(Winmsg({"--class", "Kelvoran", "WM_USER"}, {}, false).output, "1\n");
  if (ending.displayLost) {
    ResetLayer(); // this process's own connection to the display goes first
    display_->stopServer();
  } else {
    Outcome exit = Winmsg({"--window", id, "WM_COMMAND", "40001"}, {}, false);
    EXPECT_EQ(exit.output, "1\n") << exit.errors;
  }
  auto status = copy.wait(10000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ending.status) << copy.errors();
  EXPECT_FALSE(Exists(Directory() + "/" + id));
  EXPECT_EQ(Winmsg({"--class", "Kelvoran", "--list"}, {}, false).status, 3);
}

const Ending kEndings[] = {
    {"Exit0", "0", false, 0},
    {"Exit1", "1", false, 1},
    {"DisplayLost", "0", true, 3},
};
INSTANTIATE_TEST_SUITE_P(Endings, CopiesEnding, ::testing::ValuesIn(kEndings),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(UnderX11, TheProgramOffersNothingOnTheChannel) {
  VirtualDisplay display;
  char runtime[] = "/tmp/channel-test-XXXXXX";
  ASSERT_NE(mkdtemp(runtime), nullptr);
  std::map<std::string, std::string> environment{
      {"DISPLAY", display.name()}, {"XDG_RUNTIME_DIR", runtime}, {"WAYLAND_DISPLAY", kUnset}};
  Process program({support::BuiltProgram("tamsivora")}, environment);
  Window window = support::WaitForWindow(display.connection(), "Kelvoran", "Tamsivora");
  ASSERT_NE(window, 0u);
  auto run = [&](const std::vector<std::string> &arguments) {
    std::vector<std::string> argv{support::BuiltProgram("winmsg")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Process winmsg(argv, environment);
    return winmsg.wait(10000ms).value_or(-1);
  };
  EXPECT_EQ(run({"--class", "Kelvoran", "WM_USER"}), 0);
  EXPECT_FALSE(std::filesystem::exists(std::string(runtime) + "/" + wire::kDirectoryName));
  EXPECT_EQ(run({"--channel", "--class", "Kelvoran", "--list"}), 7);
  EXPECT_EQ(run({"--class", "Kelvoran", "WM_COMMAND", "40001"}), 0);
  EXPECT_EQ(program.wait(20000ms).value_or(-1), 1);
  std::filesystem::remove_all(runtime);
}

} // namespace

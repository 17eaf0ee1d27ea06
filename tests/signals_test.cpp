// Signals that end a session (SIGTERM, SIGINT, SIGHUP) and a start with the standard
// descriptors closed: the real program on X11 and natively on sway, ended with 128 + the
// signal, its channel sockets gone and its figures written; in process, the window procedure
// told WM_QUERYENDSESSION and WM_ENDSESSION, also from a message box's modal loop and once the
// work the signal came in has been done, and a second signal ending it at once; with
// descriptors 0, 1 and 2 closed, none of the program's sockets takes one of them, and no line
// of it reaches a peer.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "recorder.h"
#include "support.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using support::Process;
using support::VirtualDisplay;

namespace {

constexpr int kBar = 19; // the menu bar's height

// A signal that ends the program, and whether the File menu is open when it comes.
struct Ending {
  const char *name;
  int number;
  bool inTheMenu;
};
const Ending kEndings[] = {{"SIGTERM", SIGTERM, false},
                           {"SIGINT", SIGINT, false},
                           {"SIGHUP", SIGHUP, false},
                           {"SIGTERM_in_the_menu", SIGTERM, true}};

// Gives the ending signals their default action in this process, and so in the programs it
// starts: one ignored by whatever started the tests (a shell's background job ignores SIGINT)
// would stay ignored in the program, as it should.
void DefaultEndings() {
  for (int number : {SIGTERM, SIGINT, SIGHUP})
    std::signal(number, SIG_DFL);
}

// A folder of the test's own for the figures files, removed with it.
class Folder {
public:
  Folder() {
    char name[] = "/tmp/signals-XXXXXX";
    path_ = mkdtemp(name);
    chmod(path_.c_str(), 0777); // the program may run as the desktop's user
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

// The program's exit code once it has ended within a few seconds, and how long that took.
std::pair<int, std::chrono::milliseconds> EndOf(Process &program) {
  auto start = std::chrono::steady_clock::now();
  auto code = program.wait(20000ms);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return {code.value_or(-1), took};
}

TEST(SignalsOnX11, EachEndsTheProgramWithItsCodeAndWritesItsFigures) {
  DefaultEndings();
  VirtualDisplay display;
  Folder folder;
  for (const Ending &ending : kEndings) {
    SCOPED_TRACE(ending.name);
    std::string figures = folder.path() + "/" + ending.name;
    Process program({support::BuiltProgram("tamsivora")},
                    {{"DISPLAY", display.name()}, {"WINAPI_STATS", figures}});
    Window window = support::WaitForWindow(display.connection(), "Kelvoran", "Tamsivora");
    ASSERT_NE(window, 0u) << program.errors();
    ASSERT_TRUE(support::WaitUntil(
        [&] { return support::IsWindowViewable(display.connection(), window); }));
    if (ending.inTheMenu) {
      support::Rect frame = support::RootGeometry(display.connection(), window);
      support::Click(display.connection(), frame.x + 15, frame.y + kBar / 2);
      ASSERT_TRUE(support::WaitUntil([&] {
        return support::MappedOverrideRedirect(display.connection()).size() == 1;
      })) << "the File menu did not open";
    }
    program.kill(ending.number);
    auto [code, took] = EndOf(program);
    EXPECT_EQ(code, 128 + ending.number) << "after " << took.count() << " ms";
    EXPECT_FALSE(program.signaled()) << "killed by the signal rather than ended by it";
    EXPECT_EQ(support::ReadFile(figures).rfind("posted_peak ", 0), 0u) << "no figures written";
    EXPECT_EQ(program.errors(), "");
  }
}

// The program natively on a sway without Xwayland, run as the desktop's user.
class OnSway {
public:
  OnSway() : display_(Options()) {}
  static VirtualDisplay::Options Options() {
    VirtualDisplay::Options options;
    options.wayland = VirtualDisplay::Wayland::sway;
    return options;
  }
  VirtualDisplay &display() { return display_; }
  std::string Runtime() { return display_.clientEnvironment().at("XDG_RUNTIME_DIR"); }
  std::string Channel() { return Runtime() + "/winapi-channel"; }
  // The sockets in the channel folder.
  std::vector<std::string> Sockets() {
    std::vector<std::string> sockets;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(Channel(), error))
      if (entry.is_socket())
        sockets.push_back(entry.path());
    return sockets;
  }
  // Starts the program, the command before it (such as a shell closing descriptors) given.
  std::unique_ptr<Process> Start(const std::vector<std::string> &before,
                                 const std::map<std::string, std::string> &more = {}) {
    auto environment = display_.clientEnvironment();
    for (const auto &[name, value] : more)
      environment[name] = value;
    std::vector<std::string> argv = before;
    argv.push_back(support::BuiltProgram("tamsivora"));
    return std::make_unique<Process>(display_.clientCommand(argv), environment);
  }
  // Waits until the program answers winmsg over the channel: its window is there.
  bool Settle() {
    return support::WaitUntil(
        [&] {
          Process winmsg(display_.clientCommand({support::BuiltProgram("winmsg"), "--class",
                                                 "Kelvoran", "WM_COMMAND", "0"}),
                         display_.clientEnvironment());
          winmsg.wait(20000ms);
          return winmsg.output() == "0\n";
        },
        10000ms);
  }

private:
  VirtualDisplay display_;
};

TEST(SignalsOnSway, EachEndsTheProgramWithItsCodeRemovesItsSocketAndWritesItsFigures) {
  DefaultEndings();
  OnSway sway;
  for (const Ending &ending : kEndings) {
    if (ending.inTheMenu)
      continue; // the menu's modal loop is the core's, as on X11
    SCOPED_TRACE(ending.name);
    std::string figures = sway.Runtime() + "/figures-" + ending.name;
    auto program = sway.Start({}, {{"WINAPI_STATS", figures}});
    ASSERT_TRUE(sway.Settle()) << program->errors();
    ASSERT_EQ(sway.Sockets().size(), 1u) << "the window is not on the channel";
    program->kill(ending.number);
    auto [code, took] = EndOf(*program);
    EXPECT_EQ(code, 128 + ending.number) << "after " << took.count() << " ms";
    EXPECT_FALSE(program->signaled()) << "killed by the signal rather than ended by it";
    EXPECT_TRUE(sway.Sockets().empty()) << "a socket was left behind";
    EXPECT_EQ(support::ReadFile(figures).rfind("posted_peak ", 0), 0u) << "no figures written";
    std::filesystem::remove(figures);
    EXPECT_EQ(program->errors(), "");
  }
}

// What a process's descriptor refers to, as /proc shows it.
std::string Target(int pid, int fd) {
  std::error_code error;
  auto target = std::filesystem::read_symlink(
      "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
  return error ? "(closed)" : target.string();
}

// The shell line that runs the program with descriptors 0, 1 and 2 closed.
const std::vector<std::string> kStdioClosed = {"/bin/sh", "-c", "exec \"$0\" <&- >&- 2>&-"};

// A peer connected to a socket as the socket's owner, in a child process, counting the
// bytes it gets until the other end closes; killed if still there when it goes.
class Peer {
public:
  explicit Peer(const std::string &path) {
    struct stat owner {};
    stat(path.c_str(), &owner);
    int ready[2];
    if (pipe(ready) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      gid_t groups[1] = {owner.st_gid};
      if (setgroups(1, groups) != 0 || setgid(owner.st_gid) != 0 || setuid(owner.st_uid) != 0)
        _exit(101);
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
      if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        _exit(102);
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1)
        _exit(103);
      long received = 0;
      char bytes[256];
      pollfd readable{fd, POLLIN, 0};
      while (poll(&readable, 1, 30000) > 0) {
        ssize_t count = read(fd, bytes, sizeof bytes);
        if (count <= 0)
          break;
        received += count;
      }
      _exit(received > 100 ? 100 : static_cast<int>(received));
    }
    close(ready[1]);
    char byte;
    connected_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~Peer() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool connected() const { return connected_; }
  // The bytes it got before the end (100 for 100 or more), or -1 when it did not see the end.
  int Received() {
    int status = 0;
    bool ended =
        support::WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 20000ms);
    done_ = ended;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

private:
  pid_t pid_ = -1;
  bool connected_ = false;
  bool done_ = false;
};

TEST(StdioClosed, OnSwayNoSocketTakesThemAndTheLostDisplaysLineReachesNoPeer) {
  OnSway sway;
  auto program = sway.Start(kStdioClosed);
  ASSERT_TRUE(sway.Settle());
  auto sockets = sway.Sockets();
  ASSERT_EQ(sockets.size(), 1u);
  // Peers on each of the descriptors a socket could take first.
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 3; ++i) {
    peers.push_back(std::make_unique<Peer>(sockets[0]));
    ASSERT_TRUE(peers.back()->connected());
  }
  ASSERT_TRUE(sway.Settle()); // the peers are taken by now
  for (int fd = 0; fd <= 2; ++fd)
    EXPECT_EQ(Target(program->pid(), fd), "/dev/null") << "descriptor " << fd;
  sway.display().stopServer();
  EXPECT_EQ(EndOf(*program).first, 3);
  for (auto &peer : peers)
    EXPECT_EQ(peer->Received(), 0) << "a line of the program reached a peer";
}

TEST(StdioClosed, OnX11TheyAreOnDevNullAndTheLostDisplayEndsItAsUsual) {
  VirtualDisplay display;
  std::vector<std::string> argv = kStdioClosed;
  argv.push_back(support::BuiltProgram("tamsivora"));
  Process program(argv, {{"DISPLAY", display.name()}});
  Window window = support::WaitForWindow(display.connection(), "Kelvoran", "Tamsivora");
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(
      support::WaitUntil([&] { return support::IsWindowViewable(display.connection(), window); }));
  for (int fd = 0; fd <= 2; ++fd)
    EXPECT_EQ(Target(program.pid(), fd), "/dev/null") << "descriptor " << fd;
  display.stopServer();
  EXPECT_EQ(EndOf(program).first, 3);
}

// In process: the layer in a child, its one window's procedure traced by the recorder; the
// child reports on a pipe, a line at a time.

// What the child's window procedure does besides its default processing.
enum class Behaviour {
  kPlain,       // nothing
  kInABox,      // a message box is up when the signal comes
  kBusy,        // the procedure raises the signal itself and goes on with its work
  kStallAtQuery // WM_QUERYENDSESSION sleeps half a minute
};

int reportFd = -1; // the child's end of the pipe
Behaviour behaviour = Behaviour::kPlain;
Recorder *recorder = nullptr;
HWND traced = nullptr; // the child's window

void Report(const std::string &line) {
  std::string text = line + "\n";
  ssize_t written = write(reportFd, text.data(), text.size());
  (void)written;
}

// The messages of the ending the recorder saw so far, with their parameters and answers.
std::string Endings() {
  std::ostringstream text;
  for (const Call &call : recorder->calls) {
    if (call.window != traced)
      continue;
    if (call.message == WM_QUERYENDSESSION)
      text << "query " << call.wParam << " " << std::hex << call.lParam << std::dec << " -> "
           << call.result << "; ";
    if (call.message == WM_ENDSESSION)
      text << "end " << call.wParam << " " << std::hex << call.lParam << std::dec;
  }
  return text.str();
}

LRESULT CALLBACK TracedProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_USER:
    Report("ready");
    if (behaviour == Behaviour::kInABox)
      MessageBoxA(window, "Waiting", "Ending box", MB_OK);
    if (behaviour == Behaviour::kBusy) {
      raise(SIGTERM);
      Report("busy"); // nothing of the ending ran inside the handler
    }
    return 0;
  case WM_QUERYENDSESSION:
    if (behaviour == Behaviour::kStallAtQuery) {
      Report("querying");
      std::this_thread::sleep_for(30s);
    }
    break;
  case WM_ENDSESSION: {
    LRESULT result = DefWindowProcA(window, message, wParam, lParam);
    Report(Endings());
    return result;
  }
  default:
    break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// Runs the layer with one window until the process ends; never returns.
[[noreturn]] void RunChild(const std::string &displayName, const std::string &figures) {
  DefaultEndings();
  setenv("DISPLAY", displayName.c_str(), 1);
  setenv("WINAPI_STATS", figures.c_str(), 1);
  winapi::CatchEndingSignals();
  Recorder traces;
  recorder = &traces;
  traces.Install();
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = TracedProcedure;
  windowClass.lpszClassName = "Ending";
  RegisterClassA(&windowClass);
  traced = CreateWindowExA(0, "Ending", "Ending", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr,
                           nullptr, nullptr, nullptr);
  if (!traced)
    _exit(90);
  ShowWindow(traced, SW_SHOW);
  PostMessageA(traced, WM_USER, 0, 0);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0)
    DispatchMessageA(&msg);
  _exit(91);
}

// The child, with the lines it reported.
class Child {
public:
  Child(const std::string &displayName, const std::string &figures, Behaviour how) {
    int report[2];
    if (pipe(report) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      close(report[0]);
      reportFd = report[1];
      behaviour = how;
      RunChild(displayName, figures);
    }
    close(report[1]);
    fd_ = report[0];
  }
  ~Child() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0)
      close(fd_);
  }
  pid_t pid() const { return pid_; }
  // The next line it reported, or "" when none comes within a few seconds.
  std::string Line() {
    std::string line;
    char byte;
    pollfd readable{fd_, POLLIN, 0};
    while (poll(&readable, 1, 10000) > 0 && read(fd_, &byte, 1) == 1 && byte != '\n')
      line += byte;
    return line;
  }
  // Its exit code once it has ended, or -1; a signal that killed it is 128 + the signal, too.
  int Ended() {
    int status = 0;
    ended_ = support::WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 20000ms);
    if (!ended_)
      return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }

private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool ended_ = false;
};

TEST(SignalsInProcess, TheWindowsAreToldTheSessionEndsAlsoFromAModalLoopOrAfterWork) {
  DefaultEndings();
  VirtualDisplay display;
  Folder folder;
  struct Case {
    const char *name;
    int number;
    Behaviour how;
    const char *told; // what the procedure saw of the ending
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, Behaviour::kPlain, "query 0 1 -> 1; end 1 1"},
      {"SIGINT", SIGINT, Behaviour::kPlain, "query 0 1 -> 1; end 1 1"},
      {"SIGHUP", SIGHUP, Behaviour::kPlain, "query 0 80000000 -> 1; end 1 80000000"},
      {"SIGTERM_in_a_message_box", SIGTERM, Behaviour::kInABox, "query 0 1 -> 1; end 1 1"},
      {"SIGTERM_while_busy", SIGTERM, Behaviour::kBusy, "query 0 1 -> 1; end 1 1"},
  };
  for (const Case &each : cases) {
    SCOPED_TRACE(each.name);
    std::string figures = folder.path() + "/" + each.name;
    Child child(display.name(), figures, each.how);
    ASSERT_EQ(child.Line(), "ready");
    if (each.how == Behaviour::kInABox) {
      Window box = support::WaitForWindow(display.connection(), "", "Ending box");
      ASSERT_NE(box, 0u) << "no message box";
      ASSERT_TRUE(
          support::WaitUntil([&] { return support::IsWindowViewable(display.connection(), box); }));
    }
    if (each.how == Behaviour::kBusy)
      EXPECT_EQ(child.Line(), "busy");
    else
      kill(child.pid(), each.number);
    EXPECT_EQ(child.Line(), each.told);
    EXPECT_EQ(child.Ended(), 128 + each.number);
    EXPECT_EQ(support::ReadFile(figures).rfind("posted_peak ", 0), 0u) << "no figures written";
  }
}

TEST(SignalsInProcess, ASecondSignalWhileTheWindowsAreToldEndsItAtOnce) {
  DefaultEndings();
  VirtualDisplay display;
  Folder folder;
  std::string figures = folder.path() + "/figures";
  Child child(display.name(), figures, Behaviour::kStallAtQuery);
  ASSERT_EQ(child.Line(), "ready");
  kill(child.pid(), SIGTERM);
  ASSERT_EQ(child.Line(), "querying");
  auto start = std::chrono::steady_clock::now();
  kill(child.pid(), SIGINT);
  EXPECT_EQ(child.Ended(), 128 + SIGINT);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 10s) << "it waited for the procedure";
  EXPECT_FALSE(std::filesystem::exists(figures)) << "it ended at once, without its figures";
}

} // namespace

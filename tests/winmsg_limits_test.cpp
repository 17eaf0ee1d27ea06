// winmsg where the other side does not help: an X server that is stopped, a program that is
// stopped with its socket's backlog full, peers that crowd the program's channel in and out,
// and windows named in another case than their own; on Xvfb and natively on sway, against the
// real program.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "desktop_program.h"
#include "support.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using support::Process;
using support::VirtualDisplay;

namespace {

using Clock = std::chrono::steady_clock;

// What one run of winmsg did, and how long it took from its start to its end.
struct Outcome {
  int status;
  std::string output, errors;
  std::chrono::milliseconds took;
};

// Runs winmsg to its end with the arguments, as the command and environment given run it.
Outcome RunWinmsg(const std::vector<std::string> &command,
                  const std::map<std::string, std::string> &environment) {
  auto start = Clock::now();
  Process winmsg(command, environment);
  auto status = winmsg.wait(20000ms);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_TRUE(status.has_value()) << "winmsg did not end";
  return {status.value_or(-1), winmsg.output(), winmsg.errors(), took};
}

std::string Id(unsigned long window) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", window);
  return text;
}

// A process of the test's own stopped with SIGSTOP while this lives, and continued after.
class Stopped {
public:
  explicit Stopped(int pid) : pid_(pid) { EXPECT_EQ(kill(pid_, SIGSTOP), 0); }
  ~Stopped() { kill(pid_, SIGCONT); }
  Stopped(const Stopped &) = delete;
  Stopped &operator=(const Stopped &) = delete;

private:
  int pid_;
};

// The pid of the Xvfb this process started (the test's display, its only one); 0 when there is
// none.
int OwnXvfb() {
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.find('(') == std::string::npos)
      continue;
    std::string command = line.substr(line.find('(') + 1, line.rfind(')') - line.find('(') - 1);
    std::istringstream after(line.substr(line.rfind(')') + 1));
    char state;
    int parent = 0;
    after >> state >> parent;
    if (command == "Xvfb" && parent == getpid())
      return std::stoi(entry.path().filename().string());
  }
  return 0;
}

// The sway of a desktop of the test's, found by its configuration in the desktop's folder;
// 0 when there is none.
int SwayOf(const std::string &folder) {
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream comm(entry.path() / "comm"), cmdline(entry.path() / "cmdline");
    std::string command, arguments;
    if (!std::getline(comm, command) || command != "sway")
      continue;
    std::getline(cmdline, arguments, '\n');
    if (arguments.find(folder + "/") != std::string::npos)
      return std::stoi(entry.path().filename().string());
  }
  return 0;
}

// The names the window is found by and others: a table shared by both transports.
struct Naming {
  const char *option, *name;
  bool found;
};
const Naming kNamings[] = {
    {"--class", "Kelvoran", true},     {"--class", "KELVORAN", true},
    {"--class", "kelvoran", true},     {"--class", "kElVoRaN", true},
    {"--caption", "Tamsivora", true},  {"--caption", "TAMSIVORA", true},
    {"--caption", "tamsivora", true},  {"--class", "Kelvorann", false},
    {"--class", "Kelvora", false},     {"--caption", "Tamsivora ", false},
    {"--caption", "Tamsïvora", false},
};

// Each naming of the table finds the one window, listed by this id and answering a send, or
// finds none (exit 3); run is winmsg with the arguments on the transport.
void ExpectNamings(const std::function<Outcome(const std::vector<std::string> &)> &run,
                   const std::string &id) {
  for (const Naming &naming : kNamings) {
    SCOPED_TRACE(std::string(naming.option) + " \"" + naming.name + "\"");
    Outcome listed = run({naming.option, naming.name, "--list"});
    Outcome sent = run({naming.option, naming.name, "WM_COMMAND", "0"});
    if (naming.found) {
      EXPECT_EQ(listed.status, 0) << listed.errors;
      EXPECT_EQ(listed.output, id + "\n");
      EXPECT_EQ(sent.status, 0) << sent.errors;
      EXPECT_EQ(sent.output, "0\n");
    } else {
      EXPECT_EQ(listed.status, 3) << listed.errors;
      EXPECT_EQ(sent.status, 3) << sent.errors;
      EXPECT_EQ(sent.output, "");
    }
  }
}

// What winmsg is asked while the other side is stopped: each exits 5 within its timeout.
const std::vector<std::vector<std::string>> kWhileStopped = {
    {"--class", "Kelvoran", "WM_COMMAND", "40002"},
    {"--caption", "Tamsivora", "--post", "WM_COMMAND", "40002"},
    {"--class", "Kelvoran", "--list"},
};

// Each request of kWhileStopped (with --window id added as the last) exits 5 with one line,
// no later than 100 ms past its timeout of 500 ms: measured against a run of `winmsg
// --version` the same way, so that the time to start a process is not counted.
void ExpectTimeouts(const std::function<Outcome(const std::vector<std::string> &)> &run,
                    const std::string &id) {
  Outcome version = run({"--version"});
  ASSERT_EQ(version.status, 0) << version.errors;
  auto requests = kWhileStopped;
  requests.push_back({"--window", id, "WM_COMMAND", "40002"});
  for (auto arguments : requests) {
    arguments.insert(arguments.begin(), {"--timeout", "500"});
    std::string shown;
    for (const auto &argument : arguments)
      shown += argument + " ";
    SCOPED_TRACE(shown);
    Outcome outcome = run(arguments);
    EXPECT_EQ(outcome.status, 5) << outcome.errors;
    EXPECT_NE(outcome.errors.find("within 500 ms"), std::string::npos) << outcome.errors;
    EXPECT_GE(outcome.took, 500ms);
    EXPECT_LE(outcome.took - version.took, 600ms)
        << outcome.took.count() << " ms, against " << version.took.count() << " ms to start";
  }
}

// On a private Xvfb, the program's window found as FindWindow finds it, and winmsg bounded by
// its timeout while the server is stopped.
TEST(WinmsgOnX11, FindsTheWindowInAnyCaseAndGivesUpInTimeOnAStoppedServer) {
  VirtualDisplay display;
  std::map<std::string, std::string> environment{{"DISPLAY", display.name()}};
  Process program({support::BuiltProgram("tamsivora")}, environment);
  Window window = support::WaitForWindow(display.connection(), "Kelvoran", "Tamsivora");
  ASSERT_NE(window, 0u) << program.errors();
  auto run = [&](const std::vector<std::string> &arguments) {
    std::vector<std::string> argv{support::BuiltProgram("winmsg"), "--x11"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunWinmsg(argv, environment);
  };
  ASSERT_TRUE(support::WaitUntil([&] {
    return run({"--class", "Kelvoran", "WM_COMMAND", "0"}).output == "0\n";
  }));
  ExpectNamings(run, Id(window));

  int server = OwnXvfb();
  ASSERT_NE(server, 0) << "no pid of Xvfb's own";
  {
    Stopped stopped(server);
    ExpectTimeouts(run, Id(window));
  }
  Outcome after = run({"--class", "Kelvoran", "WM_COMMAND", "0"});
  EXPECT_EQ(after.status, 0) << after.errors;
  EXPECT_EQ(after.output, "0\n");
  EXPECT_TRUE(program.running());
}

// The desktop's user, whom the program on sway runs as.
struct DesktopUser {
  uid_t uid = 0;
  gid_t gid = 0;
};
DesktopUser UserOf(const std::string &path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return {status.st_uid, status.st_gid};
}

// Peers of the program's user that crowd a socket: each keeps a ring of connections,
// connecting a new one and closing its oldest every 20 microseconds, and sends nothing. They run
// while this lives, and are killed and collected when it goes.
class Churners {
public:
  Churners(const std::string &path, const DesktopUser &user, int count, int ring) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    for (int i = 0; i < count; ++i) {
      pid_t child = fork();
      if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)
          _exit(1);
        int held[64];
        for (int k = 0; k < ring; ++k)
          held[k] = -1;
        for (unsigned long n = 0;; ++n) {
          int &slot = held[n % static_cast<unsigned>(ring)];
          if (slot >= 0)
            close(slot);
          slot = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
          connect(slot, reinterpret_cast<sockaddr *>(&address), sizeof address);
          usleep(20);
        }
      }
      EXPECT_GT(child, 0);
      if (child > 0)
        children_.push_back(child);
    }
  }
  ~Churners() {
    for (pid_t child : children_)
      kill(child, SIGKILL);
    for (pid_t child : children_)
      waitpid(child, nullptr, 0);
  }
  Churners(const Churners &) = delete;
  Churners &operator=(const Churners &) = delete;
  // Whether every one of them is still at it.
  bool running() {
    for (pid_t child : children_)
      if (waitpid(child, nullptr, WNOHANG) != 0)
        return false;
    return true;
  }

private:
  std::vector<pid_t> children_;
};

// Processes held to the first processors while this lives (with what they start meanwhile),
// given back what they had after.
class Affinity {
public:
  Affinity(const std::vector<int> &pids, int processors) {
    cpu_set_t few;
    CPU_ZERO(&few);
    for (int cpu = 0; cpu < processors; ++cpu)
      CPU_SET(cpu, &few);
    for (int pid : pids) {
      cpu_set_t had;
      if (sched_getaffinity(pid, sizeof had, &had) == 0 &&
          sched_setaffinity(pid, sizeof few, &few) == 0)
        held_.push_back({pid, had});
    }
  }
  ~Affinity() {
    for (auto &[pid, had] : held_)
      sched_setaffinity(pid, sizeof had, &had);
  }
  Affinity(const Affinity &) = delete;
  Affinity &operator=(const Affinity &) = delete;

private:
  std::vector<std::pair<int, cpu_set_t>> held_;
};

// Connections to a socket, made without a reader until its backlog is full; closed when this
// goes. full() says whether the last one was refused as a full backlog refuses it (EAGAIN).
class Backlog {
public:
  explicit Backlog(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    for (int i = 0; i < 4096 && !full_; ++i) {
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        held_.push_back(fd);
        continue;
      }
      full_ = errno == EAGAIN;
      close(fd);
      if (!full_)
        break;
    }
  }
  ~Backlog() {
    for (int fd : held_)
      close(fd);
  }
  Backlog(const Backlog &) = delete;
  Backlog &operator=(const Backlog &) = delete;
  bool full() const { return full_; }
  std::size_t held() const { return held_.size(); }

private:
  std::vector<int> held_;
  bool full_ = false;
};

// The program natively on sway: its window found on the channel as FindWindow finds it;
// winmsg bounded by its timeout while the program is stopped with its socket's backlog full,
// and while sway is stopped; and every send answered while peers of its user crowd the socket
// in and out.
TEST(WinmsgOnTheChannel, FindsInAnyCaseGivesUpInTimeOnAStalledProgramAndIsAnsweredInAChurn) {
  VirtualDisplay::Options options;
  options.wayland = VirtualDisplay::Wayland::sway;
  DesktopProgram session(options);
  ASSERT_TRUE(support::WaitForView(session.display(), "Kelvoran", "Tamsivora"))
      << session.program().errors();
  ASSERT_TRUE(session.Settle()) << session.program().errors();
  auto run = [&](const std::vector<std::string> &arguments) {
    std::vector<std::string> argv{support::BuiltProgram("winmsg")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunWinmsg(session.display().clientCommand(argv), session.display().clientEnvironment());
  };
  std::string channel =
      session.display().clientEnvironment().at("XDG_RUNTIME_DIR") + "/winapi-channel";
  std::vector<std::filesystem::path> sockets;
  for (const auto &entry : std::filesystem::directory_iterator(channel))
    sockets.push_back(entry.path());
  ASSERT_EQ(sockets.size(), 1u) << "the window is not on the channel";
  std::string socket = sockets[0].string();
  std::string id = sockets[0].filename().string();

  ExpectNamings(run, id);

  {
    // On two processors, as a small machine has them, the program, its peers and winmsg take
    // turns: the peers come in while winmsg waits for its turn.
    Affinity pinned({session.program().pid(), getpid()}, 2);
    Churners churners(socket, UserOf(channel), 8, 3);
    int answered = 0;
    std::string failures;
    for (int i = 0; i < 50; ++i) {
      Outcome outcome = run({"--class", "Kelvoran", "WM_COMMAND", "0"});
      if (outcome.status == 0 && outcome.output == "0\n")
        ++answered;
      else
        failures += std::to_string(outcome.status) + ": " + outcome.errors;
    }
    EXPECT_EQ(answered, 50) << failures;
    EXPECT_TRUE(churners.running());
  }

  {
    Stopped stopped(session.program().pid());
    Backlog backlog(socket);
    ASSERT_TRUE(backlog.full()) << "the backlog took " << backlog.held() << " connections";
    ExpectTimeouts(run, id);
  }
  EXPECT_TRUE(support::WaitUntil(
      [&] {
        return run({"--class", "Kelvoran", "WM_COMMAND", "0"}).output == "0\n";
      },
      10000ms));

  // sway itself stopped: the program goes on as long as its connection takes what it sends, so
  // each request is answered or gives up within its timeout; none says there is no window.
  std::string folder =
      std::filesystem::path(session.display().clientEnvironment().at("XDG_RUNTIME_DIR"))
          .parent_path();
  int sway = SwayOf(folder);
  ASSERT_NE(sway, 0) << "no sway with its configuration in " << folder;
  Outcome version = run({"--version"});
  {
    Stopped stopped(sway);
    for (auto arguments : kWhileStopped) {
      arguments.insert(arguments.begin(), {"--timeout", "500"});
      SCOPED_TRACE(arguments[3]);
      Outcome outcome = run(arguments);
      EXPECT_TRUE(outcome.status == 0 || outcome.status == 5)
          << outcome.status << ": " << outcome.errors;
      EXPECT_LE(outcome.took - version.took, 600ms) << outcome.took.count() << " ms";
    }
  }
  EXPECT_TRUE(support::WaitUntil(
      [&] {
        return run({"--class", "Kelvoran", "WM_COMMAND", "0"}).output == "0\n";
      },
      10000ms));
  EXPECT_TRUE(session.program().running());
}

} // namespace

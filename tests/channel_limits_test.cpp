// The real program natively on sway with few descriptors to spare: peers of its own user that
// connect to its window's socket and stall neither keep it busy nor keep a send from winmsg
// from its answer.

#include <gtest/gtest.h>

#include "support.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using support::Process;
using support::VirtualDisplay;

namespace {

constexpr int kStalled = 20;

// Connections made as the owner of a folder (the desktop's user, who runs the program) to a
// socket, then held here: the kernel keeps the user they were made as. Closed with this.
class StalledPeers {
public:
  // Makes up to count connections within three seconds, in a child that takes the user.
  StalledPeers(const std::string &socketPath, const std::string &ownersFolder, int count) {
    struct stat owner;
    int pair[2];
    if (stat(ownersFolder.c_str(), &owner) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      return;
    pid_t child = fork();
    if (child == 0) {
      close(pair[0]);
      if (setgroups(0, nullptr) != 0 && geteuid() == 0)
        _exit(1);
      if ((getegid() != owner.st_gid && setgid(owner.st_gid) != 0) ||
          (geteuid() != owner.st_uid && setuid(owner.st_uid) != 0))
        _exit(1);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
      auto end = std::chrono::steady_clock::now() + 3s;
      for (int made = 0; made < count && std::chrono::steady_clock::now() < end;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
          close(fd);
          usleep(10000); // the backlog is full: the program has not taken them yet
          continue;
        }
        char byte = 0;
        iovec part{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof fd)] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof fd);
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
        if (sendmsg(pair[1], &message, 0) != 1)
          _exit(1);
        close(fd);
        ++made;
      }
      _exit(0);
    }
    close(pair[1]);
    while (true) {
      char byte;
      iovec part{&byte, 1};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      msghdr message{};
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      if (recvmsg(pair[0], &message, MSG_CMSG_CLOEXEC) != 1)
        break;
      cmsghdr *header = CMSG_FIRSTHDR(&message);
      if (header && header->cmsg_type == SCM_RIGHTS) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
        fds_.push_back(fd);
      }
    }
    close(pair[0]);
    if (child > 0)
      waitpid(child, nullptr, 0);
  }
  ~StalledPeers() { Close(); }
  StalledPeers(const StalledPeers &) = delete;
  StalledPeers &operator=(const StalledPeers &) = delete;

  std::size_t size() const { return fds_.size(); }
  // How many the program has closed.
  std::size_t closed() const {
    std::size_t count = 0;
    for (int fd : fds_) {
      char byte;
      count += recv(fd, &byte, 1, MSG_DONTWAIT) == 0 ? 1 : 0;
    }
    return count;
  }
  void Close() {
    for (int fd : fds_)
      close(fd);
    fds_.clear();
  }

private:
  std::vector<int> fds_;
};

// The processor time a process has used, user and system, in seconds.
double CpuSeconds(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  if (close == std::string::npos)
    return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // After the name: state is the 3rd field; utime and stime the 14th and 15th.
  for (int i = 3; i < 14; ++i)
    fields >> field;
  long long user = 0, system = 0;
  fields >> user >> system;
  return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

TEST(OnSwayWithSixteenDescriptors, StalledPeersKeepTheProgramIdleAndASendIsAnsweredMeanwhile) {
  VirtualDisplay::Options options;
  options.wayland = VirtualDisplay::Wayland::sway;
  VirtualDisplay display(options);
  auto environment = display.clientEnvironment();
  std::string runtime = environment.at("XDG_RUNTIME_DIR");
  Process program(
      display.clientCommand({"prlimit", "--nofile=16:16", support::BuiltProgram("tamsivora")}),
      environment);
  ASSERT_TRUE(support::WaitForView(display, "Kelvoran", "Tamsivora")) << program.errors();
  auto winmsg = [&](const std::vector<std::string> &message) {
    std::vector<std::string> argv{support::BuiltProgram("winmsg"), "--class", "Kelvoran",
                                  "--timeout", "3000"};
    argv.insert(argv.end(), message.begin(), message.end());
    Process run(display.clientCommand(argv), environment);
    auto code = run.wait(20000ms);
    return std::make_pair(code.value_or(-1), run.output() + run.errors());
  };
  ASSERT_EQ(winmsg({"WM_COMMAND", "0"}), std::make_pair(0, std::string("0\n")));
  std::vector<std::filesystem::path> sockets;
  for (const auto &entry : std::filesystem::directory_iterator(runtime + "/winapi-channel"))
    sockets.push_back(entry.path());
  ASSERT_EQ(sockets.size(), 1u);

  StalledPeers stalled(sockets[0], runtime, kStalled);
  EXPECT_EQ(stalled.size(), std::size_t(kStalled));
  double before = CpuSeconds(program.pid());
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(5s); // the span the processor time is measured over
  double used = CpuSeconds(program.pid()) - before;
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "processor time over " << elapsed << " s with " << stalled.size()
            << " stalled peers: " << used << " s\n";
  EXPECT_LT(used / elapsed, 0.05);
  // While they stay, and once they have gone.
  EXPECT_EQ(winmsg({"WM_COMMAND", "0"}), std::make_pair(0, std::string("0\n")));
  // The program had no descriptor for each of them: the quietest made room.
  std::size_t closed = stalled.closed();
  std::cout << closed << " of the stalled peers were closed by the program\n";
  EXPECT_GT(closed, 0u);
  stalled.Close();
  EXPECT_EQ(winmsg({"WM_COMMAND", "0"}), std::make_pair(0, std::string("0\n")));
  EXPECT_EQ(winmsg({"WM_COMMAND", "40001"}), std::make_pair(0, std::string("1\n")));
  EXPECT_EQ(program.wait(20000ms).value_or(-1), 1) << program.errors();
  EXPECT_EQ(program.errors(), "");
}

} // namespace

// Child processes with their own environment, stdout and stderr collected.
#include "support.h"
#include "internal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <fstream>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace support {

namespace internal {

std::string ResolveProgram(const std::string &program) {
  if (program.find('/') != std::string::npos)
    return program;
  const char *path = getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos)
      end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return program;
}

} // namespace internal

namespace {

// Closes a descriptor if it is open and marks it closed.
void CloseFd(int &fd) {
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

// The parent's environment with the additions put over it and the kUnset ones taken out, as
// "NAME=value".
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string> &additions) {
  std::vector<std::string> result;
  for (char **entry = environ; entry && *entry; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    if (!additions.count(name))
      result.push_back(text);
  }
  for (const auto &[name, value] : additions)
    if (value != kUnset)
      result.push_back(name + "=" + value);
  return result;
}

} // namespace

struct Process::State {
  std::string program;
  pid_t pid = -1;
  bool exited = false;
  int code = 0;
  int killedBy = 0; // the signal that ended it, or 0
  bool reaped = false;
  long peakKiB = 0;
  std::mutex mutex; // guards the buffers and the two read ends
  int outFd = -1, errFd = -1;
  std::string out, err;
  int wakeRead = -1, wakeWrite = -1;
  std::thread reader;

  // Reads what is available without blocking. Only the reader thread closes
  // an end at EOF, so it never polls a descriptor that was closed under it.
  void drain(int &fd, std::string &buffer, bool closeAtEnd) {
    char chunk[65536];
    while (fd >= 0) {
      ssize_t count = ::read(fd, chunk, sizeof chunk);
      if (count > 0) {
        buffer.append(chunk, static_cast<size_t>(count));
      } else if (count == 0) {
        if (closeAtEnd)
          CloseFd(fd);
        break;
      } else if (errno != EINTR) {
        break;
      }
    }
  }

  // Empties both pipes as the child fills them, so it never blocks on a write.
  void readLoop() {
    while (true) {
      struct pollfd fds[3];
      nfds_t count = 0;
      {
        std::lock_guard lock(mutex);
        if (outFd < 0 && errFd < 0)
          return;
        for (int fd : {outFd, errFd})
          if (fd >= 0)
            fds[count++] = {fd, POLLIN, 0};
      }
      fds[count++] = {wakeRead, POLLIN, 0};
      if (::poll(fds, count, -1) < 0 && errno != EINTR)
        return;
      if (fds[count - 1].revents)
        return;
      std::lock_guard lock(mutex);
      drain(outFd, out, true);
      drain(errFd, err, true);
    }
  }

  // Notes whether the child has ended, leaving it a zombie: its pid stays
  // taken, so the group can still be killed safely at the end.
  bool ended() {
    if (exited)
      return true;
    siginfo_t info;
    info.si_pid = 0;
    int result;
    do
      result = ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT);
    while (result < 0 && errno == EINTR);
    if (result < 0) { // reaped elsewhere (SIGCHLD ignored): nothing to learn
      exited = true;
      return true;
    }
    if (info.si_pid != pid)
      return false;
    exited = true;
    killedBy = info.si_code == CLD_EXITED ? 0 : info.si_status;
    code = killedBy ? 128 + killedBy : info.si_status;
    return true;
  }

  // Collects the ended child for good, noting the most memory it held.
  void reap() {
    if (reaped)
      return;
    int status;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    reaped = true;
    peakKiB = usage.ru_maxrss;
  }
};

Process::Process(const std::vector<std::string> &argv,
                 const std::map<std::string, std::string> &environment)
    : state_(new State) {
  if (argv.empty()) {
    delete state_;
    throw std::invalid_argument("Process: no program given");
  }
  // Everything the child needs is prepared here: after fork it may only make
  // async-signal-safe calls, since other threads of the tests may hold locks.
  state_->program = argv[0];
  std::string path = internal::ResolveProgram(argv[0]);
  std::vector<char *> args;
  for (const auto &arg : argv)
    args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings = MergedEnvironment(environment);
  std::vector<char *> env;
  for (auto &entry : envStrings)
    env.push_back(entry.data());
  env.push_back(nullptr);

  int outPipe[2], errPipe[2], execPipe[2], wakePipe[2];
  int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  bool piped = ::pipe2(outPipe, O_CLOEXEC) == 0;
  piped = piped && ::pipe2(errPipe, O_CLOEXEC) == 0;
  piped = piped && ::pipe2(execPipe, O_CLOEXEC) == 0;
  piped = piped && ::pipe2(wakePipe, O_CLOEXEC) == 0;
  if (nullFd < 0 || !piped) {
    int error = errno;
    delete state_;
    throw std::runtime_error(std::string("Process: cannot make pipes: ") + strerror(error));
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Die with the test, even if it is killed without a chance to clean up.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
      _exit(127);
    // A group of its own, so the whole tree can be killed at the end.
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(nullFd, 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    // Descriptors the test process opened without O_CLOEXEC stay out.
    if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0)
      for (int fd = 3; fd < 4096; ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::execve(path.c_str(), args.data(), env.data());
    int error = errno;
    ssize_t written = ::write(execPipe[1], &error, sizeof error);
    (void)written;
    _exit(127);
  }
  int forkError = errno;
  ::close(nullFd);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(execPipe[1]);
  if (pid < 0) {
    for (int fd : {outPipe[0], errPipe[0], execPipe[0], wakePipe[0], wakePipe[1]})
      ::close(fd);
    delete state_;
    throw std::runtime_error(std::string("Process: fork failed: ") + strerror(forkError));
  }
  state_->pid = pid;
  // The exec pipe closes on a successful exec, or carries the exec's errno.
  int execError = 0;
  ssize_t got;
  do
    got = ::read(execPipe[0], &execError, sizeof execError);
  while (got < 0 && errno == EINTR);
  ::close(execPipe[0]);
  if (got == sizeof execError) {
    state_->reap();
    for (int fd : {outPipe[0], errPipe[0], wakePipe[0], wakePipe[1]})
      ::close(fd);
    delete state_;
    throw std::runtime_error("Process: cannot run " + argv[0] + ": " + strerror(execError));
  }
  ::fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
  ::fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
  state_->outFd = outPipe[0];
  state_->errFd = errPipe[0];
  state_->wakeRead = wakePipe[0];
  state_->wakeWrite = wakePipe[1];
  state_->reader = std::thread([state = state_] { state->readLoop(); });
}

Process::~Process() {
  // The whole group goes, so nothing the child started outlives the test. A child not
  // collected before this cannot have had its pid reused; one collected is left alone.
  if (!state_->reaped) {
    ::kill(-state_->pid, SIGKILL);
    ::kill(state_->pid, SIGKILL);
    state_->reap();
  }
  char wake = 1;
  ssize_t written = ::write(state_->wakeWrite, &wake, 1);
  (void)written;
  state_->reader.join();
  CloseFd(state_->outFd);
  CloseFd(state_->errFd);
  CloseFd(state_->wakeRead);
  CloseFd(state_->wakeWrite);
  delete state_;
}

int Process::pid() const {
  return state_->pid;
}

bool Process::running() {
  return !state_->ended();
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  // A descriptor of the child wakes the wait the moment it ends; without one (an old
  // kernel), the wait looks every few milliseconds.
  int child = state_->ended() ? -1 : static_cast<int>(::syscall(SYS_pidfd_open, state_->pid, 0));
  if (child >= 0) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!state_->ended()) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        break;
      pollfd ended{child, POLLIN, 0};
      ::poll(&ended, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    }
    ::close(child);
  } else {
    WaitUntil([this] { return state_->ended(); }, timeout);
  }
  if (!state_->ended())
    return std::nullopt;
  return state_->code;
}

std::optional<long> Process::peakMemoryKiB() {
  if (!state_->ended())
    return std::nullopt;
  state_->reap();
  return state_->peakKiB;
}

bool Process::signaled() const {
  return state_->killedBy != 0;
}

void Process::kill(int signal) {
  if (!state_->exited)
    ::kill(state_->pid, signal);
}

std::string Process::output() {
  std::lock_guard lock(state_->mutex);
  state_->drain(state_->outFd, state_->out, false);
  return state_->out;
}

std::string Process::errors() {
  std::lock_guard lock(state_->mutex);
  state_->drain(state_->errFd, state_->err, false);
  return state_->err;
}

std::vector<ProcessEntry> Processes() {
  std::vector<ProcessEntry> processes;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // pid (comm) state ppid pgrp ...: the command may hold spaces and parentheses.
    size_t open = 0, close = std::string::npos;
    if (std::getline(stat, line)) {
      open = line.find('(');
      close = line.rfind(')');
    }
    if (open == std::string::npos || close == std::string::npos || close < open)
      continue;
    ProcessEntry process;
    process.pid = std::stoi(name);
    process.command = line.substr(open + 1, close - open - 1);
    std::istringstream fields(line.substr(close + 1));
    int parent = 0;
    fields >> process.state >> parent >> process.group;
    processes.push_back(process);
  }
  return processes;
}

std::vector<std::string> EnvironmentOf(int pid) {
  std::vector<std::string> settings;
  std::ifstream environment("/proc/" + std::to_string(pid) + "/environ");
  for (std::string setting; std::getline(environment, setting, '\0');)
    settings.push_back(setting);
  return settings;
}

std::string BuiltProgram(const std::string &name) {
  return std::string(BUILT_PROGRAM_DIR) + "/" + name;
}

std::string ReadFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void Pause(std::chrono::milliseconds time) {
  std::this_thread::sleep_for(time);
}

} // namespace support

// A private Xvfb per test, with openbox on it when asked for; or a headless sway with its
// Xwayland, run as an unprivileged user of its own.
#include "xsupport.h"
#include "internal.h"

#include <X11/Xatom.h>

#include <fstream>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace xsupport {

using namespace std::chrono_literals;

namespace {

// Asks a process to end, and kills it when it does not in time.
void Stop(Process &process, std::chrono::milliseconds grace) {
  process.kill(SIGTERM);
  if (!process.wait(grace)) {
    process.kill(SIGKILL);
    process.wait(5000ms);
  }
}

// The last lines a failing child wrote, for the failure message.
std::string Tail(const std::string &text) {
  constexpr size_t limit = 2000;
  return text.size() <= limit ? text : "..." + text.substr(text.size() - limit);
}

// The window a window manager names as its own, if that window still exists.
Window SupportingWindow(Display *display) {
  auto root = PropertyCardinals(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK");
  if (root.size() != 1)
    return 0;
  Window check = static_cast<Window>(root[0]);
  // The check window points at itself; on a destroyed window the read fails.
  auto self = PropertyCardinals(display, check, "_NET_SUPPORTING_WM_CHECK");
  return self.size() == 1 && static_cast<Window>(self[0]) == check ? check : 0;
}

// Whether the server still has the window.
bool WindowExists(Display *display, Window window) {
  internal::ErrorTrap trap(display);
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && !trap.failed();
}

// Sets the X resources on the root, as a desktop's settings daemon does.
void SetResources(Display *display, const std::string &resources) {
  XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char *>(resources.data()),
                  static_cast<int>(resources.size()));
  XSync(display, False);
}

// The unprivileged system user sway and its clients run as when the tests run as root.
constexpr const char *kDesktopUser = "xsupport-desktop";

// Who runs sway and the programs on it.
struct DesktopUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::vector<gid_t> groups; // its primary group and the others it is in
  bool switched = false;     // another user than this process's
};

// The user of a password entry, with its groups.
DesktopUser UserOf(const passwd &entry) {
  DesktopUser user;
  user.uid = entry.pw_uid;
  user.gid = entry.pw_gid;
  user.name = entry.pw_name;
  int count = 32;
  user.groups.resize(static_cast<size_t>(count));
  while (getgrouplist(entry.pw_name, entry.pw_gid, user.groups.data(), &count) < 0)
    user.groups.resize(static_cast<size_t>(count));
  user.groups.resize(static_cast<size_t>(count));
  return user;
}

// The user of that name or that id, if there is one.
std::optional<DesktopUser> FindUser(const char *name, uid_t uid = 0) {
  passwd entry{}, *found = nullptr;
  std::vector<char> buffer(16384);
  if (name)
    getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found);
  else
    getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
  if (!found)
    return std::nullopt;
  return UserOf(entry);
}

// The desktop's user: this process's own when it is not root; else the system user, made
// once per machine under a lock, so that test processes starting at once make it once.
const DesktopUser &TheDesktopUser() {
  static std::mutex mutex;
  static std::optional<DesktopUser> user;
  std::lock_guard lock(mutex);
  if (user)
    return *user;
  if (geteuid() != 0) {
    user = FindUser(nullptr, geteuid());
    if (!user)
      throw std::runtime_error("VirtualDisplay: this process's user has no password entry");
    return *user;
  }
  const char *lockPath = std::filesystem::is_directory("/run/lock")
                             ? "/run/lock/xsupport-desktop.lock"
                             : "/tmp/xsupport-desktop.lock";
  int lockFd = ::open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0 || ::flock(lockFd, LOCK_EX) != 0) {
    int error = errno;
    if (lockFd >= 0)
      ::close(lockFd);
    throw std::runtime_error(std::string("VirtualDisplay: cannot lock ") + lockPath + ": " +
                             strerror(error));
  }
  std::string errors;
  if (!FindUser(kDesktopUser)) {
    // Code 9: made by someone else all the same, without the lock.
    Process add({std::filesystem::exists("/usr/sbin/useradd") ? "/usr/sbin/useradd" : "useradd",
                 "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
                 "--shell", "/usr/sbin/nologin", "--comment", "xsupport virtual desktops",
                 kDesktopUser});
    auto code = add.wait(30000ms);
    if (code != 0 && code != 9)
      errors = add.errors();
  }
  ::close(lockFd);
  user = FindUser(kDesktopUser);
  if (!user) {
    throw std::runtime_error(std::string("VirtualDisplay: cannot make the user ") + kDesktopUser +
                             " for sway: " + Tail(errors));
  }
  user->switched = true;
  return *user;
}

// The command run as the user. setpriv executes the program in its own place, so the pid is
// the program's, and it keeps the signal that ends it with the test across the change of user.
std::vector<std::string> AsUser(const DesktopUser &user, const std::vector<std::string> &argv) {
  if (!user.switched)
    return argv;
  std::vector<std::string> command = {"setpriv",
                                      "--reuid=" + std::to_string(user.uid),
                                      "--regid=" + std::to_string(user.gid),
                                      "--init-groups",
                                      "--pdeathsig",
                                      "keep",
                                      "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

// Whether the mode lets the user do what the owner's bit (S_IRUSR, S_IWUSR, S_IXUSR) allows,
// going by owner, group and others as the kernel does (access control lists aside).
bool Permits(const DesktopUser &user, const struct stat &info, mode_t ownerBit) {
  if (info.st_uid == user.uid)
    return info.st_mode & ownerBit;
  if (std::find(user.groups.begin(), user.groups.end(), info.st_gid) != user.groups.end())
    return info.st_mode & (ownerBit >> 3);
  return info.st_mode & (ownerBit >> 6);
}

// What keeps the user from the path (a folder it must search each folder on the way to, or a
// program it must run), or "" when nothing does.
std::string Obstacle(const DesktopUser &user, const std::string &path, bool program) {
  std::error_code error;
  std::filesystem::path target = std::filesystem::canonical(path, error);
  if (error)
    return path + " cannot be found (" + error.message() + ")";
  std::filesystem::path folder = program ? target.parent_path() : target;
  std::vector<std::filesystem::path> folders;
  for (std::filesystem::path step = folder;; step = step.parent_path()) {
    folders.insert(folders.begin(), step);
    if (step == step.root_path() || step.empty())
      break;
  }
  // A mode as ls shows its permission bits, with the owner.
  auto describe = [](const std::filesystem::path &where, const struct stat &info) {
    std::ostringstream text;
    text << where.string() << " (mode " << std::oct << std::showbase << (info.st_mode & 07777)
         << std::dec << std::noshowbase << ", owner " << info.st_uid << ":" << info.st_gid << ")";
    return text.str();
  };
  struct stat info;
  for (const auto &step : folders) {
    if (::stat(step.c_str(), &info) != 0)
      return step.string() + " cannot be looked at (" + strerror(errno) + ")";
    if (!Permits(user, info, S_IXUSR))
      return user.name + " may not enter " + describe(step, info);
  }
  if (program) {
    if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      return target.string() + " is not a file";
    if (!Permits(user, info, S_IXUSR))
      return user.name + " may not run " + describe(target, info);
  }
  return "";
}

// Connects to Xwayland, which lets in only the user that started it. The credentials a socket
// carries are the connecting thread's, so this thread alone takes that user's id for the
// connect; Xwayland is then told to let this process's user in as well, for the connections
// opened later and the tests' own programs.
Display *ConnectAs(const DesktopUser &user, const std::string &name) {
  if (!user.switched)
    return XOpenDisplay(name.c_str());
  uid_t self = geteuid();
  if (::syscall(SYS_setresuid, -1, user.uid, -1) != 0)
    return nullptr;
  Display *display = XOpenDisplay(name.c_str());
  if (::syscall(SYS_setresuid, -1, self, -1) != 0)
    throw std::runtime_error("VirtualDisplay: cannot take back this thread's user id");
  if (!display)
    return nullptr;
  auto me = FindUser(nullptr, self);
  std::string local = me ? me->name : "root";
  XServerInterpretedAddress entry{9, static_cast<int>(local.size()),
                                  const_cast<char *>("localuser"), local.data()};
  XHostAddress host{FamilyServerInterpreted, static_cast<int>(sizeof entry),
                    reinterpret_cast<char *>(&entry)};
  XAddHost(display, &host);
  XSync(display, False);
  return display;
}

// The root window's size as the server has it now.
std::pair<int, int> RootSize(Display *display) {
  Window root;
  int x, y;
  unsigned width = 0, height = 0, border, depth;
  XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &width, &height, &border,
               &depth);
  return {static_cast<int>(width), static_cast<int>(height)};
}

// Whether a process of the group still runs. Those that ended wait (as zombies) for init
// to collect them, which can take seconds, and do not count.
bool GroupRunning(pid_t group) {
  std::vector<ProcessEntry> processes = Processes();
  if (processes.empty()) // /proc cannot be read: the kernel still knows the group
    return ::kill(-group, 0) == 0 || errno == EPERM;
  return std::any_of(processes.begin(), processes.end(), [&](const ProcessEntry &process) {
    return process.group == group && process.running();
  });
}

} // namespace

struct VirtualDisplay::State {
  Options options;
  std::string name;
  std::unique_ptr<Process> server; // Xvfb, Xephyr or sway
  std::unique_ptr<Process> host;   // the Xvfb a nested Xephyr shows its screens on
  std::unique_ptr<Process> windowManager;
  Window managerCheck = 0;
  std::string home; // the window manager's private home folder
  Display *connection = nullptr;
  // Under sway: its user, and the folder of this desktop, owned by that user, with the
  // runtime folder and the home in it; the sockets of sway's Wayland display and its IPC.
  const DesktopUser *user = nullptr;
  std::string desktop, runtime, desktopHome;
  std::string waylandDisplay, swaySocket;
  int captures = 0;

  void removeHome() {
    if (home.empty())
      return;
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    home.clear();
  }

  // Ends sway, then waits (a little) for Xwayland and whatever else was in its group.
  void stopSway() {
    if (server) {
      pid_t group = server->pid();
      Stop(*server, 5000ms);
      server.reset();
      WaitUntil([&] { return !GroupRunning(group); }, 5000ms);
    }
    if (desktop.empty())
      return;
    std::error_code ignored;
    std::filesystem::remove_all(desktop, ignored);
    desktop.clear();
  }

  // Stops everything, the window manager before the server; never throws.
  void shutDown() {
    if (connection && server && server->running())
      XCloseDisplay(connection);
    connection = nullptr;
    if (windowManager)
      Stop(*windowManager, 2000ms);
    windowManager.reset();
    if (options.xwayland)
      stopSway();
    if (server)
      Stop(*server, 5000ms);
    server.reset();
    if (host)
      Stop(*host, 5000ms);
    host.reset();
    removeHome();
  }

  void startXvfb();
  void startServer(const std::string &label, std::vector<std::string> command,
                   const std::map<std::string, std::string> &environment);
  void startSway();
};

// Starts Xvfb and opens the test's connection to it; with Xinerama screens asked for, an
// Xephyr on it that has them, and the connection to that.
void VirtualDisplay::State::startXvfb() {
  std::vector<std::string> xvfb = {"Xvfb", "-screen", "0",
                                   std::to_string(options.width) + "x" +
                                       std::to_string(options.height) + "x" +
                                       std::to_string(options.depth)};
  if (options.xineramaScreens.empty())
    xvfb.insert(xvfb.end(), options.serverArgs.begin(), options.serverArgs.end());
  startServer("Xvfb", xvfb, {});
  if (options.xineramaScreens.empty())
    return;
  XCloseDisplay(connection);
  connection = nullptr;
  host = std::move(server);
  // Xephyr's own RandR would list one monitor for all; without it Xinerama says where each is.
  std::vector<std::string> xephyr = {"Xephyr", "+xinerama", "-extension", "RANDR"};
  for (const Rect &screen : options.xineramaScreens)
    xephyr.insert(xephyr.end(),
                  {"-screen", std::to_string(screen.width) + "x" + std::to_string(screen.height) +
                                  "+" + std::to_string(screen.x) + "+" + std::to_string(screen.y)});
  xephyr.insert(xephyr.end(), options.serverArgs.begin(), options.serverArgs.end());
  startServer("Xephyr", xephyr, {{"DISPLAY", name}});
}

// Starts an X server that takes -displayfd and opens the test's connection to it.
void VirtualDisplay::State::startServer(const std::string &label, std::vector<std::string> command,
                                        const std::map<std::string, std::string> &environment) {
  // The server picks a free display number and writes it to descriptor 3 once it is ready
  // for clients. The shell points that at the captured stdout and sends the server's own
  // stdout away, so only the number arrives there.
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 3>&1 >/dev/null", "sh"};
  argv.insert(argv.end(), command.begin(), command.end());
  argv.insert(argv.end(), {"-displayfd", "3", "-nolisten", "tcp", "-noreset"});
  // With many servers starting and stopping at once (the tests in parallel), one that gave
  // its number now and then takes no connection; another is started then.
  for (int attempt = 1; !connection; ++attempt) {
    server = std::make_unique<Process>(argv, environment);
    Process &started = *server;
    bool answered = WaitUntil(
        [&] { return started.output().find('\n') != std::string::npos || !started.running(); },
        10000ms);
    std::string number = started.output();
    if (!answered || number.find('\n') == std::string::npos) {
      std::string why = answered ? label + " exited with code " + std::to_string(*started.wait(0ms))
                                 : label + " gave no display number within 10 s";
      throw std::runtime_error(why + "; its errors:\n" + Tail(started.errors()));
    }
    name = number.substr(0, number.find('\n')).insert(0, 1, ':');
    connection = XOpenDisplay(name.c_str());
    if (!connection && attempt == 3)
      throw std::runtime_error("VirtualDisplay: no server started would take a connection");
    if (!connection)
      Stop(started, 5000ms);
  }
}

// Starts sway as the desktop's user in a folder of its own, waits until its Xwayland is up
// with sway managing it, and opens the test's connection to it.
void VirtualDisplay::State::startSway() {
  if (options.outputs < 1 || options.width < 1 || options.height < 1)
    throw std::invalid_argument("VirtualDisplay: sway needs at least one output of some size");
  user = &TheDesktopUser();
  std::string pattern = std::filesystem::temp_directory_path() / "xsupport-sway-XXXXXX";
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("VirtualDisplay: cannot make a folder for sway in " + pattern);
  desktop = pattern;
  runtime = desktop + "/run";
  desktopHome = desktop + "/home";
  for (const std::string &folder : {runtime, desktopHome})
    if (::mkdir(folder.c_str(), 0700) != 0)
      throw std::runtime_error("VirtualDisplay: cannot make " + folder + ": " + strerror(errno));
  for (const std::string &folder : {desktop, runtime, desktopHome})
    if (user->switched && ::chown(folder.c_str(), user->uid, user->gid) != 0)
      throw std::runtime_error("VirtualDisplay: cannot give " + folder + " to " + user->name +
                               ": " + strerror(errno));
  std::string obstacle = Obstacle(*user, desktopHome, false);
  if (!obstacle.empty())
    throw std::runtime_error("VirtualDisplay: sway's user cannot reach its folder: " + obstacle +
                             " (TMPDIR is " + std::filesystem::temp_directory_path().string() +
                             ")");

  // sway runs its exec lines once it is up; this one waits until Xwayland answers and sway's
  // window manager has taken it (its check window is set), then says where all is.
  std::string ready = desktopHome + "/ready";
  std::string script = desktop + "/ready.sh";
  std::ofstream(script)
      << "for attempt in $(seq 200); do\n"
         "  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then\n"
         "    echo \"$DISPLAY $WAYLAND_DISPLAY $SWAYSOCK\" >\"$1.part\" && mv \"$1.part\" \"$1\"\n"
         "    exit 0\n"
         "  fi\n"
         "  sleep 0.05\n"
         "done\n"
         "exit 1\n";
  std::string config = desktop + "/sway.config";
  {
    std::ofstream out(config);
    out << "swaybg_command -\nswaynag_command -\nfont pango:DejaVu Sans 8\nxwayland force\n";
    for (int output = 0; output < options.outputs; ++output)
      out << "output HEADLESS-" << output + 1 << " resolution " << options.width << "x"
          << options.height << " position " << output * options.width << " 0 scale 1\n";
    out << "exec sh \"" << script << "\" \"" << ready << "\"\n";
  }
  std::map<std::string, std::string> environment = {
      {"WLR_BACKENDS", "headless"},
      {"WLR_RENDERER", "pixman"},
      {"WLR_HEADLESS_OUTPUTS", std::to_string(options.outputs)},
      {"WLR_LIBINPUT_NO_DEVICES", "1"},
      {"XDG_RUNTIME_DIR", runtime},
      {"HOME", desktopHome},
      {"XDG_CONFIG_HOME", kUnset},
      {"XDG_CACHE_HOME", kUnset},
      {"XDG_DATA_HOME", kUnset},
      {"WAYLAND_DISPLAY", kUnset},
      {"WAYLAND_SOCKET", kUnset},
      {"DISPLAY", kUnset},
      {"SWAYSOCK", kUnset},
      {"I3SOCK", kUnset}};
  server = std::make_unique<Process>(AsUser(*user, {"sway", "-c", config}), environment);
  Process &sway = *server;
  bool settled =
      WaitUntil([&] { return std::filesystem::exists(ready) || !sway.running(); }, 10000ms);
  if (!settled || !sway.running()) {
    std::string why = !settled ? "sway's Xwayland was not up within 10 s"
                               : "sway exited with code " + std::to_string(*sway.wait(0ms));
    throw std::runtime_error("VirtualDisplay: " + why + "; its errors:\n" + Tail(sway.errors()));
  }
  std::string display, socket;
  std::ifstream(ready) >> display >> waylandDisplay >> socket;
  swaySocket = socket;
  name = display;
  connection = ConnectAs(*user, name);
  if (!connection)
    throw std::runtime_error("VirtualDisplay: cannot connect to sway's Xwayland " + name);
  std::pair<int, int> layout{options.outputs * options.width, options.height};
  if (!WaitUntil([&] { return SupportingWindow(connection) && RootSize(connection) == layout; }))
    throw std::runtime_error("VirtualDisplay: sway's Xwayland " + name + " is not " +
                             std::to_string(layout.first) + "x" + std::to_string(layout.second) +
                             " with sway managing it; sway's errors:\n" + Tail(sway.errors()));
}

VirtualDisplay::VirtualDisplay() : VirtualDisplay(Options{}) {}

VirtualDisplay::VirtualDisplay(const Options &options) : state_(new State) {
  state_->options = options;
  try {
    if (options.xwayland)
      state_->startSway();
    else
      state_->startXvfb();
    if (!options.resources.empty())
      SetResources(state_->connection, options.resources);
    if (options.windowManager && !options.xwayland)
      startWindowManager();
  } catch (...) {
    state_->shutDown();
    delete state_;
    throw;
  }
}

VirtualDisplay::~VirtualDisplay() {
  state_->shutDown();
  delete state_;
}

const std::string &VirtualDisplay::name() const {
  return state_->name;
}

Display *VirtualDisplay::connection() {
  if (state_->connection)
    return state_->connection;
  if (!state_->server)
    throw std::runtime_error("VirtualDisplay: the server " + state_->name + " was stopped");
  state_->connection = XOpenDisplay(state_->name.c_str());
  if (!state_->connection)
    throw std::runtime_error("VirtualDisplay: cannot connect to " + state_->name);
  return state_->connection;
}

void VirtualDisplay::startWindowManager() {
  if (state_->options.xwayland)
    throw std::logic_error("VirtualDisplay: sway is the window manager of " + state_->name);
  if (state_->windowManager && state_->windowManager->running())
    return;
  state_->windowManager.reset();
  state_->removeHome();
  Display *display = connection();
  const char *manager = state_->options.tiling ? "i3" : "openbox";
  // A home of its own, so no user configuration or autostart gets in.
  std::string pattern = (std::filesystem::temp_directory_path() / "xsupport-wm-XXXXXX");
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error(std::string("VirtualDisplay: cannot make a home folder for ") +
                             manager + " in " + pattern);
  state_->home = pattern;
  std::map<std::string, std::string> environment = {{"DISPLAY", state_->name},
                                                    {"HOME", state_->home},
                                                    {"XDG_CONFIG_HOME", state_->home + "/config"},
                                                    {"XDG_CACHE_HOME", state_->home + "/cache"},
                                                    {"XDG_DATA_HOME", state_->home + "/data"},
                                                    {"SESSION_MANAGER", ""}};
  // openbox runs the startup command once it has taken over the screen and
  // taken in the windows already there, right before it starts handling
  // events; a window mapped earlier than that can be left unmanaged for good.
  // i3 runs its exec lines once it manages the screen.
  std::string ready = state_->home + "/ready";
  std::vector<std::string> command{"openbox", "--sm-disable", "--startup", "touch " + ready};
  if (state_->options.tiling) {
    std::string config = state_->home + "/i3.config";
    std::ofstream(config) << "font pango:DejaVu Sans 8\nexec touch " << ready << "\n";
    command = {"i3", "-c", config};
  } else if (!state_->options.openboxApplications.empty()) {
    std::filesystem::create_directories(state_->home + "/config/openbox");
    std::ofstream config(state_->home + "/config/openbox/rc.xml");
    config << "<?xml version=\"1.0\"?>\n"
              "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n<applications>\n"
           << state_->options.openboxApplications << "\n</applications>\n</openbox_config>\n";
  }
  state_->windowManager = std::make_unique<Process>(command, environment);
  Process &process = *state_->windowManager;
  bool settled =
      WaitUntil([&] { return std::filesystem::exists(ready) || !process.running(); }, 10000ms);
  Window check = settled && process.running() ? SupportingWindow(display) : 0;
  if (!settled || !check) {
    std::string name = manager;
    std::string why = !settled ? name + " did not start within 10 s"
                      : process.running()
                          ? name + " set no _NET_SUPPORTING_WM_CHECK"
                          : name + " exited with code " + std::to_string(*process.wait(0ms));
    std::string errors = process.errors();
    Stop(process, 2000ms);
    state_->windowManager.reset();
    state_->removeHome();
    throw std::runtime_error("VirtualDisplay " + state_->name + ": " + why + "; its errors:\n" +
                             Tail(errors));
  }
  state_->managerCheck = check;
}

void VirtualDisplay::stopWindowManager() {
  if (state_->options.xwayland)
    throw std::logic_error("VirtualDisplay: sway is the window manager of " + state_->name);
  if (!state_->windowManager)
    return;
  Stop(*state_->windowManager, 5000ms);
  state_->windowManager.reset();
  // openbox may leave the root's property behind; its check window going away
  // shows the server has dealt with its leaving (frames undone, clients back).
  if (state_->server && state_->managerCheck) {
    Display *display = connection();
    if (!WaitUntil([&] { return !WindowExists(display, state_->managerCheck); }, 5000ms))
      throw std::runtime_error("VirtualDisplay " + state_->name +
                               ": openbox exited but its window is still there");
  }
  state_->managerCheck = 0;
  state_->removeHome();
}

void VirtualDisplay::stopServer() {
  // The test's connection goes first: Xlib exits the process on a lost one.
  if (state_->connection)
    XCloseDisplay(state_->connection);
  state_->connection = nullptr;
  if (state_->options.xwayland)
    state_->stopSway();
  if (state_->server)
    Stop(*state_->server, 5000ms);
  state_->server.reset();
  if (state_->host)
    Stop(*state_->host, 5000ms);
  state_->host.reset();
  // openbox, if there was one, loses the display too and is collected.
  state_->windowManager.reset();
  state_->managerCheck = 0;
  state_->removeHome();
}

void VirtualDisplay::setCurrent() {
  setenv("DISPLAY", state_->name.c_str(), 1);
}

std::vector<std::string> VirtualDisplay::clientCommand(const std::vector<std::string> &argv) const {
  if (!state_->options.xwayland || !state_->user->switched || argv.empty())
    return argv;
  std::string program = internal::ResolveProgram(argv[0]);
  std::string obstacle = Obstacle(*state_->user, program, true);
  if (!obstacle.empty())
    throw std::runtime_error("VirtualDisplay: the programs on sway run as " + state_->user->name +
                             ", who cannot run " + argv[0] + ": " + obstacle);
  return AsUser(*state_->user, argv);
}

std::map<std::string, std::string> VirtualDisplay::clientEnvironment() const {
  if (!state_->options.xwayland)
    return {{"DISPLAY", state_->name}};
  // As a desktop's session would have it, but with X only: a toolkit that prefers Wayland
  // would otherwise go there.
  return {{"DISPLAY", state_->name},     {"XDG_RUNTIME_DIR", state_->runtime},
          {"HOME", state_->desktopHome}, {"XDG_CONFIG_HOME", kUnset},
          {"XDG_CACHE_HOME", kUnset},    {"XDG_DATA_HOME", kUnset},
          {"WAYLAND_DISPLAY", kUnset},   {"WAYLAND_SOCKET", kUnset}};
}

Image VirtualDisplay::capture(const Rect &area) {
  Display *display = connection();
  if (!state_->options.xwayland)
    return CaptureScreen(display, area);
  auto [width, height] = RootSize(display);
  int left = std::max(area.x, 0), top = std::max(area.y, 0);
  int right = std::min(area.x + area.width, width);
  int bottom = std::min(area.y + area.height, height);
  if (right <= left || bottom <= top)
    return Image{};
  // Xwayland's root coordinates are sway's layout coordinates at scale 1.
  std::string geometry = std::to_string(left) + "," + std::to_string(top) + " " +
                         std::to_string(right - left) + "x" + std::to_string(bottom - top);
  std::string file =
      state_->desktopHome + "/capture-" + std::to_string(++state_->captures) + ".png";
  Process grim(AsUser(*state_->user, {"grim", "-l", "0", "-g", geometry, file}),
               {{"XDG_RUNTIME_DIR", state_->runtime}, {"WAYLAND_DISPLAY", state_->waylandDisplay}});
  auto code = grim.wait(10000ms);
  if (code != 0)
    throw std::runtime_error("VirtualDisplay: grim " + geometry + " on " + state_->name +
                             (code ? " exited with code " + std::to_string(*code)
                                   : std::string(" did not end within 10 s")) +
                             ": " + Tail(grim.errors()));
  Image image = LoadPng(file);
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  if (image.width != right - left || image.height != bottom - top)
    throw std::runtime_error("VirtualDisplay: grim's picture of " + geometry + " is " +
                             std::to_string(image.width) + "x" + std::to_string(image.height));
  return image;
}

std::string VirtualDisplay::swaymsg(const std::vector<std::string> &arguments) {
  if (!state_->options.xwayland)
    throw std::logic_error("VirtualDisplay: " + state_->name + " has no sway");
  if (!state_->server)
    throw std::runtime_error("VirtualDisplay: sway on " + state_->name + " was stopped");
  std::vector<std::string> argv = {"swaymsg", "-s", state_->swaySocket};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Process swaymsg(AsUser(*state_->user, argv), {{"XDG_RUNTIME_DIR", state_->runtime}});
  auto code = swaymsg.wait(10000ms);
  if (code != 0) {
    std::string command;
    for (const auto &argument : arguments)
      command += " " + argument;
    throw std::runtime_error("VirtualDisplay: swaymsg" + command +
                             (code ? " exited with code " + std::to_string(*code)
                                   : std::string(" did not end within 10 s")) +
                             ": " + Tail(swaymsg.output() + swaymsg.errors()));
  }
  return swaymsg.output();
}

} // namespace xsupport

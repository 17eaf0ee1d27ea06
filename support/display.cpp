// A private Xvfb per test, with openbox on it when asked for; or a headless sway with its
// Xwayland, run as an unprivileged user of its own; or a Wayland desktop without X: that sway
// with Xwayland disabled, weston's headless backend, GNOME's mutter headless (started by its
// helper, gnome.cpp), or KDE's KWin (kde.cpp).
#include "support.h"
#include "internal.h"

#include <X11/Xatom.h>
#include <nlohmann/json.hpp>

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
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace support {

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

// The name of the cursor theme a native sway and its clients get when the pointer is not to
// show in pictures: every arrow in it is wholly transparent.
constexpr char kUnseenTheme[] = "tamsivora-unseen";

// Writes that theme into a home's ~/.icons, where sway and libwayland-cursor look: the arrow
// under each name they ask for, as an Xcursor file of one transparent image per size.
void WriteUnseenTheme(const std::string &home) {
  std::filesystem::path cursors = std::filesystem::path(home) / ".icons" / kUnseenTheme / "cursors";
  std::filesystem::create_directories(cursors);
  const std::vector<std::uint32_t> sizes = {24, 48, 72};
  std::vector<std::uint32_t> words = {0x72756358, 16, 0x10000,
                                      static_cast<std::uint32_t>(sizes.size())};
  std::uint32_t position = 16 + 12 * static_cast<std::uint32_t>(sizes.size());
  for (std::uint32_t size : sizes) {
    words.insert(words.end(), {0xfffd0002, size, position});
    position += 36 + 4 * size * size;
  }
  for (std::uint32_t size : sizes) {
    words.insert(words.end(), {36, 0xfffd0002, size, 1, size, size, 0, 0, 0});
    words.insert(words.end(), static_cast<size_t>(size) * size, 0);
  }
  for (const char *name : {"default", "left_ptr"}) {
    std::ofstream file(cursors / name, std::ios::binary);
    for (std::uint32_t word : words) {
      const unsigned char bytes[4] = {
          static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
          static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
      file.write(reinterpret_cast<const char *>(bytes), 4);
    }
    if (!file)
      throw std::runtime_error("VirtualDisplay: cannot write the cursor theme in " + home);
  }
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
constexpr const char *kDesktopUser = "tamsivora-desktop";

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
                             ? "/run/lock/tamsivora-desktop.lock"
                             : "/tmp/tamsivora-desktop.lock";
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
                 "--shell", "/usr/sbin/nologin", "--comment", "support virtual desktops",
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
  std::string name;                // the X display; on a native desktop, the Wayland one
  std::unique_ptr<Process> server; // Xvfb, Xephyr, sway or weston
  std::unique_ptr<Process> host;   // the Xvfb a nested Xephyr shows its screens on
  std::unique_ptr<Process> windowManager;
  Window managerCheck = 0;
  std::string home; // the window manager's private home folder
  Display *connection = nullptr;
  // Under sway: its user, and the folder of this desktop, owned by that user, with the
  // runtime folder and the home in it; the sockets of sway's Wayland display and its IPC.
  // weston has such a folder too, with its runtime folder, of this process's user.
  const DesktopUser *user = nullptr;
  std::string desktop, runtime, desktopHome;
  std::string waylandDisplay, swaySocket;
  int captures = 0;
  // The pointer and keyboard a native sway's seat keeps.
  std::unique_ptr<internal::SeatDevices> seatDevices;
  // KWin and its session bus on a kde desktop.
  std::unique_ptr<internal::Kwin> kwin;
  // mutter's helper, and the session bus it runs on.
  std::unique_ptr<internal::GnomeDesktop> gnome;
  std::string sessionBus;

  // Whether sway is the desktop, with or without its Xwayland.
  bool underSway() const {
    return options.wayland == Wayland::sway ||
           (options.wayland == Wayland::none && options.xwayland);
  }
  // Whether weston runs its own Xwayland, the display the tests then have.
  bool westonX() const { return options.wayland == Wayland::weston && options.xwayland; }
  // Whether there is no X server at all.
  bool native() const { return options.wayland != Wayland::none && !westonX(); }
  // Whether a compositor is the desktop, and so its window manager.
  bool compositor() const { return underSway() || options.wayland != Wayland::none; }

  void removeHome() {
    if (home.empty())
      return;
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    home.clear();
  }

  // Ends sway or weston, then waits (a little) for Xwayland, weston's shell and whatever else
  // was in its group, and removes the desktop's folder.
  void stopCompositor() {
    seatDevices.reset();
    kwin.reset();
    if (gnome) {
      // The helper ends mutter and its services, then dbus-run-session its bus.
      gnome->quit();
      gnome.reset();
      if (server)
        server->wait(10000ms);
    }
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
    if (compositor())
      stopCompositor();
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
  void makeDesktopFolders(const std::string &compositor);
  void startSway();
  void awaitSwayOutputs();
  void startWeston();
  void awaitWestonX(std::chrono::steady_clock::time_point end);
  void startGnome();
  Image captureWeston(const Rect &area);
  void startKde();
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

// Starts sway as the desktop's user in a folder of its own. With Xwayland, waits until it is
// up with sway managing it and opens the test's connection to it; without, waits until sway's
// IPC answers with the outputs laid out and its seat has a pointer and a keyboard.
void VirtualDisplay::State::startSway() {
  bool withX = !native();
  int scale = withX ? 1 : options.scale;
  if (options.outputs < 1 || options.width < 1 || options.height < 1)
    throw std::invalid_argument("VirtualDisplay: sway needs at least one output of some size");
  if (scale < 1 || options.width % scale || options.height % scale)
    throw std::invalid_argument(
        "VirtualDisplay: sway's outputs of " + std::to_string(options.width) + "x" +
        std::to_string(options.height) + " cannot be at scale " + std::to_string(options.scale));
  makeDesktopFolders("sway");
  if (!withX && !options.showPointer)
    WriteUnseenTheme(desktopHome);
  std::string obstacle = Obstacle(*user, desktopHome, false);
  if (!obstacle.empty())
    throw std::runtime_error("VirtualDisplay: sway's user cannot reach its folder: " + obstacle +
                             " (TMPDIR is " + std::filesystem::temp_directory_path().string() +
                             ")");

  // sway runs its exec lines once it is up; this one waits until Xwayland answers and sway's
  // window manager has taken it (its check window is set), then says where all is. Without
  // Xwayland there is nothing to wait for ("-" stands for the display), and sway is asked.
  std::string ready = desktopHome + "/ready";
  std::string script = desktop + "/ready.sh";
  std::string answered =
      withX ? "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'" : "true";
  std::ofstream(script) << "for attempt in $(seq 200); do\n"
                           "  if "
                        << answered
                        << "; then\n"
                           "    where=\"${DISPLAY:--} $WAYLAND_DISPLAY $SWAYSOCK\"\n"
                           "    echo \"$where\" >\"$1.part\" && mv \"$1.part\" \"$1\"\n"
                           "    exit 0\n"
                           "  fi\n"
                           "  sleep 0.05\n"
                           "done\n"
                           "exit 1\n";
  std::string config = desktop + "/sway.config";
  {
    std::ofstream out(config);
    out << "swaybg_command -\nswaynag_command -\nfont pango:DejaVu Sans 8\n"
        << (withX ? "xwayland force\n"
                  // No title bars or borders: a view's rectangle is then its container's from
                  // the moment it shows in the tree, not only once sway has laid it out. The
                  // pointer, which sway draws into its pictures, is a transparent one unless
                  // asked to show: hiding it instead would take the pointer's focus, a held
                  // button and a pop-up's grab away whenever a test rests (set here: a seat's
                  // settings given later take the seat's devices off it).
                  : std::string("xwayland disable\ndefault_border none\n"
                                "default_floating_border none\n") +
                        (options.showPointer
                             ? ""
                             : "seat * xcursor_theme " + std::string(kUnseenTheme) + "\n"));
    for (int output = 0; output < options.outputs; ++output)
      out << "output HEADLESS-" << output + 1 << " resolution " << options.width << "x"
          << options.height << " position " << output * options.width / scale << " 0 scale "
          << scale << "\n";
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
    std::string why = !settled ? withX ? "sway's Xwayland was not up within 10 s"
                                       : "sway ran no exec line within 10 s"
                               : "sway exited with code " + std::to_string(*sway.wait(0ms));
    throw std::runtime_error("VirtualDisplay: " + why + "; its errors:\n" + Tail(sway.errors()));
  }
  std::ifstream(ready) >> name >> waylandDisplay >> swaySocket;
  if (!withX) {
    name = waylandDisplay;
    awaitSwayOutputs();
    return;
  }
  connection = ConnectAs(*user, name);
  if (!connection)
    throw std::runtime_error("VirtualDisplay: cannot connect to sway's Xwayland " + name);
  std::pair<int, int> layout{options.outputs * options.width, options.height};
  if (!WaitUntil([&] { return SupportingWindow(connection) && RootSize(connection) == layout; }))
    throw std::runtime_error("VirtualDisplay: sway's Xwayland " + name + " is not " +
                             std::to_string(layout.first) + "x" + std::to_string(layout.second) +
                             " with sway managing it; sway's errors:\n" + Tail(sway.errors()));
}

// Waits until a native sway's IPC answers with each output where it belongs in the layout,
// then puts a pointer and a keyboard on its seat and sees that the seat has both.
void VirtualDisplay::State::awaitSwayOutputs() {
  int scale = options.scale;
  auto ask = [&](const char *type) {
    Process swaymsg(AsUser(*user, {"swaymsg", "-s", swaySocket, "-t", type}),
                    {{"XDG_RUNTIME_DIR", runtime}});
    return swaymsg.wait(10000ms) == 0 ? swaymsg.output() : std::string();
  };
  std::string answer;
  // Each output active, at its scale, in its place, as sway reports it.
  auto laidOut = [&] {
    answer = ask("get_outputs");
    try {
      nlohmann::json outputs = nlohmann::json::parse(answer);
      int found = 0;
      for (const nlohmann::json &output : outputs) {
        std::string outputName = output.value("name", "");
        if (outputName.rfind("HEADLESS-", 0) != 0)
          continue;
        int index = std::stoi(outputName.substr(9)) - 1;
        const nlohmann::json &rect = output.at("rect");
        if (!output.value("active", false) || output.value("scale", 0.0) != scale ||
            rect.at("x") != index * options.width / scale || rect.at("y") != 0 ||
            rect.at("width") != options.width / scale ||
            rect.at("height") != options.height / scale)
          return false;
        ++found;
      }
      return found == options.outputs;
    } catch (const std::exception &) {
      return false;
    }
  };
  auto end = std::chrono::steady_clock::now() + 10000ms;
  while (!laidOut()) {
    if (std::chrono::steady_clock::now() > end || !server->running())
      throw std::runtime_error(
          "VirtualDisplay: sway's outputs are not " + std::to_string(options.outputs) + " of " +
          std::to_string(options.width) + "x" + std::to_string(options.height) + " at scale " +
          std::to_string(scale) + " within 10 s; it says:\n" + Tail(answer) + "\nits errors:\n" +
          Tail(server->errors()));
    struct timespec pause = {0, 10000000};
    nanosleep(&pause, nullptr);
  }
  seatDevices = std::make_unique<internal::SeatDevices>(runtime + "/" + waylandDisplay);
  // wl_seat's capabilities: 1 a pointer, 2 a keyboard.
  std::string seats = ask("get_seats");
  long capabilities = 0;
  try {
    for (const nlohmann::json &seat : nlohmann::json::parse(seats))
      if (seat.value("name", "") == "seat0")
        capabilities = seat.value("capabilities", 0L);
  } catch (const std::exception &) {
  }
  if ((capabilities & 3) != 3)
    throw std::runtime_error("VirtualDisplay: sway's seat has no pointer and keyboard after "
                             "they were put on it; it says:\n" +
                             Tail(seats));
}

// Starts weston's headless backend as this process's user with a runtime folder of its own,
// a plain background and no panel, and waits until a client sees its globals and the
// screenshooter shows the background.
void VirtualDisplay::State::startWeston() {
  if (options.outputs != 1 || options.scale != 1 || options.width < 1 || options.height < 1)
    throw std::invalid_argument("VirtualDisplay: weston has one output of some size, at scale 1");
  std::string pattern = std::filesystem::temp_directory_path() / "tamsivora-weston-XXXXXX";
  if (!mkdtemp(pattern.data())) // made with mode 0700
    throw std::runtime_error("VirtualDisplay: cannot make a folder for weston in " + pattern);
  desktop = pattern;
  runtime = desktop + "/run";
  if (::mkdir(runtime.c_str(), 0700) != 0)
    throw std::runtime_error("VirtualDisplay: cannot make " + runtime + ": " + strerror(errno));
  waylandDisplay = "weston";
  name = waylandDisplay;
  std::string config = desktop + "/weston.ini";
  {
    char background[16];
    snprintf(background, sizeof background, "0xff%06x", kWestonBackground);
    std::ofstream out(config);
    out << "[core]\nidle-time=0\n\n"
           "[shell]\nbackground-color="
        << background
        << "\npanel-position=none\nlocking=false\nanimation=none\nclose-animation=none\n"
           "startup-animation=none\nfocus-animation=none\n\n"
           "[input-method]\npath=\n";
  }
  std::vector<std::string> command = {"weston",
                                      "--backend=headless-backend.so",
                                      "--width=" + std::to_string(options.width),
                                      "--height=" + std::to_string(options.height),
                                      options.renderer == Renderer::gl ? "--use-gl"
                                                                       : "--use-pixman",
                                      "--debug", // the screenshooter is offered only so
                                      "--socket=" + waylandDisplay,
                                      "--config=" + config,
                                      "--idle-time=0"};
  if (westonX())
    command.push_back("--xwayland");
  server = std::make_unique<Process>(
      command, std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", runtime},
                                                  {"WAYLAND_DISPLAY", kUnset},
                                                  {"WAYLAND_SOCKET", kUnset},
                                                  {"DISPLAY", kUnset},
                                                  {"XDG_CONFIG_HOME", kUnset}});
  Process &weston = *server;
  std::string socket = runtime + "/" + waylandDisplay;
  std::vector<std::string> globals;
  auto offers = [&](const char *interface) {
    return std::find(globals.begin(), globals.end(), interface) != globals.end();
  };
  auto end = std::chrono::steady_clock::now() + 10000ms;
  while (!(offers("wl_compositor") && offers("wl_output") && offers("xdg_wm_base") &&
           offers("weston_screenshooter"))) {
    if (!weston.running())
      throw std::runtime_error("VirtualDisplay: weston exited with code " +
                               std::to_string(*weston.wait(0ms)) + "; its errors:\n" +
                               Tail(weston.errors()));
    if (std::chrono::steady_clock::now() > end)
      throw std::runtime_error(
          "VirtualDisplay: weston offered no compositor, output, shell and screenshooter "
          "within 10 s; its errors:\n" +
          Tail(weston.errors()));
    struct timespec pause = {0, 5000000};
    nanosleep(&pause, nullptr);
    if (std::filesystem::exists(socket))
      globals = internal::WaylandGlobals(socket, 2000ms);
  }
  // Until its shell has drawn the background the output is black.
  Image corner;
  while (corner.pixels.empty() || corner.at(0, 0) != kWestonBackground) {
    if (std::chrono::steady_clock::now() > end)
      throw std::runtime_error("VirtualDisplay: weston's shell drew no background within 10 s; "
                               "its errors:\n" +
                               Tail(weston.errors()));
    corner = captureWeston({0, 0, 1, 1});
  }
  if (westonX())
    awaitWestonX(end);
}

// Connects to weston's Xwayland, which weston starts on the first client, once weston has
// said where it listens, and waits until it has the output's size and weston's window
// manager runs on it.
void VirtualDisplay::State::awaitWestonX(std::chrono::steady_clock::time_point end) {
  const std::string said = "xserver listening on display ";
  std::string log;
  while ((log = server->errors()).find(said) == std::string::npos) {
    if (!server->running() || std::chrono::steady_clock::now() > end)
      throw std::runtime_error("VirtualDisplay: weston gave no X display within 10 s; its "
                               "errors:\n" +
                               Tail(log));
    struct timespec pause = {0, 5000000};
    nanosleep(&pause, nullptr);
  }
  size_t at = log.find(said) + said.size();
  name = log.substr(at, log.find_first_not_of(":0123456789", at) - at);
  connection = XOpenDisplay(name.c_str());
  if (!connection)
    throw std::runtime_error("VirtualDisplay: cannot connect to weston's Xwayland " + name +
                             "; weston's errors:\n" + Tail(server->errors()));
  std::pair<int, int> size{options.width, options.height};
  if (!WaitUntil([&] { return SupportingWindow(connection) && RootSize(connection) == size; },
                 10000ms))
    throw std::runtime_error("VirtualDisplay: weston's Xwayland " + name + " is not " +
                             std::to_string(size.first) + "x" + std::to_string(size.second) +
                             " with weston managing it; weston's errors:\n" +
                             Tail(server->errors()));
}

// Makes the folder of a compositor run as the desktop's user, with the runtime folder and the
// home of that user's session in it, all the user's own.
void VirtualDisplay::State::makeDesktopFolders(const std::string &compositor) {
  user = &TheDesktopUser();
  std::string pattern =
      std::filesystem::temp_directory_path() / ("tamsivora-" + compositor + "-XXXXXX");
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("VirtualDisplay: cannot make a folder for " + compositor + " in " +
                             pattern);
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
}

// Starts mutter through its helper as the desktop's user, in a folder of its own as sway's, and
// waits until the helper says mutter answers and its sessions run, then connects to the helper.
void VirtualDisplay::State::startGnome() {
  if (options.outputs != 1 || options.scale != 1 || options.width < 1 || options.height < 1)
    throw std::invalid_argument("VirtualDisplay: mutter has one monitor of some size, at scale 1");
  makeDesktopFolders("mutter");
  std::vector<std::string> command =
      internal::GnomeDesktop::Command(desktop + "/control", "gnome", options.width, options.height);
  for (const auto &[path, program] : {std::pair{desktopHome, false}, {command[3], true}}) {
    std::string obstacle = Obstacle(*user, path, program);
    if (!obstacle.empty())
      throw std::runtime_error("VirtualDisplay: mutter's user cannot reach its files: " + obstacle);
  }
  waylandDisplay = "gnome";
  name = waylandDisplay;
  // Settings from a file the helper writes in the home: no dconf service.
  std::map<std::string, std::string> environment = {{"XDG_RUNTIME_DIR", runtime},
                                                    {"HOME", desktopHome},
                                                    {"GSETTINGS_BACKEND", "keyfile"},
                                                    {"NO_AT_BRIDGE", "1"},
                                                    {"XDG_CONFIG_HOME", kUnset},
                                                    {"XDG_CACHE_HOME", kUnset},
                                                    {"XDG_DATA_HOME", kUnset},
                                                    {"XDG_SESSION_TYPE", kUnset},
                                                    {"XDG_CURRENT_DESKTOP", kUnset},
                                                    {"DBUS_SESSION_BUS_ADDRESS", kUnset},
                                                    {"WAYLAND_DISPLAY", kUnset},
                                                    {"WAYLAND_SOCKET", kUnset},
                                                    {"DISPLAY", kUnset}};
  server = std::make_unique<Process>(AsUser(*user, command), environment);
  Process &helper = *server;
  // The helper writes "ready BUS" or "error WHY" on a line of its own.
  bool settled = WaitUntil(
      [&] { return helper.output().find('\n') != std::string::npos || !helper.running(); },
      60000ms);
  std::string said = helper.output();
  said = said.substr(0, said.find('\n'));
  if (!settled || said.rfind("ready ", 0) != 0)
    throw std::runtime_error(
        "VirtualDisplay: mutter " +
        (!settled       ? std::string("was not up within 60 s")
         : said.empty() ? "'s helper exited with code " + std::to_string(*helper.wait(0ms))
                        : "did not start: " + said) +
        "; its errors:\n" + Tail(helper.errors()));
  sessionBus = said.substr(6);
  gnome = std::make_unique<internal::GnomeDesktop>(desktop + "/control");
}

// Takes a picture of weston's output with weston-screenshooter, which writes it into the
// folder it runs in, and gives the rectangle of it.
Image VirtualDisplay::State::captureWeston(const Rect &area) {
  int left = std::max(area.x, 0), top = std::max(area.y, 0);
  int right = std::min(area.x + area.width, options.width);
  int bottom = std::min(area.y + area.height, options.height);
  if (right <= left || bottom <= top)
    return Image{};
  std::string folder = desktop + "/capture-" + std::to_string(++captures);
  if (::mkdir(folder.c_str(), 0700) != 0)
    throw std::runtime_error("VirtualDisplay: cannot make " + folder + ": " + strerror(errno));
  Process shooter({"/bin/sh", "-c", "cd \"$1\" && exec weston-screenshooter", "sh", folder},
                  {{"XDG_RUNTIME_DIR", runtime},
                   {"WAYLAND_DISPLAY", waylandDisplay},
                   {"WAYLAND_SOCKET", kUnset}});
  auto code = shooter.wait(10000ms);
  Image whole;
  std::error_code ignored;
  for (const auto &entry : std::filesystem::directory_iterator(folder, ignored))
    if (entry.path().extension() == ".png")
      whole = LoadPng(entry.path());
  std::filesystem::remove_all(folder, ignored);
  if (code != 0 || whole.width != options.width || whole.height != options.height)
    throw std::runtime_error("VirtualDisplay: weston-screenshooter on " + name +
                             (code != 0 ? code ? " exited with code " + std::to_string(*code)
                                               : std::string(" did not end within 10 s")
                                        : " gave a picture of " + std::to_string(whole.width) +
                                              "x" + std::to_string(whole.height)) +
                             ": " + Tail(shooter.errors()));
  Image image;
  image.width = right - left;
  image.height = bottom - top;
  image.pixels.reserve(static_cast<size_t>(image.width) * image.height);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      image.pixels.push_back(whole.at(x, y));
  return image;
}

// Starts KWin as this process's user in a folder of its own (support/kde.cpp).
void VirtualDisplay::State::startKde() {
  if (options.outputs != 1 || options.scale != 1 || options.width < 1 || options.height < 1)
    throw std::invalid_argument("VirtualDisplay: KWin has one output of some size, at scale 1");
  std::string pattern = std::filesystem::temp_directory_path() / "tamsivora-kwin-XXXXXX";
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("VirtualDisplay: cannot make a folder for KWin in " + pattern);
  desktop = pattern;
  kwin = std::make_unique<internal::Kwin>(desktop, options.width, options.height);
  runtime = kwin->runtime();
  waylandDisplay = kwin->socket();
  name = waylandDisplay;
}

VirtualDisplay::VirtualDisplay() : VirtualDisplay(Options{}) {}

VirtualDisplay::VirtualDisplay(const Options &options) : state_(new State) {
  state_->options = options;
  try {
    if (options.wayland == Wayland::weston)
      state_->startWeston();
    else if (options.wayland == Wayland::kde)
      state_->startKde();
    else if (options.wayland == Wayland::gnome)
      state_->startGnome();
    else if (state_->underSway())
      state_->startSway();
    else
      state_->startXvfb();
    // The programs the tests run on an X display, and the layer in a test's own process, take
    // a Wayland compositor over X when one is named: not the one the tests were started on.
    if (!state_->native()) {
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("WAYLAND_SOCKET");
    }
    if (!options.resources.empty() && !state_->native())
      SetResources(state_->connection, options.resources);
    if (options.windowManager && !state_->compositor())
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

// What the display was made with.
const VirtualDisplay::Options &VirtualDisplay::options() const {
  return state_->options;
}

const std::string &VirtualDisplay::name() const {
  if (state_->native())
    throw std::logic_error("VirtualDisplay: the Wayland desktop " + state_->name +
                           " has no X display");
  return state_->name;
}

// The socket's name clients are given as WAYLAND_DISPLAY.
const std::string &VirtualDisplay::waylandDisplay() const {
  if (!state_->compositor())
    throw std::logic_error("VirtualDisplay: " + state_->name + " is Xvfb's, with no Wayland");
  return state_->waylandDisplay;
}

Display *VirtualDisplay::connection() {
  if (state_->native())
    throw std::logic_error("VirtualDisplay: the Wayland desktop " + state_->name +
                           " has no X display to connect to");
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
  if (state_->compositor())
    throw std::logic_error(std::string("VirtualDisplay: ") +
                           (state_->underSway()                         ? "sway"
                            : state_->options.wayland == Wayland::gnome ? "mutter"
                            : state_->options.wayland == Wayland::kde   ? "KWin"
                                                                        : "weston") +
                           " is the window manager of " + state_->name);
  if (state_->windowManager && state_->windowManager->running())
    return;
  state_->windowManager.reset();
  state_->removeHome();
  Display *display = connection();
  const char *manager = state_->options.tiling ? "i3" : "openbox";
  // A home of its own, so no user configuration or autostart gets in.
  std::string pattern = (std::filesystem::temp_directory_path() / "tamsivora-wm-XXXXXX");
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
  if (state_->compositor())
    throw std::logic_error(std::string("VirtualDisplay: ") +
                           (state_->underSway()                         ? "sway"
                            : state_->options.wayland == Wayland::gnome ? "mutter"
                            : state_->options.wayland == Wayland::kde   ? "KWin"
                                                                        : "weston") +
                           " is the window manager of " + state_->name);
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
  if (state_->compositor())
    state_->stopCompositor();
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
  if (state_->native())
    throw std::logic_error("VirtualDisplay: the Wayland desktop " + state_->name +
                           " has no X display to make current");
  setenv("DISPLAY", state_->name.c_str(), 1);
}

std::vector<std::string> VirtualDisplay::clientCommand(const std::vector<std::string> &argv) const {
  bool gnome = state_->options.wayland == Wayland::gnome;
  if ((!state_->underSway() && !gnome) || !state_->user->switched || argv.empty())
    return argv;
  std::string program = internal::ResolveProgram(argv[0]);
  std::string obstacle = Obstacle(*state_->user, program, true);
  if (!obstacle.empty())
    throw std::runtime_error(std::string("VirtualDisplay: the programs on ") +
                             (gnome ? "mutter" : "sway") + " run as " + state_->user->name +
                             ", who cannot run " + argv[0] + ": " + obstacle);
  return AsUser(*state_->user, argv);
}

std::map<std::string, std::string> VirtualDisplay::clientEnvironment() const {
  if (state_->westonX())
    return {{"DISPLAY", state_->name}, {"WAYLAND_DISPLAY", kUnset}, {"WAYLAND_SOCKET", kUnset}};
  if (state_->options.wayland == Wayland::weston || state_->options.wayland == Wayland::kde)
    return {{"WAYLAND_DISPLAY", state_->waylandDisplay},
            {"XDG_RUNTIME_DIR", state_->runtime},
            {"DISPLAY", kUnset},
            {"WAYLAND_SOCKET", kUnset}};
  if (state_->options.wayland == Wayland::gnome)
    return {{"WAYLAND_DISPLAY", state_->waylandDisplay},
            {"XDG_RUNTIME_DIR", state_->runtime},
            {"HOME", state_->desktopHome},
            {"DBUS_SESSION_BUS_ADDRESS", state_->sessionBus},
            {"DISPLAY", kUnset},
            {"WAYLAND_SOCKET", kUnset},
            {"XDG_CONFIG_HOME", kUnset},
            {"XDG_CACHE_HOME", kUnset},
            {"XDG_DATA_HOME", kUnset}};
  if (state_->native()) {
    std::map<std::string, std::string> environment = {{"WAYLAND_DISPLAY", state_->waylandDisplay},
                                                      {"XDG_RUNTIME_DIR", state_->runtime},
                                                      {"HOME", state_->desktopHome},
                                                      {"DISPLAY", kUnset},
                                                      {"WAYLAND_SOCKET", kUnset},
                                                      {"XDG_CONFIG_HOME", kUnset},
                                                      {"XDG_CACHE_HOME", kUnset},
                                                      {"XDG_DATA_HOME", kUnset}};
    if (!state_->options.showPointer)
      environment["XCURSOR_THEME"] = kUnseenTheme;
    return environment;
  }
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
  if (state_->options.wayland == Wayland::gnome)
    return captureNative(area, false);
  if (state_->options.wayland == Wayland::weston) {
    if (!state_->server)
      throw std::runtime_error("VirtualDisplay: weston on " + state_->name + " was stopped");
    return state_->captureWeston(area);
  }
  if (state_->options.wayland == Wayland::kde)
    return kwin().capture(area, false);
  int width, height, scale = 1;
  if (state_->native()) {
    if (!state_->server)
      throw std::runtime_error("VirtualDisplay: sway on " + state_->name + " was stopped");
    scale = state_->options.scale;
    width = state_->options.outputs * state_->options.width / scale;
    height = state_->options.height / scale;
  } else {
    Display *display = connection();
    if (!state_->options.xwayland)
      return CaptureScreen(display, area);
    std::tie(width, height) = RootSize(display);
  }
  int left = std::max(area.x, 0), top = std::max(area.y, 0);
  int right = std::min(area.x + area.width, width);
  int bottom = std::min(area.y + area.height, height);
  if (right <= left || bottom <= top)
    return Image{};
  // Xwayland's root coordinates are sway's layout coordinates at scale 1; grim takes layout
  // coordinates and gives scale pixels for each.
  std::string geometry = std::to_string(left) + "," + std::to_string(top) + " " +
                         std::to_string(right - left) + "x" + std::to_string(bottom - top);
  std::string file =
      state_->desktopHome + "/capture-" + std::to_string(++state_->captures) + ".png";
  Process grim(
      AsUser(*state_->user, {"grim", "-l", "0", "-s", std::to_string(scale), "-g", geometry, file}),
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
  if (image.width != (right - left) * scale || image.height != (bottom - top) * scale)
    throw std::runtime_error("VirtualDisplay: grim's picture of " + geometry + " is " +
                             std::to_string(image.width) + "x" + std::to_string(image.height));
  return image;
}

internal::SeatDevices &VirtualDisplay::seat() {
  if (state_->options.wayland != Wayland::sway || !state_->seatDevices)
    throw std::logic_error("VirtualDisplay: " + state_->name + " is no native sway");
  return *state_->seatDevices;
}

void SendKeyNow(VirtualDisplay &display, unsigned code) {
  internal::SeatDevices &seat = display.seat();
  seat.key(code, true);
  seat.key(code, false);
}

void SendClickNow(VirtualDisplay &display, unsigned button) {
  static const unsigned codes[] = {0x110, 0x112, 0x111}; // BTN_LEFT, BTN_MIDDLE, BTN_RIGHT
  if (button < 1 || button > 3)
    throw std::invalid_argument("SendClickNow: no button " + std::to_string(button));
  internal::SeatDevices &seat = display.seat();
  seat.button(codes[button - 1], true);
  seat.button(codes[button - 1], false);
}

void MovePointerNow(VirtualDisplay &display, int x, int y) {
  display.seat().moveTo(x, y, display.options().width, display.options().height);
}

internal::Kwin &VirtualDisplay::kwin() {
  if (state_->options.wayland != Wayland::kde)
    throw std::logic_error("VirtualDisplay: " + state_->name + " has no KWin");
  if (!state_->kwin)
    throw std::runtime_error("VirtualDisplay: KWin on " + state_->name + " was stopped");
  return *state_->kwin;
}

Image VirtualDisplay::captureWithPointer(const Rect &area) {
  if (state_->options.wayland == Wayland::sway)
    return capture(area);
  if (state_->options.wayland == Wayland::kde)
    return kwin().capture(area, true);
  if (state_->options.wayland != Wayland::gnome)
    throw std::logic_error("VirtualDisplay: " + state_->name +
                           " gives no pictures with the pointer in them");
  return captureNative(area, true);
}

// The rectangle of mutter's newest frame of the stream without or with the pointer.
Image VirtualDisplay::captureNative(const Rect &area, bool pointer) {
  if (!state_->gnome)
    throw std::runtime_error("VirtualDisplay: mutter on " + state_->name + " was stopped");
  int left = std::max(area.x, 0), top = std::max(area.y, 0);
  int right = std::min(area.x + area.width, state_->options.width);
  int bottom = std::min(area.y + area.height, state_->options.height);
  if (right <= left || bottom <= top)
    return Image{};
  Image whole = state_->gnome->frame(pointer);
  if (whole.width != state_->options.width || whole.height != state_->options.height)
    throw std::runtime_error("VirtualDisplay: mutter's frame is " + std::to_string(whole.width) +
                             "x" + std::to_string(whole.height));
  Image image;
  image.width = right - left;
  image.height = bottom - top;
  image.pixels.reserve(static_cast<size_t>(image.width) * image.height);
  for (int y = top; y < bottom; ++y)
    image.pixels.insert(image.pixels.end(), whole.pixels.begin() + y * whole.width + left,
                        whole.pixels.begin() + y * whole.width + right);
  return image;
}

namespace internal {

// The helper of the display's mutter.
GnomeDesktop &GnomeOf(VirtualDisplay &display) {
  if (display.state_->options.wayland != VirtualDisplay::Wayland::gnome)
    throw std::logic_error("VirtualDisplay: " + display.state_->name + " is no GNOME desktop");
  if (!display.state_->gnome)
    throw std::runtime_error("VirtualDisplay: mutter on " + display.state_->name + " was stopped");
  return *display.state_->gnome;
}

} // namespace internal

std::string VirtualDisplay::swaymsg(const std::vector<std::string> &arguments) {
  if (!state_->underSway())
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

} // namespace support

// A private Xvfb per test, with openbox on it when asked for.
#include "xsupport.h"
#include "internal.h"

#include <X11/Xatom.h>

#include <fstream>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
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

} // namespace

struct VirtualDisplay::State {
  Options options;
  std::string name;
  std::unique_ptr<Process> server;
  std::unique_ptr<Process> windowManager;
  Window managerCheck = 0;
  std::string home; // the window manager's private home folder
  Display *connection = nullptr;

  void removeHome() {
    if (home.empty())
      return;
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    home.clear();
  }

  // Stops everything, the window manager before the server; never throws.
  void shutDown() {
    if (connection && server && server->running())
      XCloseDisplay(connection);
    connection = nullptr;
    if (windowManager)
      Stop(*windowManager, 2000ms);
    windowManager.reset();
    if (server)
      Stop(*server, 5000ms);
    server.reset();
    removeHome();
  }
};

VirtualDisplay::VirtualDisplay() : VirtualDisplay(Options{}) {}

VirtualDisplay::VirtualDisplay(const Options &options) : state_(new State) {
  state_->options = options;
  try {
    // Xvfb picks a free display number and writes it to descriptor 3 once it
    // is ready for clients. The shell points that at the captured stdout and
    // sends Xvfb's own stdout away, so only the number arrives there.
    std::vector<std::string> argv = {"/bin/sh",
                                     "-c",
                                     "exec \"$@\" 3>&1 >/dev/null",
                                     "sh",
                                     "Xvfb",
                                     "-displayfd",
                                     "3",
                                     "-screen",
                                     "0",
                                     std::to_string(options.width) + "x" +
                                         std::to_string(options.height) + "x" +
                                         std::to_string(options.depth),
                                     "-nolisten",
                                     "tcp",
                                     "-noreset"};
    argv.insert(argv.end(), options.serverArgs.begin(), options.serverArgs.end());
    // With many servers starting and stopping at once (the tests in parallel), one that gave
    // its number now and then takes no connection; another is started then.
    for (int attempt = 1; !state_->connection; ++attempt) {
      state_->server = std::make_unique<Process>(argv);
      Process &server = *state_->server;
      bool answered = WaitUntil(
          [&] { return server.output().find('\n') != std::string::npos || !server.running(); },
          10000ms);
      std::string number = server.output();
      if (!answered || number.find('\n') == std::string::npos) {
        std::string why = answered ? "Xvfb exited with code " + std::to_string(*server.wait(0ms))
                                   : std::string("Xvfb gave no display number within 10 s");
        throw std::runtime_error(why + "; its errors:\n" + Tail(server.errors()));
      }
      state_->name = number.substr(0, number.find('\n')).insert(0, 1, ':');
      state_->connection = XOpenDisplay(state_->name.c_str());
      if (!state_->connection && attempt == 3)
        throw std::runtime_error("VirtualDisplay: no server started would take a connection");
      if (!state_->connection)
        Stop(server, 5000ms);
    }
    if (!options.resources.empty()) {
      Display *display = state_->connection;
      XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8,
                      PropModeReplace,
                      reinterpret_cast<const unsigned char *>(options.resources.data()),
                      static_cast<int>(options.resources.size()));
      XSync(display, False);
    }
    if (options.windowManager)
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
  if (state_->server)
    Stop(*state_->server, 5000ms);
  state_->server.reset();
  // openbox, if there was one, loses the display too and is collected.
  state_->windowManager.reset();
  state_->managerCheck = 0;
  state_->removeHome();
}

void VirtualDisplay::setCurrent() {
  setenv("DISPLAY", state_->name.c_str(), 1);
}

} // namespace xsupport

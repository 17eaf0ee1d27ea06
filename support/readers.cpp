// The accessibility session of the tests: a private session bus with the accessibility bus on
// it, the pyatspi client that reads it, and Orca reading it headless.
#include "readers.h"
#include "internal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace support {

using namespace std::chrono_literals;

namespace {

// The last part of what a child wrote, for a failure's message.
std::string Tail(const std::string &text) {
  constexpr size_t limit = 2000;
  return text.size() <= limit ? text : "..." + text.substr(text.size() - limit);
}

// The parent of a process as /proc/PID/stat gives it; 0 when it cannot be read.
int ParentPid(int pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos)
    return 0;
  std::istringstream fields(stat.substr(close + 1));
  char state = 0;
  int parent = 0;
  fields >> state >> parent;
  return parent;
}

// The living processes of the group but its leader: what the leader started, kept in its group
// even once they are orphans (D-Bus's activated services are).
std::vector<ProcessEntry> GroupMembers(int leader) {
  std::vector<ProcessEntry> members;
  for (const ProcessEntry &entry : Processes())
    if (entry.group == leader && entry.pid != leader && entry.running())
      members.push_back(entry);
  return members;
}

// Whether the process is gone (or only waits to be collected).
bool Gone(int pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || stat.size() < close + 3 || stat[close + 2] == 'Z' ||
         stat[close + 2] == 'X';
}

// Makes a folder with that mode, owned by the user; throws when it cannot.
void MakeFolder(const std::string &path, mode_t mode, uid_t uid, gid_t gid) {
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    throw std::runtime_error("AccessibilitySession: cannot make " + path + ": " + strerror(errno));
  if (::chmod(path.c_str(), mode) != 0 || ::chown(path.c_str(), uid, gid) != 0)
    throw std::runtime_error("AccessibilitySession: cannot give " + path +
                             " to its user: " + strerror(errno));
}

// Writes a file whole, owned by the user; throws when it cannot.
void WriteOwnedFile(const std::string &path, const std::string &text, uid_t uid, gid_t gid) {
  std::ofstream file(path);
  file << text;
  file.close();
  if (!file || ::chown(path.c_str(), uid, gid) != 0)
    throw std::runtime_error("AccessibilitySession: cannot write " + path);
}

// Runs a short command to its end; throws with what it said when it fails or hangs.
std::string RunToEnd(const std::vector<std::string> &argv,
                     const std::map<std::string, std::string> &environment, const char *what) {
  Process process(argv, environment);
  std::optional<int> code = process.wait(30000ms);
  if (!code)
    throw std::runtime_error(std::string("AccessibilitySession: ") + what +
                             " did not end within 30 s; its errors:\n" + Tail(process.errors()));
  if (*code != 0)
    throw std::runtime_error(std::string("AccessibilitySession: ") + what + " exited with code " +
                             std::to_string(*code) + "; its errors:\n" + Tail(process.errors()));
  return process.output();
}

// The session bus's configuration, as Debian's session.conf has it, with its own socket and
// its own folder of services in place of the standard ones.
std::string BusConfiguration(const std::string &socket, const std::string &services) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <keep_umask/>\n"
         "  <listen>unix:path=" +
         socket +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <servicedir>" +
         services +
         "</servicedir>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"root\"/>\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// The address in gdbus's print of a one-string tuple: ('unix:path=...',).
std::string TupleString(const std::string &printed) {
  size_t open = printed.find('\'');
  size_t close = printed.rfind('\'');
  if (open == std::string::npos || close <= open)
    return "";
  return printed.substr(open + 1, close - open - 1);
}

} // namespace

struct AccessibilitySession::State {
  VirtualDisplay &display;
  Options options;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string folder, runtime, config, cache;
  std::string sessionAddress, busAddress;
  std::map<std::string, std::string> environment;
  std::unique_ptr<Process> sessionBus;
  int busPid = 0;
  int silentSocket = -1;
  std::chrono::milliseconds startTime{0};

  State(VirtualDisplay &display, const Options &options) : display(display), options(options) {}

  void start();
  void startSessionBus();
  void startAccessibilityBus();
  void listenSilently();
  void stop();
};

// The user the display's programs run as owns its runtime folder under sway; elsewhere it is
// this process's user, and the session makes a runtime folder of its own.
void AccessibilitySession::State::start() {
  auto started = std::chrono::steady_clock::now();
  environment = display.clientEnvironment();
  auto runtimeOfDisplay = environment.find("XDG_RUNTIME_DIR");
  uid = geteuid();
  gid = getegid();
  struct stat info;
  if (runtimeOfDisplay != environment.end() && runtimeOfDisplay->second != kUnset &&
      ::stat(runtimeOfDisplay->second.c_str(), &info) == 0) {
    runtime = runtimeOfDisplay->second;
    uid = info.st_uid;
    gid = info.st_gid;
  }
  char pattern[] = "/tmp/tamsivora-a11y.XXXXXX";
  if (!::mkdtemp(pattern))
    throw std::runtime_error(std::string("AccessibilitySession: cannot make a folder: ") +
                             strerror(errno));
  folder = pattern;
  MakeFolder(folder, 0755, uid, gid);
  if (runtime.empty()) {
    runtime = folder + "/runtime";
    MakeFolder(runtime, 0700, uid, gid);
  }
  config = folder + "/config";
  cache = folder + "/cache";
  MakeFolder(config, 0700, uid, gid);
  MakeFolder(cache, 0700, uid, gid);
  environment["XDG_RUNTIME_DIR"] = runtime;
  environment["XDG_CONFIG_HOME"] = config;
  environment["XDG_CACHE_HOME"] = cache;
  // What the test runner's own desktop may have set must not reach the session's programs.
  environment["AT_SPI_BUS_ADDRESS"] = kUnset;
  environment["DBUS_SESSION_BUS_ADDRESS"] = kUnset;
  environment["NO_AT_BRIDGE"] = kUnset;
  environment["GTK_MODULES"] = kUnset;
  if (options.bus == Bus::noSessionBus) {
    startTime = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    return;
  }
  startSessionBus();
  if (options.bus == Bus::full)
    startAccessibilityBus();
  if (options.bus == Bus::silent)
    listenSilently();
  startTime = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
}

// Starts dbus-daemon with the display's environment, so that what it activates knows the
// display, and switches accessibility on in the session's settings.
void AccessibilitySession::State::startSessionBus() {
  std::string services = folder + "/services";
  MakeFolder(services, 0755, uid, gid);
  std::error_code error;
  for (const auto &entry :
       std::filesystem::directory_iterator("/usr/share/dbus-1/services", error)) {
    std::string name = entry.path().filename().string();
    if (options.bus != Bus::full && name.rfind("org.a11y.", 0) == 0)
      continue;
    std::filesystem::create_symlink(entry.path(), services + "/" + name, error);
  }
  std::string socket = folder + "/session-bus";
  std::string configuration = folder + "/session.conf";
  WriteOwnedFile(configuration, BusConfiguration(socket, services), uid, gid);
  sessionBus = std::make_unique<Process>(
      display.clientCommand(
          {"dbus-daemon", "--config-file=" + configuration, "--nofork", "--print-address=1"}),
      environment);
  Process &bus = *sessionBus;
  if (!WaitUntil([&] { return bus.output().find('\n') != std::string::npos || !bus.running(); },
                 10000ms) ||
      bus.output().find('\n') == std::string::npos)
    throw std::runtime_error(
        "AccessibilitySession: the session bus gave no address; its errors:\n" +
        Tail(bus.errors()));
  sessionAddress = bus.output().substr(0, bus.output().find('\n'));
  environment["DBUS_SESSION_BUS_ADDRESS"] = sessionAddress;
  RunToEnd(display.clientCommand({"gsettings", "set", "org.gnome.desktop.interface",
                                  "toolkit-accessibility", "true"}),
           environment, "gsettings");
}

// Asks the session bus for the accessibility bus, which starts it, then the registry on it, which
// starts that; finds the bus's dbus-daemon among the launcher's children in the session bus's
// process group.
void AccessibilitySession::State::startAccessibilityBus() {
  std::string printed =
      RunToEnd(display.clientCommand({"gdbus", "call", "--session", "--dest", "org.a11y.Bus",
                                      "--object-path", "/org/a11y/bus", "--method",
                                      "org.a11y.Bus.GetAddress"}),
               environment, "org.a11y.Bus.GetAddress");
  busAddress = TupleString(printed);
  if (busAddress.empty())
    throw std::runtime_error("AccessibilitySession: org.a11y.Bus.GetAddress gave no address: " +
                             printed);
  RunToEnd(display.clientCommand(
               {"gdbus", "call", "--address", busAddress, "--dest", "org.a11y.atspi.Registry",
                "--object-path", "/org/a11y/atspi/accessible/root", "--method",
                "org.freedesktop.DBus.Properties.Get", "org.a11y.atspi.Accessible", "ChildCount"}),
           environment, "the registry's ChildCount");
  std::vector<ProcessEntry> members = GroupMembers(sessionBus->pid());
  for (const ProcessEntry &launcher : members)
    if (launcher.command == "at-spi-bus-laun")
      for (const ProcessEntry &child : members)
        if (ParentPid(child.pid) == launcher.pid && child.command.rfind("dbus-", 0) == 0)
          busPid = child.pid;
  if (!busPid) {
    std::string found;
    for (const ProcessEntry &entry : members)
      found += " " + entry.command + "(" + std::to_string(entry.pid) + " of " +
               std::to_string(ParentPid(entry.pid)) + ")";
    throw std::runtime_error("AccessibilitySession: the accessibility bus's daemon is not among "
                             "the launcher's children; the session bus " +
                             std::to_string(sessionBus->pid()) + " started:" + found);
  }
}

// A Unix socket that takes connections (the kernel completes them on its backlog) and never
// reads: a bus that accepts and never answers.
void AccessibilitySession::State::listenSilently() {
  std::string path = folder + "/silent-bus";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path));
  silentSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (silentSocket < 0 ||
      ::bind(silentSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(silentSocket, 64) != 0 || ::chown(path.c_str(), uid, gid) != 0)
    throw std::runtime_error("AccessibilitySession: cannot listen on " + path + ": " +
                             strerror(errno));
  busAddress = "unix:path=" + path;
  environment["AT_SPI_BUS_ADDRESS"] = busAddress;
}

// Kills the session bus and everything it started (the launcher, the accessibility bus, the
// registry, dconf's service) and whatever still runs with the session's settings folder, each
// by its pid, and removes the folder.
void AccessibilitySession::State::stop() {
  if (sessionBus) {
    std::vector<ProcessEntry> started = GroupMembers(sessionBus->pid());
    sessionBus->kill(SIGKILL);
    sessionBus->wait(5000ms);
    for (const ProcessEntry &entry : started)
      ::kill(entry.pid, SIGKILL);
    sessionBus.reset();
  }
  // What else the session's programs left running: a GLib program without a session bus
  // starts one of its own on X (dbus-launch's autolaunch), which outlives it.
  if (!config.empty())
    for (const ProcessEntry &entry : Processes()) {
      if (entry.pid == getpid() || !entry.running())
        continue;
      std::vector<std::string> settings = EnvironmentOf(entry.pid);
      if (std::find(settings.begin(), settings.end(), "XDG_CONFIG_HOME=" + config) !=
          settings.end())
        ::kill(entry.pid, SIGKILL);
    }
  if (silentSocket >= 0)
    ::close(silentSocket);
  silentSocket = -1;
  std::error_code error;
  if (!folder.empty())
    std::filesystem::remove_all(folder, error);
}

AccessibilitySession::AccessibilitySession(VirtualDisplay &display)
    : AccessibilitySession(display, Options{}) {}

AccessibilitySession::AccessibilitySession(VirtualDisplay &display, const Options &options)
    : state_(std::make_unique<State>(display, options)) {
  try {
    state_->start();
  } catch (...) {
    state_->stop();
    throw;
  }
}

AccessibilitySession::~AccessibilitySession() {
  state_->stop();
}

VirtualDisplay &AccessibilitySession::display() const {
  return state_->display;
}
const AccessibilitySession::Options &AccessibilitySession::options() const {
  return state_->options;
}
std::map<std::string, std::string> AccessibilitySession::environment() const {
  return state_->environment;
}
std::vector<std::string> AccessibilitySession::command(const std::vector<std::string> &argv) const {
  return state_->display.clientCommand(argv);
}
const std::string &AccessibilitySession::sessionBusAddress() const {
  return state_->sessionAddress;
}
const std::string &AccessibilitySession::busAddress() const {
  return state_->busAddress;
}
int AccessibilitySession::busPid() const {
  return state_->busPid;
}
const std::string &AccessibilitySession::folder() const {
  return state_->folder;
}
std::chrono::milliseconds AccessibilitySession::startTime() const {
  return state_->startTime;
}

void AccessibilitySession::killBus() {
  if (!state_->busPid)
    throw std::logic_error("AccessibilitySession: there is no accessibility bus to kill");
  int pid = state_->busPid;
  ::kill(pid, SIGKILL);
  if (!WaitUntil([&] { return Gone(pid); }, 10000ms))
    throw std::runtime_error("AccessibilitySession: the accessibility bus outlived SIGKILL");
  state_->busPid = 0;
}

// ---- the pyatspi client

struct Atspi::State {
  AccessibilitySession &session;
  std::string fifo;
  int input = -1; // the write end of the client's stdin
  std::unique_ptr<Process> client;
  size_t read = 0; // how much of the client's stdout was taken
  long nextId = 1;

  explicit State(AccessibilitySession &session) : session(session) {}
  ~State() {
    if (input >= 0)
      ::close(input);
    if (!fifo.empty())
      ::unlink(fifo.c_str());
  }

  // The next whole line the client wrote, if one has come.
  std::optional<std::string> line() {
    std::string out = client->output();
    size_t newline = out.find('\n', read);
    if (newline == std::string::npos)
      return std::nullopt;
    std::string text = out.substr(read, newline - read);
    read = newline + 1;
    return text;
  }
};

const std::vector<std::string> &Atspi::DefaultEventTypes() {
  static const std::vector<std::string> types = {"object:state-changed",
                                                 "object:selection-changed",
                                                 "object:children-changed",
                                                 "object:property-change",
                                                 "object:active-descendant-changed",
                                                 "focus:",
                                                 "window:activate",
                                                 "window:deactivate",
                                                 "window:create",
                                                 "window:destroy"};
  return types;
}

Atspi::Atspi(AccessibilitySession &session, const std::vector<std::string> &eventTypes)
    : state_(std::make_unique<State>(session)) {
  static int count = 0;
  state_->fifo = session.folder() + "/atspi-" + std::to_string(++count) + ".in";
  struct stat info;
  if (::mkfifo(state_->fifo.c_str(), 0600) != 0 || ::stat(session.folder().c_str(), &info) != 0 ||
      ::chown(state_->fifo.c_str(), info.st_uid, info.st_gid) != 0)
    throw std::runtime_error("Atspi: cannot make " + state_->fifo + ": " + strerror(errno));
  // Opened both ways, it neither blocks here nor ends the client's input while this holds it.
  state_->input = ::open(state_->fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (state_->input < 0)
    throw std::runtime_error("Atspi: cannot open " + state_->fifo + ": " + strerror(errno));
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec /usr/bin/python3 \"$@\" < \"$0\"",
                                   state_->fifo,
                                   std::string(SUPPORT_SOURCE_DIR) + "/atspi_probe.py"};
  argv.insert(argv.end(), eventTypes.begin(), eventTypes.end());
  std::map<std::string, std::string> environment = session.environment();
  // The client goes straight to the bus it is to read, whatever the display says.
  if (!session.busAddress().empty())
    environment["AT_SPI_BUS_ADDRESS"] = session.busAddress();
  environment["PYTHONUNBUFFERED"] = "1";
  state_->client = std::make_unique<Process>(session.command(argv), environment);
  std::optional<std::string> ready;
  WaitUntil([&] { return (ready = state_->line()) || !state_->client->running(); }, 20000ms);
  if (!ready || ready->find("\"ready\"") == std::string::npos)
    throw std::runtime_error("Atspi: the client did not start; its errors:\n" +
                             Tail(state_->client->errors()));
}

Atspi::~Atspi() {
  if (state_->client && state_->client->running()) {
    std::string quit = "{\"id\": 0, \"command\": \"quit\"}\n";
    if (::write(state_->input, quit.data(), quit.size()) < 0) {
    }
    if (!state_->client->wait(2000ms))
      state_->client->kill(SIGKILL);
  }
}

nlohmann::json Atspi::request(const std::string &command, nlohmann::json arguments,
                              std::chrono::milliseconds timeout) {
  long id = state_->nextId++;
  if (!arguments.is_object())
    arguments = nlohmann::json::object();
  arguments["id"] = id;
  arguments["command"] = command;
  std::string line = arguments.dump() + "\n";
  if (!state_->client->running())
    throw std::runtime_error("Atspi: the client has ended; its errors:\n" +
                             Tail(state_->client->errors()));
  for (size_t sent = 0; sent < line.size();) {
    ssize_t written = ::write(state_->input, line.data() + sent, line.size() - sent);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      throw std::runtime_error("Atspi: cannot write to the client: " +
                               std::string(strerror(errno)));
    sent += static_cast<size_t>(written);
  }
  std::optional<nlohmann::json> answer;
  WaitUntil(
      [&] {
        while (std::optional<std::string> text = state_->line()) {
          nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
          // Answers to requests that timed out before come late: they are passed over.
          if (parsed.is_object() && parsed.value("id", -1L) == id) {
            answer = parsed;
            return true;
          }
        }
        return !state_->client->running();
      },
      timeout);
  if (!answer)
    throw std::runtime_error("Atspi: no answer to \"" + command + "\" within " +
                             std::to_string(timeout.count()) + " ms" +
                             (state_->client->running() ? "" : " (the client ended)") +
                             "; its errors:\n" + Tail(state_->client->errors()));
  if (answer->contains("error"))
    throw std::runtime_error("Atspi: \"" + command +
                             "\" failed: " + answer->at("error").get<std::string>());
  return answer->value("result", nlohmann::json());
}

std::vector<std::string> Atspi::applications(std::chrono::milliseconds timeout) {
  std::vector<std::string> names;
  for (const nlohmann::json &application : request("applications", {}, timeout))
    names.push_back(application.value("name", ""));
  return names;
}

bool Atspi::waitForApplication(const std::string &name, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::vector<std::string> names = applications();
    if (std::find(names.begin(), names.end(), name) != names.end())
      return true;
    if (std::chrono::steady_clock::now() > end)
      return false;
    Pause(20ms);
  }
}

nlohmann::json Atspi::tree(const std::string &application, std::chrono::milliseconds timeout) {
  return request("tree", {{"application", application}}, timeout);
}

bool Atspi::doAction(const std::string &application, const std::vector<std::string> &path,
                     const std::string &action, std::chrono::milliseconds timeout) {
  return request("action", {{"application", application}, {"path", path}, {"action", action}},
                 timeout)
      .get<bool>();
}

std::vector<Atspi::Event> Atspi::events(std::chrono::milliseconds timeout) {
  std::vector<Event> events;
  for (const nlohmann::json &record : request("events", {}, timeout))
    events.push_back({record.value("type", ""), record.value("detail1", 0),
                      record.value("detail2", 0), record.value("role", ""),
                      record.value("name", ""), record.value("application", ""),
                      record.value("time", 0.0)});
  return events;
}

int Atspi::waitForEvent(const std::string &type, const std::string &name, int detail1, size_t from,
                        std::chrono::milliseconds timeout) {
  return request("wait",
                 {{"type", type},
                  {"name", name},
                  {"detail1", detail1},
                  {"from", from},
                  {"timeout", timeout.count()}},
                 timeout + kTimeout)
      .get<int>();
}

void Atspi::clearEvents(std::chrono::milliseconds timeout) {
  request("clear", {}, timeout);
}

std::string Atspi::errors() {
  return state_->client->errors();
}

// ---- Orca

struct Orca::State {
  std::unique_ptr<VirtualDisplay> keymapDisplay;
  std::unique_ptr<Process> orca;
  int master = -1, slave = -1;
  int wakeRead = -1, wakeWrite = -1;
  std::string prefs;
  mutable std::mutex mutex;
  std::string log;
  std::thread reader;

  // Takes what Orca writes to the terminal as it comes, so that it never waits on a full one.
  void readLoop() {
    char buffer[65536];
    while (true) {
      pollfd fds[2] = {{master, POLLIN, 0}, {wakeRead, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR)
        return;
      if (fds[1].revents)
        return;
      if (fds[0].revents & POLLIN) {
        ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0) {
          std::lock_guard lock(mutex);
          log.append(buffer, static_cast<size_t>(got));
        } else if (got < 0 && errno != EINTR && errno != EAGAIN) {
          return;
        }
      } else if (fds[0].revents) {
        return;
      }
    }
  }

  ~State() {
    orca.reset();
    if (wakeWrite >= 0 && ::write(wakeWrite, "x", 1) < 0) {
    }
    if (reader.joinable())
      reader.join();
    for (int fd : {master, slave, wakeRead, wakeWrite})
      if (fd >= 0)
        ::close(fd);
    std::error_code error;
    if (!prefs.empty())
      std::filesystem::remove_all(prefs, error);
  }
};

Orca::Orca(AccessibilitySession &session) : state_(std::make_unique<State>()) {
  static int count = 0;
  struct stat owner;
  if (::stat(session.folder().c_str(), &owner) != 0)
    throw std::runtime_error("Orca: the session's folder is gone");
  state_->prefs = session.folder() + "/orca-" + std::to_string(++count);
  if (::mkdir(state_->prefs.c_str(), 0700) != 0 ||
      ::chown(state_->prefs.c_str(), owner.st_uid, owner.st_gid) != 0)
    throw std::runtime_error("Orca: cannot make " + state_->prefs + ": " + strerror(errno));
  state_->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (state_->master < 0 || ::grantpt(state_->master) != 0 || ::unlockpt(state_->master) != 0)
    throw std::runtime_error(std::string("Orca: cannot open a terminal: ") + strerror(errno));
  std::string terminal = ptsname(state_->master);
  // Held open here, the terminal does not hang up before Orca opens it or after it closes it.
  state_->slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios mode{};
  if (state_->slave < 0 || ::tcgetattr(state_->slave, &mode) != 0)
    throw std::runtime_error("Orca: cannot open " + terminal + ": " + strerror(errno));
  ::cfmakeraw(&mode);
  ::tcsetattr(state_->slave, TCSANOW, &mode);
  if (::fchown(state_->slave, owner.st_uid, owner.st_gid) != 0)
    throw std::runtime_error("Orca: cannot give " + terminal + " to the session's user");
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("Orca: pipe: ") + strerror(errno));
  state_->wakeRead = wake[0];
  state_->wakeWrite = wake[1];
  state_->reader = std::thread([state = state_.get()] { state->readLoop(); });

  // unshare needs root for a PID namespace; another user gets one in a user namespace of its own
  // that maps it to itself, so that D-Bus still sees its own user.
  std::vector<std::string> argv = {"unshare"};
  if (geteuid() != 0)
    argv.push_back("--map-current-user");
  argv.insert(argv.end(), {"--pid", "--fork", "--mount-proc", "--kill-child"});
  std::vector<std::string> orca =
      session.command({"orca", "-d", "speech", "-u", state_->prefs, "--debug-file=" + terminal});
  argv.insert(argv.end(), orca.begin(), orca.end());
  std::map<std::string, std::string> environment = session.environment();
  if (!session.busAddress().empty())
    environment["AT_SPI_BUS_ADDRESS"] = session.busAddress();
  // Orca 43 reads and sets its modifier key in an X server's keymap at start, and fails without
  // DISPLAY; on a desktop without X it gets an Xvfb of its own for that. Its keys come from the
  // applications over AT-SPI, not from X.
  auto display = environment.find("DISPLAY");
  if (display == environment.end() || display->second == kUnset) {
    state_->keymapDisplay = std::make_unique<VirtualDisplay>();
    environment["DISPLAY"] = state_->keymapDisplay->name();
  }
  state_->orca = std::make_unique<Process>(argv, environment);
}

Orca::~Orca() = default;

bool Orca::waitUntilReady(std::chrono::milliseconds timeout) {
  return WaitUntil(
             [&] {
               return log().find("Startup complete") != std::string::npos ||
                      !state_->orca->running();
             },
             timeout) &&
         log().find("Startup complete") != std::string::npos;
}

std::vector<std::string> Orca::speech() const {
  std::vector<std::string> lines;
  std::istringstream text(log());
  const std::string marker = "SPEECH OUTPUT: '";
  for (std::string line; std::getline(text, line);) {
    size_t start = line.find(marker);
    if (start == std::string::npos)
      continue;
    std::string said = line.substr(start + marker.size());
    // Orca follows the quoted text with its voice's settings, '{...}'.
    size_t settings = said.rfind('{');
    if (settings != std::string::npos)
      said.erase(settings);
    while (!said.empty() && (said.back() == ' ' || said.back() == '\r'))
      said.pop_back();
    if (!said.empty() && said.back() == '\'')
      said.pop_back();
    lines.push_back(said);
  }
  return lines;
}

int Orca::waitForSpeech(const std::string &text, size_t from,
                        std::chrono::milliseconds timeout) const {
  int found = -1;
  WaitUntil(
      [&] {
        std::vector<std::string> lines = speech();
        for (size_t index = from; index < lines.size(); ++index)
          if (lines[index].find(text) != std::string::npos) {
            found = static_cast<int>(index);
            return true;
          }
        return false;
      },
      timeout);
  return found;
}

std::string Orca::log() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

bool Orca::running() {
  return state_->orca->running();
}

std::string Orca::output() {
  return state_->orca->output() + state_->orca->errors();
}

} // namespace support

// The accessibility support itself, checked with a GTK 3 window (a toolkit screen readers read)
// on Xvfb with openbox and on a native sway: the session's buses, the pyatspi client's tree,
// events and actions, Orca's speech, and the sessions of the fault cases.
#include <gtest/gtest.h>

#include "readers.h"
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>

using namespace std::chrono_literals;
using namespace support;

namespace {

const char *kApplication = "SupportGtkWindow";

// The GTK window of tests/gtk_menu_window.py, titled so, in the session.
std::unique_ptr<Process> StartGtkWindow(AccessibilitySession &session, const std::string &title,
                                        std::map<std::string, std::string> extra = {}) {
  std::map<std::string, std::string> environment = session.environment();
  for (const auto &[name, value] : extra)
    environment[name] = value;
  return std::make_unique<Process>(
      session.command(
          {"/usr/bin/python3", std::string(TESTS_SOURCE_DIR) + "/gtk_menu_window.py", title}),
      environment);
}

// The first node of the tree, depth first, that the condition holds for; null when none.
const nlohmann::json *FindNode(const nlohmann::json &node,
                               const std::function<bool(const nlohmann::json &)> &condition) {
  if (condition(node))
    return &node;
  for (const nlohmann::json &child : node["children"])
    if (const nlohmann::json *found = FindNode(child, condition))
      return found;
  return nullptr;
}

// The node of that role and name.
const nlohmann::json *FindNode(const nlohmann::json &tree, const std::string &role,
                               const std::string &name) {
  return FindNode(tree, [&](const nlohmann::json &node) {
    return node.value("role", "") == role && node.value("name", "") == name;
  });
}

bool HasState(const nlohmann::json &node, const std::string &state) {
  for (const nlohmann::json &name : node["states"])
    if (name == state)
      return true;
  return false;
}

// Whether a D-Bus call with gdbus at that address (or the session's bus when empty) succeeds.
bool Call(AccessibilitySession &session, const std::string &address,
          const std::vector<std::string> &call, std::string *errors = nullptr) {
  std::vector<std::string> argv = {"gdbus", "call"};
  if (address.empty())
    argv.push_back("--session");
  else
    argv.insert(argv.end(), {"--address", address});
  argv.insert(argv.end(), call.begin(), call.end());
  Process gdbus(session.command(argv), session.environment());
  std::optional<int> code = gdbus.wait(20000ms);
  if (errors)
    *errors = gdbus.errors();
  return code && *code == 0;
}

const std::vector<std::string> kGetAddress = {"--dest",        "org.a11y.Bus",
                                              "--object-path", "/org/a11y/bus",
                                              "--method",      "org.a11y.Bus.GetAddress"};
const std::vector<std::string> kListNames = {"--dest",        "org.freedesktop.DBus",
                                             "--object-path", "/org/freedesktop/DBus",
                                             "--method",      "org.freedesktop.DBus.ListNames"};

// The user a process runs as, from /proc; -1 when it cannot be read.
long UserOf(int pid) {
  struct stat info;
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0)
    return -1;
  return info.st_uid;
}

} // namespace

// On Xvfb: the launcher put the bus on the root window, the client reads a GTK window's tree
// with extents where its X window is, records its events and carries out its actions, Orca
// says its frame and its menu, and the bus dies when killed.
TEST(AccessibilitySupport, XvfbSessionReadsGtkWindowWithPyatspiAndOrca) {
  VirtualDisplay display({.windowManager = true});
  auto started = std::chrono::steady_clock::now();
  AccessibilitySession session(display);
  std::cout << "session started in " << session.startTime().count() << " ms\n";
  ASSERT_FALSE(session.busAddress().empty());
  EXPECT_EQ(
      PropertyText(display.connection(), DefaultRootWindow(display.connection()), "AT_SPI_BUS"),
      session.busAddress());
  ASSERT_GT(session.busPid(), 0);
  EXPECT_EQ(session.environment().at("DBUS_SESSION_BUS_ADDRESS"), session.sessionBusAddress());
  EXPECT_EQ(session.environment().at("AT_SPI_BUS_ADDRESS"), kUnset);
  EXPECT_EQ(session.environment().at("XDG_RUNTIME_DIR").rfind(session.folder(), 0), 0u);

  Atspi atspi(session);
  std::vector<std::string> before = atspi.applications();
  EXPECT_EQ(std::count(before.begin(), before.end(), kApplication), 0);
  Orca orca(session);
  ASSERT_TRUE(orca.waitUntilReady()) << orca.output() << orca.log().substr(0, 4000);
  std::cout << "session, client and Orca ready in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - started)
                   .count()
            << " ms\n";

  auto window = StartGtkWindow(session, "Harness");
  ASSERT_TRUE(atspi.waitForApplication(kApplication)) << window->errors() << atspi.errors();
  Window xwindow = WaitForWindow(display.connection(), "", "Harness");
  ASSERT_NE(xwindow, 0u);
  // openbox gives a new window the focus. On a loaded machine that may come before the
  // window's accessibility is up, and no event tells it: the focus then goes to the root and
  // the window is asked for again, as a pager asks, and that activation is read.
  int activated = atspi.waitForEvent("window:activate", "Harness", -1, 0, 3000ms);
  if (activated < 0) {
    XSetInputFocus(display.connection(), PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display.connection(), False);
    atspi.waitForEvent("window:deactivate", "Harness", -1, 0, 2000ms);
    SendToRoot(display.connection(), xwindow, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
    activated = atspi.waitForEvent("window:activate", "Harness");
  }
  ASSERT_GE(activated, 0) << atspi.errors();

  nlohmann::json tree = atspi.tree(kApplication);
  EXPECT_EQ(tree.value("role", ""), "application");
  const nlohmann::json *frame = FindNode(tree, "frame", "Harness");
  ASSERT_TRUE(frame) << tree.dump(1);
  for (const char *state : {"active", "enabled", "resizable", "sensitive", "showing", "visible"})
    EXPECT_TRUE(HasState(*frame, state)) << state << " in " << frame->dump();
  const nlohmann::json *file = FindNode(tree, "menu", "File");
  const nlohmann::json *exit = FindNode(tree, "menu item", "Exit");
  const nlohmann::json *check = FindNode(tree, "check menu item", "Check");
  const nlohmann::json *area = FindNode(tree, "drawing area", "");
  ASSERT_TRUE(file && exit && check && area) << tree.dump(1);
  EXPECT_EQ(file->at("actions"), nlohmann::json({"click"}));
  EXPECT_FALSE(HasState(*exit, "showing"));
  EXPECT_EQ(file->value("childCount", 0), 1);
  // The drawing area fills the X window below the menu bar: screen extents minus window ones
  // are the window's place, and its bottom right is the window's.
  Rect geometry = RootGeometry(display.connection(), xwindow);
  std::vector<int> screen = area->at("screen"), inWindow = area->at("window");
  EXPECT_EQ(screen[0] - inWindow[0], geometry.x) << area->dump();
  EXPECT_EQ(screen[1] - inWindow[1], geometry.y) << area->dump();
  EXPECT_EQ(screen[0] + screen[2], geometry.x + geometry.width) << area->dump();
  EXPECT_EQ(screen[1] + screen[3], geometry.y + geometry.height) << area->dump();

  EXPECT_GE(orca.waitForSpeech("Harness frame"), 0) << orca.log().substr(0, 6000);
  size_t spoken = orca.speech().size();
  size_t mark = atspi.events().size();
  Key(display, "F10");
  EXPECT_GE(atspi.waitForEvent("object:state-changed:focused", "File", 1, mark), 0);
  EXPECT_GE(orca.waitForSpeech("File menu", spoken), 0) << testing::PrintToString(orca.speech());
  Key(display, "Escape");
  ASSERT_GE(atspi.waitForEvent("object:state-changed:showing", "Exit", 0, mark), 0);

  mark = atspi.events().size();
  EXPECT_TRUE(atspi.doAction(kApplication, {"Harness", "Edit", "Check"}, "click"));
  EXPECT_TRUE(WaitUntil([&] { return window->output().find("checked") != std::string::npos; }))
      << window->output();
  EXPECT_GE(atspi.waitForEvent("object:state-changed:checked", "Check", 1, mark), 0);
  EXPECT_THROW(atspi.doAction(kApplication, {"Harness", "Nothing"}), std::runtime_error);
  EXPECT_THROW(atspi.tree("NoSuchApplication"), std::runtime_error);

  int bus = session.busPid();
  session.killBus();
  EXPECT_EQ(session.busPid(), 0);
  EXPECT_EQ(UserOf(bus), -1);
  EXPECT_FALSE(Call(session, session.busAddress(), kListNames));
  EXPECT_TRUE(window->running()) << window->errors();
}

// On a native sway the session is the desktop user's: its bus runs as that user in the
// desktop's runtime folder, and the client and Orca, as that user too, read a GTK window on
// Wayland.
TEST(AccessibilitySupport, SwaySessionIsTheDesktopUsers) {
  VirtualDisplay display({.wayland = VirtualDisplay::Wayland::sway});
  AccessibilitySession session(display);
  std::cout << "session started on sway in " << session.startTime().count() << " ms\n";
  std::map<std::string, std::string> environment = display.clientEnvironment();
  EXPECT_EQ(session.environment().at("XDG_RUNTIME_DIR"), environment.at("XDG_RUNTIME_DIR"));
  EXPECT_NE(session.busAddress().find(environment.at("XDG_RUNTIME_DIR")), std::string::npos)
      << session.busAddress();
  struct stat runtime;
  ASSERT_EQ(::stat(environment.at("XDG_RUNTIME_DIR").c_str(), &runtime), 0);
  ASSERT_GT(session.busPid(), 0);
  EXPECT_EQ(UserOf(session.busPid()), static_cast<long>(runtime.st_uid));

  Atspi atspi(session);
  Orca orca(session);
  ASSERT_TRUE(orca.waitUntilReady()) << orca.output() << orca.log().substr(0, 4000);
  auto window = StartGtkWindow(session, "Harness", {{"GDK_BACKEND", "wayland"}});
  ASSERT_TRUE(atspi.waitForApplication(kApplication)) << window->errors() << atspi.errors();
  ASSERT_TRUE(WaitForView(display, "", "Harness")) << window->errors();
  nlohmann::json tree = atspi.tree(kApplication);
  const nlohmann::json *frame = FindNode(tree, "frame", "Harness");
  ASSERT_TRUE(frame) << tree.dump(1);
  ASSERT_TRUE(FindNode(tree, "check menu item", "Check")) << tree.dump(1);
  ASSERT_TRUE(WaitUntil([&] {
    return HasState(*FindNode(atspi.tree(kApplication), "frame", "Harness"), "active");
  })) << atspi.tree(kApplication).dump(1);

  size_t spoken = orca.speech().size();
  size_t mark = atspi.events().size();
  Key(display, "F10");
  EXPECT_GE(atspi.waitForEvent("object:state-changed:focused", "File", 1, mark), 0);
  EXPECT_GE(orca.waitForSpeech("File menu", spoken), 0) << testing::PrintToString(orca.speech());
}

// The fault cases' sessions: no bus at all, a session bus that cannot start the accessibility
// bus, and a bus that takes connections and never answers.
TEST(AccessibilitySupport, FaultSessionsOfferWhatTheySay) {
  using Bus = AccessibilitySession::Bus;
  std::string config;
  {
    VirtualDisplay display;
    AccessibilitySession session(display, {.bus = Bus::noSessionBus});
    EXPECT_EQ(session.environment().at("DBUS_SESSION_BUS_ADDRESS"), kUnset);
    EXPECT_EQ(session.environment().at("AT_SPI_BUS_ADDRESS"), kUnset);
    EXPECT_EQ(session.busAddress(), "");
    EXPECT_EQ(session.busPid(), 0);
    EXPECT_THROW(session.killBus(), std::logic_error);
    EXPECT_FALSE(std::filesystem::exists(session.environment().at("XDG_RUNTIME_DIR") + "/bus"));
    // gdbus without a session bus starts one on the X display (autolaunch), which the session
    // ends with itself.
    Call(session, "", kListNames);
    config = session.environment().at("XDG_CONFIG_HOME");
  }
  EXPECT_TRUE(WaitUntil([&] {
    for (const ProcessEntry &entry : Processes()) {
      std::vector<std::string> settings = EnvironmentOf(entry.pid);
      if (entry.running() && std::find(settings.begin(), settings.end(),
                                       "XDG_CONFIG_HOME=" + config) != settings.end())
        return false;
    }
    return true;
  })) << "a process of the session outlived it";
  {} {
    VirtualDisplay display;
    AccessibilitySession session(display, {.bus = Bus::noAccessibility});
    EXPECT_TRUE(Call(session, "", kListNames));
    std::string errors;
    EXPECT_FALSE(Call(session, "", kGetAddress, &errors));
    EXPECT_NE(errors.find("org.a11y.Bus"), std::string::npos) << errors;
    EXPECT_EQ(session.busAddress(), "");
    EXPECT_EQ(
        PropertyText(display.connection(), DefaultRootWindow(display.connection()), "AT_SPI_BUS"),
        "");
  }
  {
    VirtualDisplay display;
    AccessibilitySession session(display, {.bus = Bus::silent});
    EXPECT_TRUE(Call(session, "", kListNames));
    EXPECT_FALSE(Call(session, "", kGetAddress));
    ASSERT_EQ(session.environment().at("AT_SPI_BUS_ADDRESS"), session.busAddress());
    std::string path = session.busAddress().substr(std::strlen("unix:path="));
    int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0)
        << strerror(errno);
    const char hello[] = "\0AUTH EXTERNAL 30\r\n";
    ASSERT_EQ(::write(client, hello, sizeof hello - 1), static_cast<ssize_t>(sizeof hello - 1));
    pollfd answer = {client, POLLIN, 0};
    EXPECT_EQ(::poll(&answer, 1, 300), 0) << "the silent bus answered";
    ::close(client);
  }
}

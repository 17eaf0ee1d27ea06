// The toolkits a developer would pick instead of the program's own layer, each the program
// written with it (benchmarks/contenders/): what the benchmark needs to know of each to find its
// first frame, its menu bar and its Edit menu.
#pragma once

#include "support.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench {

// How a contender's Edit menu opens from the keyboard with gluSphere() highlighted.
enum class MenuKeys {
  f10,           // F10, Right, Down, as the program's
  f10Selects,    // F10, Right: its pop-up comes with the first item highlighted (GTK 4)
  clickThenDown, // it has no key for its bar: a click on Edit, then Down
  none           // no way from the keyboard (freeglut's menu on the right button)
};

struct Toolkit {
  std::string name;        // its column
  std::string binary;      // in the build folder
  int barHeight;           // its menu bar's, in pixels, at most; 0 for none
  std::uint32_t barColour; // the bar's background
  std::uint32_t highlight; // the background of a highlighted item in its pop-up
  MenuKeys keys;
  bool wayland; // it runs natively on Wayland
  int escapes;  // the Escapes that close its open menu and no more (FLTK's window closes on one)
  // What it runs with: settings a desktop session would give it, where their want makes it
  // write to stderr on a bare server.
  std::map<std::string, std::string> settings = {};
};

// The toolkits whose contender the build folder holds, those of them named in the list when one
// is given (",gtk3,qt5," for contender_gtk3 and contender_qt5; ",-," for none).
inline std::vector<Toolkit> Toolkits(const std::string &build, const std::string &wanted = "") {
  const std::vector<Toolkit> all = {
      {"GTK 3",
       "contender_gtk3",
       25,
       0xf6f5f4,
       0x3584e4,
       MenuKeys::f10,
       true,
       2,
       {{"NO_AT_BRIDGE", "1"}}},
      {"GTK 4",
       "contender_gtk4",
       24,
       0xf6f5f4,
       0xe8e6e3,
       MenuKeys::f10Selects,
       true,
       2,
       {{"GTK_A11Y", "none"}}},
      {"Qt 5", "contender_qt5", 22, 0xefefef, 0x308cc6, MenuKeys::clickThenDown, true, 2, {}},
      {"FLTK", "contender_fltk", 25, 0xc0c0c0, 0x000080, MenuKeys::clickThenDown, false, 1},
      {"freeglut", "contender_freeglut", 0, 0, 0xffffff, MenuKeys::none, false, 1},
  };

  std::vector<Toolkit> built;
  for (const Toolkit &toolkit : all)
    if (std::filesystem::exists(build + "/" + toolkit.binary) &&
        (wanted.empty() || wanted.find("," + toolkit.binary.substr(10) + ",") != std::string::npos))
      built.push_back(toolkit);
  return built;
}

// A session bus of the benchmark's own, as every desktop session has one (GTK 4's application
// wants one, and starts one of its own that outlives it where there is none), with no service
// to start on request: so no toolkit brings up an accessibility bus, the toolkits' own
// accessibility being off as the program's bridge finds no bus.
class SessionBus {
public:
  // Starts dbus-daemon through the command maker (which may run it as a desktop's user) and
  // waits for its address; throws std::runtime_error when it gives none.
  using Wrap = std::function<std::vector<std::string>(const std::vector<std::string> &)>;
  SessionBus(const Wrap &command, const std::map<std::string, std::string> &environment) {
    config_ = "/tmp/bench-bus-" + std::to_string(getpid()) + "-" + std::to_string(++made) + ".conf";
    std::ofstream(config_) << "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                              "<auth>EXTERNAL</auth><policy context=\"default\">"
                              "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                              "</busconfig>\n";
    std::filesystem::permissions(config_, std::filesystem::perms::owner_read |
                                              std::filesystem::perms::group_read |
                                              std::filesystem::perms::others_read);
    daemon_ = std::make_unique<support::Process>(
        command({"dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config_}),
        environment);
    support::WaitUntil([&] { return daemon_->output().find('\n') != std::string::npos; });
    address_ = daemon_->output().substr(0, daemon_->output().find('\n'));
    if (address_.empty())
      throw std::runtime_error("dbus-daemon gave no address: " + daemon_->errors());
  }
  ~SessionBus() {
    daemon_.reset();
    std::filesystem::remove(config_);
  }
  const std::string &address() const { return address_; }

private:
  static inline int made = 0;
  std::string config_, address_;
  std::unique_ptr<support::Process> daemon_;
};

// What a desktop session gives every program, which the toolkits look for (Qt writes to stderr
// without a runtime folder, and takes its platform from the session's type): the session's type
// and its bus, and on X11 a runtime folder of the benchmark's own, as a Wayland desktop has one.
inline std::map<std::string, std::string> SessionSettings(const Toolkit &toolkit, bool wayland,
                                                          const std::string &bus,
                                                          const std::string &runtime = "") {
  std::map<std::string, std::string> settings = toolkit.settings;
  settings["XDG_SESSION_TYPE"] = wayland ? "wayland" : "x11";
  settings["DBUS_SESSION_BUS_ADDRESS"] = bus;
  if (!wayland)
    settings["XDG_RUNTIME_DIR"] = runtime;
  return settings;
}

} // namespace bench

// The toolkits a developer would pick instead of the program's own layer, each the program
// written with it (benchmarks/contenders/): what the benchmark needs to know of each to find its
// first frame, its menu bar and its Edit menu.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace bench {

// How a contender's Edit menu opens from the keyboard with gluSphere() highlighted.
enum class MenuKeys {
  f10,           // F10, Right, Down, as the program's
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

// The toolkits whose contender the build folder holds.
inline std::vector<Toolkit> Toolkits(const std::string &build) {
  const std::vector<Toolkit> all = {
      {"GTK 3", "contender_gtk3", 0, 0, 0, MenuKeys::f10, true, 2},
      {"GTK 4", "contender_gtk4", 0, 0, 0, MenuKeys::f10, true, 2},
      {"Qt 5", "contender_qt5", 22, 0xefefef, 0x308cc6, MenuKeys::clickThenDown, true, 2},
      {"FLTK", "contender_fltk", 25, 0xc0c0c0, 0x000080, MenuKeys::clickThenDown, false, 1},
      {"freeglut", "contender_freeglut", 0, 0, 0xffffff, MenuKeys::none, false, 1},
  };
  std::vector<Toolkit> built;
  for (const Toolkit &toolkit : all)
    if (std::filesystem::exists(build + "/" + toolkit.binary))
      built.push_back(toolkit);
  return built;
}

// What a desktop session gives every program, which the toolkits look for (Qt writes to stderr
// without a runtime folder, and takes its platform from the session's type): the session's
// type, and on X11 a runtime folder of the benchmark's own, since a Wayland desktop has one.
inline std::map<std::string, std::string> SessionSettings(const Toolkit &toolkit, bool wayland,
                                                          const std::string &runtime = "") {
  std::map<std::string, std::string> settings = toolkit.settings;
  settings["XDG_SESSION_TYPE"] = wayland ? "wayland" : "x11";
  if (!wayland)
    settings["XDG_RUNTIME_DIR"] = runtime;
  return settings;
}

} // namespace bench

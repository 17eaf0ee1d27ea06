// Each backend loads its own libraries once it is chosen, and only those: the real program on
// Xvfb and on a native sway, its shared objects read from /proc/PID/maps once its window shows.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "desktop_program.h"
#include "support.h"

#include <fstream>
#include <set>
#include <sstream>

using support::VirtualDisplay;

namespace {

// The shared objects a process has mapped, by file name.
std::set<std::string> MappedObjects(int pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> objects;
  std::string line;
  while (std::getline(maps, line)) {
    std::size_t slash = line.rfind('/');
    if (slash == std::string::npos)
      continue;
    std::string name = line.substr(slash + 1);
    if (name.find(".so") != std::string::npos || name == "tamsivora")
      objects.insert(name);
  }
  return objects;
}

// The first mapped object whose name starts with the prefix; empty when none does.
std::string Starting(const std::set<std::string> &objects, const std::string &prefix) {
  for (const std::string &name : objects)
    if (name.rfind(prefix, 0) == 0)
      return name;
  return {};
}

// A desktop, the objects the program must have loaded there, those it must not have, and
// those it loads once a key is pressed.
struct BackendCase {
  const char *name;
  VirtualDisplay::Wayland wayland;
  std::vector<std::string> loaded;
  std::vector<std::string> absent;
  std::vector<std::string> forKeys;
};

// On X11, nothing of Wayland's, EGL's, xkbcommon's or libdecor's. On sway, which draws the
// windows' decorations itself (xdg-decoration), nothing of libdecor's or its plugins' (cairo,
// GTK), xkbcommon only once a key needs the keymap, and nothing of Xlib's, its extensions',
// Xft's or GLX's. Mesa's EGL driver links libxcb and libX11-xcb itself, for its own X11
// platform: those are there on Wayland as the driver's, not the layer's.
const BackendCase kCases[] = {
    {"X11",
     VirtualDisplay::Wayland::none,
     {"libX11.so", "libXrandr.so", "libXinerama.so", "libGLX.so", "libGLX_mesa.so"},
     {"libwayland-client.so", "libwayland-cursor.so", "libwayland-egl.so", "libEGL.so",
      "libEGL_mesa.so", "libxkbcommon.so", "libdecor"},
     {}},
    {"Wayland",
     VirtualDisplay::Wayland::sway,
     {"libwayland-client.so", "libwayland-egl.so", "libEGL.so", "libEGL_mesa.so"},
     {"libX11.so", "libXrandr.so", "libXinerama.so", "libXft.so", "libXext.so", "libXrender.so",
      "libGLX.so", "libGLX_mesa.so", "libxcb-glx.so", "libxkbcommon.so", "libdecor"},
     {"libxkbcommon.so"}},
};

// A case is named by its backend in the test's output.
void PrintTo(const BackendCase &c, std::ostream *os) {
  *os << c.name;
}

class Backends : public ::testing::TestWithParam<BackendCase> {};

INSTANTIATE_TEST_SUITE_P(Desktops, Backends, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(Backends, MapOnlyTheChosenBackendsLibraries) {
  const BackendCase &c = GetParam();
  VirtualDisplay::Options options;
  options.wayland = c.wayland;
  std::map<std::string, std::string> more;
  if (c.wayland == VirtualDisplay::Wayland::none)
    more = {{"WAYLAND_DISPLAY", support::kUnset}};
  DesktopProgram session(options, more);
  ASSERT_TRUE(session.Settle()) << "the program's window did not come: "
                                << session.program().errors();
  // Toggling the sphere draws a frame through OpenGL: its driver is in by then.
  EXPECT_EQ(session.Winmsg({"WM_COMMAND", "40002"}).first, "1\n");
  ASSERT_TRUE(session.Settle());

  std::set<std::string> objects = MappedObjects(session.program().pid());
  std::ostringstream listed;
  for (const std::string &name : objects)
    listed << ' ' << name;
  ASSERT_EQ(objects.count("tamsivora"), 1u) << "these are not the program's maps:" << listed.str();
  for (const std::string &prefix : c.loaded)
    EXPECT_NE(Starting(objects, prefix), "") << prefix << " is not loaded:" << listed.str();
  for (const std::string &prefix : c.absent)
    EXPECT_EQ(Starting(objects, prefix), "") << "mapped on " << c.name << ":" << listed.str();
  std::cout << c.name << ":" << listed.str() << "\n";

  // A key the program has no use for, which the backend reads with the keymap all the same.
  support::Key(session.display(), "Escape");
  for (const std::string &prefix : c.forKeys)
    EXPECT_TRUE(support::WaitUntil(
        [&] { return Starting(MappedObjects(session.program().pid()), prefix) != ""; },
        std::chrono::milliseconds(10000)))
        << prefix << " is not loaded once a key came";

  EXPECT_EQ(session.Winmsg({"--post", "WM_COMMAND", "40001"}).second, 0);
  EXPECT_EQ(session.Ended(), 1); // File > Exit's exit code
  EXPECT_EQ(session.program().errors(), "");
}

} // namespace

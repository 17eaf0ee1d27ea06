// The real program with few descriptors to open, natively on sway and on Xvfb: at each limit it
// either shows its window (after its box of a missing pixel format, where the GL driver could
// not be opened), or says in one line that it cannot make one and exits 0 at once; it never
// hangs and never takes the limit for a lost display.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "artifacts.h"
#include "support.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

using namespace std::chrono_literals;
using support::Process;
using support::VirtualDisplay;

namespace {

// The sanitizers' runtime makes a pipe of its own to check the object of a virtual call it has
// not seen (UndefinedBehaviorSanitizer's vptr check), and takes every object for a bad one when
// it cannot: built with them, the program is given two descriptors more at each limit, and
// where it runs out all the same the runtime may end it first, with exit code 1.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSanitizerDescriptors = 2;
#else
constexpr int kSanitizerDescriptors = 0;
#endif

// How often a text holds a piece.
int Count(const std::string &text, const std::string &piece) {
  int count = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

// Whether the sanitizers' runtime said no more than that it could not read objects to check
// them, having no descriptor for its pipe: no memory error, nothing else undefined.
bool OnlyUnreadableObjects(const std::string &errors) {
  int reports = Count(errors, "runtime error:");
  return kSanitizerDescriptors > 0 && reports > 0 &&
         reports == Count(errors, "<memory cannot be printed>") &&
         Count(errors, "AddressSanitizer") == 0;
}

constexpr char kCannot[] = "tamsivora: cannot make a window: too many open files";

// The lines of what a program wrote, and how many of them are its own (its name first).
struct Lines {
  std::string last;
  int own = 0;
};
Lines LinesOf(const std::string &text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty())
      continue;
    lines.last = line;
    lines.own += line.rfind("tamsivora:", 0) == 0;
  }
  return lines;
}

// A desktop the program runs on: a native sway, or Xvfb.
struct Transport {
  const char *name;
  VirtualDisplay::Wayland wayland;
};
void PrintTo(const Transport &transport, std::ostream *out) {
  *out << transport.name;
}

class UnderADescriptorLimit : public ::testing::TestWithParam<Transport> {
protected:
  bool sway() const { return GetParam().wayland == VirtualDisplay::Wayland::sway; }
  // Whether a window of the program with this class and title is on the screen.
  bool Shows(VirtualDisplay &display, const std::string &appId, const std::string &title) {
    if (sway())
      return support::WaitForView(display, appId, title, 0ms).has_value();
    for (Window window : support::FindWindows(display.connection(), appId, title))
      if (support::IsWindowViewable(display.connection(), window))
        return true;
    return false;
  }
};

INSTANTIATE_TEST_SUITE_P(Transports, UnderADescriptorLimit,
                         ::testing::Values(Transport{"sway", VirtualDisplay::Wayland::sway},
                                           Transport{"xvfb", VirtualDisplay::Wayland::none}),
                         [](const auto &info) { return std::string(info.param.name); });

// A fontconfig configuration, the system's, that writes what it caches into a folder of the
// test's own first: a scan of the fonts cut short by the limit must not leave a cache of an
// empty font folder where every program of the machine reads it (the program runs as root
// on Xvfb).
std::string PrivateFontCache() {
  std::string folder = support::ArtifactDir() + "/fontconfig";
  std::filesystem::create_directories(folder + "/cache");
  std::ofstream(folder + "/fonts.conf")
      << "<?xml version=\"1.0\"?>\n<fontconfig>\n<cachedir>" << folder
      << "/cache</cachedir>\n<include>/etc/fonts/fonts.conf</include>\n</fontconfig>\n";
  return folder + "/fonts.conf";
}

// From 4 descriptors up (at 3 the dynamic loader cannot open the libraries, before the program
// runs) to well past what the window needs.
TEST_P(UnderADescriptorLimit, EachLimitShowsTheWindowOrEndsAtOnceWithOneLine) {
  VirtualDisplay::Options options;
  options.wayland = GetParam().wayland;
  VirtualDisplay display(options);
  auto environment = display.clientEnvironment();
  if (!sway())
    environment["DISPLAY"] = display.name();
  environment["FONTCONFIG_FILE"] = PrivateFontCache();
  int shown = 0, refused = 0;
  for (int limit = 4; limit <= 14; ++limit) {
    SCOPED_TRACE("at most " + std::to_string(limit) + " descriptors");
    auto start = std::chrono::steady_clock::now();
    std::string nofile = "--nofile=" + std::to_string(limit + kSanitizerDescriptors);
    Process program(display.clientCommand({"prlimit", nofile, support::BuiltProgram("tamsivora")}),
                    environment);
    bool box = false, window = false;
    ASSERT_TRUE(support::WaitUntil(
        [&] {
          box = Shows(display, "tamsivora", "Error");
          window = Shows(display, "Kelvoran", "Tamsivora");
          return box || window || !program.running();
        },
        20000ms))
        << "it hangs, showing nothing: " << program.errors();
    if (!box && !window) {
      auto code = program.wait(1000ms);
      ASSERT_TRUE(code.has_value());
      EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
      EXPECT_EQ(program.errors().find("display was lost"), std::string::npos) << program.errors();
      std::cout << limit << " descriptors: ended, saying " << LinesOf(program.errors()).last
                << "\n";
      if (OnlyUnreadableObjects(program.errors())) {
        ++refused;
        continue;
      }
      EXPECT_EQ(*code, 0);
      Lines lines = LinesOf(program.errors());
      EXPECT_EQ(lines.last, kCannot) << program.errors();
      EXPECT_EQ(lines.own, 1) << program.errors();
      ++refused;
      continue;
    }
    if (box) {
      // The GL driver could not be opened: the box says so, and the window comes after it.
      support::Key(display, "Return");
      ASSERT_TRUE(support::WaitUntil([&] { return Shows(display, "Kelvoran", "Tamsivora"); }))
          << program.errors();
    }
    std::cout << limit << " descriptors: " << (box ? "the box, then the window" : "the window")
              << "\n";
    Process winmsg(display.clientCommand({support::BuiltProgram("winmsg"), "--class", "Kelvoran",
                                          "--post", "WM_COMMAND", "40001"}),
                   display.clientEnvironment());
    EXPECT_EQ(winmsg.wait(20000ms), 0) << winmsg.errors();
    EXPECT_EQ(program.wait(20000ms), 1) << program.errors();
    EXPECT_EQ(program.errors().find("display was lost"), std::string::npos) << program.errors();
    ++shown;
  }
  EXPECT_GT(shown, 0);
  std::cout << refused << " limits refused with one line, " << shown << " showed the window\n";
}

} // namespace

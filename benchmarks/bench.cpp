// The benchmark: what a frame costs, how long start-up takes, what the program does while
// idle, how much memory it uses and how soon input shows on the screen, for the program and
// for the floor (a bare Xlib and GLX program doing the same GL work), run by run in turn on
// one private X server; and frames and start-up on Wayland (wayland_part.h).
// usage: bench BUILD-DIR [--quick | --smoke] [--only PART,...] [--wine TAMSIVORA.EXE]
// --smoke runs each part once, briefly, at one size: it shows the benchmark works.
// --only runs just the parts named: frames, start, idle, latency, instructions, screenreaders,
// wayland. --toolkits takes only the toolkits named (gtk3,gtk4,qt5,fltk,freeglut), or none (-).
#include "figures.h"
#include "pixels.h"
#include "readers.h"
#include "toolkits.h"
#include "wayland_part.h"
#include "x11/requests.h"
#include "support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
std::string build;

using namespace bench;

// A child process started with a display and arguments.
std::map<std::string, std::string> wineEnvironment; // WINEPREFIX and the rest, for Wine
// The processes that keep Wine's session up between runs; they go with it.
std::vector<std::unique_ptr<support::Process>> wineSession;

// What a contender runs with: its display, and Wine's settings.
std::map<std::string, std::string> Environment(const std::string &display) {
  std::map<std::string, std::string> environment = wineEnvironment;
  environment["DISPLAY"] = display;
  return environment;
}

// Starts a command on a display, with settings over the contenders' own (kUnset takes one out).
std::unique_ptr<support::Process> Spawn(const std::vector<std::string> &argv,
                                        const std::string &display,
                                        const std::map<std::string, std::string> &settings = {}) {
  std::map<std::string, std::string> environment = Environment(display);
  for (const auto &[name, value] : settings)
    environment[name] = value;
  return std::make_unique<support::Process>(argv, environment);
}

// Runs a command to its end and returns what it printed. The end is the command's exit, not
// the end of its output: a server it starts (Wine's) keeps the pipe open for as long as it runs.
std::string Output(const std::vector<std::string> &argv, const std::string &display) {
  support::Process process(argv, Environment(display));
  process.wait(std::chrono::minutes(10));
  return process.output();
}

// The top-level window with this WM_CLASS class or this name, or 0; only a mapped one when
// asked, as a toolkit may make hidden windows of the same name (a client leader).
Window FindWindow(Display *display, Window parent, const char *windowClass, const char *name,
                  bool mapped = false) {
  Window root, up, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count))
    return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (mapped && (!XGetWindowAttributes(display, children[i], &attributes) ||
                   attributes.map_state != IsViewable))
      continue;
    XClassHint hint{};
    if (XGetClassHint(display, children[i], &hint)) {
      found = windowClass && hint.res_class && !std::strcmp(hint.res_class, windowClass)
                  ? children[i]
                  : 0;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    char *title = nullptr;
    if (!found && name && XFetchName(display, children[i], &title) && title) {
      if (!std::strcmp(title, name))
        found = children[i];
      XFree(title);
    }
  }
  if (children)
    XFree(children);
  return found;
}

int IgnoreErrors(Display *, XErrorEvent *) {
  return 0;
}

// Whether the window is on screen showing the grey of a first frame at a point; a negative y
// counts from its bottom edge, for a client area below a menu bar of a height not known.
bool ShowsGrey(Display *display, Window window, int x, int y) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
    return false;
  if (y < 0)
    y += attributes.height;
  XImage *image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image)
    return false;
  unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return (pixel & 0xffffff) == 0xcccccc;
}

// Posts a window message to another program's window, as winmsg --post does.
void Post(Display *display, Window window, std::uint32_t message, std::uint32_t wParam) {
  namespace requests = winapi::requests;
  XEvent event = requests::EncodeRequest({message, wParam}, window,
                                         XInternAtom(display, requests::kRequestType, False));
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// One contender for start-up: how to start it and how to find its first frame.
struct Contender {
  std::string name;
  std::vector<std::string> argv;
  const char *windowClass, *windowName;
  int probeX, probeY; // a point of the client area, in its window
  bool closeRequest;  // ends it with the close request a window manager sends, not a post
  int barWidth = 0, barHeight = 0; // where its menu bar's titles are, at its window's top left
  std::map<std::string, std::string> settings = {}; // its environment over the contenders' own
  std::uint32_t barColour = 0xf0f0f0;               // its menu bar's background
  bool checked = false; // its figures count only if it exits with 1 and writes nothing to stderr
};

// Whether a contender ended as it should, for one whose figures count only then: exit code 1
// and nothing on stderr. Says what went wrong once per contender.
bool EndedWell(const Contender &contender, support::Process &child, std::optional<int> code) {
  if (!contender.checked || (code == 1 && child.errors().empty()))
    return true;
  static std::set<std::string> told;
  if (told.insert(contender.name).second)
    std::fprintf(stderr, "bench: %s left with %s and wrote to stderr: %s\n", contender.name.c_str(),
                 code ? ("exit code " + std::to_string(*code)).c_str() : "no exit",
                 child.errors().c_str());
  return false;
}

// How many shared objects a running process has mapped: the distinct files in its maps whose
// name holds ".so".
long SharedObjects(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> objects;
  for (std::string line; std::getline(maps, line);) {
    auto path = line.find('/');
    if (path != std::string::npos && line.find(".so", path) != std::string::npos)
      objects.insert(line.substr(path));
  }
  return static_cast<long>(objects.size());
}

// Ends a contender the way it takes File > Exit from another program. Wine's windows do not
// take our layer's posts, so Wine gets the window manager's close request, which the program
// turns into WM_CLOSE as File > Exit does.
void Exit(Display *display, Window window, const Contender &contender) {
  if (contender.closeRequest)
    support::SendDeleteWindow(display, window);
  else
    Post(display, window, 0x0111, 40001);
}

struct StartFigures {
  double firstFrameMs, exitMs;
  long peakKiB, sharedObjects;
  std::optional<double> barTextMs; // from the first grey frame to the bar's text, when it has one
};

// Whether the menu bar shows its titles: the strip is filled with the bar's colour to the
// right of them (so what the window showed before it was drawn is gone) and the titles'
// part has a pixel as dark as menu text.
bool ShowsBarText(Display *display, Window window, int width, int height, std::uint32_t colour) {
  XImage *image = XGetImage(display, window, 0, 0, width + 1, height, AllPlanes, ZPixmap);
  if (!image)
    return false;
  bool filled = (XGetPixel(image, width, height / 2) & 0xffffff) == colour, dark = false;
  for (int y = 0; y < height && filled && !dark; ++y)
    for (int x = 0; x < width && !dark; ++x)
      dark = (XGetPixel(image, x, y) & 0x808080) == 0;
  XDestroyImage(image);
  return dark;
}

// Starts the contender, times its first grey frame, posts File > Exit and times its end.
std::optional<StartFigures> TimeStart(Display *display, const std::string &screen,
                                      const Contender &contender) {
  auto started = Clock::now();
  auto child = Spawn(contender.argv, screen, contender.settings);
  Window window = 0;
  auto deadline = started + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    if (!window)
      window = FindWindow(display, DefaultRootWindow(display), contender.windowClass,
                          contender.windowName, true);
    if (window && ShowsGrey(display, window, contender.probeX, contender.probeY))
      break;
    usleep(200);
  }
  if (!window || Clock::now() >= deadline)
    return std::nullopt;
  auto grey = Clock::now();
  double first = std::chrono::duration<double, std::milli>(grey - started).count();
  std::optional<double> barText;
  while (contender.barWidth && !barText && Clock::now() < deadline) {
    if (ShowsBarText(display, window, contender.barWidth, contender.barHeight, contender.barColour))
      barText = std::chrono::duration<double, std::milli>(Clock::now() - grey).count();
    else
      usleep(100);
  }
  long objects = SharedObjects(child->pid());
  Exit(display, window, contender);
  auto code = child->wait(std::chrono::seconds(20));
  if (!code || !EndedWell(contender, *child, code))
    return std::nullopt;
  double exit = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  return StartFigures{first, exit, child->peakMemoryKiB().value_or(0), objects, barText};
}

// From exec to exit when File > Exit is posted as soon as the window can be found.
std::optional<double> TimeQuickExit(Display *display, const std::string &screen,
                                    const Contender &contender) {
  auto started = Clock::now();
  auto child = Spawn(contender.argv, screen, contender.settings);
  Window window = 0;
  auto deadline = started + std::chrono::seconds(20);
  while (!window && Clock::now() < deadline) {
    window = FindWindow(display, DefaultRootWindow(display), contender.windowClass,
                        contender.windowName);
    if (!window)
      usleep(200);
  }
  if (!window)
    return std::nullopt;
  Exit(display, window, contender);
  auto code = child->wait(std::chrono::seconds(20));
  if (!code || !EndedWell(contender, *child, code))
    return std::nullopt;
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// CPU time in clock ticks and context switches (the process's wake-ups) from /proc.
std::pair<long, long> CpuAndWakeups(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> values;
  std::string value;
  while (fields >> value)
    values.push_back(value);
  long ticks = values.size() > 12 ? std::stol(values[11]) + std::stol(values[12]) : 0;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  long switches = 0;
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
        line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      switches += std::stol(line.substr(line.find(':') + 1));
  return {ticks, switches};
}

// Starts the contender, waits for its first frame, and counts what it does in 10 s of quiet.
// What one process did while the program sat idle: CPU milliseconds and wake-ups.
struct IdleFigures {
  double cpuMs;
  long wakeups;
  long companionWakeups; // of a process that serves it (Wine's wineserver), or 0
};

std::optional<IdleFigures> Idle(Display *display, const std::string &screen,
                                const Contender &contender, int seconds, pid_t companion) {
  auto child = Spawn(contender.argv, screen, contender.settings);
  Window window = 0;
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline &&
         !(window && ShowsGrey(display, window, contender.probeX, contender.probeY))) {
    window = FindWindow(display, DefaultRootWindow(display), contender.windowClass,
                        contender.windowName, true);
    usleep(1000);
  }
  if (!window)
    return std::nullopt;
  sleep(1);
  auto before = CpuAndWakeups(child->pid());
  auto companionBefore = companion ? CpuAndWakeups(companion) : std::pair<long, long>{};
  sleep(static_cast<unsigned>(seconds));
  auto after = CpuAndWakeups(child->pid());
  auto companionAfter = companion ? CpuAndWakeups(companion) : std::pair<long, long>{};
  Exit(display, window, contender);
  child->wait(std::chrono::seconds(20));
  double cpuMs = (after.first - before.first) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  return IdleFigures{cpuMs, after.second - before.second,
                     companionAfter.second - companionBefore.second};
}

// The pid of a running process with this command name whose environment holds this
// setting (or any, for an empty one), or 0.
pid_t ProcessNamed(const std::string &name, const std::string &setting = "") {
  for (const support::ProcessEntry &process : support::Processes()) {
    if (process.command.rfind(name, 0) != 0)
      continue;
    std::vector<std::string> settings = support::EnvironmentOf(process.pid);
    if (setting.empty() || std::find(settings.begin(), settings.end(), setting) != settings.end())
      return process.pid;
  }
  return 0;
}

// Starts Wine's session anew on a screen: its wineserver and a program that keeps it up, so
// that each start is a hot one, as for someone who runs Windows programs often. Wine takes
// the size of its screen from the session, so frames on another screen need a session there.
bool StartWineSession(const std::string &screen, const std::string &keepAlive) {
  Output({"/usr/lib/wine/wineserver64", "-k"}, screen);
  wineSession.clear();
  wineSession.push_back(Spawn({"/usr/lib/wine/wineserver64", "-p"}, screen));
  if (access(keepAlive.c_str(), R_OK) == 0)
    wineSession.push_back(Spawn({"/usr/lib/wine/wine64", keepAlive}, screen));
  sleep(2);
  return ProcessNamed("wineserver", "WINEPREFIX=" + wineEnvironment["WINEPREFIX"]) != 0;
}

// The peak resident memory, in MiB, of the processes of Wine's session (its wineserver,
// explorer, services and the rest it starts), all but the one keeping the session up.
double WineSessionPeakMiB() {
  double kib = 0;
  std::string setting = "WINEPREFIX=" + wineEnvironment["WINEPREFIX"];
  for (const support::ProcessEntry &process : support::Processes()) {
    std::vector<std::string> settings = support::EnvironmentOf(process.pid);
    if (std::find(settings.begin(), settings.end(), setting) == settings.end() ||
        process.command.rfind("keepalive", 0) == 0)
      continue;
    std::ifstream status("/proc/" + std::to_string(process.pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0)
        kib += std::stod(line.substr(6));
  }
  return kib / 1024;
}

// A Wine prefix of its own, made once, set up for a display without a window manager.
bool PrepareWine(const std::string &screen) {
  char folder[] = "/tmp/bench-wine-XXXXXX";
  if (!mkdtemp(folder))
    return false;
  wineEnvironment = {
      {"WINEPREFIX", folder}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
  Output({"/usr/lib/wine/wine64", "wineboot", "--init"}, screen);
  Output({"/usr/lib/wine/wine64", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed",
          "/d", "N", "/f"},
         screen);
  return true;
}

// The per-frame wall and CPU microseconds a frame_loop or floor run printed.
std::optional<std::pair<double, double>> FrameCost(const std::vector<std::string> &argv,
                                                   const std::string &screen) {
  std::string text = Output(argv, screen);
  int frames;
  double wall, cpu;
  if (std::sscanf(text.c_str(), "frames %d wall_us %lf cpu_us %lf", &frames, &wall, &cpu) != 3)
    return std::nullopt;
  return std::make_pair(wall, cpu);
}

// Instructions callgrind counts in the program's own code (Mesa and the rest excluded).
std::optional<double> OwnInstructions(const std::string &screen, int frames) {
  std::string out = "/tmp/bench-callgrind." + std::to_string(getpid());
  Output({"valgrind", "-q", "--tool=callgrind", "--callgrind-out-file=" + out,
          build + "/frame_loop", std::to_string(frames)},
         screen);
  std::ifstream file(out);
  if (!file)
    return std::nullopt;
  std::map<std::string, std::string> objects; // "(id)" -> name
  std::string line, current;
  bool ours = false, skipNext = false;
  double total = 0;
  auto objectOf = [&](const std::string &field) {
    auto close = field.find(')');
    std::string id = field.substr(0, close + 1);
    if (close + 1 < field.size())
      objects[id] = field.substr(close + 2);
    return objects[id];
  };
  while (std::getline(file, line)) {
    if (line.rfind("ob=", 0) == 0) {
      current = objectOf(line.substr(3));
      ours = current.find("/frame_loop") != std::string::npos;
    } else if (line.rfind("cob=", 0) == 0) {
      objectOf(line.substr(4));
    } else if (line.rfind("calls=", 0) == 0) {
      skipNext = true; // the next cost line is the call's inclusive cost
    } else if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) ||
                                 line[0] == '+' || line[0] == '-' || line[0] == '*')) {
      if (skipNext) {
        skipNext = false;
        continue;
      }
      if (ours) {
        std::istringstream costs(line);
        std::string position;
        double instructions = 0;
        costs >> position >> instructions;
        total += instructions;
      }
    }
  }
  std::remove(out.c_str());
  return total;
}

// What docs/benchmark.md shows of a run: a table in Markdown and the frame costs for the plot.
struct Report {
  std::string table;
  std::string frames; // pixels, then the program's, the floor's and Wine's median wall ms
  void Line(const std::string &what, const std::string &program, const std::string &floor,
            const std::string &wine, const std::string &ratio) {
    table += "| " + what + " | " + program + " | " + floor + " | " + wine + " | " + ratio + " |\n";
  }
};

// The latency cases, in the order a contender's samples are taken in each of its runs.
enum Case { kToggleKey, kToggleClick, kPopup, kResize, kCases };
const char *const kCaseNames[kCases] = {"toggle by Return", "toggle by click",
                                        "pop-up on a click on Edit",
                                        "resize with no window manager"};
// What the two directions of a case are, for its samples taken alternately.
const char *const kDirectionNames[kCases][2] = {{"showing the sphere", "hiding the sphere"},
                                                {"showing the sphere", "hiding the sphere"},
                                                {"", ""},
                                                {"to 500x300", "to 952x722"}};
// The client areas a resize goes between: the default one, and one whose centre lies outside
// the sphere drawn in the other.
const int kLargeWidth = 952, kLargeHeight = 722, kSmallWidth = 500, kSmallHeight = 300;

// The floor that closes a pop-up before each toggle's frame, in the latency part.
const char *const kPopupFloor = "floor closing a pop-up";

// One contender of the latency part: how to start it, how to know its first frame and which
// cases it takes.
struct LatencyContender {
  std::string name; // its column: program, floor or Wine
  std::vector<std::string> argv;
  const char *windowClass, *windowName;
  int probeX, probeY; // a point of the client area, in its window
  bool menu;          // it has the Edit menu; without one any key or click toggles the sphere
  bool closeRequest;  // ended by the window manager's close request
  bool managed;       // Wine run with its Managed setting on, as under a window manager
  std::vector<Case> cases;
  MenuKeys keys = MenuKeys::f10; // how its Edit menu opens from the keyboard
  int barHeight = 19;            // its menu bar's, right above the client area; 0 for none
  // A highlighted item's background in its pop-up; 0 for the program's blue, which Wine's is too.
  std::uint32_t highlight = 0;
  std::map<std::string, std::string> settings = {};
  int escapes = 2;      // the Escapes that close its menu: the pop-up's, then the bar's
  bool checked = false; // its samples count only if it exits with 1 and an empty stderr
};

// Where a running contender shows what the cases look at, in root coordinates.
struct Places {
  Window top = 0;              // its top-level X window
  support::Rect client;        // the client area
  int extraWidth = 0;          // what the top-level has beyond the client area: its menu bar and
  int extraHeight = 0;         // any frame of its own
  int editX = 0, barY = 0;     // the middle of the Edit title
  int titleClicks = 0;         // the clicks on it so far
  support::Rect popup{};       // the Edit pop-up, as it was first seen open
  long popupText = 0;          // the dark pixels of its text then
  int itemX = 0, itemY = 0;    // where gluSphere() is in it
  int barHeight = 19;          // of the menu bar; 0 when the menu is on the right button instead,
                               // opened where editX and barY are
  std::uint32_t highlight = 0; // as the contender's
  int escapes = 2;             // the Escapes that close the menu
};

// The pixels (0xRRGGBB) of a rectangle of the screen as the root window shows it; on Xvfb
// that is what is on the screen, override-redirect windows included.
std::vector<std::uint32_t> ScreenPixels(Display *display, const support::Rect &area) {
  std::vector<std::uint32_t> pixels;
  if (area.width <= 0 || area.height <= 0)
    return pixels;
  XImage *image = XGetImage(display, DefaultRootWindow(display), area.x, area.y,
                            static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                            AllPlanes, ZPixmap);
  if (!image)
    return pixels;
  pixels.reserve(static_cast<std::size_t>(area.width * area.height));
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x)
      pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xffffff));
  XDestroyImage(image);
  return pixels;
}

// Whether some pixel of the rectangle is as asked.
template <typename F> bool AnyPixel(Display *display, const support::Rect &area, F test) {
  auto pixels = ScreenPixels(display, area);
  return std::any_of(pixels.begin(), pixels.end(), test);
}

// Whether the rectangle was read and every pixel of it is as asked.
template <typename F> bool AllPixels(Display *display, const support::Rect &area, F test) {
  auto pixels = ScreenPixels(display, area);
  return !pixels.empty() && std::all_of(pixels.begin(), pixels.end(), test);
}

// Whether some pixel of the pop-up's inside shows the contender's highlight.
bool PopupHighlighted(Display *display, const Places &places);

// The inside of the pop-up, without its border.
support::Rect PopupInside(const Places &places) {
  const support::Rect &p = places.popup;
  return {p.x + 3, p.y + 3, p.width - 6, p.height - 6};
}

// Whether the sphere shows at the centre of the client area.
bool SphereShown(Display *display, const support::Rect &client) {
  return AnyPixel(display, CentreBox(client), IsRed);
}
// Whether the centre of the client area shows only grey, with no sphere.
bool SphereHidden(Display *display, const support::Rect &client) {
  return AllPixels(display, CentreBox(client), IsGrey);
}

// Polls the screen in a tight loop until it shows what is waited for: the milliseconds from
// the moment the input was sent, or nothing when it did not show within the time.
template <typename F>
std::optional<double> TimeUntil(Clock::time_point sent, F shown,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  while (true) {
    bool done = shown();
    auto now = Clock::now();
    if (done)
      return std::chrono::duration<double, std::milli>(now - sent).count();
    if (now - sent > timeout)
      return std::nullopt;
  }
}

// Lets the contender go quiet before the next input.
void Pause(int milliseconds) {
  usleep(static_cast<useconds_t>(milliseconds) * 1000);
}

// A key pressed and released at once through XTest; flushed, not waited for.
void SendKey(Display *display, KeySym keysym) {
  KeyCode code = XKeysymToKeycode(display, keysym);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
}

// A button pressed and released at once where the pointer is; flushed, not waited for.
void SendClick(Display *display, unsigned button = 1) {
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  XFlush(display);
}

// A place in the client area away from the menu, its pop-up and the sphere's centre, where the
// pointer rests for keys and the floor's clicks.
void PointerToRest(Display *display, const Places &places) {
  support::MovePointer(display, places.client.x + places.client.width * 3 / 4,
                       places.client.y + places.client.height * 3 / 4);
}

// A menu on the right button is drawn once the pointer moves onto an item of it after it is
// mapped (freeglut's, which opens with its corner under the pointer): the hand holding the
// button down moves into the first item and out again until it is.
void Wiggle(Display *display, const Places &places, int &step) {
  if (!places.barHeight) {
    bool in = step++ % 2 == 0;
    support::MovePointer(display, places.editX + (in ? 10 : -5), places.barY + (in ? 8 : -5));
  }
}

// Opens the menu with its button where the pointer is: a click on a bar's title; the right
// button held down for a menu on it, which chooses the item it is let go on (GLUT's way), and
// which is sent at once, not waited for, when timed.
void OpenWithButton(Display *display, const Places &places, bool timed = false) {
  if (places.barHeight) {
    if (timed) {
      SendClick(display);
    } else {
      support::PressButton(display, 1);
      support::ReleaseButton(display, 1);
    }
    return;
  }
  XTestFakeButtonEvent(display, 3, True, CurrentTime);
  if (timed)
    XFlush(display);
  else
    XSync(display, False);
}

// Where the next click on the Edit title goes: 5 pixels left or right of its middle in turn, so
// that no two clicks make a double click (which opens no menu), however close in time. A menu
// on the right button opens where it is clicked, so it is clicked at one place.
int NextTitleX(Places &places) {
  if (!places.barHeight)
    return places.editX;
  return places.editX + (places.titleClicks++ % 2 ? 5 : -5);
}

// The left part of the menu bar's strip right above the client area, where its titles are.
support::Rect BarStrip(const Places &places) {
  return {places.client.x, places.client.y - places.barHeight, std::min(places.client.width, 300),
          places.barHeight};
}

// Where the Edit title is: the second word of dark text in the menu bar's strip right above
// the client area. With the menu on the right button, where it opens instead: the point where
// the pointer rests.
bool FindEditTitle(Display *display, Places &places) {
  const int barHeight = places.barHeight;
  if (!barHeight) {
    places.editX = places.client.x + places.client.width * 3 / 4;
    places.barY = places.client.y + places.client.height * 3 / 4;
    return true;
  }
  support::Rect strip = BarStrip(places);
  auto pixels = ScreenPixels(display, strip);
  if (pixels.empty())
    return false;
  auto middle = SecondWord(pixels, strip.width);
  if (!middle)
    return false;
  places.editX = strip.x + *middle;
  places.barY = strip.y + barHeight / 2;
  return true;
}

// Whether the Edit pop-up is closed: nothing of it left on the screen and the title no
// longer highlighted.
bool MenuClosed(Display *display, const Places &places) {
  auto clean = [&](std::uint32_t pixel) {
    return !IsDark(pixel) && !IsHighlightOf(places.highlight, pixel);
  };
  if (places.highlight || !places.barHeight)
    return AllPixels(display, places.popup, clean);
  return AllPixels(display, places.popup, clean) &&
         !AnyPixel(display, {places.editX - 10, places.barY - 6, 21, 13}, IsProgramHighlight);
}

// Leaves the menu by Escape, twice (the pop-up, then the menu bar) or as often as the contender
// takes, and waits until it shows closed.
bool CloseMenu(Display *display, const Places &places) {
  if (!places.barHeight) {
    // The right button let go away from the menu, at the client area's corner, and a click
    // there, which is what closes freeglut's.
    support::MovePointer(display, places.client.x + 20, places.client.y + 20);
    support::ReleaseButton(display, 3);
    support::Click(display, places.client.x + 20, places.client.y + 20);
  }
  for (int i = 0; i < places.escapes && places.barHeight; ++i)
    support::Key(display, "Escape");
  return support::WaitUntil([&] { return MenuClosed(display, places); });
}

// How many pixels of the pop-up's inside are as dark as text.
long PopupText(Display *display, const Places &places) {
  auto pixels = ScreenPixels(display, PopupInside(places));
  return std::count_if(pixels.begin(), pixels.end(), IsDark);
}

// Whether the pop-up shows its item's text whole.
bool PopupDrawn(Display *display, const Places &places) {
  return PopupText(display, places) >= places.popupText;
}

// Finds where an open pop-up shows: the override-redirect window that shows text on a
// background (not one mapped and not yet drawn, black all over).
bool LocatePopup(Display *display, Places &places) {
  for (Window window : support::MappedOverrideRedirect(display)) {
    support::Rect area = support::RootGeometry(display, window);
    if (window == places.top || area.width < 20 || area.height < 10)
      continue;
    places.popup = area;
    if (AnyPixel(display, PopupInside(places), IsDark) &&
        AnyPixel(display, PopupInside(places), [](std::uint32_t pixel) { return !IsDark(pixel); }))
      return true;
  }
  return false;
}

// Opens the Edit pop-up by a click on its title and finds where it shows (the override-redirect
// window that came up) and how much dark text it holds once drawn.
bool FindPopup(Display *display, Places &places) {
  support::MovePointer(display, NextTitleX(places), places.barY);
  OpenWithButton(display, places);
  int step = 0;
  bool found = support::WaitUntil([&] {
    Wiggle(display, places, step);
    return LocatePopup(display, places);
  });
  Pause(200);
  places.popupText = PopupText(display, places);
  // Where gluSphere() is: the middle of the text, leaving out rows and columns dark all across
  // (GTK 4's margin, black with no compositor), or its lower line under Exit on the right
  // button's menu.
  support::Rect inside = PopupInside(places);
  auto pixels = ScreenPixels(display, inside);
  if (pixels.empty())
    return false;
  auto dark = [&](int x, int y) {
    return IsDark(pixels[static_cast<std::size_t>(y * inside.width + x)]);
  };
  std::vector<int> rows(static_cast<std::size_t>(inside.height)),
      columns(static_cast<std::size_t>(inside.width));
  for (int y = 0; y < inside.height; ++y)
    for (int x = 0; x < inside.width; ++x)
      if (dark(x, y)) {
        ++rows[static_cast<std::size_t>(y)];
        ++columns[static_cast<std::size_t>(x)];
      }
  int top = inside.height, bottom = -1, left = inside.width, right = -1;
  for (int y = 0; y < inside.height; ++y)
    for (int x = 0; x < inside.width; ++x)
      if (dark(x, y) && rows[static_cast<std::size_t>(y)] < inside.width * 3 / 4 &&
          columns[static_cast<std::size_t>(x)] < inside.height * 3 / 4) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        left = std::min(left, x);
        right = std::max(right, x);
      }
  if (bottom < 0)
    return false;
  places.itemX = inside.x - places.popup.x + (left + right) / 2;
  places.itemY = inside.y - places.popup.y + top +
                 (bottom - top) * (places.barHeight ? 1 : 3) / (places.barHeight ? 2 : 4);
  return found && places.popupText > 0 && CloseMenu(display, places);
}

// Opens the Edit pop-up from the keyboard (F10, Right, Down) with gluSphere() highlighted, and
// waits until it shows so.
bool OpenMenuByKeys(Display *display, Places &places, MenuKeys keys) {
  if (keys == MenuKeys::clickThenDown) {
    support::Click(display, NextTitleX(places), places.barY);
    if (!support::WaitUntil([&] { return PopupDrawn(display, places); }))
      return false;
    support::Key(display, "Down");
  } else {
    PointerToRest(display, places);
    support::Key(display, "F10");
    // What F10 shows first, as a user sees it before going on: the program (and Wine) light
    // File's title, as Windows does; GTK opens File's pop-up, and GTK 4 loses a Right that
    // comes before that pop-up has shown.
    Places file = places;
    support::WaitUntil([&] {
      return LocatePopup(display, file) ||
             (!places.highlight && AnyPixel(display, BarStrip(places), IsProgramHighlight));
    });
    support::Key(display, "Right");
    if (keys != MenuKeys::f10Selects)
      support::Key(display, "Down");
  }
  // GTK 4 shows File's pop-up, its item highlighted, before it moves on to Edit: the highlight
  // counts once it is still there a moment later.
  auto highlighted = [&] { return PopupHighlighted(display, places); };
  if (!support::WaitUntil(highlighted))
    return false;
  Pause(100);
  return support::WaitUntil(highlighted);
}

bool PopupHighlighted(Display *display, const Places &places) {
  return AnyPixel(display, PopupInside(places),
                  [&](std::uint32_t pixel) { return IsHighlightOf(places.highlight, pixel); });
}

// Opens the Edit pop-up by a click on its title and rests the pointer on gluSphere(), and
// waits until it shows highlighted.
bool OpenMenuForClick(Display *display, Places &places) {
  support::MovePointer(display, NextTitleX(places), places.barY);
  OpenWithButton(display, places);
  int step = 0;
  // A menu on the right button opens where the pointer last moved, which may be elsewhere
  // each time.
  if (!support::WaitUntil([&] {
        Wiggle(display, places, step);
        return (places.barHeight || LocatePopup(display, places)) && PopupDrawn(display, places);
      }))
    return false;
  // Onto the item as a mouse comes, a step and then one more (a toolkit may take the first
  // motion into its pop-up for no more than its entry): the pop-up's one item, or the second
  // of the right button's menu, under Exit.
  int x = places.popup.x + places.itemX, y = places.popup.y + places.itemY;
  support::MovePointer(display, x - 2, y);
  step = 0;
  return support::WaitUntil([&] {
    // Qt takes no motion into its pop-up until it has grabbed the pointer: the hand moves on.
    support::MovePointer(display, x - step++ % 2, y);
    return PopupHighlighted(display, places);
  });
}

// Chooses the highlighted item by a click, or by letting the right button go; sent at once.
void ChooseItem(Display *display, const Places &places) {
  if (places.barHeight) {
    SendClick(display);
  } else {
    XTestFakeButtonEvent(display, 3, False, CurrentTime);
    XFlush(display);
  }
}

// Saves what the screen shows where a contender went wrong, into the folder BENCH_PICTURES
// names, when it names one.
void Picture(Display *display, const std::string &contender, const std::string &what) {
  const char *folder = std::getenv("BENCH_PICTURES");
  if (!folder)
    return;
  std::string name = contender + "-" + what;
  std::replace(name.begin(), name.end(), ' ', '-');
  static int taken = 0;
  support::SavePng(
      support::CaptureScreen(display, {0, 0, DisplayWidth(display, 0), DisplayHeight(display, 0)}),
      std::string(folder) + "/" + std::to_string(++taken) + "-" + name + ".png");
}

// The samples of one case for one contender, with the direction of each (0 or 1).
struct Samples {
  std::vector<double> ms;
  std::vector<int> direction;
  // The samples of one direction.
  std::vector<double> Of(int which) const {
    std::vector<double> some;
    for (std::size_t i = 0; i < ms.size(); ++i)
      if (direction[i] == which)
        some.push_back(ms[i]);
    return some;
  }
};

// Sets Wine's Managed setting, which a Wine program reads as it starts.
void SetWineManaged(const std::string &screen, bool managed) {
  Output({"/usr/lib/wine/wine64", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed",
          "/d", managed ? "Y" : "N", "/f"},
         screen);
}

// Finds a started contender's window once it shows its first grey frame, and where its client
// area and menu are.
std::optional<Places> FindPlaces(Display *display, const LatencyContender &contender) {
  Places places;
  bool shown = support::WaitUntil([&] {
    if (!places.top)
      places.top = FindWindow(display, DefaultRootWindow(display), contender.windowClass,
                              contender.windowName, true);
    return places.top && ShowsGrey(display, places.top, contender.probeX, contender.probeY);
  });
  if (!shown)
    return std::nullopt;
  Pause(300); // lets it finish what it does right after its first frame
  // The client area is where the first frame's grey is: a child window of its own for some,
  // a part of the top-level that a toolkit draws into for others.
  support::Rect top = support::RootGeometry(display, places.top);
  support::Rect grey = support::DenseBox(support::CaptureWindow(display, places.top), 0xcccccc,
                                         top.width / 2, top.height / 2);
  places.client = {top.x + grey.x, top.y + grey.y, grey.width, grey.height};
  // The bar is right above the client area, and no higher than it: a frame of Wine's own is
  // above it.
  places.barHeight = std::min(contender.barHeight, places.client.y - top.y);
  places.highlight = contender.highlight;
  places.escapes = contender.escapes;
  places.extraWidth = top.width - places.client.width;
  places.extraHeight = top.height - places.client.height;
  return places;
}

// Takes the samples of one case from a running contender. The sphere's state and the client
// area are carried from sample to sample; a sample that shows nothing in time is left out.
void TakeSamples(Display *display, const LatencyContender &contender, Places &places, Case which,
                 int count, int settleMs, bool &sphere, Samples &samples) {
  for (int i = 0; i < count; ++i) {
    std::optional<double> ms;
    int direction = 0;
    support::Rect client = places.client;
    auto changed = [&] {
      return sphere ? SphereHidden(display, client) : SphereShown(display, client);
    };
    if (which == kToggleKey || which == kToggleClick) {
      direction = sphere ? 1 : 0;
      if (!contender.menu)
        PointerToRest(display, places);
      else if (!(which == kToggleKey ? OpenMenuByKeys(display, places, contender.keys)
                                     : OpenMenuForClick(display, places))) {
        std::fprintf(stderr, "bench: %s, %s: the Edit menu did not open\n", contender.name.c_str(),
                     kCaseNames[which]);
        Picture(display, contender.name, "menu-not-open");
        break;
      }
      Pause(settleMs);
      auto sent = Clock::now();
      if (which == kToggleKey)
        SendKey(display, XK_Return);
      else if (contender.menu)
        ChooseItem(display, places);
      else
        SendClick(display);
      ms = TimeUntil(sent, changed);
    } else if (which == kPopup) {
      support::MovePointer(display, NextTitleX(places), places.barY);
      Pause(settleMs);
      auto sent = Clock::now();
      OpenWithButton(display, places, true);
      ms = TimeUntil(sent, [&] { return PopupDrawn(display, places); });
      if (!CloseMenu(display, places)) {
        std::fprintf(stderr, "bench: %s: the Edit menu did not close\n", contender.name.c_str());
        break;
      }
    } else {
      bool large = client.width == kLargeWidth && client.height == kLargeHeight;
      direction = large ? 0 : 1;
      client.width = large ? kSmallWidth : kLargeWidth;
      client.height = large ? kSmallHeight : kLargeHeight;
      Pause(settleMs);
      XWindowChanges size{};
      size.width = client.width + places.extraWidth;
      size.height = client.height + places.extraHeight;
      auto sent = Clock::now();
      XConfigureWindow(display, places.top, CWWidth | CWHeight, &size);
      XFlush(display);
      support::Rect corner{client.x + client.width - 1, client.y + client.height - 1, 1, 1};
      ms = TimeUntil(
          sent, [&] { return SphereShown(display, client) && AllPixels(display, corner, IsGrey); });
      places.client = client;
    }
    if (ms) {
      samples.ms.push_back(*ms);
      samples.direction.push_back(direction);
    } else {
      std::fprintf(stderr, "bench: %s, %s: nothing seen within 5 s\n", contender.name.c_str(),
                   kCaseNames[which]);
    }
    if (!ms && contender.menu)
      CloseMenu(display, places);
    if (which == kToggleKey || which == kToggleClick) {
      // What the screen shows decides, so that one lost toggle does not spoil the rest.
      support::WaitUntil([&] { return changed(); }, std::chrono::milliseconds(500));
      sphere = SphereShown(display, places.client);
    }
  }
}

// Shows or hides the sphere by a toggle from the keyboard, as in the cases, untimed.
bool SetSphere(Display *display, const LatencyContender &contender, Places &places, bool &sphere,
               bool shown) {
  if (sphere == shown)
    return true;
  if (!contender.menu) {
    PointerToRest(display, places);
    support::Key(display, "Return");
  } else if (contender.keys == MenuKeys::none) {
    if (!OpenMenuForClick(display, places))
      return false;
    ChooseItem(display, places);
  } else {
    if (!OpenMenuByKeys(display, places, contender.keys))
      return false;
    support::Key(display, "Return");
  }
  bool done = support::WaitUntil([&] {
    return shown ? SphereShown(display, places.client) : SphereHidden(display, places.client);
  });
  sphere = SphereShown(display, places.client);
  return done;
}

// One run of a contender: starts it, takes its share of samples of each case it takes, and
// ends it.
void LatencyRun(Display *display, const std::string &screen, const LatencyContender &contender,
                int count, int settleMs,
                std::array<std::map<std::string, Samples>, kCases> &samples) {
  if (contender.managed)
    SetWineManaged(screen, true);
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  auto child = Spawn(contender.argv, screen, contender.settings);
  auto found = FindPlaces(display, contender);
  if (contender.managed)
    SetWineManaged(screen, false);
  if (!found) {
    std::fprintf(stderr, "bench: %s showed no first frame for the latency cases\n",
                 contender.name.c_str());
    return;
  }
  Places places = *found;
  std::array<Samples, kCases> taken;
  // The pop-up is learned from its second showing: GTK 4's first is drawn otherwise.
  bool ready = !contender.menu || (FindEditTitle(display, places) && FindPopup(display, places) &&
                                   FindPopup(display, places));
  if (!ready) {
    std::fprintf(stderr, "bench: %s: its Edit menu was not found\n", contender.name.c_str());
    Picture(display, contender.name, "no-menu");
  }
  // The first frame with the sphere costs more than any later one (the renderer sets up its
  // line drawing then): one untimed toggle there and back takes it out of the samples.
  bool sphere = false;
  if (ready && !(SetSphere(display, contender, places, sphere, true) &&
                 SetSphere(display, contender, places, sphere, false))) {
    std::fprintf(stderr, "bench: %s: a toggle did not show\n", contender.name.c_str());
    Picture(display, contender.name, "no-toggle");
    ready = false;
  }
  for (Case which : contender.cases) {
    if (!ready)
      break;
    if (which == kResize && !SetSphere(display, contender, places, sphere, true))
      break;
    TakeSamples(display, contender, places, which, count, settleMs, sphere, taken[which]);
  }
  Contender ending{};
  ending.name = contender.name;
  ending.closeRequest = contender.closeRequest;
  ending.checked = contender.checked;
  Exit(display, places.top, ending);
  auto code = child->wait(std::chrono::seconds(20));
  if (!code)
    child->kill();
  // The run's samples count only if it ended as it should.
  if (!code || !EndedWell(ending, *child, code))
    return;
  for (int which = 0; which < kCases; ++which) {
    Samples &all = samples[static_cast<std::size_t>(which)][contender.name];
    all.ms.insert(all.ms.end(), taken[which].ms.begin(), taken[which].ms.end());
    all.direction.insert(all.direction.end(), taken[which].direction.begin(),
                         taken[which].direction.end());
  }
}

// Whether the screen's root window carries AT_SPI_BUS, the accessibility bus's address that
// the bus launcher puts there.
bool HasBusProperty(Display *display) {
  Atom atom = XInternAtom(display, "AT_SPI_BUS", True);
  if (atom == None)
    return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  int status = XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 0, False,
                                  AnyPropertyType, &type, &format, &count, &after, &data);
  if (data)
    XFree(data);
  return status == Success && type != None;
}

// Start-up, exit and memory of the program with its screen-reader bridge off (NO_AT_BRIDGE=1),
// on with no bus to find, and on with an accessibility bus and its registry up, taken in turn
// run by run. The first two run on the benchmark's screen, with no session bus and an empty
// runtime folder, and that screen's root must not name a bus; the third on a server of its own
// (the same options) where a private accessibility session put AT_SPI_BUS on the root, as on a
// desktop. Prints the figures and gives them as a Markdown table (empty when the session could
// not be started).
std::string ScreenReaders(Display *display, const std::string &screen,
                          const support::VirtualDisplay::Options &serverOptions, int runs) {
  std::printf("\nStart-up with the screen-reader bridge, %d runs of each setting\n", runs);
  std::unique_ptr<support::VirtualDisplay> server;
  std::unique_ptr<support::AccessibilitySession> session;
  try {
    server = std::make_unique<support::VirtualDisplay>(serverOptions);
    session = std::make_unique<support::AccessibilitySession>(*server);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "bench: no accessibility session: %s\n", error.what());
    emptyRows += 1;
    return "";
  }
  Display *busDisplay = server->connection();
  if (!HasBusProperty(busDisplay))
    std::fprintf(stderr, "bench: the accessibility session put no AT_SPI_BUS on its root\n");
  char pattern[] = "/tmp/bench-runtime-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::fprintf(stderr, "bench: cannot make a runtime folder: %s\n", std::strerror(errno));
    emptyRows += 1;
    return "";
  }
  const std::string runtime = pattern;
  const std::map<std::string, std::string> noBus = {{"DBUS_SESSION_BUS_ADDRESS", support::kUnset},
                                                    {"AT_SPI_BUS_ADDRESS", support::kUnset},
                                                    {"NO_AT_BRIDGE", support::kUnset},
                                                    {"XDG_RUNTIME_DIR", runtime}};
  std::map<std::string, std::string> off = noBus;
  off["NO_AT_BRIDGE"] = "1";
  std::map<std::string, std::string> withBus = session->environment();
  withBus.erase("DISPLAY");
  struct Setting {
    Contender contender;
    Display *display;
    std::string screen;
  };
  const std::string program = build + "/tamsivora";
  std::vector<Setting> settings = {
      {{"off", {program}, "Kelvoran", nullptr, 476, 19 + 361, false, 0, 0, off}, display, screen},
      {{"no bus", {program}, "Kelvoran", nullptr, 476, 19 + 361, false, 0, 0, noBus},
       display,
       screen},
      {{"bus", session->command({program}), "Kelvoran", nullptr, 476, 19 + 361, false, 0, 0,
        withBus},
       busDisplay,
       server->name() + ".0"},
      // The bridge off on the bus's server too, so that the bus's cost is taken pair by pair
      // on one server: two servers, even alike, differ by more than the goal allows.
      {{"off there", session->command({program}), "Kelvoran", nullptr, 476, 19 + 361, false, 0, 0,
        off},
       busDisplay,
       server->name() + ".0"}};
  std::map<std::string, std::vector<double>> first, exits, quickExits, peaks;
  for (int run = 0; run < runs; ++run) {
    if (HasBusProperty(display)) {
      std::fprintf(stderr,
                   "bench: the benchmark's screen names an accessibility bus; run %d "
                   "left out\n",
                   run + 1);
      continue;
    }
    std::map<std::string, StartFigures> taken;
    std::map<std::string, double> quick;
    for (const Setting &setting : settings) {
      const std::string &name = setting.contender.name;
      if (auto figures = TimeStart(setting.display, setting.screen, setting.contender))
        taken[name] = *figures;
      if (auto ms = TimeQuickExit(setting.display, setting.screen, setting.contender))
        quick[name] = *ms;
    }
    // Only whole runs, so that the ratios are taken pair by pair within a run.
    if (taken.size() != settings.size() || quick.size() != settings.size()) {
      std::fprintf(stderr,
                   "bench: a setting showed no first frame or did not end; run %d left "
                   "out\n",
                   run + 1);
      continue;
    }
    for (const auto &[name, figures] : taken) {
      first[name].push_back(figures.firstFrameMs);
      exits[name].push_back(figures.exitMs);
      peaks[name].push_back(figures.peakKiB / 1024.0);
      quickExits[name].push_back(quick[name]);
    }
  }
  std::error_code error;
  std::filesystem::remove_all(runtime, error);
  const char *const titles[] = {
      "accessibility off (NO_AT_BRIDGE=1), no bus", "default, no session bus",
      "default, accessibility bus and registry up", "accessibility off, on the bus's server"};
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const std::string &name = settings[i].contender.name;
    std::printf(" %s\n", titles[i]);
    Row("exec to first grey frame on screen", first[name], "ms");
    Row("exec to exit, File > Exit posted at once", quickExits[name], "ms");
    Row("exec to exit, Exit after the first frame", exits[name], "ms");
    Row("peak resident memory", peaks[name], "MiB");
  }
  std::string table = std::string("|  | ") + titles[0] + " | " + titles[1] + " | " + titles[2] +
                      " | " + titles[3] + " | ratio |\n|---|---|---|---|---|---|\n";
  auto line = [&](const std::string &what, std::map<std::string, std::vector<double>> &figures,
                  int decimals) {
    std::vector<double> none = Ratios(figures["no bus"], figures["off"]);
    std::vector<double> bus = Ratios(figures["bus"], figures["off there"]);
    Row(("no bus / off, " + what).c_str(), none, "x");
    Row(("bus / off on its server, " + what).c_str(), bus, "x");
    table += "| " + what + " | " + Cell(figures["off"], decimals) + " | " +
             Cell(figures["no bus"], decimals) + " | " + Cell(figures["bus"], decimals) + " | " +
             Cell(figures["off there"], decimals) + " | no bus / off " + Cell(none) +
             "; bus / off on its server " + Cell(bus) + " |\n";
  };
  std::printf(" ratios, pair by pair\n");
  Row("bus - off on its server, start-up to first grey frame",
      Differences(first["bus"], first["off there"]), "ms");
  HoldTo("start-up with the screen-reader bridge and no bus: no change (× the bridge off)",
         Ratios(first["no bus"], first["off"]), 1.02, "×");
  HoldTo("start-up with an accessibility bus up: at most 0.3 ms more than with the bridge off",
         Differences(first["bus"], first["off there"]), 0.3, " ms");
  line("start-up to first grey frame, ms", first, 1);
  line("start and exit, File ▸ Exit posted at once, ms", quickExits, 1);
  line("start and exit, Exit after the first frame, ms", exits, 1);
  line("peak resident memory, MiB", peaks, 1);
  return table;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench BUILD-DIR [--quick | --smoke] [--only PART,...] "
                         "[--wine TAMSIVORA.EXE]\n");
    return 2;
  }
  build = argv[1];
  bool quick = false, smoke = false;
  std::string windowsProgram, only, toolkitsWanted;
  auto wants = [&](const char *part) {
    return only.empty() || only.find(std::string(",") + part + ",") != std::string::npos;
  };
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--quick")
      quick = true;
    else if (std::string(argv[i]) == "--smoke")
      quick = smoke = true;
    else if (std::string(argv[i]) == "--wine" && i + 1 < argc)
      windowsProgram = argv[++i];
    else if (std::string(argv[i]) == "--only" && i + 1 < argc)
      only = std::string(",") + argv[++i] + ",";
    else if (std::string(argv[i]) == "--toolkits" && i + 1 < argc)
      toolkitsWanted = std::string(",") + argv[++i] + ",";
  }
  int runs = smoke ? 1 : quick ? 3 : 7;
  // Frames and start-ups vary most from run to run, with the renderer's threads and the
  // loading of the GL driver; they get more runs.
  int frameRuns = smoke ? 1 : quick ? 3 : 21;
  int frames = smoke ? 20 : quick ? 100 : 400;
  // A private Xvfb with two screens: 1280x1024 (where a default window is 952x722 inside)
  // and one large enough for the biggest frames. It keeps running when clients leave. It
  // keeps no backing store: a new window's backing pixels are memory a closed window's may
  // have used, and would show its grey before the new one has drawn anything.
  std::unique_ptr<support::VirtualDisplay> server;
  support::VirtualDisplay::Options options;
  options.serverArgs = {"-screen", "1", "2560x1600x24", "-bs"};
  try {
    server = std::make_unique<support::VirtualDisplay>(options);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "bench: %s\n", error.what());
    return 1;
  }
  Display *display = server->connection();
  std::string screen0 = server->name() + ".0", screen1 = server->name() + ".1";
  XSetErrorHandler(IgnoreErrors);
  std::printf("Private X server %s; %d runs of each contender, taken in turn; median, min, max\n\n",
              server->name().c_str(), runs);
  std::filesystem::path windowsBuild = std::filesystem::path(windowsProgram).parent_path();
  std::string keepAlive = windowsBuild / "keepalive.exe";
  bool wine = !windowsProgram.empty() && access("/usr/lib/wine/wine64", X_OK) == 0 &&
              PrepareWine(screen0) && StartWineSession(screen0, keepAlive);
  const std::string *wineScreen = &screen0;
  std::string wineFrameLoop = windowsBuild / "frame_loop.exe";
  Report report;
  report.Line("", "program", "floor", wine ? "Windows build under Wine" : "(Wine not measured)",
              "ratio");
  report.table += "|---|---|---|---|---|\n";

  struct Size {
    int width, height;
    const std::string *screen;
  };
  std::vector<Size> sizes = {{640, 480, &screen0}, {952, 722, &screen0}, {1920, 1080, &screen1}};
  if (smoke)
    sizes.resize(1);
  if (!wants("frames"))
    sizes.clear();
  else
    std::printf("Frame cost, %d frames with the sphere, each a posted repaint through the loop, "
                "%d runs\n",
                frames, frameRuns);
  for (Size size : sizes) {
    std::string w = std::to_string(size.width), h = std::to_string(size.height);
    std::vector<double> ourWall, ourCpu, floorWall, floorCpu, wineWall, wineCpu;
    if (wine && wineScreen != size.screen)
      wine = StartWineSession(*(wineScreen = size.screen), keepAlive);
    for (int run = 0; run < frameRuns; ++run) {
      auto ours = FrameCost({build + "/frame_loop", std::to_string(frames), w, h}, *size.screen);
      auto floor =
          FrameCost({build + "/floor", "frames", std::to_string(frames), w, h}, *size.screen);
      if (!ours || !floor)
        continue;
      ourWall.push_back(ours->first / 1000);
      ourCpu.push_back(ours->second / 1000);
      floorWall.push_back(floor->first / 1000);
      floorCpu.push_back(floor->second / 1000);
      if (!wine)
        continue;
      if (auto windows =
              FrameCost({"/usr/lib/wine/wine64", wineFrameLoop, std::to_string(frames), w, h},
                        *size.screen)) {
        wineWall.push_back(windows->first / 1000);
        wineCpu.push_back(windows->second / 1000);
      }
    }
    std::printf(" %sx%s                                          median        min        max\n",
                w.c_str(), h.c_str());
    Row("program, wall per frame", ourWall, "ms");
    Row("program, CPU per frame", ourCpu, "ms");
    Row("floor, wall per frame", floorWall, "ms");
    Row("floor, CPU per frame", floorCpu, "ms");
    Row("program / floor, wall (pair by pair)", Ratios(ourWall, floorWall), "x");
    HoldTo("X11: frame cost ≤ 1.02× the floor, " + w + "×" + h, Ratios(ourWall, floorWall), 1.02,
           "×");
    if (wine) {
      Row("Wine, wall per frame", wineWall, "ms");
      Row("Wine, CPU per frame (its own process)", wineCpu, "ms");
      Row("Wine / floor, wall (pair by pair)", Ratios(wineWall, floorWall), "x");
    }
    std::string sizeName = w + "×" + h;
    report.Line("frame, wall ms, " + sizeName, Cell(ourWall, 3), Cell(floorWall, 3),
                Cell(wineWall, 3),
                "program / floor " + Cell(Ratios(ourWall, floorWall)) +
                    (wine ? "; Wine / floor " + Cell(Ratios(wineWall, floorWall)) : ""));
    report.Line("frame, CPU ms, " + sizeName, Cell(ourCpu, 3), Cell(floorCpu, 3), Cell(wineCpu, 3),
                "");
    report.frames += std::to_string(size.width * size.height) + " " +
                     std::to_string(Of(ourWall).median) + " " +
                     std::to_string(Of(floorWall).median) + " " +
                     (wineWall.empty() ? "NaN" : std::to_string(Of(wineWall).median)) + "\n";
  }

  if (wine && wineScreen != &screen0)
    wine = StartWineSession(screen0, keepAlive);
  std::vector<Contender> contenders = {
      {"program",
       {build + "/tamsivora"},
       "Kelvoran",
       nullptr,
       476,
       19 + 361,
       false,
       100,
       19,
       {},
       0xf0f0f0,
       true},
      {"floor", {build + "/floor", "start", "952", "722"}, nullptr, "floor", 476, 361, false},
  };
  if (wine)
    contenders.push_back({"Windows build under Wine (session kept up)",
                          {"/usr/lib/wine/wine64", windowsProgram},
                          nullptr,
                          "Tamsivora",
                          4 + 476,
                          42 + 361,
                          true});
  // The toolkits' programs, found by their title; the client area below the bar is 952x722,
  // its middle 361 pixels above the window's bottom.
  const std::vector<Toolkit> toolkits = Toolkits(build, toolkitsWanted);
  char sessionFolder[] = "/tmp/bench-session-XXXXXX";
  const std::string session = mkdtemp(sessionFolder) ? sessionFolder : "/tmp";
  std::unique_ptr<SessionBus> bus;
  try {
    if (!toolkits.empty())
      bus = std::make_unique<SessionBus>([](const std::vector<std::string> &argv) { return argv; },
                                         Environment(screen0));
  } catch (const std::exception &error) {
    std::fprintf(stderr, "bench: no session bus for the toolkits: %s\n", error.what());
  }
  const std::string busAddress = bus ? bus->address() : "";
  for (const Toolkit &toolkit : toolkits) {
    Contender contender{
        toolkit.name, {build + "/" + toolkit.binary}, nullptr, "Tamsivora", 476, -361, true};
    contender.barWidth = toolkit.barHeight ? 120 : 0;
    contender.barHeight = toolkit.barHeight;
    contender.settings = SessionSettings(toolkit, false, busAddress, session);
    contender.barColour = toolkit.barColour;
    contender.checked = true;
    contenders.push_back(contender);
  }
  const int startRuns = wants("start") ? std::max(frameRuns, runs * 2) : 0;
  if (startRuns)
    std::printf("\nStart-up on 1280x1024 (a 952x722 client area), %d runs\n", startRuns);
  std::map<std::string, std::vector<double>> first, exits, quickExits, peaks, barTexts, objects;
  for (int run = 0; run < startRuns; ++run)
    for (const Contender &contender : contenders) {
      if (auto figures = TimeStart(display, screen0, contender)) {
        first[contender.name].push_back(figures->firstFrameMs);
        exits[contender.name].push_back(figures->exitMs);
        peaks[contender.name].push_back(figures->peakKiB / 1024.0);
        objects[contender.name].push_back(static_cast<double>(figures->sharedObjects));
        if (figures->barTextMs)
          barTexts[contender.name].push_back(*figures->barTextMs);
      }
      if (auto ms = TimeQuickExit(display, screen0, contender))
        quickExits[contender.name].push_back(*ms);
    }
  for (const Contender &contender : startRuns ? contenders : std::vector<Contender>{}) {
    std::printf(" %s\n", contender.name.c_str());
    Row("exec to first grey frame on screen", first[contender.name], "ms");
    if (contender.barWidth)
      Row("first grey frame to the menu bar's text", barTexts[contender.name], "ms");
    Row("exec to exit, File > Exit posted at once", quickExits[contender.name], "ms");
    Row("exec to exit, Exit after the first frame", exits[contender.name], "ms");
    Row("peak resident memory", peaks[contender.name], "MiB");
    Row("shared objects mapped", objects[contender.name], "");
  }
  const std::string wineName = wine ? contenders[2].name : "";
  std::vector<double> startRatio = Ratios(first["program"], first["floor"]);
  std::vector<double> wineRatio = Ratios(first[wineName], first["program"]);
  if (startRuns) {
    Row("program / floor, first frame (pair by pair)", startRatio, "x");
    HoldTo("X11: start-up to the first grey frame ≤ 1.02× the GLX floor", startRatio, 1.02, "×");
    HoldTo("X11: the menu bar's text within 2 ms of the first grey frame", barTexts["program"], 2,
           " ms");
    HoldTo("X11: peak resident memory ≤ 1.05× the floor", Ratios(peaks["program"], peaks["floor"]),
           1.05, "×");
  }
  if (wine && startRuns)
    Row("Wine / program, first frame (pair by pair)", wineRatio, "x");
  auto startLine = [&](const std::string &what, std::map<std::string, std::vector<double>> &figures,
                       int decimals, const std::string &ratio) {
    report.Line(what, Cell(figures["program"], decimals), Cell(figures["floor"], decimals),
                Cell(figures[wineName], decimals), ratio);
  };
  startLine("start-up to first grey frame, ms", first, 1,
            "program / floor " + Cell(startRatio) +
                (wine ? "; Wine / program " + Cell(wineRatio) : ""));
  startLine("first grey frame to the menu bar's text on screen, ms", barTexts, 2, "");
  startLine("start and exit, File ▸ Exit posted at once, ms", quickExits, 1, "");
  startLine("peak resident memory, MiB", peaks, 1,
            "program / floor " + Cell(Ratios(peaks["program"], peaks["floor"])));
  report.Line("shared objects mapped", Cell(objects["program"], 0), Cell(objects["floor"], 0), "–",
              "");
  if (wine) {
    double session = WineSessionPeakMiB();
    std::printf("  %-44s %10.1f MiB\n", "Wine's session processes, peak resident", session);
    char cell[32];
    std::snprintf(cell, sizeof cell, "%.1f", session);
    report.Line("Wine's session processes (wineserver, explorer, …), peak resident, MiB", "–", "–",
                cell, "");
  }

  // As many runs of each setting as the start-up part's.
  // The bus's cost is to be told within 0.3 ms, where start-ups vary by milliseconds from run
  // to run: this part takes many more runs than the start-up's.
  const int readerRuns = smoke ? 2 : quick ? 60 : 200;
  if (wants("screenreaders"))
    std::ofstream(build + "/bench-screenreaders.md")
        << ScreenReaders(display, screen0, options, readerRuns);

  int idleSeconds = smoke ? 1 : quick ? 3 : 10;
  if (!wants("idle"))
    contenders.clear();
  else
    std::printf("\nIdle for %d s after the first frame\n", idleSeconds);
  pid_t wineserver =
      wine ? ProcessNamed("wineserver", "WINEPREFIX=" + wineEnvironment["WINEPREFIX"]) : 0;
  std::map<std::string, std::string> idleCells;
  std::map<std::string, std::vector<double>> idleWakeups;
  for (const Contender &contender : contenders) {
    pid_t companion = wine && contender.name == wineName ? wineserver : 0;
    auto idle = Idle(display, screen0, contender, idleSeconds, companion);
    if (!idle)
      continue;
    std::printf("  %-44s %10.1f ms CPU %6ld wake-ups\n", contender.name.c_str(), idle->cpuMs,
                idle->wakeups);
    char cell[96];
    std::snprintf(cell, sizeof cell, "%.0f ms CPU, %ld wake-ups", idle->cpuMs, idle->wakeups);
    idleCells[contender.name] = cell;
    if (contender.name == "program")
      HoldTo("X11: no wake-ups while idle (" + std::to_string(idleSeconds) + " s)",
             {static_cast<double>(idle->wakeups)}, 0, "", 0);
    idleWakeups[contender.name] = {static_cast<double>(idle->wakeups)};
    if (companion) {
      std::printf("  %-44s %24ld wake-ups\n", "  and its wineserver", idle->companionWakeups);
      std::snprintf(cell, sizeof cell, "; its wineserver %ld wake-ups", idle->companionWakeups);
      idleCells[contender.name] += cell;
    }
  }
  report.Line("idle " + std::to_string(idleSeconds) + " s", idleCells["program"],
              idleCells["floor"], wine ? idleCells[wineName] : "–", "");

  // Latency, seen from outside: from the input sent through XTest (or the resize requested)
  // to the first moment the screen shows the change, for each contender run by run in turn.
  std::array<std::map<std::string, Samples>, kCases> latency;
  // An even number in each run, so that both directions of a case (shown and hidden, smaller
  // and larger) get as many samples.
  const int latencySamples = smoke ? 2 : quick ? 12 : 32;
  const int latencyRounds = smoke ? 1 : quick ? 3 : 4;
  std::vector<LatencyContender> latencyContenders;
  if (wants("latency")) {
    latencyContenders = {
        {"program",
         {build + "/tamsivora"},
         "Kelvoran",
         nullptr,
         476,
         19 + 361,
         true,
         false,
         false,
         {kToggleKey, kToggleClick, kPopup, kResize},
         MenuKeys::f10,
         19,
         0,
         {},
         2,
         true},
        {"floor",
         {build + "/floor", "latency", "952", "722"},
         nullptr,
         "floor",
         476,
         361,
         false,
         false,
         false,
         {kToggleKey, kToggleClick, kResize}},
        // The floor with the least X work of a menu around each toggle: what closing any
        // pop-up before the frame costs, which the floor alone does not pay.
        {kPopupFloor,
         {build + "/floor", "popup", "952", "722"},
         nullptr,
         "floor",
         476,
         361,
         false,
         false,
         false,
         {kToggleKey, kToggleClick}},
    };
    // Wine follows a resize from outside only for a window it takes as managed, so its resizes
    // are taken from a run with that setting, still with no window manager: its X window is
    // then the menu bar and the client area, as the program's is.
    if (wine) {
      latencyContenders.push_back({"Wine",
                                   {"/usr/lib/wine/wine64", windowsProgram},
                                   nullptr,
                                   "Tamsivora",
                                   4 + 476,
                                   42 + 361,
                                   true,
                                   true,
                                   false,
                                   {kToggleKey, kToggleClick, kPopup}});
      latencyContenders.push_back({"Wine",
                                   {"/usr/lib/wine/wine64", windowsProgram},
                                   nullptr,
                                   "Tamsivora",
                                   476,
                                   19 + 361,
                                   true,
                                   true,
                                   true,
                                   {kResize}});
    }
    // The toolkits: each toggles by the keys it has and by a click, and shows its pop-up.
    for (const Toolkit &toolkit : toolkits) {
      // freeglut's menu has no keys, and draws itself only once the pointer moves after it
      // showed, which leaves its pop-up no time of its own.
      std::vector<Case> cases = {kToggleKey, kToggleClick, kPopup};
      if (toolkit.keys == MenuKeys::none)
        cases = {kToggleClick};
      LatencyContender contender{toolkit.name, {build + "/" + toolkit.binary},
                                 nullptr,      "Tamsivora",
                                 476,          -361,
                                 true,         true,
                                 false,        cases};
      contender.keys = toolkit.keys;
      contender.barHeight = toolkit.barHeight;
      contender.highlight = toolkit.highlight;
      contender.settings = SessionSettings(toolkit, false, busAddress, session);
      contender.escapes = toolkit.escapes;
      contender.checked = true;
      latencyContenders.push_back(contender);
    }
    std::printf("\nLatency from input to the screen, %d samples of each case, in %d runs of each "
                "contender\n",
                latencySamples, latencyRounds);
  }
  const int perRound = (latencySamples + latencyRounds - 1) / latencyRounds;
  for (int round = 0; round < latencyRounds && !latencyContenders.empty(); ++round)
    for (const LatencyContender &contender : latencyContenders)
      LatencyRun(display, screen0, contender, std::min(perRound, latencySamples - round * perRound),
                 smoke ? 20 : 50, latency);
  std::vector<std::string> latencyNames = {"program", "floor", kPopupFloor, "Wine"};
  for (const Toolkit &toolkit : toolkits)
    latencyNames.push_back(toolkit.name);
  std::string latencyData;
  for (int which = 0; which < kCases && !latencyContenders.empty(); ++which) {
    std::printf(" %-44s %10s %10s %10s\n", kCaseNames[which], "median", "min", "max");
    auto &samples = latency[static_cast<std::size_t>(which)];
    for (const std::string &name : latencyNames) {
      bool takes = std::any_of(latencyContenders.begin(), latencyContenders.end(),
                               [&](const LatencyContender &c) {
                                 return c.name == name && std::find(c.cases.begin(), c.cases.end(),
                                                                    which) != c.cases.end();
                               });
      std::vector<double> sorted = samples[name].ms;
      std::sort(sorted.begin(), sorted.end());
      latencyData += std::string("# ") + kCaseNames[which] + ", " + name + ": ms, fraction\n";
      for (std::size_t i = 0; i < sorted.size(); ++i)
        latencyData += std::to_string(sorted[i]) + " " +
                       std::to_string(static_cast<double>(i + 1) / sorted.size()) + "\n";
      latencyData += sorted.empty() ? "NaN NaN\n\n\n" : "\n\n";
      if (!takes)
        continue;
      Row((name + ", ms").c_str(), samples[name].ms, "ms");
      for (int direction = 0; direction < 2 && *kDirectionNames[which][0]; ++direction)
        Row((std::string("  ") + kDirectionNames[which][direction]).c_str(),
            samples[name].Of(direction), "ms");
    }
    std::vector<double> overPopupFloor = Ratios(samples["program"].ms, samples[kPopupFloor].ms);
    // A row of the table: the three contenders' samples and their ratios, pair by pair.
    auto line = [&](const std::string &what, const std::vector<double> &program,
                    const std::vector<double> &floor, const std::vector<double> &windows) {
      std::string ratio = which != kPopup ? "program / floor " + Cell(Ratios(program, floor)) : "";
      if (which == kToggleKey || which == kToggleClick)
        ratio += "; program / floor closing a pop-up " + Cell(overPopupFloor);
      if (wine)
        ratio += (ratio.empty() ? "" : "; ") + std::string("Wine / program ") +
                 Cell(Ratios(windows, program));
      report.Line(what, Cell(program), Cell(floor), Cell(windows), ratio);
    };
    if (which != kPopup)
      Row("program / floor (pair by pair)", Ratios(samples["program"].ms, samples["floor"].ms),
          "x");
    if (which == kToggleKey || which == kToggleClick)
      Row("program / floor closing a pop-up (pair by pair)", overPopupFloor, "x");
    if (which == kToggleKey || which == kToggleClick)
      HoldTo(std::string("X11: ") +
                 (which == kToggleKey ? "toggle by Return, menu open," : "toggle by a click,") +
                 " ≤ 1.05× the floor",
             Ratios(samples["program"].ms, samples["floor"].ms), 1.05, "×");
    if (which == kPopup)
      HoldTo("X11: the pop-up on a click ≤ 1 ms", samples["program"].ms, 1, " ms");
    if (wine)
      Row("Wine / program (pair by pair)", Ratios(samples["Wine"].ms, samples["program"].ms), "x");
    const char *const rows[kCases] = {
        "toggle by Return, Edit menu open", "toggle by a click on gluSphere()",
        "pop-up on a click on Edit",
        "resize by XConfigureWindow, no window manager (Wine's window managed)"};
    line(std::string(rows[which]) + ", ms", samples["program"].ms, samples["floor"].ms,
         samples["Wine"].ms);
    const char *const directionRows[kCases][2] = {
        {"toggle by Return, showing the sphere", "toggle by Return, hiding the sphere"},
        {"toggle by click, showing the sphere", "toggle by click, hiding the sphere"},
        {"", ""},
        {"resize to 500×300", "resize to 952×722"}};
    for (int direction = 0; direction < 2 && *directionRows[which][0]; ++direction)
      line(std::string(directionRows[which][direction]) + ", ms", samples["program"].Of(direction),
           samples["floor"].Of(direction), samples["Wine"].Of(direction));
  }
  if (!latencyContenders.empty()) {
    std::ofstream(build + "/bench-latency.dat") << latencyData;
    // The contenders' names, in the order of their blocks in each case, for the plot.
    std::ofstream names(build + "/bench-latency.gp");
    names << "array names[" << latencyNames.size() << "]\n";
    for (std::size_t i = 0; i < latencyNames.size(); ++i)
      names << "names[" << i + 1 << "] = \"" << latencyNames[i] << "\"\n";
  }

  std::optional<double> few, many;
  if (wants("instructions"))
    std::printf("\nInstructions per frame in the program's own code and the layer (callgrind)\n");
  if (!smoke && wants("instructions")) {
    few = OwnInstructions(screen0, 20);
    many = OwnInstructions(screen0, 120);
  }
  if (few && many) {
    std::printf("  %-44s %10.0f instructions\n", "per frame", (*many - *few) / 100);
    report.Line("instructions per frame in the program and the layer (callgrind)",
                std::to_string(static_cast<long>((*many - *few) / 100)), "", "", "");
  } else if (wants("instructions")) {
    std::printf("  %s\n", smoke ? "not counted in a smoke run" : "valgrind is not available");
  }
  if (wine) {
    Output({"/usr/lib/wine/wineserver64", "-k"}, screen0);
    wineSession.clear();
    std::filesystem::remove_all(wineEnvironment["WINEPREFIX"]);
  }
  std::ofstream(build + "/bench-results.md") << report.table;
  if (!toolkits.empty()) {
    // The program beside the toolkits: each toolkit's cell with its ratio to the program, run by
    // run or sample by sample.
    std::string table = "|  | program | floor |";
    for (const Toolkit &toolkit : toolkits)
      table += " " + toolkit.name + " |";
    table += "\n|---|---|---|";
    for (std::size_t i = 0; i < toolkits.size(); ++i)
      table += "---|";
    table += "\n";
    // The same with medians alone, for the README.
    std::string brief = table;
    auto median = [](const std::vector<double> &values, int decimals) {
      if (values.empty())
        return std::string("–");
      char text[32];
      std::snprintf(text, sizeof text, "%.*f", decimals, Of(values).median);
      return std::string(text);
    };
    auto line = [&](const std::string &what,
                    const std::function<std::vector<double>(const std::string &)> &figures,
                    int decimals, bool ratio) {
      table += "| " + what + " | " + Cell(figures("program"), decimals) + " | " +
               Cell(figures("floor"), decimals) + " |";
      brief += "| " + what + " | " + median(figures("program"), decimals) + " | " +
               median(figures("floor"), decimals) + " |";
      for (const Toolkit &toolkit : toolkits) {
        std::vector<double> theirs = figures(toolkit.name);
        std::string cell = Cell(theirs, decimals), short_ = median(theirs, decimals);
        if (ratio && !theirs.empty() && !figures("program").empty()) {
          cell += "; " + Cell(Ratios(theirs, figures("program"))) + "×";
          short_ += " (" + median(Ratios(theirs, figures("program")), 1) + "×)";
        }
        table += " " + cell + " |";
        brief += " " + short_ + " |";
      }
      table += "\n";
      brief += "\n";
    };
    auto of = [](std::map<std::string, std::vector<double>> &figures) {
      return [&figures](const std::string &name) { return figures[name]; };
    };
    line("start-up to first grey frame, ms; × the program", of(first), 1, true);
    line("first grey frame to the menu bar's text, ms", of(barTexts), 2, false);
    line("start and exit, Exit at once, ms", of(quickExits), 1, true);
    line("peak resident memory, MiB; × the program", of(peaks), 1, true);
    line("shared objects mapped", of(objects), 0, false);
    line("idle " + std::to_string(idleSeconds) + " s, wake-ups", of(idleWakeups), 0, false);
    const char *const latencyRows[] = {"toggle by Return (Qt, FLTK: Edit opened by a click, Down), "
                                       "ms; × the program",
                                       "toggle by a click on gluSphere(), ms; × the program",
                                       "pop-up on a click on Edit, ms; × the program"};
    for (Case which : {kToggleKey, kToggleClick, kPopup})
      line(
          latencyRows[which], [&](const std::string &name) { return latency[which][name].ms; }, 2,
          true);
    std::ofstream(build + "/bench-toolkits.md") << table;
    std::ofstream(build + "/bench-toolkits-brief.md") << brief;
  }
  std::ofstream(build + "/bench-frames.dat") << report.frames;

  // The goals of the parts on X11 (of a run of them all), and then of the Wayland part, each in
  // a file of its own, so that a run of the Wayland part alone leaves the others as they were.
  if (only.empty())
    std::ofstream(build + "/bench-goals-x11.md") << GoalRows();
  const std::size_t x11Goals = goals.size();
  // As many runs as the X11 part's frames and start-ups, and as many frames in each.
  if (wants("wayland")) {
    std::ofstream(build + "/bench-wayland.md")
        << RunWayland(build, {frameRuns, frames, frameRuns, latencyRounds, latencySamples,
                              idleSeconds, toolkitsWanted});
    std::ofstream(build + "/bench-goals-wayland.md") << GoalRows(x11Goals);
  }
  if (smoke && emptyRows)
    std::fprintf(stderr, "bench: %d figures could not be measured\n", emptyRows);
  return smoke && emptyRows ? 1 : 0;
}

// The benchmark: what a frame costs, how long start-up takes, what the program does while
// idle and how much memory it uses, for the program and for the floor (a bare Xlib and GLX
// program doing the same GL work), run by run in turn on one private X server.
// usage: bench BUILD-DIR [--quick | --smoke] [--only PART,...] [--wine TAMSIVORA.EXE]
// --smoke runs each part once, briefly, at one size: it shows the benchmark works.
// --only runs just the parts named: frames, start, idle, instructions.
#include "x11/requests.h"
#include "xsupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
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
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
std::string build;

// Minimum, median and maximum of a set of figures.
struct Spread {
  double min, median, max;
};
Spread Of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty())
    return {0, 0, 0};
  return {values.front(), values[values.size() / 2], values.back()};
}
int emptyRows = 0; // figures no run could measure
void Row(const char *what, const std::vector<double> &values, const char *unit) {
  emptyRows += values.empty();
  Spread s = Of(values);
  std::printf("  %-44s %10.3f %10.3f %10.3f  %s\n", what, s.median, s.min, s.max, unit);
}

// A child process started with a display and arguments.
std::map<std::string, std::string> wineEnvironment; // WINEPREFIX and the rest, for Wine
// The processes that keep Wine's session up between runs; they go with it.
std::vector<std::unique_ptr<xsupport::Process>> wineSession;

// What a contender runs with: its display, and Wine's settings.
std::map<std::string, std::string> Environment(const std::string &display) {
  std::map<std::string, std::string> environment = wineEnvironment;
  environment["DISPLAY"] = display;
  return environment;
}

// Starts a command on a display.
std::unique_ptr<xsupport::Process> Spawn(const std::vector<std::string> &argv,
                                         const std::string &display) {
  return std::make_unique<xsupport::Process>(argv, Environment(display));
}

// Runs a command to its end and returns what it printed. The end is the command's exit, not
// the end of its output: a server it starts (Wine's) keeps the pipe open for as long as it runs.
std::string Output(const std::vector<std::string> &argv, const std::string &display) {
  xsupport::Process process(argv, Environment(display));
  process.wait(std::chrono::minutes(10));
  return process.output();
}

// The top-level window with this WM_CLASS class or this name, or 0.
Window FindWindow(Display *display, Window parent, const char *windowClass, const char *name) {
  Window root, up, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count))
    return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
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

// Whether the window is on screen showing the grey of a first frame at a point.
bool ShowsGrey(Display *display, Window window, int x, int y) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
    return false;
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
};

// Ends a contender the way it takes File > Exit from another program. Wine's windows do not
// take our layer's posts, so Wine gets the window manager's close request, which the program
// turns into WM_CLOSE as File > Exit does.
void Exit(Display *display, Window window, const Contender &contender) {
  if (contender.closeRequest)
    xsupport::SendDeleteWindow(display, window);
  else
    Post(display, window, 0x0111, 40001);
}

struct StartFigures {
  double firstFrameMs, exitMs;
  long peakKiB;
  std::optional<double> barTextMs; // from the first grey frame to the bar's text, when it has one
};

// Whether the menu bar shows its titles: the strip is filled with the bar's colour to the
// right of them (so what the window showed before it was drawn is gone) and the titles'
// part has a pixel as dark as menu text.
bool ShowsBarText(Display *display, Window window, int width, int height) {
  XImage *image = XGetImage(display, window, 0, 0, width + 1, height, AllPlanes, ZPixmap);
  if (!image)
    return false;
  bool filled = (XGetPixel(image, width, height / 2) & 0xffffff) == 0xf0f0f0, dark = false;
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
  auto child = Spawn(contender.argv, screen);
  Window window = 0;
  auto deadline = started + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    if (!window)
      window = FindWindow(display, DefaultRootWindow(display), contender.windowClass,
                          contender.windowName);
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
    if (ShowsBarText(display, window, contender.barWidth, contender.barHeight))
      barText = std::chrono::duration<double, std::milli>(Clock::now() - grey).count();
    else
      usleep(100);
  }
  Exit(display, window, contender);
  if (!child->wait(std::chrono::seconds(20)))
    return std::nullopt;
  double exit = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  return StartFigures{first, exit, child->peakMemoryKiB().value_or(0), barText};
}

// From exec to exit when File > Exit is posted as soon as the window can be found.
std::optional<double> TimeQuickExit(Display *display, const std::string &screen,
                                    const Contender &contender) {
  auto started = Clock::now();
  auto child = Spawn(contender.argv, screen);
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
  if (!child->wait(std::chrono::seconds(20)))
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
  auto child = Spawn(contender.argv, screen);
  Window window = 0;
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline &&
         !(window && ShowsGrey(display, window, contender.probeX, contender.probeY))) {
    window = FindWindow(display, DefaultRootWindow(display), contender.windowClass,
                        contender.windowName);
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
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    if (!std::getline(comm, command) || command.rfind(name, 0) != 0)
      continue;
    std::ifstream environ(entry.path() / "environ");
    std::string variables((std::istreambuf_iterator<char>(environ)),
                          std::istreambuf_iterator<char>());
    if (setting.empty() || variables.find(setting) != std::string::npos)
      return std::stoi(pid);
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
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream comm(entry.path() / "comm"), environ(entry.path() / "environ");
    std::string command,
        variables((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    std::getline(comm, command);
    if (variables.find(setting) == std::string::npos || command.rfind("keepalive", 0) == 0)
      continue;
    std::ifstream status(entry.path() / "status");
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

// What the README shows of a run: a table in Markdown and the frame costs for the plot.
struct Report {
  std::string table;
  std::string frames; // pixels, then the program's, the floor's and Wine's median wall ms
  void Line(const std::string &what, const std::string &program, const std::string &floor,
            const std::string &wine, const std::string &ratio) {
    table += "| " + what + " | " + program + " | " + floor + " | " + wine + " | " + ratio + " |\n";
  }
};
// A median with its spread, as the table shows it.
std::string Cell(const std::vector<double> &values, int decimals = 2) {
  if (values.empty())
    return "–";
  Spread s = Of(values);
  char text[96];
  std::snprintf(text, sizeof text, "%.*f (%.*f–%.*f)", decimals, s.median, decimals, s.min,
                decimals, s.max);
  return text;
}
// The figures of each run of a pair divided, first by second.
std::vector<double> Ratios(const std::vector<double> &over, const std::vector<double> &under) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(over.size(), under.size()); ++i)
    ratios.push_back(over[i] / under[i]);
  return ratios;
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
  std::string windowsProgram, only;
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
  }
  int runs = smoke ? 1 : quick ? 3 : 7;
  // Frames and start-ups vary most from run to run, with the renderer's threads and the
  // loading of the GL driver; they get more runs.
  int frameRuns = smoke ? 1 : quick ? 3 : 21;
  int frames = smoke ? 20 : quick ? 100 : 400;
  // A private Xvfb with two screens: 1280x1024 (where a default window is 952x722 inside)
  // and one large enough for the biggest frames. It keeps running when clients leave.
  std::unique_ptr<xsupport::VirtualDisplay> server;
  try {
    xsupport::VirtualDisplay::Options options;
    options.serverArgs = {"-screen", "1", "2560x1600x24"};
    server = std::make_unique<xsupport::VirtualDisplay>(options);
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
      {"program", {build + "/tamsivora"}, "Kelvoran", nullptr, 476, 19 + 361, false, 100, 19},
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
  const int startRuns = wants("start") ? std::max(frameRuns, runs * 2) : 0;
  if (startRuns)
    std::printf("\nStart-up on 1280x1024 (a 952x722 client area), %d runs\n", startRuns);
  std::map<std::string, std::vector<double>> first, exits, quickExits, peaks, barTexts;
  for (int run = 0; run < startRuns; ++run)
    for (const Contender &contender : contenders) {
      if (auto figures = TimeStart(display, screen0, contender)) {
        first[contender.name].push_back(figures->firstFrameMs);
        exits[contender.name].push_back(figures->exitMs);
        peaks[contender.name].push_back(figures->peakKiB / 1024.0);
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
  }
  const std::string wineName = wine ? contenders.back().name : "";
  std::vector<double> startRatio = Ratios(first["program"], first["floor"]);
  std::vector<double> wineRatio = Ratios(first[wineName], first["program"]);
  if (startRuns)
    Row("program / floor, first frame (pair by pair)", startRatio, "x");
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
  if (wine) {
    double session = WineSessionPeakMiB();
    std::printf("  %-44s %10.1f MiB\n", "Wine's session processes, peak resident", session);
    char cell[32];
    std::snprintf(cell, sizeof cell, "%.1f", session);
    report.Line("Wine's session processes (wineserver, explorer, …), peak resident, MiB", "–", "–",
                cell, "");
  }

  int idleSeconds = smoke ? 1 : quick ? 3 : 10;
  if (!wants("idle"))
    contenders.clear();
  else
    std::printf("\nIdle for %d s after the first frame\n", idleSeconds);
  pid_t wineserver =
      wine ? ProcessNamed("wineserver", "WINEPREFIX=" + wineEnvironment["WINEPREFIX"]) : 0;
  std::map<std::string, std::string> idleCells;
  for (const Contender &contender : contenders) {
    pid_t companion = contender.closeRequest ? wineserver : 0;
    auto idle = Idle(display, screen0, contender, idleSeconds, companion);
    if (!idle)
      continue;
    std::printf("  %-44s %10.1f ms CPU %6ld wake-ups\n", contender.name.c_str(), idle->cpuMs,
                idle->wakeups);
    char cell[96];
    std::snprintf(cell, sizeof cell, "%.0f ms CPU, %ld wake-ups", idle->cpuMs, idle->wakeups);
    idleCells[contender.name] = cell;
    if (companion) {
      std::printf("  %-44s %24ld wake-ups\n", "  and its wineserver", idle->companionWakeups);
      std::snprintf(cell, sizeof cell, "; its wineserver %ld wake-ups", idle->companionWakeups);
      idleCells[contender.name] += cell;
    }
  }
  report.Line("idle " + std::to_string(idleSeconds) + " s", idleCells["program"],
              idleCells["floor"], wine ? idleCells[wineName] : "–", "");

  std::printf("\nInstructions per frame in the program's own code and the layer (callgrind)\n");
  std::optional<double> few, many;
  if (!smoke && wants("instructions")) {
    few = OwnInstructions(screen0, 20);
    many = OwnInstructions(screen0, 120);
  }
  if (few && many) {
    std::printf("  %-44s %10.0f instructions\n", "per frame", (*many - *few) / 100);
    report.Line("instructions per frame in the program and the layer (callgrind)",
                std::to_string(static_cast<long>((*many - *few) / 100)), "", "", "");
  } else {
    std::printf("  %s\n", smoke ? "not counted in a smoke run" : "valgrind is not available");
  }
  if (wine) {
    Output({"/usr/lib/wine/wineserver64", "-k"}, screen0);
    wineSession.clear();
    std::filesystem::remove_all(wineEnvironment["WINEPREFIX"]);
  }
  std::ofstream(build + "/bench-results.md") << report.table;
  std::ofstream(build + "/bench-frames.dat") << report.frames;
  if (smoke && emptyRows)
    std::fprintf(stderr, "bench: %d figures could not be measured\n", emptyRows);
  return smoke && emptyRows ? 1 : 0;
}

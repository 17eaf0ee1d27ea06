// The Wayland part of the benchmark. Two headless sways run side by side, one native (the
// program there on the layer's Wayland backend, which WAYLAND_DISPLAY chooses, against the
// bare EGL floor) and one with Xwayland (the program's X11 build against the GLX floor), each
// with one 1280x1024 output at sway's 60 Hz and every window floating at its own size, so
// that all four draw a client area of 952x722 in the middle of the output. What the output
// shows is read back through sway's screen copies on a connection of the benchmark's own.
#include "wayland_part.h"

#include "figures.h"
#include "screencopy.h"
#include "support.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The client area every contender draws: a default window's on a 1280x1024 output, the X11
// part's middle size.
constexpr int kWidth = 952, kHeight = 722;
// A box at the middle of the output, inside every contender's client area.
constexpr int kProbeX = 640 - 4, kProbeY = 512 - 4, kProbeSize = 9;

// One of the two sways, the processes that compose its output (sway, and Xwayland), what its
// clients run with, and the reader of its output.
struct Desktop {
  std::unique_ptr<support::VirtualDisplay> display;
  std::map<std::string, std::string> environment;
  std::unique_ptr<OutputReader> reader;
  std::vector<int> compositor;
};

// The processes of this name whose environment holds this setting.
std::vector<int> ProcessesWith(const std::string &name, const std::string &setting) {
  std::vector<int> found;
  for (const support::ProcessEntry &process : support::Processes()) {
    if (process.command != name || !process.running())
      continue;
    std::vector<std::string> settings = support::EnvironmentOf(process.pid);
    if (std::find(settings.begin(), settings.end(), setting) != settings.end())
      found.push_back(process.pid);
  }
  return found;
}

// Starts a headless sway, native or with Xwayland, with every window floating at its own
// size, and connects the reader of its output.
void StartDesktop(Desktop &desktop, bool native) {
  support::VirtualDisplay::Options options;
  if (native)
    options.wayland = support::VirtualDisplay::Wayland::sway;
  else
    options.xwayland = true;
  desktop.display = std::make_unique<support::VirtualDisplay>(options);
  desktop.display->swaymsg({"for_window [title=\".*\"] floating enable"});
  desktop.environment = desktop.display->clientEnvironment();
  // The Xwayland desktop's clients are given no Wayland display; its socket is in the same
  // runtime folder as the native one's.
  std::string runtime = desktop.environment["XDG_RUNTIME_DIR"];
  desktop.reader =
      std::make_unique<OutputReader>(runtime + "/" + desktop.display->waylandDisplay());
  for (const char *name : {"sway", "Xwayland"})
    for (int pid : ProcessesWith(name, "XDG_RUNTIME_DIR=" + runtime))
      desktop.compositor.push_back(pid);
}

// CPU time a process has used so far, all its threads, in milliseconds: the scheduler's own
// count, finer than clock ticks.
double CpuMs(int pid) {
  double nanoseconds = 0;
  std::error_code error;
  for (const auto &task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream stat(task.path() / "schedstat");
    double running = 0;
    if (stat >> running)
      nanoseconds += running;
  }
  return nanoseconds / 1e6;
}

// The CPU time of the processes that compose a desktop's output, together.
double CompositorCpuMs(const Desktop &desktop) {
  double total = 0;
  for (int pid : desktop.compositor)
    total += CpuMs(pid);
  return total;
}

// One contender: where it runs, what prints its frame cost, what shows its first frame, and
// the title of its view, by which sway is asked to close it.
struct Contender {
  std::string name;
  Desktop *desktop;
  std::vector<std::string> frames, start;
  std::string title;
};

// What one frame run gives: per frame, the wall and CPU time of the contender and the CPU
// time of the compositor (over the whole run, start and end included).
struct FrameFigures {
  double wallMs, cpuMs, compositorMs;
};

// Runs the contender's frames once and takes what it printed, with what the compositor spent
// meanwhile.
std::optional<FrameFigures> FrameRun(const Contender &contender, int frames) {
  Desktop &desktop = *contender.desktop;
  double before = CompositorCpuMs(desktop);
  support::Process process(desktop.display->clientCommand(contender.frames), desktop.environment);
  auto code = process.wait(2min);
  double compositor = CompositorCpuMs(desktop) - before;
  int count = 0;
  double wall = 0, cpu = 0;
  if (code != 0 || std::sscanf(process.output().c_str(), "frames %d wall_us %lf cpu_us %lf", &count,
                               &wall, &cpu) != 3) {
    std::fprintf(stderr, "bench: %s drew no frames: %s\n", contender.name.c_str(),
                 process.errors().c_str());
    return std::nullopt;
  }
  // The 20 frames each contender draws before it times its own count the compositor
  // shows as well.
  return FrameFigures{wall / 1000, cpu / 1000, compositor / (frames + 20)};
}

// Whether the box at the middle of the output shows only the grey of a first frame.
bool ShowsGrey(const OutputPixels &pixels) {
  return !pixels.pixels.empty() &&
         std::all_of(pixels.pixels.begin(), pixels.pixels.end(),
                     [](std::uint32_t pixel) { return pixel == 0xcccccc; });
}

// The box at the middle of the output as sway's next frame shows it, or its next frame with a
// change anywhere on the output.
std::optional<OutputPixels> ReadProbe(Desktop &desktop, bool changed) {
  return desktop.reader->read(kProbeX, kProbeY, kProbeSize, kProbeSize, 1s, changed);
}

// Asks sway to close the contender's view, as its close button would; a contender whose
// view cannot be found is ended by SIGTERM.
void Close(const Contender &contender, support::Process &child) {
  try {
    for (const support::View &view : support::Views(*contender.desktop->display))
      if (view.title == contender.title) {
        contender.desktop->display->swaymsg({"[con_id=" + std::to_string(view.id) + "]", "kill"});
        return;
      }
  } catch (const std::exception &error) {
    std::fprintf(stderr, "bench: %s\n", error.what());
  }
  child.kill(15);
}

// What one start run gives: from exec to the first frame sway showed with the grey, and the
// peak resident memory.
struct StartFigures {
  double firstFrameMs, peakMiB;
};

// Starts the contender once nothing grey is left at the middle of the output, reads every
// frame sway shows with a change until the grey is there, then has it closed and collects it.
// sway draws a change at once when its output is idle, as it is by then: the time is not
// rounded up to its 60 Hz beat, though two changes in a row are a frame apart.
std::optional<StartFigures> StartRun(const Contender &contender) {
  Desktop &desktop = *contender.desktop;
  bool clear = support::WaitUntil(
      [&] {
        auto pixels = ReadProbe(desktop, false);
        return pixels && !ShowsGrey(*pixels);
      },
      5000ms);
  if (!clear) {
    std::fprintf(stderr, "bench: %s: the grey of an earlier run is still on the screen\n",
                 contender.name.c_str());
    return std::nullopt;
  }
  auto started = Clock::now();
  support::Process child(desktop.display->clientCommand(contender.start), desktop.environment);
  std::optional<Clock::time_point> shown;
  while (!shown && Clock::now() < started + 20s && child.running()) {
    auto pixels = ReadProbe(desktop, true);
    // The moment sway put the frame on the output, when the clock it gives is steady_clock's.
    if (pixels && ShowsGrey(*pixels))
      shown =
          pixels->shown >= started && pixels->shown <= Clock::now() ? pixels->shown : Clock::now();
  }
  Close(contender, child);
  if (!child.wait(20s)) {
    std::fprintf(stderr, "bench: %s did not end when closed\n", contender.name.c_str());
    return std::nullopt;
  }
  if (!shown) {
    std::fprintf(stderr, "bench: %s showed no grey frame: %s\n", contender.name.c_str(),
                 child.errors().c_str());
    return std::nullopt;
  }
  return StartFigures{std::chrono::duration<double, std::milli>(*shown - started).count(),
                      child.peakMemoryKiB().value_or(0) / 1024.0};
}

// The ratios of a figure for the table: program over floor on each desktop, and Wayland over
// Xwayland for the program and for the floor, pair by pair.
std::string RatioCell(std::map<std::string, std::vector<double>> &figures,
                      const std::vector<Contender> &contenders) {
  auto &programWayland = figures[contenders[0].name], &floorWayland = figures[contenders[1].name];
  auto &programX = figures[contenders[2].name], &floorX = figures[contenders[3].name];
  return "program / floor: Wayland " + Cell(Ratios(programWayland, floorWayland)) + ", Xwayland " +
         Cell(Ratios(programX, floorX)) + "; Wayland / Xwayland: program " +
         Cell(Ratios(programWayland, programX)) + ", floor " + Cell(Ratios(floorWayland, floorX));
}

// Prints the ratios RatioCell gives, a row each.
void RatioRows(std::map<std::string, std::vector<double>> &figures,
               const std::vector<Contender> &contenders) {
  auto &programWayland = figures[contenders[0].name], &floorWayland = figures[contenders[1].name];
  auto &programX = figures[contenders[2].name], &floorX = figures[contenders[3].name];
  Row("program / floor on Wayland (pair by pair)", Ratios(programWayland, floorWayland), "x");
  Row("program / floor on Xwayland (pair by pair)", Ratios(programX, floorX), "x");
  Row("program, Wayland / Xwayland (pair by pair)", Ratios(programWayland, programX), "x");
  Row("floor, Wayland / Xwayland (pair by pair)", Ratios(floorWayland, floorX), "x");
}

} // namespace

std::string RunWayland(const std::string &build, const WaylandRuns &runs) {
  Desktop native, xwayland;
  try {
    StartDesktop(native, true);
    StartDesktop(xwayland, false);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "bench: no Wayland desktop: %s\n", error.what());
    ++emptyRows;
    return "";
  }
  std::string frames = std::to_string(runs.frames), w = std::to_string(kWidth),
              h = std::to_string(kHeight);
  const std::vector<Contender> contenders = {
      {"program on Wayland",
       &native,
       {build + "/frame_loop", frames, w, h},
       {build + "/tamsivora"},
       "Tamsivora"},
      {"EGL floor on Wayland",
       &native,
       {build + "/wayland_floor", "frames", frames, w, h},
       {build + "/wayland_floor", "start", w, h},
       "floor"},
      {"program on Xwayland",
       &xwayland,
       {build + "/frame_loop", frames, w, h},
       {build + "/tamsivora"},
       "Tamsivora"},
      {"GLX floor on Xwayland",
       &xwayland,
       {build + "/floor", "frames", frames, w, h},
       {build + "/floor", "start", w, h},
       "floor"},
  };
  std::printf("\nWayland: a native headless sway (the program on the layer's Wayland backend) "
              "and one with Xwayland\n(the program's X11 build), 1280x1024 at 60 Hz, windows "
              "floating with a %dx%d client area\n",
              kWidth, kHeight);

  std::map<std::string, std::vector<double>> wall, cpu, compositor;
  std::printf(" Frame cost, %d frames with the sphere, %d runs\n", runs.frames, runs.frameRuns);
  for (int run = 0; run < runs.frameRuns; ++run) {
    std::vector<FrameFigures> figures;
    for (const Contender &contender : contenders)
      if (auto one = FrameRun(contender, runs.frames))
        figures.push_back(*one);
    if (figures.size() != contenders.size())
      continue; // a run counts only with every contender's figures, for the pairs
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      wall[contenders[i].name].push_back(figures[i].wallMs);
      cpu[contenders[i].name].push_back(figures[i].cpuMs);
      compositor[contenders[i].name].push_back(figures[i].compositorMs);
    }
  }
  std::printf("                                                 median        min        max\n");
  for (const Contender &contender : contenders) {
    std::printf(" %s\n", contender.name.c_str());
    Row("wall per frame", wall[contender.name], "ms");
    Row("CPU per frame (its own process)", cpu[contender.name], "ms");
    Row(contender.desktop == &native ? "sway's CPU per frame (whole run)"
                                     : "sway's and Xwayland's CPU per frame (whole run)",
        compositor[contender.name], "ms");
  }
  std::printf(" wall per frame\n");
  RatioRows(wall, contenders);

  std::map<std::string, std::vector<double>> first, peak;
  std::printf(" Start-up, %d runs\n", runs.startRuns);
  for (int run = 0; run < runs.startRuns; ++run) {
    std::vector<StartFigures> figures;
    for (const Contender &contender : contenders)
      if (auto one = StartRun(contender))
        figures.push_back(*one);
    if (figures.size() != contenders.size())
      continue;
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      first[contenders[i].name].push_back(figures[i].firstFrameMs);
      peak[contenders[i].name].push_back(figures[i].peakMiB);
    }
  }
  for (const Contender &contender : contenders) {
    std::printf(" %s\n", contender.name.c_str());
    Row("exec to first grey frame on screen", first[contender.name], "ms");
    Row("peak resident memory", peak[contender.name], "MiB");
  }
  std::printf(" first grey frame\n");
  RatioRows(first, contenders);

  std::string table = "|  |";
  for (const Contender &contender : contenders) {
    table += ' ';
    table += contender.name;
    table += " |";
  }
  table += " ratio |\n|---|---|---|---|---|---|\n";
  auto line = [&](const std::string &what, std::map<std::string, std::vector<double>> &figures,
                  int decimals, const std::string &ratio) {
    table += "| " + what + " |";
    for (const Contender &contender : contenders) {
      table += ' ';
      table += Cell(figures[contender.name], decimals);
      table += " |";
    }
    table += ' ';
    table += ratio;
    table += " |\n";
  };
  std::string size = std::to_string(kWidth) + "×" + std::to_string(kHeight);
  line("frame, wall ms, " + size, wall, 3, RatioCell(wall, contenders));
  line("frame, CPU ms (its own process)", cpu, 3, "");
  line("compositor's CPU per frame, ms (sway; on Xwayland sway and Xwayland)", compositor, 3, "");
  line("start-up to first grey frame on screen, ms", first, 1, RatioCell(first, contenders));
  line("peak resident memory, MiB", peak, 1, RatioCell(peak, contenders));
  return table;
}

} // namespace bench

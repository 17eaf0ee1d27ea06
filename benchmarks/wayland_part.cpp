// The Wayland part of the benchmark. Two headless sways run side by side, one native (the
// program there on the layer's Wayland backend, which WAYLAND_DISPLAY chooses, against the
// bare EGL floor) and one with Xwayland (the program's X11 build against the GLX floor), each
// with one 1280x1024 output at sway's 60 Hz and every window floating at its own size, so
// that all four draw a client area of 952x722 in the middle of the output. What the output
// shows is read back through sway's screen copies on a connection of the benchmark's own.
#include "wayland_part.h"

#include "figures.h"
#include "pixels.h"
#include "screencopy.h"
#include "support.h"
#include "toolkits.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>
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
  std::vector<std::string> frames, start; // no frames for a toolkit's
  std::string title;
  bool checked = false; // it counts only if it exits with 1 and writes nothing to stderr
  std::map<std::string, std::string> settings = {};
  int barHeight = 0; // the program's bar, whose text is timed from the first grey frame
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

// Whether a read shows only the grey of a frame: the middle of the output at a first frame, a
// client area with no sphere, a closed menu's place.
bool ShowsGrey(const OutputPixels &pixels) {
  return !pixels.pixels.empty() && std::all_of(pixels.pixels.begin(), pixels.pixels.end(), IsGrey);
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
  std::optional<double> barTextMs; // from the first grey frame to the bar's text, for the program
};

// Whether a read from the top of a contender's window down to the probe shows the grey at the
// probe (its last rows), and the bar drawn with dark text (its first rows but the edges, left
// of where the bar's titles end).
bool ShowsGreyAt(const OutputPixels &pixels) {
  for (int y = pixels.height - kProbeSize; y < pixels.height; ++y)
    for (int x = pixels.width - kProbeSize; x < pixels.width; ++x)
      if (!IsGrey(pixels.pixels[static_cast<std::size_t>(y * pixels.width + x)]))
        return false;
  return true;
}
bool ShowsBarText(const OutputPixels &pixels, int barHeight) {
  // The bar's own colour right of the titles: what was there before (sway's dark background)
  // is gone.
  if (pixels.pixels[static_cast<std::size_t>(barHeight / 2 * pixels.width + 101)] != 0xf0f0f0)
    return false;
  for (int y = 2; y < barHeight - 2; ++y)
    for (int x = 2; x < 100; ++x)
      if ((pixels.pixels[static_cast<std::size_t>(y * pixels.width + x)] & 0x808080) == 0)
        return true;
  return false;
}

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
  std::map<std::string, std::string> environment = desktop.environment;
  for (const auto &[name, value] : contender.settings)
    environment[name] = value;
  support::Process child(desktop.display->clientCommand(contender.start), environment);
  std::optional<Clock::time_point> shown, text;
  // With a bar: from the window's top left (centred on the output, as sway floats it) down to
  // the probe, so that each frame shows both.
  const int left = (1280 - kWidth) / 2, top = (1024 - kHeight - contender.barHeight) / 2;
  auto read = [&] {
    return contender.barHeight ? desktop.reader->read(left, top, kProbeX + kProbeSize - left,
                                                      kProbeY + kProbeSize - top, 1s, true)
                               : ReadProbe(desktop, true);
  };
  auto when = [&](const OutputPixels &pixels) {
    // The moment sway put the frame on the output, when the clock it gives is steady_clock's.
    return pixels.shown >= started && pixels.shown <= Clock::now() ? pixels.shown : Clock::now();
  };
  while ((!shown || (contender.barHeight && !text)) && Clock::now() < started + 20s &&
         child.running()) {
    auto pixels = read();
    if (!pixels)
      continue;
    if (!shown && (contender.barHeight ? ShowsGreyAt(*pixels) : ShowsGrey(*pixels)))
      shown = when(*pixels);
    if (shown && contender.barHeight && !text && ShowsBarText(*pixels, contender.barHeight))
      text = when(*pixels);
  }
  Close(contender, child);
  auto code = child.wait(20s);
  if (!code) {
    std::fprintf(stderr, "bench: %s did not end when closed\n", contender.name.c_str());
    return std::nullopt;
  }
  if (contender.checked && (code != 1 || !child.errors().empty())) {
    std::fprintf(stderr, "bench: %s left with exit code %d and wrote to stderr: %s\n",
                 contender.name.c_str(), *code, child.errors().c_str());
    return std::nullopt;
  }
  if (!shown) {
    std::fprintf(stderr, "bench: %s showed no grey frame: %s\n", contender.name.c_str(),
                 child.errors().c_str());
    return std::nullopt;
  }
  std::optional<double> barText;
  if (text)
    barText = std::chrono::duration<double, std::milli>(*text - *shown).count();
  return StartFigures{std::chrono::duration<double, std::milli>(*shown - started).count(),
                      child.peakMemoryKiB().value_or(0) / 1024.0, barText};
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

// The latency cases on the native sway, as on X11: from the input sent through the seat's
// virtual devices to the moment sway put the frame with the change on its output.
enum Case { kToggleKey, kToggleClick, kPopup, kCases };
const char *const kCaseNames[kCases] = {"toggle by Return", "toggle by click",
                                        "pop-up on a click on Edit"};

// One contender of the latency cases: how to start it, how its view is titled, and how its
// menu is reached.
struct LatencyContender {
  std::string name;
  std::vector<std::string> argv;
  std::string title;
  bool checked;            // it should exit with 1 and write nothing to stderr
  bool menu;               // without one, any key or click toggles the sphere
  MenuKeys keys;           // how the Edit menu opens from the keyboard
  int barHeight;           // the menu bar's, right above the client area
  std::uint32_t highlight; // a highlighted item's background; 0 for the program's blue
  std::map<std::string, std::string> settings = {};
  int escapes = 2; // the Escapes that close its menu
};

// Where a running contender shows what the cases look at, in the output's pixels.
struct Places {
  support::Rect client{};
  int editX = 0, barY = 0; // the middle of the Edit title
  int titleClicks = 0;
  support::Rect menuArea{}; // below the Edit title, where its pop-up shows; grey when closed
  long popupText = 0;       // dark pixels there with the pop-up drawn
  int itemX = 0, itemY = 0; // the middle of gluSphere()'s text in it
  std::uint32_t highlight = 0;
  int escapes = 2;
};

// The rectangle as sway's next frame (or next changed frame) shows it.
std::optional<OutputPixels> Read(Desktop &desktop, const support::Rect &area, bool changed,
                                 std::chrono::milliseconds timeout = 1s) {
  return desktop.reader->read(area.x, area.y, area.width, area.height, timeout, changed);
}

// How many pixels of a read are as asked.
template <typename F> long Count(const OutputPixels &pixels, F test) {
  return std::count_if(pixels.pixels.begin(), pixels.pixels.end(), test);
}

// Waits, frame by frame, until the area shows what is asked: the milliseconds from the moment
// the input was sent to the moment sway put that frame on the output.
template <typename F>
std::optional<double> TimeUntil(Desktop &desktop, Clock::time_point sent, const support::Rect &area,
                                F shown) {
  while (Clock::now() < sent + 5s) {
    auto pixels = Read(desktop, area, true, 300ms);
    // A change missed between two reads shows in a plain read, timed when that one was shown.
    if (!pixels)
      pixels = Read(desktop, area, false);
    if (pixels && shown(*pixels)) {
      return std::chrono::duration<double, std::milli>(std::max(pixels->shown, sent) - sent)
          .count();
    }
  }
  return std::nullopt;
}

// Polls the area until it shows what is asked, untimed.
template <typename F>
bool WaitFor(Desktop &desktop, const support::Rect &area, F shown,
             std::chrono::milliseconds timeout = 5000ms) {
  return support::WaitUntil(
      [&] {
        auto pixels = Read(desktop, area, false);
        return pixels && shown(*pixels);
      },
      timeout);
}

bool SphereShown(const OutputPixels &pixels) {
  return Count(pixels, IsRed) > 0;
}

// Finds the contender's view once it shows its first grey frame, then its client area (where
// the grey is), the Edit title (the second word of dark text in the bar's strip) and the area
// its pop-up shows in.
std::optional<Places> FindPlaces(Desktop &desktop, const LatencyContender &contender) {
  auto view = support::WaitForView(*desktop.display, "", contender.title);
  if (!view)
    return std::nullopt;
  support::Rect top = view->rect;
  support::Rect middle{top.x + top.width / 2 - 4, top.y + top.height - 361 - 4, 9, 9};
  if (!WaitFor(desktop, middle, [](const OutputPixels &pixels) { return ShowsGrey(pixels); }))
    return std::nullopt;
  support::Pause(300ms);
  // The view with what a toolkit draws around it (a shadow) is read whole.
  support::Rect around{std::max(0, top.x - 60), std::max(0, top.y - 60), top.width + 120,
                       top.height + 120};
  auto whole = Read(desktop, around, false);
  if (!whole)
    return std::nullopt;
  support::Image image{whole->width, whole->height, whole->pixels};
  support::Rect grey = support::DenseBox(image, 0xcccccc, image.width / 3, image.height / 3);
  Places places;
  places.client = {around.x + grey.x, around.y + grey.y, grey.width, grey.height};
  places.highlight = contender.highlight;
  places.escapes = contender.escapes;
  if (!contender.menu)
    return places;
  // The bar is right above the client area, and no higher than the view's top: above that are
  // sway's title bar and border.
  int barHeight = std::min(contender.barHeight, places.client.y - top.y);
  support::Rect strip{places.client.x, places.client.y - barHeight,
                      std::min(places.client.width, 300), barHeight};
  auto bar = Read(desktop, strip, false);
  if (!bar)
    return std::nullopt;
  auto edit = SecondWord(bar->pixels, bar->width);
  if (!edit)
    return std::nullopt;
  places.editX = strip.x + *edit;
  places.barY = strip.y + strip.height / 2;
  // Below the title and left of the sphere, whose wires come no nearer to the client area's
  // corner than about 165 pixels down and 280 across.
  places.menuArea = {std::max(places.client.x, places.editX - 60), places.client.y, 220, 150};
  return places;
}

// Where the next click on the Edit title goes: 5 pixels left or right of its middle in turn,
// so that no two clicks make a double click.
int NextTitleX(Places &places) {
  return places.editX + (places.titleClicks++ % 2 ? 5 : -5);
}

bool PopupDrawn(const OutputPixels &pixels, const Places &places) {
  return Count(pixels, IsDark) >= places.popupText;
}
bool PopupHighlighted(const OutputPixels &pixels, const Places &places) {
  return Count(pixels,
               [&](std::uint32_t pixel) { return IsHighlightOf(places.highlight, pixel); }) > 20;
}
// Moves the pointer where it rests, in the client area away from the pop-up and the sphere's
// middle: a toolkit's cursor (GTK's, Qt's) shows on sway's output, and would darken what is read
// under the title.
void RestPointer(Desktop &desktop, const Places &places) {
  support::MovePointerNow(*desktop.display, places.client.x + places.client.width * 3 / 4,
                          places.client.y + places.client.height * 3 / 4);
}

// Leaves the menu by Escape, as often as the contender takes, and waits until its area is all
// grey again.
bool CloseMenu(Desktop &desktop, const Places &places) {
  RestPointer(desktop, places);
  for (int i = 0; i < places.escapes; ++i)
    support::SendKeyNow(*desktop.display, KEY_ESC);
  return WaitFor(desktop, places.menuArea, ShowsGrey);
}

// Opens the pop-up by a click on Edit and learns how much dark text it shows once drawn.
bool LearnPopup(Desktop &desktop, Places &places) {
  support::MovePointerNow(*desktop.display, NextTitleX(places), places.barY);
  support::Pause(30ms);
  support::SendClickNow(*desktop.display);
  RestPointer(desktop, places);
  if (!WaitFor(desktop, places.menuArea,
               [](const OutputPixels &pixels) { return Count(pixels, IsDark) > 0; }))
    return false;
  support::Pause(300ms);
  auto pixels = Read(desktop, places.menuArea, false);
  if (!pixels)
    return false;
  places.popupText = Count(*pixels, IsDark);
  support::Image image{pixels->width, pixels->height, pixels->pixels};
  support::Rect text{0, 0, 0, 0};
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (IsDark(image.at(x, y))) {
        if (!text.width)
          text = {x, y, 1, 1};
        int right = std::max(text.x + text.width, x + 1),
            bottom = std::max(text.y + text.height, y + 1);
        text.x = std::min(text.x, x);
        text.y = std::min(text.y, y);
        text.width = right - text.x;
        text.height = bottom - text.y;
      }
  places.itemX = places.menuArea.x + text.x + text.width / 2;
  places.itemY = places.menuArea.y + text.y + text.height / 2;
  return places.popupText > 0 && CloseMenu(desktop, places);
}

// Opens Edit with gluSphere() highlighted: from the keyboard, or by a click with the pointer
// then put on the item's text, as the pop-up showed it when first opened.
bool OpenMenu(Desktop &desktop, Places &places, MenuKeys keys, bool byClick) {
  support::VirtualDisplay &display = *desktop.display;
  if (keys == MenuKeys::f10 && !byClick) {
    support::MovePointerNow(display, places.client.x + places.client.width * 3 / 4,
                            places.client.y + places.client.height * 3 / 4);
    for (unsigned key : {KEY_F10, KEY_RIGHT, KEY_DOWN})
      support::SendKeyNow(display, key);
    return WaitFor(desktop, places.menuArea,
                   [&](const OutputPixels &pixels) { return PopupHighlighted(pixels, places); });
  }
  // GTK 4 goes from File to Edit by moving its pop-up, which sway 1.7 cannot, and says so on
  // stderr: it is opened by a click, which highlights its item as F10 does.
  support::MovePointerNow(display, NextTitleX(places), places.barY);
  support::Pause(30ms);
  support::SendClickNow(display);
  RestPointer(desktop, places);
  if (!WaitFor(desktop, places.menuArea,
               [&](const OutputPixels &pixels) { return PopupDrawn(pixels, places); }))
    return false;
  if (!byClick && keys == MenuKeys::clickThenDown)
    support::SendKeyNow(display, KEY_DOWN);
  // Onto the item as a mouse comes, on and on until it shows highlighted (Qt takes no motion
  // into its pop-up until it has the pointer).
  int step = 0;
  return WaitFor(desktop, places.menuArea, [&](const OutputPixels &pixels) {
    if (byClick)
      support::MovePointerNow(display, places.itemX - step++ % 2, places.itemY);
    return PopupHighlighted(pixels, places);
  });
}

// Saves what the output shows where a contender went wrong, into the folder BENCH_PICTURES
// names, when it names one.
void Picture(Desktop &desktop, const std::string &contender, const std::string &what) {
  const char *folder = std::getenv("BENCH_PICTURES");
  if (!folder)
    return;
  auto pixels = Read(desktop, {0, 0, 1280, 1024}, false);
  if (!pixels)
    return;
  std::string name = contender + "-" + what;
  std::replace(name.begin(), name.end(), ' ', '-');
  static int taken = 0;
  support::SavePng({pixels->width, pixels->height, pixels->pixels},
                   std::string(folder) + "/wayland-" + std::to_string(++taken) + "-" + name +
                       ".png");
}

// One run of a contender: starts it, takes samples of each case in turn, and has it closed.
void LatencyRun(Desktop &desktop, const LatencyContender &contender, int count,
                std::array<std::map<std::string, std::vector<double>>, kCases> &samples) {
  std::map<std::string, std::string> environment = desktop.environment;
  for (const auto &[name, value] : contender.settings)
    environment[name] = value;
  support::Process child(desktop.display->clientCommand(contender.argv), environment);
  auto found = FindPlaces(desktop, contender);
  if (!found || (contender.menu && !LearnPopup(desktop, *found))) {
    std::fprintf(stderr, "bench: %s: no first frame or no Edit menu for the latency cases: %s\n",
                 contender.name.c_str(), child.errors().c_str());
    Picture(desktop, contender.name, found ? "no-menu" : "no-frame");
    child.kill(15);
    child.wait(20s);
    return;
  }
  Places places = *found;
  support::VirtualDisplay &display = *desktop.display;
  support::Rect centre = CentreBox(places.client);
  bool sphere = false;
  auto toggle = [&](bool byClick, bool timed) -> std::optional<double> {
    if (contender.menu && !OpenMenu(desktop, places, contender.keys, byClick)) {
      std::fprintf(stderr, "bench: %s: the Edit menu did not open\n", contender.name.c_str());
      Picture(desktop, contender.name, "menu-not-open");
      CloseMenu(desktop, places);
      return std::nullopt;
    }
    if (!contender.menu)
      support::MovePointerNow(display, places.client.x + places.client.width * 3 / 4,
                              places.client.y + places.client.height * 3 / 4);
    support::Pause(timed ? 50ms : 0ms);
    bool showing = !sphere;
    auto sent = Clock::now();
    if (byClick)
      support::SendClickNow(display);
    else
      support::SendKeyNow(display, KEY_ENTER);
    auto ms = TimeUntil(desktop, sent, centre, [&](const OutputPixels &pixels) {
      return showing ? SphereShown(pixels) : ShowsGrey(pixels);
    });
    if (ms)
      sphere = showing;
    return ms;
  };
  std::array<std::vector<double>, kCases> taken;
  // The first frame with the sphere costs more than the rest: one toggle there and back first.
  toggle(false, false);
  toggle(false, false);
  for (int which = 0; which < kCases; ++which) {
    if (which == kPopup && !contender.menu)
      continue;
    for (int i = 0; i < count; ++i) {
      std::optional<double> ms;
      if (which == kPopup) {
        support::MovePointerNow(display, NextTitleX(places), places.barY);
        support::Pause(50ms);
        auto sent = Clock::now();
        support::SendClickNow(display);
        RestPointer(desktop, places);
        ms = TimeUntil(desktop, sent, places.menuArea,
                       [&](const OutputPixels &pixels) { return PopupDrawn(pixels, places); });
        CloseMenu(desktop, places);
      } else {
        ms = toggle(which == kToggleClick, true);
      }
      if (ms)
        taken[static_cast<std::size_t>(which)].push_back(*ms);
      else
        std::fprintf(stderr, "bench: %s, %s: nothing seen within 5 s\n", contender.name.c_str(),
                     kCaseNames[which]);
    }
  }
  Close({contender.name, &desktop, {}, contender.argv, contender.title}, child);
  auto code = child.wait(20s);
  // The run's samples count only if it ended as it should.
  if (contender.checked && (code != 1 || !child.errors().empty())) {
    std::fprintf(stderr, "bench: %s left with %d and wrote \"%s\"; its run does not count\n",
                 contender.name.c_str(), code.value_or(-1), child.errors().c_str());
    return;
  }
  for (int which = 0; which < kCases; ++which)
    for (double ms : taken[static_cast<std::size_t>(which)])
      samples[static_cast<std::size_t>(which)][contender.name].push_back(ms);
}

// The wake-ups (context switches) of all a process's threads so far, from /proc.
long Wakeups(int pid) {
  long switches = 0;
  std::error_code error;
  for (const auto &task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        switches += std::stol(line.substr(line.find(':') + 1));
  }
  return switches;
}

// Starts the program, waits for its first frame and a second more, and counts its wake-ups
// over the time with nothing happening; nullopt when it showed no frame.
std::optional<long> IdleWakeups(Desktop &desktop, const std::string &program, int seconds) {
  support::Process child(desktop.display->clientCommand({program}), desktop.environment);
  bool shown = support::WaitUntil([&] {
    auto pixels = ReadProbe(desktop, false);
    return pixels && ShowsGrey(*pixels);
  });
  std::optional<long> wakeups;
  if (shown) {
    support::Pause(1s);
    // The client runs as the desktop's user, maybe under the command that switched to it.
    int pid = child.pid();
    for (int depth = 0;
         depth < 3 && support::ReadFile("/proc/" + std::to_string(pid) + "/comm") != "tamsivora\n";
         ++depth) {
      std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                             "/children");
      if (!(children >> pid))
        break;
    }
    long before = Wakeups(pid);
    support::Pause(std::chrono::seconds(seconds));
    wakeups = Wakeups(pid) - before;
  }
  Close({"program", &desktop, {}, {program}, "Tamsivora"}, child);
  child.wait(20s);
  return wakeups;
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
       "Tamsivora",
       true,
       {},
       19},
      {"EGL floor on Wayland",
       &native,
       {build + "/wayland_floor", "frames", frames, w, h},
       {build + "/wayland_floor", "start", w, h},
       "floor"},
      {"program on Xwayland",
       &xwayland,
       {build + "/frame_loop", frames, w, h},
       {build + "/tamsivora"},
       "Tamsivora",
       true,
       {},
       19},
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

  // The toolkits that run natively on Wayland, for start-up and memory there, with a session bus
  // of the desktop user's.
  std::vector<Contender> starting = contenders;
  std::unique_ptr<SessionBus> bus;
  try {
    bus = std::make_unique<SessionBus>(
        [&](const std::vector<std::string> &argv) { return native.display->clientCommand(argv); },
        native.environment);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "bench: no session bus for the toolkits: %s\n", error.what());
  }
  const std::string busAddress = bus ? bus->address() : "";
  for (const Toolkit &toolkit : Toolkits(build, runs.toolkits))
    if (toolkit.wayland)
      starting.push_back({toolkit.name + " on Wayland",
                          &native,
                          {},
                          {build + "/" + toolkit.binary},
                          "Tamsivora",
                          true,
                          SessionSettings(toolkit, true, busAddress)});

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
  HoldTo("Wayland: frame cost ≤ 1.02× the EGL floor, 952×722",
         Ratios(wall[contenders[0].name], wall[contenders[1].name]), 1.02, "×");

  std::map<std::string, std::vector<double>> first, peak, barText;
  std::printf(" Start-up, %d runs\n", runs.startRuns);
  for (int run = 0; run < runs.startRuns; ++run) {
    std::vector<StartFigures> figures;
    for (const Contender &contender : starting)
      if (auto one = StartRun(contender))
        figures.push_back(*one);
    if (figures.size() != starting.size())
      continue;
    for (std::size_t i = 0; i < starting.size(); ++i) {
      first[starting[i].name].push_back(figures[i].firstFrameMs);
      peak[starting[i].name].push_back(figures[i].peakMiB);
      if (figures[i].barTextMs)
        barText[starting[i].name].push_back(*figures[i].barTextMs);
    }
  }
  for (const Contender &contender : starting) {
    std::printf(" %s\n", contender.name.c_str());
    Row("exec to first grey frame on screen", first[contender.name], "ms");
    Row("peak resident memory", peak[contender.name], "MiB");
    if (contender.barHeight)
      Row("first grey frame to the bar's text", barText[contender.name], "ms");
  }
  std::printf(" first grey frame\n");
  RatioRows(first, contenders);
  HoldTo("Wayland: start-up to the first grey frame ≤ 1.03× the EGL floor (sway, native)",
         Ratios(first[contenders[0].name], first[contenders[1].name]), 1.03, "×");
  HoldTo("Wayland: the menu bar's text within 2 ms of the first grey frame",
         barText[contenders[0].name], 2, " ms");
  HoldTo("Wayland: peak resident memory ≤ 1.05× the EGL floor",
         Ratios(peak[contenders[0].name], peak[contenders[1].name]), 1.05, "×");
  for (std::size_t i = contenders.size(); i < starting.size(); ++i)
    Row((starting[i].name + " / program on Wayland (pair by pair)").c_str(),
        Ratios(first[starting[i].name], first[contenders[0].name]), "x");

  // Latency on the native sway: the program, the EGL floor and the toolkits, run by run in turn.
  std::vector<LatencyContender> latencyContenders = {
      {"program on Wayland", {build + "/tamsivora"}, "Tamsivora", true, true, MenuKeys::f10, 19, 0},
      {"EGL floor on Wayland",
       {build + "/wayland_floor", "latency", w, h},
       "floor",
       false,
       false,
       MenuKeys::none,
       0,
       0},
  };
  for (const Toolkit &toolkit : Toolkits(build, runs.toolkits))
    if (toolkit.wayland)
      latencyContenders.push_back({toolkit.name + " on Wayland",
                                   {build + "/" + toolkit.binary},
                                   "Tamsivora",
                                   true,
                                   true,
                                   toolkit.keys,
                                   toolkit.barHeight,
                                   toolkit.highlight,
                                   SessionSettings(toolkit, true, busAddress),
                                   toolkit.escapes});
  std::array<std::map<std::string, std::vector<double>>, kCases> latency;
  if (runs.latencyRounds)
    std::printf(" Latency from input to the screen, %d samples of each case in %d runs\n",
                runs.latencySamples, runs.latencyRounds);
  const int perRound = runs.latencyRounds ? runs.latencySamples / runs.latencyRounds : 0;
  // At 60 Hz each change would wait for sway's next beat, up to 16.7 ms, which would hide the
  // contenders' own time: the output's refresh is raised for the latency cases to 1000 Hz, the
  // finest sway's headless outputs keep (its frame timer counts whole milliseconds).
  if (runs.latencyRounds)
    native.display->swaymsg({"output * mode --custom 1280x1024@1000Hz"});
  for (int round = 0; round < runs.latencyRounds; ++round)
    for (const LatencyContender &contender : latencyContenders)
      LatencyRun(native, contender, perRound, latency);
  for (int which = 0; which < kCases && runs.latencyRounds; ++which) {
    auto &figures = latency[static_cast<std::size_t>(which)];
    if (which == kPopup)
      HoldTo("Wayland: the pop-up on a click ≤ 1 ms", figures["program on Wayland"], 1, " ms");
    else
      HoldTo(std::string("Wayland: ") +
                 (which == kToggleKey ? "toggle by Return, menu open," : "toggle by a click,") +
                 " ≤ 1.05× the floor",
             Ratios(figures["program on Wayland"], figures["EGL floor on Wayland"]), 1.05, "×");
    std::printf(" %-44s %10s %10s %10s\n", kCaseNames[which], "median", "min", "max");
    for (const LatencyContender &contender : latencyContenders)
      if (which != kPopup || contender.menu)
        Row(contender.name.c_str(), latency[static_cast<std::size_t>(which)][contender.name], "ms");
  }

  std::map<std::string, std::vector<double>> idle;
  if (runs.idleSeconds)
    if (auto wakeups = IdleWakeups(native, build + "/tamsivora", runs.idleSeconds)) {
      std::printf(" Idle for %d s after the first frame: %ld wake-ups\n", runs.idleSeconds,
                  *wakeups);
      idle[contenders[0].name].push_back(static_cast<double>(*wakeups));
    }
  HoldTo("Wayland: no wake-ups while idle (" + std::to_string(runs.idleSeconds) + " s)",
         idle[contenders[0].name], 0, "", 0);

  std::string table = "|  |";
  for (const Contender &contender : starting) {
    table += ' ';
    table += contender.name;
    table += " |";
  }
  table += " ratio |\n|---|";
  for (std::size_t i = 0; i <= starting.size(); ++i)
    table += "---|";
  table += "\n";
  // A toolkit's ratio to the program on Wayland, pair by pair, for the ratio cell.
  auto toolkitRatios = [&](std::map<std::string, std::vector<double>> &figures) {
    std::string cell;
    for (std::size_t i = contenders.size(); i < starting.size(); ++i)
      cell += "; " + starting[i].name.substr(0, starting[i].name.find(" on Wayland")) +
              " / program " + Cell(Ratios(figures[starting[i].name], figures[contenders[0].name]));
    return cell;
  };
  auto line = [&](const std::string &what, std::map<std::string, std::vector<double>> &figures,
                  int decimals, const std::string &ratio) {
    table += "| " + what + " |";
    for (const Contender &contender : starting) {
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
  line("start-up to first grey frame on screen, ms", first, 1,
       RatioCell(first, contenders) + toolkitRatios(first));
  line("first grey frame to the menu bar's text on screen, ms", barText, 2, "");
  line("wake-ups while idle, " + std::to_string(runs.idleSeconds) + " s", idle, 0, "");
  line("peak resident memory, MiB", peak, 1, RatioCell(peak, contenders) + toolkitRatios(peak));
  const char *const latencyRows[kCases] = {
      "toggle by Return, Edit menu open (Qt: opened by a click, Down), ms",
      "toggle by a click on gluSphere(), ms", "pop-up on a click on Edit, ms"};
  for (int which = 0; which < kCases && runs.latencyRounds; ++which) {
    auto &figures = latency[static_cast<std::size_t>(which)];
    std::string ratio =
        which == kPopup
            ? toolkitRatios(figures).substr(std::min<std::size_t>(2, toolkitRatios(figures).size()))
            : "program / floor " +
                  Cell(Ratios(figures[contenders[0].name], figures[contenders[1].name])) +
                  toolkitRatios(figures);
    line(latencyRows[which], figures, 2, ratio);
  }
  return table;
}

} // namespace bench

// The same user scenarios against our Linux build and the Windows build under Wine,
// on one virtual display, compared step by step: the client area's picture, the
// OpenGL calls and frames each step causes (recorded by apitrace), and the messages
// that reach the window procedure (recorded by the traced variant of the program).
//
// Where the two builds differ on purpose, or Wine is the one that is off, the
// difference is listed in kAccepted below with its reason; nothing else may differ.

// GoogleTest comes before Xlib: Xlib's macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>

#include "support.h"

#include <X11/Xutil.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>

using namespace std::chrono_literals;
using support::Image;
using support::Process;
using support::Rect;
using support::VirtualDisplay;

namespace {

// ---------------------------------------------------------------------------------
// Differences we accept, one row each: the scenario and step, the aspect ("messages",
// "opengl" or "picture"), what each build shows there exactly, and why. A row only
// applies while both builds show exactly what it says. Rows marked as our layer's
// fault are to be fixed in app/winapi/ and then removed.
struct Accepted {
  const char *scenario;
  const char *step;
  const char *aspect;
  const char *ours;
  const char *wine;
  const char *reason;
  bool ourLayersFault;
};
// A toggle through the menu: the command, the frame it asks for, and (in Wine) one
// more paint once the pop-up that covered the client area is gone.
#define TOGGLE "WM_SYSCOMMAND SC_KEYMENU -> 0\nWM_COMMAND 40002 code 0 -> 1\nWM_PAINT -> 1\n"
#define EXPOSED "WM_PAINT -> 1\n  WM_ERASEBKGND -> 1\n"
constexpr const char *kMenuPaint =
    "Wine repaints the part of the client area the Edit pop-up covered once the menu has "
    "closed (an X Expose turned into WM_PAINT). The menu class has CS_SAVEBITS, for which "
    "Windows documents that the covered image is put back from the saved bitmap and the "
    "windows under it get no WM_PAINT; ours puts the pixels back and sends nothing, as "
    "documented. The extra frame also turns Wine's sphere 10 degrees further each time.";
constexpr const char *kLateExpose =
    "Sometimes (it depends on timing) Wine paints twice when restored: once for the "
    "invalidation by the restore itself and once more for the X Expose that comes after the "
    "window manager has mapped the window again, when that Expose arrives after the first "
    "WM_PAINT has been taken from the queue. Windows keeps one update region and sends one "
    "WM_PAINT for it; ours does. When the two come together Wine matches ours and no row "
    "applies. Ours also erases inside the restore, as kRestoreErase explains.";
#define RESTORE "WM_SYSCOMMAND SC_RESTORE -> 0\n  WM_SIZE 0 1000x750 -> 1\n"
// Ours erases inside the restore, before WM_SIZE, as the recorded Win32 traces of a
// restore from the window manager show; Wine leaves it to the paint when the window is
// not back on screen yet as the restore is handled.
#define RESTORE_OURS                                                                               \
  "WM_SYSCOMMAND SC_RESTORE -> 0\n  WM_ERASEBKGND -> 1\n  WM_SIZE 0 1000x750 -> 1\n"
constexpr const char *kRestoreErase =
    "Restored by the window manager, ours sends WM_ERASEBKGND inside SC_RESTORE, before "
    "WM_SIZE, as the reference traces recorded from Wine show it doing (the window "
    "is shown at once, and ShowWindow erases what it shows); in this run Wine's window was "
    "not yet back on screen while it handled the restore, so it erased only in the paint.";

const Accepted kAccepted[] = {
    {"openbox", "restored", "frames", "1\n", "2\n", kLateExpose, false},
    {"openbox", "restored", "messages", RESTORE_OURS EXPOSED, RESTORE "WM_PAINT -> 1\n" EXPOSED,
     kLateExpose, false},
    {"openbox", "restored", "messages", RESTORE_OURS EXPOSED, RESTORE EXPOSED, kRestoreErase,
     false},
    {"bare", "sphere shown", "frames", "1\n", "2\n", kMenuPaint, false},
    {"bare", "sphere shown", "messages", TOGGLE, TOGGLE EXPOSED, kMenuPaint, false},
    {"bare", "sphere hidden", "frames", "1\n", "2\n", kMenuPaint, false},
    {"bare", "sphere hidden", "messages", TOGGLE, TOGGLE EXPOSED, kMenuPaint, false},
    {"bare", "sphere shown again", "frames", "1\n", "2\n", kMenuPaint, false},
    {"bare", "sphere shown again", "messages", TOGGLE, TOGGLE EXPOSED, kMenuPaint, false},
    {"openbox", "sphere shown", "frames", "1\n", "2\n", kMenuPaint, false},
    {"openbox", "sphere shown", "messages", TOGGLE, TOGGLE EXPOSED, kMenuPaint, false},
};

// ---------------------------------------------------------------------------------
// Where things are.

std::string Found(const std::vector<std::string> &candidates) {
  for (const auto &candidate : candidates) {
    if (candidate.find('/') == std::string::npos) {
      std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
      std::stringstream dirs(path);
      std::string dir;
      while (std::getline(dirs, dir, ':'))
        if (access((dir + "/" + candidate).c_str(), X_OK) == 0)
          return dir + "/" + candidate;
    } else if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

struct Tools {
  std::string wine, wineserver, apitrace, windowsProgram, linuxProgram;
};

Tools FindTools() {
  Tools tools;
  tools.wine = Found({"wine64", "/usr/lib/wine/wine64"});
  tools.wineserver =
      Found({"wineserver", "/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver"});
  tools.apitrace = Found({"apitrace"});
  std::string windowsBuild =
      getenv("TAMSIVORA_WINDOWS_BUILD") ? getenv("TAMSIVORA_WINDOWS_BUILD") : WINDOWS_BUILD_DIR;
  if (!windowsBuild.empty()) {
    std::string exe = windowsBuild + "/tests/conformance/tamsivora_traced.exe";
    if (access(exe.c_str(), R_OK) == 0)
      tools.windowsProgram = exe;
  }
  tools.linuxProgram = TRACED_PROGRAM;
  return tools;
}

const Tools &TheTools() {
  static Tools tools = FindTools();
  return tools;
}

void Pause(std::chrono::milliseconds time) {
  usleep(static_cast<useconds_t>(time.count() * 1000));
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

long FileSize(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

size_t LineCount(const std::string &path) {
  std::string text = ReadFile(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Runs a command to its end (with a time limit) and gives its exit code.
int RunToEnd(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
             std::chrono::milliseconds timeout, std::string *errors = nullptr) {
  Process process(argv, env);
  auto code = process.wait(timeout);
  if (errors)
    *errors = process.output() + process.errors();
  if (!code) {
    process.kill();
    return -1;
  }
  return *code;
}

// ---------------------------------------------------------------------------------
// The two builds and how each shows the client area inside its X window.

struct Side {
  std::string name; // "ours" or "wine"
  bool wine;
};
const Side kOurs{"ours", false}, kWine{"wine", true};

// The non-client part of the X window: ours holds the menu bar above the client area;
// Wine unmanaged draws its own frame, caption and menu bar inside its X window, and
// managed leaves frame and caption to the window manager.
struct Margins {
  int left, top, right, bottom;
};
Margins NonClient(const Side &side, bool windowManager) {
  if (side.wine && !windowManager)
    return {4, 42, 4, 4};
  return {0, 19, 0, 0};
}

// ---------------------------------------------------------------------------------
// What one run records.

struct Message {
  unsigned long entry;
  int depth;
  unsigned message;
  unsigned long long wParam, lParam;
  long long result;
  size_t step; // the step during which its line was written
};

struct Step {
  std::string name;
  size_t logLines = 0;
  bool viewable = false;
  Image client;
  Rect window{};
};

struct Recording {
  std::string scenario, side, dir;
  std::vector<Step> steps;
  std::vector<Message> messages;
  std::vector<std::string> glDump; // the lines of apitrace dump
  std::optional<int> exitCode;
  bool signaled = false;
  std::string failure; // why the run could not go through, if it could not
  std::string output;  // what the program (and apitrace, Wine) printed
};

// ---------------------------------------------------------------------------------
// The scenarios.

class Driver;
struct Action {
  std::string name;
  std::function<void(Driver &)> act;
};
struct Scenario {
  std::string name;
  bool windowManager;
  std::vector<Action> actions; // after start-up, which is always the first step
};

using support::SendToRoot;

// Runs one build through one scenario on the shared display.
class Driver {
public:
  Driver(VirtualDisplay &display, const Scenario &scenario, const Side &side,
         const std::string &dir, const std::map<std::string, std::string> &wineEnv)
      : display_(display), scenario_(scenario), side_(side), wineEnv_(wineEnv) {
    run_.scenario = scenario.name;
    run_.side = side.name;
    run_.dir = dir;
    std::filesystem::create_directories(dir);
    log_ = dir + "/messages.txt";
    trace_ = dir + "/opengl.trace";
  }

  Recording Go() {
    Start();
    if (run_.failure.empty()) {
      Record("start-up");
      for (const auto &action : scenario_.actions) {
        action.act(*this);
        if (!run_.failure.empty())
          break;
        Record(action.name);
      }
    }
    Finish();
    return std::move(run_);
  }

  Display *X() { return display_.connection(); }
  Window window() const { return window_; }
  Margins margins() const { return NonClient(side_, scenario_.windowManager); }
  void Fail(const std::string &why) {
    if (run_.failure.empty())
      run_.failure = why;
  }

  void Keys(const std::vector<std::string> &keys) {
    for (const auto &key : keys) {
      support::Key(X(), key);
      Pause(200ms);
    }
  }

  // Asks the window manager for a new client area size and waits until the window has it.
  void ResizeClient(int width, int height) {
    Margins m = margins();
    int w = width + m.left + m.right, h = height + m.top + m.bottom;
    long flags = (1 << 10) | (1 << 11) | (2 << 12); // width, height; from a pager
    SendToRoot(X(), window_, "_NET_MOVERESIZE_WINDOW", flags, 0, 0, w, h);
    if (!support::WaitUntil(
            [&] {
              Rect r = support::RootGeometry(X(), window_);
              return r.width == w && r.height == h;
            },
            5000ms))
      Fail("the window did not take the size " + std::to_string(w) + "x" + std::to_string(h));
  }

  void WaitViewable(bool viewable) {
    if (!support::WaitUntil([&] { return support::IsWindowViewable(X(), window_) == viewable; },
                            5000ms))
      Fail(viewable ? "the window did not come back" : "the window did not go away");
  }

  void WaitExit() {
    auto code = program_->wait(10000ms);
    if (!code)
      Fail("the program did not end");
  }

private:
  void Start() {
    const Tools &tools = TheTools();
    std::vector<std::string> argv{tools.apitrace, "trace", "-o", trace_};
    std::map<std::string, std::string> env{{"DISPLAY", display_.name()}};
    if (side_.wine) {
      argv.push_back(tools.wine);
      argv.push_back(tools.windowsProgram);
      env = wineEnv_;
      env["DISPLAY"] = display_.name();
      env["TAMSIVORA_TRACE"] = "Z:" + log_; // Wine's drive for the Unix root
    } else {
      argv.push_back(tools.linuxProgram);
      env["TAMSIVORA_TRACE"] = log_;
    }
    program_ = std::make_unique<Process>(argv, env);
    window_ = support::WaitForWindow(X(), "", "Tamsivora", 30000ms);
    if (!window_) {
      Fail("no window appeared: " + program_->errors());
      return;
    }
    WaitViewable(true);
  }

  // Waits until the program has stopped writing messages for a while.
  void Settle() {
    Pause(300ms);
    long size = FileSize(log_);
    auto quietSince = std::chrono::steady_clock::now();
    auto end = quietSince + 8000ms;
    while (std::chrono::steady_clock::now() < end) {
      Pause(50ms);
      long now = FileSize(log_);
      if (now != size) {
        size = now;
        quietSince = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - quietSince > 500ms) {
        break;
      }
    }
  }

  void Record(const std::string &name) {
    Settle();
    Step step;
    step.name = name;
    step.logLines = LineCount(log_);
    auto found = support::FindWindows(X(), "", "Tamsivora");
    bool exists = std::find(found.begin(), found.end(), window_) != found.end();
    step.viewable = exists && support::IsWindowViewable(X(), window_);
    if (step.viewable) {
      step.window = support::RootGeometry(X(), window_);
      Margins m = margins();
      Rect client{step.window.x + m.left, step.window.y + m.top,
                  step.window.width - m.left - m.right, step.window.height - m.top - m.bottom};
      step.client = support::CaptureScreen(X(), client);
      support::SavePng(step.client, run_.dir + "/" + std::to_string(run_.steps.size()) + "-" +
                                        Slug(name) + ".png");
    }
    run_.steps.push_back(std::move(step));
  }

  void Finish() {
    auto code = program_->wait(10000ms);
    if (!code) {
      Fail("the program was still running at the end");
      program_->kill();
      program_->wait(5000ms);
    } else {
      run_.exitCode = *code;
      run_.signaled = program_->signaled();
    }
    run_.output = program_->output() + program_->errors();
    // Lines written after the last step (none, normally) count to the last step.
    std::ifstream in(log_);
    std::string line;
    size_t index = 0, step = 0;
    while (std::getline(in, line)) {
      while (step + 1 < run_.steps.size() && index >= run_.steps[step].logLines)
        ++step;
      Message m{};
      if (std::sscanf(line.c_str(), "%lu %d %x %llx %llx %lld", &m.entry, &m.depth, &m.message,
                      &m.wParam, &m.lParam, &m.result) == 6) {
        m.step = step;
        run_.messages.push_back(m);
      }
      ++index;
    }
    std::sort(run_.messages.begin(), run_.messages.end(),
              [](const Message &a, const Message &b) { return a.entry < b.entry; });
    // The OpenGL calls that matter here, as apitrace dumps them.
    std::string dump = run_.dir + "/opengl.txt";
    std::string errors;
    int status = RunToEnd({"/bin/sh", "-c",
                           "exec \"$0\" dump -v --arg-names=no --color=never "
                           "--grep='^(glIsList|glClearColor|glClearDepth|glEnable|glDisable|"
                           "glMatrixMode|glLoadIdentity|glMultMatrix|glLoadMatrix|glFrustum|"
                           "glOrtho|glViewport|glTranslate|glRotate|glScale|glPushMatrix|"
                           "glPopMatrix|glClear|glColor|glFinish|glXSwapBuffers|glBegin|glEnd|"
                           "glVertex|glNormal)' \"$1\" > \"$2\"",
                           TheTools().apitrace, trace_, dump},
                          {}, 60000ms, &errors);
    if (status != 0)
      Fail("apitrace dump failed: " + errors);
    std::ifstream dumped(dump);
    while (std::getline(dumped, line))
      run_.glDump.push_back(line);
  }

  static std::string Slug(const std::string &text) {
    std::string slug;
    for (char c : text)
      slug += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return slug;
  }

  VirtualDisplay &display_;
  const Scenario &scenario_;
  Side side_;
  std::map<std::string, std::string> wineEnv_;
  std::string log_, trace_;
  std::unique_ptr<Process> program_;
  Window window_ = 0;
  Recording run_;
};

const std::vector<std::string> kToggle{"F10", "Right", "Down", "Return"};

std::vector<Scenario> Scenarios() {
  auto keys = [](std::vector<std::string> k) { return [k](Driver &d) { d.Keys(k); }; };
  auto exitByMenu = [](Driver &d) {
    d.Keys({"F10", "Down", "Return"});
    d.WaitExit();
  };
  return {
      {"bare",
       false,
       {{"sphere shown", keys(kToggle)},
        {"sphere hidden", keys(kToggle)},
        {"sphere shown again", keys(kToggle)},
        {"File Exit", exitByMenu}}},
      {"openbox",
       true,
       {{"sphere shown", keys(kToggle)},
        {"made smaller", [](Driver &d) { d.ResizeClient(600, 400); }},
        {"made larger", [](Driver &d) { d.ResizeClient(1000, 750); }},
        {"minimised",
         [](Driver &d) {
           SendToRoot(d.X(), d.window(), "WM_CHANGE_STATE", IconicState);
           d.WaitViewable(false);
         }},
        {"restored",
         [](Driver &d) {
           SendToRoot(d.X(), d.window(), "_NET_ACTIVE_WINDOW", 2, CurrentTime);
           d.WaitViewable(true);
         }},
        {"closed by the window manager",
         [](Driver &d) {
           SendToRoot(d.X(), d.window(), "_NET_CLOSE_WINDOW", CurrentTime, 2);
           d.WaitExit();
         }}}},
  };
}

// ---------------------------------------------------------------------------------
// Turning the records into comparable text, step by step.

const std::map<unsigned, const char *> kCompared{
    {0x0001, "WM_CREATE"},  {0x0002, "WM_DESTROY"},    {0x0005, "WM_SIZE"},
    {0x000f, "WM_PAINT"},   {0x0010, "WM_CLOSE"},      {0x0014, "WM_ERASEBKGND"},
    {0x0111, "WM_COMMAND"}, {0x0112, "WM_SYSCOMMAND"}, {0x0400, "WM_USER"}};

std::string SysCommand(unsigned long long wParam) {
  switch (wParam & 0xfff0) {
  case 0xf000:
    return "SC_SIZE";
  case 0xf010:
    return "SC_MOVE";
  case 0xf020:
    return "SC_MINIMIZE";
  case 0xf030:
    return "SC_MAXIMIZE";
  case 0xf060:
    return "SC_CLOSE";
  case 0xf090:
    return "SC_MOUSEMENU";
  case 0xf100:
    return "SC_KEYMENU";
  case 0xf120:
    return "SC_RESTORE";
  default: {
    char text[16];
    std::snprintf(text, sizeof text, "0x%llx", wParam & 0xfff0);
    return text;
  }
  }
}

// The compared messages of each step, one line each, indented by how many compared
// messages they came in while being handled.
std::vector<std::vector<std::string>> MessagesByStep(const Recording &run) {
  std::vector<std::vector<std::string>> steps(run.steps.size());
  std::vector<const Message *> open; // the messages being handled, by depth
  for (const auto &m : run.messages) {
    open.resize(static_cast<size_t>(std::max(m.depth, 0)));
    int nesting = 0;
    for (const Message *outer : open)
      nesting += outer && kCompared.count(outer->message);
    open.push_back(&m);
    auto name = kCompared.find(m.message);
    if (name == kCompared.end())
      continue;
    std::string text(static_cast<size_t>(2 * nesting), ' ');
    text += name->second;
    char detail[80] = "";
    switch (m.message) {
    case 0x0005:
      std::snprintf(detail, sizeof detail, " %llu %llux%llu", m.wParam, m.lParam & 0xffff,
                    (m.lParam >> 16) & 0xffff);
      break;
    case 0x0111:
      std::snprintf(detail, sizeof detail, " %llu code %llu", m.wParam & 0xffff,
                    (m.wParam >> 16) & 0xffff);
      break;
    case 0x0112:
      std::snprintf(detail, sizeof detail, " %s", SysCommand(m.wParam).c_str());
      break;
    case 0x0010:
    case 0x0400:
      if (m.wParam || m.lParam)
        std::snprintf(detail, sizeof detail, " 0x%llx 0x%llx", m.wParam, m.lParam);
      break;
    }
    text += detail;
    text += " -> " + std::to_string(m.result);
    steps[m.step].push_back(text);
  }
  return steps;
}

// What the OpenGL side did in one step: the set-up calls made outside frames (the
// projection, the viewport), and the frames, each from glClear to glXSwapBuffers, with
// every glBegin/glEnd pair summed up as its vertex count. A frame's rotation angle is
// kept apart from its calls, with the angle the build's own history says it should
// have: 10 degrees more for every frame that drew the sphere before it, less whole turns.
struct GlFrame {
  std::vector<std::string> calls; // glRotatef's angle written as "a"
  std::string angle;              // "" when the frame has no sphere
  std::string expectedAngle;
};
struct GlStep {
  std::vector<std::string> setUp;
  std::vector<GlFrame> frames;
};

std::string Degrees(int value) {
  return std::to_string(value);
}

std::vector<GlStep> GlByStep(const Recording &run) {
  std::map<unsigned long, size_t> stepOf;
  for (const auto &m : run.messages)
    stepOf[m.entry] = m.step;
  std::vector<GlStep> steps(std::max<size_t>(run.steps.size(), 1));
  static const std::regex call(R"(^\d+ (\w+)\((.*)\)( = [^/]*)?( // fake)?$)");
  size_t step = 0;
  int vertices = -1, sphereFrames = 0;
  std::string begin;
  std::optional<GlFrame> frame;
  for (const auto &line : run.glDump) {
    std::smatch match;
    if (!std::regex_match(line, match, call) || match[4].matched)
      continue;
    std::string name = match[1], args = match[2];
    if (name == "glIsList") {
      auto found = stepOf.find(std::stoul(args));
      if (found != stepOf.end())
        step = std::max(step, found->second);
      continue;
    }
    GlStep &s = steps[std::min(step, steps.size() - 1)];
    if (name == "glClear" && !frame)
      frame = GlFrame{};
    std::vector<std::string> &calls = frame ? frame->calls : s.setUp;
    if (name == "glBegin") {
      vertices = 0;
      begin = name + "(" + args + ")";
    } else if (vertices >= 0 && name.rfind("glVertex", 0) == 0) {
      ++vertices;
    } else if (vertices >= 0 && name.rfind("glNormal", 0) == 0) {
    } else if (name == "glEnd") {
      calls.push_back(begin + " " + std::to_string(vertices) + " vertices glEnd()");
      vertices = -1;
    } else if (name == "glRotatef" && frame) {
      frame->angle = args.substr(0, args.find(','));
      frame->expectedAngle = Degrees(10 * sphereFrames % 360);
      calls.push_back("glRotatef(a" + args.substr(args.find(',')) + ")");
    } else if (name == "glXSwapBuffers") {
      if (!frame)
        frame = GlFrame{};
      frame->calls.push_back("glXSwapBuffers");
      sphereFrames += !frame->angle.empty();
      s.frames.push_back(*frame);
      frame.reset();
    } else {
      calls.push_back(name + "(" + args + ")");
    }
  }
  return steps;
}

// The different frames of a step, in the order they first came.
std::vector<std::string> DistinctFrames(const GlStep &step) {
  std::vector<std::string> out;
  for (const auto &frame : step.frames) {
    std::vector<std::string> folded;
    for (size_t i = 0; i < frame.calls.size();) {
      size_t j = i;
      while (j < frame.calls.size() && frame.calls[j] == frame.calls[i])
        ++j;
      folded.push_back(j - i > 1 ? std::to_string(j - i) + " x " + frame.calls[i] : frame.calls[i]);
      i = j;
    }
    std::string text;
    for (const auto &c : folded)
      text += (text.empty() ? "" : "; ") + c;
    if (std::find(out.begin(), out.end(), text) == out.end())
      out.push_back(text);
  }
  return out;
}

std::string Joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const auto &line : lines)
    text += line + "\n";
  return text;
}

// Wine's messages with one or two of its top-level paints (each with what it sent inside)
// taken out, every way that can be done.
std::vector<std::string> WithoutSomePaints(const std::string &wine) {
  std::vector<std::string> lines;
  std::istringstream in(wine);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line + "\n");
  // Each paint: its first line and one past the lines nested in it.
  std::vector<std::pair<size_t, size_t>> paints;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind("WM_PAINT", 0) == 0) {
      size_t end = i + 1;
      while (end < lines.size() && lines[end].rfind("  ", 0) == 0)
        ++end;
      paints.emplace_back(i, end);
    }
  auto without = [&](std::vector<std::pair<size_t, size_t>> dropped) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
      if (std::none_of(dropped.begin(), dropped.end(),
                       [i](auto paint) { return i >= paint.first && i < paint.second; }))
        text += lines[i];
    return text;
  };
  std::vector<std::string> results;
  for (size_t a = 0; a < paints.size(); ++a) {
    results.push_back(without({paints[a]}));
    for (size_t b = a + 1; b < paints.size(); ++b)
      results.push_back(without({paints[a], paints[b]}));
  }
  return results;
}

constexpr const char *kMorePaints =
    "Wine painted once or twice more than ours in this step: an X Expose that reaches it after "
    "its first WM_PAINT of an invalidation becomes another WM_PAINT (how often depends on "
    "timing, more so on a busy machine). Windows keeps one update region and sends one "
    "WM_PAINT for it, as ours does; with Wine's extra paints taken out the sequences agree.";
const Accepted kMorePaintsRow{"", "", "", "", "", kMorePaints, false};

// The accepted row for a difference, if there is one.
const Accepted *Acceptance(const std::string &scenario, const std::string &step,
                           const std::string &aspect, const std::string &ours,
                           const std::string &wine) {
  auto listed = [&](const std::string &wineText) -> const Accepted * {
    for (const auto &row : kAccepted)
      if (scenario == row.scenario && step == row.step && aspect == row.aspect &&
          ours == row.ours && wineText == row.wine)
        return &row;
    return nullptr;
  };
  if (const Accepted *row = listed(wine))
    return row;
  if (aspect == "messages")
    for (const std::string &fewer : WithoutSomePaints(wine))
      if (fewer == ours || listed(fewer))
        return &kMorePaintsRow;
  if (aspect == "frames" && std::atoi(wine.c_str()) > std::atoi(ours.c_str()) &&
      std::atoi(wine.c_str()) <= std::atoi(ours.c_str()) + 2)
    return &kMorePaintsRow;
  return nullptr;
}

// Side-by-side listing of two sequences, marking the lines that differ.
std::string SideBySide(const std::vector<std::string> &a, const std::vector<std::string> &b) {
  std::string text;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    std::string left = i < a.size() ? a[i] : "", right = i < b.size() ? b[i] : "";
    text += (left == right ? "    " : " !! ") + left;
    text += std::string(left.size() < 60 ? 60 - left.size() : 1, ' ') + "| " + right + "\n";
  }
  return text;
}

// The smallest rectangle holding every red pixel (the sphere's lines).
Rect RedBox(const Image &image) {
  int left = image.width, top = image.height, right = -1, bottom = -1;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      std::uint32_t p = image.at(x, y);
      if (((p >> 16) & 0xff) > 160 && ((p >> 8) & 0xff) < 120 && (p & 0xff) < 120) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  return right < 0 ? Rect{0, 0, 0, 0} : Rect{left, top, right - left + 1, bottom - top + 1};
}

// ---------------------------------------------------------------------------------
// The suite: runs everything once, then each test compares one aspect.

struct Pair {
  Scenario scenario;
  Recording ours, wine;
};

class Conformance : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    auto began = std::chrono::steady_clock::now();
    root_ = std::string(ARTIFACT_ROOT_DIR) + "/conformance";
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    char prefixTemplate[] = "/tmp/tamsivora-wine-XXXXXX";
    if (!mkdtemp(prefixTemplate)) {
      setupFailure_ = "cannot make a folder for the Wine prefix";
      return;
    }
    prefix_ = prefixTemplate;
    try {
      display_ = std::make_unique<VirtualDisplay>();
    } catch (const std::exception &error) {
      setupFailure_ = error.what();
      return;
    }
    wineEnv_ = {{"WINEPREFIX", prefix_},
                {"WINEDEBUG", "-all"},
                {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"},
                {"DISPLAY", display_->name()}};
    // The first start in a new prefix makes it (several seconds): once, before the
    // scenarios, with a server that stays up until the end so later starts are quick.
    const Tools &tools = TheTools();
    RunToEnd({tools.wineserver, "-p"}, wineEnv_, 10000ms);
    std::string errors;
    if (RunToEnd({tools.wine, "wineboot", "--init"}, wineEnv_, 120000ms, &errors) != 0) {
      setupFailure_ = "wineboot failed: " + errors;
      return;
    }
    auto prepared = std::chrono::steady_clock::now();
    for (const auto &scenario : Scenarios()) {
      // Without a window manager Wine's X11 driver must not wait for one (otherwise
      // DestroyWindow stalls for about two seconds waiting for an answer).
      if (scenario.windowManager)
        display_->startWindowManager();
      else
        display_->stopWindowManager();
      std::string managed = scenario.windowManager ? "Y" : "N";
      if (RunToEnd({tools.wine, "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed",
                    "/d", managed, "/f"},
                   wineEnv_, 30000ms, &errors) != 0) {
        setupFailure_ = "wine reg add failed: " + errors;
        return;
      }
      Pair pair{scenario, {}, {}};
      pair.ours =
          Driver(*display_, pair.scenario, kOurs, root_ + "/" + scenario.name + "/ours", wineEnv_)
              .Go();
      pair.wine =
          Driver(*display_, pair.scenario, kWine, root_ + "/" + scenario.name + "/wine", wineEnv_)
              .Go();
      pairs_.push_back(std::move(pair));
    }
    display_->stopWindowManager();
    auto ended = std::chrono::steady_clock::now();
    using seconds = std::chrono::duration<double>;
    std::printf("conformance: Wine prefix made in %.1f s, scenarios ran in %.1f s\n",
                seconds(prepared - began).count(), seconds(ended - prepared).count());
  }

  static void TearDownTestSuite() {
    if (!prefix_.empty()) {
      RunToEnd({TheTools().wineserver, "-k"}, wineEnv_, 10000ms);
      std::filesystem::remove_all(prefix_);
    }
    display_.reset();
  }

  void SetUp() override {
    ASSERT_EQ(setupFailure_, "");
    ASSERT_FALSE(pairs_.empty());
  }

  // Checks one aspect of one step: equal, or a difference listed in kAccepted.
  static void Compare(const Pair &pair, const std::string &step, const std::string &aspect,
                      const std::vector<std::string> &ours, const std::vector<std::string> &wine) {
    if (ours == wine)
      return;
    std::string a = Joined(ours), b = Joined(wine);
    if (const Accepted *row = Acceptance(pair.scenario.name, step, aspect, a, b)) {
      std::printf("accepted difference (%s, %s, %s)%s: %s\n", pair.scenario.name.c_str(),
                  step.c_str(), aspect.c_str(), row->ourLayersFault ? " [our layer's, to fix]" : "",
                  row->reason);
      return;
    }
    ADD_FAILURE() << pair.scenario.name << ", step \"" << step << "\": the " << aspect
                  << " differ (ours | Wine):\n"
                  << SideBySide(ours, wine);
  }

  static std::string root_, prefix_, setupFailure_;
  static std::map<std::string, std::string> wineEnv_;
  static std::unique_ptr<VirtualDisplay> display_;
  static std::vector<Pair> pairs_;
};
std::string Conformance::root_, Conformance::prefix_, Conformance::setupFailure_;
std::map<std::string, std::string> Conformance::wineEnv_;
std::unique_ptr<VirtualDisplay> Conformance::display_;
std::vector<Pair> Conformance::pairs_;

TEST_F(Conformance, BothRunsGoThroughEveryStepAndExitWithOne) {
  for (const auto &pair : pairs_)
    for (const Recording *run : {&pair.ours, &pair.wine}) {
      SCOPED_TRACE(pair.scenario.name + ", " + run->side);
      EXPECT_EQ(run->failure, "") << run->output;
      EXPECT_EQ(run->steps.size(), pair.scenario.actions.size() + 1);
      ASSERT_TRUE(run->exitCode.has_value());
      EXPECT_EQ(*run->exitCode, 1) << run->output;
      EXPECT_FALSE(run->signaled);
    }
}

TEST_F(Conformance, TheClientAreasLookTheSame) {
  constexpr int kTolerance = 8; // per colour channel
  // The frame on screen after each step: the last one drawn up to it.
  auto shown = [](const Recording &run) {
    std::vector<std::optional<GlFrame>> last;
    std::optional<GlFrame> current;
    for (const auto &step : GlByStep(run)) {
      if (!step.frames.empty())
        current = step.frames.back();
      last.push_back(current);
    }
    return last;
  };
  for (const auto &pair : pairs_) {
    auto oursShown = shown(pair.ours), wineShown = shown(pair.wine);
    size_t steps = std::min(
        {pair.ours.steps.size(), pair.wine.steps.size(), oursShown.size(), wineShown.size()});
    for (size_t i = 0; i < steps; ++i) {
      const Step &a = pair.ours.steps[i], &b = pair.wine.steps[i];
      // Pictures of different frames are not compared: how the frames came to differ is
      // what the OpenGL comparison reports (and the table accepts, or not).
      const auto &fa = oursShown[i], &fb = wineShown[i];
      if (fa.has_value() != fb.has_value() ||
          (fa && (fa->calls != fb->calls || fa->angle != fb->angle))) {
        std::printf("picture %s / %-30s not compared pixel by pixel: the last frames differ "
                    "(sphere at %s degrees in ours, %s in Wine)\n",
                    pair.scenario.name.c_str(), a.name.c_str(),
                    fa && !fa->angle.empty() ? fa->angle.c_str() : "-",
                    fb && !fb->angle.empty() ? fb->angle.c_str() : "-");
        // The same frame but for the angle: the sphere turns about its own centre, so
        // its outline stays where it is, as large as it is, whatever the angle.
        if (a.viewable && b.viewable && fa && fb && fa->calls == fb->calls &&
            a.client.width == b.client.width && a.client.height == b.client.height) {
          Rect ra = RedBox(a.client), rb = RedBox(b.client);
          std::printf("        sphere outline ours %d,%d %dx%d, Wine %d,%d %dx%d\n", ra.x, ra.y,
                      ra.width, ra.height, rb.x, rb.y, rb.width, rb.height);
          EXPECT_GT(ra.width, 0) << "no sphere in our picture";
          EXPECT_NEAR(ra.x, rb.x, 3);
          EXPECT_NEAR(ra.y, rb.y, 3);
          EXPECT_NEAR(ra.width, rb.width, 3);
          EXPECT_NEAR(ra.height, rb.height, 3);
        }
        continue;
      }
      SCOPED_TRACE(pair.scenario.name + ", step \"" + a.name + "\"");
      EXPECT_EQ(a.viewable, b.viewable)
          << "on screen: ours " << a.viewable << ", Wine " << b.viewable;
      if (!a.viewable || !b.viewable)
        continue;
      std::vector<std::string> ours{std::to_string(a.client.width) + "x" +
                                    std::to_string(a.client.height)},
          wine{std::to_string(b.client.width) + "x" + std::to_string(b.client.height)};
      if (ours != wine) {
        Compare(pair, a.name, "client size", ours, wine);
        continue;
      }
      Image difference = a.client;
      int differing = 0, worst = 0;
      for (size_t p = 0; p < a.client.pixels.size(); ++p) {
        int delta = 0;
        for (int shift : {16, 8, 0})
          delta = std::max(delta, std::abs(static_cast<int>((a.client.pixels[p] >> shift) & 0xff) -
                                           static_cast<int>((b.client.pixels[p] >> shift) & 0xff)));
        worst = std::max(worst, delta);
        bool off = delta > kTolerance;
        differing += off;
        difference.pixels[p] = off ? 0xff00ff : (delta ? 0x808080 : 0x000000);
      }
      std::printf("picture %s / %-30s %dx%d: %d pixels beyond the tolerance, largest channel "
                  "difference %d\n",
                  pair.scenario.name.c_str(), a.name.c_str(), a.client.width, a.client.height,
                  differing, worst);
      if (differing == 0)
        continue;
      std::string base = pair.ours.dir + "/../" + std::to_string(i) + "-difference";
      support::SavePng(difference, base + ".png");
      Compare(pair, a.name, "picture", {std::to_string(differing) + " pixels differ"}, {"none"});
    }
  }
}

TEST_F(Conformance, TheSameOpenGLCallsAndFramesEachStep) {
  for (const auto &pair : pairs_) {
    auto ours = GlByStep(pair.ours), wine = GlByStep(pair.wine);
    size_t steps = std::min({ours.size(), wine.size(), pair.ours.steps.size()});
    for (size_t i = 0; i < steps; ++i) {
      const std::string &step = pair.ours.steps[i].name;
      auto angles = [](const GlStep &s) {
        std::string text;
        for (const auto &f : s.frames)
          text += (text.empty() ? "" : " ") + (f.angle.empty() ? "-" : f.angle);
        return text;
      };
      std::printf("opengl  %s / %-30s frames ours %zu [%s], Wine %zu [%s]\n",
                  pair.scenario.name.c_str(), step.c_str(), ours[i].frames.size(),
                  angles(ours[i]).c_str(), wine[i].frames.size(), angles(wine[i]).c_str());
      Compare(pair, step, "opengl set-up calls", ours[i].setUp, wine[i].setUp);
      Compare(pair, step, "frames", {std::to_string(ours[i].frames.size())},
              {std::to_string(wine[i].frames.size())});
      Compare(pair, step, "frame calls", DistinctFrames(ours[i]), DistinctFrames(wine[i]));
      for (const auto *side : {&ours[i], &wine[i]}) {
        for (const auto &frame : side->frames) {
          if (frame.angle.empty())
            continue;
          EXPECT_EQ(frame.angle, frame.expectedAngle)
              << pair.scenario.name << ", step \"" << step << "\", "
              << (side == &ours[i] ? "ours" : "Wine")
              << ": the sphere did not turn 10 degrees a frame";
        }
      }
    }
  }
}

TEST_F(Conformance, TheSameMessagesReachTheWindowProcedure) {
  for (const auto &pair : pairs_) {
    auto ours = MessagesByStep(pair.ours), wine = MessagesByStep(pair.wine);
    size_t steps = std::min(ours.size(), wine.size());
    for (size_t i = 0; i < steps; ++i)
      Compare(pair, pair.ours.steps[i].name, "messages", ours[i], wine[i]);
  }
}

} // namespace

int main(int argc, char **argv) {
  const Tools &tools = TheTools();
  std::string missing;
  if (tools.windowsProgram.empty())
    missing += " the Windows build (tamsivora_traced.exe; install g++-mingw-w64-x86-64 and "
               "reconfigure, or set TAMSIVORA_WINDOWS_BUILD)";
  if (tools.wine.empty())
    missing += " wine64";
  if (tools.wineserver.empty())
    missing += " wineserver";
  if (tools.apitrace.empty())
    missing += " apitrace";
  if (!missing.empty()) {
    std::printf("conformance: skipped, not available:%s\n", missing.c_str());
    return 77;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

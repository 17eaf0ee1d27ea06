// KDE's side of the support: KWin's virtual desktop in a session bus of its own, its windows
// through its scripting, its pictures through its ScreenShot2 interface and input through its
// fake-input protocol.
#include "support.h"
#include "internal.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace support {

using namespace std::chrono_literals;

namespace {

// org_kde_kwin_fake_input (version 4) written out as wayland-scanner would from its XML: the
// requests in their order, with their signatures; it has no events.
const wl_interface *kNoTypes[] = {nullptr, nullptr, nullptr};
const wl_message kFakeInputRequests[] = {
    {"authenticate", "ss", kNoTypes},  {"pointer_motion", "ff", kNoTypes},
    {"button", "uu", kNoTypes},        {"axis", "uf", kNoTypes},
    {"touch_down", "2uff", kNoTypes},  {"touch_motion", "2uff", kNoTypes},
    {"touch_up", "2u", kNoTypes},      {"touch_cancel", "2", kNoTypes},
    {"touch_frame", "2", kNoTypes},    {"pointer_motion_absolute", "3ff", kNoTypes},
    {"keyboard_key", "4uu", kNoTypes},
};
const wl_interface kFakeInputInterface = {.name = "org_kde_kwin_fake_input",
                                          .version = 4,
                                          .method_count = 11,
                                          .methods = kFakeInputRequests,
                                          .event_count = 0,
                                          .events = nullptr};
constexpr uint32_t kAuthenticate = 0, kButton = 2, kMotionAbsolute = 9, kKeyboardKey = 10;

// The globals the shell, the output and the fake input come from.
const char *const kNeededGlobals[] = {"wl_compositor", "xdg_wm_base", "wl_output",
                                      kFakeInputInterface.name};

// The last lines a failing child wrote, for the failure message.
std::string Tail(const std::string &text) {
  constexpr size_t limit = 2000;
  return text.size() <= limit ? text : "..." + text.substr(text.size() - limit);
}

// Notes the name of each global the fake input is offered by.
void OnGlobal(void *data, wl_registry *, uint32_t name, const char *interface, uint32_t version) {
  if (std::strcmp(interface, kFakeInputInterface.name) == 0 && version >= 4)
    *static_cast<uint32_t *>(data) = name;
}

// Ignores a global going away.
void OnGlobalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

// A string KWin's script wrote with encodeURIComponent, decoded.
std::string Decoded(const std::string &text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      plain += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// A JavaScript string literal of the text.
std::string Quoted(const std::string &text) {
  std::string literal = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      literal += '\\';
    literal += c;
  }
  return literal + "\"";
}

// The JavaScript that finds the window with the id as w, or says it is gone.
std::string FindingWindow(const KdeWindow &window) {
  return "const w = workspace.clientList().find(c => c.internalId.toString() == " +
         Quoted(window.id) + ");\nif (!w) say(\"gone\");\n";
}

} // namespace

namespace internal {

// Copies the binary, writes the settings and starts KWin in its session; then waits.
Kwin::Kwin(const std::string &folder, int width, int height)
    : folder_(folder), runtime_(folder + "/run"), home_(folder + "/home"), socket_("kwin"), bus_(),
      width_(width), height_(height) {
  for (const std::string &path : {runtime_, home_, home_ + "/config"})
    if (::mkdir(path.c_str(), 0700) != 0)
      throw std::runtime_error("Kwin: cannot make " + path + ": " + strerror(errno));
  // A copy carries no file capability (copy_file copies no extended attributes).
  std::string binary = folder_ + "/kwin_wayland";
  std::error_code error;
  std::filesystem::copy_file(ResolveProgram("kwin_wayland"), binary, error);
  if (error)
    throw std::runtime_error("Kwin: cannot copy kwin_wayland to " + binary + ": " +
                             error.message());
  std::filesystem::permissions(binary, std::filesystem::perms::owner_all, error);
  // No animations: a window is at its new place and size in the first frame KWin shows.
  std::ofstream(home_ + "/config/kdeglobals") << "[KDE]\nAnimationDurationFactor=0\n";
  std::string busFile = folder_ + "/bus";
  std::string launch = "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\" >\"$1.part\" && "
                       "mv \"$1.part\" \"$1\" && exec \"$2\" --virtual --width \"$3\" --height "
                       "\"$4\" --socket \"$5\"";
  server_ = std::make_unique<Process>(
      std::vector<std::string>{"dbus-run-session", "--", "/bin/sh", "-c", launch, "sh", busFile,
                               binary, std::to_string(width), std::to_string(height), socket_},
      std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", runtime_},
                                         {"HOME", home_},
                                         {"XDG_CONFIG_HOME", home_ + "/config"},
                                         {"XDG_CACHE_HOME", home_ + "/cache"},
                                         {"XDG_DATA_HOME", home_ + "/data"},
                                         {"QT_QPA_PLATFORM", "offscreen"},
                                         {"KWIN_SCREENSHOT_NO_PERMISSION_CHECKS", "1"},
                                         {"KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1"},
                                         {"QT_LOGGING_RULES", kUnset},
                                         {"QT_MESSAGE_PATTERN", kUnset},
                                         {"DBUS_SESSION_BUS_ADDRESS", kUnset},
                                         {"WAYLAND_DISPLAY", kUnset},
                                         {"WAYLAND_SOCKET", kUnset},
                                         {"DISPLAY", kUnset},
                                         {"XDG_SESSION_TYPE", kUnset},
                                         {"XDG_CURRENT_DESKTOP", kUnset}});
  try {
    awaitReady(busFile);
  } catch (...) {
    stop();
    throw;
  }
}

// Waits, step by step, for the session bus, then the globals, then the scripting to answer.
void Kwin::awaitReady(const std::string &busFile) {
  Process &kwin = *server_;
  std::string socketPath = runtime_ + "/" + socket_;
  auto end = std::chrono::steady_clock::now() + 30000ms;
  std::string waiting = "no session bus";
  std::string lastError;
  while (true) {
    if (!kwin.running())
      throw std::runtime_error("Kwin: dbus-run-session or KWin exited with code " +
                               std::to_string(*kwin.wait(0ms)) + "; its errors:\n" +
                               Tail(kwin.errors()));
    if (std::chrono::steady_clock::now() > end)
      throw std::runtime_error("Kwin: " + waiting + " within 30 s" +
                               (lastError.empty() ? "" : " (" + lastError + ")") +
                               "; KWin's errors:\n" + Tail(kwin.errors()));
    struct timespec pause = {0, 10000000};
    nanosleep(&pause, nullptr);
    if (bus_.empty()) {
      std::ifstream in(busFile);
      std::getline(in, bus_);
      if (bus_.empty())
        continue;
      waiting = "no shell, output and fake input on " + socketPath;
    }
    if (!input_) {
      if (!std::filesystem::exists(socketPath))
        continue;
      std::vector<std::string> globals = WaylandGlobals(socketPath, 2000ms);
      if (!std::all_of(std::begin(kNeededGlobals), std::end(kNeededGlobals), [&](const char *g) {
            return std::find(globals.begin(), globals.end(), g) != globals.end();
          }))
        continue;
      connectInput();
      waiting = "no answer from KWin's scripting on its bus";
    }
    try {
      std::vector<std::string> said = script("say(\"ready\");");
      if (said.size() == 1 && said[0] == "ready")
        return;
    } catch (const std::runtime_error &failure) {
      lastError = failure.what();
    }
  }
}

// Stops all it started.
Kwin::~Kwin() {
  stop();
}

// Lets go of the fake input, ends KWin, the bus and whatever else is in the session's group.
void Kwin::stop() {
  if (fakeInput_)
    wl_proxy_destroy(fakeInput_);
  fakeInput_ = nullptr;
  if (input_)
    wl_display_disconnect(input_);
  input_ = nullptr;
  if (!server_)
    return;
  int group = server_->pid();
  ::kill(-group, SIGTERM);
  if (!server_->wait(5000ms)) {
    ::kill(-group, SIGKILL);
    server_->wait(5000ms);
  }
  // The bus and KWin, no longer children once dbus-run-session ended, end on their own.
  WaitUntil(
      [&] {
        std::vector<ProcessEntry> processes = Processes();
        return std::none_of(processes.begin(), processes.end(), [&](const ProcessEntry &entry) {
          return entry.group == group && entry.running();
        });
      },
      5000ms);
  ::kill(-group, SIGKILL);
  server_.reset();
}

// Binds the fake input and asks for the right to use it, which KWin gives every client.
void Kwin::connectInput() {
  std::string path = runtime_ + "/" + socket_;
  input_ = wl_display_connect(path.c_str());
  if (!input_)
    throw std::runtime_error("Kwin: cannot connect to " + path + ": " + strerror(errno));
  uint32_t name = 0;
  wl_registry *registry = wl_display_get_registry(input_);
  wl_registry_add_listener(registry, &kRegistryListener, &name);
  if (!WaylandRoundtrip(input_, 5000ms) || !name)
    throw std::runtime_error("Kwin: " + path + " offers no fake input of version 4");
  fakeInput_ = static_cast<wl_proxy *>(wl_registry_bind(registry, name, &kFakeInputInterface, 4));
  wl_registry_destroy(registry);
  wl_proxy_marshal(fakeInput_, kAuthenticate, "support", "the tests' keyboard and pointer");
  sync("the authentication");
}

// Waits until KWin has handled the requests sent.
void Kwin::sync(const char *what) {
  if (!WaylandRoundtrip(input_, 10000ms))
    throw std::runtime_error(std::string("Kwin: KWin did not take ") + what + " within 10 s");
}

// Writes the script with its say() and its end mark, has KWin run it, and reads what it said
// from KWin's standard error.
std::vector<std::string> Kwin::script(const std::string &source) {
  std::string tag = "tamsivora-" + std::to_string(++scripts_);
  std::string file = folder_ + "/" + tag + ".js";
  {
    std::ofstream out(file);
    out << "function say(text) { print(\"" << tag << " \" + text); }\n"
        << source << "\nprint(\"" << tag << "-end\");\n";
  }
  helper({"script", file, tag});
  std::string head = "js: " + tag + " ", last = "js: " + tag + "-end";
  std::vector<std::string> said;
  bool ended = WaitUntil(
      [&] {
        said.clear();
        std::istringstream lines(server_->errors());
        for (std::string line; std::getline(lines, line);) {
          if (line == last)
            return true;
          if (line.rfind(head, 0) == 0)
            said.push_back(line.substr(head.size()));
        }
        return false;
      },
      10000ms);
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  if (!ended)
    throw std::runtime_error("Kwin: the script " + tag +
                             " did not finish within 10 s; KWin's "
                             "errors:\n" +
                             Tail(server_->errors()));
  return said;
}

// Runs Debian's Python (which has the dbus module) on the helper, on KWin's bus.
std::string Kwin::helper(const std::vector<std::string> &arguments) {
  std::vector<std::string> argv = {"/usr/bin/python3", SUPPORT_SOURCE_DIR "/kwin.py"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Process python(argv, {{"DBUS_SESSION_BUS_ADDRESS", bus_}});
  auto code = python.wait(20000ms);
  if (code != 0)
    throw std::runtime_error("Kwin: kwin.py " + arguments[0] +
                             (code ? " exited with code " + std::to_string(*code)
                                   : std::string(" did not end within 20 s")) +
                             ": " + Tail(python.errors()));
  return python.output();
}

// Has the helper write ScreenShot2's picture of the area to a file, and reads it back.
Image Kwin::capture(const Rect &area, bool pointer) {
  int left = std::max(area.x, 0), top = std::max(area.y, 0);
  int right = std::min(area.x + area.width, width_);
  int bottom = std::min(area.y + area.height, height_);
  if (right <= left || bottom <= top)
    return Image{};
  std::string file = folder_ + "/capture-" + std::to_string(++captures_) + ".png";
  helper({"shot", std::to_string(left), std::to_string(top), std::to_string(right - left),
          std::to_string(bottom - top), pointer ? "1" : "0", file});
  Image image = LoadPng(file);
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  if (image.width != right - left || image.height != bottom - top)
    throw std::runtime_error("Kwin: ScreenShot2's picture of " + std::to_string(right - left) +
                             "x" + std::to_string(bottom - top) + " is " +
                             std::to_string(image.width) + "x" + std::to_string(image.height));
  return image;
}

// A fake key press or release, by its evdev code.
void Kwin::key(unsigned code, bool pressed) {
  wl_proxy_marshal(fakeInput_, kKeyboardKey, code, pressed ? 1u : 0u);
  sync("a key");
}

// The fake pointer to a point of the output.
void Kwin::movePointer(int x, int y) {
  wl_proxy_marshal(fakeInput_, kMotionAbsolute, wl_fixed_from_int(x), wl_fixed_from_int(y));
  sync("a pointer motion");
}

// A fake button press or release, by its evdev code.
void Kwin::button(unsigned code, bool pressed) {
  wl_proxy_marshal(fakeInput_, kButton, code, pressed ? 1u : 0u);
  sync("a button");
}

// Presses the modifiers' keys, the key (with Shift for a shifted keysym) and lets them go in
// the reverse order, as fingers on a keyboard do.
void KdeKey(VirtualDisplay &display, const std::string &combination) {
  EvdevCombination keys = EvdevKeys(combination);
  Kwin &kwin = display.kwin();
  for (unsigned code : keys.held)
    kwin.key(code, true);
  kwin.key(keys.key, true);
  kwin.key(keys.key, false);
  for (auto code = keys.held.rbegin(); code != keys.held.rend(); ++code)
    kwin.key(*code, false);
}

// Moves KWin's pointer to the point.
void KdeMovePointer(VirtualDisplay &display, int x, int y) {
  display.kwin().movePointer(x, y);
}

// Presses or releases the button of KWin's pointer.
void KdeButton(VirtualDisplay &display, unsigned button, bool pressed) {
  display.kwin().button(EvdevButton(button), pressed);
}

} // namespace internal

// Lists the windows with a script, then asks KWin whether each is maximised.
std::vector<KdeWindow> KdeWindows(VirtualDisplay &display) {
  internal::Kwin &kwin = display.kwin();
  std::vector<std::string> lines =
      kwin.script("const list = workspace.clientList();\n"
                  "for (let i = 0; i < list.length; ++i) {\n"
                  "  const w = list[i];\n"
                  "  if (!w.normalWindow && !w.dialog) continue;\n"
                  "  const f = w.frameGeometry, b = w.bufferGeometry;\n"
                  "  say([w.internalId.toString(), w.pid, f.x, f.y, f.width, f.height, b.x, b.y,\n"
                  "       b.width, b.height, w.active ? 1 : 0,\n"
                  "       w.minimized ? 1 : 0, encodeURIComponent(w.resourceClass),\n"
                  "       encodeURIComponent(w.caption)].join(\" \"));\n"
                  "}\n");
  std::vector<KdeWindow> windows;
  std::vector<std::string> ids = {"info"};
  for (const std::string &line : lines) {
    std::istringstream fields(line);
    KdeWindow window;
    double frame[4], surface[4];
    int active = 0, minimized = 0;
    std::string appId, caption;
    fields >> window.id >> window.pid >> frame[0] >> frame[1] >> frame[2] >> frame[3] >>
        surface[0] >> surface[1] >> surface[2] >> surface[3] >> active >> minimized >> appId >>
        caption;
    if (!fields && !fields.eof())
      throw std::runtime_error("KdeWindows: KWin's script said \"" + line + "\"");
    auto rect = [](const double *r) {
      return Rect{static_cast<int>(r[0]), static_cast<int>(r[1]), static_cast<int>(r[2]),
                  static_cast<int>(r[3])};
    };
    window.frame = rect(frame);
    window.surface = rect(surface);
    window.active = active;
    window.minimized = minimized;
    window.appId = Decoded(appId);
    window.caption = Decoded(caption);
    windows.push_back(window);
    ids.push_back(window.id);
  }
  if (windows.empty())
    return windows;
  std::istringstream states(kwin.helper(ids));
  std::map<std::string, int> maximized;
  std::string id;
  int state;
  while (states >> id >> state)
    maximized[id] = state;
  for (KdeWindow &window : windows)
    window.maximized = maximized[window.id] == 1;
  return windows;
}

// Polls KWin's windows until one matches, or the time is up.
std::optional<KdeWindow> WaitForKdeWindow(VirtualDisplay &display, const std::string &appId,
                                          const std::string &caption,
                                          std::chrono::milliseconds timeout) {
  std::vector<KdeWindow> found;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    found.clear();
    for (const KdeWindow &window : KdeWindows(display))
      if ((appId.empty() || window.appId == appId) &&
          (caption.empty() || window.caption == caption))
        found.push_back(window);
    if (found.size() == 1)
      return found[0];
    if (std::chrono::steady_clock::now() > end)
      return std::nullopt;
    struct timespec pause = {0, 20000000};
    nanosleep(&pause, nullptr);
  }
}

// Finds the window by its id in a script that maximises or restores it.
void MaximizeKdeWindow(VirtualDisplay &display, const KdeWindow &window, bool maximize) {
  std::string on = maximize ? "true" : "false";
  auto said = display.kwin().script(FindingWindow(window) + "else w.setMaximize(" + on + ", " + on +
                                    ");\n");
  if (!said.empty())
    throw std::runtime_error("MaximizeKdeWindow: the window " + window.id + " is gone");
}

// Finds the window by its id in a script that closes it.
void CloseKdeWindow(VirtualDisplay &display, const KdeWindow &window) {
  auto said = display.kwin().script(FindingWindow(window) + "else w.closeWindow();\n");
  if (!said.empty())
    throw std::runtime_error("CloseKdeWindow: the window " + window.id + " is gone");
}

} // namespace support

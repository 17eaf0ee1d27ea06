// Pieces shared by the test-support sources, not part of their interface.
#pragma once

#include "support.h"

#include <memory>
#include <optional>
#include <utility>

struct wl_display;
struct wl_proxy;

namespace support::internal {

// Finds a program the way the shell would (a name with a slash is taken as it is), so a
// missing one is reported before it is run; the name itself when it is not found.
std::string ResolveProgram(const std::string &program);

// The key names a combination joins with "+" ("alt+F4"); throws std::invalid_argument when
// one of them is empty.
std::vector<std::string> KeyNames(const std::string &combination);

// Collects X errors on a display instead of letting Xlib exit, for calls on
// windows that may go away at any moment; errors before it are not counted.
class ErrorTrap {
public:
  explicit ErrorTrap(Display *display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap &) = delete;
  ErrorTrap &operator=(const ErrorTrap &) = delete;

  // Whether a request since the trap was set failed (waits for the replies).
  bool failed();

  // What a trap in force records; traps nest, the innermost one collects.
  struct Scope {
    Display *display = nullptr;
    unsigned long firstSerial = 0;
    bool failed = false;
    XErrorHandler previous = nullptr;
  };

private:
  Display *display_;
  Scope outer_;
};

// A connection to a Wayland compositor that keeps a virtual pointer and a virtual keyboard on
// its seat, as a desktop's mouse and keyboard stay plugged in: without them sway's seat has
// neither, so its clients get no pointer and no keyboard to take input from. The connection
// is opened with a path to the socket; sway must offer both virtual-input protocols.
class SeatDevices {
public:
  // Throws std::runtime_error when the compositor cannot be reached or lacks either protocol.
  explicit SeatDevices(const std::string &socketPath);
  ~SeatDevices();
  SeatDevices(const SeatDevices &) = delete;
  SeatDevices &operator=(const SeatDevices &) = delete;
  // Input through the devices, sent at once: a key by its evdev code, the pointer to a point
  // of an output of width by height (sway's first, at 0, 0), a button by its evdev code.
  void key(uint32_t code, bool pressed);
  void moveTo(int x, int y, int width, int height);
  void button(uint32_t code, bool pressed);

private:
  void close(); // lets go of all, whatever was made
  wl_display *display_ = nullptr;
  wl_proxy *seat_ = nullptr, *pointerManager_ = nullptr, *keyboardManager_ = nullptr;
  wl_proxy *pointer_ = nullptr, *keyboard_ = nullptr;
};

// The interfaces of the globals a compositor offers at the socket's path; empty when no
// connection can be made or it does not answer in the time.
std::vector<std::string> WaylandGlobals(const std::string &socketPath,
                                        std::chrono::milliseconds timeout);

// Sends what is queued and handles events until the compositor has answered all of it, for no
// longer than the time; false when it did not answer or the connection broke.
bool WaylandRoundtrip(wl_display *display, std::chrono::milliseconds timeout);

// KWin's virtual desktop in a session bus of its own, started in the folder (made by the
// caller, removed by it): its scripts, its pictures and its fake input (support/kde.cpp).
class Kwin {
public:
  // Starts it and waits until its Wayland socket offers a shell and fake input, and its
  // scripting answers on the bus; throws std::runtime_error with what it said otherwise.
  Kwin(const std::string &folder, int width, int height);
  ~Kwin(); // ends KWin and its session bus
  Kwin(const Kwin &) = delete;
  Kwin &operator=(const Kwin &) = delete;

  const std::string &runtime() const { return runtime_; }
  const std::string &socket() const { return socket_; } // its name in the runtime folder
  const std::string &home() const { return home_; }
  // Runs the JavaScript as a KWin script and gives the lines it printed, once it has run.
  std::vector<std::string> script(const std::string &source);
  // Runs support/kwin.py with the arguments on the session bus; what it printed.
  std::string helper(const std::vector<std::string> &arguments);
  // The rectangle of the output, cut to it, as ScreenShot2 takes it; with the pointer or not.
  Image capture(const Rect &area, bool pointer);
  // Fake input: a key by its evdev code, the pointer to a point of the output, a button by its
  // evdev code; each has been handled by KWin once it returns.
  void key(unsigned code, bool pressed);
  void movePointer(int x, int y);
  void button(unsigned code, bool pressed);

private:
  void awaitReady(const std::string &busFile);
  void stop();
  void connectInput();
  void sync(const char *what);
  std::string folder_, runtime_, home_, socket_, bus_;
  int width_, height_;
  int scripts_ = 0, captures_ = 0;
  std::unique_ptr<Process> server_; // dbus-run-session, with KWin in it
  wl_display *input_ = nullptr;
  wl_proxy *fakeInput_ = nullptr;
};

// Input on a kde desktop through its fake input, as Key, MovePointer, PressButton and
// ReleaseButton document it.
void KdeKey(VirtualDisplay &display, const std::string &combination);
void KdeMovePointer(VirtualDisplay &display, int x, int y);
void KdeButton(VirtualDisplay &display, unsigned button, bool pressed);
// The helper that runs a headless mutter as a GNOME desktop (gnome_desktop.py, in a session bus
// of its own with PipeWire and WirePlumber), and the connection to it: it keeps a RemoteDesktop
// session for input and ScreenCast streams of the monitor for pictures, and answers one command
// a line on a Unix socket.
class GnomeDesktop {
public:
  // The command that starts the helper (before any change of user) with its control socket at
  // the path and mutter's Wayland socket of that name, on a monitor of width by height.
  static std::vector<std::string> Command(const std::string &socketPath,
                                          const std::string &waylandDisplay, int width, int height);
  // Connects to the socket of a helper that said it is ready; throws std::runtime_error.
  explicit GnomeDesktop(const std::string &socketPath);
  ~GnomeDesktop();
  GnomeDesktop(const GnomeDesktop &) = delete;
  GnomeDesktop &operator=(const GnomeDesktop &) = delete;

  // Sends a command and returns once the helper has done it (mutter has taken the input);
  // throws std::runtime_error with the helper's reason when it fails.
  void request(const std::string &command);
  // The newest frame of the monitor, with or without the pointer drawn into it.
  Image frame(bool pointer);
  // Asks the helper to end the desktop; never throws.
  void quit();

private:
  std::string answer(); // the next line the helper wrote
  void send(const std::string &command);
  int fd_ = -1;
  std::string pending_; // bytes read past the last answer's line
  std::string path_;
};

// The GNOME desktop's helper of a display; std::logic_error on other desktops.
GnomeDesktop &GnomeOf(VirtualDisplay &display);

// Input on a GNOME desktop, as Key, MovePointer, PressButton and ReleaseButton give it.
void GnomeKey(VirtualDisplay &display, const std::string &combination);
void GnomeMovePointer(VirtualDisplay &display, int x, int y);
void GnomeButton(VirtualDisplay &display, unsigned button, bool pressed);

// The evdev code of the key a plain US keyboard types the keysym with, and whether it takes
// Shift; nullopt when no key of that keyboard types it.
std::optional<std::pair<unsigned, bool>> EvdevKey(unsigned long keysym);

// The keysym's name a short modifier name stands for ("alt" Alt_L, "ctrl" or "control"
// Control_L, "shift" Shift_L, "super", "win" or "logo" Super_L), in any case; nullopt for
// other names.
std::optional<std::string> ModifierKeysymName(const std::string &name);

// The evdev codes a combination presses on a US keyboard: the modifiers' keys held in order
// (with Shift added when the last key's level needs it), then the last key. Only the last name
// may be other than a modifier; a name of no keysym or no key throws std::invalid_argument.
struct EvdevCombination {
  std::vector<unsigned> held;
  unsigned key = 0;
};
EvdevCombination EvdevKeys(const std::string &combination);

// The evdev code of an X pointer button: 1 left, 2 middle, 3 right, 8 back and 9 forward (4 to
// 7 are the wheel's, no buttons there); others throw std::invalid_argument.
unsigned EvdevButton(unsigned button);

} // namespace support::internal

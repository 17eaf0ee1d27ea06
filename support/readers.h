// A private accessibility session on a virtual display: a session bus of its own with the
// accessibility bus and its registry on it, a pyatspi client that reads the desktop's tree and
// records its events, and Orca, headless, whose speech is read from its debug log.
#pragma once

#include "support.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace support {

// A session bus (dbus-daemon) of its own for the programs on a VirtualDisplay, with private
// XDG_RUNTIME_DIR, XDG_CONFIG_HOME and XDG_CACHE_HOME, toolkit accessibility switched on in its
// settings (gsettings, written to its own dconf database) and the accessibility bus started on
// it (org.a11y.Bus.GetAddress activates at-spi-bus-launcher, which starts the bus; the registry
// is activated on it). On an X display the session bus is started with DISPLAY set, so that
// the launcher sets AT_SPI_BUS on the root window (Xvfb runs with -noreset, so it stays).
//
// On sway (and its Xwayland) the bus and everything the session runs belong to the desktop's
// user, as its programs do (VirtualDisplay::clientCommand): D-Bus lets in only the user that
// started it. The runtime folder is then the desktop's own; elsewhere a private one.
//
// Everything it started is stopped when it goes, and so is any process still running with its
// XDG_CONFIG_HOME (on X a GLib program without a session bus starts one of its own through
// dbus-launch, which would outlive it). Failures to start throw std::runtime_error
// with what the failing program said.
class AccessibilitySession {
public:
  // What the session offers, for the fault cases.
  enum class Bus {
    full,            // a session bus, with the accessibility bus and its registry running
    noSessionBus,    // nothing at all: the programs get no DBUS_SESSION_BUS_ADDRESS
    noAccessibility, // a session bus that cannot start the accessibility bus (no org.a11y.Bus)
    silent           // a session bus as above, and AT_SPI_BUS_ADDRESS naming a socket that takes
                     // connections and never answers
  };
  struct Options {
    Bus bus = Bus::full;
  };

  explicit AccessibilitySession(VirtualDisplay &display);
  AccessibilitySession(VirtualDisplay &display, const Options &options);
  ~AccessibilitySession();
  AccessibilitySession(const AccessibilitySession &) = delete;
  AccessibilitySession &operator=(const AccessibilitySession &) = delete;

  VirtualDisplay &display() const;
  const Options &options() const;
  // The environment a program of the session is started with: the display's
  // clientEnvironment(), with the session bus's address (taken out with Bus::noSessionBus) and
  // the private folders over it. AT_SPI_BUS_ADDRESS is not in it (but with Bus::silent): a
  // program finds the bus as it would on a desktop.
  std::map<std::string, std::string> environment() const;
  // The command that runs argv in the session: the display's clientCommand().
  std::vector<std::string> command(const std::vector<std::string> &argv) const;
  // The session bus's address; "" with Bus::noSessionBus.
  const std::string &sessionBusAddress() const;
  // The accessibility bus's address, as GetAddress gave it; "" when there is none.
  const std::string &busAddress() const;
  // The accessibility bus's dbus-daemon; 0 when there is none or it was killed.
  int busPid() const;
  // Kills the accessibility bus's dbus-daemon (SIGKILL) and waits until it is gone, as a bus
  // that dies while programs are on it. Throws std::logic_error when there is none.
  void killBus();
  // The session's folder (runtime, config and cache folders are in it), owned by the user
  // the session's programs run as.
  const std::string &folder() const;
  // How long the start took, from the first process to the registry answering.
  std::chrono::milliseconds startTime() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

// A pyatspi client (support/atspi_probe.py, run by Debian's /usr/bin/python3) in the session,
// as the session's user, that reads the AT-SPI desktop and records events from its start.
// Each request is a JSON line on its stdin, answered by one JSON line on its stdout; each has a
// time limit, past which it throws std::runtime_error naming the request (as it does with the
// client's own error when a request fails, e.g. no such application).
//
// What it reads is what a screen reader sees: libatspi's cache, filled by the application's
// Cache.GetItems or by asking, and kept up by the application's events. It is not emptied: from
// inside its dispatch of an event libatspi would then ask the application again and deadlock.
//
// A node of a tree is a JSON object: "role" (pyatspi's role name, "menu item"), "name",
// "states" (the state names, sorted: "focused", "showing"...), "childCount", "interfaces",
// "actions" (action names), "screen" and "window" (extents as [x, y, width, height] in
// desktop and window coordinates, where the node has a Component), "children" (nodes).
class Atspi {
public:
  // The event types recorded from the start; a type covers its subtypes ("object:state-changed"
  // covers "object:state-changed:focused").
  static const std::vector<std::string> &DefaultEventTypes();
  // Starts the client and waits until it has registered its listeners.
  explicit Atspi(AccessibilitySession &session,
                 const std::vector<std::string> &eventTypes = DefaultEventTypes());
  ~Atspi();
  Atspi(const Atspi &) = delete;
  Atspi &operator=(const Atspi &) = delete;

  // The names of the desktop's applications.
  std::vector<std::string> applications(std::chrono::milliseconds timeout = kTimeout);
  // Waits until an application of that name is on the desktop; false when none came in time.
  bool waitForApplication(const std::string &name,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  // The tree of the first application of that name (the application node and all below it).
  nlohmann::json tree(const std::string &application, std::chrono::milliseconds timeout = kTimeout);
  // Carries out the named action of the node reached from the application by children's names
  // in turn ({"Tamsivora", "Edit", "gluSphere()"}); gives what doAction returned.
  bool doAction(const std::string &application, const std::vector<std::string> &path,
                const std::string &action = "click", std::chrono::milliseconds timeout = kTimeout);

  // An event as recorded: "type" ("object:state-changed:focused", "focus:"), "detail1",
  // "detail2", "role" and "name" of its source, "application", "time" (seconds since the
  // client started).
  struct Event {
    std::string type;
    int detail1 = 0, detail2 = 0;
    std::string role, name, application;
    double time = 0;
  };
  // Every event recorded so far, in order.
  std::vector<Event> events(std::chrono::milliseconds timeout = kTimeout);
  // Waits for an event of that type (or a subtype of it) from a source of that name (empty
  // matches any), with detail1 if given, among those recorded from the index on; the index
  // of the first such event, or -1 when none came in the time.
  int waitForEvent(const std::string &type, const std::string &name = "", int detail1 = -1,
                   size_t from = 0,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  // Forgets the events recorded so far (the indices start again from 0).
  void clearEvents(std::chrono::milliseconds timeout = kTimeout);

  // Sends a request {"command": ..., args} and gives its answer's "result"; throws as above.
  nlohmann::json request(const std::string &command, nlohmann::json arguments,
                         std::chrono::milliseconds timeout = kTimeout);
  // What the client wrote to its stderr so far (Python's tracebacks, libatspi's warnings).
  std::string errors();

  static constexpr std::chrono::milliseconds kTimeout{10000};

private:
  struct State;
  std::unique_ptr<State> state_;
};

// Orca, headless, in the session: `orca -d speech` (no speech server: what it would say shows
// in its debug log as SPEECH OUTPUT lines) with a preferences folder of its own and its debug
// log written to a terminal the support reads (Orca opens the file with Python's buffering,
// which holds back all but a terminal's lines), inside `unshare --pid --fork --mount-proc`:
// Orca will not start while another Orca of the same user runs anywhere on the machine (it
// looks through /proc), and so sees only itself. It runs as the session's user. Orca 43 needs
// an X server for its modifier key's keymap even on Wayland: on a display without X it is given
// an Xvfb of its own for that alone (its keys come from the applications over AT-SPI).
class Orca {
public:
  // Starts it; throws std::runtime_error when it cannot be started.
  explicit Orca(AccessibilitySession &session);
  ~Orca(); // ends it
  Orca(const Orca &) = delete;
  Orca &operator=(const Orca &) = delete;

  // Waits until Orca has started (its debug log says "Startup complete"); false when it did not
  // in the time or it ended.
  bool waitUntilReady(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
  // The text of each SPEECH OUTPUT line so far, in order, without Orca's quotes: "File menu.".
  std::vector<std::string> speech() const;
  // Waits until a line of speech from the index on contains the text; its index, or -1.
  int waitForSpeech(const std::string &text, size_t from = 0,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;
  // The whole debug log so far.
  std::string log() const;
  bool running();
  // What unshare and Orca wrote to stdout and stderr.
  std::string output();

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace support

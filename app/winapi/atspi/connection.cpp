// The accessibility bus: found without waiting (the address the environment gives, else the
// one the display announces, else the session bus's answer), connected, and joined to the
// registry's desktop, each step taken as its answer comes; its connection in the pump's wait
// and step. Nothing is tried twice, and the program never waits for the bus: one that
// accepts and never answers changes nothing but the descriptor in the wait.
#include "accessibility.h"
#include "atspi/bridge.h"

#include <poll.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace winapi::atspi {

// How long the pump may be idle with a window not yet drawn before the bus is looked for anyway.
constexpr std::chrono::seconds kLongestHeldBack{1};

Bridge *TheBridge() {
  return layer.atspi;
}

const char *UniqueName() {
  // Asked before the bus answered Hello, sd-bus would wait for it.
  const char *name = nullptr;
  if (!layer.atspi || !layer.atspi->bus || sd_bus_is_ready(layer.atspi->bus) <= 0 ||
      sd_bus_get_unique_name(layer.atspi->bus, &name) < 0)
    return "";
  return name;
}

// Whether the pump has done what the program's start asked of it: every window the window
// system was asked to show, not minimised, is on the screen with nothing left to paint.
static bool AllDrawn() {
  for (HWND window : layer.windows)
    if (window->mapped && !window->minimized && (!window->viewable || HasUpdate(window)))
      return false;
  return true;
}

// Whether a session bus may be there to ask, without loading anything to find out.
static bool SessionBusNamed() {
  const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address)
    return true;
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat socket;
  return runtime && *runtime && stat((std::string(runtime) + "/bus").c_str(), &socket) == 0;
}

// Drops a connection as it is, without sending what is queued on it.
static void Drop(sd_bus *&bus) {
  if (!bus)
    return;
  sd_bus_close(bus);
  sd_bus_unref(bus);
  bus = nullptr;
}

// The registry took the application in: its reply names the desktop, the application's parent.
static int OnEmbedded(sd_bus_message *reply, void *, sd_bus_error *) {
  Bridge &bridge = *layer.atspi;
  const char *name = nullptr, *path = nullptr;
  if (sd_bus_message_get_error(reply) || sd_bus_message_read(reply, "(so)", &name, &path) < 0)
    return 0; // no registry: the tree is still there for whoever asks
  bridge.desktopName = name;
  bridge.desktopPath = path;
  bridge.registered = true;
  TakeAsTold();
  TellChanges(); // what is active and focused already, as a window that shows now would
  return 0;
}

// Asks the registry to take the application into its desktop, once the bus knows the
// application's name.
static void Embed(Bridge &bridge) {
  bridge.embedding = true;
  sd_bus_message *call = nullptr;
  if (sd_bus_message_new_method_call(bridge.bus, &call, "org.a11y.atspi.Registry", kRootPath,
                                     "org.a11y.atspi.Socket", "Embed") < 0)
    return;
  if (sd_bus_message_append(call, "(so)", UniqueName(), kRootPath) >= 0)
    sd_bus_call_async(bridge.bus, nullptr, call, OnEmbedded, nullptr, 0);
  sd_bus_message_unref(call);
}

// Connects to the accessibility bus at an address; the tree answers from then on.
static void Connect(Bridge &bridge, const char *address) {
  if (sd_bus_new(&bridge.bus) < 0)
    return;
  if (sd_bus_set_address(bridge.bus, address) < 0 || sd_bus_set_bus_client(bridge.bus, 1) < 0 ||
      sd_bus_add_fallback(bridge.bus, nullptr, kServedPrefix, OnCall, nullptr) < 0 ||
      sd_bus_start(bridge.bus) < 0)
    Drop(bridge.bus);
}

// The session bus's answer: where the accessibility bus is, or that there is none.
static int OnBusAddress(sd_bus_message *reply, void *, sd_bus_error *) {
  Bridge &bridge = *layer.atspi;
  bridge.sessionDone = true;
  const char *address = nullptr;
  if (!sd_bus_message_get_error(reply) && sd_bus_message_read(reply, "s", &address) >= 0 &&
      *address)
    Connect(bridge, address);
  return 0;
}

// Asks the session bus where the accessibility bus is.
static void AskSessionBus(Bridge &bridge) {
  if (sd_bus_open_user(&bridge.session) < 0) {
    bridge.session = nullptr;
    return;
  }
  sd_bus_message *call = nullptr;
  if (sd_bus_message_new_method_call(bridge.session, &call, "org.a11y.Bus", "/org/a11y/bus",
                                     "org.a11y.Bus", "GetAddress") >= 0)
    sd_bus_call_async(bridge.session, nullptr, call, OnBusAddress, nullptr, 0);
  sd_bus_message_unref(call);
}

// Takes what came on a connection until nothing is left; a broken one is dropped.
static void ProcessConnection(sd_bus *&bus) {
  int processed = 0;
  while (bus && (processed = sd_bus_process(bus, nullptr)) > 0) {
  }
  if (bus && processed < 0)
    Drop(bus);
}

// Microseconds from now until a connection's next timeout, or -1 for none.
static long long TimeoutOf(sd_bus *bus) {
  std::uint64_t at = 0;
  if (!bus || sd_bus_get_timeout(bus, &at) < 0 || at == UINT64_MAX)
    return -1;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  return at > nowUs ? static_cast<long long>(at - nowUs) : 0;
}

} // namespace winapi::atspi

namespace winapi::accessibility {

using namespace atspi;

void StartWhenIdle() {
  auto now = std::chrono::steady_clock::now();
  if (!layer.atspi) {
    layer.atspi = new Bridge;
    layer.atspi->firstIdle = now;
  }
  Bridge &bridge = *layer.atspi;
  // A window the window system never shows (on a workspace out of sight) holds it back a
  // moment only.
  if (bridge.started || (!AllDrawn() && now - bridge.firstIdle < kLongestHeldBack))
    return;
  bridge.started = true;
  const char *off = std::getenv("NO_AT_BRIDGE");
  if (off && std::string(off) == "1")
    return;
  const char *given = std::getenv("AT_SPI_BUS_ADDRESS");
  std::string announced =
      given && *given ? std::string() : (layer.backend ? Native().AccessibilityBus() : "");
  bool named = (given && *given) || !announced.empty();
  if (!named && !SessionBusNamed())
    return;
  if (!LoadSdBus())
    return;
  if (named)
    Connect(bridge, given && *given ? given : announced.c_str());
  else
    AskSessionBus(bridge);
}

void AddDescriptors(std::vector<pollfd> &watched) {
  Bridge *bridge = layer.atspi;
  if (!bridge)
    return;
  for (sd_bus *bus : {bridge->session, bridge->bus})
    if (bus)
      watched.push_back({sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0});
}

int WaitBound(int timeoutMs) {
  Bridge *bridge = layer.atspi;
  if (!bridge)
    return timeoutMs;
  if (!bridge->started) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        bridge->firstIdle + kLongestHeldBack - std::chrono::steady_clock::now());
    int ms = static_cast<int>(std::max<long long>(left.count() + 1, 0));
    return timeoutMs < 0 || ms < timeoutMs ? ms : timeoutMs;
  }
  for (sd_bus *bus : {bridge->session, bridge->bus}) {
    long long us = TimeoutOf(bus);
    if (us < 0)
      continue;
    int ms = static_cast<int>(std::min<long long>((us + 999) / 1000, 1 << 30));
    if (timeoutMs < 0 || ms < timeoutMs)
      timeoutMs = ms;
  }
  return timeoutMs;
}

void Process() {
  Bridge *bridge = layer.atspi;
  if (!bridge || (!bridge->session && !bridge->bus))
    return;
  ProcessConnection(bridge->session);
  if (bridge->sessionDone)
    Drop(bridge->session);
  ProcessConnection(bridge->bus);
  if (bridge->bus && !bridge->embedding && sd_bus_is_ready(bridge->bus) > 0) {
    Embed(*bridge);
    ProcessConnection(bridge->bus);
  }
  if (!bridge->bus)
    bridge->registered = false; // it broke: the held keys go to the program
  ReleaseHeld();
}

void Close() {
  Bridge *bridge = layer.atspi;
  if (!bridge)
    return;
  Drop(bridge->session);
  Drop(bridge->bus);
  bridge->held.clear();
  delete bridge;
  layer.atspi = nullptr;
}

} // namespace winapi::accessibility

// The connection to the compositor: opening and closing it, its globals and outputs, the
// reading of its events and the waiting for them, and the loss of it.
#include "wayland/wayland.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace winapi::wayland {

// The backend being opened or closed, which its listeners reach while the core holds no
// backend or another.
static WaylandBackend *passing = nullptr;

WaylandState &State() {
  return (passing ? *passing : static_cast<WaylandBackend &>(*BackendInUse())).state;
}

bool InUse() {
  return passing || BackendInUse();
}

void DisplayLost() {
  // libwayland breaks the connection when it cannot receive or send a descriptor: before any
  // window is on the output that is a window that cannot be made, not a lost display. A
  // descriptor it could not receive (the table was full then, maybe only for a moment, while the
  // loader's thread held some) shows as a message it cannot read, EINVAL.
  bool shown = std::any_of(Windows().begin(), Windows().end(),
                           [](HWND window) { return NativeOf(window) && Of(window).mapped; });
  int error = wl_display_get_error(State().display);
  if (!shown && (error == EMFILE || error == EINVAL || OutOfDescriptors()))
    CannotMakeWindow(EMFILE);
  ReportDisplayLost("Wayland");
}

// Answers the compositor's check that the program still responds.
static void OnPing(void *, xdg_wm_base *base, std::uint32_t serial) {
  xdg_wm_base_pong(base, serial);
}
static const xdg_wm_base_listener kWmBaseListener = {OnPing};

static Output *OutputOf(wl_output *output) {
  for (Output &known : State().outputs)
    if (known.output == output)
      return &known;
  return nullptr;
}

static void OnOutputGeometry(void *, wl_output *, std::int32_t, std::int32_t, std::int32_t,
                             std::int32_t, std::int32_t, const char *, const char *, std::int32_t) {
}

// The output's current mode gives its size in pixels.
static void OnOutputMode(void *, wl_output *output, std::uint32_t flags, std::int32_t width,
                         std::int32_t height, std::int32_t) {
  Output *known = OutputOf(output);
  if (known && (flags & WL_OUTPUT_MODE_CURRENT)) {
    known->width = width;
    known->height = height;
  }
}

// A scale the output changed to is taken up by the windows on it.
static void OnOutputDone(void *, wl_output *) {
  FollowOutputs();
}

static void OnOutputScale(void *, wl_output *output, std::int32_t factor) {
  if (Output *known = OutputOf(output))
    known->scale = std::max(1, factor);
}
static const wl_output_listener kOutputListener = {OnOutputGeometry, OnOutputMode, OnOutputDone,
                                                   OnOutputScale,    nullptr,      nullptr};

// Binds the globals the backend uses as the compositor announces them.
static void OnGlobal(void *, wl_registry *registry, std::uint32_t name, const char *interface,
                     std::uint32_t version) {
  WaylandState &state = State();
  auto bind = [&](const wl_interface *kind, std::uint32_t most) {
    return wl_registry_bind(registry, name, kind, std::min(version, most));
  };
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    state.compositor = static_cast<wl_compositor *>(bind(&wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_subcompositor_interface.name) == 0) {
    state.subcompositor = static_cast<wl_subcompositor *>(bind(&wl_subcompositor_interface, 1));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    state.shm = static_cast<wl_shm *>(bind(&wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    state.wmBase = static_cast<xdg_wm_base *>(bind(&xdg_wm_base_interface, 2));
    xdg_wm_base_add_listener(state.wmBase, &kWmBaseListener, nullptr);
  } else if (std::strcmp(interface, zxdg_decoration_manager_v1_interface.name) == 0) {
    state.decorations =
        static_cast<zxdg_decoration_manager_v1 *>(bind(&zxdg_decoration_manager_v1_interface, 1));
  } else if (std::strcmp(interface, wp_viewporter_interface.name) == 0) {
    state.viewporter = static_cast<wp_viewporter *>(bind(&wp_viewporter_interface, 1));
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !state.seat) {
    BindSeat(registry, name, version);
  } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
    Output output;
    output.name = name;
    output.output = static_cast<wl_output *>(bind(&wl_output_interface, 2));
    state.outputs.push_back(output);
    wl_output_add_listener(output.output, &kOutputListener, nullptr);
  }
}

// An output that goes is forgotten; the others stay as they were.
static void OnGlobalRemove(void *, wl_registry *, std::uint32_t name) {
  auto &outputs = State().outputs;
  for (auto output = outputs.begin(); output != outputs.end(); ++output)
    if (output->name == name) {
      ForgetOutput(output->output);
      wl_output_destroy(output->output);
      outputs.erase(output);
      FollowOutputs();
      return;
    }
}
static const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

std::unique_ptr<Backend> Open() {
  if (!LoadLibraries())
    return nullptr;
  wl_display *display = wl_display_connect(nullptr);
  if (!display)
    return nullptr;
  auto backend = std::make_unique<WaylandBackend>();
  WaylandState &state = backend->state;
  state.display = display;
  passing = backend.get(); // for the listeners, which reach the state through it
  state.registry = wl_display_get_registry(display);
  wl_registry_add_listener(state.registry, &kRegistryListener, nullptr);
  // The globals, then what the outputs and the seat tell of themselves.
  bool answered = wl_display_roundtrip(display) >= 0 && wl_display_roundtrip(display) >= 0;
  if (answered && state.compositor && state.subcompositor && state.shm && state.wmBase)
    answered = OpenDecorations() && (!state.decor || wl_display_roundtrip(display) >= 0);
  passing = nullptr;
  if (!answered || !state.compositor || !state.subcompositor || !state.shm || !state.wmBase)
    return nullptr; // the destructor disconnects
  return backend;
}

WaylandBackend::~WaylandBackend() {
  if (!state.display)
    return;
  WaylandBackend *previous = passing;
  passing = this;
  ReleasePopups(nullptr);
  if (state.egl != EGL_NO_DISPLAY) {
    eglMakeCurrent(state.egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglTerminate(state.egl);
  }
  if (state.decor)
    libdecor_unref(state.decor);
  // The font the loader opened goes while the libraries it was opened with are there.
  if (state.fontsLoading)
    state.fontLoader.Libraries();
  state.openedFont.reset();
  FreeFramePixel();
  FreePointerArrow();
  Keyboard &keys = state.keyboard;
  if (keys.keymapText)
    munmap(keys.keymapText, keys.keymapSize);
  if (keys.state)
    xkb_state_unref(keys.state);
  if (keys.keymap)
    xkb_keymap_unref(keys.keymap);
  if (keys.context)
    xkb_context_unref(keys.context);
  wl_display_disconnect(state.display);
  passing = previous;
}

void FlushRequests() {
  wl_display *display = State().display;
  while (wl_display_flush(display) < 0) {
    if (errno != EAGAIN)
      DisplayLost();
    pollfd connection{wl_display_get_fd(display), POLLOUT, 0};
    poll(&connection, 1, -1);
  }
}

bool WaitForQueuedEvents(int timeoutMs, bool pump) {
  wl_display *display = State().display;
  if (wl_display_prepare_read(display) != 0)
    return true; // some are queued already
  FlushRequests();
  // The compositor's connection first, then the other programs' connections on the window
  // channel, which the pump's wait watches with the rest of the core's.
  std::vector<pollfd> watched = {{wl_display_get_fd(display), POLLIN, 0}};
  if (!pump)
    watched.insert(watched.end(), ChannelDescriptors().begin(), ChannelDescriptors().end());
  int ready = PollDescriptors(watched, timeoutMs, pump);
  if (ready <= 0 || !watched[0].revents) {
    wl_display_cancel_read(display);
    return ready > 0;
  }
  // A connection the compositor closed reads as an error.
  if (wl_display_read_events(display) < 0)
    DisplayLost();
  return true;
}

bool DispatchEvents(int timeoutMs) {
  WaylandState &state = State();
  bool came = WaitForQueuedEvents(timeoutMs);
  // libdecor dispatches the connection's queue itself, with whatever its plugin watches.
  int dispatched =
      state.decor ? libdecor_dispatch(state.decor, 0) : wl_display_dispatch_pending(state.display);
  if (dispatched < 0)
    DisplayLost();
  return came || dispatched > 0;
}

bool DispatchQueue(wl_event_queue *queue, int timeoutMs) {
  wl_display *display = State().display;
  int dispatched = 0;
  if (wl_display_prepare_read_queue(display, queue) != 0) {
    dispatched = wl_display_dispatch_queue_pending(display, queue);
  } else {
    FlushRequests();
    pollfd connection{wl_display_get_fd(display), POLLIN, 0};
    int ready;
    do
      ready = poll(&connection, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
      wl_display_cancel_read(display);
      return false;
    }
    if (wl_display_read_events(display) < 0)
      DisplayLost();
    dispatched = wl_display_dispatch_queue_pending(display, queue);
  }
  if (dispatched < 0)
    DisplayLost();
  return dispatched > 0;
}

RECT WaylandBackend::WorkArea() {
  // The compositor places windows where it likes; the layer's screen is the first output.
  int scale = Dpi() / 96;
  for (const Output &output : state.outputs)
    if (output.width > 0 && output.height > 0)
      return {0, 0, output.width / output.scale * scale, output.height / output.scale * scale};
  return {0, 0, 1024 * scale, 768 * scale};
}

// The scale of the surfaces, the largest of the outputs' when the layer first asks, until the
// windows show somewhere.
int WaylandBackend::Dpi() {
  if (!state.scaleFixed) {
    state.scaleFixed = true;
    for (const Output &output : state.outputs)
      state.scale = std::max(state.scale, output.scale);
  }
  return 96 * state.scale;
}

void WaylandBackend::ReadEvents() {
  DispatchEvents(0);
  RepeatKeys();
}

bool WaylandBackend::WaitForEvents(int timeoutMs) {
  if (!ShowDrawn(true))
    return true; // a window given up: its loop looks again
  int repeat = NextRepeatIn();
  if (repeat == 0)
    return true;
  if (repeat > 0 && (timeoutMs < 0 || repeat < timeoutMs))
    timeoutMs = repeat;
  // The pipe an ending signal writes to wakes the wait too.
  return WaitForQueuedEvents(timeoutMs, true) || NextRepeatIn() == 0;
}

// What the menu changed shows now, but on a window OpenGL draws with its next frame: the
// command the menu chose may draw one at once.
void WaylandBackend::Flush() {
  ShowDrawn();
  FlushRequests();
}

} // namespace winapi::wayland
